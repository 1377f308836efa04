// Entry point of Parlenza-main: debug log, crash handler, controller, event loop.

#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/log.h"
#include "base/time.h"
#include "platform/app_paths.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "ui/chat_gui.h"
#include "ui/crash_report.h"

using namespace parlenza;

int main(int argc, char** argv) {
  // --help and --version answer before anything else, with no display and no log.
  if (auto status = app::answerCommandLine(argc, argv)) return *status;
  auto paths = platform::AppPaths::fromRunningProgram();

  // One copy per data folder, decided before the debug log is opened: a second start
  // must not cut the running copy's log short, nor write its files.
  platform::SingleInstance instance(paths.dataDir);
  switch (instance.claim(std::vector<std::string>(argv, argv + argc))) {
    case platform::SingleInstance::Outcome::HandedOver:
      std::printf("Parlenza is already running on %s; its window was brought to the front.\n",
                  paths.dataDir.c_str());
      return 0;
    case platform::SingleInstance::Outcome::Unreachable:
      std::fprintf(stderr, "Parlenza is already running on %s and cannot be reached: %s\n",
                   paths.dataDir.c_str(), instance.error().c_str());
      return 1;
    case platform::SingleInstance::Outcome::Primary:
      break;
  }
  std::jthread fontConfiguration = platform::loadFontConfigurationEarly();

  if (base::redirectStdStreamsTo(paths.debugLog)) {
    base::logLine("=== Parlenza Starting ===");
    base::logLine("Time: " + base::formatRfc3339(base::Timestamp::now()));
    base::logf("Platform: %s/%s", platform::osName(), platform::archName());
    base::logLine("Log file: " + paths.debugLog);
  }
  base::logLine("Data folder: " + paths.dataDir + " (" + paths.dataDirReason + ")");
  if (instance.lockHeld())
    base::logLine("Data folder lock: " + instance.lockFilePath());
  else
    base::logLine("Data folder lock: none (" + instance.error() + ")");
  ui::installCrashHandler(paths.crashLog);

  int status = 0;
  {
    base::logLine("Creating ChatGUI...");
    ui::ChatGUIOptions options;
    options.core.paths = paths;
    options.argc = &argc;
    options.argv = argv;
    // Holding the lock, no other copy can be in the middle of a save.
    if (instance.lockHeld()) options.leftoverTempFileAge = std::chrono::seconds(0);
    auto gui = ui::ChatGUI::NewChatGUI(std::move(options));
    if (instance.lockHeld()) {
      QPointer<QMainWindow> window = gui->window();
      auto listening = instance.listen([window](const std::vector<std::string>& args) {
        std::string line;
        for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
        base::logLine("Another start on this data folder handed over: " + line);
        if (!window) return;
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
        QApplication::alert(window);
      });
      if (!listening) base::logLine("Cannot take later starts: " + listening.error().message());
    }
    base::logLine("ChatGUI created, starting Run()...");
    status = gui->Run();
  }
  base::logLine("Run() completed");
  std::fflush(stdout);
  return status;
}
