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
  /** The server model that GGUF file was imported as (what the request names), or why it
   *  could not be imported. */
  std::optional<std::string> ggufModel;
  std::optional<std::string> ggufImportError;
  RequestKind kind = RequestKind::Send;
  /** Edit: the message replaced; Regenerate: the reply replaced. */
  std::size_t target = 0;
  /** The chat and its length when the send was accepted: an edit or a regeneration goes
   *  no further when the conversation changed meanwhile. */
  std::string sessionID;
  std::size_t messageCount = 0;
};

/** A streamed reply: the chat it was asked in and its message there. */
struct ConversationController::Reply {
  std::string sessionID;
  std::size_t index = 0;
  bool thinking = false;  // the text so far ends inside the model's reasoning
  /** A new reply for the message at `index`: it streams beside the old one, which it
   *  replaces only when complete. */
  bool regenerate = false;
  std::string shown{};  // regenerate: the visible text so far
  base::Timestamp started{};
};

/** How a request task ended, handed to the GUI thread. */
struct ConversationController::RequestOutcome {
  bool streamed = true;
  std::optional<base::Result<ollama::ChatStreamResult>> stream;
  std::optional<base::Result<ollama::ChatWholeResult>> whole;
  bool cancelled = false;  // the user cancelled (or the program is closing)
  bool timedOut = false;   // the deadline passed first
  std::string model;
  RequestKind kind = RequestKind::Send;
  std::size_t target = 0;
  std::string sessionID;
};

ConversationController::ConversationController(AppCore& core) : core_(core) {
  historyStore_ =
      std::make_unique<chat::HistoryStore>(core_.paths().chatHistoryFile, core_.sharedWriteQueue());
  sessionStore_ = std::make_unique<chat::SessionStore>(
      [this](chat::HistorySnapshot snapshot) { persist(std::move(snapshot)); },
      core_.options().clock);
  // While a request runs, fires every 100 ms and hands the newest accumulated reply
  // text to the open conversation, so the display changes at most ten times a
  // second. It stops when nothing is being asked: an idle program wakes for nothing.
  streamPoller_ = new QTimer(this);
  streamPoller_->setInterval(100);
  connect(streamPoller_, &QTimer::timeout, this, [this] { pollStream(); });
}

ConversationController::~ConversationController() = default;

bool ConversationController::showRepliesAsTheyStream() const {
  return core_.prefs().boolOr(base::prefkeys::kShowRepliesAsTheyStream, false);
}

void ConversationController::setShowRepliesAsTheyStream(bool on) {
  if (on == showRepliesAsTheyStream()) return;
  core_.prefs().setBool(base::prefkeys::kShowRepliesAsTheyStream, on);
  emit showRepliesAsTheyStreamChanged(on);
}

// --- stored chats ---

void ConversationController::loadHistory() {
  onHistoryRead(historyStore_->load());
}

void ConversationController::startLoadingHistory() {
  core_.setStatus(texts::kLoadingChats);
  if (historyReadHeld_) {
    historyReadWaiting_ = true;
    return;
  }
  chat::HistoryStore* store = historyStore_.get();
  auto before = core_.options().beforeLoadingStoredFiles;
  core_.tasks().start([this, store, before](std::stop_token) {
    if (before) before();
    // Reading and decoding a heavy user's history takes a while: never on the GUI thread.
    auto result = std::make_shared<chat::HistoryLoadResult>(store->load());
    postToGui(this, [this, result] { onHistoryRead(std::move(*result)); });
  });
}

void ConversationController::holdHistoryRead(bool hold) {
  historyReadHeld_ = hold;
  if (hold || !historyReadWaiting_) return;
  historyReadWaiting_ = false;
  startLoadingHistory();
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
  // Said where the user looks: an empty chat list alone reads as if every chat were gone.
  if (result.outcome == chat::HistoryLoadOutcome::KeptAside)
    core_.notify(NoticeKind::Warning, "Chat History",
                 "The chat history file could not be read. It was kept as " + result.keptAsidePath +
                     ", and the chat list starts empty.");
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
  // The status line alone is overwritten within a moment (the model search reports next),
  // and a whole day of chats would be gone at quit without the user ever having read it.
  core_.notify(NoticeKind::Warning, "Chat History", text + ".");
}

void ConversationController::conversationChanged() {
  // A message that waited for an attachment of the chat that was open goes no further.
  waitingSend_.reset();
  if (editingIndex_) {
    editingIndex_.reset();
    emit editDropped();
    emit editEnded();
  }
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
  // The open chat is copied as it is shown, not as it was last stored.
  std::optional<std::vector<chat::Message>> shown;
  if (isOpen(id)) shown = shownMessages();
  if (!sessionStore_->duplicateChat(id, shown ? &*shown : nullptr)) return;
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
              stopReplyingTo([&](const std::string& session) { return session == id; });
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
              if (!yes) return;
              stopReplyingTo([](const std::string&) { return true; });
              if (!sessionStore_->deleteAllChats()) return;
              core_.knowledge().clearAttachments();
              conversationChanged();
            });
}

void ConversationController::stopReplyingTo(
    const std::function<bool(const std::string& sessionID)>& deleted) {
  // A reply for a chat that is being deleted has nowhere to go: it would keep the model
  // busy and the window unable to send until it ended. So for a whole reply, which has no
  // streaming message, and a send still being prepared.
  if (processing_ && deleted(requestSessionID_)) cancel();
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
  if (!isOpen(id)) return chat::renderChatMarkdown(*session, core_.now());
  chat::ChatSession shown = *session;
  shown.messages = shownMessages();
  return chat::renderChatMarkdown(shown, core_.now());
}

std::vector<chat::Message> ConversationController::shownMessages() const {
  // The open chat's stored copy lacks the questions still waiting for a reply and those
  // whose replies failed, with the notices that said why.
  std::vector<chat::Message> shown = messages();
  if (const auto streaming = streamingIndex(); streaming && shown[*streaming].content.empty())
    shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(*streaming));
  return shown;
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
  if (sessionStore_->openChatNeedsStoring())
    sessionStore_->saveCurrentChat();
  else
    sessionStore_->storeWhichChatIsOpen();
}

void ConversationController::settleRepliesAtQuit() {
  std::vector<uint64_t> ids;
  for (const auto& [id, reply] : replies_) ids.push_back(id);
  // Later messages first, so that no removal moves a message still to be looked at.
  std::sort(ids.begin(), ids.end(),
            [&](uint64_t a, uint64_t b) { return replies_[a].index > replies_[b].index; });
  for (uint64_t id : ids) {
    std::string received;
    {
      std::lock_guard lock(streamBufferMutex);
      if (auto it = received_.find(id); it != received_.end()) received = std::move(it->second);
      received_.erase(id);
    }
    // What arrived is kept as a cancelled reply keeps it: the chat shows only what the
    // poller last handed it, and a chat the user had left holds the text of that moment.
    std::string visible = chat::visibleWhileStreaming(received);
    const Reply reply = replies_[id];
    if (reply.regenerate || visible.empty()) {
      withdrawReply(id);
      continue;
    }
    replies_.erase(id);
    if (isOpen(reply.sessionID))
      sessionStore_->setMessageContent(reply.index, std::move(visible));
    else
      sessionStore_->setStoredMessageContent(reply.sessionID, reply.index, std::move(visible));
  }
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

void ConversationController::addNotice(const std::string& sessionID, const std::string& text) {
  addMessageTo(sessionID, chat::kRoleSystem, text);
}

void ConversationController::addMessageTo(const std::string& sessionID, const std::string& role,
                                          const std::string& content) {
  if (sessionID.empty() || isOpen(sessionID)) {
    addMessage(role, content);
    return;
  }
  // The user opened another chat meanwhile: the message still belongs to its own.
  if (sessionStore_->appendStoredMessage(sessionID, role, content))
    emit sessionsChanged();
  else
    logLine("A " + role + " message for a chat that no longer exists was dropped");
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
  if (editingIndex_) {
    confirmEdit(rawInput, question);
    return;
  }
  startRequest(rawInput, question, RequestKind::Send, 0);
}

void ConversationController::startRequest(const std::string& rawInput, const std::string& question,
                                          RequestKind kind, std::size_t target) {
  const models::ModelRef model = core_.models().selected();
  processing_ = true;
  // Busy from the key press on: retrieval and the attachment block can take seconds, and
  // until they end nothing showed that the message was on its way.
  emit processingChanged(true);
  core_.setStatus(texts::kProcessing);
  if (!streamPoller_->isActive()) streamPoller_->start();
  const uint64_t requestId = ++latestRequestId_;
  requestSessionID_ = currentSessionID();
  const base::CancelToken prepareToken;
  currentCancel_ = prepareToken;

  auto prepared = std::make_shared<Prepared>();
  prepared->rawInput = rawInput;
  prepared->question = question;
  prepared->model = model;
  prepared->kind = kind;
  prepared->target = target;
  prepared->sessionID = currentSessionID();
  prepared->messageCount = messages().size();
  KnowledgeController& knowledge = core_.knowledge();
  const bool ragOn = knowledge.ragEnabled() && knowledge.base() != nullptr;
  const AttachmentList attachments = knowledge.attachmentList();
  const std::string modelsDir = core_.models().modelsDir();
  const std::vector<std::string> dirs = core_.models().directories();
  const auto retrievalTimeout = core_.options().retrievalTimeout;
  const auto contextTimeout = core_.options().contextLengthTimeout;

  // Retrieval and the attachment block may ask the server: off the GUI thread. The
  // preparation can be cancelled like the request itself.
  ollama::OllamaInstaller& installer = core_.runtime().installer();
  core_.tasks().start([this, requestId, prepared, prepareToken, ragOn, attachments, modelsDir, dirs,
                       retrievalTimeout, contextTimeout, &knowledge,
                       &installer](std::stop_token stop) {
    const base::CancelToken token = prepareToken.linkedTo(stop);
    if (prepared->model.isGgufFile()) {
      const std::string& relative = prepared->model.name();
      prepared->ggufPath = models::resolveGgufModelPath(relative, modelsDir, dirs);
      // The server runs models it has, not files: the file becomes one of its models the
      // first time it is used (later sends find it listed). Without a server the request
      // goes on, to offer starting it.
      if (prepared->ggufPath && installer.serverResponds(token)) {
        postToGui(this, [this, requestId, text = texts::importingGguf(relative)] {
          if (processing_ && latestRequestId_ == requestId) core_.setStatus(text);
        });
        const std::string name = models::ggufImportName(relative);
        if (auto imported = installer.importGgufModel(name, *prepared->ggufPath, token))
          prepared->ggufModel = name;
        else
          prepared->ggufImportError = imported.error().message();
      }
    }
    const std::string modelName =
        prepared->ggufModel ? *prepared->ggufModel : prepared->model.registryName();
    std::string retrieved;
    if (ragOn)
      retrieved = knowledge.retrieveContext(prepared->question, token.child(retrievalTimeout));
    std::string attached;
    if (!attachments->empty())
      attached = knowledge.attachmentContext(attachments, modelName, token.child(contextTimeout));
    prepared->prompt = chat::buildPrompt(prepared->question, retrieved, attached);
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
  const RequestKind kind = prepared->kind;
  const bool otherChat = prepared->sessionID != currentSessionID();
  if (otherChat || (kind != RequestKind::Send && prepared->messageCount != messages().size())) {
    // Another chat was opened, or this one changed, while the request was prepared. A new
    // message is not put in the chat now open (nor sent with the other chat's attachments
    // and conversation): its text stays in the input.
    processing_ = false;
    currentCancel_.reset();
    emit processingChanged(false);
    core_.setStatus(kind == RequestKind::Send && otherChat ? texts::kNotSentChatChanged
                                                           : texts::kReady);
    emit requestFinished();
    return;
  }
  std::vector<chat::Message> asked;  // the conversation the request is built from
  if (kind == RequestKind::Regenerate) {
    // Up to and including the last question: what came after it is being replaced.
    std::size_t question = prepared->target;
    while (question > 0 && messages()[question].role != chat::kRoleUser) --question;
    asked.assign(messages().begin(),
                 messages().begin() + static_cast<std::ptrdiff_t>(question + 1));
  } else {
    if (kind == RequestKind::Edit) applyEdit(prepared->target);
    addMessage(chat::kRoleUser, prepared->question);
    // Stored now, not only once the reply is complete: a local model may take minutes to
    // answer, and a crash or a kill meanwhile (the system ending the program when the model
    // takes all the memory) lost the question. An edit has removed messages as well.
    sessionStore_->saveCurrentChat();
    emit sessionsChanged();
    emit inputConsumed(QString::fromStdString(prepared->rawInput));
  }
  if (prepared->model.isGgufFile() && !prepared->ggufPath) {
    addSystemMessage(texts::ggufNotFound(prepared->model.name()));
    endRequest(requestId);
    return;
  }
  if (prepared->ggufImportError) {
    addSystemMessage(texts::ggufNotImported(prepared->model.name(), *prepared->ggufImportError));
    endRequest(requestId);
    return;
  }
  if (prepared->ggufModel) core_.setStatus(texts::kProcessing);  // the import is over

  ollama::ChatRequest request;
  request.model = prepared->ggufModel ? *prepared->ggufModel : prepared->model.name();
  for (auto& m : chat::buildConversationWindow(kind == RequestKind::Regenerate ? asked : messages(),
                                               prepared->prompt))
    request.messages.push_back({m.role, m.content});
  request.stream = streamingEnabled_;

  // The deadline counts from here, after retrieval and the attachment block.
  const base::CancelToken token = base::CancelToken::withTimeout(core_.options().requestDeadline);
  currentCancel_ = token;

  if (request.stream && kind == RequestKind::Regenerate) {
    Reply reply{currentSessionID(), prepared->target};
    reply.regenerate = true;
    reply.started = core_.now();
    replies_[requestId] = std::move(reply);
    {
      std::lock_guard lock(streamBufferMutex);
      bufferRequestId_ = requestId;
      pendingStreamText_.reset();
    }
    emit regenerationStarted(prepared->target);
  } else if (request.stream) {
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
  auto outcome = std::make_shared<RequestOutcome>();
  outcome->kind = kind;
  outcome->target = prepared->target;
  outcome->sessionID = currentSessionID();
  core_.tasks().start(
      [this, requestId, request = std::move(request), token, outcome](std::stop_token stop) {
        runRequest(requestId, std::move(request), token.linkedTo(stop), outcome);
      });
}

void ConversationController::runRequest(uint64_t requestId, ollama::ChatRequest request,
                                        base::CancelToken token,
                                        std::shared_ptr<RequestOutcome> outcome) {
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
        addNotice(outcome->sessionID, texts::kTimedOutBeforeReply);
      } else if (err.is(base::ErrorKind::Decode)) {
        addNotice(outcome->sessionID, texts::replyUndecodable(err.message()));
      } else if (err.is(base::ErrorKind::Stream)) {
        // The server answered with an error of its own: show its text.
        addNotice(outcome->sessionID, texts::streamBroken(err.message()));
      } else {
        handleConnectionError(outcome->sessionID, err);
      }
    } else if (reply->status != 200) {
      addNotice(outcome->sessionID, texts::errorStatus(model, reply->status, reply->errorBody));
    } else if (outcome->kind == RequestKind::Regenerate) {
      replaceWholeReply(*outcome, reply->text);
    } else {
      addMessageTo(outcome->sessionID, chat::kRoleAssistant, reply->text);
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
      // Keep what arrived before the failure rather than hiding it (a new reply for an
      // old one is all or nothing: the old one stays).
      if (!chat::visibleWhileStreaming(received).empty() &&
          outcome->kind != RequestKind::Regenerate)
        finishReply(requestId, received, {}, false);
      else
        withdrawReply(requestId);
      addNotice(outcome->sessionID, texts::streamBroken(err.message()));
    } else {
      logLine(texts::logConnectionError(err.message()));
      withdrawReply(requestId);
      if (outcome->cancelled) {
      } else if (outcome->timedOut) {
        addNotice(outcome->sessionID, texts::kTimedOutBeforeReply);
      } else {
        handleConnectionError(outcome->sessionID, err);
      }
    }
    endRequest(requestId);
    return;
  }

  if (result->status != 200) {
    withdrawReply(requestId);
    addNotice(outcome->sessionID, texts::errorStatus(model, result->status, result->errorBody));
    endRequest(requestId);
    return;
  }
  // A new reply for an old one replaces it only when it arrived whole.
  const bool incomplete = result->end == ollama::StreamEnd::Cancelled;
  // A reply without any text (also one that was only reasoning, or was stopped inside
  // its reasoning) leaves no empty message.
  const bool anyText = incomplete ? !chat::visibleWhileStreaming(result->text).empty()
                                  : !chat::splitThinkingAndVisible(result->text).visible.empty();
  if (outcome->kind == RequestKind::Regenerate && incomplete) {
    withdrawReply(requestId);
  } else if (anyText) {
    QString speed;
    if (const auto& t = result->timings)
      speed = QString::fromStdString(
          chat::formatReplySpeed(model, t->evalCount, t->evalDurationNs, t->totalDurationNs));
    finishReply(requestId, result->text, speed, !incomplete);
  } else
    withdrawReply(requestId);
  // A server that sent its head and then nothing (or never a whole line) gave no reply;
  // nor did a new reply for an old one, which was dropped unfinished.
  if (result->end == ollama::StreamEnd::Cancelled && outcome->timedOut && !outcome->cancelled) {
    const bool partKept = anyText && outcome->kind != RequestKind::Regenerate;
    addNotice(outcome->sessionID,
              partKept ? texts::kTimedOutDuringStream : texts::kTimedOutBeforeReply);
  }
  endRequest(requestId);
}

void ConversationController::pollStream() {
  if (!processing_) {
    streamPoller_->stop();
    return;
  }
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
  // Reasoning still open is not shown, nor a tag half received.
  std::string visible = chat::visibleWhileStreaming(text);
  if (reply.regenerate) {
    // The old reply stays in the conversation until the new one is complete.
    if (reply.shown == visible) return;
    reply.shown = std::move(visible);
    emit messageTextChanged(reply.index);
    return;
  }
  if (messages()[reply.index].content == visible) return;
  sessionStore_->setMessageContent(reply.index, std::move(visible));
  emit messageTextChanged(reply.index);
}

void ConversationController::finishReply(uint64_t requestId, const std::string& text,
                                         const QString& speed, bool complete) {
  auto it = replies_.find(requestId);
  if (it == replies_.end()) return;
  const Reply reply = it->second;
  replies_.erase(it);
  chat::SplitReply split = chat::splitThinkingAndVisible(text);
  // A reply cut off keeps what was shown of it: reasoning it was still in is not its text.
  std::string visible = complete ? std::move(split.visible) : chat::visibleWhileStreaming(text);
  keepReasoning(reply.sessionID, reply.index, std::move(split.reasoning));
  if (isOpen(reply.sessionID) && reply.index < messages().size()) {
    if (reply.regenerate)
      sessionStore_->replaceMessage(reply.index,
                                    {chat::kRoleAssistant, std::move(visible), reply.started});
    else
      sessionStore_->setMessageContent(reply.index, std::move(visible));
    sessionStore_->saveCurrentChat();
    emit streamingFinished(reply.index);
    if (!speed.isEmpty()) emit replyMeasured(reply.index, speed);
    emit sessionsChanged();
  } else if (reply.regenerate) {
    // The user opened another chat meanwhile: the reply still belongs to its own.
    sessionStore_->replaceStoredMessage(reply.sessionID, reply.index,
                                        {chat::kRoleAssistant, std::move(visible), reply.started});
  } else {
    sessionStore_->setStoredMessageContent(reply.sessionID, reply.index, std::move(visible));
  }
}

void ConversationController::withdrawReply(uint64_t requestId) {
  auto it = replies_.find(requestId);
  if (it == replies_.end()) return;
  const Reply reply = it->second;
  replies_.erase(it);
  if (reply.regenerate) {
    // The old reply was never touched.
    if (isOpen(reply.sessionID)) emit regenerationDropped(reply.index);
    return;
  }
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

// --- regenerating and editing ---

bool ConversationController::replyWindingDownInOpenChat() const {
  for (const auto& [id, reply] : replies_)
    if (isOpen(reply.sessionID)) return true;
  return false;
}

std::optional<std::size_t> ConversationController::regenerableIndex() const {
  if (processing_ || replyWindingDownInOpenChat()) return std::nullopt;
  const auto& all = messages();
  std::size_t question = all.size();
  for (std::size_t i = all.size(); i-- > 0;)
    if (all[i].role == chat::kRoleUser) {
      question = i;
      break;
    }
  if (question == all.size()) return std::nullopt;
  // Notices of failed attempts may stand between the question and its reply.
  for (std::size_t i = question + 1; i < all.size(); ++i)
    if (all[i].role == chat::kRoleAssistant) return i;
  return std::nullopt;
}

std::optional<std::size_t> ConversationController::regeneratingIndex() const {
  for (const auto& [id, reply] : replies_)
    if (reply.regenerate && isOpen(reply.sessionID)) return reply.index;
  return std::nullopt;
}

void ConversationController::regenerate() {
  if (processing_ || replyWindingDownInOpenChat()) {
    core_.setStatus(texts::kWaitForRequest);
    return;
  }
  const auto target = regenerableIndex();
  if (!target) return;
  if (core_.models().selected().empty()) {
    core_.setStatus(texts::kEnterMessageAndModel);
    return;
  }
  if (core_.knowledge().ragEnabled() && !core_.knowledge().isReady()) {
    core_.setStatus(texts::kLoadingKnowledge);
    return;
  }
  if (auto reading = core_.knowledge().attachmentBeingRead()) {
    core_.setStatus(base::strprintf("Reading %s...", reading->c_str()));
    return;
  }
  std::size_t question = *target;
  while (messages()[question].role != chat::kRoleUser) --question;
  // The question goes out as it was sent: with the retrieval and the attachments of now.
  startRequest({}, messages()[question].content, RequestKind::Regenerate, *target);
}

void ConversationController::beginEdit(std::size_t index) {
  if (index >= messages().size() || messages()[index].role != chat::kRoleUser) return;
  editingIndex_ = index;
  emit editStarted(index, QString::fromStdString(messages()[index].content));
}

void ConversationController::cancelEdit() {
  if (!editingIndex_) return;
  editingIndex_.reset();
  emit editEnded();
}

void ConversationController::confirmEdit(const std::string& rawInput, const std::string& question) {
  const std::size_t index = *editingIndex_;
  if (index >= messages().size() || messages()[index].role != chat::kRoleUser) {
    cancelEdit();
    startRequest(rawInput, question, RequestKind::Send, 0);
    return;
  }
  const std::size_t later = messages().size() - index - 1;
  if (later == 0) {
    startRequest(rawInput, question, RequestKind::Edit, index);
    return;
  }
  // Sending drops what followed the message: the user agrees first.
  const std::string session = currentSessionID();
  const std::size_t count = messages().size();
  core_.ask(texts::kEditMessageTitle, texts::editMessageConfirmation(later),
            /*destructive=*/true, [this, rawInput, question, index, session, count](bool yes) {
              if (!yes) return;
              // The conversation must still be the one the user agreed to change.
              if (processing_ || editingIndex_ != index || currentSessionID() != session ||
                  messages().size() != count) {
                core_.setStatus(texts::kEditNotSent);
                return;
              }
              if (core_.models().selected().empty()) {
                core_.setStatus(texts::kEnterMessageAndModel);
                return;
              }
              startRequest(rawInput, question, RequestKind::Edit, index);
            });
}

void ConversationController::applyEdit(std::size_t index) {
  const std::string& session = currentSessionID();
  // Replies still winding down in the dropped part have nowhere to go any more.
  for (auto it = replies_.begin(); it != replies_.end();) {
    if (it->second.sessionID == session && it->second.index >= index)
      it = replies_.erase(it);
    else
      ++it;
  }
  if (auto it = reasoning_.find(session); it != reasoning_.end())
    it->second.erase(it->second.lower_bound(index), it->second.end());
  if (sessionStore_->truncateConversation(index)) emit messagesTruncated(index);
  editingIndex_.reset();
  emit editEnded();
}

std::string ConversationController::shownText(std::size_t index) const {
  for (const auto& [id, reply] : replies_)
    if (reply.regenerate && reply.index == index && isOpen(reply.sessionID)) return reply.shown;
  return index < messages().size() ? messages()[index].content : std::string();
}

std::string ConversationController::reasoningOf(std::size_t index) const {
  auto chatIt = reasoning_.find(currentSessionID());
  if (chatIt == reasoning_.end()) return {};
  auto it = chatIt->second.find(index);
  return it == chatIt->second.end() ? std::string() : it->second;
}

void ConversationController::keepReasoning(const std::string& sessionID, std::size_t index,
                                           std::string reasoning) {
  if (reasoning.empty())
    reasoning_[sessionID].erase(index);
  else
    reasoning_[sessionID][index] = std::move(reasoning);
}

void ConversationController::replaceWholeReply(const RequestOutcome& outcome,
                                               const std::string& text) {
  // A whole reply is shown as it came, reasoning included.
  keepReasoning(outcome.sessionID, outcome.target, {});
  chat::Message reply{chat::kRoleAssistant, text, core_.now()};
  if (isOpen(outcome.sessionID) && outcome.target < messages().size()) {
    sessionStore_->replaceMessage(outcome.target, std::move(reply));
    sessionStore_->saveCurrentChat();
    emit streamingFinished(outcome.target);
    emit sessionsChanged();
  } else {
    sessionStore_->replaceStoredMessage(outcome.sessionID, outcome.target, std::move(reply));
  }
}

void ConversationController::handleConnectionError(const std::string& sessionID,
                                                   const base::Error& error) {
  if (!chat::looksLikeServerNotRunning(error)) {
    addNotice(sessionID, texts::kCouldNotConnect);
    return;
  }
  addNotice(sessionID, texts::kOllamaNotRunning);
  core_.ask(texts::kNotRunningTitle, texts::kNotRunningQuestion, /*destructive=*/false,
            [this](bool yes) {
              if (yes) core_.runtime().startServerForUser();
            });
}

}  // namespace parlenza::appcore
