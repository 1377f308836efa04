#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace parlenza::kb {

/**
 * The index file: a self-describing binary stream of type definitions followed by
 * one value, a record {VectorDim int64, Items map[uint32][]float32}.
 *
 * The writer emits our fixed type numbers (64 record, 65 float list, 66 map). The
 * reader does not assume them: it reads the definitions in the stream and matches
 * the record's fields by name, skipping fields it does not know, so files written
 * by other encoders of the same format load as well. Every count is checked
 * against the bytes left and nesting is bounded, so hostile input yields an Error.
 */

/** One item to write. */
struct IndexFileItem {
  uint32_t id;
  std::span<const float> vector;
};

/** What a file holds. Items are in stream order; a repeated id appears twice (the later wins). */
struct IndexFileContents {
  int64_t vectorDim = 0;
  std::vector<std::pair<uint32_t, std::vector<float>>> items;
};

/** The bytes of an index file with dimension `vectorDim` and `items` in the given order. */
std::string encodeIndexFile(int64_t vectorDim, std::span<const IndexFileItem> items);

/**
 * Decodes an index file. Errors have kind Decode. The dimension is returned as
 * stored (0 when absent); validating it is the caller's business.
 */
base::Result<IndexFileContents> decodeIndexFile(std::string_view bytes);

}  // namespace parlenza::kb
