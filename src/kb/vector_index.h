#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlenza::kb {

/**
 * Cosine distance of two float32 vectors over the first min(|a|, |b|) elements,
 * accumulated in double precision and clamped to [0, 2]. A zero or empty vector
 * is at distance exactly 1 from anything.
 */
float cosineDistance(std::span<const float> a, std::span<const float> b);

/** Opaque per-search state. The exhaustive index needs none, so it is always null. */
using SearchContext = std::shared_ptr<void>;

/** Result of a nearest-neighbour search: ids and distances of equal length, nearest first. */
struct Neighbours {
  std::vector<uint32_t> ids;
  std::vector<float> distances;
};

/**
 * A nearest-neighbour index over float32 vectors keyed by 32-bit item ids.
 * Not synchronised: the knowledge base's lock guards it (searches may run
 * concurrently with each other, never with a change).
 */
class VectorIndex {
 public:
  virtual ~VectorIndex() = default;

  /** Stores a copy of `vector` under `id`, replacing what was stored there. */
  virtual void AddItem(uint32_t id, std::span<const float> vector) = 0;
  /** Kept for interface compatibility; an exhaustive index has nothing to build. */
  virtual void Build(int trees, int threads) = 0;
  /** Returns a context to pass to GetNnsByVector (null for this index). */
  virtual SearchContext CreateContext() const = 0;
  /**
   * The `n` items nearest to `query` by cosine distance, in ascending distance
   * (ties in any order). `searchK` and `context` are accepted and ignored.
   */
  virtual Neighbours GetNnsByVector(std::span<const float> query, int n, int searchK,
                                    const SearchContext& context) const = 0;
  /**
   * Replaces the contents with the index file at `path`. On any failure the index
   * is unchanged; a file whose dimension is missing, zero or negative is the error
   * "invalid index".
   */
  virtual base::Status Load(const std::string& path) = 0;
  /** Writes the index file to `path` atomically. */
  virtual base::Status Save(const std::string& path) const = 0;

  /** The dimension the index was made for (as stored in the file). */
  virtual int64_t dimension() const = 0;
  /** Number of stored items. */
  virtual std::size_t size() const = 0;
  /** The vector stored under `id`, valid until the index changes; nullopt if none. */
  virtual std::optional<std::span<const float>> item(uint32_t id) const = 0;
  /** A copy of every item, ordered by id. */
  virtual std::map<uint32_t, std::vector<float>> items() const = 0;
};

/** A new, empty exhaustive index for vectors of dimension `dim`. */
std::unique_ptr<VectorIndex> NewVectorIndex(int64_t dim);

}  // namespace parlenza::kb
