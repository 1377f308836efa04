#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/result.h"
#include "chat/history_store.h"
#include "chat/message.h"
#include "chat/session_store.h"
#include "ollama/client.h"

class QTimer;

namespace parlenza::appcore {

class AppCore;

/**
 * The open conversation and the stored chats: sending a message, the streamed reply,
 * cancelling, every failure as a system message, and opening, duplicating, deleting
 * and exporting chats. All state lives on the GUI thread; the request runs on a
 * background task and reports back through posted calls.
 *
 * A streamed reply belongs to the chat it was asked in (its session and position),
 * not to whatever is open when it ends: it is finished there, whichever chats the
 * user opened meanwhile.
 */
class ConversationController : public QObject {
  Q_OBJECT

 public:
  explicit ConversationController(AppCore& core);
  ~ConversationController() override;

  // --- stored chats ---

  /** Reads the history file and reopens its current chat, here and now (tests). */
  void loadHistory();
  /**
   * Reads the history file on a background task, so the window shows at once; the
   * stored chats and the reopened one follow when it ends ("Loading chats..." meanwhile).
   * The user can chat at once: what they do before the file is read is kept, and
   * nothing is written to the file before it was read.
   */
  void startLoadingHistory();
  /**
   * While held, startLoadingHistory says "Loading chats..." but does not read yet: the
   * window holds the read until its first frame is on the screen, as reading and
   * decoding a long history beside the window's construction slows its start. Released,
   * a read asked for meanwhile begins.
   */
  void holdHistoryRead(bool hold);
  /** Whether a read waits for the hold to end. */
  bool historyReadWaiting() const { return historyReadWaiting_; }
  /** Whether the history file has been read. */
  bool isHistoryLoaded() const { return historyLoaded_; }
  /** Takes the stored chats of a history file and reopens its current chat. */
  void restore(chat::ChatHistoryFile file);
  /** Opens a new chat when nothing was reopened. */
  void startNewChatIfEmpty();
  const std::vector<chat::Message>& messages() const;
  const std::string& currentSessionID() const;
  const std::vector<chat::SessionPtr>& sessions() const;
  chat::SessionPtr findSession(std::string_view id) const;
  /** The history file's store (tests). */
  const chat::HistoryStore& historyStore() const { return *historyStore_; }

  void startNewChat();
  void openChat(const std::string& id);
  void duplicateChat(const std::string& id);
  /** Gives a stored chat the user's title and stores the history (an empty title is
   *  refused and leaves the chat as it was). */
  void renameChat(const std::string& id, const std::string& title);
  /** Asks, then deletes the chat. */
  void deleteChat(const std::string& id);
  /** Asks, then deletes every stored chat. */
  void deleteAllChats();
  /** Asks "Clear Chat", then starts a new chat (refused while a request runs). */
  void clearChat();
  /** The Markdown text of a stored chat, fixed now (the open one as it is shown, without a
   *  reply that has no text yet); nullopt for an unknown chat. */
  std::optional<std::string> exportText(const std::string& id) const;
  /** The file name offered when exporting a chat. */
  std::string suggestedExportName(const std::string& id) const;
  /** Writes the text to `path` on a background task; tells the user how it went. */
  void writeExport(std::string text, std::string path);
  /** Stores the open chat when it holds a conversation that changed since it was last
   *  stored (at quit: questions whose replies all failed are kept too). */
  void storeOpenChatIfChanged();
  /** At quit, with the requests stopped: a reply keeps all the text that arrived of it, and
   *  one that had received no text leaves no empty message behind (in the open chat or a
   *  stored one). */
  void settleRepliesAtQuit();

  // --- sending ---

  /** Sends the typed text with the chosen model (the Enter key and the send button). */
  void send(const std::string& rawInput);
  /** Cancels the running request, or the send still being prepared. */
  void cancel();
  bool isProcessing() const { return processing_; }
  bool streamingEnabled() const { return streamingEnabled_; }
  void setStreamingEnabled(bool on) { streamingEnabled_ = on; }
  /** Whether a streaming reply's visible text is shown as it arrives (the preference
   *  "show_replies_as_they_stream", off by default); messageTextChanged comes at most ten
   *  times a second either way. */
  bool showRepliesAsTheyStream() const;
  void setShowRepliesAsTheyStream(bool on);
  /** The open conversation's message that a reply is streaming into, if any. */
  std::optional<std::size_t> streamingIndex() const;
  /** Requests still winding down (tests). */
  std::size_t openReplies() const { return replies_.size(); }
  /** Adds a notice of the program (role "system") to the open conversation. */
  void addSystemMessage(const std::string& text);
  /** Sends the message that waited for an attachment being read, if any. */
  void resumeWaitingSend();

  // --- regenerating and editing ---

  /** The reply that Regenerate would replace: the first assistant message after the last
   *  question of the open conversation; none while a request runs or winds down there. */
  std::optional<std::size_t> regenerableIndex() const;
  /** Asks again for the reply to the last question (the conversation up to it). The new
   *  reply replaces the old one once it is complete; cancelled or failed, the old one stays. */
  void regenerate();
  /** The message whose new reply is streaming, if any (open conversation). */
  std::optional<std::size_t> regeneratingIndex() const;
  /** Starts editing the user message at `index`: its text goes back to the input
   *  (editStarted) and the next send replaces it. */
  void beginEdit(std::size_t index);
  /** Leaves editing; the next send is an ordinary one. */
  void cancelEdit();
  /** The user message being edited, if any. */
  std::optional<std::size_t> editingIndex() const { return editingIndex_; }
  /** The text a message's bubble shows: for a reply being regenerated, the new text so far. */
  std::string shownText(std::size_t index) const;
  /** The reasoning the model streamed before the finished reply at `index` of the open
   *  conversation ("" when none). Kept for this run only, never stored. */
  std::string reasoningOf(std::size_t index) const;

 signals:
  /** The open conversation was replaced (new, opened, duplicated, the open one deleted). */
  void conversationReplaced();
  /** A message was added at the end of the open conversation. */
  void messageAppended(std::size_t index);
  /** The text of a message of the open conversation changed (a reply streaming in). */
  void messageTextChanged(std::size_t index);
  /** A streamed reply begins as an empty message at `index`. */
  void streamingStarted(std::size_t index);
  /** The "Show replies as they stream" setting changed. */
  void showRepliesAsTheyStreamChanged(bool on);
  /** The streamed reply at `index` has its final text. */
  void streamingFinished(std::size_t index);
  /** The streamed reply at `index` went into its reasoning (`thinking` true) or came out of
   *  it; emitted on each change while it streams. */
  void replyThinking(std::size_t index, bool thinking);
  /** The finished streamed reply at `index` took this long: "model · 13.4 tokens/s · 1.4 s"
   *  (only when the server sent its figures; kept for this run only, never stored). */
  void replyMeasured(std::size_t index, const QString& line);
  /** The message at `index` was removed (a reply withdrawn before any text). */
  void messageRemoved(std::size_t index);
  /** A new reply for the message at `index` starts streaming; the old one stays until
   *  it is complete (streamingFinished) or the attempt ends without it (regenerationDropped). */
  void regenerationStarted(std::size_t index);
  /** The new reply for `index` was cancelled or failed: the old reply stays. */
  void regenerationDropped(std::size_t index);
  /** Every message from `index` on was removed (an edited message was sent). */
  void messagesTruncated(std::size_t index);
  /** Editing the user message at `index` began: `text` goes to the input. */
  void editStarted(std::size_t index, const QString& text);
  /** Editing ended (sent, cancelled, or the chat was replaced). */
  void editEnded();
  /** The edit was given up because another chat was opened (before editEnded). */
  void editDropped();
  /** The list of stored chats changed. */
  void sessionsChanged();
  /** The window switches between sending and waiting for a reply. */
  void processingChanged(bool processing);
  /** The typed text was sent: the input is cleared if it still holds exactly this. */
  void inputConsumed(const QString& rawInput);
  /** A request has fully ended (tests wait on it). */
  void requestFinished();
  /** The history was handed to the writer. */
  void historySaved();
  /** The history file has been read (also when it was missing or unreadable). */
  void historyLoaded();
  /** An export was written (or failed with `error`). */
  void exportWritten(const QString& path, const QString& error);

 private:
  struct Prepared;
  struct Reply;
  struct RequestOutcome;
  enum class RequestKind { Send, Edit, Regenerate };

  void startRequest(const std::string& rawInput, const std::string& question, RequestKind kind,
                    std::size_t target);
  void confirmEdit(const std::string& rawInput, const std::string& question);
  void applyEdit(std::size_t index);
  bool replyWindingDownInOpenChat() const;
  void addMessage(const std::string& role, const std::string& content);
  /** Adds to the chat `sessionID` (the open one when empty): a reply or a notice of a request
   *  whose chat the user has left since goes to that chat, not to the one now open. */
  void addMessageTo(const std::string& sessionID, const std::string& role,
                    const std::string& content);
  /** A system message about a request, in the request's chat. */
  void addNotice(const std::string& sessionID, const std::string& text);
  void onPrepared(uint64_t requestId, std::shared_ptr<Prepared> prepared);
  void runRequest(uint64_t requestId, ollama::ChatRequest request, base::CancelToken token,
                  std::shared_ptr<RequestOutcome> outcome);
  void replaceWholeReply(const RequestOutcome& outcome, const std::string& text);
  void keepReasoning(const std::string& sessionID, std::size_t index, std::string reasoning);
  void onRequestEnded(uint64_t requestId, std::shared_ptr<RequestOutcome> outcome);
  /** Puts the reply's text in place; a reply that was cut off (`complete` false) keeps the
   *  text that was shown of it. */
  void finishReply(uint64_t requestId, const std::string& text, const QString& speed = {},
                   bool complete = true);
  void withdrawReply(uint64_t requestId);
  /** Stops the request under way when the chat it answers is about to be deleted. */
  void stopReplyingTo(const std::function<bool(const std::string& sessionID)>& deleted);
  void endRequest(uint64_t requestId);
  void handleConnectionError(const std::string& sessionID, const base::Error& error);
  void pollStream();
  void persist(chat::HistorySnapshot snapshot);
  void conversationChanged();
  bool isOpen(const std::string& sessionID) const;
  /** The open conversation as it is shown: without a reply that has no text yet. */
  std::vector<chat::Message> shownMessages() const;
  void onHistoryRead(chat::HistoryLoadResult result);
  void tellNotSaving(const std::string& why);

  AppCore& core_;
  std::unique_ptr<chat::HistoryStore> historyStore_;
  std::unique_ptr<chat::SessionStore> sessionStore_;
  QTimer* streamPoller_ = nullptr;
  bool streamingEnabled_ = true;

  // The request in progress (GUI thread).
  bool processing_ = false;
  uint64_t latestRequestId_ = 0;
  std::string requestSessionID_;  // the chat the latest request was asked in
  std::optional<base::CancelToken> currentCancel_;
  // Replies that are streaming, by request: a cancelled one may still be winding down
  // while a newer one runs.
  std::map<uint64_t, Reply> replies_;
  // A send made while an attachment is still being read waits for it.
  std::optional<std::string> waitingSend_;
  // The user message of the open conversation being edited.
  std::optional<std::size_t> editingIndex_;
  // Reasoning of finished streamed replies, by chat and message, for this run only.
  std::map<std::string, std::map<std::size_t, std::string>> reasoning_;

  // The newest accumulated reply text, from the request task to the poller.
  std::mutex streamBufferMutex;
  uint64_t bufferRequestId_ = 0;  // the request whose text the poller shows
  std::optional<std::string> pendingStreamText_;
  std::map<uint64_t, std::string> received_;  // every request's newest text

  // The user was told that the history cannot be saved in this run.
  bool toldNotSaving_ = false;
  // Until the history file is read nothing is written to it; a store asked for meanwhile
  // is made once it has been read.
  bool historyLoaded_ = false;
  bool persistWaiting_ = false;
  bool historyReadHeld_ = false;
  bool historyReadWaiting_ = false;
};

}  // namespace parlenza::appcore
