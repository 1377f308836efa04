// The pull reply: lines split the same however the bytes are cut, and each progress line
// decodes to fields that read back from their own JSON.

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "ollama/client.h"
#include "ollama/ndjson.h"

namespace {

struct Outcome {
  std::vector<std::string> lines;
  bool failed = false;
};

// Feeds the bytes in pieces whose sizes are taken in turn, or all at once when pieces is empty.
// With sizes 3 and 5, ten bytes go in as 3, 5 and 2, since substr shortens the last. The sizes
// must not all be zero, or pos would never advance.
Outcome split(std::string_view bytes, const std::vector<std::size_t>& pieces) {
  // A small limit, so that inputs of a few kilobytes reach it.
  parlenza::ollama::LineSplitter splitter(200);
  Outcome out;
  auto sink = [&](std::string&& line) {
    out.lines.push_back(std::move(line));
    return true;
  };
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < bytes.size(); ++i) {
    const std::size_t n = pieces.empty() ? bytes.size() : pieces[i % pieces.size()];
    auto r = splitter.feed(bytes.substr(pos, n), sink);
    pos += n;
    // Lines handed over before the failure stay in out, so the caller compares them too. finish()
    // is not called after a failure.
    if (!r) {
      out.failed = true;
      return out;
    }
  }
  if (auto last = splitter.finish()) out.lines.push_back(std::move(*last));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view bytes = fuzz::asText(data, size);
  const Outcome whole = split(bytes, {});
  const Outcome cut = split(bytes, fuzz::pieceSizes(bytes, 13));
  fuzz::check(whole.lines == cut.lines && whole.failed == cut.failed,
              "the same lines however the bytes are cut");
  for (const std::string& line : whole.lines) {
    // This 200 is the limit given to the splitter in split(); the two must change together.
    fuzz::check(line.size() <= 200, "no line exceeds the limit");
    fuzz::check(line.find('\n') == std::string::npos, "a line holds no line feed");
    auto p = ollama::decodePullLine(line);
    if (!p) continue;
    fuzz::check(
        base::isValidUtf8(p->status) && base::isValidUtf8(p->digest) && base::isValidUtf8(p->error),
        "decoded texts are valid UTF-8");
    // The UTF-8 check has to come before this, because dump() throws on a string that is not valid
    // UTF-8.
    nlohmann::json j = {{"status", p->status},
                        {"digest", p->digest},
                        {"total", p->total},
                        {"completed", p->completed}};
    // An empty error is left out, so the comparison below also requires that a missing key read
    // back as empty text.
    if (!p->error.empty()) j["error"] = p->error;
    auto again = ollama::decodePullLine(j.dump());
    fuzz::check(again && again->status == p->status && again->digest == p->digest &&
                    again->total == p->total && again->completed == p->completed &&
                    again->error == p->error,
                "a progress line reads back from its own JSON");
  }
  return 0;
}
