#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appcore/runtime_options.h"
#include "base/cancel_token.h"
#include "ollama/installer.h"

class QTimer;

namespace parlenza::appcore {

class AppCore;

/**
 * A progress dialog of the installer as the view shows it (GUI thread). The installer's
 * task changes it through posted calls; the view redraws on changed() and hands the
 * user's "Cancel" to cancel(). Deleted when the installer lets go of it.
 */
class ProgressDialogModel : public QObject {
  Q_OBJECT

 public:
  struct State {
    std::string title;
    std::string steps;
    std::string status;
    std::string detail;
    double progress = 0;
    bool visible = false;
  };

  ProgressDialogModel(std::string title, std::function<void()> onCancel, QObject* parent);
  const State& state() const { return state_; }
  /** The user dismissed the dialog. */
  void cancel();
  /** Applies a change (the installer's task, through the GUI thread). */
  void update(const std::function<void(State&)>& change);

 signals:
  void changed();

 private:
  State state_;
  std::function<void()> onCancel_;
};

/**
 * The model server on this machine: the start-up sequence (install when missing, start
 * the server, provision the embedding model), starting the server when a send found
 * nothing listening, and the promotional status line shown while the server downloads.
 * Lives on the GUI thread; the waiting runs on background tasks.
 */
class RuntimeController : public QObject {
  Q_OBJECT

 public:
  /** The model the knowledge base computes embeddings with. */
  static constexpr const char* kEmbeddingModel = "nomic-embed-text";

  explicit RuntimeController(AppCore& core);
  ~RuntimeController() override;

  ollama::OllamaInstaller& installer() { return *installer_; }

  /** Runs the start-up sequence on a background task once the event loop has run for
   *  the start-up delay. */
  void startInitialization();
  /** The start-up sequence itself, on the calling background task; `modelsDir` is the
   *  program's model store. */
  void initializeOllama(const base::CancelToken& token, const std::string& modelsDir);
  /** Whether the server answers with status 200 (from a background task). */
  bool checkOllamaInstalled(const base::CancelToken& token) const;

  /** The user agreed to start the server after a send failed: start it and wait for it on
   *  a background task; on failure offer to install it. The conversation learns how it
   *  went. While one start is under way, agreeing again joins it. */
  void startServerForUser();
  /** The status line while that start is under way. */
  static constexpr const char* kStartingServerStatus = "Starting Ollama...";

  // --- the promotional status line ---
  void startPromotionalDisplay();
  void stopPromotionalDisplay();
  bool isShowingPromo() const { return isShowingPromo_; }
  /** The six messages, in order. */
  static std::vector<std::string> promoMessages();

 signals:
  /** The server answers now (after startServerForUser). */
  void serverStarted();
  /** A progress dialog of the installer exists; the view shows it while it is visible. */
  void progressDialogCreated(parlenza::appcore::ProgressDialogModel* model);
  /** A small message dialog with "OK". */
  void styledInfoRaised(const QString& title, const QString& message);
  /** The styled error dialog. */
  void styledErrorRaised(const QString& text);
  /** The rotation began: the view closes the prompt dialog that is open. */
  void promotionStarted();
  /** The start-up sequence has ended (tests wait on it). */
  void initializationFinished();

 private:
  class Ui;

  void installForUser();
  void showPromoMessage();

  AppCore& core_;
  std::unique_ptr<Ui> ui_;
  std::unique_ptr<ollama::OllamaInstaller> installer_;

  bool startingServer_ = false;
  bool isShowingPromo_ = false;
  int promoIndex_ = 0;
  QTimer* promoTimer_ = nullptr;
};

}  // namespace parlenza::appcore
