// The controller's dialog shortcuts and starting the model server when a send
// found it not running.

#include <QMainWindow>

#include "base/app_info.h"
#include "base/files.h"
#include "base/log.h"
#include "chat/chat_texts.h"
#include "platform/platform.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/gui_thread.h"

namespace parlenza::ui {

void ChatGUI::showNotification(int kind, const std::string& title, const std::string& message) {
  ui::showNotification(window, kind, QString::fromStdString(title), QString::fromStdString(message),
                       {});
}

void ChatGUI::showErrorDialog(const std::string& errorText) {
  ui::showErrorDialog(window, QString::fromStdString(errorText));
}

void ChatGUI::showConfirmDialog(const std::string& title, const std::string& message,
                                std::function<void(bool)> callback) {
  ui::showConfirmDialog(window, QString::fromStdString(title), QString::fromStdString(message),
                        std::move(callback));
}

namespace {

// Where the server program usually is, in the order it is looked for.
std::optional<std::string> findServerProgram() {
  if (auto bundled = platform::getEnv("BUNDLED_OLLAMA_PATH");
      bundled && !bundled->empty() && base::fileExists(*bundled))
    return bundled;
  if (auto onPath = platform::findOnPath("ollama")) return onPath;
  std::vector<std::string> candidates = {"/usr/local/bin/ollama", "/usr/bin/ollama"};
  candidates.push_back(base::joinPath(platform::homeDir(), ".local/bin/ollama"));
  for (const auto& c : candidates)
    if (base::fileExists(c)) return c;
  return std::nullopt;
}

}  // namespace

void ChatGUI::startOllamaFromPrompt() {
  tasks_.start([this](std::stop_token stop) {
    base::CancelToken token = base::CancelToken().linkedTo(stop);
    const std::string site = base::addresses().ollamaWebsite;
    bool running = false;
    if (auto program = findServerProgram()) {
      base::logLine("Starting Ollama server: " + *program);
      auto started = platform::startDetached(*program, {"serve"});
      if (!started.ok()) base::logLine("Could not start Ollama: " + started.error().message());
      // The server takes a moment to listen; ask it for up to 30 seconds.
      for (int attempt = 0; started.ok() && attempt < 30 && !token.stopped(); ++attempt) {
        if (client_->tags(token.child(std::chrono::seconds(2))).ok()) {
          running = true;
          break;
        }
        if (!token.sleepFor(std::chrono::seconds(1))) break;
      }
    } else {
      base::logLine("Ollama executable not found");
    }
    if (token.stopped()) return;
    if (running) {
      addSystemMessage(chat::texts::kOllamaStarted);
      loadModels();
      return;
    }
    addSystemMessage(chat::texts::couldNotStart(site));
    postToGui(this, [this, site] {
      showConfirmDialog(chat::texts::kInstallTitle, chat::texts::kInstallQuestion,
                        [this, site](bool yes) {
                          if (!yes) return;
                          // Installing means running an installer fetched from the network;
                          // the program does not run downloaded code, so it points the user
                          // to the official instructions instead.
                          addSystemMessage(chat::texts::couldNotInstall(site));
                          (void)platform::openURL(site);
                        });
    });
  });
}

}  // namespace parlenza::ui
