#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "models/discovery.h"
#include "models/model_ref.h"
#include "models/model_registry.h"

namespace parlenza::appcore {

class AppCore;

/**
 * Which models exist, are installed and are chosen, and their downloads: discovery
 * passes (the server's list and the GGUF files in the model folders), the user's
 * choice, the model folders, and one download at a time with its progress.
 */
class ModelsController : public QObject {
  Q_OBJECT

 public:
  explicit ModelsController(AppCore& core);
  ~ModelsController() override;

  /** The program's model store: creates it and points OLLAMA_MODELS at it. */
  void prepareStore();
  /** Reads the user's model folders from the preferences. */
  void loadDirectories();

  models::ModelRegistry& registry() { return *registry_; }
  /** The model store (exeDir/resources/models). */
  const std::string& modelsDir() const { return modelsDir_; }
  const std::vector<std::string>& directories() const { return directories_; }

  // --- the choice (GUI thread) ---
  const models::ModelRef& selected() const { return selected_; }
  /** Sets the choice without storing it (a test or a restored choice). */
  void setSelected(models::ModelRef model);
  /** The user picked a model: stored, shown, and downloaded when it is not installed. */
  void choose(const models::ModelInfo& model);
  /** How the model button looks now. */
  models::ModelButtonState buttonState() const;
  /** The stored choice, or none. */
  models::ModelRef storedChoice() const;

  // --- discovery ---
  /** The start-up task: one pass, then retries while the server has no model yet. */
  void startDiscovery();
  /** One pass off the GUI thread; `done` runs on the GUI thread when it has ended. */
  void refresh(std::function<void()> done = {});
  /** The folders' "Scan" button: a short pause, a pass, then the remembered choice. */
  void scan(std::function<void()> done = {});
  /** Whether a pass has been started in this run (it reports discoveryFinished when it
   *  ends, whether it reached the server or not). */
  bool discoveryStarted() const { return discoveryStarted_; }
  /** Whether a model is present on disk (its manifest or a GGUF file). */
  bool hasLocalModel(const std::string& name) const;

  // --- model folders ---
  /** Adds a folder; false when it is already listed. */
  bool addDirectory(const std::string& path);
  void removeDirectory(std::size_t position);

  // --- downloads ---
  void download(const std::string& name);
  void cancelDownload();
  bool isDownloading() const;

 signals:
  /** The choice or the installed marks changed: the model button is drawn again. */
  void selectionChanged();
  /** A scan began: the button reads "Scanning..." until selectionChanged. */
  void scanStarted();
  /** A discovery pass ended. */
  void discoveryFinished();
  void directoriesChanged();
  void downloadStarted(const QString& label);
  void downloadProgress(int permille, const QString& label);
  /** The download ended (the bar hides); also after a cancel. */
  void downloadEnded();

 private:
  struct PassResult;
  /** One pass on the calling (background) thread. */
  std::shared_ptr<PassResult> runPass(const base::CancelToken& token,
                                      std::vector<std::string> dirs);
  void applyPass(const std::shared_ptr<PassResult>& result);
  void runDownload(uint64_t generation, std::string model, base::CancelToken token);
  void endDownload(uint64_t generation);
  void saveDirectories();

  AppCore& core_;
  std::unique_ptr<models::ModelRegistry> registry_;
  std::string modelsDir_;
  std::vector<std::string> directories_;
  models::ModelRef selected_;
  // Counts the user's picks; a pass that began before the newest pick does not
  // replace it with the stored choice.
  std::atomic<uint64_t> choiceVersion_{0};
  bool discoveryStarted_ = false;

  // The running download (GUI thread).
  bool downloading_ = false;
  std::optional<base::CancelToken> downloadCancel_;
  // Bumped by every download start: a task whose number is no longer current has
  // been cancelled and leaves the bar and the flag to its successor.
  uint64_t downloadGeneration_ = 0;
  // The newest progress of the running download, from its task to the GUI thread.
  std::mutex progressMutex_;
  std::optional<std::pair<int, std::string>> pendingProgress_;
  bool progressPosted_ = false;
};

}  // namespace parlenza::appcore
