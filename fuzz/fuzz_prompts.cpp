// The prompts file: whatever decodes must encode and decode to the same list.

#include "fuzz/fuzz_support.h"
#include "prompts/prompt_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  auto decoded = prompts::decodePrompts(fuzz::asText(data, size));
  if (!decoded) return 0;
  const std::string text = prompts::encodePrompts(*decoded);
  auto again = prompts::decodePrompts(text);
  fuzz::check(again.ok(), "encoded prompts decode");
  fuzz::check(*again == *decoded, "decode, encode, decode gives the same prompts");
  fuzz::check(prompts::encodePrompts(*again) == text, "the encoding is stable");
  return 0;
}
