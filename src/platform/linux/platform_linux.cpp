/*
 * Answers questions about the running process and its user from Linux itself: /proc, the
 * environment, the user database and the search path. For the temporary and home folders a
 * non-empty environment variable wins, and an empty one counts as unset. Lookups that fail give an
 * empty string or nullopt, not an Error. Opening the browser is handed to startDetached, and a
 * signature check ends in an Error.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace parlenza::platform {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A lone "/" is kept: "/var/tmp//" gives "/var/tmp", and "//" gives "/".
std::string withoutTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string executablePath() {
  std::vector<char> buf(1024);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long target short without an error, so only a result shorter than the buffer
    // is known to be whole. It adds no terminating zero either, hence the explicit length.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    if (buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string tempDir() {
  const auto tmp = getEnv("TMPDIR");
  if (tmp && !tmp->empty()) return withoutTrailingSlashes(*tmp);
  return "/tmp";
}

std::string homeDir() {
  const auto home = getEnv("HOME");
  if (home && !home->empty()) return *home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A user without an entry gives 0 with `found` null, so both are checked. pw_dir points into
  // `buf`; returning it as a string copies it before `buf` goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

const char* osName() {
  return "linux";
}

std::optional<std::string> findOnPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos)
    return isExecutableFile(name) ? std::optional<std::string>(name) : std::nullopt;
  const std::string path = getEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries name the current folder, which is whatever
    // the program happens to run in; a program found there is not trusted.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

base::Status verifyCodeSignature(const std::string& path) {
  return base::Error("cannot verify the signature of " + path +
                     ": this system has no code signature check");
}

namespace detail {

base::Status launchBrowser(const std::string& url) {
  // The address is the one argument of xdg-open: no shell reads it.
  return startDetached("xdg-open", {url});
}

}  // namespace detail

}  // namespace parlenza::platform
