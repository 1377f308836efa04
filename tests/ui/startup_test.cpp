// The program as a user starts it: the debug log of start-up, a clean end on a
// termination signal, and the crash report of a failing handler.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "gui_harness.h"
#include "ui/crash_report.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Starts a copy of the program in its own folder (so its files land there), waits
// until start-up is done, then ends it the way a logout does.
std::string runOnce(const TempDir& dir) {
  fs::path app = dir.path() / "app";
  fs::create_directories(app);
  fs::create_directories(dir.path() / "tmp");
  fs::copy_file(PARLENZA_MAIN_PATH, app / "Parlenza-main", fs::copy_options::overwrite_existing);

  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TMPDIR", QString::fromStdString(dir.file("tmp")));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.file("config")));
  env.insert("OLLAMA_HOST", "127.0.0.1:9");
  process.setProcessEnvironment(env);
  // An earlier log is there (without the start-up lines, so they are not mistaken for
  // this run's); the program must replace it.
  std::string log = dir.file("tmp/parlen_debug.log");
  writeFile(log, "a stale line from an earlier run\n");
  process.start(QString::fromStdString((app / "Parlenza-main").string()), {});
  EXPECT_TRUE(process.waitForStarted(10000));
  bool started = waitUntil(
      [&] {
        auto text = readFile(log);
        return text && text->find("ChatGUI created, starting Run()...") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(started);
  QTest::qWait(300);  // let the event loop start
  process.terminate();
  EXPECT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return readFile(log).value_or("");
}

TEST(StartupTest, DebugLogHoldsTheStartUpLinesInOrderAndIsRecreatedAtEachStart) {
  TempDir dir;
  std::string first = runOnce(dir);
  std::string second = runOnce(dir);
  auto got = lines(second);

  const std::vector<std::string> expected = {
      "=== Parlenza Starting ===",
      "Time: ",
      "Platform: linux/",
      "Log file: " + dir.file("tmp/parlen_debug.log"),
      "Data folder: " + (dir.path() / "app").string() + " (beside the program)",
      "Creating ChatGUI...",
      "NewChatGUI: Creating app...",
      "NewChatGUI: App created, setting theme...",
      "NewChatGUI: Theme set",
      "NewChatGUI: System monitor initialized",
      "OLLAMA_MODELS set to: " + (dir.path() / "app" / "resources" / "models").string(),
      "NewChatGUI: Ollama installer created",
      "ChatGUI created, starting Run()...",
      "Run() completed"};
  // Each expected line appears, in this order (other lines may come between them).
  std::size_t at = 0;
  for (const auto& want : expected) {
    while (at < got.size() && got[at].rfind(want, 0) != 0) ++at;
    ASSERT_LT(at, got.size()) << "missing or out of order: " << want << "\n" << second;
    ++at;
  }
  EXPECT_EQ(got.front(), "=== Parlenza Starting ===");
  EXPECT_EQ(second.find("a stale line"), std::string::npos) << "each start recreates the log";
  // The time line is RFC 3339 with whole seconds and an offset.
  std::string time = got[1].substr(6);
  EXPECT_EQ(time.size() >= 20 && time[10] == 'T', true) << time;
  EXPECT_NE(first.find("Run() completed"), std::string::npos);
  // Start-up wrote the welcome chat nowhere (a single welcome message is not stored),
  // but made the folders it owns.
  EXPECT_TRUE(fs::is_directory(dir.path() / "app" / "knowledge_base"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "app" / "resources" / "models" / ".ollama"));
  EXPECT_TRUE(fs::exists(dir.path() / "app" / "prompts.json"));
}

TEST(CrashReportTest, ReportHasThePanicLineAndACutTrace) {
  std::string report = ui::formatCrashReport("boom", std::string(5000, 'x'));
  EXPECT_EQ(report.rfind("PANIC: boom\nStack trace:\n", 0), 0u);
  EXPECT_EQ(report.size(), std::string("PANIC: boom\nStack trace:\n").size() + 4096 + 1);
}

TEST(CrashReportDeathTest, AFailureEscapingAHandlerWritesTheCrashLogAndEnds) {
  // "fast" forks without re-running the binary, so the child writes where this test looks.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  std::string crashLog = dir.file("parlen_crash.log");
  writeFile(crashLog, "an older report");
  EXPECT_EXIT(
      {
        ui::installCrashHandler(crashLog);
        ui::runGuarded([]() -> bool { throw std::runtime_error("handler failed"); });
      },
      ::testing::ExitedWithCode(2), "");
  auto text = readFile(crashLog);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("PANIC: handler failed\nStack trace:\n", 0), 0u) << *text;
  EXPECT_EQ(text->find("an older report"), std::string::npos);
}

}  // namespace
}  // namespace parlenza::test
