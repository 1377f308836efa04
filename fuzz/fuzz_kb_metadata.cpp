// The knowledge base's metadata file: whatever decodes must encode and decode to the
// same value (embeddings compared bit for bit), and its encoding must be stable.

#include <bit>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "kb/metadata.h"

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

bool same(const parlenza::kb::MetadataFile& a, const parlenza::kb::MetadataFile& b) {
  if (a.documents != b.documents || a.documentsNull != b.documentsNull ||
      a.chunksNull != b.chunksNull || a.indexPath != b.indexPath ||
      a.embeddingModel != b.embeddingModel || a.vectorDim != b.vectorDim ||
      a.chunks.size() != b.chunks.size())
    return false;
  for (std::size_t i = 0; i < a.chunks.size(); ++i) {
    const auto& x = a.chunks[i];
    const auto& y = b.chunks[i];
    if (x.docId != y.docId || x.chunkIndex != y.chunkIndex || x.chunkText != y.chunkText ||
        !sameBits(x.embedding, y.embedding))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  auto decoded = kb::decodeMetadata(fuzz::asText(data, size));
  if (!decoded) return 0;
  const std::string text = kb::encodeMetadata(*decoded);
  auto again = kb::decodeMetadata(text);
  fuzz::check(again.ok(), "encoded metadata decodes");
  fuzz::check(same(*again, *decoded), "decode, encode, decode gives the same metadata");
  fuzz::check(kb::encodeMetadata(*again) == text, "the encoding is stable");
  return 0;
}
