// Retrieval over a large knowledge base, next to the cost of merely reading its
// vectors once, and chunking of a large text.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kb/chunking.h"
#include "kb/index_file.h"
#include "kb/vector_index.h"

namespace {

using namespace parlenza::kb;

constexpr std::size_t kChunks = 100'000;
constexpr std::size_t kDim = 768;

/** 100,000 vectors of 768 floats, in an index and (the same values) in one flat array. */
struct Corpus {
  std::unique_ptr<VectorIndex> index = NewVectorIndex(kDim);
  std::vector<float> flat;
  std::vector<float> query;

  Corpus() {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    flat.resize(kChunks * kDim);
    for (float& x : flat) x = u(rng);
    for (std::size_t i = 0; i < kChunks; ++i)
      index->AddItem(static_cast<uint32_t>(i),
                     std::span<const float>(flat.data() + i * kDim, kDim));
    query.resize(kDim);
    for (float& x : query) x = u(rng);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_RetrieveTop3Of100k(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    auto r = c.index->GetNnsByVector(c.query, 3, -1, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kChunks * kDim * sizeof(float)));
}
BENCHMARK(BM_RetrieveTop3Of100k)->Unit(benchmark::kMillisecond);

// Baseline: one pass adding up the same 76.8 million floats, written the plain way
// (one running sum, which the compiler may not reorder).
void BM_BaselineSumPlain(benchmark::State& state) {
  const std::vector<float>& data = corpus().flat;
  for (auto _ : state) {
    float sum = 0;
    for (float x : data) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size() * sizeof(float)));
}
BENCHMARK(BM_BaselineSumPlain)->Unit(benchmark::kMillisecond);

// Baseline with eight independent sums, so the pass is bounded by memory rather than
// by the latency of one chain of additions: the stricter yardstick.
void BM_BaselineSumEightWays(benchmark::State& state) {
  const std::vector<float>& data = corpus().flat;
  for (auto _ : state) {
    float s[8] = {};
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8)
      for (int k = 0; k < 8; ++k) s[k] += data[i + static_cast<std::size_t>(k)];
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size() * sizeof(float)));
}
BENCHMARK(BM_BaselineSumEightWays)->Unit(benchmark::kMillisecond);

std::string tenMegabytesOfText() {
  std::mt19937 rng(7);
  static const char* const words[] = {"the",   "knowledge", "base",   "holds", "documents",
                                      "of",    "every",     "length", "and",   "a",
                                      "model", "reads",     "them"};
  static const char* const ends[] = {". ", "! ", "? ", ".\n", "... "};
  std::string text;
  text.reserve(10u << 20);
  while (text.size() < (10u << 20)) {
    const int n = 3 + static_cast<int>(rng() % 25);
    for (int i = 0; i < n; ++i) {
      if (i) text += ' ';
      text += words[rng() % std::size(words)];
    }
    text += ends[rng() % std::size(ends)];
  }
  return text;
}

void BM_ChunkDocument10MB(benchmark::State& state) {
  static const std::string text = tenMegabytesOfText();
  for (auto _ : state) {
    auto chunks = chunkDocument(text, kDefaultChunkLength);
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChunkDocument10MB)->Unit(benchmark::kMillisecond);

// Loading the index file at start: 10,000 chunks of 768 floats.
void BM_DecodeIndexFile10k(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<IndexFileItem> items;
  for (std::size_t i = 0; i < 10'000; ++i)
    items.push_back(
        {static_cast<uint32_t>(i), std::span<const float>(c.flat.data() + i * kDim, kDim)});
  const std::string bytes = encodeIndexFile(kDim, items);
  for (auto _ : state) {
    auto decoded = decodeIndexFile(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeIndexFile10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
