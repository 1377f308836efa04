// The real program ends the normal way on SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C,
// a closed terminal): promptly, with its event loop left and its writes finished.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace parlenza::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool logHas(const fs::path& log, const std::string& text) {
  auto bytes = test::readFile(log);
  return bytes && bytes->find(text) != std::string::npos;
}

TEST(QuitSignalTest, EachSignalClosesTheProgramTheNormalWayWithinTwoSeconds) {
  test::TempDir tmp;
  // The program keeps its data beside itself: a copy of its own in a fresh folder.
  const fs::path exe = tmp.path() / "app" / "Parlenza-main";
  fs::create_directories(exe.parent_path());
  fs::copy_file(PARLENZA_MAIN_PATH, exe);

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path run = tmp.path() / ("run-" + std::to_string(sig));
    fs::create_directories(run / "home");
    const fs::path log = run / "parlen_debug.log";
    const std::vector<std::string> env = {
        "TMPDIR=" + run.string(), "HOME=" + (run / "home").string(),
        "XDG_CONFIG_HOME=" + (run / "home" / ".config").string(), "QT_QPA_PLATFORM=offscreen",
        // Nothing listens there, and no server program is found: the start-up questions
        // and background work are under way when the signal comes.
        "OLLAMA_HOST=127.0.0.1:9", "PATH=/usr/bin:/bin"};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
    const auto started = Clock::now();
    while (!logHas(log, "ChatGUI created, starting Run()") && Clock::now() - started < 60s)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(logHas(log, "ChatGUI created, starting Run()")) << "the window never came up";
    // Let the start-up work begin (the server check starts half a second in).
    std::this_thread::sleep_for(800ms);

    ASSERT_EQ(::kill(pid, sig), 0);
    const auto signalled = Clock::now();
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - signalled < 2s)
      std::this_thread::sleep_for(10ms);
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "still running 2 s after the signal";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(logHas(log, "Run() completed")) << *test::readFile(log);
  }
}

}  // namespace
}  // namespace parlenza::app
