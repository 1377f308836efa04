// PDF text extraction (through the PDF reader, or the raw-bytes fallback when it cannot
// open the file): never anything but valid UTF-8.

#include "base/utf8.h"
#include "documents/text_extraction.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string path = fuzz::writeScratchFile("input.pdf", fuzz::asText(data, size));
  const documents::ExtractedText read = documents::extractTextFromPDF(path);
  fuzz::check(read.status.ok(), "the PDF module is loaded");
  const std::string& text = read.text;
  fuzz::check(base::isValidUtf8(text), "PDF text is valid UTF-8");
  return 0;
}
