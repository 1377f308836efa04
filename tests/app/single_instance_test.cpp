// Two real copies of the program on one data folder: the portable layout, with the
// program copied into a temporary folder so that its data folder is that folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_token.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "support/temp_dir.h"

extern char** environ;

namespace parlenza::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** A started copy of the program, ended with SIGTERM (or by the test) and reaped. */
class Copy {
 public:
  Copy(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
  }
  ~Copy() {
    if (running()) {
      ::kill(pid_, SIGTERM);
      waitForExit(30s);
    }
    if (running()) {
      ::kill(pid_, SIGKILL);
      waitForExit(30s);
    }
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ > 0 && !exited_) reap();
    return pid_ > 0 && !exited_;
  }
  void kill(int signal) { ::kill(pid_, signal); }
  /** The exit status, or -1 when it has not ended by the deadline. */
  int waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reap() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return exited_ ? status_ : -1;
  }

 private:
  bool reap() {
    int status = 0;
    if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exited_;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest()
      : tmpdir_("TMPDIR", tmp_.file("tmp")),
        home_("HOME", tmp_.file("home")),
        runtime_("XDG_RUNTIME_DIR", std::nullopt),
        qpa_("QT_QPA_PLATFORM", "offscreen"),
        // Nothing answers there: the program must not reach outside services.
        ollama_("OLLAMA_HOST", "127.0.0.1:9"),
        manifest_("PARLENZA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/manifest.json"),
        release_("PARLENZA_OLLAMA_RELEASE_URL", "http://127.0.0.1:9/release"),
        path_("PATH", tmp_.file("bin")) {
    for (const char* d : {"app", "tmp", "home", "bin"}) fs::create_directories(tmp_.path() / d);
    fs::copy_file(PARLENZA_MAIN_PATH, program());
  }

  std::string program() const { return tmp_.file("app/Parlenza-main"); }
  std::string dataFile(const std::string& name) const { return tmp_.file("app/" + name); }
  std::string debugLog() const { return tmp_.file("tmp/parlen_debug.log"); }

  /** Waits until the debug log holds `text` `count` times. */
  bool waitForLog(const std::string& text, int count = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (occurrences(text) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  int occurrences(const std::string& text) const {
    const std::string log = test::readFile(debugLog()).value_or("");
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  int lockOwner() const {
    const std::string lock = test::readFile(dataFile(platform::kInstanceLockFileName)).value_or("");
    return lock.empty() ? -1 : std::atoi(lock.c_str());
  }

  test::TempDir tmp_;
  test::ScopedEnv tmpdir_, home_, runtime_, qpa_, ollama_, manifest_, release_, path_;
};

constexpr const char* kRunning = "ChatGUI created, starting Run()";

TEST_F(SingleInstanceTest, ASecondStartHandsOverToTheRunningCopyAndLeavesItsLogAlone) {
  // A save killed in the middle leaves this; the lock makes it safe to remove at once.
  const std::string leftover = dataFile("chat_history.json.tmp-Ab12Cd");
  test::writeFile(leftover, "half a history");
  const std::string unrelated = dataFile("chat_history.json.tmp-notes");
  test::writeFile(unrelated, "not a leftover");

  Copy first(program(), {});
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(waitForLog(kRunning)) << test::readFile(debugLog()).value_or("");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(lockOwner(), first.pid());
  const std::string logBefore = test::readFile(debugLog()).value_or("");

  auto second = platform::runProcess(program(), {"-style", "fusion"},
                                     base::CancelToken().child(std::chrono::seconds(30)));
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->exitCode, 0) << second->stderrText;
  EXPECT_NE(second->stdoutText.find("already running"), std::string::npos) << second->stdoutText;

  ASSERT_TRUE(
      waitForLog("Another start on this data folder handed over: " + program() + " -style fusion"));
  EXPECT_TRUE(first.running());
  // The second start neither cut the log short nor wrote its own start into it.
  const std::string logAfter = test::readFile(debugLog()).value_or("");
  EXPECT_EQ(logAfter.rfind(logBefore, 0), 0u);
  EXPECT_EQ(occurrences("=== Parlenza Starting ==="), 1);
  EXPECT_EQ(lockOwner(), first.pid());

  first.kill(SIGTERM);
  EXPECT_EQ(first.waitForExit(30s), 0);
  EXPECT_FALSE(fs::exists(dataFile(platform::kInstanceLockFileName)));
}

TEST_F(SingleInstanceTest, TheLockOfAKilledCopyDoesNotBlockTheNextStart) {
  {
    Copy killed(program(), {});
    ASSERT_TRUE(waitForLog(kRunning));
    killed.kill(SIGKILL);
    killed.waitForExit(30s);
  }
  ASSERT_TRUE(fs::exists(dataFile(platform::kInstanceLockFileName)));
  fs::remove(debugLog());  // so that only the next copy's start can be waited for

  Copy next(program(), {});
  ASSERT_TRUE(waitForLog(kRunning)) << test::readFile(debugLog()).value_or("");
  EXPECT_TRUE(next.running());
  EXPECT_EQ(lockOwner(), next.pid());

  // It also took over the killed copy's socket name: a later start reaches it.
  auto later =
      platform::runProcess(program(), {}, base::CancelToken().child(std::chrono::seconds(30)));
  ASSERT_TRUE(later.ok()) << later.error().message();
  EXPECT_EQ(later->exitCode, 0) << later->stderrText;
  EXPECT_TRUE(waitForLog("Another start on this data folder handed over: " + program()));
  EXPECT_TRUE(next.running());
}

}  // namespace
}  // namespace parlenza::app
