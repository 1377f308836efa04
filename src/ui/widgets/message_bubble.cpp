#include "ui/widgets/message_bubble.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "appcore/gui_post.h"
#include "chat/time_format.h"
#include "ui/theme/theme.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/readable_text.h"
#include "ui/widgets/streaming_indicator.h"

namespace parlenza::ui {
namespace {

constexpr int kNamePixelSize = 13;
constexpr int kTimePixelSize = 11;
const QColor kTimeColor(150, 150, 150);
// Lighter than the time: the line stands alone in the bubble and must read well.
const QColor kThinkingColor(180, 190, 200);

QString nameFor(const std::string& role) {
  return role == "user" ? QStringLiteral("You:") : QStringLiteral("Parlen:");
}

}  // namespace

MessageStyle getMessageStyle(const std::string& role) {
  MessageStyle style;
  style.fill = role == "user" ? QColor(50, 70, 95) : QColor(40, 55, 75);
  style.border = QColor(150, 200, 160);
  style.borderWidth = 2;
  style.nameColor = QColor(150, 200, 160);
  style.cornerRadius = 12;
  return style;
}

MessageBubble::MessageBubble(const std::string& role, const std::string& text,
                             const base::Timestamp& timestamp, std::function<void()> onCopyTap,
                             QWidget* parent)
    : QWidget(parent),
      role_(role),
      text_(text),
      timestamp_(timestamp),
      onCopyTap_(std::move(onCopyTap)),
      style_(getMessageStyle(role)) {
  build(nullptr);
  showText();
}

MessageBubble::MessageBubble(StreamingTag, const std::string& role, const std::string& text,
                             std::function<void()> onCopyTap, StreamingIndicator* indicator,
                             QWidget* parent)
    : QWidget(parent),
      role_(role),
      text_(text),
      timestamp_(base::Timestamp::now()),
      onCopyTap_(std::move(onCopyTap)),
      style_(getMessageStyle(role)) {
  build(indicator);
}

void MessageBubble::build(StreamingIndicator* indicator) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  // Header: name, time (or the dots), space, copy button.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(kPadding * 2);
  nameLabel_ = makeLabel(nameFor(role_), kNamePixelSize, true, false, style_.nameColor, this);
  header->addWidget(nameLabel_, 0, Qt::AlignVCenter);
  if (indicator) {
    indicator->setParent(this);
    indicator->setBackdrop(style_.fill);
    header->addWidget(indicator, 0, Qt::AlignVCenter);
  } else {
    timeLabel_ = makeLabel(QString(), kTimePixelSize, false, true, kTimeColor, this);
    header->addWidget(timeLabel_, 0, Qt::AlignVCenter);
    formatTime();
  }
  header->addStretch(1);

  copyButton_ = new QPushButton(this);
  copyButton_->setIcon(themeIcon(QStringLiteral("contentCopy")));
  copyButton_->setIconSize(QSize(16, 16));
  copyButton_->setToolTip(QStringLiteral("Copy message"));
  copyButton_->setAccessibleName(QStringLiteral("Copy message"));
  copyButton_->setFocusPolicy(Qt::TabFocus);
  copyButton_->setCursor(Qt::PointingHandCursor);
  setImportance(copyButton_, Importance::Low);
  connect(copyButton_, &QPushButton::clicked, this, [this] {
    if (onCopyTap_) onCopyTap_();
  });
  header->addWidget(copyButton_, 0, Qt::AlignVCenter);

  messageText_ = new MarkdownView(this);
  messageText_->hide();
  connect(messageText_, &MarkdownView::linkActivated, this, &MessageBubble::linkActivated);
  connect(messageText_, &MarkdownView::copyCodeRequested, this, &MessageBubble::copyCodeRequested);

  messageContainer_ = new QVBoxLayout(this);
  messageContainer_->setContentsMargins(kInnerPadding + 2, kPadding + 2, kInnerPadding + 2,
                                        kInnerPadding + 2);
  messageContainer_->setSpacing(kPadding);
  messageContainer_->addLayout(header);

  setAccessibleName(nameFor(role_));
}

void MessageBubble::showText() {
  if (textShown_) return;
  textShown_ = true;
  messageText_->setMarkdown(QString::fromStdString(text_));
  messageContainer_->addWidget(messageText_);
  messageText_->show();
  updateGeometry();
}

QString MessageBubble::plainText() const {
  if (!plainText_) plainText_ = plainTextOfMarkdown(QString::fromStdString(text_));
  return *plainText_;
}

void MessageBubble::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  plainText_.reset();
  // A reader hears the reply grow, also while its text is held back on screen.
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
  // A held-back text is only stored; it is parsed once, when it is shown.
  if (!textShown_) return;
  messageText_->setMarkdown(QString::fromStdString(text_));
  updateGeometry();
}

void MessageBubble::setFootnote(const QString& text) {
  if (!footnoteLabel_) {
    if (text.isEmpty()) return;
    footnoteLabel_ = makeLabel(QString(), kTimePixelSize, false, false, kThinkingColor, this);
    footnoteLabel_->setObjectName(QStringLiteral("replySpeed"));
    footnoteLabel_->setAccessibleDescription(QStringLiteral("Model, speed and time of the reply"));
    messageContainer_->addWidget(footnoteLabel_);
  }
  footnoteLabel_->setText(text);
  footnoteLabel_->setVisible(!text.isEmpty());
  updateGeometry();
}

void MessageBubble::setNowProvider(std::function<base::Timestamp()> now) {
  now_ = std::move(now);
  formatTime();
}

void MessageBubble::formatTime() {
  if (!timeLabel_) return;
  const base::Timestamp now = now_ ? now_() : base::Timestamp::now();
  const QString text = QString::fromStdString(chat::formatMessageTime(timestamp_, now));
  timeLabel_->setText(text);
  timeLabel_->setAccessibleName(text);
}

void MessageBubble::Refresh() {
  appcore::postToGui(this, [this] { update(); });
}

void MessageBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal inset = style_.borderWidth / 2.0;
  p.setPen(QPen(style_.border, style_.borderWidth));
  p.setBrush(style_.fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), style_.cornerRadius,
                    style_.cornerRadius);
}

StreamingMessageBubble::StreamingMessageBubble(const std::string& role, const std::string& text,
                                               std::function<void()> onCopyTap, QWidget* parent)
    : MessageBubble(StreamingTag{}, role, text, std::move(onCopyTap), new StreamingIndicator,
                    parent) {
  indicator_ = findChild<StreamingIndicator*>();
  thinkingLabel_ = makeLabel(QString(), kTimePixelSize + 2, false, true, kThinkingColor, this);
  thinkingLabel_->setObjectName(QStringLiteral("thinkingLabel"));
  thinkingLabel_->setAccessibleDescription(QStringLiteral("The model is reasoning"));
  thinkingLabel_->hide();
  bodyLayout()->addWidget(thinkingLabel_);
  thinkingTimer_ = new QTimer(this);
  thinkingTimer_->setInterval(1000);
  connect(thinkingTimer_, &QTimer::timeout, this, [this] { showThinkingTime(); });
}

void StreamingMessageBubble::StartStreaming() {
  indicator_->Start();
}

void StreamingMessageBubble::StopStreaming() {
  indicator_->Stop();
  setThinking(false);
  showText();
}

void StreamingMessageBubble::setThinking(bool on) {
  if (on && !isStreaming()) return;
  if (!on) {
    thinkingTimer_->stop();
    thinkingLabel_->hide();
    return;
  }
  if (!thinkingClock_.isValid()) thinkingClock_.start();
  showThinkingTime();
  thinkingLabel_->show();
  thinkingTimer_->start();
}

void StreamingMessageBubble::showThinkingTime() {
  thinkingLabel_->setText(
      QStringLiteral("Thinking… %1 s").arg((thinkingClock_.elapsed() + 500) / 1000));
}

MessageBubble* NewMessageBubble(const std::string& role, const std::string& text,
                                std::function<void()> onCopyTap) {
  return new MessageBubble(role, text, base::Timestamp::now(), std::move(onCopyTap));
}

MessageBubble* NewMessageBubbleWithTime(const std::string& role, const std::string& text,
                                        const base::Timestamp& time,
                                        std::function<void()> onCopyTap) {
  return new MessageBubble(role, text, time, std::move(onCopyTap));
}

StreamingMessageBubble* NewStreamingMessageBubble(const std::string& role, const std::string& text,
                                                  std::function<void()> onCopyTap) {
  return new StreamingMessageBubble(role, text, std::move(onCopyTap));
}

}  // namespace parlenza::ui
