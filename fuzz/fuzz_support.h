#pragma once

// Shared by the fuzz targets. Each target is compiled twice: as a libFuzzer executable
// (the fuzz preset) and into fuzz_corpus_replay, the test that feeds it every file of its
// corpus. Everything here is inline so that the targets link together in the replay.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace parlenza::fuzz {

/** Ends the run with a message when a property does not hold; libFuzzer keeps the input. */
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

inline std::string_view asText(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/** A folder of this process for files the targets write, removed at exit. */
inline const std::filesystem::path& scratchDir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "parlenza-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDir(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

/** Writes the bytes to `name` in the scratch folder and returns its path. */
inline std::string writeScratchFile(const std::string& name, std::string_view bytes) {
  const std::string path = (scratchDir() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  check(out.good(), "writing the scratch file");
  return path;
}

/** Reads bytes off the front of the input: a few bytes steer a target, the rest is data. */
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : rest_(asText(data, size)) {}
  uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  /** Up to `n` bytes. */
  std::string_view take(std::size_t n) {
    const auto part = rest_.substr(0, n);
    rest_.remove_prefix(part.size());
    return part;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace parlenza::fuzz

namespace parlenza::fuzz {

/** Piece sizes (1..max) for feeding `data` in parts, derived from the data itself so that
 *  a corpus file replays the same way every time. */
inline std::vector<std::size_t> pieceSizes(std::string_view data, std::size_t max) {
  uint64_t state = 1469598103934665603ull;  // FNV-1a of the data seeds a small generator
  for (unsigned char c : data) state = (state ^ c) * 1099511628211ull;
  std::vector<std::size_t> sizes;
  for (std::size_t total = 0; total < data.size();) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::size_t n = 1 + static_cast<std::size_t>((state >> 33) % max);
    sizes.push_back(n);
    total += n;
  }
  return sizes;
}

}  // namespace parlenza::fuzz
