#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// Shared by the Linux tests and the Windows tests (which drive launcher.exe under wine): a
// process runner, the records of the fake desktop program and the table of launcher runs.
namespace parlenza::launcher::test {

namespace fs = std::filesystem;

struct ProcessResult {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

/** Runs `argv` with exactly `env` (NAME=value entries) and waits at most `limit`; standard
 * output and error are collected through files in `scratch`. */
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const fs::path& scratch, std::chrono::seconds limit);

/** NAME=value entries for the variables of this process that a sanitizer build needs. */
std::vector<std::string> sanitizerEnvironment();

/** One start of the fake desktop program, as it recorded it. */
struct StartRecord {
  std::string cwd;
  bool software = false;
  /** The environment variables the fake notes ("(unset)" when absent). */
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
};

/** The starts recorded in `dir`, first start first. */
std::vector<StartRecord> readStarts(const fs::path& dir);

/** The lines of `text` (line feeds end them; a last line without one counts too). */
std::vector<std::string> lines(const std::string& text);

/** A value with spaces and an equals sign, to see the environment reach the program unchanged. */
inline constexpr const char* kTestMark = "mark with spaces = and \"quotes\"";

/** One run of the launcher: the folder before, the fake program's behaviour, what must come out. */
struct FlowCase {
  std::string name;
  /** How long the fake program runs and its exit codes: {delay ms, exit code, exit code in
   * software rendering}. */
  int delayMs = 0;
  int exitCode = 0;
  int softwareExitCode = 0;
  std::vector<std::string> extraArgs{};
  bool programPresent = true;
  /** False: a file that exists under the program's name but cannot be started. */
  bool programRunnable = true;
  /** The active renderer (Windows: opengl32.dll; Linux: the marker file) before the run. */
  bool activeBefore = false;
  bool remoteSession = false;
  bool virtualMachine = false;

  int expectedExit = 0;
  /** Software rendering of each start, in order. */
  std::vector<bool> expectedStarts{};
  /** Standard output; "{active}" stands for the active renderer's file name. */
  std::vector<std::string> expectedOut{};
  /** The standard error line starts with this ("{program}": the program's file name); empty:
   * nothing on standard error. */
  std::string expectedErrPrefix{};
  bool activeAfter = false;

  /** The fake program's behaviour argument. */
  std::string behaviourArg() const;
};

void PrintTo(const FlowCase& c, std::ostream* os);

/** The runs both launchers must pass. */
std::vector<FlowCase> flowCases();

/** How one launcher flavour is set up and run. */
class Flavour {
 public:
  virtual ~Flavour() = default;
  virtual std::string programFile() const = 0;
  virtual std::string activeFile() const = 0;
  /** Puts the launcher, the fake program and the fake detection into `dir`. */
  virtual void install(const fs::path& dir, const FlowCase& c) = 0;
  virtual ProcessResult run(const fs::path& dir, const FlowCase& c) = 0;
  /** The program directory as the fake program sees its working directory. */
  virtual std::string programDirectory(const fs::path& dir) const = 0;
  /** True when the fake detection (systemd-detect-virt or wmic) was asked. */
  virtual bool detectorCalled(const fs::path& dir) const = 0;
  /** Checks of the environment one start saw, given whether it rendered in software. */
  virtual void checkStartEnvironment(const StartRecord& start) const = 0;
};

/** Runs `c` with `flavour` in a fresh folder and checks everything the case expects. */
void runFlowCase(Flavour& flavour, const FlowCase& c);

/** Files that a cut-short write would leave behind (".tmp-", ".copy", ".download"). */
std::vector<std::string> leftoverTemporaries(const fs::path& dir);

}  // namespace parlenza::launcher::test
