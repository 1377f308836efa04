// The chat area: one row per message of the open conversation, the streaming reply's
// bubble, and opening a long chat without holding up the first paint.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "appcore/conversation_controller.h"
#include "chat/chat_texts.h"
#include "chat/session_store.h"
#include "ui/chat_gui.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/markdown_view.h"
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
  setStatus(chat::texts::kCopied);
  QPointer<QLabel> label = statusLabel_;
  QTimer::singleShot(2000, this, [this, label] {
    if (label && label->text() == chat::texts::kCopied) setStatus("");
  });
}

void ChatGUI::copyMessage(std::size_t index) {
  // What has arrived so far, for a reply that is still streaming.
  if (index < core_->conversation().messages().size())
    copyToClipboard(core_->conversation().shownText(index));
}

void ChatGUI::keepChatAtBottomWhileThere() {
  // A chat reads from the bottom: while the view is there, text that grows or is
  // measured above it keeps the newest message in view. Scrolling up stops that.
  auto* bar = chatContainer_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    follow_.viewMoved(value >= bar->maximum() - 2);
    updateJumpButton();
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    const int grown = max - lastScrollMax_;
    lastScrollMax_ = max;
    if (follow_.following())
      bar->setValue(max);
    else if (growingAbove_ && grown > 0)
      bar->setValue(bar->value() + grown);  // rows added above: keep the same text in view
    growingAbove_ = false;
  });

  jumpToLatestBtn_ = new QPushButton(QStringLiteral("Jump to latest"), chatContainer_);
  jumpToLatestBtn_->setObjectName(QStringLiteral("jumpToLatest"));
  jumpToLatestBtn_->setAccessibleName(jumpToLatestBtn_->text());
  jumpToLatestBtn_->setToolTip(QStringLiteral("Back to the newest text, and follow it"));
  jumpToLatestBtn_->setCursor(Qt::PointingHandCursor);
  setImportance(jumpToLatestBtn_, Importance::High);
  jumpToLatestBtn_->hide();
  connect(jumpToLatestBtn_, &QPushButton::clicked, this, [this] { jumpToLatest(); });
  // Kept at the bottom centre of the chat area as the window changes size.
  struct Placer : QObject {
    using QObject::QObject;
    std::function<void()> place;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Resize) place();
      return QObject::eventFilter(watched, event);
    }
  };
  auto* placer = new Placer(chatContainer_);
  placer->place = [this] { updateJumpButton(); };
  chatContainer_->installEventFilter(placer);
}

void ChatGUI::updateJumpButton() {
  if (!jumpToLatestBtn_) return;
  const bool offer = follow_.offersJump();
  if (offer) {
    jumpToLatestBtn_->adjustSize();
    const QRect area = chatContainer_->viewport()->geometry();
    jumpToLatestBtn_->move(area.center().x() - jumpToLatestBtn_->width() / 2,
                           area.bottom() - jumpToLatestBtn_->height() - 12);
    jumpToLatestBtn_->raise();
  }
  if (offer != jumpToLatestBtn_->isVisible()) jumpToLatestBtn_->setVisible(offer);
}

void ChatGUI::jumpToLatest() {
  follow_.jumpToLatest();
  auto* bar = chatContainer_->verticalScrollBar();
  bar->setValue(bar->maximum());
  updateJumpButton();
  // Rows still being laid out may move the end: go there again once they are.
  followLater(0);
}

void ChatGUI::followLater(int delayMs) {
  QPointer<QScrollArea> area = chatContainer_;
  QTimer::singleShot(delayMs, this, [this, area] {
    if (!area || !follow_.following()) return;
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  });
}

void ChatGUI::applyShowRepliesAsTheyStream(bool on) {
  for (const auto& bubble : bubbles_)
    if (auto* s = qobject_cast<StreamingMessageBubble*>(bubble.data()))
      s->setShowWhileStreaming(on);
}

void ChatGUI::clearChatArea() {
  pendingMeasure_.clear();
  olderRowsLeft_ = 0;
  rows_.clear();
  bubbles_.clear();
  keptRow_ = nullptr;
  regenerateOn_ = nullptr;
  auto* layout = chatContent_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Tearing down hundreds of rows at once would hold up the next paint: hide them
      // now and let the background slices delete them.
      w->hide();
      retiredRows_.push_back(w);
    }
    delete item;
  }
  chatContent_->updateGeometry();
  scheduleChatAreaWork();
}

MessageBubble* ChatGUI::makeBubble(const std::string& role, const std::string& content,
                                   const base::Timestamp& time, bool streaming) {
  // The copy button copies the message's current text, found through its bubble's row.
  auto bubbleRef = std::make_shared<QPointer<MessageBubble>>();
  auto onCopy = [this, bubbleRef] {
    for (std::size_t i = 0; i < bubbles_.size(); ++i)
      if (bubbles_[i] && bubbles_[i] == *bubbleRef) return copyMessage(i);
    if (*bubbleRef) copyToClipboard((*bubbleRef)->GetText());
  };
  MessageBubble* bubble = nullptr;
  if (streaming) {
    auto* s = NewStreamingMessageBubble(role, content, onCopy);
    s->StartStreaming();
    s->setShowWhileStreaming(core_->conversation().showRepliesAsTheyStream());
    bubble = s;
  } else {
    bubble = NewMessageBubbleWithTime(role, content, time, onCopy);
    bubble->setNowProvider(options_.core.clock);
  }
  *bubbleRef = bubble;
  // Links in replies open in the browser; anything but http(s) is refused there.
  connect(bubble, &MessageBubble::linkActivated, this,
          [this](const QString& url) { (void)core_->openURL(url.toStdString()); });
  // A code block's "Copy" goes the same way as the bubble's copy button.
  connect(bubble, &MessageBubble::copyCodeRequested, this,
          [this](const QString& code) { copyToClipboard(code.toStdString()); });
  return bubble;
}

QWidget* ChatGUI::insertMessageRow(MessageBubble* bubble, const std::string& role, int position) {
  QWidget* row = makeMessageRow(bubble, role == chat::kRoleUser);
  static_cast<QBoxLayout*>(chatContent_->layout())->insertWidget(position, row);
  return row;
}

void ChatGUI::showOpenConversation() {
  clearChatArea();
  // Only the newest messages get rows at once, and their text starts with an estimated
  // height: the first paint then lays out just what is on screen. Older rows are added
  // above them, and estimates measured, in short slices of idle time.
  const auto& all = core_->conversation().messages();
  const auto streaming = core_->conversation().streamingIndex();
  rows_.assign(all.size(), nullptr);
  bubbles_.assign(all.size(), nullptr);
  const std::size_t first = all.size() > kFirstRows ? all.size() - kFirstRows : 0;
  const base::Timestamp now = options_.core.clock();
  for (std::size_t i = first; i < all.size(); ++i) {
    const bool isStreaming = streaming && *streaming == i;
    MessageBubble* bubble =
        makeBubble(all[i].role, all[i].content, chat::displayTime(all[i], now), isStreaming);
    rows_[i] = insertMessageRow(bubble, all[i].role, -1);
    bubbles_[i] = bubble;
    decorateBubble(bubble, i);
    if (!isStreaming) {
      for (MarkdownView* piece : bubble->markdownPieces()) {
        piece->setEstimateUntilShown(true);
        pendingMeasure_.push_back(piece);
      }
    }
  }
  olderRowsLeft_ = first;
  jumpToLatest();
  scheduleChatAreaWork();
}

void ChatGUI::scheduleChatAreaWork() {
  if (chatAreaWorkQueued_) return;
  chatAreaWorkQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    chatAreaWorkQueued_ = false;
    QElapsedTimer slice;
    slice.start();
    // A few milliseconds at a time, so typing and scrolling stay smooth meanwhile.
    auto timeLeft = [&] { return slice.elapsed() < 8; };
    while (timeLeft() && !pendingMeasure_.empty()) {
      QPointer<MarkdownView> view = pendingMeasure_.back();
      pendingMeasure_.pop_back();
      if (view) view->measureNow();
    }
    const auto& all = core_->conversation().messages();
    const base::Timestamp now = options_.core.clock();
    while (timeLeft() && pendingMeasure_.empty() && olderRowsLeft_ > 0 &&
           olderRowsLeft_ <= all.size() && olderRowsLeft_ <= rows_.size()) {
      growingAbove_ = true;
      addOlderRow(now);
    }
    while (timeLeft() && !retiredRows_.empty()) {
      delete retiredRows_.back().data();
      retiredRows_.pop_back();
    }
    if (!pendingMeasure_.empty() || olderRowsLeft_ > 0 || !retiredRows_.empty())
      scheduleChatAreaWork();
  });
}

void ChatGUI::addOlderRow(base::Timestamp now) {
  const std::size_t i = --olderRowsLeft_;
  const auto& m = core_->conversation().messages()[i];
  MessageBubble* bubble = makeBubble(m.role, m.content, chat::displayTime(m, now));
  rows_[i] = insertMessageRow(bubble, m.role, 0);
  bubbles_[i] = bubble;
  decorateBubble(bubble, i);
}

void ChatGUI::appendMessage(std::size_t index) {
  const auto& all = core_->conversation().messages();
  if (index >= all.size()) return;
  // The view lags behind when messages were added without it (should not happen):
  // rebuild rather than show them out of order.
  if (index != rows_.size()) {
    showOpenConversation();
    return;
  }
  const auto& m = all[index];
  MessageBubble* bubble = makeBubble(m.role, m.content, m.timestamp);
  rows_.push_back(insertMessageRow(bubble, m.role, -1));
  bubbles_.push_back(bubble);
  decorateBubble(bubble, index);
  // The user's own message brings them to it; anything else follows only if they are
  // at the bottom.
  if (m.role == chat::kRoleUser) {
    follow_.jumpToLatest();
    updateJumpButton();
  }
  follow_.contentGrew();
  updateJumpButton();
  followLater(100);
}

void ChatGUI::showStreamingMessage(std::size_t index) {
  const auto& all = core_->conversation().messages();
  if (index >= all.size() || index != rows_.size()) {
    showOpenConversation();
    return;
  }
  MessageBubble* bubble = makeBubble(all[index].role, "", all[index].timestamp, true);
  rows_.push_back(insertMessageRow(bubble, all[index].role, -1));
  bubbles_.push_back(bubble);
  follow_.contentGrew();
  updateJumpButton();
  followLater(50);
}

void ChatGUI::updateMessageText(std::size_t index) {
  const auto& all = core_->conversation().messages();
  if (index >= all.size() || index >= bubbles_.size() || !bubbles_[index]) return;
  // Only this bubble changes while text arrives; keep the newest text in view.
  bubbles_[index]->SetText(core_->conversation().shownText(index));
  follow_.contentGrew();
  updateJumpButton();
  if (follow_.following()) {
    auto* bar = chatContainer_->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
}

void ChatGUI::finishStreamingMessage(std::size_t index) {
  const auto& all = core_->conversation().messages();
  if (index >= all.size() || index >= rows_.size()) return;
  // The streaming bubble makes way for a finished one with the whole text.
  QPointer<QWidget> old = rows_[index];
  if (auto* s = qobject_cast<StreamingMessageBubble*>(bubbles_[index].data())) s->StopStreaming();
  MessageBubble* bubble = makeBubble(all[index].role, all[index].content, all[index].timestamp);
  auto* layout = static_cast<QBoxLayout*>(chatContent_->layout());
  const int position = old ? layout->indexOf(old) : -1;
  rows_[index] = insertMessageRow(bubble, all[index].role, position);
  bubbles_[index] = bubble;
  decorateBubble(bubble, index);
  if (old) {
    layout->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  follow_.contentGrew();
  updateJumpButton();
  followLater(50);
}

void ChatGUI::removeMessageRow(std::size_t index) {
  if (index >= rows_.size()) return;
  if (QWidget* row = rows_[index]) {
    chatContent_->layout()->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  bubbles_.erase(bubbles_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace parlenza::ui
