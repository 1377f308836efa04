// Feeds every file of fuzz/corpus/<what>/ to the fuzz target <what> once: the inputs the
// fuzzers found interesting (and every input that once crashed one) stay fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#define PARLENZA_FUZZ_TARGET(what) extern "C" int parlenzaFuzz_##what(const uint8_t*, std::size_t);
#include "fuzz_targets.inc"
#undef PARLENZA_FUZZ_TARGET

namespace {

struct Target {
  const char* name;
  int (*run)(const uint8_t*, std::size_t);
};

const Target kTargets[] = {
#define PARLENZA_FUZZ_TARGET(what) {#what, parlenzaFuzz_##what},
#include "fuzz_targets.inc"
#undef PARLENZA_FUZZ_TARGET
};

void PrintTo(const Target& t, std::ostream* os) {
  *os << t.name;
}

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryCorpusFileRuns) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(PARLENZA_FUZZ_CORPUS_DIR) / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << dir << " holds no input";
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A violated property or a sanitizer report aborts the test with the file's name above.
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    EXPECT_EQ(GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
