// The /api/tags reply: the names read back from a reply written from them.

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "ollama/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  // Arbitrary bytes go in as they are, so failing to decode is a normal outcome; only the kind of
  // error is checked.
  auto names = ollama::decodeTagsReply(fuzz::asText(data, size));
  if (!names) {
    fuzz::check(names.error().kind() == base::ErrorKind::Decode, "failures are decode errors");
    return 0;
  }
  nlohmann::json models = nlohmann::json::array();
  for (const std::string& name : *names) {
    // This has to come before the dump below, since nlohmann's dump() throws on a string that is
    // not valid UTF-8.
    fuzz::check(!name.empty() && base::isValidUtf8(name), "names are valid, non-empty text");
    models.push_back({{"name", name}});
  }
  auto again = ollama::decodeTagsReply(nlohmann::json{{"models", models}}.dump());
  fuzz::check(again.ok() && *again == *names, "the names read back");
  return 0;
}
