#include "launcher/launcher.h"

#include <string>

namespace parlenza::launcher {

namespace {

/** Starts the program once more with software rendering and waits for it to end. */
Status runToEnd(Host& host) {
  Started again = host.start(true);
  if (again.error) return again.error;
  return again.program->wait();
}

/** Both hosts word a non-zero exit as "exit status N". */
bool endedWithStatus(const Error& outcome, int status) {
  return outcome.message() == "exit status " + std::to_string(status);
}

}  // namespace

int runLauncher(Host& host, std::chrono::milliseconds window) {
  if (Status err = host.locate()) {
    host.showError("Failed to get executable path", *err);
    return 1;
  }
  if (host.programPresence() == Presence::Missing) {
    host.showError("Application not found", Error("could not find " + host.programName()));
    return 1;
  }

  host.print("Parlenza Launcher");
  host.print("Checking OpenGL compatibility...");

  // True when the machine looked like it needs software rendering, even if the renderer
  // could not then be put in place.
  bool softwareMode = false;
  if (host.activeRendererExists()) {
    host.print("Mesa3D already enabled (" + host.activeRendererName() + " exists)");
  } else {
    softwareMode = host.isRemoteSession() || host.isLikelyVM();
    if (softwareMode) {
      host.print("Remote session or VM detected - enabling software rendering preemptively");
    }
  }

  if (host.storedRendererPresence() == Presence::Missing) {
    host.print("Mesa3D not found - downloading...");
    if (Status err = host.downloadRenderer()) {
      host.print("Warning: Failed to download Mesa3D: " + err->message());
      host.print("Will try to run without it...");
    } else {
      host.print("✓ Mesa3D downloaded successfully");
    }
  }

  if (softwareMode && host.storedRendererPresence() == Presence::Exists) {
    host.print("Enabling software rendering...");
    if (Status err = host.enableRenderer()) {
      host.print("Warning: Failed to enable software rendering: " + err->message());
    } else {
      host.print("✓ Software rendering enabled");
    }
  }

  host.print("Starting Parlenza...");
  Started first = host.start(softwareMode);
  if (first.error) {
    if (!softwareMode && host.storedRendererPresence() == Presence::Exists) {
      host.print("Failed to start - trying with software rendering...");
      if (!host.enableRenderer()) {
        if (Status err = runToEnd(host)) {
          host.showError("Failed to start application", *err);
          return 1;
        }
        return 0;
      }
    }
    host.showError("Failed to start application", *first.error);
    return 1;
  }

  std::optional<Status> early = first.program->waitFor(window);
  if (!early) {
    // Past the window the program counts as started; its outcome is only the exit code.
    return first.program->wait() ? 1 : 0;
  }
  if (!*early) return 0;
  if (endedWithStatus(**early, kRefusedCommandLineStatus)) return kRefusedCommandLineStatus;

  // Software rendering was on from the start, so there is nothing to retry: the failure is
  // told (it ended with a success and no word, and the program's own errors went to its log).
  if (!softwareMode && host.storedRendererPresence() == Presence::Exists) {
    host.print("App crashed - retrying with software rendering...");
    if (!host.enableRenderer()) {
      if (Status err = runToEnd(host)) {
        host.showError("Failed even with software rendering", *err);
        return 1;
      }
      return 0;
    }
  }
  host.showError("Application failed to start", **early);
  return 1;
}

}  // namespace parlenza::launcher
