/*
 * Times a JSON writer on two kinds of load, a nested chat history of objects and strings and a
 * flat array of floats, then times float formatting by itself beside std::to_chars. Each writing
 * benchmark prepares its input before the timed loop and starts a new writer in each iteration, so
 * the cost of growing the output is part of the figure. The two formatting benchmarks share one
 * cached set of values, so their item rates can be compared directly.
 */
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace {

using parlenza::base::JsonWriter;

struct Msg {
  std::string role, content, timestamp;
};
// makeHistory fills this by position, so the order of the fields matters: swapping two strings
// would still compile but put the values under the wrong keys.
struct Session {
  std::string id, title, created;
  std::vector<Msg> messages;
};

// Mixed texts as conversations hold them: plain prose, Markdown with code,
// characters the writer must escape, and multi-byte text.
const char* const kTexts[] = {
    "Sure! Here is a short summary of the text you pasted, highlighting the key points.",
    "```cpp\nint main() {\n\tif (a < b && c > d) return 1;\n\treturn 0;\n}\n```\n",
    "She said \"hello\" and left a path C:\\Users\\me\\notes.txt behind.",
    "ünïcödé 日本語のテキスト 🎉 with an emoji and a line\u2028separator",
    "A longer paragraph that goes on for a while without anything special in it, as most "
    "replies do, so the writer's plain-run fast path gets its share of the work too.",
};

std::vector<Session> makeHistory(int sessions, int messages) {
  std::vector<Session> out;
  for (int s = 0; s < sessions; ++s) {
    // The fixed 30 characters plus a number from 10 to 99 give every id 32 characters. Ids repeat
    // after 90 sessions: 0 and 90 both end in 10.
    Session session{"0123456789abcdef0123456789abcd" + std::to_string(10 + s % 90),
                    "Chat <" + std::to_string(s) + "> & more",
                    "2025-12-13T11:27:02.1234567+01:00",
                    {}};
    // Roles alternate, starting with the user, and the text index shifts with the session: session
    // 3, message 4 takes text 7 % 5 = 2. The % 5 must match the size of kTexts.
    for (int m = 0; m < messages; ++m)
      session.messages.push_back({m % 2 ? "assistant" : "user", kTexts[(s + m) % 5],
                                  "2025-12-13T11:27:0" + std::to_string(m % 10) + ".5+01:00"});
    out.push_back(std::move(session));
  }
  return out;
}

// Walks the history once, giving each key its value directly after it and closing each object and
// array in the reverse order of opening.
std::string writeHistory(const std::vector<Session>& history) {
  JsonWriter w;
  w.beginObject();
  w.key("sessions");
  w.beginArray();
  for (const auto& s : history) {
    w.beginObject();
    w.key("id");
    w.value(s.id);
    w.key("title");
    w.value(s.title);
    w.key("messages");
    w.beginArray();
    for (const auto& m : s.messages) {
      w.beginObject();
      w.key("role");
      w.value(m.role);
      w.key("content");
      w.value(m.content);
      w.key("timestamp");
      w.value(m.timestamp);
      w.endObject();
    }
    w.endArray();
    w.key("created");
    w.value(s.created);
    w.endObject();
  }
  w.endArray();
  w.key("current_session_id");
  // Calling front() on an empty vector is undefined, so the empty case is decided first and the
  // key still gets a string.
  w.value(history.empty() ? std::string() : history.front().id);
  w.endObject();
  return w.take();
}

void BM_WriteHistoryIndented(benchmark::State& state) {
  const auto history = makeHistory(200, 50);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = writeHistory(history);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // The input is fixed, so each iteration writes the same number of bytes and the last size times
  // the iterations is the total.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteHistoryIndented)->Unit(benchmark::kMillisecond);

void BM_WriteEmbeddings(benchmark::State& state) {
  // One knowledge-base chunk's embedding: 768 float32 values, one per line.
  std::vector<float> v(768);
  // Steps evenly from -5.1 to about 5.41, crossing zero near index 372, so both signs and many
  // digit patterns occur.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.0137f - 5.1f;
  std::size_t bytes = 0;
  for (auto _ : state) {
    JsonWriter w;
    w.floatArray(v);
    bytes = w.str().size();
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteEmbeddings);

// Embedding-like values (around zero, a few larger), formatted one by one: the
// writer's own shortest-decimal routine against the standard library's shortest
// conversion alone, which the writer used before (and which gives the same digits).
const std::vector<float>& embeddingValues() {
  // Built on the first call and kept for the process. The fixed seed gives both formatting
  // benchmarks the same 65,536 floats.
  static const std::vector<float> values = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<float> value(0.0f, 0.6f);
    std::vector<float> v(1 << 16);
    for (float& x : v) x = value(rng);
    return v;
  }();
  return values;
}

void BM_FormatFloat32(benchmark::State& state) {
  char buf[parlenza::base::kMaxNumberText];
  for (auto _ : state)
    for (float f : embeddingValues()) {
      benchmark::DoNotOptimize(parlenza::base::formatFloat32To(buf, f));
      // Makes the compiler assume that memory is read here, so the digits stored in buf cannot be
      // dropped as unused.
      benchmark::ClobberMemory();
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(embeddingValues().size()));
}
BENCHMARK(BM_FormatFloat32);

void BM_FormatFloat32_Floor_StdToChars(benchmark::State& state) {
  // The shortest text of a float is far below 64 characters, so the conversion has room and its
  // error code is not examined.
  char buf[64];
  for (auto _ : state)
    for (float f : embeddingValues()) {
      benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, f).ptr);
      benchmark::ClobberMemory();
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(embeddingValues().size()));
}
BENCHMARK(BM_FormatFloat32_Floor_StdToChars);

}  // namespace

BENCHMARK_MAIN();
