// The real program ends the normal way on SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C,
// a closed terminal): promptly, with its event loop left and its writes finished, also
// while a reply is streaming in.

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>

#include "app/program_run.h"
#include "support/fake_ollama.h"

namespace parlenza::app {
namespace {

using namespace std::chrono_literals;

/** Sends the signal and expects a normal exit (status 0, "Run() completed") within 2 s. */
void expectCleanQuit(ProgramRun& run, int sig) {
  ASSERT_EQ(::kill(run.pid, sig), 0);
  const auto status = run.waitExit(2s);
  ASSERT_TRUE(status.has_value()) << "still running 2 s after the signal";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(logHas(run.log, "Run() completed")) << *test::readFile(run.log);
}

TEST(QuitSignalTest, EachSignalClosesTheProgramTheNormalWayWithinTwoSeconds) {
  test::TempDir tmp;
  const fs::path exe = copyProgramTo(tmp.path() / "app");

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // Nothing listens there, and no server program is found: the start-up questions and
    // background work are under way when the signal comes.
    ProgramRun run = ProgramRun::start(exe, tmp.path() / ("run-" + std::to_string(sig)),
                                       {"QT_QPA_PLATFORM=offscreen", "OLLAMA_HOST=127.0.0.1:9"});
    ASSERT_TRUE(run.waitForLog("ChatGUI created, starting Run()", 60s))
        << "the window never came up";
    // Let the start-up work begin (the server check starts half a second in).
    std::this_thread::sleep_for(800ms);
    expectCleanQuit(run, sig);
  }
}

bool haveProgram(const char* path) {
  return ::access(path, X_OK) == 0;
}

/** An X server of its own (Xvfb), so that a message can be typed into the real window. */
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
              "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

  /** Runs xdotool on this display; true when it succeeded. */
  bool xdotool(const std::string& args) const {
    const std::string cmd = "DISPLAY=" + display_ + " timeout 30 xdotool " + args + " >/dev/null";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(QuitSignalTest, EachSignalEndsTheProgramWhileAReplyStreamsAndKeepsTheUsersMessage) {
  if (!haveProgram("/usr/bin/Xvfb") || !haveProgram("/usr/bin/xdotool"))
    GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh --tests) to type a message";
  VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  test::FakeOllama server;
  ASSERT_TRUE(server.running());
  test::FakeModel m;
  m.name = "m1";
  m.reply = {"The first words", " and more that never come"};
  server.setModels({m});
  // The first piece arrives, then the server holds the stream open.
  server.setDelivery("/api/chat",
                     test::Delivery().stallAfter(test::chatPieceLine("m1", m.reply[0]).size() + 1));

  test::TempDir tmp;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path appDir = tmp.path() / ("app-" + std::to_string(sig));
    const fs::path exe = copyProgramTo(appDir);
    const fs::path runDir = tmp.path() / ("run-" + std::to_string(sig));
    // A returning user with a model chosen: no welcome wizard over the window.
    fs::create_directories(runDir / "home" / ".config" / "parlenza");
    test::writeFile(runDir / "home" / ".config" / "parlenza" / "com.parlenza.app.conf",
                    "[General]\nselected_model=m1\nhas_run_before=true\n");
    const std::size_t chatsBefore = server.requestsTo("/api/chat").size();
    ProgramRun run = ProgramRun::start(
        exe, runDir,
        {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "OLLAMA_HOST=" + server.hostValue()});
    ASSERT_TRUE(run.waitForLog("ChatGUI created, starting Run()", 60s))
        << "the window never came up";

    ASSERT_TRUE(x.xdotool("search --sync --onlyvisible --name '^Parlenza$' windowfocus --sync"));
    std::this_thread::sleep_for(500ms);
    const std::string message = "Are you still there " + std::to_string(sig) + "?";
    ASSERT_TRUE(x.xdotool("type --delay 10 '" + message + "'"));
    ASSERT_TRUE(x.xdotool("key Return"));
    ASSERT_TRUE(server.waitForRequests("/api/chat", chatsBefore + 1, 20s))
        << "the message was not sent: " << *test::readFile(run.log);
    // The first piece is on screen and the stream is open.
    std::this_thread::sleep_for(500ms);

    expectCleanQuit(run, sig);
    server.releaseHeld();
    auto history = test::readFile(appDir / "chat_history.json");
    ASSERT_TRUE(history.has_value()) << "no history file written";
    EXPECT_NE(history->find(message), std::string::npos) << *history;
  }
}

}  // namespace
}  // namespace parlenza::app
