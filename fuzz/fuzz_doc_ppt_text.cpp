// Text of the old binary Word and PowerPoint files (both take the printable runs of the
// raw bytes): valid UTF-8, no control characters, single spaces between words.

#include "base/utf8.h"
#include "documents/text_extraction.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view bytes = fuzz::asText(data, size);
  const std::string text = documents::bestEffortBinaryText(bytes);
  fuzz::check(base::isValidUtf8(text), "binary text is valid UTF-8");
  fuzz::check(text.size() <= bytes.size(), "binary text is not longer than the file");
  for (unsigned char c : text)
    fuzz::check(c >= 0x20 && c != 0x7F, "binary text holds no control character");
  fuzz::check(text.find("  ") == std::string::npos && (text.empty() || text.front() != ' ') &&
                  (text.empty() || text.back() != ' '),
              "words are separated by single spaces");
  // The whole dispatch, as an attachment of each kind.
  const std::string path = fuzz::writeScratchFile("input.doc", bytes);
  fuzz::check(documents::extractTextFromFile(path, "DOC") == text, "a .doc gives the same text");
  fuzz::check(documents::extractTextFromFile(path, "ppt") == text, "a .ppt gives the same text");
  return 0;
}
