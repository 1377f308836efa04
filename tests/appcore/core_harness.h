#pragma once

// The application core on a temporary folder, talking to the fake server, with
// in-memory preferences: what the window would drive, without the window.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appcore/app_core.h"
#include "appcore/conversation_controller.h"
#include "appcore/knowledge_controller.h"
#include "appcore/models_controller.h"
#include "appcore/prompts_controller.h"
#include "appcore/runtime_controller.h"
#include "base/preferences.h"
#include "ollama/endpoint.h"
#include "platform/app_paths.h"
#include "support/fake_ollama.h"
#include "support/temp_dir.h"

namespace parlenza::test {

/** Runs the event loop until `pred` holds or `timeout` passes; returns pred(). */
inline bool waitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

/** Owns the folder, the fake server and the core (destroyed in that reverse order). */
class CoreHarness {
 public:
  /** How the stored files are read at start: here and now, or on background tasks as
   *  the program does (InBackgroundHeld: with the history's and the knowledge base's reads
   *  held until released, as the window holds them until its first frame). */
  enum class Loading { Now, InBackground, InBackgroundHeld };

  explicit CoreHarness(bool startServer = true,
                       std::function<void(appcore::AppCoreOptions&)> adjust = {},
                       Loading loading = Loading::Now)
      : loading_(loading) {
    if (startServer) server = std::make_unique<FakeOllama>();
    prefs = std::shared_ptr<base::Preferences>(base::inMemoryPreferences());
    build(std::move(adjust));
  }
  ~CoreHarness() { core.reset(); }

  /** A fresh core on the same folder (a restart of the program). */
  void restart(std::function<void(appcore::AppCoreOptions&)> adjust = {}) {
    core.reset();
    build(std::move(adjust));
  }

  appcore::AppCore* operator->() { return core.get(); }
  appcore::ConversationController& conversation() { return core->conversation(); }
  appcore::ModelsController& models() { return core->models(); }
  appcore::KnowledgeController& knowledge() { return core->knowledge(); }
  appcore::PromptsController& prompts() { return core->prompts(); }

  /** An address where nothing listens: connections are refused. */
  static std::string refusedHost() { return "127.0.0.1:9"; }

  TempDir dir;
  std::unique_ptr<FakeOllama> server;
  std::shared_ptr<base::Preferences> prefs;
  std::unique_ptr<appcore::AppCore> core;

 private:
  void build(std::function<void(appcore::AppCoreOptions&)> adjust) {
    appcore::AppCoreOptions o;
    o.paths = platform::AppPaths::forDirectories(dir.path().string(), dir.file("tmp"));
    o.prefs = prefs;
    o.endpoint = *ollama::Endpoint::parse(server ? server->hostValue() : refusedHost());
    o.setModelsEnvironment = false;
    if (adjust) adjust(o);
    core = std::make_unique<appcore::AppCore>(std::move(o));
    // The start-up steps the window runs, in its order.
    core->models().prepareStore();
    core->models().loadDirectories();
    if (loading_ != Loading::Now) {
      const bool held = loading_ == Loading::InBackgroundHeld;
      if (held) core->conversation().holdHistoryRead(true);
      core->conversation().startLoadingHistory();
      core->prompts().load();
      if (held) core->knowledge().holdLoading(true);
      core->knowledge().startLoading();
    } else {
      core->conversation().loadHistory();
      core->prompts().load();
      core->knowledge().load();
    }
    core->conversation().startNewChatIfEmpty();
  }
  Loading loading_;
};

}  // namespace parlenza::test
