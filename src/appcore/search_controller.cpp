// Search across the stored chats, and stepping through the matches of the open one.

#include "appcore/search_controller.h"

#include <memory>

#include "appcore/app_core.h"
#include "appcore/conversation_controller.h"
#include "appcore/gui_post.h"
#include "base/strings.h"

namespace parlenza::appcore {

SearchController::SearchController(AppCore& core) : core_(core) {
  // A reply stored or a chat deleted while the hits are shown: search again, so that
  // the list never offers what is no longer there.
  connect(&core_.conversation(), &ConversationController::sessionsChanged, this, [this] {
    if (isActive() && !sameAsSearched(core_.conversation().sessions())) run();
  });
  // Another chat opened: its matches are not the ones marked before.
  connect(&core_.conversation(), &ConversationController::conversationReplaced, this, [this] {
    if (current_) setCurrent(std::nullopt);
  });
}

SearchController::~SearchController() {
  if (running_) running_->cancel();
}

void SearchController::setQuery(const QString& text) {
  std::string query = base::trimmed(text.toStdString());
  queryText_ = text;
  if (query.empty()) {
    clear();
    return;
  }
  if (query == query_) return;
  query_ = std::move(query);
  run();
}

void SearchController::clear() {
  if (running_) running_->cancel();
  running_.reset();
  ++generation_;  // a result still on its way is dropped
  const bool had = !query_.empty() || !hits_.empty() || searching_;
  queryText_.clear();
  query_.clear();
  searched_.clear();
  searching_ = false;
  hits_.clear();
  hitSessions_.reset();
  if (current_) setCurrent(std::nullopt);
  if (had) emit resultsChanged();
}

void SearchController::run() {
  if (running_) running_->cancel();
  const std::uint64_t generation = ++generation_;
  const base::CancelToken token;
  running_ = token;
  searching_ = true;
  // The chats are shared immutably: the snapshot is one pointer per chat.
  auto sessions = std::make_shared<std::vector<chat::SessionPtr>>(core_.conversation().sessions());
  searched_ = *sessions;
  auto query = std::make_shared<chat::SearchQuery>(query_);
  core_.tasks().start([this, generation, token, sessions, query](std::stop_token stop) {
    const base::CancelToken linked = token.linkedTo(stop);
    auto hits = chat::searchSessions(*sessions, *query, linked);
    if (!hits) return;  // replaced by a newer search, or the program is closing
    auto result = std::make_shared<std::vector<chat::SearchHit>>(std::move(*hits));
    // The hits point into the snapshot: it goes along with them.
    postToGui(this, [this, generation, result, sessions] {
      onFinished(generation, std::move(*result), sessions);
    });
  });
}

void SearchController::onFinished(std::uint64_t generation, std::vector<chat::SearchHit> hits,
                                  std::shared_ptr<const std::vector<chat::SessionPtr>> sessions) {
  // Only the newest search may show its hits.
  if (generation != generation_) return;
  running_.reset();
  searching_ = false;
  hitSessions_ = std::move(sessions);
  hits_ = std::move(hits);
  emit resultsChanged();
}

bool SearchController::sameAsSearched(const std::vector<chat::SessionPtr>& sessions) const {
  // Opening a chat stores the one that was open, as a new but equal copy: that changes
  // nothing to search again for.
  if (sessions.size() != searched_.size()) return false;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const chat::SessionPtr& a = sessions[i];
    const chat::SessionPtr& b = searched_[i];
    if (a != b && (!a || !b || !(*a == *b))) return false;
  }
  return true;
}

std::vector<chat::MessageMatch> SearchController::openChatMatches() const {
  if (query_.empty()) return {};
  return chat::findInMessages(core_.conversation().messages(), chat::SearchQuery(query_));
}

void SearchController::openHit(std::size_t index) {
  if (index >= hits_.size()) return;
  const std::string id = hits_[index].sessionID();
  const std::optional<std::size_t> messageIndex = hits_[index].messageIndex;
  auto& conversation = core_.conversation();
  if (conversation.currentSessionID() != id) conversation.openChat(id);
  if (conversation.currentSessionID() != id) return;
  const auto matches = openChatMatches();
  std::optional<chat::MessageMatch> first;
  for (const auto& m : matches)
    if (!messageIndex || m.messageIndex == *messageIndex) {
      first = m;
      break;
    }
  setCurrent(first);
}

bool SearchController::nextMatch() {
  return step(+1);
}

bool SearchController::previousMatch() {
  return step(-1);
}

bool SearchController::step(int direction) {
  // Worked out afresh: the open chat may have changed since the last step.
  const auto matches = openChatMatches();
  if (matches.empty()) {
    setCurrent(std::nullopt);
    return false;
  }
  std::optional<std::size_t> at;
  if (current_) {
    for (std::size_t i = 0; i < matches.size(); ++i)
      if (matches[i].messageIndex == current_->messageIndex &&
          matches[i].ordinal == current_->ordinal) {
        at = i;
        break;
      }
  }
  std::size_t next;
  if (!at)
    next = direction > 0 ? 0 : matches.size() - 1;
  else if (direction > 0)
    next = (*at + 1) % matches.size();
  else
    next = (*at + matches.size() - 1) % matches.size();
  setCurrent(matches[next]);
  return true;
}

void SearchController::setCurrent(std::optional<chat::MessageMatch> match) {
  current_ = match;
  emit currentMatchChanged();
}

}  // namespace parlenza::appcore
