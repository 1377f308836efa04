#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"

namespace parlenza::base {

namespace {

Error sysError(const std::string& what, const std::string& path, int err) {
  const ErrorKind kind = err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io;
  return Error(what + " " + path + ": " + std::strerror(err), kind);
}

/** Closes a descriptor on every path out of a scope. */
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  /** Closes now and reports the result (close can report a failed write). */
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

/** Reads from an open descriptor up to `limit` bytes (or to the end when limit is max). */
Result<std::string> readOpen(const Fd& fd, const std::string& path, std::size_t limit) {
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + kJsonPadding);
  char buf[65536];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

/** Reads up to `limit` bytes (or to the end when limit is max). */
Result<std::string> readUpTo(const std::string& path, std::size_t limit) {
  Fd fd(openRetry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return sysError("open", path, errno);
  return readOpen(fd, path, limit);
}

std::string parentDir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

/**
 * Writes the pieces of a streamed save on a thread of its own while the caller
 * makes the next ones, so that a save takes about as long as the slower of the
 * two rather than both together. At most two pieces wait or are being written;
 * handing over a third waits for the disk. The first failed write is kept, every
 * later piece dropped, and the failure returned to the next hand-over and by
 * finish(). The threads never outlive the object.
 *
 * A third thread flushes what was written to the disk every kSyncStep bytes, so
 * that the fsync at the end has little left to do: flushing is most of what a
 * large save costs beyond making its bytes, and this way it happens while the
 * rest is made. (Starting write-back alone, without the flush, saved nothing.)
 */
class WriteBehind {
 public:
  static constexpr off_t kSyncStep = off_t{32} << 20;

  WriteBehind(int fd, const std::string& path) : fd_(fd), path_(path) {
    writer_ = std::thread([this] { run(); });
    syncer_ = std::thread([this] { syncAsWritten(); });
  }
  ~WriteBehind() { (void)finish(); }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  /** Copies `bytes` into a free buffer and queues it; the first write error so far, if any. */
  Status put(std::string_view bytes) {
    std::unique_lock lock(mu_);
    if (!status_) return status_;
    if (bytes.empty()) return {};
    changed_.wait(lock, [&] { return !free_.empty() || !status_; });
    if (!status_) return status_;
    std::string* buffer = free_.back();
    free_.pop_back();
    lock.unlock();
    buffer->assign(bytes);
    lock.lock();
    queued_.push_back(buffer);
    changed_.notify_all();
    return {};
  }

  /** Waits until every queued piece is written (or dropped) and the thread has ended;
   *  the first write error, if any. */
  Status finish() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (syncer_.joinable()) syncer_.join();
    return status_;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return !queued_.empty() || closing_; });
      if (queued_.empty()) {
        writerDone_ = true;
        changed_.notify_all();
        return;
      }
      std::string* piece = queued_.front();
      queued_.pop_front();
      const bool write = status_.ok();
      lock.unlock();
      Status st;
      if (write) st = writeAll(fd_, *piece, path_);
      lock.lock();
      if (!st && status_) status_ = st;
      if (write && st) written_ += static_cast<off_t>(piece->size());
      free_.push_back(piece);
      changed_.notify_all();
    }
  }

  void syncAsWritten() {
    off_t synced = 0;
    std::unique_lock lock(mu_);
    for (;;) {
      // What is left at the end is the final fsync's.
      changed_.wait(lock, [&] { return writerDone_ || written_ - synced >= kSyncStep; });
      if (writerDone_ || !status_) return;
      const off_t upTo = written_;
      lock.unlock();
      // A failure here would not show at the final fsync of the same file: it is
      // reported once.
      const int failed = ::fdatasync(fd_) != 0 ? errno : 0;
      lock.lock();
      if (failed && status_) status_ = sysError("sync", path_, failed);
      synced = upTo;
      changed_.notify_all();
    }
  }

  const int fd_;
  const std::string& path_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::array<std::string, 2> buffers_;
  std::vector<std::string*> free_{&buffers_[0], &buffers_[1]};
  std::deque<std::string*> queued_;
  Status status_;
  off_t written_ = 0;
  bool closing_ = false;
  bool writerDone_ = false;
  // Last: started once everything they use exists.
  std::thread writer_;
  std::thread syncer_;
};

/** The file a save really replaces: the target of a symbolic link, so the link stays. */
std::string resolveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

bool pathPresent(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  return readUpTo(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> readFileCapped(const std::string& path, std::size_t maxBytes) {
  // One byte more than allowed tells a file of exactly maxBytes from a longer one.
  const std::size_t limit =
      maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
  auto r = readUpTo(path, limit);
  if (!r) return r;
  if (r->size() > maxBytes)
    return Error(strprintf("%s is larger than %zu bytes", path.c_str(), maxBytes), ErrorKind::Io);
  return r;
}

Result<std::string> readStoredFile(const std::string& path, std::size_t maxBytes) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that never comes.
  Fd fd(openRetry(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return sysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  // A folder in the file's place is an ordinary failure: it can be moved aside.
  if (S_ISDIR(st.st_mode)) return Error("read " + path + ": is a folder", ErrorKind::Io);
  if (!S_ISREG(st.st_mode)) return Error(path + " is not a regular file", ErrorKind::Refused);
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    return Error(strprintf("%s is larger than the limit of %zu bytes", path.c_str(), maxBytes),
                 ErrorKind::Refused);
  // A regular file ignores O_NONBLOCK; one that grows while read is cut off at the limit.
  const std::size_t limit =
      maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
  auto bytes = readOpen(fd, path, limit);
  if (bytes && bytes->size() > maxBytes)
    return Error(strprintf("%s is larger than the limit of %zu bytes", path.c_str(), maxBytes),
                 ErrorKind::Refused);
  return bytes;
}

namespace {

/** Writes the content into the open temporary file `fd`; the first error. */
using WriteContent = std::function<Status(int fd, const std::string& tmp)>;

Status saveAtomically(const std::string& requested, const WriteContent& writeContent) {
  const std::string path = resolveTarget(requested);
  const std::string dir = parentDir(path);

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error("save " + path + ": is a folder", ErrorKind::Io);
    mode = st.st_mode & 07777;
  }

  // The temporary file lives in the target's folder: rename is atomic only
  // within one file system.
  std::string tmp = path + ".tmp-XXXXXX";
  int rawFd;
  do rawFd = ::mkostemp(tmp.data(), O_CLOEXEC);
  while (rawFd < 0 && errno == EINTR);
  if (rawFd < 0) return sysError("create temporary file for", path, errno);
  Fd fd(rawFd);

  auto failed = [&](Error e) {
    ::unlink(tmp.c_str());
    return e;
  };
  if (::fchmod(fd.get(), mode) != 0) return failed(sysError("chmod", tmp, errno));
  if (auto s = writeContent(fd.get(), tmp); !s) return failed(s.error());
  if (::fsync(fd.get()) != 0) return failed(sysError("sync", tmp, errno));
  if (fd.close() != 0) return failed(sysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(sysError("rename onto", path, errno));

  // Make the rename itself durable. Some file systems cannot sync a folder;
  // the content is already safe then, so that is not a failure.
  Fd dirFd(openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return {};
}

}  // namespace

Status saveFileAtomically(const std::string& requested, std::string_view bytes) {
  return saveAtomically(requested,
                        [&](int fd, const std::string& tmp) { return writeAll(fd, bytes, tmp); });
}

Status saveFileAtomicallyStreamed(const std::string& requested,
                                  const std::function<Status(const ByteSink&)>& produce) {
  return saveAtomically(requested, [&](int fd, const std::string& tmp) {
    WriteBehind writer(fd, tmp);
    const Status produced = produce([&](std::string_view bytes) { return writer.put(bytes); });
    // A failed write comes first: the content made after it was never going to land.
    if (auto written = writer.finish(); !written) return written;
    return produced;
  });
}

int removeLeftoverTempFiles(const std::string& requested, std::chrono::seconds minAge) {
  const std::string path = resolveTarget(requested);
  const std::string dir = parentDir(path);
  const std::string prefix = baseName(path) + ".tmp-";
  auto isLeftoverName = [&](std::string_view name) {
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
  };

  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const auto now = std::chrono::system_clock::now();
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!isLeftoverName(e->d_name)) continue;
    const std::string candidate = joinPath(dir, e->d_name);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (now - changed < minAge) continue;
    if (::unlink(candidate.c_str()) == 0) {
      ++removed;
      logLine("Removed temporary file left by an interrupted save: " + candidate);
    }
  }
  ::closedir(d);
  return removed;
}

Result<std::string> keepAside(const std::string& path) {
  if (!pathPresent(path)) return sysError("keep aside", path, ENOENT);
  const Timestamp::Civil c = Timestamp::now().civil();
  const std::string base = path + strprintf(".corrupt-%04d%02d%02d-%02d%02d%02d", c.year, c.month,
                                            c.day, c.hour, c.minute, c.second);
  for (int n = 0; n < 10000; ++n) {
    const std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    if (pathPresent(candidate)) continue;
    // A hard link fails instead of replacing a file that appeared meanwhile,
    // so an earlier kept copy is never overwritten.
    if (::link(path.c_str(), candidate.c_str()) == 0) {
      ::unlink(path.c_str());
    } else if (errno == EEXIST) {
      continue;
    } else if (::rename(path.c_str(), candidate.c_str()) != 0) {
      // File systems without hard links: the existence test above must do.
      return sysError("keep aside", path, errno);
    }
    logLine("Kept unreadable file aside: " + path + " -> " + candidate);
    return candidate;
  }
  return Error("keep aside " + path + ": no free name", ErrorKind::Io);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status makeDirectories(const std::string& path) {
  if (path.empty()) return Error("create folder: empty path", ErrorKind::Io);
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) == 0) continue;
    const int err = errno;
    if (err == EEXIST || err == EACCES || err == EROFS) {
      // An existing parent may be unwritable; only the full path must end up a folder.
      if (isDirectory(part)) continue;
      if (err == EEXIST) return Error("create folder " + part + ": not a folder", ErrorKind::Io);
    }
    return sysError("create folder", part, err);
  }
  return {};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string baseName(std::string_view path) {
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  if (path.empty()) return {};
  std::size_t end = path.size();
  while (end > 0 && isSep(path[end - 1])) --end;
  if (end == 0) return std::string(1, path[0]);
  std::size_t start = end;
  while (start > 0 && !isSep(path[start - 1])) --start;
  return std::string(path.substr(start, end - start));
}

std::string extensionLower(std::string_view path) {
  const std::string base = baseName(path);
  const auto dot = base.rfind('.');
  if (dot == std::string::npos) return {};
  return toLowerAscii(std::string_view(base).substr(dot + 1));
}

}  // namespace parlenza::base
