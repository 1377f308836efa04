// Installing the server on Windows with its installer. The steps need no Windows call of
// their own (the platform layer runs the programs), so they build and are read everywhere;
// only a Windows build chooses them.

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "ollama/installer.h"
#include "platform/platform.h"

namespace parlenza::ollama {

namespace fs = std::filesystem;
using base::logf;
using base::logLine;

// Both image names are tried whatever the first attempt gives. The results are dropped because
// taskkill also fails when no such process runs, which is no problem here. Each run has its own
// time limit through a child token.
void OllamaInstaller::closeOllamaTrayApp(const base::CancelToken& token) const {
  for (const char* image : {"ollama app.exe", "Ollama.exe"})
    (void)platform::runProcess("taskkill", {"/IM", image, "/F"},
                               token.child(options_.timing.commandTimeout));
  logLine("Attempted to close Ollama tray app");
}

// Tries a silent run first and an interactive one if that fails, then polls until a program at a
// known location runs or the server answers. An installer's exit status of 0 alone is not taken as
// success.
base::Status OllamaInstaller::installWindows(const std::string& installer,
                                             const base::CancelToken& token) {
  logf("Running Ollama installer: %s\n", installer.c_str());
  platform::ProcessOptions merged;
  merged.mergeStderr = true;
  auto silent = platform::runProcess(installer, {"/S"}, token, merged);
  // ok() only says that the process could be run, so the exit status is checked separately, and
  // only when there is a result to read.
  const bool silentOk = silent.ok() && silent->exitCode == 0;
  if (!silentOk) {
    const std::string why =
        silent.ok() ? "exit status " + std::to_string(silent->exitCode) : silent.error().message();
    logf("Silent install failed: %s, output: %s\n", why.c_str(),
         silent.ok() ? silent->stdoutText.c_str() : "");
    // A cancel can also end the silent run; without this check it would lead on to the interactive
    // installer.
    if (token.stopped()) return base::Error("installer stopped", base::ErrorKind::Cancelled);
    logLine("Attempting interactive installation...");
    // The empty title keeps "start" from taking a quoted path for the window's title.
    auto interactive = platform::runProcess("cmd", {"/C", "start", "", "/wait", installer}, token);
    if (!interactive.ok()) return base::Error::wrap("installer failed", interactive.error());
    if (interactive->exitCode != 0)
      return base::Error("installer failed: exit status " + std::to_string(interactive->exitCode));
  } else {
    logf("Installer completed, output: %s\n", silent->stdoutText.c_str());
  }

  logLine("Waiting for installation to complete...");
  const std::vector<std::string> locations = getWindowsOllamaPaths();
  // With the error_code overload, a path that can't be examined counts as absent instead of
  // throwing.
  auto exists = [](const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  std::string found;
  for (int pass = 0; pass < options_.timing.windowsPasses && found.empty(); ++pass) {
    refreshWindowsPath();
    for (const std::string& place : locations) {
      if (!exists(place)) continue;
      // The file can exist before it is ready to run, so only a version call that exits with 0
      // settles it.
      auto code = runVersion(place, token);
      if (code.ok() && *code == 0) {
        found = place;
        break;
      }
      logf("Found %s but not yet executable, waiting...\n", place.c_str());
    }
    if (!found.empty()) break;
    // An answering server is the second proof: a location then only has to exist, and with none
    // found the installation still counts as successful.
    if (serverResponds(token)) {
      logLine("Ollama service is responding");
      for (const std::string& place : locations) {
        if (exists(place)) {
          found = place;
          break;
        }
      }
      if (!found.empty()) break;
      logLine("Ollama service running, binary location unknown but installation successful");
      return {};
    }
    if (!token.sleepFor(options_.timing.poll))
      return base::Error("waiting for the installation stopped", base::ErrorKind::Cancelled);
    // With 45 passes this logs at 10, 20, 30 and 40; the number is the pass index, not a measured
    // time.
    if (pass > 0 && pass % 10 == 0) logf("Still waiting for installation... (%d seconds)\n", pass);
  }

  if (!found.empty()) {
    logf("Ollama installed successfully at: %s\n", found.c_str());
    closeOllamaTrayApp(token);
    return {};
  }
  // The last pass ends with a pause, so the server gets one more chance after it.
  if (serverResponds(token)) {
    logLine("Ollama service is running (binary path unknown)");
    return {};
  }
  std::string checked;
  for (const auto& l : locations) checked += (checked.empty() ? "" : " ") + l;
  return base::Error(
      "installation may have failed: ollama.exe not found at expected locations after 45 "
      "seconds. Checked: [" +
      checked + "]");
}

}  // namespace parlenza::ollama
