/*
 * Makes session identifiers of 32 lower-case hex digits from 16 random bytes. The bytes come from
 * getrandom(), then /dev/urandom, then a mix of clock, process id and counter, each tried only
 * when the one before it failed.
 */
#include "base/ids.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace parlenza::base {

namespace {

// A call may return fewer bytes than asked for, so the loop continues behind those already there;
// an interrupted call is repeated.
bool fillFromGetrandom(unsigned char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::getrandom(buf + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// An end of file also leaves the loop, so it cannot hang, and the final comparison turns a short
// read into a failure.
bool fillFromUrandom(unsigned char* buf, std::size_t len) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == len;
}

// Advances the caller's state, so repeated calls with the same variable give successive values.
uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/** Last resort when the kernel offers no randomness: not secret, but still
 *  distinct per call, so two sessions never share an identifier. */
void fillFallback(unsigned char* buf, std::size_t len) {
  // Changes the seed between calls that read the same clock value, also across threads.
  static std::atomic<uint64_t> counter{0};
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t seed = static_cast<uint64_t>(ts.tv_sec) * 1'000'000'007ull ^
                  static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^
                  (counter.fetch_add(1) * 0xD1B54A32D192ED03ull);
  for (std::size_t i = 0; i < len; i += 8) {
    const uint64_t v = splitmix64(seed);
    // The last piece may be shorter: with len 12 the second round copies 4 bytes.
    std::memcpy(buf + i, &v, std::min<std::size_t>(8, len - i));
  }
}

}  // namespace

std::string generateSessionID() {
  unsigned char bytes[16];
  // Each source fills from the start, overwriting what a failed one left.
  if (!fillFromGetrandom(bytes, sizeof bytes) && !fillFromUrandom(bytes, sizeof bytes))
    fillFallback(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: 0xA7 becomes "a7", and small bytes keep their leading zero.
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

}  // namespace parlenza::base
