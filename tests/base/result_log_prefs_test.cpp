/*
 * Checks results with wrapped errors, random session ids, redirection of the standard streams into
 * a log file, and the key-value preference store. The error and id tests work purely in memory,
 * while the log test forks a child that redirects its streams and then reads the file back in the
 * parent. Two store tests run the same helper against a file-backed and an in-memory store, so
 * both have to behave alike. The user store test depends on XDG_CONFIG_HOME being set before it
 * starts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "base/files.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/preferences.h"
#include "base/result.h"
#include "base/strings.h"
#include "support/temp_dir.h"

namespace parlenza::base {
namespace {

using test::TempDir;

// message() joins the texts from the outermost wrapper down to the root, while text() returns one
// level's own words. The kind comes from the root cause, so wrapping "connection refused" twice
// still reports ConnectionRefused. An empty prefix adds no leading ": ".
TEST(ResultTest, WrappedErrorsPrintTheirChainAndKeepTheCause) {
  const Error io("connection refused", ErrorKind::ConnectionRefused);
  const Error mid = Error::wrap("failed to fetch tags", io);
  const Error top = Error::wrap("discovery", mid);
  EXPECT_EQ(top.message(), "discovery: failed to fetch tags: connection refused");
  EXPECT_EQ(top.kind(), ErrorKind::ConnectionRefused);
  EXPECT_TRUE(top.is(ErrorKind::ConnectionRefused));
  EXPECT_FALSE(top.is(ErrorKind::Timeout));
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->text(), "failed to fetch tags");
  EXPECT_EQ(Error::wrap("", io).message(), "connection refused");

  // A Result converts implicitly from either a value or an Error, and valueOr yields its fallback
  // only for the failed one. A default-constructed Status means success.
  Result<int> fine = 7;
  Result<int> bad = Error("nope", ErrorKind::NotFound);
  EXPECT_TRUE(fine.ok());
  EXPECT_EQ(*fine, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.valueOr(3), 3);
  EXPECT_EQ(bad.error().kind(), ErrorKind::NotFound);
  Status done;
  EXPECT_TRUE(done.ok());
  Status failed = Error("disk full", ErrorKind::Io);
  EXPECT_EQ(failed.error().message(), "disk full");
}

// Sixteen random bytes would fill 32 hex digits; the set drops duplicates, so one repeated id
// among the 2000 makes its size fall short.
TEST(IdsTest, SessionIdsAre32LowerHexDigitsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = generateSessionID();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

// The redirection changes the process's own descriptors, so it runs in a child.
TEST(LogTest, RedirectionTruncatesAndCollectsWholeLinesFromAllThreads) {
  // The old content is written first so that the prefix check further down fails if redirection
  // appends instead of truncating.
  TempDir dir;
  const std::string logPath = dir.file("parlen_debug.log");
  ASSERT_TRUE(saveFileAtomically(logPath, "left over from the last run\n").ok());

  // The child reports through its exit code, since a gtest failure recorded there would not reach
  // the parent: 10 to 13 name the step that failed. It leaves with _exit, which skips exit
  // handlers and stdio flushing, so log lines still sitting in a buffer would be lost and the test
  // would fail.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // These checks depend on their order: no saved stdout exists before the first redirection, a
    // path in a missing folder must be refused, and only then is the real log opened. F_GETFD
    // proves that the saved descriptor is really open, not merely non-negative.
    if (originalStdout() != -1) _exit(10);
    if (redirectStdStreamsTo(dir.file("no/such/dir/x.log"))) _exit(11);
    if (!redirectStdStreamsTo(logPath)) _exit(12);
    if (originalStdout() < 0 || ::fcntl(originalStdout(), F_GETFD) < 0) _exit(13);
    logLine("=== Parlenza Starting ===");
    logf("Platform: %s/%s", "linux", "amd64");
    // This text already ends in a newline, and the expected output has no blank line after it, so
    // logLine must not add a second one.
    logLine("already terminated\n");
    // Flushed before the threads start, so that this line lands at its fixed place in front of
    // theirs.
    std::fprintf(stderr, "from stderr\n");
    std::fflush(stderr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i)
          logf("thread %d line %03d %s", t, i, std::string(80, 'x').c_str());
      });
    for (auto& th : threads) th.join();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string text = readFile(logPath).value();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(text.rfind("=== Parlenza Starting ===\nPlatform: linux/amd64\nalready terminated\n"
                       "from stderr\n",
                       0),
            0u)
      << text.substr(0, 200);
  // Thread numbers have one digit and line numbers are padded to three, so each line is 18 + 80 =
  // 98 bytes long. A line broken up by another thread gives a different length, and a lost one
  // lowers the count below 4 * 200 = 800.
  std::size_t threadLines = 0;
  std::size_t pos = 0;
  while ((pos = text.find("thread ", pos)) != std::string::npos) {
    const auto end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - pos, std::string("thread 0 line 000 ").size() + 80) << "a line was split";
    ++threadLines;
    pos = end;
  }
  EXPECT_EQ(threadLines, 800u);
}

// Needs a store without these keys. It leaves "selected_model" removed and "has_run_before" false,
// and the reopen test relies on that end state. Booleans are kept as the texts "true" and "false",
// so getBool gives no value for other text such as a model name.
void exerciseStore(Preferences& p) {
  EXPECT_FALSE(p.getString("selected_model").has_value());
  EXPECT_EQ(p.stringOr("selected_model", "none"), "none");
  p.setString("selected_model", "llama3.2:1b");
  EXPECT_EQ(p.getString("selected_model"), "llama3.2:1b");

  p.setBool("has_run_before", true);
  EXPECT_EQ(p.getBool("has_run_before"), true);
  EXPECT_EQ(p.getString("has_run_before"), "true");
  p.setBool("has_run_before", false);
  EXPECT_EQ(p.getBool("has_run_before"), false);
  EXPECT_FALSE(p.getBool("selected_model").has_value());  // not a boolean text
  EXPECT_TRUE(p.boolOr("missing", true));

  p.remove("selected_model");
  EXPECT_FALSE(p.getString("selected_model").has_value());
}

// Values that an INI file has to quote or escape.
const char* const kTrickyValue =
    R"({"TINY (\u003c 1B) - Fast, low resource":true,"x":"a=b; c, [d] # e"})"
    "\nsecond line \xc3\xbc";

TEST(PreferencesTest, FileStoreKeepsValuesAcrossReopen) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  {
    // The scope destroys the first store before the file is opened again, so the later values must
    // come from disk and not from a live object.
    auto p = openPreferencesFile(path);
    exerciseStore(*p);
    p->setString("expanded_categories", kTrickyValue);
    p->sync();
  }
  auto again = openPreferencesFile(path);
  EXPECT_EQ(again->getString("expanded_categories"), kTrickyValue);
  EXPECT_EQ(again->getBool("has_run_before"), false);
  EXPECT_FALSE(again->getString("selected_model").has_value());
}

TEST(PreferencesTest, MemoryStoreBehavesTheSame) {
  auto p = inMemoryPreferences();
  exerciseStore(*p);
  p->setString("expanded_categories", kTrickyValue);
  EXPECT_EQ(p->getString("expanded_categories"), kTrickyValue);
}

TEST(PreferencesTest, UserStoreIsTheApplicationsConfigFile) {
  // main() points XDG_CONFIG_HOME at a temporary folder.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  {
    auto p = openUserPreferences();
    p->setString("skipped_version", "1.2.3");
    p->sync();
  }
  // Reading the file directly pins its location and its key=value form; reopening the store alone
  // would also pass with a different path.
  const std::string file = std::string(config) + "/parlenza/com.parlenza.app.conf";
  auto text = readFile(file);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_NE(text->find("skipped_version=1.2.3"), std::string::npos) << *text;
  EXPECT_EQ(openUserPreferences()->getString("skipped_version"), "1.2.3");
}

}  // namespace
}  // namespace parlenza::base
