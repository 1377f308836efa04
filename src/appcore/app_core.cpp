#include "appcore/app_core.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "appcore/conversation_controller.h"
#include "appcore/gui_post.h"
#include "appcore/knowledge_controller.h"
#include "appcore/models_controller.h"
#include "appcore/monitor_controller.h"
#include "appcore/onboarding_controller.h"
#include "appcore/prompts_controller.h"
#include "appcore/runtime_controller.h"
#include "appcore/search_controller.h"
#include "appcore/updates_controller.h"
#include "base/log.h"
#include "platform/platform.h"

namespace parlenza::appcore {

// Lives as long as the write queue may report (it may outlive the core briefly).
struct AppCore::SaveNotices {
  // Guards both fields below. It is held while core is used, so the destructor cannot finish
  // clearing the pointer in the middle of a report.
  std::mutex mutex;
  AppCore* core = nullptr;
  std::set<std::string> failing;  // files whose last save failed and the user was told

  void writeEnded(const std::string& path, const std::string& what, const base::Status& status) {
    std::lock_guard lock(mutex);
    std::string text;
    if (!status.ok()) {
      // Once per file: a disk that stays full must not fill the log at every reply.
      if (!failing.insert(path).second) return;
      text = "Could not save " + what + " to " + path + ": " + status.error().message() +
             " (tried again at the next change)";
    } else {
      if (failing.erase(path) == 0) return;
      text = "Saved " + what + " to " + path + " again";
    }
    base::logLine(text);
    if (!core) return;
    core->setStatus(text);
    // The status line alone is overwritten by the next "Ready": the user went on writing,
    // unaware that none of it reached the disk.
    if (!status.ok()) core->notify(NoticeKind::Warning, "Could Not Save", text);
  }
};

AppCore::AppCore(AppCoreOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // A caller may have set the clock to null; now() would then throw on calling an empty function.
  if (!options_.clock) options_.clock = [] { return base::Timestamp::now(); };
  prefs_ = options_.prefs ? options_.prefs
                          : std::shared_ptr<base::Preferences>(base::openUserPreferences());
  client_ = std::make_unique<ollama::Client>(
      options_.endpoint ? *options_.endpoint : ollama::Endpoint::fromEnvironment());
  saveNotices_ = std::make_shared<SaveNotices>();
  saveNotices_->core = this;
  // The callback holds the notices by shared pointer and not the core, because others share the
  // queue and it may report after the core is gone.
  writeQueue_ = std::make_shared<base::WriteQueue>(
      options_.saveFile, [notices = saveNotices_](const std::string& path, const std::string& what,
                                                  const base::Status& status) {
        notices->writeEnded(path, what, status);
      });
  // The controllers come after the preferences, client and queue because they use the core while
  // being built: ConversationController's constructor already takes the shared write queue.
  conversation_ = std::make_unique<ConversationController>(*this);
  models_ = std::make_unique<ModelsController>(*this);
  knowledge_ = std::make_unique<KnowledgeController>(*this);
  prompts_ = std::make_unique<PromptsController>(*this);
  runtime_ = std::make_unique<RuntimeController>(*this);
  updates_ = std::make_unique<UpdatesController>(*this);
  monitor_ = std::make_unique<MonitorController>(*this);
  onboarding_ = std::make_unique<OnboardingController>(*this);
  search_ = std::make_unique<SearchController>(*this);
  // Either signal may come while the other condition is still open. That is harmless: send()
  // checks both again and parks the text until the next signal.
  connect(knowledge_.get(), &KnowledgeController::attachmentsReady, conversation_.get(),
          &ConversationController::resumeWaitingSend);
  connect(knowledge_.get(), &KnowledgeController::ready, conversation_.get(),
          &ConversationController::resumeWaitingSend);
}

AppCore::~AppCore() {
  shutdown();
  // From here on a late write report is only logged.
  std::lock_guard lock(saveNotices_->mutex);
  saveNotices_->core = nullptr;
}

void AppCore::shutdown() {
  if (shuttingDown_.exchange(true)) return;
  // Nothing may wait for an answer that will never come.
  std::vector<QuestionPtr> open;
  {
    std::lock_guard lock(questionsMutex_);
    for (auto& weak : openQuestions_)
      if (auto q = weak.lock()) open.push_back(std::move(q));
    openQuestions_.clear();
  }
  for (auto& q : open) q->withdraw();
  if (conversation_) conversation_->cancel();
  tasks_.stopAll();
  // Every change the user made reaches the disk before the program ends.
  if (conversation_) {
    conversation_->settleRepliesAtQuit();
    conversation_->storeOpenChatIfChanged();
  }
  writeQueue_->flush();
}

void AppCore::setStatus(const std::string& text) {
  // Direct on the GUI thread, so a text set there is never overtaken by an older queued one.
  if (onGuiThread()) {
    status_ = text;
    emit statusChanged(QString::fromStdString(text));
    return;
  }
  postToGui(this, [this, text] { setStatus(text); });
}

void AppCore::showError(const std::string& text) {
  // Posted even from the GUI thread, unlike a status text. The lambda copies the string, as the
  // caller's may be gone when it runs.
  postToGui(this, [this, text] { emit errorRaised(QString::fromStdString(text)); });
}

void AppCore::notify(NoticeKind kind, const std::string& title, const std::string& text) {
  postToGui(this, [this, kind, title, text] {
    emit notificationRaised(static_cast<int>(kind), QString::fromStdString(title),
                            QString::fromStdString(text));
  });
}

void AppCore::inform(const std::string& title, const std::string& text) {
  postToGui(this, [this, title, text] {
    emit informationRaised(QString::fromStdString(title), QString::fromStdString(text));
  });
}

base::Status AppCore::openURL(const std::string& url) {
  // The address is checked before the injected opener is chosen, so a replacement never receives a
  // refused one.
  base::Status opened =
      !platform::isWebAddress(url)
          ? base::Status(base::Error("not a web address", base::ErrorKind::Generic))
          : (options_.openURL ? options_.openURL(url) : platform::openURL(url));
  if (!opened.ok()) {
    // Said where the user looks: a click that opens nothing would look like a dead control.
    const std::string shown = url.substr(0, 200);
    base::logLine("Could not open " + shown + ": " + opened.error().message());
    setStatus("Could not open " + shown + ": " + opened.error().message());
  }
  return opened;
}

QuestionPtr AppCore::ask(const std::string& title, const std::string& text, bool destructive,
                         Question::OnAnswer onAnswer) {
  auto question = std::make_shared<Question>(title, text, destructive, std::move(onAnswer));
  // Withdrawn at once and never published, so a caller that goes on to wait is not left hanging.
  if (isShuttingDown()) {
    question->withdraw();
    return question;
  }
  {
    std::lock_guard lock(questionsMutex_);
    // Dead and settled entries are swept at each new question, which keeps the list from growing
    // over a long run.
    std::erase_if(openQuestions_, [](const std::weak_ptr<Question>& w) {
      auto q = w.lock();
      return !q || q->settled();
    });
    openQuestions_.push_back(question);
  }
  if (onGuiThread())
    publishQuestion(question);
  else
    postToGui(this, [this, question] { publishQuestion(question); });
  return question;
}

void AppCore::publishQuestion(const QuestionPtr& question) {
  // A question posted from a task may have been withdrawn before the GUI thread got here; its
  // dialog must not appear.
  if (question->settled()) return;
  emit questionAsked(question);
}

std::optional<bool> AppCore::askAndWait(const std::string& title, const std::string& text,
                                        const base::CancelToken& token) {
  QuestionPtr question = ask(title, text, /*destructive=*/false, {});
  // The answer comes from the view, so waiting here on the GUI thread would hold up the very loop
  // that delivers it.
  auto answer = question->waitForAnswer(token);
  // A wait that ended without an answer takes its dialog away.
  if (!answer) question->withdraw();
  return answer;
}

}  // namespace parlenza::appcore
