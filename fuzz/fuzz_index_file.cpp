// The binary index file: whatever decodes must encode and decode to the same items
// (floats compared bit for bit), and its encoding must be stable.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kb/index_file.h"

namespace {

using Items = std::vector<std::pair<uint32_t, std::vector<float>>>;

// Comparing bytes rather than using == lets a NaN match itself and tells -0 from +0; == would get
// both wrong for a round trip.
bool sameBits(const Items& a, const Items& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || a[i].second.size() != b[i].second.size()) return false;
    // The empty test comes first because data() of an empty vector may be null, which memcmp must
    // not be given even for zero bytes.
    if (!a[i].second.empty() &&
        std::memcmp(a[i].second.data(), b[i].second.data(), a[i].second.size() * 4) != 0)
      return false;
  }
  return true;
}

std::string encode(const parlenza::kb::IndexFileContents& c) {
  std::vector<parlenza::kb::IndexFileItem> items;
  items.reserve(c.items.size());
  for (const auto& [id, vector] : c.items) items.push_back({id, vector});
  return parlenza::kb::encodeIndexFile(c.vectorDim, items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  auto decoded = kb::decodeIndexFile(fuzz::asText(data, size));
  // Input that does not decode has nothing to round-trip, so the run ends here.
  if (!decoded) return 0;
  const std::string bytes = encode(*decoded);
  auto again = kb::decodeIndexFile(bytes);
  fuzz::check(again.ok(), "an encoded index decodes");
  fuzz::check(again->vectorDim == decoded->vectorDim, "the dimension reads back");
  fuzz::check(sameBits(again->items, decoded->items), "the items read back");
  // The comparison is with the first encoding, not with the input, so a file that decodes without
  // being in the encoder's own form still passes.
  fuzz::check(encode(*again) == bytes, "the encoding is stable");
  return 0;
}
