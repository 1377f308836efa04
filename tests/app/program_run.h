#pragma once

// Starting the real program (a copy of it in a folder of its own, so that its data lives
// beside it) in a clean environment, and waiting for it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace parlenza::app {

namespace fs = std::filesystem;

inline bool logHas(const fs::path& log, const std::string& text) {
  auto bytes = test::readFile(log);
  return bytes && bytes->find(text) != std::string::npos;
}

/**
 * A run of the program: its own TMPDIR (debug log) and HOME (settings), and a process
 * group of its own. A run left running when a test gives up is killed with everything
 * it started, so that nothing outlives the test holding its output open.
 */
struct ProgramRun {
  fs::path dir;
  fs::path log;
  pid_t pid = -1;

  ProgramRun() = default;
  ProgramRun(ProgramRun&& other) noexcept
      : dir(std::move(other.dir)), log(std::move(other.log)), pid(std::exchange(other.pid, -1)) {}
  ProgramRun& operator=(ProgramRun&&) = delete;
  ~ProgramRun() {
    if (pid <= 0) return;
    killGroup();
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  /** Starts `exe` with the environment the runs share plus `extraEnv`. */
  static ProgramRun start(const fs::path& exe, const fs::path& runDir,
                          const std::vector<std::string>& extraEnv) {
    ProgramRun r;
    r.dir = runDir;
    r.log = runDir / "parlen_debug.log";
    fs::create_directories(runDir / "home" / ".config");
    std::vector<std::string> env = {
        "TMPDIR=" + runDir.string(), "HOME=" + (runDir / "home").string(),
        "XDG_CONFIG_HOME=" + (runDir / "home" / ".config").string(), "PATH=/usr/bin:/bin",
        // No desktop session bus: an address where none answers, so that the toolkit's
        // accessibility support never forks a bus of its own from a thread (a fork the
        // AddressSanitizer runtime does not survive).
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runDir / "no-session-bus").string()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    r.pid = ::fork();
    if (r.pid == 0) {
      ::setpgid(0, 0);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
    if (r.pid > 0) ::setpgid(r.pid, r.pid);  // also here: no race with a kill right after
    return r;
  }

  /** Waits until the debug log holds `text`. */
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!logHas(log, text) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return logHas(log, text);
  }

  /** The exit status once the program ended, or nullopt (and a SIGKILL) when it still
   *  ran after `timeout`. */
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      killGroup();
      ::waitpid(pid, &status, 0);
      pid = -1;
      return std::nullopt;
    }
    pid = -1;
    return status;
  }

 private:
  void killGroup() const {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
};

/** A copy of the program in `folder`, which becomes its data folder. */
inline fs::path copyProgramTo(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path exe = folder / "Parlenza-main";
  fs::copy_file(PARLENZA_MAIN_PATH, exe, fs::copy_options::overwrite_existing);
  return exe;
}

}  // namespace parlenza::app
