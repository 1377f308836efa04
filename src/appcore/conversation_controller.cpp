// The conversation: sending, the streamed reply, cancelling, failures as system
// messages, and the stored chats.

#include "appcore/conversation_controller.h"

#include <QTimer>

#include "appcore/app_core.h"
#include "appcore/gui_post.h"
#include "appcore/knowledge_controller.h"
#include "appcore/models_controller.h"
#include "appcore/runtime_controller.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "chat/chat_texts.h"
#include "chat/markdown_export.h"
#include "chat/prompt_assembly.h"
#include "chat/reasoning.h"
#include "chat/time_format.h"
#include "models/local_models.h"

namespace parlenza::appcore {

using base::logLine;
namespace texts = chat::texts;

/** A send between its acceptance and the request: what the preparation task made. */
struct ConversationController::Prepared {
  std::string rawInput;
  std::string question;
  models::ModelRef model;
  std::string prompt;
  /** A GGUF model's file, found in the model folders; unset when it was not found. */
  std::optional<std::string> ggufPath;
};

/** A streamed reply: the chat it was asked in and its message there. */
struct ConversationController::Reply {
  std::string sessionID;
  std::size_t index = 0;
  bool thinking = false;  // the text so far ends inside the model's reasoning
};

/** How a request task ended, handed to the GUI thread. */
struct ConversationController::RequestOutcome {
  bool streamed = true;
  std::optional<base::Result<ollama::ChatStreamResult>> stream;
  std::optional<base::Result<ollama::ChatWholeResult>> whole;
  bool cancelled = false;  // the user cancelled (or the program is closing)
  bool timedOut = false;   // the deadline passed first
  std::string model;
};

ConversationController::ConversationController(AppCore& core) : core_(core) {
  historyStore_ =
      std::make_unique<chat::HistoryStore>(core_.paths().chatHistoryFile, core_.sharedWriteQueue());
  sessionStore_ = std::make_unique<chat::SessionStore>(
      [this](chat::HistorySnapshot snapshot) { persist(std::move(snapshot)); },
      core_.options().clock);
  // Fires every 100 ms and hands the newest accumulated reply text to the open
  // conversation, so the display changes at most ten times a second.
  streamPoller_ = new QTimer(this);
  streamPoller_->setInterval(100);
  connect(streamPoller_, &QTimer::timeout, this, [this] { pollStream(); });
  streamPoller_->start();
}

ConversationController::~ConversationController() = default;

// --- stored chats ---

void ConversationController::loadHistory() {
  onHistoryRead(historyStore_->load());
}

void ConversationController::startLoadingHistory() {
  core_.setStatus(texts::kLoadingChats);
  chat::HistoryStore* store = historyStore_.get();
  auto before = core_.options().beforeLoadingStoredFiles;
  core_.tasks().start([this, store, before](std::stop_token) {
    if (before) before();
    // Reading and decoding a heavy user's history takes a while: never on the GUI thread.
    auto result = std::make_shared<chat::HistoryLoadResult>(store->load());
    postToGui(this, [this, result] { onHistoryRead(std::move(*result)); });
  });
}

void ConversationController::onHistoryRead(chat::HistoryLoadResult result) {
  const bool untouched = messages().empty() && sessions().empty();
  if (result.outcome == chat::HistoryLoadOutcome::Loaded) {
    if (untouched) {
      restore(std::move(result.file));
    } else {
      // The user started chatting while the file was read: their chat stays open and
      // the stored chats join the list.
      sessionStore_->addStoredSessions(std::move(result.file));
    }
  }
  historyLoaded_ = true;
  if (core_.status() == texts::kLoadingChats) core_.setStatus("");
  if (result.outcome == chat::HistoryLoadOutcome::Blocked) tellNotSaving(result.problem);
  if (messages().empty()) {
    startNewChat();
  } else if (untouched) {
    emit conversationReplaced();
  }
  emit sessionsChanged();
  if (persistWaiting_) {
    persistWaiting_ = false;
    persist(sessionStore_->snapshot());
  }
  emit historyLoaded();
  // Reading and first drawing the stored chats leaves much freed memory behind (the
  // reader's buffers, the layout of the list and the open chat): once the window has
  // settled, its pages go back to the system instead of staying with the program.
  QTimer::singleShot(std::chrono::seconds(1), this, [] { base::releaseFreedMemory(); });
}

void ConversationController::restore(chat::ChatHistoryFile file) {
  sessionStore_->restore(std::move(file));
  emit sessionsChanged();
}

void ConversationController::startNewChatIfEmpty() {
  // While the stored chats are read, the chat to reopen is not known yet.
  if (historyLoaded_ && messages().empty()) startNewChat();
}

const std::vector<chat::Message>& ConversationController::messages() const {
  return sessionStore_->messages();
}

const std::string& ConversationController::currentSessionID() const {
  return sessionStore_->currentSessionID();
}

const std::vector<chat::SessionPtr>& ConversationController::sessions() const {
  return sessionStore_->sessions();
}

chat::SessionPtr ConversationController::findSession(std::string_view id) const {
  return sessionStore_->findSession(id);
}

void ConversationController::persist(chat::HistorySnapshot snapshot) {
  // Written before the file was read, the snapshot would drop every stored chat.
  if (!historyLoaded_) {
    persistWaiting_ = true;
    return;
  }
  if (!historyStore_->save(std::move(snapshot))) {
    tellNotSaving("");
    return;
  }
  emit historySaved();
}

void ConversationController::tellNotSaving(const std::string& why) {
  // The file could not be read (nor kept aside) at start: saving would destroy it. The
  // user hears of it once, not at every reply.
  if (toldNotSaving_) return;
  toldNotSaving_ = true;
  std::string text =
      "Chats are not saved: " + historyStore_->path() + " could not be read and is left untouched";
  if (!why.empty()) text += " (" + why + ")";
  logLine(text);
  core_.setStatus(text);
}

void ConversationController::conversationChanged() {
  // A message that waited for an attachment of the chat that was open goes no further.
  waitingSend_.reset();
  emit conversationReplaced();
  emit sessionsChanged();
}

void ConversationController::startNewChat() {
  sessionStore_->startNewChat();
  core_.knowledge().clearAttachments();
  conversationChanged();
}

void ConversationController::openChat(const std::string& id) {
  if (!sessionStore_->loadChat(id)) return;
  conversationChanged();
}

void ConversationController::duplicateChat(const std::string& id) {
  if (!sessionStore_->duplicateChat(id)) return;
  conversationChanged();
}

void ConversationController::renameChat(const std::string& id, const std::string& title) {
  auto before = sessionStore_->findSession(id);
  if (!before || !sessionStore_->renameChat(id, title)) return;
  if (sessionStore_->findSession(id)->title != before->title) emit sessionsChanged();
}

void ConversationController::deleteChat(const std::string& id) {
  auto session = sessionStore_->findSession(id);
  std::string title = session ? session->title : std::string();
  core_.ask(chat::kDeleteChatTitle, chat::deleteChatConfirmation(title), /*destructive=*/true,
            [this, id](bool yes) {
              if (!yes) return;
              if (sessionStore_->deleteChat(id)) {
                core_.knowledge().clearAttachments();
                waitingSend_.reset();
                emit conversationReplaced();
              }
              emit sessionsChanged();
            });
}

void ConversationController::deleteAllChats() {
  const int count = static_cast<int>(sessionStore_->sessions().size());
  if (count == 0) return;
  core_.ask(chat::kDeleteAllChatsTitle, chat::deleteAllChatsConfirmation(count),
            /*destructive=*/true, [this](bool yes) {
              if (!yes || !sessionStore_->deleteAllChats()) return;
              core_.knowledge().clearAttachments();
              conversationChanged();
            });
}

void ConversationController::clearChat() {
  if (processing_) return;
  // The open chat stays stored: clearing only starts a new one, so Return may confirm.
  core_.ask("Clear Chat", "Are you sure you want to clear the chat history?",
            /*destructive=*/false, [this](bool yes) {
              if (yes) startNewChat();
            });
}

std::optional<std::string> ConversationController::exportText(const std::string& id) const {
  auto session = sessionStore_->findSession(id);
  if (!session) return std::nullopt;
  return chat::renderChatMarkdown(*session, core_.now());
}

std::string ConversationController::suggestedExportName(const std::string& id) const {
  auto session = sessionStore_->findSession(id);
  return chat::suggestedExportFileName(session ? session->title : std::string());
}

void ConversationController::writeExport(std::string text, std::string path) {
  core_.tasks().start([this, text = std::move(text), path = std::move(path)](std::stop_token) {
    auto status = base::saveFileAtomically(path, text);
    postToGui(this, [this, status, path] {
      const QString error =
          status.ok() ? QString() : QString::fromStdString(status.error().message());
      emit exportWritten(QString::fromStdString(path), error);
      if (!status.ok())
        core_.showError(status.error().message());
      else
        core_.inform(chat::kExportCompleteTitle, chat::exportCompleteMessage(path));
    });
  });
}

void ConversationController::storeOpenChatIfChanged() {
  if (sessionStore_->openChatNeedsStoring()) sessionStore_->saveCurrentChat();
}

// --- messages ---

bool ConversationController::isOpen(const std::string& sessionID) const {
  return !sessionID.empty() && sessionID == currentSessionID();
}

void ConversationController::addMessage(const std::string& role, const std::string& content) {
  // The store stamps the message and stores the open chat after an assistant message.
  sessionStore_->addMessage(role, content);
  emit messageAppended(messages().size() - 1);
  if (role == chat::kRoleAssistant) emit sessionsChanged();
}

void ConversationController::addSystemMessage(const std::string& text) {
  addMessage(chat::kRoleSystem, text);
}

std::optional<std::size_t> ConversationController::streamingIndex() const {
  for (const auto& [id, reply] : replies_)
    if (isOpen(reply.sessionID) && reply.index < messages().size()) return reply.index;
  return std::nullopt;
}

// --- sending ---

void ConversationController::send(const std::string& rawInput) {
  const std::string question = base::trimmed(rawInput);
  const models::ModelRef model = core_.models().selected();
  if (question.empty() || model.empty()) {
    core_.setStatus(texts::kEnterMessageAndModel);
    return;
  }
  if (processing_) {
    core_.setStatus(texts::kWaitForRequest);
    return;
  }
  // Retrieval needs the knowledge base, which may still be read at start: wait for it.
  if (core_.knowledge().ragEnabled() && !core_.knowledge().isReady()) {
    waitingSend_ = rawInput;
    core_.setStatus(texts::kLoadingKnowledge);
    return;
  }
  // A file still being read for this chat goes with the message: wait for it.
  if (auto reading = core_.knowledge().attachmentBeingRead()) {
    waitingSend_ = rawInput;
    core_.setStatus(base::strprintf("Reading %s...", reading->c_str()));
    return;
  }
  waitingSend_.reset();
  // Sent while the stored chats are still being read: the message opens a chat of its own.
  if (messages().empty()) startNewChat();

  processing_ = true;
  const uint64_t requestId = ++latestRequestId_;
  const base::CancelToken prepareToken;
  currentCancel_ = prepareToken;

  auto prepared = std::make_shared<Prepared>();
  prepared->rawInput = rawInput;
  prepared->question = question;
  prepared->model = model;
  KnowledgeController& knowledge = core_.knowledge();
  const bool ragOn = knowledge.ragEnabled() && knowledge.base() != nullptr;
  const AttachmentList attachments = knowledge.attachmentList();
  const std::string modelsDir = core_.models().modelsDir();
  const std::vector<std::string> dirs = core_.models().directories();
  const auto retrievalTimeout = core_.options().retrievalTimeout;
  const auto contextTimeout = core_.options().contextLengthTimeout;

  // Retrieval and the attachment block may ask the server: off the GUI thread. The
  // preparation can be cancelled like the request itself.
  core_.tasks().start([this, requestId, prepared, prepareToken, ragOn, attachments, modelsDir, dirs,
                       retrievalTimeout, contextTimeout, &knowledge](std::stop_token stop) {
    const base::CancelToken token = prepareToken.linkedTo(stop);
    std::string retrieved;
    if (ragOn)
      retrieved = knowledge.retrieveContext(prepared->question, token.child(retrievalTimeout));
    std::string attached;
    if (!attachments->empty())
      attached = knowledge.attachmentContext(attachments, prepared->model.registryName(),
                                             token.child(contextTimeout));
    prepared->prompt = chat::buildPrompt(prepared->question, retrieved, attached);
    if (prepared->model.isGgufFile())
      prepared->ggufPath = models::resolveGgufModelPath(prepared->model.name(), modelsDir, dirs);
    postToGui(this, [this, requestId, prepared] { onPrepared(requestId, prepared); });
  });
}

void ConversationController::resumeWaitingSend() {
  if (!waitingSend_) return;
  std::string text = std::move(*waitingSend_);
  waitingSend_.reset();
  send(text);
}

void ConversationController::onPrepared(uint64_t requestId, std::shared_ptr<Prepared> prepared) {
  if (!processing_ || latestRequestId_ != requestId) {  // cancelled while being prepared
    emit requestFinished();
    return;
  }
  addMessage(chat::kRoleUser, prepared->question);
  emit inputConsumed(QString::fromStdString(prepared->rawInput));
  emit processingChanged(true);
  core_.setStatus(texts::kProcessing);

  if (prepared->model.isGgufFile() && !prepared->ggufPath) {
    addSystemMessage(texts::ggufNotFound(prepared->model.name()));
    endRequest(requestId);
    return;
  }

  ollama::ChatRequest request;
  request.model = prepared->ggufPath ? *prepared->ggufPath : prepared->model.name();
  for (auto& m : chat::buildConversationWindow(messages(), prepared->prompt))
    request.messages.push_back({m.role, m.content});
  request.stream = streamingEnabled_;

  // The deadline counts from here, after retrieval and the attachment block.
  const base::CancelToken token = base::CancelToken::withTimeout(core_.options().requestDeadline);
  currentCancel_ = token;

  if (request.stream) {
    sessionStore_->startStreamedMessage(chat::kRoleAssistant);
    const std::size_t index = messages().size() - 1;
    replies_[requestId] = Reply{currentSessionID(), index};
    {
      std::lock_guard lock(streamBufferMutex);
      bufferRequestId_ = requestId;
      pendingStreamText_.reset();
    }
    emit streamingStarted(index);
  }
  core_.tasks().start([this, requestId, request = std::move(request), token](std::stop_token stop) {
    runRequest(requestId, std::move(request), token.linkedTo(stop));
  });
}

void ConversationController::runRequest(uint64_t requestId, ollama::ChatRequest request,
                                        base::CancelToken token) {
  auto outcome = std::make_shared<RequestOutcome>();
  outcome->streamed = request.stream;
  outcome->model = request.model;
  const ollama::Client& client = core_.client();
  if (!request.stream) {
    outcome->whole = client.chat(request, token);
  } else {
    logLine(texts::logSendingRequest(request.model));
    outcome->stream = client.chatStream(
        request, token,
        [this, requestId](const std::string& text) {
          std::lock_guard lock(streamBufferMutex);
          received_[requestId] = text;
          // The poller shows the newest accumulated text; older ones are superseded.
          if (bufferRequestId_ == requestId) pendingStreamText_ = text;
        },
        [](const std::string& statusText) { logLine(texts::logResponseStatus(statusText)); });
  }
  outcome->cancelled = token.cancelled();
  outcome->timedOut = token.deadlineExceeded();
  postToGui(this, [this, requestId, outcome] { onRequestEnded(requestId, outcome); });
}

void ConversationController::onRequestEnded(uint64_t requestId,
                                            std::shared_ptr<RequestOutcome> outcome) {
  const std::string& model = outcome->model;
  if (!outcome->streamed) {
    const auto& reply = *outcome->whole;
    if (!reply.ok()) {
      const auto& err = reply.error();
      if (outcome->cancelled) {
        // The user cancelled: nothing to say.
      } else if (outcome->timedOut) {
        addSystemMessage(texts::kTimedOutBeforeReply);
      } else if (err.is(base::ErrorKind::Decode)) {
        addSystemMessage(texts::replyUndecodable(err.message()));
      } else if (err.is(base::ErrorKind::Stream)) {
        // The server answered with an error of its own: show its text.
        addSystemMessage(texts::streamBroken(err.message()));
      } else {
        handleConnectionError(err);
      }
    } else if (reply->status != 200) {
      addSystemMessage(texts::errorStatus(model, reply->status, reply->errorBody));
    } else {
      addMessage(chat::kRoleAssistant, reply->text);
    }
    endRequest(requestId);
    return;
  }

  const auto& result = *outcome->stream;
  std::string received;
  {
    std::lock_guard lock(streamBufferMutex);
    if (auto it = received_.find(requestId); it != received_.end()) received = it->second;
    received_.erase(requestId);
  }
  if (!result.ok()) {
    const auto& err = result.error();
    if (err.is(base::ErrorKind::Stream)) {
      logLine(texts::logStreamDecodeError(err.message()));
      // Keep what arrived before the failure rather than hiding it.
      if (!received.empty())
        finishReply(requestId, received);
      else
        withdrawReply(requestId);
      addSystemMessage(texts::streamBroken(err.message()));
    } else {
      logLine(texts::logConnectionError(err.message()));
      withdrawReply(requestId);
      if (outcome->cancelled) {
      } else if (outcome->timedOut) {
        addSystemMessage(texts::kTimedOutBeforeReply);
      } else {
        handleConnectionError(err);
      }
    }
    endRequest(requestId);
    return;
  }

  if (result->status != 200) {
    withdrawReply(requestId);
    addSystemMessage(texts::errorStatus(model, result->status, result->errorBody));
    endRequest(requestId);
    return;
  }
  // A reply without any text (also one that was only reasoning) leaves no empty message.
  if (!chat::splitThinkingAndVisible(result->text).visible.empty()) {
    QString speed;
    if (const auto& t = result->timings)
      speed = QString::fromStdString(
          chat::formatReplySpeed(model, t->evalCount, t->evalDurationNs, t->totalDurationNs));
    finishReply(requestId, result->text, speed);
  } else
    withdrawReply(requestId);
  if (result->end == ollama::StreamEnd::Cancelled && outcome->timedOut && !outcome->cancelled)
    addSystemMessage(texts::kTimedOutDuringStream);
  endRequest(requestId);
}

void ConversationController::pollStream() {
  std::string text;
  uint64_t requestId = 0;
  {
    std::lock_guard lock(streamBufferMutex);
    if (!pendingStreamText_) return;
    text = std::move(*pendingStreamText_);
    pendingStreamText_.reset();
    requestId = bufferRequestId_;
  }
  auto it = replies_.find(requestId);
  // After a cancel the poller stops; the request task finishes or withdraws its reply.
  if (it == replies_.end() || !processing_ || latestRequestId_ != requestId) return;
  Reply& reply = it->second;
  if (!isOpen(reply.sessionID) || reply.index >= messages().size()) return;
  if (const bool thinking = chat::endsInsideReasoning(text); thinking != reply.thinking) {
    reply.thinking = thinking;
    emit replyThinking(reply.index, thinking);
  }
  std::string visible = chat::splitThinkingAndVisible(text).visible;
  if (messages()[reply.index].content == visible) return;
  sessionStore_->setMessageContent(reply.index, std::move(visible));
  emit messageTextChanged(reply.index);
}

void ConversationController::finishReply(uint64_t requestId, const std::string& text,
                                         const QString& speed) {
  auto it = replies_.find(requestId);
  if (it == replies_.end()) return;
  const Reply reply = it->second;
  replies_.erase(it);
  std::string visible = chat::splitThinkingAndVisible(text).visible;
  if (isOpen(reply.sessionID) && reply.index < messages().size()) {
    sessionStore_->setMessageContent(reply.index, std::move(visible));
    sessionStore_->saveCurrentChat();
    emit streamingFinished(reply.index);
    if (!speed.isEmpty()) emit replyMeasured(reply.index, speed);
    emit sessionsChanged();
  } else {
    // The user opened another chat meanwhile: the reply still belongs to its own.
    sessionStore_->setStoredMessageContent(reply.sessionID, reply.index, std::move(visible));
  }
}

void ConversationController::withdrawReply(uint64_t requestId) {
  auto it = replies_.find(requestId);
  if (it == replies_.end()) return;
  const Reply reply = it->second;
  replies_.erase(it);
  // Only a message that received no text goes; one with text is kept.
  if (isOpen(reply.sessionID)) {
    if (sessionStore_->removeEmptyReply(reply.index)) emit messageRemoved(reply.index);
  } else {
    sessionStore_->removeStoredEmptyReply(reply.sessionID, reply.index);
  }
}

void ConversationController::endRequest(uint64_t requestId) {
  {
    std::lock_guard lock(streamBufferMutex);
    if (bufferRequestId_ == requestId) pendingStreamText_.reset();
  }
  // A newer request accepted after a cancel keeps the window busy.
  if (latestRequestId_ == requestId && processing_) {
    processing_ = false;
    currentCancel_.reset();
    emit processingChanged(false);
    core_.setStatus(texts::kReady);
  }
  emit requestFinished();
}

void ConversationController::cancel() {
  waitingSend_.reset();
  if (currentCancel_) {
    currentCancel_->cancel();
    currentCancel_.reset();
  }
  if (!processing_) return;
  processing_ = false;
  emit processingChanged(false);
  core_.setStatus(texts::kReady);
}

void ConversationController::handleConnectionError(const base::Error& error) {
  if (!chat::looksLikeServerNotRunning(error)) {
    addSystemMessage(texts::kCouldNotConnect);
    return;
  }
  addSystemMessage(texts::kOllamaNotRunning);
  core_.ask(texts::kNotRunningTitle, texts::kNotRunningQuestion, /*destructive=*/false,
            [this](bool yes) {
              if (yes) core_.runtime().startServerForUser();
            });
}

}  // namespace parlenza::appcore
