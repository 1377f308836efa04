#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "chat/message.h"

namespace parlenza::chat {

/** The first message of every new chat. */
inline constexpr const char* kWelcomeMessage =
    "👋 Welcome to **Parlenza**!\n\nChoose a model from the selector above to begin your "
    "conversation.";
/** Title of a stored chat that has no user message. */
inline constexpr const char* kUntitledChat = "New Chat";
inline constexpr const char* kDeleteChatTitle = "Delete Chat";
inline constexpr const char* kDeleteAllChatsTitle = "Delete All Chat History";

/** "Are you sure you want to delete "<title>"?" and "This action cannot be undone." on two lines.
 */
std::string deleteChatConfirmation(std::string_view title);
/** The same question for all `count` stored sessions. */
std::string deleteAllChatsConfirmation(int count);

/**
 * A chat's title from its messages: the first user message, whole when it has at
 * most 50 bytes, else its first 47 bytes (not cutting a character) and "...";
 * "New Chat" when there is no user message.
 */
std::string deriveChatTitle(const std::vector<Message>& messages);

/** Whether `title` is one the program gave a chat of these messages (derived from them,
 *  possibly with " (copy)" added by duplicating), not one the user chose. */
bool isAutomaticTitle(std::string_view title, const std::vector<Message>& messages);

/** The time a message is shown with: its own, or `now` when it is unknown (zero). */
base::Timestamp displayTime(const Message& m, const base::Timestamp& now);

/**
 * The stored sessions and the open conversation, with the rules for storing,
 * opening, duplicating and deleting chats. It holds no widgets and takes no lock:
 * the controller calls it from the GUI thread and redraws after each call.
 *
 * Whenever the session list must reach the disk, the store hands a snapshot to
 * `persist` (which normally queues it on a HistoryStore).
 */
class SessionStore {
 public:
  using Clock = std::function<base::Timestamp()>;
  using IdGenerator = std::function<std::string()>;
  using Persist = std::function<void(HistorySnapshot)>;

  /** Defaults: no persistence, base::Timestamp::now, base::generateSessionID. */
  explicit SessionStore(Persist persist = {}, Clock clock = {}, IdGenerator newID = {});

  /** Takes a loaded history file; reopens its current session when it is listed.
   *  A session without an ID, or with the ID of an earlier one, gets a fresh ID.
   *  Returns true when a conversation was reopened. */
  bool restore(ChatHistoryFile file);
  /** Takes the stored sessions of a history file that was read while the user already
   *  worked: the open conversation and the sessions stored meanwhile stay (newest first),
   *  the file's sessions follow (one without an ID, or with an ID already present, gets
   *  a fresh ID). */
  void addStoredSessions(ChatHistoryFile file);

  const std::vector<SessionPtr>& sessions() const { return sessions_; }
  const std::vector<Message>& messages() const { return messages_; }
  const std::string& currentSessionID() const { return currentSessionID_; }
  /** The first stored session with this ID, or null. */
  SessionPtr findSession(std::string_view id) const;
  HistorySnapshot snapshot() const;

  /** Appends a message stamped now; an assistant message then stores the open chat. */
  const Message& addMessage(std::string role, std::string content);

  /** Stores the open conversation (from 2 messages on): updated in place, or new at the front. */
  void saveCurrentChat();

  /** Stores the open chat, then opens a fresh one holding only the welcome message. */
  void startNewChat();

  /** Stores the open chat, then opens the stored one. False for an unknown ID. */
  bool loadChat(std::string_view id);

  /** Copies a stored chat to the front as "<title> (copy)" and opens it; the new ID. The
   *  copy holds `messages` when given (the open chat as it is shown), else the stored ones. */
  std::optional<std::string> duplicateChat(std::string_view id,
                                           const std::vector<Message>* messages = nullptr);

  /** Gives a stored chat the title the user chose (trimmed; at most 200 bytes) and
   *  stores the history. The title stays when the chat is stored again. False for an
   *  unknown ID or an empty title. */
  bool renameChat(std::string_view id, std::string_view title);

  /** Removes a stored chat. When it was the open one, the open conversation is dropped
   *  without storing and a new chat starts; returns true in that case. */
  bool deleteChat(std::string_view id);

  /** Removes every stored chat and starts a new one. False (nothing done) when none exist. */
  bool deleteAllChats();

  // A streamed reply is one assistant message that grows while the text arrives.

  /** Appends the empty message of a reply that starts streaming. */
  void startStreamedMessage(std::string role = kRoleAssistant);
  /** Sets the content of the last message to the visible part of `accumulated`. */
  void updateStreamedMessage(std::string_view accumulated);
  /** Sets the final visible text and stores the open chat; false when there is no message. */
  bool finishStreamedMessage(std::string_view accumulated);
  /** Removes the streamed message when it received no text; true when removed. */
  bool cancelStreamedMessage();

  /** Sets the content of one message of the open conversation (a reply that is not
   *  the last message any more); false when there is no such message. */
  bool setMessageContent(std::size_t index, std::string content);
  /** Sets the content of one message of a stored chat that is no longer open (a reply
   *  that finished after the user switched chats) and stores the history. */
  bool setStoredMessageContent(std::string_view sessionID, std::size_t index, std::string content);
  /** Appends a message stamped now to a stored chat that is no longer open (a reply or a
   *  notice of a request the user left behind) and stores the history. */
  bool appendStoredMessage(std::string_view sessionID, std::string role, std::string content);
  /** Replaces one message of a stored chat that is no longer open (a regenerated reply
   *  that finished after the user switched chats) and stores the history. */
  bool replaceStoredMessage(std::string_view sessionID, std::size_t index, Message message);

  /** Replaces the message at `index` of the open conversation (a regenerated reply);
   *  false when there is no such message. Does not store. */
  bool replaceMessage(std::size_t index, Message message);
  /** Drops the messages of the open conversation from `index` on (an edited message and
   *  what followed it); false when there is nothing to drop. Does not store. */
  bool truncateConversation(std::size_t index);

  /** Removes the message at `index` of the open conversation when it is an assistant
   *  message without text (a reply withdrawn before any text arrived). */
  bool removeEmptyReply(std::size_t index);
  /** The same in a stored chat that is no longer open; stores the history when it removed. */
  bool removeStoredEmptyReply(std::string_view sessionID, std::size_t index);

  /** Stores the history when the open chat is a stored one other than the one the file
   *  names as open (a chat opened by a tap writes nothing; at quit this makes the next
   *  start reopen it). */
  void storeWhichChatIsOpen();

  /** Whether the open conversation holds something worth keeping (two messages or more)
   *  that its stored copy lacks. */
  bool openChatNeedsStoring() const;

 private:
  void persist();
  void openNewChat();
  /** Appends stored sessions, giving a fresh ID to one without an ID or with a taken one. */
  void takeStoredSessions(std::vector<ChatSession> stored);
  bool changeStoredMessage(std::string_view sessionID, std::size_t index,
                           const std::function<void(Message&)>& change);

  Persist persist_;
  Clock clock_;
  IdGenerator newID_;
  std::vector<SessionPtr> sessions_;
  std::vector<Message> messages_;
  std::string currentSessionID_;
  std::string storedCurrentID_;  // the open chat as last handed to the file
};

}  // namespace parlenza::chat
