// The history file: whatever decodes must encode and decode to the same value, and
// its encoding must be stable.

#include "chat/history_codec.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  auto decoded = chat::decodeChatHistory(fuzz::asText(data, size));
  if (!decoded) return 0;
  const std::string text = chat::encodeChatHistory(*decoded);
  auto again = chat::decodeChatHistory(text);
  fuzz::check(again.ok(), "an encoded history decodes");
  fuzz::check(*again == *decoded, "decode, encode, decode gives the same history");
  fuzz::check(chat::encodeChatHistory(*again) == text, "the encoding is stable");
  return 0;
}
