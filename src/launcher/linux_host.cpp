/*
 * Gives the launcher its Linux side: it finds the program directory, judges whether the session is
 * remote or the machine virtual, keeps the marker file for software rendering and runs child
 * processes. LinuxHost::locate has to come first, because it sets the two folders from which the
 * program and marker paths are built. start hands the child a rebuilt environment and returns a
 * LinuxProgram, whose wait status outcomeOf turns into the text that runLauncher compares. The
 * virtualisation check uses the same spawn and wait helpers, but with the output piped back and a
 * deadline.
 */
#include "launcher/linux_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "launcher/rules.h"

extern char** environ;

namespace parlenza::launcher {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Takes the code as a parameter because posix_spawn returns its error instead of setting errno.
Error systemError(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err));
}

// A variable that is set but empty counts as unset.
bool isSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// stat follows links, so a dangling link is Missing. Other failures, such as a folder that may not
// be searched, give Unknown, and runLauncher then still tries to start the program.
Presence presenceOf(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Presence::Exists;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unknown;
}

/** The first executable file called `name` in a folder of PATH, or an empty path. */
fs::path findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  // With PATH "/usr/bin::bin:/bin" this tries /usr/bin, skips the empty entry and the relative
  // "bin", then tries /bin. On the last entry colon is npos, so substr takes the whole rest.
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the current folder; a command is never taken from there.
    if (!folder.empty() && folder.front() == '/') {
      fs::path candidate = fs::path(folder) / name;
      struct stat st;
      // The regular file test is needed because X_OK also succeeds on a folder that may be
      // searched.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

/** Arrays of C strings for exec, kept alive by the owning strings. */
struct CStrings {
  // The pointers are taken only once `owned` is complete, and they point into its strings. A copy
  // of this struct would still point into the source's strings. exec finds the end of each array
  // by the final null.
  explicit CStrings(const std::vector<std::string>& strings) : owned(strings) {
    for (std::string& s : owned) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> owned;
  std::vector<char*> pointers;
};

/**
 * Starts `program` through posix_spawn. `stdoutFd`, when not -1, becomes the child's standard
 * output and standard input and error then go to /dev/null. The launcher ignores SIGPIPE;
 * the child gets the default back.
 */
int spawnProcess(const fs::path& program, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const fs::path* workDir, int stdoutFd,
                 pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  // An ignored signal stays ignored across exec, so the default has to be asked for explicitly.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // The folder change happens in the child before exec, so a relative `program` would be looked up
  // from workDir. Both callers pass absolute paths.
  if (workDir) posix_spawn_file_actions_addchdir_np(&actions, workDir->c_str());
  if (stdoutFd != -1) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 does not inherit close-on-exec, so it survives exec while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  CStrings args(argv);
  CStrings envp(env);
  // The result is an error number, 0 for success; `pid` is meaningful only after 0.
  const int rc = posix_spawn(pid, program.c_str(), &actions, &attr, args.pointers.data(),
                             envp.pointers.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

/** Waits for `pid` until `deadline`; nullopt when it still runs then. */
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
  // The status is checked before the deadline, so a program that has already ended is reported
  // even when the time is up. A failed wait gives -1, which outcomeOf turns into its own error.
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

Status outcomeOf(int status) {
  if (status == -1) return Error("waiting for the program failed");
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    // runLauncher compares this exact wording: exit code 64 becomes "exit status 64" and is passed
    // on without a retry.
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return Error("killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                 strsignal(WTERMSIG(status)) + ")");
  }
  return Error("ended in an unknown state");
}

class LinuxProgram final : public RunningProgram {
 public:
  explicit LinuxProgram(pid_t pid) : pid_(pid) {}

  // An outcome here means the child has been reaped, so a later wait() would fail. Call wait()
  // only after nullopt.
  std::optional<Status> waitFor(std::chrono::milliseconds limit) override {
    std::optional<int> status = waitUntil(pid_, Clock::now() + limit);
    if (!status) return std::nullopt;
    return outcomeOf(*status);
  }

  Status wait() override {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return systemError("waiting for the program failed", errno);
    }
    return outcomeOf(status);
  }

 private:
  pid_t pid_;
};

/** What a command printed on standard output, or nullopt when it could not run or timed out. */
std::optional<std::string> commandOutput(const fs::path& program,
                                         const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = 0;
  // The parent's copy of the write end is closed straight after the spawn. While it stayed open,
  // read would not report end of file and the loop would run until the deadline.
  const int rc = spawnProcess(program, argv, currentEnvironment(), nullptr, fds[1], &pid);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  const Clock::time_point deadline = Clock::now() + limit;
  std::string out;
  bool timedOut = false;
  while (true) {
    // The cast drops fractions, so less than a millisecond left counts as timed out. poll
    // therefore never gets a negative timeout, which would make it wait without limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends the loop
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past 1 MiB the output is still read but dropped, so the child does not block on a full pipe.
    // The size is checked before appending, so `out` can exceed the limit by up to 4095 bytes.
    if (out.size() < (1 << 20)) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // End of output is not the end of the process, so the wait uses what remains of the same
  // deadline. The exit code is not looked at, which isLikelyVM relies on.
  std::optional<int> status = timedOut ? std::nullopt : waitUntil(pid, deadline);
  if (!status) {
    ::kill(pid, SIGKILL);
    // A killed child must still be reaped, or it would remain as a zombie while the launcher runs.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  return out;
}

// Reads at most 4096 bytes; a file that cannot be opened gives an empty string.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char buf[4096];
  in.read(buf, sizeof buf);
  return std::string(buf, static_cast<std::size_t>(in.gcount()));
}

// "kvm\n" gives first 0 and last 2, so three characters are kept. Text of nothing but white space
// gives an empty string.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads; the launcher goes on
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

/** Writes `bytes` to `path` through a temporary file in the same folder and a rename. */
Status writeFileAtomically(const fs::path& path, std::string_view bytes) {
  // The same folder keeps the rename within one file system, where it replaces the target in one
  // step. The process id keeps two launchers from sharing a temporary file.
  const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return systemError("cannot create " + temp.string(), errno);
  int err = 0;
  std::string_view rest = bytes;
  while (!rest.empty() && !err) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is flushed before the rename, so that a crash does not leave the final name on
  // incomplete contents. `err` keeps the first failure, and the descriptor is closed in either
  // case.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return systemError("cannot write " + path.string(), err);
  }
  // Flushing the folder makes the rename itself durable. This is best effort: the file is already
  // in place, so a failure here is not reported.
  const int dirFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return std::nullopt;
}

}  // namespace

bool isRemoteSession() {
  if (isSet("SSH_CONNECTION") || isSet("SSH_CLIENT")) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // The size passed leaves the last zero byte untouched, so even a truncated name is terminated.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return displayNamesOtherHost(display, host);
}

bool isLikelyVM(const VmProbe& probe) {
  const fs::path detector = findInPath("systemd-detect-virt");
  if (!detector.empty()) {
    std::optional<std::string> out =
        commandOutput(detector, {detector.string(), "--vm"}, probe.commandLimit);
    // It prints "none" (and exits with 1) on real hardware, else the hypervisor's name.
    const std::string answer = out ? trim(*out) : std::string();
    // Any answer settles the question. A detector that is absent, times out or prints nothing
    // leaves it to the DMI files below.
    if (!answer.empty()) return answer != "none";
  }
  for (const char* name : {"sys_vendor", "product_name"}) {
    if (namesVirtualMachine(readSmallFile(probe.dmiRoot / name), VmWords::Linux)) return true;
  }
  return false;
}

// A program folder that is writable and not marked as a system install holds the marker itself.
// Otherwise XDG_DATA_HOME=/data gives /data/parlenza, and without it HOME=/home/u gives
// /home/u/.local/share/parlenza. With neither, the program folder is the last resort.
fs::path markerFolder(const fs::path& programDir) {
  const bool installed = presenceOf(programDir / kSystemInstallMarker) == Presence::Exists;
  if (!installed && ::faccessat(AT_FDCWD, programDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    return programDir;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the base directory convention says.
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "parlenza";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".local/share/parlenza";
  return programDir;
}

LinuxHost::LinuxHost(std::vector<std::string> args) : args_(std::move(args)) {}

Status LinuxHost::locate() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("cannot read /proc/self/exe: " + ec.message());
  dir_ = self.parent_path();
  markerDir_ = markerFolder(dir_);
  return std::nullopt;
}

Presence LinuxHost::programPresence() {
  return presenceOf(dir_ / kProgramName);
}

bool LinuxHost::activeRendererExists() {
  return presenceOf(markerDir_ / kSoftwareMarkerName) == Presence::Exists;
}

bool LinuxHost::isRemoteSession() {
  // The qualification is needed: the bare name would find this member and recurse.
  return launcher::isRemoteSession();
}

bool LinuxHost::isLikelyVM() {
  return launcher::isLikelyVM();
}

Status LinuxHost::downloadRenderer() {
  // Never asked for: the system's Mesa is the stored renderer.
  return Error("the software renderer comes with the system");
}

Status LinuxHost::enableRenderer() {
  if (markerDir_ != dir_) {
    // create_directories returns false without an error for an existing folder, whose permissions
    // are then left alone. `ec` holds the failure of whichever call ran last.
    std::error_code ec;
    // Made as the desktop program makes it: private to the user, it holds their chats.
    if (fs::create_directories(markerDir_, ec))
      fs::permissions(markerDir_, fs::perms::owner_all, ec);
    if (ec) return Error("cannot create " + markerDir_.string() + ": " + ec.message());
  }
  return writeFileAtomically(markerDir_ / kSoftwareMarkerName,
                             "Parlenza starts with software OpenGL rendering while this file "
                             "exists. Delete it to use the graphics driver again.\n");
}

Started LinuxHost::start(bool softwareRendering) {
  const fs::path program = dir_ / kProgramName;
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());

  std::vector<std::string> env = currentEnvironment();
  // An existing marker turns software rendering on even when the caller did not ask for it, which
  // is how the choice lasts across launches.
  if (softwareRendering || activeRendererExists()) {
    static constexpr std::string_view kVariables[] = {"LIBGL_ALWAYS_SOFTWARE",
                                                      "QT_XCB_FORCE_SOFTWARE_OPENGL"};
    // Inherited entries are removed first, so "LIBGL_ALWAYS_SOFTWARE=0" cannot stand beside the
    // "=1" added below. Requiring '=' right after the name spares variables that merely begin with
    // it.
    std::erase_if(env, [](const std::string& entry) {
      for (std::string_view name : kVariables) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
          return true;
        }
      }
      return false;
    });
    for (std::string_view name : kVariables) env.push_back(std::string(name) + "=1");
  }

  pid_t pid = 0;
  const int rc = spawnProcess(program, argv, env, &dir_, -1, &pid);
  if (rc != 0) return {nullptr, systemError("cannot start " + program.string(), rc)};
  return {std::make_unique<LinuxProgram>(pid), std::nullopt};
}

void LinuxHost::print(std::string_view line) {
  // Line and line break are joined first, so they normally go out in a single write.
  std::string text(line);
  text.push_back('\n');
  writeAll(STDOUT_FILENO, text);
}

void LinuxHost::showError(std::string_view title, const Error& error) {
  std::string text(title);
  text += ": " + error.message() + "\n";
  writeAll(STDERR_FILENO, text);
}

}  // namespace parlenza::launcher
