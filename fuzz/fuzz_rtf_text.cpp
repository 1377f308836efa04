// RTF text extraction: never anything but valid UTF-8, and never longer than the source
// once invalid bytes count as the three bytes of U+FFFD.

#include "base/utf8.h"
#include "documents/text_extraction.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view source = fuzz::asText(data, size);
  const std::string text = documents::extractTextFromRTF(source);
  fuzz::check(base::isValidUtf8(text), "RTF text is valid UTF-8");
  fuzz::check(text.size() <= 3 * source.size(), "RTF text is not longer than its source");
  return 0;
}
