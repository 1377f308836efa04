#pragma once

// The raw file operations that saving and loading are measured against.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlenza::bench {

/** A file in PARLENZA_BENCH_DIR or else the working folder: the stored files live beside
 *  the executable, so benchmark on the disk of the build. */
inline std::string benchFile(const char* name) {
  const char* dir = std::getenv("PARLENZA_BENCH_DIR");
  const std::filesystem::path base = dir ? dir : std::filesystem::current_path();
  return (base / name).string();
}

/** The floor of a save: the bytes written to one file and flushed to disk, nothing else.
 *  False on any failure. */
inline bool writeAndSync(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace parlenza::bench
