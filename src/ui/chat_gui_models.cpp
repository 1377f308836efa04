// The model features of the window: discovery, the model button, the selector,
// downloads with their progress bar, the download dialog and the model folders.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "base/log.h"
#include "models/discovery.h"
#include "models/download.h"
#include "models/local_models.h"
#include "models/model_preferences.h"
#include "models/model_registry.h"
#include "platform/platform.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/model_directories_dialog.h"
#include "ui/dialogs/model_download_dialog.h"
#include "ui/dialogs/model_selector_dialog.h"
#include "ui/gui_thread.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

/** The controller's model state that no other feature touches. */
struct ModelUiState {
  // Guards the download fields below.
  std::mutex downloadMutex;
  bool isDownloading = false;
  /** Cancels the running download; set for the whole life of the download task, so a
   *  cancel also stops the installed-models check that precedes the request. */
  std::optional<base::CancelToken> downloadCancel;
  /** Bumped by every download start: a task whose number is no longer current has
   *  been cancelled and must leave the bar and the flag to its successor. */
  uint64_t downloadGeneration = 0;

  // GUI thread only.
  QPointer<QDialog> selectorDialog;
};

namespace {

using namespace std::chrono_literals;

// A server that accepts the connection but never answers must not hold a discovery
// pass (and the selector waiting for it) forever.
constexpr auto kTagsTimeout = 10s;
// Waits between start-up passes while no server model is installed.
constexpr int kStartupRetries = 5;
constexpr auto kStartupRetryWait = 2s;
constexpr auto kScanWait = 2s;

std::mutex stateCreationMutex;

std::shared_ptr<ModelUiState> stateOf(std::shared_ptr<ModelUiState>& slot) {
  std::lock_guard lock(stateCreationMutex);
  if (!slot) slot = std::make_shared<ModelUiState>();
  return slot;
}

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

void logLines(const std::string& text) {
  base::logLine(text);
}

Importance importanceOf(models::ButtonEmphasis emphasis) {
  switch (emphasis) {
    case models::ButtonEmphasis::High:
      return Importance::High;
    case models::ButtonEmphasis::Success:
      return Importance::Success;
    case models::ButtonEmphasis::Normal:
      break;
  }
  return Importance::Medium;
}

// A model name becomes part of a manifest path below a models root; one that is
// absolute or climbs out with ".." could name any file, so it is refused.
bool isSafeModelName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool isCurrentDownload(ModelUiState& st, uint64_t generation) {
  std::lock_guard lock(st.downloadMutex);
  return st.isDownloading && st.downloadGeneration == generation;
}

/** One model download, from the store folder to the closing steps. */
void runDownload(ChatGUI& gui, const std::shared_ptr<ModelUiState>& st, uint64_t generation,
                 const std::string& model, const base::CancelToken& token) {
  // Closing steps, on every way out: free the slot and hide the bar, unless a newer
  // download has taken them over after this one was cancelled.
  struct Closing {
    ChatGUI& gui;
    const std::shared_ptr<ModelUiState>& st;
    uint64_t generation;
    ~Closing() {
      {
        std::lock_guard lock(st->downloadMutex);
        if (st->downloadGeneration == generation) {
          st->isDownloading = false;
          st->downloadCancel.reset();
        }
      }
      runOnGuiAndWait(&gui, [this] {
        std::lock_guard lock(st->downloadMutex);
        if (st->downloadGeneration == generation && !st->isDownloading && gui.downloadContainer)
          gui.downloadContainer->hide();
      });
    }
  } closing{gui, st, generation};

  auto showError = [&gui](const std::string& text) {
    postToGui(&gui, [&gui, text] { gui.showErrorDialog(text); });
  };

  const std::string store = gui.paths().modelsDir;
  if (auto made = base::makeDirectories(base::joinPath(store, ".ollama")); !made) {
    gui.setStatus(models::texts::storeError(made.error().message()));
    return;
  }
  // Servers started from now on keep their models in the program's store.
  if (gui.options().setModelsEnvironment && platform::getEnv("OLLAMA_MODELS") != store)
    platform::setEnv("OLLAMA_MODELS", store);

  std::optional<std::string> exe = models::findOllamaExecutable(models::systemExecutableSearch());
  if (!exe) {
    gui.setStatus(models::texts::kOllamaNotFound);
    showError(models::texts::kOllamaNotFoundDialog);
    return;
  }

  auto listed = platform::runProcess(*exe, {"list"}, token);
  if (token.stopped()) return;
  if (listed && listed->exitCode == 0 && !listed->crashed &&
      models::listOutputContains(listed->stdoutText, model)) {
    gui.setStatus(models::texts::alreadyInstalled(model));
    return;
  }
  if (!listed) base::logLine("ollama list failed: " + listed.error().message());

  models::PullProgressTracker tracker(model);
  auto onRaw = [](const std::string& raw) { base::logLine(models::texts::logPullLine(raw)); };
  auto onLine = [&](const ollama::PullProgressLine& line) {
    if (!line.error.empty()) return;  // reported once the stream has ended
    auto display = tracker.update({line.status, line.digest, line.total, line.completed});
    if (!display) return;
    base::logLine(models::logParsedPhase(display->phase));
    const int value = static_cast<int>(std::lround(display->value * 1000));
    const QString label = qs(display->label);
    // Waiting here paces the reading to what the window has shown.
    runOnGuiAndWait(&gui, [&gui, &st, generation, value, label] {
      if (!isCurrentDownload(*st, generation)) return;
      gui.downloadProgress->setValue(value);
      gui.downloadLabel->setText(label);
    });
  };
  auto pulled = gui.client().pull(model, token, onLine, onRaw);

  // A cancel (or the window closing) ends the task without a message of its own.
  if (token.stopped()) return;

  if (!pulled) {
    gui.setStatus(models::texts::kFailedToStartDownload);
    showError(models::texts::failedToStartDownload(pulled.error().message()));
    return;
  }
  const base::Error* readError = pulled->readError ? &*pulled->readError : nullptr;
  if (auto detail = models::pullFailureDetail(pulled->status, pulled->errorText, readError)) {
    showError(models::texts::downloadFailed(model, *detail));
    gui.setStatus(models::texts::kDownloadFailed);
    return;
  }

  gui.modelRegistry->UpdateInstallStatus(model, true);
  const std::string done = models::texts::downloadedSuccessfully(model);
  runOnGuiAndWait(&gui, [&gui, done] {
    gui.statusLabel->setText(qs(done));
    gui.updateModelButton();
    gui.showNotification(kNotifySuccess, models::texts::kSuccessTitle, done);
  });
  gui.loadModels();
}

}  // namespace

// --- discovery ---

void ChatGUI::loadModels() {
  tasks().start([this](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    loadModelsSynchronously(token);
    // The server may still be starting: try again for a while until it reports a model.
    for (int i = 0; i < kStartupRetries && !token.stopped(); ++i) {
      if (models::hasInstalledServerModel(*modelRegistry)) return;
      if (!token.sleepFor(kStartupRetryWait)) return;
      loadModelsSynchronously(token);
    }
  });
}

void ChatGUI::loadModelsSynchronously(const base::CancelToken& token) {
  if (token.stopped()) return;
  const auto tags = client_->tags(token.child(kTagsTimeout));
  if (token.stopped()) return;

  std::vector<std::string> dirs;
  std::string current;
  if (!runOnGuiAndWait(this, [&] {
        dirs = models::directoriesToScan(modelsDir, modelDirectories);
        current = selectedModel;
      }))
    return;
  const std::string stored = loadSelectedModel();
  const models::DiscoveryOutcome outcome =
      models::runDiscoveryPass(*modelRegistry, tags, dirs, stored, current, logLines);

  runOnGuiAndWait(this, [&] {
    // Only a restored choice is applied, so a model picked while the pass ran stays.
    if (outcome.selectedModel != current) selectedModel = outcome.selectedModel;
    if (outcome.button) updateModelButton();
    if (outcome.status && statusLabel) statusLabel->setText(qs(*outcome.status));
  });
}

void ChatGUI::updateModelButton() {
  if (!onGuiThread()) {
    postToGui(this, [this] { updateModelButton(); });
    return;
  }
  if (!modelSelectButton) return;
  const models::ModelButtonState state = models::modelButtonState(selectedModel, *modelRegistry);
  modelSelectButton->setText(qs(state.text));
  modelSelectButton->setAccessibleName(qs(state.text));
  setImportance(modelSelectButton, importanceOf(state.emphasis));
  modelSelectButton->update();
}

void ChatGUI::saveSelectedModel() {
  models::saveSelectedModel(*prefs_, selectedModel);
}

std::string ChatGUI::loadSelectedModel() const {
  return models::loadSelectedModel(*prefs_);
}

void ChatGUI::saveModelDirectories() {
  models::saveModelDirectories(*prefs_, modelDirectories);
}

void ChatGUI::loadModelDirectories() {
  const std::string stored = prefs_->stringOr(base::prefkeys::kModelDirectories, "");
  if (!stored.empty() && !models::decodeModelDirectories(stored))
    base::logLine("Ignoring stored model directories that do not decode: " + stored);
  modelDirectories = models::loadModelDirectories(*prefs_);
}

bool ChatGUI::hasLocalModel(const std::string& name) const {
  if (!isSafeModelName(name)) {
    base::logLine("Refusing model name that leaves the models folder: " + name);
    return false;
  }
  return models::hasLocalModel(name, modelsDir, platform::getEnv("OLLAMA_MODELS").value_or(""),
                               platform::homeDir());
}

// --- the selector ---

void ChatGUI::showModelSelectionDialog() {
  auto st = stateOf(modelUi_);
  if (st->selectorDialog && st->selectorDialog->isVisible()) {
    st->selectorDialog->raise();
    st->selectorDialog->activateWindow();
    return;
  }

  ModelSelectorView::Callbacks callbacks;
  callbacks.onOpenStateChanged = [this](const models::OpenState& open) {
    models::saveExpandedCategories(*prefs_, open);
  };
  callbacks.onModelChosen = [this, st](const models::ModelInfo& model) {
    if (st->selectorDialog) st->selectorDialog->reject();
    selectedModel = model.name;
    saveSelectedModel();
    updateModelButton();
    if (!model.isInstalled) downloadModelWithProgress(model.name);
  };
  auto* view = new ModelSelectorView(*modelRegistry, models::loadExpandedCategories(*prefs_),
                                     std::move(callbacks));

  CustomDialogOptions options;
  options.title = models::texts::kSelectorTitle;
  options.content = view;
  options.dismissText = "Close";
  options.size = QSize(500, 600);
  QDialog* dialog = showCustomDialog(window, std::move(options));
  dialog->setObjectName("modelSelectionDialog");
  st->selectorDialog = dialog;
  view->filterEntry()->setFocus();

  // The pass asks the server and walks the model folders: off the GUI thread, with the
  // list filled in when it ends.
  QPointer<ModelSelectorView> guard(view);
  tasks().start([this, guard](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    loadModelsSynchronously(token);
    if (token.stopped()) return;
    postToGui(this, [guard] {
      if (guard) guard->showModels();
    });
  });
}

// --- downloads ---

void ChatGUI::showModelDownloadDialog() {
  auto* view = new ModelDownloadView();
  QPointer<ModelDownloadView> guard(view);

  CustomDialogOptions options;
  options.title = models::texts::kDownloadDialogTitle;
  options.content = view;
  options.dismissText = models::texts::kCancelButton;
  options.confirmText = models::texts::kDownloadButton;
  options.size = QSize(400, 500);
  options.onClosed = [this, guard](bool confirmed) {
    if (!confirmed || !guard) return;
    const std::string model = guard->modelText();  // as typed, not trimmed
    if (!model.empty()) downloadModelWithProgress(model);
  };
  QDialog* dialog = showCustomDialog(window, std::move(options));
  dialog->setObjectName("modelDownloadDialog");
  view->entry()->setFocus();
}

void ChatGUI::downloadModelWithProgress(const std::string& model) {
  auto st = stateOf(modelUi_);
  const base::CancelToken cancel;
  uint64_t generation = 0;
  bool busy = false;
  {
    std::lock_guard lock(st->downloadMutex);
    busy = st->isDownloading;
    if (!busy) {
      st->isDownloading = true;
      st->downloadCancel = cancel;
      generation = ++st->downloadGeneration;
    }
  }
  if (busy) {
    setStatus(models::texts::kAlreadyDownloading);
    return;
  }

  const QString label = qs(models::texts::downloading(model));
  runOnGuiAndWait(this, [this, label] {
    downloadLabel->setText(label);
    downloadProgress->setValue(0);
    downloadContainer->show();
  });

  tasks().start([this, st, generation, model, cancel](std::stop_token stop) {
    // Closing the window stops the download like the cancel button does.
    const base::CancelToken token = cancel.linkedTo(stop);
    runDownload(*this, st, generation, model, token);
  });
}

void ChatGUI::cancelDownload() {
  auto st = stateOf(modelUi_);
  {
    std::lock_guard lock(st->downloadMutex);
    if (!st->isDownloading) return;
    if (st->downloadCancel) st->downloadCancel->cancel();
    st->isDownloading = false;
    st->downloadCancel.reset();
  }
  auto show = [this] {
    downloadContainer->hide();
    statusLabel->setText(models::texts::kDownloadCancelled);
  };
  if (onGuiThread())
    show();
  else
    postToGui(this, show);
}

// --- model folders ---

void ChatGUI::showModelDirectoriesDialog() {
  auto view = std::make_shared<QPointer<ModelDirectoriesView>>();
  auto dialogRef = std::make_shared<QPointer<QDialog>>();
  auto setStatusNow = [this](const char* text) { statusLabel->setText(text); };

  ModelDirectoriesView::Callbacks callbacks;
  callbacks.onRemove = [this, view, setStatusNow](int row) {
    if (row < 1 || static_cast<std::size_t>(row - 1) >= modelDirectories.size()) return;
    modelDirectories.erase(modelDirectories.begin() + (row - 1));
    saveModelDirectories();
    if (*view) (*view)->setDirectories(modelsDir, modelDirectories);
    setStatusNow("Model directory removed");
  };
  callbacks.onAdd = [this, view, setStatusNow] {
    fileDialogs().chooseFolder(
        window, "Add Directory", [this, view, setStatusNow](std::optional<std::string> path) {
          if (!path || path->empty()) return;
          if (std::find(modelDirectories.begin(), modelDirectories.end(), *path) !=
              modelDirectories.end()) {
            setStatusNow("Directory already added");
            return;
          }
          modelDirectories.push_back(*path);
          saveModelDirectories();
          if (*view) (*view)->setDirectories(modelsDir, modelDirectories);
          setStatusNow("Model directory added");
        });
  };
  callbacks.onScan = [this, dialogRef] {
    QPointer<QDialog> scanning =
        showScanningDialog(*dialogRef ? static_cast<QWidget*>(dialogRef->data()) : window);
    const std::string remembered = selectedModel;
    tasks().start([this, scanning, remembered](std::stop_token stop) {
      const base::CancelToken token = base::CancelToken().linkedTo(stop);
      if (!runOnGuiAndWait(this, [this] {
            modelSelectButton->setText(models::texts::kScanning);
            modelSelectButton->setAccessibleName(models::texts::kScanning);
          }))
        return;
      // The pause lets the user see that a scan happens even when it is quick.
      if (!token.sleepFor(kScanWait)) return;
      loadModelsSynchronously(token);
      if (token.stopped()) return;
      const std::string stored = remembered.empty() ? loadSelectedModel() : remembered;
      runOnGuiAndWait(this, [this, scanning, stored] {
        if (scanning) scanning->reject();
        selectedModel = stored;
        updateModelButton();
      });
    });
  };

  auto* content = new ModelDirectoriesView(std::move(callbacks));
  content->setDirectories(modelsDir, modelDirectories);
  *view = content;

  CustomDialogOptions options;
  options.title = "Model Directories";
  options.content = content;
  options.dismissText = "Close";
  options.size = QSize(800, 500);
  QDialog* dialog = showCustomDialog(window, std::move(options));
  dialog->setObjectName("modelDirectoriesDialog");
  *dialogRef = dialog;
}

}  // namespace parlenza::ui
