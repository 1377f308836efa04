// Text out of PDF files through the PDF module, loaded on the first PDF read.

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/strings.h"
#include "documents/file_reading.h"
#include "documents/pdf_module.h"
#include "documents/pdf_module_abi.h"
#include "documents/text_extraction.h"
#include "platform/platform.h"

namespace parlenza::documents {
namespace {

// The PDF reader's global state (its settings and font caches) is not safe to use from
// several threads at once, and extraction may run on more than one task.
std::mutex& pdfMutex() {
  static std::mutex m;
  return m;
}

/** A loaded module's entry point, or why there is none. */
struct PdfModule {
  ParlenzaPdfReadPages readPages = nullptr;
  std::string error;
};

PdfModule loadPdfModule(const std::string& folder) {
  PdfModule m;
  // Only the program's own folder: a module found through the current folder or the
  // environment would run whatever code someone else put there.
  if (folder.empty()) {
    m.error = "PDF support is not installed (the program's folder is unknown)";
    return m;
  }
  const std::string path = (std::filesystem::path(folder) / kPdfModuleFileName).string();
  auto failed = [&](const char* why) {
    std::string text = why ? why : "cannot be loaded";
    // The loader's text usually starts with the path already.
    if (!base::startsWith(text, path)) text = path + ": " + text;
    m.error = "PDF support is not installed (" + text + ")";
    return m;
  };
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return failed(dlerror());
  void* entry = dlsym(handle, PARLENZA_PDF_READ_PAGES_SYMBOL);
  if (!entry) {
    PdfModule broken = failed(dlerror());
    dlclose(handle);
    return broken;
  }
  // Stays loaded for the life of the process.
  m.readPages = reinterpret_cast<ParlenzaPdfReadPages>(entry);
  return m;
}

const PdfModule& installedPdfModule() {
  static PdfModule module;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string exe = platform::executablePath();
    module = loadPdfModule(exe.empty() ? "" : std::filesystem::path(exe).parent_path().string());
    if (!module.readPages) base::logLine(module.error);
  });
  return module;
}

// Set by tests; guarded by pdfMutex().
std::optional<PdfModule>& testPdfModule() {
  static std::optional<PdfModule> module;
  return module;
}

/** Joins the pages' trimmed texts with blank lines until the text limit is passed. */
struct PageCollector {
  std::string out;
  std::exception_ptr failure;

  static int take(void* context, const char* utf8, std::size_t size) noexcept {
    auto* self = static_cast<PageCollector*>(context);
    try {
      if (!self->out.empty()) self->out += "\n\n";
      self->out += base::trimSpace(std::string_view(utf8, size));
    } catch (...) {
      // Never through the module: rethrown once it has returned.
      self->failure = std::current_exception();
      return 1;
    }
    return self->out.size() < kMaxExtractedTextBytes ? 0 : 1;
  }
};

std::string rawText(const std::string& path) {
  auto bytes = readFileWithinCap(path);
  return bytes ? bestEffortBinaryText(*bytes) : std::string();
}

}  // namespace

void setPdfModuleFolderForTesting(const std::optional<std::string>& folder) {
  std::lock_guard lock(pdfMutex());
  if (folder)
    testPdfModule() = loadPdfModule(*folder);
  else
    testPdfModule().reset();
}

ExtractedText extractTextFromPDF(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  // The reader scans a damaged file from end to end to rebuild its table of objects,
  // which takes minutes for a file of gigabytes; the file limit applies here too.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return {};

  std::lock_guard lock(pdfMutex());
  const PdfModule& module = testPdfModule() ? *testPdfModule() : installedPdfModule();
  if (!module.readPages) return {"", base::Error(module.error)};

  PageCollector pages;
  const int result = module.readPages(path.c_str(), &PageCollector::take, &pages);
  if (pages.failure) std::rethrow_exception(pages.failure);
  if (result == PARLENZA_PDF_READ) return {std::move(pages.out), {}};
  if (result == PARLENZA_PDF_FAILED)
    base::logLine("The PDF reader failed on " + path + "; its raw text is used instead");
  return {rawText(path), {}};
}

}  // namespace parlenza::documents
