#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/strings.h"

namespace parlenza::base {

namespace {

// Guards writes to descriptor 1 and its redirection, so lines from different
// threads never interleave and no line is split by a dup2.
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
int savedStdout = -1;

void writeAllLocked(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failing log.
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void logLine(std::string_view line) {
  std::string out(line);
  if (out.empty() || out.back() != '\n') out += '\n';
  std::lock_guard lock(logMutex());
  // Anything others printed through stdio goes first, keeping the order written.
  std::fflush(stdout);
  writeAllLocked(STDOUT_FILENO, out);
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vstrprintf(fmt, args);
  va_end(args);
  logLine(s);
}

bool redirectStdStreamsTo(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;

  std::lock_guard lock(logMutex());
  std::fflush(stdout);
  std::fflush(stderr);
  if (savedStdout < 0) savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  const bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  return ok;
}

int originalStdout() {
  std::lock_guard lock(logMutex());
  return savedStdout;
}

}  // namespace parlenza::base
