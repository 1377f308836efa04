// The PDF module: the PDF reader behind the plain C entry point of pdf_module_abi.h.
// Built apart from the program so that its libraries load only when a PDF is read.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>
#include <string>

#include "documents/pdf_module_abi.h"

namespace {

void silence(const std::string&, void*) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) int parlenza_pdf_read_pages_v1(
    const char* path, ParlenzaPdfPageSink sink, void* context) {
  try {
    // Damaged files make the reader complain on standard error, which is the debug log.
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(silence, nullptr); });

    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked()) return PARLENZA_PDF_UNOPENABLE;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) continue;
      const poppler::byte_array utf8 = page->text().to_utf8();
      if (sink(context, utf8.data(), utf8.size()) != 0) break;
    }
    return PARLENZA_PDF_READ;
  } catch (...) {
    return PARLENZA_PDF_FAILED;
  }
}

// Fails to compile when the entry point drifts from the type the program calls it through.
[[maybe_unused]] static constexpr ParlenzaPdfReadPages kEntryPointType =
    &parlenza_pdf_read_pages_v1;
