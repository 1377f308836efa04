/*
 * Pins down the behaviour of cosineDistance and of the index built by NewVectorIndex, using
 * hand-computed cases and a randomised comparison. The distance table comes first because the
 * search tests rely on its rules: 0 for the same direction, 2 for opposite, 1 when a norm is zero,
 * and only the shared prefix counted when lengths differ. The search tests each build their own
 * index, fill it through AddItem and read back ids and distances as parallel arrays, nearest
 * first. The randomised test uses cosineDistance itself as its reference, so an error in that
 * function would show in the table, not there.
 */
#include "kb/vector_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace parlenza::kb {
namespace {

struct DistanceCase {
  const char* what;
  std::vector<float> a, b;
  float expected;
};

TEST(CosineDistance, Table) {
  // The prefix rule in numbers: {0, 5} against {1} compares just 0 with 1, so one norm is zero and
  // the result is 1; the 5 never counts.
  const std::vector<DistanceCase> cases = {
      // 1 - dot/|a||b| comes out as -2.2e-16 here; the clamp makes it exactly 0.
      {"self, rounding below zero", {0.7f, 0.3f}, {0.7f, 0.3f}, 0.0f},
      {"self, three elements",
       {-4.898619651794434f, -0.09129825979471207f, -1.0101786851882935f},
       {-4.898619651794434f, -0.09129825979471207f, -1.0101786851882935f},
       0.0f},
      {"opposite", {1.0f, 2.0f}, {-1.0f, -2.0f}, 2.0f},
      {"orthogonal", {1.0f, 0.0f}, {0.0f, 3.0f}, 1.0f},
      {"zero vector", {0.0f, 0.0f}, {1.0f, 2.0f}, 1.0f},
      {"empty vector", {}, {1.0f, 2.0f}, 1.0f},
      {"both empty", {}, {}, 1.0f},
      {"shorter length only", {1.0f, 0.0f}, {1.0f}, 0.0f},
      {"norms over the shared prefix only", {0.0f, 5.0f}, {1.0f}, 1.0f},
      {"scaled copy", {2.0f, 4.0f, 6.0f, 8.0f, 10.0f}, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(cosineDistance(c.a, c.b), c.expected, 1e-7) << c.what;
    // Symmetry is checked with exact equality, so swapping the arguments may not change even the
    // last bit.
    EXPECT_EQ(cosineDistance(c.a, c.b), cosineDistance(c.b, c.a)) << c.what;
  }
  // The clamps are exact, not approximate.
  EXPECT_EQ(cosineDistance(std::vector<float>{0.7f, 0.3f}, std::vector<float>{0.7f, 0.3f}), 0.0f);
  // A zero norm would give 0/0, so the result has to be exactly 1 and not NaN.
  EXPECT_EQ(cosineDistance(std::vector<float>{0.0f}, std::vector<float>{1.0f}), 1.0f);
}

// Takes the generator by reference so that successive calls continue one sequence; a copy would
// yield the same vector each time.
std::vector<float> randomVector(std::mt19937& rng, std::size_t dim) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(dim);
  for (float& x : v) x = u(rng);
  return v;
}

TEST(NearestNeighbours, EmptyIndexAndNonPositiveCount) {
  auto index = NewVectorIndex(4);
  auto r = index->GetNnsByVector(std::vector<float>{1, 0, 0, 0}, 3, -1, index->CreateContext());
  EXPECT_TRUE(r.ids.empty());
  EXPECT_TRUE(r.distances.empty());

  index->AddItem(1, std::vector<float>{1, 0, 0, 0});
  // The index now holds an item, so an empty result can come only from the count.
  for (int n : {0, -1}) {
    r = index->GetNnsByVector(std::vector<float>{1, 0, 0, 0}, n, -1, nullptr);
    EXPECT_TRUE(r.ids.empty()) << n;
  }
  // Contexts are null here, which is why the other searches pass nullptr directly.
  EXPECT_EQ(index->CreateContext(), nullptr);
}

TEST(NearestNeighbours, CountAboveSizeReturnsAllInAscendingOrder) {
  auto index = NewVectorIndex(2);
  index->AddItem(10, std::vector<float>{-1, 0});       // 2
  index->AddItem(20, std::vector<float>{0.8f, 0.6f});  // 0.2
  index->AddItem(30, std::vector<float>{0, 1});        // 1
  index->AddItem(40, std::vector<float>{1, 0});        // 0
  const auto r = index->GetNnsByVector(std::vector<float>{1, 0}, 10, -1, nullptr);
  EXPECT_EQ(r.ids, (std::vector<uint32_t>{40, 20, 30, 10}));
  // Stops the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(r.distances.size(), 4u);
  EXPECT_EQ(r.distances[0], 0.0f);
  EXPECT_NEAR(r.distances[1], 0.2f, 1e-6);
  EXPECT_EQ(r.distances[2], 1.0f);
  EXPECT_EQ(r.distances[3], 2.0f);
}

TEST(NearestNeighbours, AddItemCopiesAndReplaces) {
  auto index = NewVectorIndex(2);
  std::vector<float> v{1, 0};
  index->AddItem(5, v);
  v[0] = 0;  // the index keeps its own copy
  index->AddItem(6, std::vector<float>{0, 1});
  index->AddItem(6, std::vector<float>{1, 0, 0});  // replaced, with another length
  index->AddItem(6, std::vector<float>{-1});       // and again
  EXPECT_EQ(index->size(), 2u);
  const auto items = index->items();
  EXPECT_EQ(items.at(5), (std::vector<float>{1, 0}));
  EXPECT_EQ(items.at(6), (std::vector<float>{-1}));
  ASSERT_TRUE(index->item(6));
  EXPECT_TRUE(std::ranges::equal(*index->item(6), std::vector<float>{-1}));
  EXPECT_FALSE(index->item(7));
  // Item 6 is now {-1}, so only the first component is compared: the dot product is -1 and the
  // distance 1 - (-1) = 2.
  const auto r = index->GetNnsByVector(std::vector<float>{1, 0}, 2, -1, nullptr);
  EXPECT_EQ(r.ids, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(r.distances, (std::vector<float>{0.0f, 2.0f}));
}

// The selection of the n best must agree with sorting every distance, including
// on ties (duplicated vectors) and with vectors of mixed lengths.
TEST(NearestNeighbours, SelectionMatchesFullSortWithTies) {
  std::mt19937 rng(7);
  auto index = NewVectorIndex(16);
  std::vector<std::vector<float>> stored;
  for (uint32_t id = 0; id < 600; ++id) {
    // Every third id repeats its predecessor, so 3 equals 2 and ties are certain.
    std::vector<float> v = (id % 3 == 0 && id > 0) ? stored[id - 1] : randomVector(rng, 16);
    // Cutting happens after the copy: 57 is a shortened 56, while 108 duplicates the already
    // shortened 107.
    if (id % 50 == 7) v.resize(9);
    index->AddItem(id, v);
    // Ids run from 0 without gaps, so stored[id] is the vector of that id; the check on r.ids
    // below depends on it.
    stored.push_back(v);
  }
  for (int trial = 0; trial < 20; ++trial) {
    const auto q = randomVector(rng, 16);
    std::vector<float> all;
    for (const auto& v : stored) all.push_back(cosineDistance(q, v));
    std::sort(all.begin(), all.end());
    for (int n : {1, 3, 10, 599, 600}) {
      const auto r = index->GetNnsByVector(q, n, -1, nullptr);
      ASSERT_EQ(r.ids.size(), static_cast<std::size_t>(n));
      // Tied ids may come back in any order, so distances are compared instead, exactly; the
      // checks after it prove that ids are distinct and belong to their distances.
      EXPECT_EQ(r.distances, std::vector<float>(all.begin(), all.begin() + n)) << "n=" << n;
      EXPECT_EQ(std::set<uint32_t>(r.ids.begin(), r.ids.end()).size(), r.ids.size());
      for (std::size_t i = 0; i < r.ids.size(); ++i)
        EXPECT_EQ(r.distances[i], cosineDistance(q, stored[r.ids[i]]));
    }
  }
}

TEST(NearestNeighbours, NotANumberRanksLast) {
  auto index = NewVectorIndex(2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  index->AddItem(1, std::vector<float>{nan, 1});
  index->AddItem(2, std::vector<float>{0, 1});
  index->AddItem(3, std::vector<float>{1, 0});
  index->AddItem(4, std::vector<float>{1, nan});
  // Items 1 and 4 both give a NaN dot product, since 0 * NaN is NaN too. Asking for two of four
  // shows that they cannot displace real distances 0 and 1, even though one was added first.
  const auto r = index->GetNnsByVector(std::vector<float>{1, 0}, 2, -1, nullptr);
  EXPECT_EQ(r.ids, (std::vector<uint32_t>{3, 2}));
}

}  // namespace
}  // namespace parlenza::kb
