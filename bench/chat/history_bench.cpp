// Costs of keeping the chat history: saving a heavy user's history (1,000 chats
// of 50 messages) from the background writer, reading it back at start-up, the
// snapshot the GUI thread takes for it, and the reasoning split that runs on
// every streamed update of a reply.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "chat/history_codec.h"
#include "chat/history_store.h"
#include "chat/reasoning.h"
#include "chat/session_store.h"
#include "support/disk.h"
#include "support/stored_data.h"

namespace {

using namespace parlenza;

const chat::HistorySnapshot& bigHistory() {
  static const chat::HistorySnapshot h =
      bench::snapshotOf(bench::makeHistory(bench::kHistorySessions, bench::kHistoryMessages));
  return h;
}

// The file's bytes as start-up reads them: in a string of the file's size.
const std::string& bigHistoryText() {
  static const std::string text = chat::encodeChatHistory(bigHistory());
  return text;
}

// Decoding and saving are each measured beside their floor in the same run: the
// fast parser alone on the same bytes, and writing + fsyncing the same bytes.
// The ratio of the two is the figure to read; absolute times on a shared
// machine are not stable.

// Reading the history back, as start-up does.
void BM_History_Decode(benchmark::State& state) {
  const std::string& text = bigHistoryText();
  for (auto _ : state) {
    auto file = chat::decodeChatHistory(text);
    if (!file) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(file);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_History_Decode)->Unit(benchmark::kMillisecond);

// Floor: the fast parser's document of the same bytes, with a fresh parser as a
// load has, touching nothing.
void BM_History_Decode_Floor_SimdjsonDom(benchmark::State& state) {
  const std::string& text = bigHistoryText();
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_History_Decode_Floor_SimdjsonDom)->Unit(benchmark::kMillisecond);

// The whole load from a file in the page cache: read, decode.
void BM_History_Load(benchmark::State& state) {
  const std::string path = bench::benchFile("bench_chat_load.json");
  if (!base::saveFileAtomically(path, bigHistoryText())) state.SkipWithError("write failed");
  chat::HistoryStore store(path);
  for (auto _ : state) {
    auto r = store.load();
    if (r.outcome != chat::HistoryLoadOutcome::Loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bigHistoryText().size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_History_Load)->Unit(benchmark::kMillisecond);

// What the background writer does for each save: encode into its reused buffer,
// then write atomically (temporary file, fsync, rename, fsync of the folder).
void BM_History_Save(benchmark::State& state) {
  const auto& history = bigHistory();
  const std::string path = bench::benchFile("bench_chat_history.json");
  std::string buffer;
  for (auto _ : state) {
    chat::encodeChatHistory(history, buffer);
    if (!base::saveFileAtomically(path, buffer)) state.SkipWithError("save failed");
  }
  state.counters["MB"] = static_cast<double>(buffer.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_History_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: the same bytes written to one file and flushed to disk, nothing else.
void BM_History_Save_Floor_WriteFsync(benchmark::State& state) {
  const std::string& text = bigHistoryText();
  const std::string path = bench::benchFile("bench_chat_baseline.json");
  for (auto _ : state)
    if (!bench::writeAndSync(path, text)) state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_History_Save_Floor_WriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of a save: the atomic write alone, and the encoding alone.
void BM_History_AtomicWriteOnly(benchmark::State& state) {
  const std::string& text = bigHistoryText();
  const std::string path = bench::benchFile("bench_chat_atomic.json");
  for (auto _ : state)
    if (!base::saveFileAtomically(path, text)) state.SkipWithError("save failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_History_AtomicWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_History_Encode(benchmark::State& state) {
  const auto& history = bigHistory();
  std::string buffer;
  for (auto _ : state) {
    chat::encodeChatHistory(history, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_History_Encode)->Unit(benchmark::kMillisecond);

// What the GUI thread pays to hand a save over: one snapshot of the session list.
void BM_SnapshotForSave_1000(benchmark::State& state) {
  chat::ChatHistoryFile file;
  for (const auto& s : bigHistory().sessions) file.sessions.push_back(*s);
  chat::SessionStore store;
  store.restore(std::move(file));
  for (auto _ : state) benchmark::DoNotOptimize(store.snapshot());
}
BENCHMARK(BM_SnapshotForSave_1000)->Unit(benchmark::kMicrosecond);

// A 50,000-character streamed reply with its reasoning block still at the front.
std::string longReply() {
  static const char* const kReplies[] = {
      "Sure! Here is a short summary of the notes you pasted.\n\n## Key points\n\n1. The "
      "release moves to **March 7**, because the installer still fails on older machines.\n",
      "`std::vector<bool>` packs bits:\n\n```cpp\nstd::vector<bool> flags(8);\nauto g = "
      "flags[0];\nif (a < b && c > d) g = true;\n```\n\n",
      "Gern: \"Das Treffen wurde auf Donnerstag verschoben & der Raum ist 4<b>.\" — übrigens, "
      "日本語でも書けます 🎉. ",
  };
  std::string text = "<think>\nThe user wants a long answer. Let me think about structure.\n";
  for (int i = 0; i < 40; ++i) text += "Consider point " + std::to_string(i) + " carefully.\n";
  text += "</think>\n\n";
  while (text.size() < 50000) text += kReplies[text.size() % 3];
  text.resize(50000);
  return text;
}

void BM_SplitThinkingAndVisible_50k(benchmark::State& state) {
  const std::string text = longReply();
  for (auto _ : state) benchmark::DoNotOptimize(chat::splitThinkingAndVisible(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitThinkingAndVisible_50k)->Unit(benchmark::kMicrosecond);

// The same reply still inside an unclosed reasoning block (the common case while
// a reasoning model streams): the marker search runs over the whole text.
void BM_SplitThinkingAndVisible_50kUnclosed(benchmark::State& state) {
  std::string text = "<think>\n" + longReply().substr(8);
  text.erase(text.find("</think>"), 8);
  for (auto _ : state) benchmark::DoNotOptimize(chat::splitThinkingAndVisible(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitThinkingAndVisible_50kUnclosed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
