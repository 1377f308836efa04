/*
 * Small file and hex helpers shared by the knowledge base tests. Files are handled in binary mode
 * so that bytes compare exactly.
 */
#pragma once

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace parlenza::kb::test {

/** A fresh folder under the temporary folder, removed with its contents. */
using ScratchDir = parlenza::test::TempDir;

inline void writeBytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT leaves only this function on failure; the calling test goes on.
  ASSERT_TRUE(out.good()) << p;
}

inline std::optional<std::string> readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened gives nullopt, which stays distinct from an empty file's empty
  // string.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/** "30 7F 03" → the bytes. */
inline std::string fromHex(std::string_view hex) {
  std::string out;
  // -1 means no half byte is waiting. For "F0" the 15 is held, then 15 * 16 + 0 = 240 is stored.
  // Other characters are skipped, and a single digit left at the end is dropped.
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

/** The folder of the reference files. */
inline std::filesystem::path fixturesDir() {
  // The environment variable wins over the folder compiled in.
  if (const char* env = std::getenv("PARLENZA_FIXTURES")) return env;
  return KB_FIXTURES_DIR;
}

}  // namespace parlenza::kb::test
