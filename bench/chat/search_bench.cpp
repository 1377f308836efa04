// Search across a heavy user's chats (5,000 chats of 50 messages), beside its floor: a
// plain, case-sensitive substring scan over the same message bytes with the same early
// stop (a chat is done at its first message that holds the text). The figure to read is
// the ratio of the two medians for each search text.

#include <benchmark/benchmark.h>

#include <string_view>

#include "chat/chat_search.h"
#include "support/stored_data.h"

namespace {

using namespace parlenza;

constexpr int kSearchSessions = 5000;

const chat::HistorySnapshot& history() {
  static const chat::HistorySnapshot h =
      bench::snapshotOf(bench::makeHistory(kSearchSessions, bench::kHistoryMessages));
  return h;
}

void setCounters(benchmark::State& state, std::size_t found) {
  std::size_t bytes = 0;
  for (const auto& s : history().sessions) {
    bytes += s->title.size();
    for (const auto& m : s->messages) bytes += m.content.size();
  }
  state.counters["chats_found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// What the search does for each text the user types.
void BM_Search_History(benchmark::State& state, const char* text) {
  const auto& sessions = history().sessions;
  std::size_t found = 0;
  for (auto _ : state) {
    const chat::SearchQuery query(text);
    auto hits = chat::searchSessions(sessions, query);
    found = hits ? hits->size() : 0;
    benchmark::DoNotOptimize(hits);
  }
  setCounters(state, found);
}

// Floor: std::string_view::find of the text as typed, message by message.
void BM_Search_Floor_SubstringScan(benchmark::State& state, const char* text) {
  const auto& sessions = history().sessions;
  const std::string_view needle(text);
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& s : sessions) {
      bool hit = false;
      for (const auto& m : s->messages)
        if (std::string_view(m.content).find(needle) != std::string_view::npos) {
          hit = true;
          break;
        }
      if (!hit) hit = std::string_view(s->title).find(needle) != std::string_view::npos;
      found += hit ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  setCounters(state, found);
}

// Texts found nowhere make both scan every byte: a word with a common first letter, one
// with a rare one, and one that begins with a non-ASCII letter. Then texts found in every
// chat, where both stop early.
#define PARLENZA_SEARCH_CASES(fn)                                                         \
  BENCHMARK_CAPTURE(fn, absent_common, "the budget")->Unit(benchmark::kMillisecond);      \
  BENCHMARK_CAPTURE(fn, absent_rare, "quarterly figures")->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(fn, absent_non_ascii, "überall")->Unit(benchmark::kMillisecond);      \
  BENCHMARK_CAPTURE(fn, present_code, "std::bitset")->Unit(benchmark::kMillisecond);      \
  BENCHMARK_CAPTURE(fn, present_non_ascii, "übrigens")->Unit(benchmark::kMillisecond);

PARLENZA_SEARCH_CASES(BM_Search_History)
PARLENZA_SEARCH_CASES(BM_Search_Floor_SubstringScan)

}  // namespace
