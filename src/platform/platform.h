#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_token.h"
#include "base/result.h"

namespace parlenza::platform {

/** Full path of the running executable, from the OS (not argv[0]); empty if unknown. */
std::string executablePath();
/** Folder of the executable, or "." when it cannot be determined. */
std::string executableDir();
std::string tempDir();
std::string homeDir();

/** "linux"/"windows"/"darwin" and "amd64"/"arm64"/... as the build targets. */
const char* osName();
const char* archName();

std::optional<std::string> getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

/** Looks `name` up on the search path (PATH); nullopt when not found or not executable. */
std::optional<std::string> findOnPath(const std::string& name);

struct ProcessOptions {
  std::string workingDir;                       // empty: inherit
  std::map<std::string, std::string> extraEnv;  // added to the inherited environment
  bool mergeStderr = false;                     // capture stderr into stdoutText
};

struct ProcessResult {
  int exitCode = -1;
  bool crashed = false;  // ended by a signal
  std::string stdoutText;
  std::string stderrText;
};

/**
 * Runs a program (no shell) and waits for it, capturing its output. Returns an
 * Error when it cannot start (NotFound / Io), or Cancelled / Timeout when the
 * token fires (the process is then killed). A non-zero exit is not an Error.
 */
base::Result<ProcessResult> runProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const base::CancelToken& token,
                                       const ProcessOptions& options = {});

/** Starts a program detached (no console window, not waited for). */
base::Status startDetached(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingDir = {});

struct DetachedOptions {
  std::string workingDir;                       // empty: inherit
  std::map<std::string, std::string> extraEnv;  // added to the inherited environment
  /** Standard output and error go nowhere (else they are inherited). */
  bool discardOutput = false;
};

/**
 * Starts a program that outlives this one: in a session of its own (on Linux; a hidden
 * window on Windows), with no handle kept and nothing left to reap. Returns its process
 * id when the system tells it.
 */
base::Result<int64_t> startDetachedProcess(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const DetachedOptions& options);

/**
 * Whether a downloaded program carries a valid code signature that the system trusts
 * (Authenticode on Windows). Elsewhere there is no such check and the answer is an Error.
 */
base::Status verifyCodeSignature(const std::string& path);

/**
 * Opens an http or https address in the system's browser and returns at once.
 * Any other text (other schemes, no host, empty) is refused with an Error and
 * nothing is started.
 */
base::Status openURL(const std::string& url);

/** True when `url` is an absolute http(s) address with a host. */
bool isWebAddress(const std::string& url);

/**
 * Starts connecting to the desktop session's message bus on a thread of its own
 * and returns that thread (joined when the handle goes). On an X11 desktop the
 * toolkit's accessibility support connects to that bus on the GUI thread the
 * first time a control is named, which is while the window is being built; when
 * no bus runs yet, one is started first, and the window waits for all of it.
 * Begun here, right after the application object exists, the connection is made
 * while the window is built. Does nothing where there is no such bus.
 */
std::jthread connectSessionBusEarly();

/**
 * Reads the system's font configuration on a thread of its own and returns that
 * thread (joined when the handle goes). The first text the window measures needs
 * it, and reading it (dozens of small files) takes a noticeable part of a start on
 * the GUI thread; begun at the top of the program, it is ready by the time the
 * window is built. Does nothing where fonts are not configured that way.
 */
std::jthread loadFontConfigurationEarly();

}  // namespace parlenza::platform
