#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parlenza::app {

/** The exit status of a refused command line (EX_USAGE). The launcher passes it on
 *  without a retry: a mistyped option is no failure of the graphics. */
inline constexpr int kUsageExitStatus = 64;

/** What the command line asks of the program. */
struct CommandLine {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  /** The help or version text for standard output, or why the line is refused. */
  std::string text;
};

/**
 * Reads the command line (args[0] is the program). The program's own options are
 * --help (-h) and --version (-v); the toolkit's options (-platform, -style, ...) are
 * left for the application object; any other option or argument is refused.
 */
CommandLine parseCommandLine(const std::vector<std::string>& args);

/**
 * Answers --help and --version, or reports a refused command line on standard error.
 * Returns the exit status when the program should end here, nullopt when it should run.
 * Needs no display and writes no file.
 */
std::optional<int> answerCommandLine(int argc, char** argv);

}  // namespace parlenza::app
