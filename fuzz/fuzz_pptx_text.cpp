// PowerPoint text extraction, fed each input twice: as a whole PPTX archive and as the XML of
// one part (mutating compressed archives seldom reaches the XML reader). Never anything
// but valid UTF-8.

#include "base/utf8.h"
#include "documents/text_extraction.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view bytes = fuzz::asText(data, size);
  fuzz::check(base::isValidUtf8(documents::extractTextFromPptSlideXML(bytes)),
              "slide XML text is valid UTF-8");
  const std::string path = fuzz::writeScratchFile("input.pptx", bytes);
  const auto extracted = documents::extractTextFromPPTX(path);
  fuzz::check(base::isValidUtf8(extracted.text), "PPTX text is valid UTF-8");
  fuzz::check(extracted.status.ok() || extracted.text.empty(), "a failure gives no text");
  return 0;
}
