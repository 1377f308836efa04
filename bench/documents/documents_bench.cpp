// Text extraction from a long PDF.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/pdf_maker.h"
#include "documents/text_extraction.h"

namespace {

/** A 200-page PDF with 45 lines of text per page, written once to the temporary folder. */
const std::string& twoHundredPagePdf() {
  // The lambda runs on the first call only; later calls return the stored path, so repeated
  // benchmark runs don't build the PDF again.
  static const std::string path = [] {
    // 200 pages of 45 lines make 9,000 lines, each different through its numbers, which count from
    // 1.
    std::vector<std::vector<std::string>> pages(200);
    for (std::size_t p = 0; p < pages.size(); ++p)
      for (int line = 0; line < 45; ++line)
        pages[p].push_back("Page " + std::to_string(p + 1) + " line " + std::to_string(line + 1) +
                           ": the quick brown fox jumps over the lazy dog near the river bank");
    const auto file = std::filesystem::temp_directory_path() / "parlenza_bench_200_pages.pdf";
    // Replaces a file left by an earlier run. The stream closes when the lambda returns, so the
    // bytes are written out before a caller opens the path.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string bytes = parlenza::documents::test::makePdf(pages);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::printf("200-page PDF for comparison: %s\n", file.string().c_str());
    return file.string();
  }();
  return path;
}

// Fetches the path before the loop, which keeps building the PDF out of the timing.
void BM_ExtractPdf200Pages(benchmark::State& state) {
  const std::string& path = twoHundredPagePdf();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto read = parlenza::documents::extractTextFromPDF(path);
    if (!read.status) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError(read.status.error().message().c_str());
      break;
    }
    std::string text = std::move(read.text);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExtractPdf200Pages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
