#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/error.h"

namespace parlenza::launcher {

/** What asking about a file answered. Only Missing counts as "does not exist". */
enum class Presence { Exists, Missing, Unknown };

/** The desktop program after a successful start. */
class RunningProgram {
 public:
  virtual ~RunningProgram() = default;
  /** Waits at most `limit` for the program to end: nullopt while it still runs, else its outcome
   * (an error for a non-zero exit or a failed wait). */
  virtual std::optional<Status> waitFor(std::chrono::milliseconds limit) = 0;
  /** Waits until the program ends and gives its outcome. */
  virtual Status wait() = 0;
};

/** A start of the desktop program: the running program, or why it could not start. */
struct Started {
  std::unique_ptr<RunningProgram> program;
  Status error;
};

/**
 * What the launcher's flow needs from the operating system. Each platform gives its own: on
 * Windows the renderer is a DLL that is downloaded and copied beside the program, on Linux the
 * system's Mesa is used and a marker file remembers that software rendering is on.
 */
class Host {
 public:
  virtual ~Host() = default;

  /** Finds the launcher's own executable and so the program directory. */
  virtual Status locate() = 0;
  /** The file name of the desktop program, as the "could not find" error shows it. */
  virtual std::string programName() const = 0;
  /** The file name that turns software rendering on while it exists. */
  virtual std::string activeRendererName() const = 0;

  virtual Presence programPresence() = 0;
  virtual bool activeRendererExists() = 0;
  virtual Presence storedRendererPresence() = 0;

  virtual bool isRemoteSession() = 0;
  virtual bool isLikelyVM() = 0;

  /** Fetches the stored renderer (Windows). */
  virtual Status downloadRenderer() = 0;
  /** Makes software rendering active for this and later starts. */
  virtual Status enableRenderer() = 0;

  /** Starts the desktop program with the launcher's arguments, environment and the program
   * directory as working directory; `softwareRendering` asks for software rendering even where
   * the renderer could not be made active. */
  virtual Started start(bool softwareRendering) = 0;

  /** One progress line on standard output. */
  virtual void print(std::string_view line) = 0;
  /** "title: message" on standard error, and in a message box where the platform has one. */
  virtual void showError(std::string_view title, const Error& error) = 0;
};

/** The exit status with which the desktop program refuses its command line (EX_USAGE). The
 * launcher passes it on without a retry: a mistyped option is no failure of the graphics. */
inline constexpr int kRefusedCommandLineStatus = 64;

/** How long a program that ends with an error still counts as failing to start. */
inline constexpr std::chrono::milliseconds kEarlyFailureWindow{5000};

/**
 * The launcher: checks whether the machine needs software rendering, provides it, starts the
 * desktop program and retries once with software rendering when it fails early. Returns the
 * process exit code.
 */
int runLauncher(Host& host, std::chrono::milliseconds window = kEarlyFailureWindow);

}  // namespace parlenza::launcher
