// The knowledge base of a heavy user (1,000 documents, 5,000 chunks of 768
// floats, about 125 MB of metadata.json): decoding and saving it beside their
// floors in the same run (the fast parser alone on the same bytes; writing and
// fsyncing the same bytes). Then retrieval over a large index next to the cost of
// merely reading its vectors once, and chunking of a large text.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "kb/chunking.h"
#include "kb/index_file.h"
#include "kb/knowledge_base.h"
#include "kb/metadata.h"
#include "kb/vector_index.h"
#include "support/disk.h"
#include "support/stored_data.h"

namespace {

using namespace parlenza::kb;
namespace bench = parlenza::bench;
namespace base = parlenza::base;

const MetadataFile& heavyKnowledgeBase() {
  static const MetadataFile m =
      bench::makeKnowledgeBase(bench::kKbDocuments, bench::kKbChunksPerDocument, bench::kKbDim,
                               bench::kKbDocumentBytes, bench::benchFile("knowledge_base"));
  return m;
}

// The file's bytes as a load reads them (base::readFile leaves room to parse in place).
const std::string& heavyMetadataText() {
  static const std::string text = [] {
    std::string encoded = encodeMetadata(heavyKnowledgeBase());
    std::string padded;
    padded.reserve(encoded.size() + base::kJsonPadding);
    padded = encoded;
    return padded;
  }();
  return text;
}

void BM_Kb_Decode(benchmark::State& state) {
  const std::string& text = heavyMetadataText();
  for (auto _ : state) {
    auto m = decodeMetadata(text);
    if (!m) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Kb_Decode)->Unit(benchmark::kMillisecond);

// Floor: the fast parser's document of the same bytes, with a fresh parser as a
// load has, read in place, touching nothing.
void BM_Kb_Decode_Floor_SimdjsonDom(benchmark::State& state) {
  const std::string& text = heavyMetadataText();
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Kb_Decode_Floor_SimdjsonDom)->Unit(benchmark::kMillisecond);

// The whole load as start-up does it: read metadata.json, decode it, build the
// index from the stored embeddings (there is no index file).
void BM_Kb_Load(benchmark::State& state) {
  const std::string dir = bench::benchFile("bench_kb_load");
  std::filesystem::create_directories(dir);
  if (!base::saveFileAtomically(base::joinPath(dir, kMetadataFileName), heavyMetadataText()))
    state.SkipWithError("write failed");
  for (auto _ : state) {
    KnowledgeBase kb(dir);
    if (!kb.load()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(kb.counts());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * heavyMetadataText().size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Kb_Load)->Unit(benchmark::kMillisecond);

// What KnowledgeBase::save does: encode straight into the temporary file, fsync,
// rename.
void BM_Kb_Save(benchmark::State& state) {
  const MetadataFile& m = heavyKnowledgeBase();
  const std::string path = bench::benchFile("bench_kb_metadata.json");
  for (auto _ : state) {
    auto st = base::saveFileAtomicallyStreamed(
        path, [&](const base::ByteSink& sink) { return encodeMetadata(m, sink); });
    if (!st) state.SkipWithError("save failed");
  }
  state.counters["MB"] = static_cast<double>(heavyMetadataText().size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * heavyMetadataText().size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Kb_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: the same bytes written to one file and flushed to disk, nothing else.
void BM_Kb_Save_Floor_WriteFsync(benchmark::State& state) {
  const std::string& text = heavyMetadataText();
  const std::string path = bench::benchFile("bench_kb_baseline.json");
  for (auto _ : state)
    if (!bench::writeAndSync(path, text)) state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Kb_Save_Floor_WriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoding alone, into a sink that drops the pieces.
void BM_Kb_Encode(benchmark::State& state) {
  const MetadataFile& m = heavyKnowledgeBase();
  for (auto _ : state) {
    auto st = encodeMetadata(m, [](std::string_view piece) {
      benchmark::DoNotOptimize(piece.data());
      return base::Status();
    });
    if (!st) state.SkipWithError("encode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * heavyMetadataText().size()));
}
BENCHMARK(BM_Kb_Encode)->Unit(benchmark::kMillisecond);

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

// Loading the index file of the heavy-user case: 5,000 chunks of 768 floats.
void BM_Kb_DecodeIndexFile5k(benchmark::State& state) {
  const MetadataFile& m = heavyKnowledgeBase();
  std::vector<IndexFileItem> items;
  for (std::size_t i = 0; i < m.chunks.size(); ++i)
    items.push_back({static_cast<uint32_t>(i), m.chunks[i].embedding});
  const std::string bytes = encodeIndexFile(bench::kKbDim, items);
  for (auto _ : state) {
    auto decoded = decodeIndexFile(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Kb_DecodeIndexFile5k)->Unit(benchmark::kMillisecond);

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
