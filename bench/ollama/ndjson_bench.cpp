// Decoding speed of a streamed chat reply: thousands of small objects arriving in 4 KiB reads.
#include <benchmark/benchmark.h>

#include <string>

#include "ollama/ndjson.h"

namespace {

// Returns one object per line: as many unfinished pieces as asked for, then a closing one with
// done set and the counters. 5,000 pieces give 5,001 lines.
std::string chatStream(int pieces) {
  std::string s;
  // These go into the JSON text unchanged, so quotes and the newline are already escaped here. The
  // braces inside a string check that they aren't taken for structure.
  const char* words[] = {"The",          " quick", " brown", " fox", " jumps",          " over",
                         " the",         " lazy",  " dog",   ".",    " \\\"Quoted\\\"", " {braces}",
                         " caf\xC3\xA9", "\\n"};
  for (int i = 0; i < pieces; ++i) {
    s +=
        R"({"model":"llama3.2:1b","created_at":"2025-10-17T23:14:07.414671Z","message":{"role":"assistant","content":")";
    s += words[i % (sizeof words / sizeof *words)];
    s += R"("},"done":false})";
    s += '\n';
  }
  s +=
      R"({"model":"llama3.2:1b","created_at":"2025-10-17T23:14:07.414671Z","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop","total_duration":1402537459,"load_duration":48563542,"prompt_eval_count":31,"prompt_eval_duration":87103000,"eval_count":17,"eval_duration":1265214000})";
  s += '\n';
  return s;
}

void BM_DecodeChatStream(benchmark::State& state) {
  const std::string input = chatStream(static_cast<int>(state.range(0)));
  constexpr std::size_t kRead = 4096;
  std::size_t values = 0;
  for (auto _ : state) {
    parlenza::ollama::NdjsonDecoder decoder;
    std::string text;
    // Reads end wherever 4,096 bytes fall, even inside an object, so one decoder must serve the
    // whole stream. substr shortens the last read: 10,000 bytes give 4,096, 4,096 and 1,808.
    for (std::size_t pos = 0; pos < input.size(); pos += kRead) {
      auto r = decoder.feed(std::string_view(input).substr(pos, kRead), [&](nlohmann::json&& v) {
        ++values;
        // On a non-const value, operator[] adds a missing key as null, so an object without
        // content fails the string test and appends nothing.
        const auto& c = v["message"]["content"];
        if (c.is_string()) text += c.get_ref<const std::string&>();
        return true;
      });
      if (!r) state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  // The count already spans all iterations, so it is divided by time without multiplying by them.
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeChatStream)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
