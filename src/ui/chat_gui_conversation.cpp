// Adding messages to the open conversation and the life of a streamed reply on screen.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "chat/reasoning.h"
#include "chat/session_store.h"
#include "platform/platform.h"
#include "ui/chat_gui.h"
#include "ui/chat_gui_stream.h"
#include "ui/gui_thread.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::ui {

namespace {
constexpr int kRowBottomPadding = 60;
constexpr int kRowSpacing = 16;

// One message row: the bubble placed by an adaptive layout (85 % of the column,
// right for the user), then 16 units of space; the row adds 60 below.
QWidget* makeMessageRow(QWidget* bubble, bool alignRight) {
  auto* row = new QWidget();
  row->setObjectName("messageRow");
  auto* rowLayout = NewFullWidthLayout(kRowBottomPadding);
  row->setLayout(rowLayout);
  auto* holder = new QWidget(row);
  auto* adaptive = NewAdaptiveMessageLayout(
      0.55, 0.85, alignRight ? MessageAlignment::Right : MessageAlignment::Left);
  holder->setLayout(adaptive);
  adaptive->addWidget(bubble);
  rowLayout->addWidget(holder);
  rowLayout->addWidget(newVerticalSpacing(kRowSpacing));
  return row;
}
}  // namespace

void ChatGUI::copyToClipboard(const std::string& text) {
  QApplication::clipboard()->setText(QString::fromStdString(text));
  if (statusLabel) statusLabel->setText("✓ Copied!");
  QPointer<QLabel> label = statusLabel;
  QTimer::singleShot(2000, this, [label] {
    if (label) label->setText("");
  });
}

void ChatGUI::keepChatAtBottomWhileThere() {
  // A chat reads from the bottom: while the view is there, text that grows or is
  // measured above it keeps the newest message in view.
  auto* bar = chatContainer->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this,
          [this, bar](int value) { stickToBottom_ = value >= bar->maximum() - 2; });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    const int grown = max - lastScrollMax_;
    lastScrollMax_ = max;
    if (stickToBottom_)
      bar->setValue(max);
    else if (growingAbove_ && grown > 0)
      bar->setValue(bar->value() + grown);  // rows added above: keep the same text in view
    growingAbove_ = false;
  });
}

void ChatGUI::scrollChatToBottomLater(int delayMs) {
  QPointer<QScrollArea> area = chatContainer;
  QTimer::singleShot(delayMs, this, [this, area] {
    if (!area) return;
    stickToBottom_ = true;
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  });
}

void ChatGUI::clearChatArea() {
  pendingMeasure_.clear();
  olderRowsLeft_ = 0;
  auto* layout = chatContent->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Tearing down hundreds of rows at once would hold up the next paint: hide them
      // now and let the background slices delete them.
      w->hide();
      retiredRows_.push_back(w);
    }
    delete item;
  }
  chatContent->updateGeometry();
  scheduleChatAreaWork();
}

MessageBubble* ChatGUI::makeBubble(const std::string& role, const std::string& content,
                                   const base::Timestamp& time) {
  std::string copyText = content;
  auto* bubble = NewMessageBubbleWithTime(role, content, time,
                                          [this, copyText] { copyToClipboard(copyText); });
  bubble->setNowProvider(options_.clock);
  // Links in replies open in the browser; anything but http(s) is refused there.
  connect(bubble, &MessageBubble::linkActivated, this,
          [](const QString& url) { (void)platform::openURL(url.toStdString()); });
  return bubble;
}

MessageBubble* ChatGUI::appendMessageRow(const std::string& role, const std::string& content,
                                         const base::Timestamp& time, bool atTop) {
  MessageBubble* bubble = makeBubble(role, content, time);
  static_cast<QBoxLayout*>(chatContent->layout())
      ->insertWidget(atTop ? 0 : -1, makeMessageRow(bubble, role == chat::kRoleUser));
  return bubble;
}

void ChatGUI::addMessage(const std::string& role, const std::string& content) {
  if (!onGuiThread()) {
    runOnGuiAndWait(this, [this, role, content] { addMessage(role, content); });
    return;
  }
  // The store stamps the message and stores the open chat after an assistant message.
  const chat::Message& added = sessionStore_->addMessage(role, content);
  addMessageToUIWithTime(role, content, added.timestamp);
  if (role == chat::kRoleAssistant && !currentSessionID().empty()) updateHistoryList();
}

void ChatGUI::addMessageToUI(const std::string& role, const std::string& content) {
  addMessageToUIWithTime(role, content, options_.clock());
}

void ChatGUI::addMessageToUIWithTime(const std::string& role, const std::string& content,
                                     const base::Timestamp& time) {
  if (!onGuiThread()) {
    postToGui(this, [this, role, content, time] { addMessageToUIWithTime(role, content, time); });
    return;
  }
  appendMessageRow(role, content, time);
  scrollChatToBottomLater(100);
}

void ChatGUI::addSystemMessage(const std::string& text) {
  addMessage("system", text);
}

std::shared_ptr<ChatGUI::StreamHandle> ChatGUI::startStreamingMessage(const std::string& role) {
  auto handle = std::make_shared<StreamHandle>();
  runOnGuiAndWait(this, [&] {
    lastStreamedContent.clear();
    // The copy action copies what has arrived so far: the streamed message's content.
    auto weak = std::weak_ptr<StreamHandle>(handle);
    auto* bubble = NewStreamingMessageBubble(role, "", [this, weak] {
      auto h = weak.lock();
      const auto& msgs = messages();
      if (h && h->generation == conversationGeneration_ && h->messageIndex < msgs.size())
        copyToClipboard(msgs[h->messageIndex].content);
      else if (!msgs.empty())
        copyToClipboard(msgs.back().content);
    });
    bubble->StartStreaming();
    QWidget* row = makeMessageRow(bubble, role == "user");
    chatContent->layout()->addWidget(row);
    scrollChatToBottomLater(50);

    sessionStore_->startStreamedMessage(role);
    handle->generation = conversationGeneration_;
    handle->sessionID = currentSessionID();
    handle->started = messages().back().timestamp;
    handle->bubble = bubble;
    handle->row = row;
    handle->messageIndex = messages().size() - 1;
    currentMsgWidget = bubble;
    isStreaming = true;
    std::lock_guard lock(streamBufferMutex);
    pendingStreamText.reset();
    activeStream_ = handle;
  });
  return handle;
}

void ChatGUI::releaseStream(const std::shared_ptr<StreamHandle>& handle) {
  std::lock_guard lock(streamBufferMutex);
  if (activeStream_ != handle) return;  // a newer reply owns the display now
  activeStream_.reset();
  pendingStreamText.reset();
  currentMsgWidget = nullptr;
  isStreaming = false;
  lastStreamedContent.clear();
}

void ChatGUI::updateStreamingMessage(const std::string& accumulated) {
  std::shared_ptr<StreamHandle> handle;
  {
    std::lock_guard lock(streamBufferMutex);
    handle = activeStream_;
  }
  if (!handle || handle->closed || !handle->bubble || messages().empty()) return;
  if (accumulated == lastStreamedContent) return;
  lastStreamedContent = accumulated;
  std::string visible = chat::splitThinkingAndVisible(accumulated).visible;
  if (handle->generation == conversationGeneration_)
    sessionStore_->setMessageContent(handle->messageIndex, visible);
  handle->bubble->SetText(visible);
  // Only the streaming bubble changes while text arrives; keep the newest text in view.
  if (chatContainer) {
    auto* bar = chatContainer->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
}

void ChatGUI::finishStreamingMessage(const std::shared_ptr<StreamHandle>& handle,
                                     const std::string& text) {
  runOnGuiAndWait(this, [&] {
    if (handle->closed) return;
    handle->closed = true;
    std::string visible = chat::splitThinkingAndVisible(text).visible;
    bool sameConversation =
        handle->generation == conversationGeneration_ && handle->messageIndex < messages().size();
    if (sameConversation) {
      sessionStore_->setMessageContent(handle->messageIndex, visible);
    } else {
      // The user opened another chat meanwhile: the reply still belongs to its session.
      sessionStore_->setStoredMessageContent(handle->sessionID, handle->messageIndex, visible);
    }
    if (handle->bubble) handle->bubble->StopStreaming();
    if (handle->row && sameConversation) {
      auto* layout = chatContent->layout();
      int index = layout->indexOf(handle->row);
      QWidget* row =
          makeMessageRow(makeBubble(chat::kRoleAssistant, visible, handle->started), false);
      if (index >= 0) {
        static_cast<QBoxLayout*>(layout)->insertWidget(index, row);
        layout->removeWidget(handle->row);
      } else {
        layout->addWidget(row);
      }
      handle->row->deleteLater();
      scrollChatToBottomLater(50);
    } else if (handle->row) {
      handle->row->deleteLater();
    }
    releaseStream(handle);
    if (sameConversation && !currentSessionID().empty()) {
      sessionStore_->saveCurrentChat();
      updateHistoryList();
    }
  });
}

void ChatGUI::cancelStreamingMessage(const std::shared_ptr<StreamHandle>& handle) {
  runOnGuiAndWait(this, [&] {
    if (handle->closed) return;
    handle->closed = true;
    // Only an empty streamed message goes; one that received text is kept.
    if (handle->generation == conversationGeneration_ && !messages().empty() &&
        handle->messageIndex == messages().size() - 1)
      sessionStore_->cancelStreamedMessage();
    if (handle->row) {
      chatContent->layout()->removeWidget(handle->row);
      handle->row->deleteLater();
    }
    releaseStream(handle);
  });
}

}  // namespace parlenza::ui
