// Sending a message: the checks, the prompt, the request task, cancelling, and
// turning every failure into a system message of the conversation.

#include <QLabel>
#include <QPushButton>

#include "base/log.h"
#include "base/strings.h"
#include "chat/chat_texts.h"
#include "chat/prompt_assembly.h"
#include "models/local_models.h"
#include "ui/chat_gui.h"
#include "ui/chat_gui_stream.h"
#include "ui/gui_thread.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::ui {

using base::logf;
using base::logLine;

namespace {
// Runs a callable when the scope ends, however it ends.
template <class F>
struct Finally {
  F f;
  // Runs on each return and also when an exception unwinds the scope. A copy would run f a second
  // time, so the object is built in place and stays there.
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;
}  // namespace

// Hands the work to a background task, because sendMessage waits for retrieval and for the server
// and would freeze the window if it ran on the GUI thread.
void ChatGUI::requestSend() {
  tasks_.start([this](std::stop_token st) { sendMessage(st); });
}

void ChatGUI::sendMessage(std::stop_token stop) {
  std::string rawInput, question, model;
  bool ragOn = false;
  // Widgets and settings are read on the GUI thread. Capturing by reference works because this
  // call waits for the block to end. rawInput stays untrimmed so that it can later be compared
  // with what the box holds.
  runOnGuiAndWait(this, [&] {
    rawInput = inputEntry->toPlainText().toStdString();
    question = base::trimmed(rawInput);
    model = chat::stripDownloadIndicator(selectedModel);
    ragOn = ragEnabled && knowledgeBase != nullptr;
  });
  if (question.empty() || model.empty()) {
    setStatus(chat::texts::kEnterMessageAndModel);
    return;
  }

  // Accept the send, or refuse it while another request runs. The preparation
  // below can be cancelled like the request itself.
  uint64_t requestId = 0;
  // Cancelled by the task's stop token as well as by cancelRequest, which reaches it through
  // currentRequest.
  base::CancelToken prepareToken = base::CancelToken().linkedTo(stop);
  {
    // The test and the claim happen under one lock, so two sends started together cannot both be
    // accepted. The new number also tells this request from an earlier one that is still winding
    // down.
    std::lock_guard lock(requestMutex);
    if (isProcessing) {
      setStatus(chat::texts::kWaitForRequest);
      return;
    }
    isProcessing = true;
    requestId = ++latestRequestId;
    currentRequest = prepareToken;
  }
  auto stillAccepted = [&] {
    std::lock_guard lock(requestMutex);
    return isProcessing && latestRequestId == requestId;
  };

  std::string retrieved;
  if (ragOn)
    retrieved = retrieveRAGContext(question, prepareToken.child(options_.retrievalTimeout));
  // Each preparation step has its own time limit as a child of prepareToken, so one cancel ends
  // whichever step is running.
  std::string attached = buildAttachmentContext(prepareToken.child(options_.contextLengthTimeout));
  std::string prompt = chat::buildPrompt(question, retrieved, attached);

  // Cancelled during preparation: the question has not been added to the conversation and is still
  // in the input box.
  if (!stillAccepted()) {
    endRequest(requestId);
    return;
  }
  // The conversation shows the bare question; the retrieved and attached text goes only into the
  // prompt.
  addMessage("user", question);

  postToGui(this, [this, rawInput] {
    // Keep anything typed while the message was being prepared.
    if (inputEntry->toPlainText().toStdString() == rawInput) replaceInputText("");
    sendButton->hide();
    cancelButton->show();
    statusLabel->setText(chat::texts::kProcessing);
  });

  // The deadline starts here, so time spent on retrieval does not shorten the time left for the
  // reply.
  auto token = base::CancelToken::withTimeout(options_.requestDeadline).linkedTo(stop);
  bool accepted = false;
  {
    // Checking and swapping the token under one lock leaves no gap in which a cancel would hit
    // only the old preparation token while the request went ahead.
    std::lock_guard lock(requestMutex);
    accepted = isProcessing && latestRequestId == requestId;
    if (accepted) currentRequest = token;
  }
  if (!accepted) {  // cancelled while it was being prepared
    endRequest(requestId);
    return;
  }
  runRequest(requestId, model, prompt, token, stop);
}

// Releases the sending state only if no newer request has taken over. If request 4 is cancelled
// and 5 is accepted before 4 winds down, endRequest(4) finds 5 as the latest and leaves its flag,
// token and buttons alone.
void ChatGUI::endRequest(uint64_t requestId) {
  bool latest = false;
  {
    std::lock_guard lock(requestMutex);
    latest = latestRequestId == requestId;
    if (latest) {
      isProcessing = false;
      currentRequest.reset();
    }
  }
  postToGui(this, [this, latest] {
    // Asked again on the GUI thread, since another send may have been accepted between the release
    // above and this block.
    if (latest && !isProcessingNow()) {
      cancelButton->hide();
      sendButton->show();
      statusLabel->setText(chat::texts::kReady);
    }
    emit requestFinished();
  });
}

void ChatGUI::runRequest(uint64_t requestId, std::string model, std::string prompt,
                         base::CancelToken token, std::stop_token /*stop*/) {
  // Declared first so that every return below, early failures included, goes through endRequest.
  Finally endStep{[this, requestId] { endRequest(requestId); }};

  if (base::startsWith(model, chat::kGgufPrefix)) {
    std::string relative = model.substr(std::string(chat::kGgufPrefix).size());
    std::string defaultDir;
    std::vector<std::string> dirs;
    runOnGuiAndWait(this, [&] {
      defaultDir = modelsDir;
      dirs = modelDirectories;
    });
    auto path = models::resolveGgufModelPath(relative, defaultDir, dirs);
    if (!path) {
      addSystemMessage(chat::texts::ggufNotFound(relative));
      return;
    }
    // From here on the model is known by its resolved path, also in the status error text.
    model = *path;
  }

  ollama::ChatRequest request;
  request.model = model;
  bool streaming = true;
  runOnGuiAndWait(this, [&] {
    for (auto& m : chat::buildConversationWindow(messages(), prompt))
      request.messages.push_back({m.role, m.content});
    streaming = streamingEnabled;
  });
  request.stream = streaming;

  auto timedOut = [&] { return token.deadlineExceeded(); };
  auto reportStatus = [&](int status, const std::string& body) {
    addSystemMessage(chat::texts::errorStatus(model, status, body));
  };

  if (!streaming) {
    auto reply = client_->chat(request, token);
    if (!reply.ok()) {
      const auto& err = reply.error();
      // The user's own cancel is tested before the deadline and leaves no system message.
      if (token.cancelled()) return;
      if (timedOut()) {
        addSystemMessage(chat::texts::kTimedOutBeforeReply);
      } else if (err.is(base::ErrorKind::Decode)) {
        addSystemMessage(chat::texts::replyUndecodable(err.message()));
      } else {
        handleConnectionError(err);
      }
      return;
    }
    // An HTTP error status arrives as a successful result, so it needs its own check after the
    // transport errors.
    if (reply->status != 200) {
      reportStatus(reply->status, reply->errorBody);
      return;
    }
    addMessage("assistant", reply->text);
    return;
  }

  auto handle = startStreamingMessage("assistant");
  logLine(chat::texts::logSendingRequest(model));
  // Each call brings the whole text so far, not just the new piece, so it is assigned: "Hel" is
  // followed by "Hello". The handle keeps its text even when another stream is active, while
  // pendingStreamText takes it only from the active one.
  auto result = client_->chatStream(request, token, [this, handle](const std::string& text) {
    std::lock_guard lock(streamBufferMutex);
    handle->received = text;
    // The poller shows the newest accumulated text; older ones are superseded.
    if (activeStream_ == handle) pendingStreamText = text;
  });

  if (!result.ok()) {
    const auto& err = result.error();
    if (err.is(base::ErrorKind::Stream)) {
      logLine(chat::texts::logStreamDecodeError(err.message()));
      // Keep what arrived before the failure visible rather than hiding it.
      std::string received;
      {
        std::lock_guard lock(streamBufferMutex);
        received = handle->received;
      }
      if (!received.empty())
        finishStreamingMessage(handle, received);
      else
        cancelStreamingMessage(handle);
      addSystemMessage(chat::texts::streamBroken(err.message()));
      return;
    }
    logLine(chat::texts::logConnectionError(err.message()));
    // Unlike a broken stream, other failures withdraw the bubble, along with any text it had
    // received.
    cancelStreamingMessage(handle);
    if (token.cancelled()) return;
    if (timedOut()) {
      addSystemMessage(chat::texts::kTimedOutBeforeReply);
      return;
    }
    handleConnectionError(err);
    return;
  }

  logLine(chat::texts::logResponseStatus(result->statusText));
  if (result->status != 200) {
    cancelStreamingMessage(handle);
    reportStatus(result->status, result->errorBody);
    return;
  }

  // A Done reply is kept even when empty. The other two endings keep partial text and withdraw an
  // empty bubble.
  switch (result->end) {
    case ollama::StreamEnd::Done:
      finishStreamingMessage(handle, result->text);
      break;
    case ollama::StreamEnd::EndOfBody:
    case ollama::StreamEnd::Cancelled:
      if (!result->text.empty())
        finishStreamingMessage(handle, result->text);
      else
        cancelStreamingMessage(handle);
      // Only a stream ended by the deadline is explained; one the user stopped needs no message.
      if (result->end == ollama::StreamEnd::Cancelled && timedOut() && !token.cancelled())
        addSystemMessage(chat::texts::kTimedOutDuringStream);
      break;
  }
}

// Frees the sending state at once instead of waiting for the request task, so a new message can be
// sent while the old one winds down. latestRequestId stays as it is, and the old task's endRequest
// then does no harm.
void ChatGUI::cancelRequest() {
  {
    std::lock_guard lock(requestMutex);
    if (currentRequest) {
      currentRequest->cancel();
      currentRequest.reset();
    }
    isProcessing = false;
  }
  postToGui(this, [this] {
    cancelButton->hide();
    sendButton->show();
    statusLabel->setText(chat::texts::kReady);
    // The poller stops here; the request task finishes or withdraws its own bubble.
    isStreaming = false;
  });
}

void ChatGUI::handleConnectionError(const base::Error& error) {
  if (!chat::looksLikeServerNotRunning(error)) {
    addSystemMessage(chat::texts::kCouldNotConnect);
    return;
  }
  addSystemMessage(chat::texts::kOllamaNotRunning);
  // This runs on the request task, so the dialog has to be posted to the GUI thread. Answering no
  // leaves just the system message.
  postToGui(this, [this] {
    showConfirmDialog(chat::texts::kNotRunningTitle, chat::texts::kNotRunningQuestion,
                      [this](bool yes) {
                        if (yes) startOllamaFromPrompt();
                      });
  });
}

}  // namespace parlenza::ui
