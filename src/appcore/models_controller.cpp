// Models: discovery, the choice, the model folders and downloads with progress.

#include "appcore/models_controller.h"

#include <algorithm>
#include <cmath>

#include "appcore/app_core.h"
#include "appcore/gui_post.h"
#include "base/files.h"
#include "base/log.h"
#include "models/download.h"
#include "models/local_models.h"
#include "models/model_preferences.h"
#include "ollama/locate.h"
#include "platform/platform.h"

namespace parlenza::appcore {

using namespace std::chrono_literals;

namespace {

// Waits between start-up passes while no server model is installed.
constexpr int kStartupRetries = 5;
constexpr auto kStartupRetryWait = 2s;
// The pause lets the user see that a scan happens even when it is quick.
constexpr auto kScanWait = 2s;

void logLines(const std::string& text) {
  base::logLine(text);
}

}  // namespace

/** What one discovery pass found, applied on the GUI thread. */
struct ModelsController::PassResult {
  bool stopped = false;
  models::DiscoveryOutcome outcome;
  uint64_t choiceVersion = 0;  // the user's choice when the pass began
};

ModelsController::ModelsController(AppCore& core)
    : core_(core), registry_(models::NewModelRegistry()) {
  modelsDir_ = core_.paths().modelsDir;
}

ModelsController::~ModelsController() = default;

void ModelsController::prepareStore() {
  (void)base::makeDirectories(base::joinPath(modelsDir_, ".ollama"));
  if (core_.options().setModelsEnvironment) platform::setEnv("OLLAMA_MODELS", modelsDir_);
  base::logLine("OLLAMA_MODELS set to: " + modelsDir_);
}

void ModelsController::loadDirectories() {
  base::Preferences& prefs = core_.prefs();
  const std::string stored = prefs.stringOr(base::prefkeys::kModelDirectories, "");
  if (!stored.empty() && !models::decodeModelDirectories(stored))
    base::logLine("Ignoring stored model directories that do not decode: " + stored);
  directories_ = models::loadModelDirectories(prefs);
}

void ModelsController::saveDirectories() {
  models::saveModelDirectories(core_.prefs(), directories_);
}

// --- the choice ---

void ModelsController::setSelected(models::ModelRef model) {
  selected_ = std::move(model);
  ++choiceVersion_;
  emit selectionChanged();
}

void ModelsController::choose(const models::ModelInfo& model) {
  // A model that would need a download while another runs is refused before it is chosen:
  // the button would name a model that is neither installed nor coming.
  if (!model.isInstalled && downloading_) {
    core_.setStatus(models::texts::kAlreadyDownloading);
    return;
  }
  selected_ = models::ModelRef::fromName(model.name);
  ++choiceVersion_;
  models::saveSelectedModel(core_.prefs(), selected_.registryName());
  emit selectionChanged();
  if (!model.isInstalled) download(model.name);
}

models::ModelButtonState ModelsController::buttonState() const {
  return models::modelButtonState(selected_.registryName(), *registry_);
}

models::ModelRef ModelsController::storedChoice() const {
  return models::ModelRef::fromName(models::loadSelectedModel(core_.prefs()));
}

bool ModelsController::hasLocalModel(const std::string& name) const {
  return models::hasLocalModel(name, modelsDir_, platform::getEnv("OLLAMA_MODELS").value_or(""),
                               platform::homeDir());
}

// --- discovery ---

std::shared_ptr<ModelsController::PassResult> ModelsController::runPass(
    const base::CancelToken& token, std::vector<std::string> dirs) {
  auto result = std::make_shared<PassResult>();
  result->choiceVersion = choiceVersion_.load();
  const auto tags = core_.client().tags(token.child(core_.options().tagsTimeout));
  if (token.stopped()) {
    result->stopped = true;
    return result;
  }
  // The choice is decided on the GUI thread, where the user may have picked a model
  // while the pass ran; here only the stored choice is offered for restoring.
  const std::string stored = models::loadSelectedModel(core_.prefs());
  result->outcome = models::runDiscoveryPass(*registry_, tags, dirs, stored, "", logLines);
  return result;
}

void ModelsController::applyPass(const std::shared_ptr<PassResult>& result) {
  if (result->stopped) return;
  const models::DiscoveryOutcome& outcome = result->outcome;
  // A restored choice is applied only when the user has not picked a model while the
  // pass ran: the user's pick wins.
  if (result->choiceVersion == choiceVersion_.load() && !outcome.selectedModel.empty())
    selected_ = models::ModelRef::fromName(outcome.selectedModel);
  if (outcome.button) emit selectionChanged();
  if (outcome.status) core_.setStatus(*outcome.status);
  emit discoveryFinished();
}

void ModelsController::refresh(std::function<void()> done) {
  discoveryStarted_ = true;
  const auto dirs = models::directoriesToScan(modelsDir_, directories_);
  core_.tasks().start([this, dirs, done = std::move(done)](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    auto result = runPass(token, dirs);
    if (result->stopped) return;
    postToGui(this, [this, result, done] {
      applyPass(result);
      if (done) done();
    });
  });
}

void ModelsController::startDiscovery() {
  discoveryStarted_ = true;
  const auto dirs = models::directoriesToScan(modelsDir_, directories_);
  core_.tasks().start([this, dirs](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    for (int attempt = 0; attempt <= kStartupRetries; ++attempt) {
      // The server may still be starting: try again for a while until it reports a model.
      if (attempt > 0) {
        if (models::hasInstalledServerModel(*registry_)) return;
        if (!token.sleepFor(kStartupRetryWait)) return;
      }
      auto result = runPass(token, dirs);
      if (result->stopped) return;
      postToGui(this, [this, result] { applyPass(result); });
    }
  });
}

void ModelsController::scan(std::function<void()> done) {
  discoveryStarted_ = true;
  const auto dirs = models::directoriesToScan(modelsDir_, directories_);
  const models::ModelRef remembered = selected_;
  emit scanStarted();
  core_.tasks().start([this, dirs, remembered, done = std::move(done)](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    if (!token.sleepFor(kScanWait)) return;
    auto result = runPass(token, dirs);
    if (result->stopped) return;
    postToGui(this, [this, result, remembered, done] {
      applyPass(result);
      // The choice before the scan stays (or the stored one when there was none).
      selected_ = remembered.empty() ? storedChoice() : remembered;
      emit selectionChanged();
      if (done) done();
    });
  });
}

// --- model folders ---

bool ModelsController::addDirectory(const std::string& path) {
  if (std::find(directories_.begin(), directories_.end(), path) != directories_.end()) return false;
  directories_.push_back(path);
  saveDirectories();
  emit directoriesChanged();
  return true;
}

void ModelsController::removeDirectory(std::size_t position) {
  if (position >= directories_.size()) return;
  directories_.erase(directories_.begin() + static_cast<std::ptrdiff_t>(position));
  saveDirectories();
  emit directoriesChanged();
}

// --- downloads ---

bool ModelsController::isDownloading() const {
  return downloading_;
}

void ModelsController::download(const std::string& name) {
  if (downloading_) {
    core_.setStatus(models::texts::kAlreadyDownloading);
    return;
  }
  downloading_ = true;
  const base::CancelToken cancel;
  downloadCancel_ = cancel;
  const uint64_t generation = ++downloadGeneration_;
  {
    std::lock_guard lock(progressMutex_);
    pendingProgress_.reset();
  }
  emit downloadStarted(QString::fromStdString(models::texts::downloading(name)));
  core_.tasks().start([this, generation, name, cancel](std::stop_token stop) {
    // Closing the window stops the download like the cancel button does.
    runDownload(generation, name, cancel.linkedTo(stop));
  });
}

void ModelsController::cancelDownload() {
  if (!downloading_) return;
  if (downloadCancel_) downloadCancel_->cancel();
  downloading_ = false;
  downloadCancel_.reset();
  emit downloadEnded();
  core_.setStatus(models::texts::kDownloadCancelled);
}

void ModelsController::endDownload(uint64_t generation) {
  // A cancelled download's end must not touch a newer download's bar and flag.
  if (generation != downloadGeneration_ || !downloading_) return;
  downloading_ = false;
  downloadCancel_.reset();
  emit downloadEnded();
}

void ModelsController::runDownload(uint64_t generation, std::string model,
                                   base::CancelToken token) {
  // However the task ends, the GUI thread frees the slot and hides the bar.
  struct Closing {
    ModelsController* self;
    uint64_t generation;
    ~Closing() {
      postToGui(self, [self = self, generation = generation] { self->endDownload(generation); });
    }
  } closing{this, generation};

  const std::string store = modelsDir_;
  if (auto made = base::makeDirectories(base::joinPath(store, ".ollama")); !made) {
    core_.setStatus(models::texts::storeError(made.error().message()));
    return;
  }
  // Servers started from now on keep their models in the program's store.
  if (core_.options().setModelsEnvironment && platform::getEnv("OLLAMA_MODELS") != store)
    platform::setEnv("OLLAMA_MODELS", store);

  auto exe = ollama::findOllamaExecutable(ollama::LocateEnvironment::system(core_.paths().dataDir));
  if (!exe) {
    core_.setStatus(models::texts::kOllamaNotFound);
    core_.showError(models::texts::kOllamaNotFoundDialog);
    return;
  }

  auto listed = platform::runProcess(*exe, {"list"}, token);
  if (token.stopped()) return;
  if (listed && listed->exitCode == 0 && !listed->crashed &&
      models::listOutputContains(listed->stdoutText, model)) {
    core_.setStatus(models::texts::alreadyInstalled(model));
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
    // The bar shows the newest progress; a fast stream does not queue up stale ones.
    bool post = false;
    {
      std::lock_guard lock(progressMutex_);
      pendingProgress_ = std::make_pair(value, display->label);
      post = !progressPosted_;
      progressPosted_ = true;
    }
    if (!post) return;
    postToGui(this, [this, generation] {
      std::optional<std::pair<int, std::string>> progress;
      {
        std::lock_guard lock(progressMutex_);
        progress = std::move(pendingProgress_);
        pendingProgress_.reset();
        progressPosted_ = false;
      }
      if (progress && generation == downloadGeneration_ && downloading_)
        emit downloadProgress(progress->first, QString::fromStdString(progress->second));
    });
  };
  auto pulled = core_.client().pull(model, token, onLine, onRaw);

  // A cancel (or the window closing) ends the task without a message of its own.
  if (token.stopped()) return;

  if (!pulled) {
    core_.setStatus(models::texts::kFailedToStartDownload);
    core_.showError(models::texts::failedToStartDownload(pulled.error().message()));
    return;
  }
  const base::Error* readError = pulled->readError ? &*pulled->readError : nullptr;
  if (auto detail = models::pullFailureDetail(pulled->status, pulled->errorText, readError)) {
    core_.showError(models::texts::downloadFailed(model, *detail));
    core_.setStatus(models::texts::kDownloadFailed);
    return;
  }

  registry_->UpdateInstallStatus(model, true);
  const std::string done = models::texts::downloadedSuccessfully(model);
  postToGui(this, [this, done] {
    core_.setStatus(done);
    emit selectionChanged();
    core_.notify(NoticeKind::Success, models::texts::kSuccessTitle, done);
    refresh();
  });
}

}  // namespace parlenza::appcore
