// The knowledge base's metadata file: whatever decodes must encode and decode to the
// same value (embeddings compared bit for bit), and its encoding must be stable. What
// the quick reader takes, the general way must read the same, bit for bit.
//
// One exception, accepted: a zero written "-0" reads back as +0, since the JSON reader
// takes "-0" for the integer 0. The two compare equal and give the same similarities, so
// zeros are compared by value, and stability is checked from the second encoding on.

#include <cstring>

#include "fuzz/fuzz_support.h"
#include "kb/metadata.h"

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b, bool zerosAlike = true) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (zerosAlike && a[i] == 0 && b[i] == 0) continue;  // +0 and -0
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

bool same(const parlenza::kb::MetadataFile& a, const parlenza::kb::MetadataFile& b,
          bool zerosAlike = true) {
  if (a.documents != b.documents || a.documentsNull != b.documentsNull ||
      a.chunksNull != b.chunksNull || a.indexPath != b.indexPath ||
      a.embeddingModel != b.embeddingModel || a.vectorDim != b.vectorDim ||
      a.chunks.size() != b.chunks.size())
    return false;
  for (std::size_t i = 0; i < a.chunks.size(); ++i) {
    const auto& x = a.chunks[i];
    const auto& y = b.chunks[i];
    if (x.docId != y.docId || x.chunkIndex != y.chunkIndex || x.chunkText != y.chunkText ||
        !sameBits(x.embedding, y.embedding, zerosAlike))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view input = fuzz::asText(data, size);
  if (auto quick = kb::detail::decodeMetadataQuick(input)) {
    auto general = kb::detail::decodeMetadataGeneral(input);
    fuzz::check(general.ok() && same(*quick, *general, false),
                "the quick reader reads a file as the general way does");
  }
  auto decoded = kb::decodeMetadata(input);
  if (!decoded) return 0;
  const std::string text = kb::encodeMetadata(*decoded);
  auto again = kb::decodeMetadata(text);
  fuzz::check(again.ok(), "encoded metadata decodes");
  fuzz::check(same(*again, *decoded), "decode, encode, decode gives the same metadata");
  const std::string second = kb::encodeMetadata(*again);
  auto third = kb::decodeMetadata(second);
  fuzz::check(third.ok() && kb::encodeMetadata(*third) == second, "the encoding is stable");
  return 0;
}
