// Text out of PDF files through poppler.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/strings.h"
#include "documents/file_reading.h"
#include "documents/text_extraction.h"

namespace parlenza::documents {
namespace {

// poppler's global state (its settings and font caches) is not safe to use from
// several threads at once, and extraction may run on more than one task.
std::mutex& popplerMutex() {
  static std::mutex m;
  return m;
}

void silence(const std::string&, void*) {}

}  // namespace

std::string extractTextFromPDF(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "";
  // The reader scans a damaged file from end to end to rebuild its table of objects,
  // which takes minutes for a file of gigabytes; the file limit applies here too.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return "";

  std::lock_guard lock(popplerMutex());
  // Damaged files make the reader complain on standard error, which is the debug log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(silence, nullptr); });

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) {
    auto bytes = readFileWithinCap(path);
    return bytes ? bestEffortBinaryText(*bytes) : std::string();
  }

  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages && out.size() < kMaxExtractedTextBytes; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    if (!out.empty()) out += "\n\n";
    out += base::trimSpace(std::string_view(utf8.data(), utf8.size()));
  }
  return out;
}

}  // namespace parlenza::documents
