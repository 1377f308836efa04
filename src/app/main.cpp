// Entry point of Parlenza-main: debug log, crash handler, controller, event loop.

#include <unistd.h>

#include <cstdio>

#include "app/command_line.h"
#include "base/log.h"
#include "base/time.h"
#include "platform/app_paths.h"
#include "platform/platform.h"
#include "ui/chat_gui.h"
#include "ui/crash_report.h"

using namespace parlenza;

int main(int argc, char** argv) {
  // --help and --version answer before anything else, with no display and no log.
  if (auto status = app::answerCommandLine(argc, argv)) return *status;
  auto paths = platform::AppPaths::fromRunningProgram();

  if (base::redirectStdStreamsTo(paths.debugLog)) {
    base::logLine("=== Parlenza Starting ===");
    base::logLine("Time: " + base::formatRfc3339(base::Timestamp::now()));
    base::logf("Platform: %s/%s", platform::osName(), platform::archName());
    base::logLine("Log file: " + paths.debugLog);
  }
  base::logLine("Data folder: " + paths.dataDir + " (" + paths.dataDirReason + ")");
  ui::installCrashHandler(paths.crashLog);

  int status = 0;
  {
    base::logLine("Creating ChatGUI...");
    ui::ChatGUIOptions options;
    options.core.paths = paths;
    options.argc = &argc;
    options.argv = argv;
    auto gui = ui::ChatGUI::NewChatGUI(std::move(options));
    base::logLine("ChatGUI created, starting Run()...");
    status = gui->Run();
  }
  base::logLine("Run() completed");
  std::fflush(stdout);
  return status;
}
