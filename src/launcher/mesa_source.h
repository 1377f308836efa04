#pragma once

#include <string>
#include <vector>

namespace parlenza::launcher {

/** Where the software renderer is downloaded from, and the SHA-256 its bytes must have. */
struct DownloadSource {
  std::string url;
  /** 64 hexadecimal digits; a download with other bytes is thrown away. */
  std::string sha256;
};

/**
 * The download sources of the software renderer. The address and its pinned SHA-256 are set
 * when the launcher is built (PARLENZA_MESA_URL, PARLENZA_MESA_SHA256 in CMake); the
 * environment variables of the same names override them for mirrors, offline machines and tests.
 */
std::vector<DownloadSource> mesaSources();

}  // namespace parlenza::launcher
