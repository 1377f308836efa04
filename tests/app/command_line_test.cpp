/*
 * Tests the command line at two levels. A table of argument lists goes straight through
 * parseCommandLine, checking the chosen action and the start of its text. The built program is
 * then run as a separate process, checking its exit status, both output streams and the files it
 * leaves. The expected version text stands in both tests, so a version change has to update each
 * of them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/cancel_token.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace parlenza::app {
namespace {

using Action = CommandLine::Action;

struct Case {
  // The whole argument list, program name first, as parseCommandLine takes it; the table also
  // covers a completely empty list.
  std::vector<std::string> args;
  Action action;
  // An empty start matches whatever text comes back, so it checks nothing by itself.
  std::string textStart;  // the text begins with this
};

TEST(CommandLineTest, OwnOptionsToolkitOptionsAndRefusals) {
  const std::vector<Case> cases = {
      {{"Parlenza-main"}, Action::Run, ""},
      {{}, Action::Run, ""},
      {{"/usr/lib/parlenza/Parlenza-main", "--version"}, Action::Version, "Parlenza 1.1.0\n"},
      {{"Parlenza-main", "-v"}, Action::Version, "Parlenza 1.1.0\n"},
      {{"/usr/lib/parlenza/Parlenza-main", "--help"},
       Action::Help,
       "Usage: Parlenza-main [options]\n"},
      {{"Parlenza-main", "-h"}, Action::Help, "Usage: Parlenza-main [options]\n"},
      // Help wins over version and over what follows, as in other programs.
      {{"Parlenza-main", "--version", "--help"}, Action::Help, "Usage:"},
      // The toolkit's options, with their values, in either spelling.
      {{"Parlenza-main", "-platform", "offscreen"}, Action::Run, ""},
      {{"Parlenza-main", "--platform=xcb", "-style", "fusion", "-reverse"}, Action::Run, ""},
      {{"Parlenza-main", "-qwindowgeometry", "800x600+0+0"}, Action::Run, ""},
      // Everything else is refused, with the first thing that is wrong.
      {{"Parlenza-main", "--frobnicate"},
       Action::Refuse,
       "Unknown option 'frobnicate'.\nTry 'Parlenza-main --help' for the options.\n"},
      {{"Parlenza-main", "-x"}, Action::Refuse, "Unknown option 'x'."},
      {{"Parlenza-main", "--version=2"}, Action::Refuse, "Unexpected value after '--version'."},
      {{"Parlenza-main", "-platform"}, Action::Refuse, "Missing value after '-platform'."},
      {{"Parlenza-main", "notes.txt"},
       Action::Refuse,
       "Unexpected argument 'notes.txt'.\nTry 'Parlenza-main --help' for the options.\n"},
      {{"Parlenza-main", "--help", "--bogus"}, Action::Refuse, "Unknown option 'bogus'."},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // Adds the arguments to any failure message, since all the cases share the same expectations
    // below.
    SCOPED_TRACE(shown);
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    // rfind with position 0 can match only at the very beginning, which makes it a prefix test; a
    // text found further in gives npos.
    EXPECT_EQ(line.text.rfind(c.textStart, 0), 0u) << line.text;
    // The prefix test passes for any text when the expected start is empty, so the Run cases need
    // this exact comparison to prove that nothing would be printed.
    if (c.action == Action::Run) {
      EXPECT_EQ(line.text, "");
    }
  }
  // The table compares only the beginning of the help, so the options, paths and variable it must
  // mention are looked for here, in any order.
  const std::string help = parseCommandLine({"p", "--help"}).text;
  for (const char* expected : {"-h, --help", "-v, --version", "~/.local/share/parlenza",
                               "parlen_debug.log", "OLLAMA_HOST"})
    EXPECT_NE(help.find(expected), std::string::npos) << expected;
}

// The real program: answers without a display, exits with the right status and leaves
// no debug log behind (a running copy's log must not be cut short by a --version).
TEST(CommandLineTest, TheProgramAnswersWithoutADisplayOrAnyFile) {
  // Declared before the environment overrides, so it is destroyed after them. The emptiness check
  // at the end looks at this folder, so TMPDIR has to point here for all the runs.
  test::TempDir tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  test::ScopedEnv display("DISPLAY", std::nullopt);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  test::ScopedEnv platformName("QT_QPA_PLATFORM", std::nullopt);

  struct Run {
    // Without the program name, unlike the table above. The list must not be empty, because the
    // trace below takes its first entry.
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string errStart;
  };
  // Output the user asked for belongs on standard output with status 0; a refusal goes to standard
  // error and leaves standard output empty.
  const std::vector<Run> runs = {
      {{"--version"}, 0, "Parlenza 1.1.0\n", ""},
      {{"--no-such-option"}, kUsageExitStatus, "", "Unknown option 'no-such-option'.\n"},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.args.front());
    // The 30 s limit keeps a program that wrongly opens its window and stays there from hanging
    // the test.
    auto result = platform::runProcess(PARLENZA_MAIN_PATH, r.args,
                                       base::CancelToken().child(std::chrono::seconds(30)));
    // Must be an ASSERT: the lines below dereference the result, which holds no output when the
    // process could not be run.
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->exitCode, r.exitCode) << result->stderrText;
    EXPECT_EQ(result->stdoutText, r.out);
    // An empty expectation means that nothing at all may be written there, which a prefix test
    // could not show.
    if (r.errStart.empty()) {
      EXPECT_EQ(result->stderrText, "");
    } else {
      EXPECT_EQ(result->stderrText.rfind(r.errStart, 0), 0u) << result->stderrText;
    }
  }
  // Run apart from the table because its standard output is compared in full there, while here the
  // first line is enough.
  auto help = platform::runProcess(PARLENZA_MAIN_PATH, {"--help"},
                                   base::CancelToken().child(std::chrono::seconds(30)));
  ASSERT_TRUE(help.ok());
  EXPECT_EQ(help->exitCode, 0);
  EXPECT_EQ(help->stdoutText.rfind("Usage: Parlenza-main [options]\n", 0), 0u) << help->stdoutText;
  // Checked after the last run, so a file left in the folder by any of the three fails the test.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace parlenza::app
