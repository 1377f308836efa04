// Costs of keeping the chat history: saving a large history from the background
// writer, reading it back at start-up, the snapshot the GUI thread takes for it, and the reasoning
// split that runs on every streamed update of a reply.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/ids.h"
#include "chat/history_codec.h"
#include "chat/reasoning.h"
#include "chat/session_store.h"

namespace {

using namespace parlenza;

// Texts as conversations hold them: questions, Markdown replies with code and
// characters that must be escaped, and multi-byte text.
const char* const kQuestions[] = {
    "Can you summarise the attached notes and list the three most important action items?",
    "Why does `std::vector<bool>` behave differently from other vectors? Show an example.",
    "Translate to German: \"The meeting moved to Thursday & the room is 4<b>.\"",
};
const char* const kReplies[] = {
    "Sure! Here is a short summary of the notes you pasted.\n\n## Key points\n\n1. The release "
    "moves to **March 7**, because the installer still fails on older machines.\n2. Marketing "
    "needs the final screenshots a week earlier than planned.\n3. Support wants a known-issues "
    "page before launch.\n\n## Action items\n\n- Fix the installer on older machines (owner: "
    "Dana)\n- Send screenshots by Feb 28 (owner: Luis)\n- Draft the known-issues page (owner: "
    "Mei)\n\nLet me know if you want this as a table instead.",
    "`std::vector<bool>` is a specialisation that packs bits, so `operator[]` returns a proxy "
    "object rather than a `bool&`:\n\n```cpp\nstd::vector<bool> flags(8);\nauto& f = flags[0];  "
    "// error: cannot bind a reference to the proxy\nauto g = flags[0];   // g is "
    "std::vector<bool>::reference\nif (a < b && c > d) g = true;\n```\n\nUse "
    "`std::vector<char>` or `std::bitset` when you need real references or contiguous bools.",
    "Gern: \"Das Treffen wurde auf Donnerstag verschoben & der Raum ist 4<b>.\" — übrigens, "
    "日本語でも書けます 🎉. Der Satz bleibt sonst unverändert.",
};

chat::HistorySnapshot makeHistory(int sessions, int messages) {
  chat::HistorySnapshot snap;
  snap.currentSessionID = "0123456789abcdef0123456789abcdef";
  const base::Timestamp t = base::Timestamp::fromUnixWithOffset(1765621622, 123456700, 3600);
  for (int s = 0; s < sessions; ++s) {
    chat::ChatSession session;
    session.id = base::generateSessionID();
    session.title = std::string(kQuestions[s % 3]).substr(0, 47) + "...";
    session.created = t.addSeconds(s);
    for (int m = 0; m < messages; ++m)
      session.messages.push_back({m % 2 ? "assistant" : "user",
                                  m % 2 ? kReplies[(s + m) % 3] : kQuestions[(s + m) % 3],
                                  t.addSeconds(s * 100 + m)});
    snap.sessions.push_back(std::make_shared<const chat::ChatSession>(std::move(session)));
  }
  return snap;
}

const chat::HistorySnapshot& bigHistory() {
  static const chat::HistorySnapshot h = makeHistory(1000, 50);
  return h;
}

// The history lives beside the executable; benchmark on the same disk as the build.
std::string benchFile(const char* name) {
  const char* dir = std::getenv("PARLENZA_BENCH_DIR");
  std::filesystem::path base = dir ? dir : std::filesystem::current_path();
  return (base / name).string();
}

// What the background writer does for each save: encode into its reused buffer,
// then write atomically (temporary file, fsync, rename, fsync of the folder).
void BM_SaveHistory_1000x50(benchmark::State& state) {
  const auto& history = bigHistory();
  const std::string path = benchFile("bench_chat_history.json");
  std::string buffer;
  for (auto _ : state) {
    chat::encodeChatHistory(history, buffer);
    if (!base::saveFileAtomically(path, buffer)) state.SkipWithError("save failed");
  }
  state.counters["MB"] = static_cast<double>(buffer.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveHistory_1000x50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the same history back, as start-up does before the window shows.
void BM_DecodeHistory_1000x50(benchmark::State& state) {
  const std::string text = chat::encodeChatHistory(bigHistory());
  for (auto _ : state) {
    auto file = chat::decodeChatHistory(text);
    if (!file) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeHistory_1000x50)->Unit(benchmark::kMillisecond);

// The atomic write alone, for telling its share from the encoding's.
void BM_AtomicWriteOnly_1000x50(benchmark::State& state) {
  const std::string text = chat::encodeChatHistory(bigHistory());
  const std::string path = benchFile("bench_chat_atomic.json");
  for (auto _ : state)
    if (!base::saveFileAtomically(path, text)) state.SkipWithError("save failed");
  std::filesystem::remove(path);
}
BENCHMARK(BM_AtomicWriteOnly_1000x50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same bytes written to one file and flushed to disk, nothing else.
void BM_WriteFsyncBaseline_1000x50(benchmark::State& state) {
  const std::string text = chat::encodeChatHistory(bigHistory());
  const std::string path = benchFile("bench_chat_baseline.json");
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd < 0 || done != text.size() || ::fsync(fd) != 0) state.SkipWithError("write failed");
    if (fd >= 0) ::close(fd);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteFsyncBaseline_1000x50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeHistory_1000x50(benchmark::State& state) {
  const auto& history = bigHistory();
  std::string buffer;
  for (auto _ : state) {
    chat::encodeChatHistory(history, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_EncodeHistory_1000x50)->Unit(benchmark::kMillisecond);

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
