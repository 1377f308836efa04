/*
 * Helpers shared by the chat tests: whole-file reading and writing, lookup of reference files, and
 * building timestamps from calendar dates without the system's time zone.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/time.h"
#include "support/temp_dir.h"

namespace parlenza::chat::testing {

/** The tests' one temporary-folder helper. */
using TempDir = parlenza::test::TempDir;

// Binary mode keeps bytes unchanged. A file that can't be opened gives an empty string.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/** The reference files of the stored formats. */
inline std::string fixture(const std::string& name) {
  const char* dir = std::getenv("PARLENZA_FIXTURES");
  std::string base = dir ? dir : PARLENZA_FIXTURES_DIR;
  return readAll(base + "/" + name);
}

/** A civil time in the given UTC offset (days-from-civil, proleptic Gregorian). */
inline base::Timestamp at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0,
                          int32_t offsetSeconds = 0) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day
  // last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  // Civil time runs ahead of UTC by the offset, so it is subtracted.
  const int64_t secs = days * 86400 + hh * 3600 + mm * 60 + ss - offsetSeconds;
  return base::Timestamp::fromUnixWithOffset(secs, 0, offsetSeconds);
}

}  // namespace parlenza::chat::testing
