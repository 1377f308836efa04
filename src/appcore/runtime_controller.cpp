// Starting the model server when a send found nothing listening.

#include "appcore/runtime_controller.h"

#include "appcore/app_core.h"
#include "appcore/conversation_controller.h"
#include "appcore/gui_post.h"
#include "appcore/models_controller.h"
#include "base/app_info.h"
#include "base/log.h"
#include "chat/chat_texts.h"
#include "ollama/locate.h"
#include "platform/platform.h"

namespace parlenza::appcore {

RuntimeController::RuntimeController(AppCore& core) : core_(core) {}

RuntimeController::~RuntimeController() = default;

void RuntimeController::startServerForUser() {
  core_.tasks().start([this](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    bool running = false;
    auto program =
        ollama::findOllamaExecutable(ollama::LocateEnvironment::system(core_.paths().dataDir));
    if (program) {
      base::logLine("Starting Ollama server: " + *program);
      auto started = platform::startDetached(*program, {"serve"});
      if (!started.ok()) base::logLine("Could not start Ollama: " + started.error().message());
      // The server takes a moment to listen; ask it for up to 30 seconds.
      for (int attempt = 0; started.ok() && attempt < 30 && !token.stopped(); ++attempt) {
        if (core_.client().tags(token.child(std::chrono::seconds(2))).ok()) {
          running = true;
          break;
        }
        if (!token.sleepFor(std::chrono::seconds(1))) break;
      }
    } else {
      base::logLine("Ollama executable not found");
    }
    if (token.stopped()) return;
    postToGui(this, [this, running] {
      const std::string site = base::addresses().ollamaWebsite;
      if (running) {
        core_.conversation().addSystemMessage(chat::texts::kOllamaStarted);
        emit serverStarted();
        core_.models().refresh();
        return;
      }
      core_.conversation().addSystemMessage(chat::texts::couldNotStart(site));
      core_.ask(chat::texts::kInstallTitle, chat::texts::kInstallQuestion, /*destructive=*/false,
                [this, site](bool yes) {
                  if (!yes) return;
                  // Installing means running an installer fetched from the network;
                  // until that is verified, the user is pointed to the instructions.
                  core_.conversation().addSystemMessage(chat::texts::couldNotInstall(site));
                  (void)platform::openURL(site);
                });
    });
  });
}

}  // namespace parlenza::appcore
