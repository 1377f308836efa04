// The /api/show reply and the context length taken from it: the details read back from
// a reply written from them, and give the same context length.

#include <cmath>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "ollama/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  auto show = ollama::decodeShowReply(fuzz::asText(data, size));
  if (!show) {
    fuzz::check(show.error().kind() == base::ErrorKind::Decode, "failures are decode errors");
    return 0;
  }
  const int64_t context = ollama::contextLengthFromShow(*show);
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  bool writable = true;
  for (const auto& [key, value] : show->modelInfo) {
    if (info.contains(key)) writable = false;  // a repeated key keeps one value in JSON
    if (value) {
      if (!std::isfinite(*value)) writable = false;
      info[key] = *value;
    } else {
      info[key] = "text";
    }
  }
  if (!writable) return 0;
  nlohmann::ordered_json reply = {{"modelfile", show->modelfile}, {"model_info", info}};
  auto again = ollama::decodeShowReply(reply.dump());
  fuzz::check(again.ok(), "written details decode");
  fuzz::check(again->modelfile == show->modelfile && again->modelInfo == show->modelInfo,
              "the details read back");
  fuzz::check(ollama::contextLengthFromShow(*again) == context, "the same context length");
  return 0;
}
