/*
 * Keeps two separate states: a list of immutable stored sessions, and a mutable working copy of
 * the open conversation. Edits to the open conversation touch only the working copy until
 * saveCurrentChat() builds a new session from it and puts that in the list. Every change to a
 * stored session replaces its pointer with a changed copy, then persist() hands a snapshot of the
 * list to the callback. Moving to another chat swaps the working copy, so unsaved changes have to
 * be stored first, except where the chat is being deleted.
 */
#include "chat/session_store.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/ids.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "chat/reasoning.h"

namespace parlenza::chat {

std::string deleteChatConfirmation(std::string_view title) {
  std::string text = "Are you sure you want to delete \"";
  text += title;
  text += "\"?\nThis action cannot be undone.";
  return text;
}

std::string deleteAllChatsConfirmation(int count) {
  return base::strprintf(
      "Are you sure you want to delete all %d chat sessions?\nThis action cannot be undone.",
      count);
}

// A cut title still has at most 50 bytes: 47 of text and the three dots.
std::string deriveChatTitle(const std::vector<Message>& messages) {
  for (const Message& m : messages)
    if (m.role == kRoleUser) return base::truncateUtf8(m.content, 50, 47);
  return kUntitledChat;
}

// Strips the derived title, then any number of " (copy)" endings of 7 bytes each. With a first
// user message "Hello", the title "Hello (copy) (copy)" leaves nothing and is automatic, while
// "Hello again" leaves " again" and is not. A title the user typed that equals the derived one
// also counts as automatic.
bool isAutomaticTitle(std::string_view title, const std::vector<Message>& messages) {
  const std::string derived = deriveChatTitle(messages);
  if (!title.starts_with(derived)) return false;
  std::string_view rest = title.substr(derived.size());
  while (rest.starts_with(" (copy)")) rest.remove_prefix(7);
  return rest.empty();
}

base::Timestamp displayTime(const Message& m, const base::Timestamp& now) {
  return m.timestamp.isZero() ? now : m.timestamp;
}

// An empty clock or ID generator is replaced here, so later calls need no check; persist_ may stay
// empty and is tested in persist().
SessionStore::SessionStore(Persist persist, Clock clock, IdGenerator newID)
    : persist_(std::move(persist)),
      clock_(clock ? std::move(clock) : Clock(&base::Timestamp::now)),
      newID_(newID ? std::move(newID) : IdGenerator(&base::generateSessionID)) {}

void SessionStore::takeStoredSessions(std::vector<ChatSession> stored) {
  // These views point into the IDs of sessions that sessions_ owns on the heap, so growing the
  // vector does not invalidate them.
  std::unordered_set<std::string_view> taken;
  taken.reserve(sessions_.size() + stored.size());
  for (const SessionPtr& s : sessions_) taken.insert(s->id);
  sessions_.reserve(sessions_.size() + stored.size());
  for (ChatSession& session : stored) {
    // A chat without an ID, or with one that another chat has (a file edited or merged
    // by hand), could not be told apart: it opened another chat, its replies went
    // nowhere, and deleting one deleted both. It gets an ID of its own.
    if (session.id.empty() || taken.contains(session.id)) {
      std::string id = newID_();
      while (taken.contains(id)) id = newID_();
      // The number is the place the chat gets in the merged list, counting sessions that were
      // there before.
      base::logLine("Stored chat " + std::to_string(sessions_.size() + 1) + " had " +
                    (session.id.empty() ? std::string("no ID") : "the ID of another chat") +
                    "; it is kept as " + id);
      session.id = std::move(id);
    }
    sessions_.push_back(std::make_shared<const ChatSession>(std::move(session)));
    // The ID is inserted only after the move, from its final place: a view of session.id taken
    // earlier could dangle, since moving a short string copies its characters.
    taken.insert(sessions_.back()->id);
  }
}

// When two sessions share an ID, the first keeps it, so that is the one reopened. If the named
// chat is not listed, its ID stays current with no messages, and startNewChat() then has nothing
// to store. Fresh IDs reach the file with the next persist().
bool SessionStore::restore(ChatHistoryFile file) {
  sessions_.clear();
  takeStoredSessions(std::move(file.sessions));
  currentSessionID_ = std::move(file.currentSessionID);
  // The file already names this chat, so storeWhichChatIsOpen() writes nothing until another one
  // is opened.
  storedCurrentID_ = currentSessionID_;
  messages_.clear();
  if (currentSessionID_.empty()) return false;
  if (SessionPtr open = findSession(currentSessionID_)) {
    messages_ = open->messages;
    return true;
  }
  return false;
}

// The file's own choice of open chat is ignored, as a conversation is already under way.
void SessionStore::addStoredSessions(ChatHistoryFile file) {
  takeStoredSessions(std::move(file.sessions));
}

SessionPtr SessionStore::findSession(std::string_view id) const {
  for (const SessionPtr& s : sessions_)
    if (s->id == id) return s;
  return nullptr;
}

// Copies pointers, not messages. This holds only while stored sessions are never changed in place.
HistorySnapshot SessionStore::snapshot() const {
  return {sessions_, currentSessionID_};
}

void SessionStore::persist() {
  storedCurrentID_ = currentSessionID_;
  if (persist_) persist_(snapshot());
}

void SessionStore::storeWhichChatIsOpen() {
  // A new chat that is not in the list yet is skipped: naming it in the file would give the next
  // start nothing to reopen.
  if (storedCurrentID_ != currentSessionID_ && findSession(currentSessionID_)) persist();
}

// The returned reference lasts only until messages_ changes again.
const Message& SessionStore::addMessage(std::string role, std::string content) {
  messages_.push_back({std::move(role), std::move(content), clock_()});
  if (messages_.back().role == kRoleAssistant && !currentSessionID_.empty()) saveCurrentChat();
  return messages_.back();
}

void SessionStore::saveCurrentChat() {
  // A chat with only the welcome message stops here, so a new chat appears in the list only once
  // it has a second message.
  if (messages_.size() < 2) return;
  auto updated = std::make_shared<ChatSession>();
  updated->id = currentSessionID_;
  updated->title = deriveChatTitle(messages_);
  updated->messages = messages_;
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionPtr& s) { return s->id == currentSessionID_; });
  if (it != sessions_.end()) {
    // The old title is tested against the old stored messages, from which it was derived. Tested
    // against the new ones, an automatic title would pass for the user's own after the first user
    // message was edited.
    updated->created = (*it)->created;
    // A title the user gave the chat stays; one the program made follows the messages.
    if (!isAutomaticTitle((*it)->title, (*it)->messages)) updated->title = (*it)->title;
    *it = std::move(updated);
  } else {
    // The creation time is that of the first storing, not of opening the chat.
    updated->created = clock_();
    sessions_.insert(sessions_.begin(), std::move(updated));
  }
  persist();
}

void SessionStore::openNewChat() {
  currentSessionID_ = newID_();
  messages_.clear();
  addMessage(kRoleAssistant, kWelcomeMessage);
}

void SessionStore::startNewChat() {
  if (!messages_.empty() && !currentSessionID_.empty()) saveCurrentChat();
  openNewChat();
}

bool SessionStore::loadChat(std::string_view id) {
  // Leaving a chat stores it only when it changed: storing copies every message and
  // rewrites the history file, which for a chat holding a huge message is no small thing.
  if (!messages_.empty() && !currentSessionID_.empty() && openChatNeedsStoring()) saveCurrentChat();
  // Looked up after the save, which may have replaced the pointer of this very chat. For an
  // unknown ID the open conversation stays as it is, though it may have been stored.
  SessionPtr s = findSession(id);
  if (!s) return false;
  currentSessionID_ = s->id;
  messages_ = s->messages;
  return true;
}

std::optional<std::string> SessionStore::duplicateChat(std::string_view id,
                                                       const std::vector<Message>* messages) {
  SessionPtr source = findSession(id);
  if (!source) return std::nullopt;
  auto copy = std::make_shared<ChatSession>(*source);
  // Copied before loadChat() replaces messages_, so the caller may pass the store's own
  // messages().
  if (messages) copy->messages = *messages;
  copy->id = newID_();
  copy->title += " (copy)";
  copy->created = clock_();
  std::string newID = copy->id;
  sessions_.insert(sessions_.begin(), std::move(copy));
  // This snapshot still names the previous chat as open, because loadChat() comes after it;
  // storeWhichChatIsOpen() can write the new choice later.
  persist();
  loadChat(newID);
  return newID;
}

bool SessionStore::renameChat(std::string_view id, std::string_view title) {
  std::string name = base::trimmed(title);
  // One line, of a length the list and the file handle well.
  for (char& c : name)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  // Limit and kept length are both 200 because the suffix is empty and needs no room.
  name = base::truncateUtf8(name, 200, 200, "");
  if (name.empty()) return false;
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionPtr& s) { return s->id == id; });
  if (it == sessions_.end()) return false;
  // An unchanged title counts as success but writes nothing.
  if ((*it)->title == name) return true;
  auto renamed = std::make_shared<ChatSession>(**it);
  renamed->title = std::move(name);
  *it = std::move(renamed);
  persist();
  return true;
}

bool SessionStore::deleteChat(std::string_view id) {
  std::erase_if(sessions_, [&](const SessionPtr& s) { return s->id == id; });
  persist();
  if (id != currentSessionID_) return false;
  // The open chat is gone: it must not be stored again on the way out.
  messages_.clear();
  openNewChat();
  return true;
}

bool SessionStore::deleteAllChats() {
  if (sessions_.empty()) return false;
  sessions_.clear();
  persist();
  // Cleared for the same reason as in deleteChat(): the old conversation must not return to the
  // list.
  messages_.clear();
  openNewChat();
  return true;
}

// Nothing is stored yet, so the empty reply does not reach the list by this call.
void SessionStore::startStreamedMessage(std::string role) {
  messages_.push_back({std::move(role), std::string(), clock_()});
}

// Takes the whole reply so far, not the newest piece, because the content is replaced each time.
void SessionStore::updateStreamedMessage(std::string_view accumulated) {
  if (messages_.empty()) return;
  messages_.back().content = splitThinkingAndVisible(accumulated).visible;
}

bool SessionStore::finishStreamedMessage(std::string_view accumulated) {
  if (messages_.empty()) return false;
  messages_.back().content = splitThinkingAndVisible(accumulated).visible;
  if (!currentSessionID_.empty()) saveCurrentChat();
  return true;
}

bool SessionStore::cancelStreamedMessage() {
  if (messages_.empty()) return false;
  const Message& last = messages_.back();
  // The content holds only the visible part, so a reply that has received nothing visible is
  // removed too. A user message or a reply with text stays.
  if (last.role != kRoleAssistant || !last.content.empty()) return false;
  messages_.pop_back();
  return true;
}

// Does not store; openChatNeedsStoring() notices the difference when the user leaves the chat.
bool SessionStore::setMessageContent(std::size_t index, std::string content) {
  if (index >= messages_.size()) return false;
  messages_[index].content = std::move(content);
  return true;
}

bool SessionStore::setStoredMessageContent(std::string_view sessionID, std::size_t index,
                                           std::string content) {
  // Moving out of the captured content is sound because changeStoredMessage() calls the function
  // at most once.
  return changeStoredMessage(sessionID, index, [&](Message& m) { m.content = std::move(content); });
}

bool SessionStore::replaceStoredMessage(std::string_view sessionID, std::size_t index,
                                        Message message) {
  return changeStoredMessage(sessionID, index, [&](Message& m) { m = std::move(message); });
}

bool SessionStore::appendStoredMessage(std::string_view sessionID, std::string role,
                                       std::string content) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionPtr& s) { return s->id == sessionID; });
  if (it == sessions_.end()) return false;
  // A copy, as in changeStoredMessage(), so that snapshots already handed out keep their contents.
  auto changed = std::make_shared<ChatSession>(**it);
  changed->messages.push_back({std::move(role), std::move(content), clock_()});
  *it = std::move(changed);
  persist();
  return true;
}

// Leaves messages_ alone, so it suits only chats that are not open: the next saveCurrentChat()
// would overwrite such a change with the working copy.
bool SessionStore::changeStoredMessage(std::string_view sessionID, std::size_t index,
                                       const std::function<void(Message&)>& change) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionPtr& s) { return s->id == sessionID; });
  if (it == sessions_.end() || index >= (*it)->messages.size()) return false;
  // Stored sessions are shared with snapshots in flight: change a copy.
  auto changed = std::make_shared<ChatSession>(**it);
  change(changed->messages[index]);
  *it = std::move(changed);
  persist();
  return true;
}

bool SessionStore::replaceMessage(std::size_t index, Message message) {
  if (index >= messages_.size()) return false;
  messages_[index] = std::move(message);
  return true;
}

bool SessionStore::truncateConversation(std::size_t index) {
  if (index >= messages_.size()) return false;
  // With five messages and index 2, messages 0 and 1 stay; index 0 empties the conversation.
  messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index), messages_.end());
  return true;
}

namespace {
bool isEmptyReply(const Message& m) {
  return m.role == kRoleAssistant && m.content.empty();
}
}  // namespace

bool SessionStore::removeEmptyReply(std::size_t index) {
  if (index >= messages_.size() || !isEmptyReply(messages_[index])) return false;
  // Later messages move down by one, so indexes a caller holds for them must be adjusted.
  messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool SessionStore::removeStoredEmptyReply(std::string_view sessionID, std::size_t index) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionPtr& s) { return s->id == sessionID; });
  // Checked before copying, so a call that removes nothing neither copies the session nor writes
  // the history.
  if (it == sessions_.end() || index >= (*it)->messages.size() ||
      !isEmptyReply((*it)->messages[index]))
    return false;
  auto changed = std::make_shared<ChatSession>(**it);
  changed->messages.erase(changed->messages.begin() + static_cast<std::ptrdiff_t>(index));
  *it = std::move(changed);
  persist();
  return true;
}

bool SessionStore::openChatNeedsStoring() const {
  // The same minimum of two messages as in saveCurrentChat(), which would store nothing below it.
  if (messages_.size() < 2 || currentSessionID_.empty()) return false;
  SessionPtr stored = findSession(currentSessionID_);
  // Compares complete messages, so an edit that leaves their number unchanged is found too.
  return !stored || stored->messages != messages_;
}

}  // namespace parlenza::chat
