/*
 * Puts one launcher flavour through a table of runs and compares what it did with what each case
 * expects. A run goes from the table to the flavour, which installs and starts the launcher in a
 * fresh folder. The evidence then comes back three ways: the exit code and collected output, the
 * numbered record files of the fake program, and the files left in the folder. Records and output
 * are read only after the launcher has ended.
 */
#include "launcher/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/temp_dir.h"

namespace parlenza::launcher::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Undoes the escaping that keeps a recorded value on one line. An escaped n or r becomes a line
// feed or carriage return, any other escaped character stands for itself, and a lone backslash at
// the end is kept. Both characters of a pair are consumed together, so two backslashes followed by
// n give one backslash and the letter n, not a line feed.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char next = s[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every position and
// the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const fs::path& scratch, std::chrono::seconds limit) {
  // Numbers the output files, so that runs sharing one scratch folder do not overwrite each
  // other's output.
  static int serial = 0;
  ++serial;
  const fs::path outPath = scratch / ("stdout-" + std::to_string(serial));
  const fs::path errPath = scratch / ("stderr-" + std::to_string(serial));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads standard input gets end of file at once instead of waiting for the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Files rather than pipes: nothing is read until the child has ended, and a full pipe would
  // block it before that.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a run that hangs can be ended with everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose number is the child's own pid; the kill by negative pid below
  // relies on that.
  posix_spawnattr_setpgroup(&attr, 0);

  // posix_spawn wants arrays of writable char pointers closed by a null pointer. The pointers lead
  // into these copies, so the copies must stay unchanged until the spawn is done.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = env;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  ProcessResult result;
  const Clock::time_point started = Clock::now();
  pid_t pid = 0;
  // The program is not looked up in PATH, so the first argument must be a path. The error number
  // is the return value, not errno.
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The test is marked as failed here, and the caller gets the defaults: exit code -1, no
    // timeout, empty output.
    ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
    return result;
  }
  int status = 0;
  while (true) {
    // WNOHANG returns 0 while the child still runs, which leaves room to check the limit between
    // polls.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (Clock::now() - started > limit) {
      // The signal goes to the whole group; the blocking wait after it reaps the child so that no
      // zombie stays behind.
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // -1 stands for a timeout as well as for an end by signal; `timedOut` tells the two apart.
  if (!result.timedOut) result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = parlenza::test::readFile(outPath).value_or("");
  result.err = parlenza::test::readFile(errPath).value_or("");
  return result;
}

// Needed because runProcess hands on nothing but the entries it is given. Unset variables are left
// out, while one set to nothing is passed as "NAME=".
std::vector<std::string> sanitizerEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

// "a\nb" and "a\nb\n" both give two lines, "\n" gives one empty line, and an empty text gives
// none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Without a line feed the rest is the last line, and `start` then lands past the end, which
    // stops the loop.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Reads start-1.txt, start-2.txt and so on up to the first number without a file, so the numbering
// must have no gaps.
std::vector<StartRecord> readStarts(const fs::path& dir) {
  std::vector<StartRecord> starts;
  for (int n = 1;; ++n) {
    const std::optional<std::string> text =
        parlenza::test::readFile(dir / ("start-" + std::to_string(n) + ".txt"));
    if (!text) break;
    StartRecord record;
    for (const std::string& line : lines(*text)) {
      // Split at the first equals sign, because a value may hold more of them, as kTestMark does.
      // Unescaping comes after the split into lines, so a line feed inside a value cannot break
      // the record.
      const std::size_t eq = line.find('=');
      const std::string key = line.substr(0, eq);
      const std::string value = unescape(line.substr(eq + 1));
      if (key == "cwd") {
        record.cwd = value;
      } else if (key == "software") {
        record.software = value == "1";
      } else if (key == "arg") {
        // One line per argument, so their order in the file is the order the program received them
        // in.
        record.args.push_back(value);
      } else {
        record.env[key] = value;
      }
    }
    starts.push_back(std::move(record));
  }
  return starts;
}

// Looks at the top level of `dir` only. A name that holds two of the marks is listed twice.
std::vector<std::string> leftoverTemporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    for (const char* mark : {".tmp-", ".copy", ".download"}) {
      if (name.find(mark) != std::string::npos) found.push_back(name);
    }
  }
  return found;
}

// With a delay of 2000 ms, exit code 1 and software exit code 3 this gives "--fake=2000:1:3".
std::string FlowCase::behaviourArg() const {
  return "--fake=" + std::to_string(delayMs) + ":" + std::to_string(exitCode) + ":" +
         std::to_string(softwareExitCode);
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its raw
// bytes.
void PrintTo(const FlowCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<FlowCase> flowCases() {
  const std::vector<std::string> banner = {"Parlenza Launcher", "Checking OpenGL compatibility..."};
  // Puts the two banner lines before a case's own lines. A case that leaves `expectedOut` unset
  // therefore expects no banner either.
  auto out = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = banner;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const std::string detected =
      "Remote session or VM detected - enabling software rendering preemptively";
  const std::string starting = "Starting Parlenza...";

  std::vector<FlowCase> cases;
  {
    FlowCase c{.name = "EndsWellAfterTwoSeconds", .delayMs = 2000};
    c.expectedStarts = {false};
    c.expectedOut = out({starting});
    cases.push_back(c);
  }
  {
    // The fake ends with 1 in the first start and with 0 in software, so the launcher's expected
    // exit code stays 0.
    FlowCase c{.name = "CrashAfterTwoSecondsRetriesOnceInSoftware", .delayMs = 2000, .exitCode = 1};
    c.expectedStarts = {false, true};
    c.expectedOut = out({starting, "App crashed - retrying with software rendering..."});
    c.activeAfter = true;
    cases.push_back(c);
  }
  {
    FlowCase c{.name = "CrashAlsoInSoftwareIsReportedAfterOneRetry",
               .delayMs = 2000,
               .exitCode = 1,
               .softwareExitCode = 3,
               .expectedExit = 1};
    c.expectedStarts = {false, true};
    c.expectedOut = out({starting, "App crashed - retrying with software rendering..."});
    // The program's code 3 shows up only in the message; the launcher itself is expected to end
    // with 1.
    c.expectedErrPrefix = "Failed even with software rendering: exit status 3";
    c.activeAfter = true;
    cases.push_back(c);
  }
  {
    // Already in software: nothing is left to retry, and the failure is told, not ended
    // with a success the user never saw.
    FlowCase c{.name = "RemoteSessionTurnsSoftwareOnBeforeFirstStartAndACrashIsReported",
               .delayMs = 2000,
               .exitCode = 1,
               .softwareExitCode = 1,
               .remoteSession = true,
               .expectedExit = 1};
    c.expectedStarts = {true};
    c.expectedOut =
        out({detected, "Enabling software rendering...", "✓ Software rendering enabled", starting});
    c.expectedErrPrefix = "Application failed to start: exit status 1";
    c.activeAfter = true;
    cases.push_back(c);
  }
  {
    FlowCase c{.name = "VirtualMachineTurnsSoftwareOnBeforeFirstStart", .virtualMachine = true};
    c.expectedStarts = {true};
    c.expectedOut =
        out({detected, "Enabling software rendering...", "✓ Software rendering enabled", starting});
    c.activeAfter = true;
    cases.push_back(c);
  }
  {
    // `activeAfter` can stay false, as the final check also accepts the renderer that was there
    // before. The virtual machine is set to show that an active renderer keeps the detection from
    // being asked.
    FlowCase c{
        .name = "ActiveRendererSkipsDetection", .activeBefore = true, .virtualMachine = true};
    c.expectedStarts = {true};
    c.expectedOut = out({"Mesa3D already enabled ({active} exists)", starting});
    cases.push_back(c);
  }
  {
    // Exit code 1 as in the crash cases, but after 6000 ms instead of 2000: one start, no retry
    // and nothing on standard error.
    FlowCase c{.name = "FailingAfterTheWindowEndsWithCodeOneAndNoRetry",
               .delayMs = 6000,
               .exitCode = 1,
               .softwareExitCode = 1,
               .expectedExit = 1};
    c.expectedStarts = {false};
    c.expectedOut = out({starting});
    cases.push_back(c);
  }
  {
    // The program refused its command line: passed on as it is, rendering left alone.
    FlowCase c{.name = "RefusedCommandLineIsPassedOnWithoutARetry",
               .exitCode = 64,
               .softwareExitCode = 64,
               .expectedExit = 64};
    c.extraArgs = {"--no-such-option"};
    c.expectedStarts = {false};
    c.expectedOut = out({starting});
    cases.push_back(c);
  }
  {
    // No start and no standard output at all are expected, only the error line.
    FlowCase c{.name = "MissingProgramIsReported", .programPresent = false, .expectedExit = 1};
    c.expectedErrPrefix = "Application not found: could not find {program}";
    cases.push_back(c);
  }
  {
    FlowCase c{.name = "ProgramThatCannotStartIsTriedOnceInSoftware",
               .programRunnable = false,
               .expectedExit = 1};
    // Both attempts fail before the fake can run, so no start is recorded, yet the renderer
    // switched on for the second attempt stays.
    c.expectedOut = out({starting, "Failed to start - trying with software rendering..."});
    c.expectedErrPrefix = "Failed to start application: cannot start ";
    c.activeAfter = true;
    cases.push_back(c);
  }
  {
    FlowCase c{.name = "ArgumentsPassThroughUnchanged"};
    // Blanks, quotes, an empty argument and backslashes before a quote or at the end are what
    // breaks when a command line is joined and split again, as on Windows.
    c.extraArgs = {"two words",     "quote\"inside",       "\"",     "",
                   "back\\slash\\", "ends in backslash\\", "\\\\\"", "ünïcödé ✓",
                   "--flag=a b",    "tab\there",           "-"};
    c.expectedStarts = {false};
    c.expectedOut = out({starting});
    cases.push_back(c);
  }
  return cases;
}

void runFlowCase(Flavour& flavour, const FlowCase& c) {
  parlenza::test::TempDir temp;
  // A blank in the folder name: the program's path and working directory must survive it.
  const fs::path dir = temp.path() / "Parlenza App";
  fs::create_directories(dir);
  flavour.install(dir, c);
  if (c.activeBefore) parlenza::test::writeFile(dir / flavour.activeFile(), "already there");

  const ProcessResult r = flavour.run(dir, c);
  // Stops here, since the checks below would only judge a run that was killed halfway.
  ASSERT_FALSE(r.timedOut) << "the launcher did not end\n" << r.out << r.err;
  EXPECT_EQ(r.exitCode, c.expectedExit) << r.out << r.err;

  std::vector<std::string> expectedOut;
  for (const std::string& line : c.expectedOut) {
    expectedOut.push_back(replaceAll(line, "{active}", flavour.activeFile()));
  }
  EXPECT_EQ(lines(r.out), expectedOut);
  if (c.expectedErrPrefix.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    const std::string prefix = replaceAll(c.expectedErrPrefix, "{program}", flavour.programFile());
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  }

  // The behaviour argument comes first and the case's own arguments follow in order.
  std::vector<std::string> expectedArgs = {c.behaviourArg()};
  expectedArgs.insert(expectedArgs.end(), c.extraArgs.begin(), c.extraArgs.end());
  const std::vector<StartRecord> starts = readStarts(dir);
  // Must be an ASSERT: the loop uses the same index for both lists.
  ASSERT_EQ(starts.size(), c.expectedStarts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    EXPECT_EQ(starts[i].software, c.expectedStarts[i]);
    EXPECT_EQ(starts[i].cwd, flavour.programDirectory(dir));
    EXPECT_EQ(starts[i].args, expectedArgs);
    EXPECT_EQ(starts[i].env.at("PARLENZA_TEST_MARK"), kTestMark);
    flavour.checkStartEnvironment(starts[i]);
  }
  EXPECT_EQ(fs::exists(dir / flavour.activeFile()), c.activeBefore || c.activeAfter);
  // The detection is expected whenever the program exists, no renderer is active and the session
  // is not remote, so also in cases that then start without software rendering.
  EXPECT_EQ(flavour.detectorCalled(dir), c.programPresent && !c.activeBefore && !c.remoteSession);
  EXPECT_EQ(leftoverTemporaries(dir), std::vector<std::string>{});
}

}  // namespace parlenza::launcher::test
