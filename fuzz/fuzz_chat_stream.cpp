// The decoder of streamed chat replies: the same values and the same outcome however the
// bytes are cut, with a small limit as with the real one, and every value it hands on
// survives being written and read again.

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ollama/ndjson.h"

namespace {

struct Outcome {
  std::vector<nlohmann::json> values;
  std::optional<parlenza::base::ErrorKind> error;
};

Outcome decode(std::string_view bytes, const std::vector<std::size_t>& pieces, std::size_t limit) {
  parlenza::ollama::NdjsonDecoder decoder(limit);
  Outcome out;
  auto sink = [&](nlohmann::json&& v) {
    out.values.push_back(std::move(v));
    return true;
  };
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < bytes.size(); ++i) {
    const std::size_t n = pieces.empty() ? bytes.size() : pieces[i % pieces.size()];
    auto r = decoder.feed(bytes.substr(pos, n), sink);
    pos += n;
    if (!r) {
      out.error = r.error().kind();
      break;
    }
    parlenza::fuzz::check(*r, "the decoder stops only when the sink asks");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view bytes = fuzz::asText(data, size);
  for (std::size_t limit : {std::size_t{64} << 20, std::size_t{97}}) {
    const Outcome whole = decode(bytes, {}, limit);
    const Outcome cut = decode(bytes, fuzz::pieceSizes(bytes, 17), limit);
    fuzz::check(whole.values == cut.values, "the same values however the bytes are cut");
    fuzz::check(whole.error == cut.error, "the same outcome however the bytes are cut");
    fuzz::check(!whole.error || *whole.error == base::ErrorKind::Decode,
                "failures are decode errors");
    for (const auto& v : whole.values) {
      const std::string text = v.dump();
      fuzz::check(nlohmann::json::parse(text) == v, "a value reads back from its text");
    }
  }
  return 0;
}
