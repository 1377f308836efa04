#pragma once

// The real window as the benchmarks build it: data in `dir`, preferences in memory, no
// server (a port where nothing answers), no start-up tasks, and the stored files read
// before the window shows, so that a benchmark measures only what it names.

#include <filesystem>
#include <memory>

#include "base/preferences.h"
#include "ollama/endpoint.h"
#include "platform/app_paths.h"
#include "ui/chat_gui.h"

namespace parlenza::ui {

inline std::unique_ptr<ChatGUI> newBenchWindow(const std::filesystem::path& dir) {
  ChatGUIOptions options;
  options.core.paths = platform::AppPaths::forDirectories(dir.string(), (dir / "tmp").string());
  options.core.prefs = std::shared_ptr<base::Preferences>(base::inMemoryPreferences());
  options.core.endpoint = *ollama::Endpoint::parse("127.0.0.1:9");
  options.startBackgroundTasks = false;
  options.loadInBackground = false;
  options.core.setModelsEnvironment = false;
  return ChatGUI::NewChatGUI(std::move(options));
}

}  // namespace parlenza::ui
