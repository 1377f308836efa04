#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appcore/question.h"
#include "appcore/runtime_options.h"
#include "appcore/task_runner.h"
#include "base/preferences.h"
#include "base/time.h"
#include "base/write_queue.h"
#include "documents/attachments.h"
#include "monitor/system_monitor.h"
#include "ollama/client.h"
#include "platform/app_paths.h"
#include "updater/updater.h"

namespace parlenza::appcore {

class ConversationController;
class ModelsController;
class KnowledgeController;
class PromptsController;
class RuntimeController;
class UpdatesController;
class MonitorController;
class OnboardingController;
class SearchController;

/** What the program entry or a test chooses when it builds the application core. */
struct AppCoreOptions {
  platform::AppPaths paths = platform::AppPaths::fromRunningProgram();
  /** Preference store; null means the user's store. */
  std::shared_ptr<base::Preferences> prefs;
  /** Server address; unset means OLLAMA_HOST or the default. */
  std::optional<ollama::Endpoint> endpoint;
  /** Whole-request limit of a chat request. */
  std::chrono::milliseconds requestDeadline{std::chrono::minutes(2)};
  /** Limits of the requests made while preparing a message. */
  std::chrono::milliseconds retrievalTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds contextLengthTimeout{std::chrono::seconds(30)};
  /** Limit of one model list request (a server that accepts and never answers). */
  std::chrono::milliseconds tagsTimeout{std::chrono::seconds(10)};
  /** Set OLLAMA_MODELS in the process environment. */
  bool setModelsEnvironment = true;
  /** The current time; injectable for tests. */
  std::function<base::Timestamp()> clock = [] { return base::Timestamp::now(); };
  /** How files are written (tests inject failures); null means atomically to disk. */
  base::WriteQueue::SaveFunction saveFile;
  /** Runs on the loading tasks before the stored files are read (tests hold them up). */
  std::function<void()> beforeLoadingStoredFiles;
  /** Reads an attached file into text (tests hold it up); null means the extractors. */
  std::function<documents::Attachment(const std::string& path)> readAttachment;
  /** The release manifest; empty means PARLENZA_UPDATE_MANIFEST_URL or the built-in address. */
  std::string updateManifestURL;
  /** Whole-request limit of the update check. */
  std::chrono::milliseconds updateTimeout = updater::kManifestTimeout;
  /** Where the system monitor reads the machine's figures, and its timing. */
  monitor::SamplingOptions monitor;
  /** Opens a web address in the browser; null means the system's (tests record instead). */
  std::function<base::Status(const std::string& url)> openURL;
  /** The model server's start-up sequence, installer and banner. */
  RuntimeOptions runtime;
};

/** The kinds of notification a controller can raise. */
enum class NoticeKind { Success = 0, Info = 1, Warning = 2, Error = 3 };

/**
 * The application without its window: it owns the server client, the stores, the
 * preferences, the write queue, the background tasks and one controller per feature.
 * Controllers live on the GUI thread; their public operations are called there, and
 * they report through signals emitted there. Work that blocks runs on background
 * tasks, which hand their results back with postToGui and never wait for the GUI
 * thread.
 */
class AppCore : public QObject {
  Q_OBJECT

 public:
  explicit AppCore(AppCoreOptions options, QObject* parent = nullptr);
  ~AppCore() override;

  /** Stops every background task, withdraws open questions and finishes queued
   *  writes. Called by the destructor; safe to call twice. */
  void shutdown();
  bool isShuttingDown() const { return shuttingDown_.load(); }

  ConversationController& conversation() { return *conversation_; }
  ModelsController& models() { return *models_; }
  KnowledgeController& knowledge() { return *knowledge_; }
  PromptsController& prompts() { return *prompts_; }
  RuntimeController& runtime() { return *runtime_; }
  UpdatesController& updates() { return *updates_; }
  MonitorController& monitor() { return *monitor_; }
  OnboardingController& onboarding() { return *onboarding_; }
  SearchController& search() { return *search_; }

  const AppCoreOptions& options() const { return options_; }
  const platform::AppPaths& paths() const { return options_.paths; }
  base::Preferences& prefs() { return *prefs_; }
  const ollama::Client& client() const { return *client_; }
  TaskRunner& tasks() { return tasks_; }
  base::WriteQueue& writeQueue() { return *writeQueue_; }
  const std::shared_ptr<base::WriteQueue>& sharedWriteQueue() const { return writeQueue_; }
  base::Timestamp now() const { return options_.clock(); }

  /** Sets the status line; from any thread. */
  void setStatus(const std::string& text);
  /** The status line's text (GUI thread). */
  const std::string& status() const { return status_; }

  /** Shows an error to the user (from any thread). */
  void showError(const std::string& text);
  /** Shows a notification (from any thread). */
  void notify(NoticeKind kind, const std::string& title, const std::string& text);
  /** Shows an information box (from any thread). */
  void inform(const std::string& title, const std::string& text);
  /** Opens an http(s) address in the browser; anything else is refused. A failure is told in
   *  the status line and the log. */
  base::Status openURL(const std::string& url);

  /** Asks the user; `onAnswer` runs on the GUI thread with the answer (not at all when
   *  the question is withdrawn at quit). From any thread. */
  QuestionPtr ask(const std::string& title, const std::string& text, bool destructive,
                  Question::OnAnswer onAnswer);
  /** Asks the user from a background task and waits for the answer; nullopt when
   *  `token` fires or the program quits first. */
  std::optional<bool> askAndWait(const std::string& title, const std::string& text,
                                 const base::CancelToken& token);

 signals:
  void statusChanged(const QString& text);
  void errorRaised(const QString& text);
  void notificationRaised(int kind, const QString& title, const QString& text);
  void informationRaised(const QString& title, const QString& text);
  /** A question for the user; the view shows it and calls Question::answer. */
  void questionAsked(parlenza::appcore::QuestionPtr question);

 private:
  void publishQuestion(const QuestionPtr& question);

  AppCoreOptions options_;
  std::shared_ptr<base::Preferences> prefs_;
  std::unique_ptr<ollama::Client> client_;
  // Tells the user when a file could not be saved: once, until a save of it works again.
  struct SaveNotices;
  std::shared_ptr<SaveNotices> saveNotices_;
  std::shared_ptr<base::WriteQueue> writeQueue_;
  std::string status_;
  std::atomic<bool> shuttingDown_{false};

  // Questions not answered yet; withdrawn at quit so that nothing waits on them.
  std::mutex questionsMutex_;
  std::vector<std::weak_ptr<Question>> openQuestions_;

  std::unique_ptr<ConversationController> conversation_;
  std::unique_ptr<ModelsController> models_;
  std::unique_ptr<KnowledgeController> knowledge_;
  std::unique_ptr<PromptsController> prompts_;
  std::unique_ptr<RuntimeController> runtime_;
  std::unique_ptr<UpdatesController> updates_;
  std::unique_ptr<MonitorController> monitor_;
  std::unique_ptr<OnboardingController> onboarding_;
  std::unique_ptr<SearchController> search_;
  // Last: destroyed first, so no task outlives the controllers it uses.
  TaskRunner tasks_;
};

}  // namespace parlenza::appcore
