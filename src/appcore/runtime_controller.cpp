// The model server on this machine: the start-up sequence, starting the server after a
// failed send, the installer's dialogs and the promotional status line.

#include "appcore/runtime_controller.h"

#include <QPointer>
#include <QTimer>

#include "appcore/app_core.h"
#include "appcore/conversation_controller.h"
#include "appcore/gui_post.h"
#include "appcore/models_controller.h"
#include "base/app_info.h"
#include "base/log.h"
#include "chat/chat_texts.h"
#include "models/local_models.h"
#include "platform/platform.h"

namespace parlenza::appcore {

using base::logf;
using base::logLine;

namespace {

/** "tessaloom.example" from "https://tessaloom.example/...". */
std::string hostOf(std::string url) {
  if (auto scheme = url.find("://"); scheme != std::string::npos) url.erase(0, scheme + 3);
  if (auto slash = url.find('/'); slash != std::string::npos) url.erase(slash);
  return url;
}

/** An error's text as the start of a sentence: "failed to ..." reads "Failed to ...". */
std::string asSentence(std::string text) {
  // Only the ASCII letters a to z are shifted, so an empty text, a capital, a digit or the first
  // byte of a multi-byte UTF-8 character stays as it is.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

/** The installer's progress dialog as seen from its task: every change is posted to the
 *  dialog's model on the GUI thread, in order. */
class GuiDownloadDialog : public ollama::DownloadDialog {
 public:
  // Touched only on the GUI thread.
  struct Slot {
    // Null until the posted creation has run, and null again once the model is destroyed, for
    // instance with the controller that is its parent. Posted calls test it, so a change with no
    // model to go to is dropped.
    QPointer<ProgressDialogModel> model;
  };

  GuiDownloadDialog(QObject* context, const base::CancelToken& parent)
      : DownloadDialog(parent), context_(context), slot_(std::make_shared<Slot>()) {}
  ~GuiDownloadDialog() override {
    // The last reference may be released on the installer's task, while the model belongs to the
    // GUI thread, so its deletion is posted too. The closure holds the slot and not this object,
    // which no longer exists when the closure runs. Coming after the changes posted earlier, the
    // deletion does not overtake them.
    postToGui(context_, [slot = slot_] {
      if (slot->model) slot->model->deleteLater();
    });
  }

  const std::shared_ptr<Slot>& slot() const { return slot_; }

  // The setters capture their argument by value, because the change is applied later, when the
  // caller's string may be gone.
  void setSteps(const std::string& text) override {
    post([text](ProgressDialogModel::State& s) { s.steps = text; });
  }
  void setStatus(const std::string& text) override {
    post([text](ProgressDialogModel::State& s) { s.status = text; });
  }
  void setDetail(const std::string& text) override {
    post([text](ProgressDialogModel::State& s) { s.detail = text; });
  }
  void setProgress(double fraction) override {
    post([fraction](ProgressDialogModel::State& s) { s.progress = fraction; });
  }
  void show() override {
    post([](ProgressDialogModel::State& s) { s.visible = true; });
  }
  void hide() override {
    post([](ProgressDialogModel::State& s) { s.visible = false; });
  }

 private:
  void post(std::function<void(ProgressDialogModel::State&)> change) {
    // Captures the shared slot instead of `this`: the installer may let go of the dialog while
    // changes are still waiting in the GUI thread's queue.
    postToGui(context_, [slot = slot_, change = std::move(change)] {
      if (slot->model) slot->model->update(change);
    });
  }

  QObject* context_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace

// --- the dialog model ---

ProgressDialogModel::ProgressDialogModel(std::string title, std::function<void()> onCancel,
                                         QObject* parent)
    : QObject(parent), onCancel_(std::move(onCancel)) {
  // Gives a view something to draw before the first posted change arrives. The dialog starts out
  // hidden with progress 0, and it takes a posted show() to make it visible.
  state_.title = std::move(title);
  state_.steps = ollama::dialog_texts::kStepsInitial;
  state_.status = ollama::dialog_texts::kPreparing;
}

void ProgressDialogModel::cancel() {
  // Only passes the wish on: the state is left alone here, so the dialog stays visible until a
  // posted hide() or the model's deletion.
  if (onCancel_) onCancel_();
}

void ProgressDialogModel::update(const std::function<void(State&)>& change) {
  // The change comes before the signal, so that a view reading state() in its slot sees the new
  // values.
  change(state_);
  emit changed();
}

// --- what the installer asks of the window ---

class RuntimeController::Ui : public ollama::InstallerUi {
 public:
  Ui(RuntimeController& owner, AppCore& core) : owner_(owner), core_(core) {}

  std::optional<bool> showStyledConfirm(const std::string& title, const std::string& message,
                                        const base::CancelToken& token) override {
    return core_.askAndWait(title, message, token);
  }

  void showStyledInfo(const std::string& title, const std::string& message) override {
    // The closure takes the controller's pointer and not this Ui, and the installer's task goes on
    // without waiting for the user's "OK".
    RuntimeController* owner = &owner_;
    postToGui(owner, [owner, title, message] {
      emit owner->styledInfoRaised(QString::fromStdString(title), QString::fromStdString(message));
    });
  }

  std::shared_ptr<ollama::DownloadDialog> createDownloadDialog(
      const std::string& title, const base::CancelToken& parent) override {
    RuntimeController* owner = &owner_;
    auto dialog = std::make_shared<GuiDownloadDialog>(owner, parent);
    // The model's cancel callback must not own the dialog. The dialog's destructor is what deletes
    // the model, so a shared pointer held by the model would keep both alive. After the dialog has
    // gone, lock() yields null and a late "Cancel" does nothing.
    std::weak_ptr<ollama::DownloadDialog> weak = dialog;
    // Posted before the dialog is returned, so the model's creation is queued ahead of any change
    // the installer makes, and the slot is filled when the first of them runs.
    postToGui(owner, [owner, slot = dialog->slot(), title, weak] {
      auto* model = new ProgressDialogModel(
          title,
          [weak] {
            if (auto d = weak.lock()) d->userCancelled();
          },
          owner);
      slot->model = model;
      emit owner->progressDialogCreated(model);
    });
    return dialog;
  }

 private:
  RuntimeController& owner_;
  AppCore& core_;
};

// --- the controller ---

RuntimeController::RuntimeController(AppCore& core)
    : core_(core), ui_(std::make_unique<Ui>(*this, core)) {
  const RuntimeOptions& o = core_.options().runtime;
  ollama::InstallerOptions io;
  io.endpoint = core_.client().endpoint();
  io.exeDir = core_.paths().exeDir;
  io.tempDir = core_.paths().tempDir;
  io.releaseUrl = o.releaseUrl;
  io.timing = o.timing;
  // Tasks the installer starts go through the program's own task list and receive its stop token.
  io.startTask = [this](std::function<void(std::stop_token)> fn) {
    core_.tasks().start(std::move(fn));
  };
  // The installer is given a reference to *ui_, so ui_ must exist first. It is also declared
  // before installer_ in the class, which makes it outlive the installer on destruction.
  installer_ = ollama::OllamaInstaller::NewOllamaInstaller(std::move(io), *ui_);
  // The callbacks run on the installer's task; the banner lives on the GUI thread.
  installer_->SetCallbacks({
      [this] { postToGui(this, [this] { startPromotionalDisplay(); }); },
      [this] {
        postToGui(this, [this] {
          stopPromotionalDisplay();
          core_.models().refresh();
        });
      },
  });

  promoTimer_ = new QTimer(this);
  promoTimer_->setInterval(static_cast<int>(o.promoPeriod.count()));
  connect(promoTimer_, &QTimer::timeout, this, [this] { showPromoMessage(); });
}

RuntimeController::~RuntimeController() = default;

// --- start-up ---

void RuntimeController::startInitialization() {
  QTimer::singleShot(core_.options().runtime.initializeDelay, this, [this] {
    // The program may already be quitting when the delay ends. The models folder is read here, on
    // the GUI thread, and handed to the task as a copy.
    if (core_.isShuttingDown()) return;
    const std::string modelsDir = core_.models().modelsDir();
    core_.tasks().start([this, modelsDir](std::stop_token stop) {
      const base::CancelToken token = base::CancelToken().linkedTo(stop);
      initializeOllama(token, modelsDir);
      if (token.stopped()) return;
      postToGui(this, [this] { emit initializationFinished(); });
    });
  });
}

void RuntimeController::initializeOllama(const base::CancelToken& token,
                                         const std::string& modelsDir) {
  logLine("initializeOllama: Starting Ollama initialization...");
  auto checked = installer_->CheckAndInstallOllama(token);
  if (token.stopped()) return;
  bool installFailed = false;
  if (!checked.ok()) {
    const std::string why = checked.error().message();
    logf("Warning: Ollama check failed: %s\n", why.c_str());
    // The user said "Yes" and the installation did not succeed: say why now. Nothing was
    // found before it, so there is no server to wait for, and its failure would only blame
    // a server that was never there.
    installFailed = !checked.error().is(base::ErrorKind::Cancelled);
    if (installFailed) {
      const std::string text =
          chat::texts::couldNotInstall(base::addresses().ollamaWebsite) + "\n\n" + asSentence(why);
      postToGui(this, [this, text] { emit styledErrorRaised(QString::fromStdString(text)); });
    }
  }

  // Has to be asked before EnsureOllamaRunning, after which a running server no longer tells
  // whether it was up already. If it was, no refresh follows; if it came up just now, the models
  // are looked up again. After a failed installation the server is not asked at all.
  const bool wasAnswering = !installFailed && installer_->serverResponds(token);
  if (installFailed) {
    // Reported above.
  } else if (auto running = installer_->EnsureOllamaRunning(token); !running.ok()) {
    // An error that comes from the program closing is not shown to the user.
    if (token.stopped()) return;
    const std::string why = running.error().message();
    logf("Warning: Failed to start Ollama: %s\n", why.c_str());
    postToGui(this, [this, why] {
      emit styledErrorRaised(QString::fromStdString("Failed to start Ollama: " + why));
    });
  } else if (!wasAnswering && !token.stopped()) {
    // Model discovery may have given up on the server before it came up: look again, so
    // that the selector and the status line learn that it runs now.
    postToGui(this, [this] { core_.models().refresh(); });
  }
  if (token.stopped()) return;

  // Reached even when the installation or the start failed, since neither returns early. A local
  // copy is imported in preference to a download, and failures in this part only go to the log.
  logf("Checking for local model %s in %s\n", kEmbeddingModel, modelsDir.c_str());
  if (models::hasLocalModel(kEmbeddingModel, modelsDir,
                            platform::getEnv("OLLAMA_MODELS").value_or(""), platform::homeDir())) {
    logf("Found local model, importing...\n");
    if (auto imported = installer_->ImportLocalModelIfPresent(kEmbeddingModel, modelsDir, token);
        !imported.ok())
      logf("Failed to import local model: %s\n", imported.error().message().c_str());
    else
      logf("Successfully imported local model\n");
  } else {
    logf("No local model found, downloading...\n");
    if (auto pulled = installer_->CheckAndDownloadModel(kEmbeddingModel, token); !pulled.ok())
      logf("Failed to download embedding model: %s\n", pulled.error().message().c_str());
  }
  logLine("initializeOllama: Completed");
}

bool RuntimeController::checkOllamaInstalled(const base::CancelToken& token) const {
  return installer_->checkOllamaInstalled(token);
}

// --- after a failed send ---

void RuntimeController::startServerForUser() {
  // Starting takes up to a minute of polls; one attempt at a time, and the user sees it.
  if (startingServer_) return;
  // Set here and cleared in the posted call below, both on the GUI thread, so a plain bool is
  // enough.
  startingServer_ = true;
  core_.setStatus(kStartingServerStatus);
  core_.tasks().start([this](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    auto running = installer_->EnsureOllamaRunning(token);
    if (token.stopped()) return;
    if (!running.ok()) logLine("Could not start Ollama: " + running.error().message());
    postToGui(this, [this, ok = running.ok()] {
      startingServer_ = false;
      // Another part of the program may have set the status line during the wait; only the text
      // put there by this start is replaced.
      if (core_.status() == kStartingServerStatus) core_.setStatus("Ready");
      const std::string site = base::addresses().ollamaWebsite;
      if (ok) {
        core_.conversation().addSystemMessage(chat::texts::kOllamaStarted);
        emit serverStarted();
        core_.models().refresh();
        return;
      }
      core_.conversation().addSystemMessage(chat::texts::couldNotStart(site));
      core_.ask(chat::texts::kInstallTitle, chat::texts::kInstallQuestion, /*destructive=*/false,
                [this](bool yes) {
                  if (yes) installForUser();
                });
    });
  });
}

void RuntimeController::installForUser() {
  core_.tasks().start([this](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    auto installed = installer_->CheckAndInstallOllama(token);
    if (token.stopped()) return;
    if (!installed.ok()) logLine("Could not install Ollama: " + installed.error().message());
    // Any error, a cancelled installation included, gives the same chat message; the exact reason
    // is only in the log.
    postToGui(this, [this, ok = installed.ok()] {
      core_.conversation().addSystemMessage(
          ok ? std::string(chat::texts::kOllamaInstalled)
             : chat::texts::couldNotInstall(base::addresses().ollamaWebsite));
    });
  });
}

// --- the promotional status line ---

std::vector<std::string> RuntimeController::promoMessages() {
  const base::Addresses& a = base::addresses();
  return {
      "Tessaloom Academy - Learn AI & ML with expert guidance",
      "Deep Personalization - We accommodate your wishlist",
      "Custom UI configurations & workflow-specific adaptations",
      std::string("Your feature requests prioritized - Contact ") + a.makerEmail,
      "Visit " + hostOf(a.makerWebsite) + " for AI consulting services",
      "Partner with Tessaloom for your AI transformation",
  };
}

void RuntimeController::startPromotionalDisplay() {
  // A second start while the banner is running would throw the rotation back to the first message.
  if (isShowingPromo_) return;
  emit promotionStarted();
  isShowingPromo_ = true;
  promoIndex_ = 0;
  // Shown at once, because the timer first fires only after a full period.
  core_.setStatus(promoMessages()[0]);
  promoTimer_->start();
}

void RuntimeController::showPromoMessage() {
  if (!isShowingPromo_) {
    promoTimer_->stop();
    return;
  }
  const auto messages = promoMessages();
  // Advances before showing, as message 0 was set at the start. With six messages, index 5 gives
  // (5 + 1) % 6 = 0 and the round begins again; at the default 5000 ms a round takes 30 seconds.
  promoIndex_ = (promoIndex_ + 1) % static_cast<int>(messages.size());
  core_.setStatus(messages[static_cast<std::size_t>(promoIndex_)]);
}

void RuntimeController::stopPromotionalDisplay() {
  // Without a running banner the status line belongs to others and must not be overwritten below.
  if (!isShowingPromo_) return;
  isShowingPromo_ = false;
  promoTimer_->stop();
  core_.setStatus("Checking Ollama status...");
}

}  // namespace parlenza::appcore
