// The text shown for an error reply's body: short, valid UTF-8, and a JSON body as it is.

#include <nlohmann/json.hpp>

#include "base/error_text.h"
#include "base/utf8.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view body = fuzz::asText(data, size);
  const std::string text = base::errorBodyText(body);
  fuzz::check(base::isValidUtf8(text), "the text is valid UTF-8");
  if (body.find('\0') == std::string_view::npos &&
      nlohmann::json::accept(body.begin(), body.end())) {
    fuzz::check(text == body, "a JSON body stands as it is");
    return 0;
  }
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) pos += base::decodeRune(text, pos).length;
  fuzz::check(chars <= base::kMaxErrorBodyChars + 1, "at most the limit and an ellipsis");
  return 0;
}
