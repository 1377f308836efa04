/*
 * Draws a chat message as a rounded bubble: a header row on top, then a column with the text and
 * optional lines such as the reasoning and a footnote. A finished bubble renders its text in the
 * constructor; a streaming one only stores it until StopStreaming calls showText. Until then a
 * changed text goes to heldTextChanged, which redraws the live preview if one is open. The
 * recorded full size of the message, not the stored length, selects Markdown or plain text. build
 * must run first, because it makes the layout and views that the other steps use.
 */
#include "ui/widgets/message_bubble.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "appcore/gui_post.h"
#include "chat/display_text.h"
#include "chat/message.h"
#include "chat/time_format.h"
#include "ui/theme/theme.h"
#include "ui/widgets/long_text_view.h"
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

// Only the exact role "user" gets the user's name; every other role, an empty one included, is
// named as the reply side.
QString nameFor(const std::string& role) {
  return role == "user" ? QStringLiteral("You:") : QStringLiteral("Parlen:");
}

// Space between the pieces a streaming reply is drawn in, as between paragraphs.
constexpr int kLiveGap = 6;
// The settled part of a streaming reply becomes a new piece once it has this many bytes.
constexpr std::size_t kLivePieceBytes = 1024;

// Counts 1024 * 1024 bytes as one MB and keeps one decimal: 1572864 bytes give "1.5".
QString megabytes(std::size_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// What the line under a long message says.
QString longTextNoteText(const std::string& shown, std::size_t whole) {
  // Nothing was cut, so the note gives a single size and does not point to the copy button for the
  // rest.
  if (shown.size() >= whole)
    return QStringLiteral("Long message: shown as plain text (%1 MB).").arg(megabytes(whole));
  // The count of line breaks tells which limit cut the text: at kPlainDisplayLines or more the
  // note speaks of lines, otherwise of megabytes. This keeps a text of many short lines from being
  // described by a tiny size.
  const auto lines = static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n'));
  const QString part = lines >= chat::kPlainDisplayLines
                           ? QStringLiteral("%L1 lines").arg(lines)
                           : QStringLiteral("%1 MB").arg(megabytes(shown.size()));
  // Both values go into one arg call, which fills the two places in a single pass, so nothing
  // inside the first value can be taken for a placeholder.
  return QStringLiteral(
             "Long message: the first %1 of %2 MB are shown, as plain text. "
             "The copy button and Export copy all of it.")
      .arg(part, megabytes(whole));
}

}  // namespace

// Only the fill depends on the role. paintEvent uses the border width for its inset as well as its
// pen, so a wider border also needs wider margins in build.
MessageStyle getMessageStyle(const std::string& role) {
  MessageStyle style;
  style.fill = role == "user" ? QColor(50, 70, 95) : QColor(40, 55, 75);
  style.border = QColor(150, 200, 160);
  style.borderWidth = 2;
  style.nameColor = QColor(150, 200, 160);
  style.cornerRadius = 12;
  return style;
}

// The order matters: build makes the layout and the text view that showText then fills, and
// showText renders what keepText has stored.
MessageBubble::MessageBubble(const std::string& role, const std::string& text,
                             const base::Timestamp& timestamp, std::function<void()> onCopyTap,
                             QWidget* parent)
    : QWidget(parent),
      role_(role),
      timestamp_(timestamp),
      onCopyTap_(std::move(onCopyTap)),
      style_(getMessageStyle(role)) {
  keepText(text);
  build(nullptr);
  showText();
}

// Leaves out showText, so the Markdown view stays hidden and outside the layout. SetText then only
// stores new text and calls heldTextChanged until showText runs.
MessageBubble::MessageBubble(StreamingTag, const std::string& role, const std::string& text,
                             std::function<void()> onCopyTap, StreamingIndicator* indicator,
                             QWidget* parent)
    : QWidget(parent),
      role_(role),
      timestamp_(base::Timestamp::now()),
      onCopyTap_(std::move(onCopyTap)),
      style_(getMessageStyle(role)) {
  keepText(text);
  build(indicator);
}

// Makes the parts both kinds of bubble share. With an indicator the header gets the dots and no
// time label is made, which is why formatTime has to cope with a null label.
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
    // Makes the bubble the owner of the indicator. StreamingMessageBubble also relies on this
    // parent link to find the indicator again after the base constructor has run.
    indicator->setParent(this);
    indicator->setBackdrop(style_.fill);
    header->addWidget(indicator, 0, Qt::AlignVCenter);
  } else {
    timeLabel_ = makeLabel(QString(), kTimePixelSize, false, true, kTimeColor, this);
    header->addWidget(timeLabel_, 0, Qt::AlignVCenter);
    formatTime();
  }
  header->addStretch(1);
  // Kept so that headerAction can later insert its buttons to the left of the copy button.
  header_ = header;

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

  // Made here but added to the layout only by showText. Until then indexOf gives -1 for it, a case
  // setReasoning handles.
  messageText_ = newMarkdownView();
  messageText_->hide();

  messageContainer_ = new QVBoxLayout(this);
  // The extra 2 pixels equal the border width from getMessageStyle, so the padding begins inside
  // the painted border.
  messageContainer_->setContentsMargins(kInnerPadding + 2, kPadding + 2, kInnerPadding + 2,
                                        kInnerPadding + 2);
  messageContainer_->setSpacing(kPadding);
  messageContainer_->addLayout(header);

  setAccessibleName(nameFor(role_));
}

// Sets the pair the rest of the class works from: textSize_ is the size of the whole message,
// text_ is what can be drawn. They differ only for a cut message, so the choice of display must be
// made from textSize_; the length of a cut text_ could pass for a short message.
void MessageBubble::keepText(const std::string& text) {
  // A message too long for Markdown keeps only what is drawn: the conversation already
  // holds the whole text, and a second copy of tens of megabytes helps nobody.
  textSize_ = text.size();
  if (chat::exceedsMarkdownLimit(text))
    text_.assign(text, 0, chat::shownPrefixLength(text));
  else
    text_ = text;
}

// Moves the bubble from holding its text to showing it. This happens once; later calls do nothing,
// and from then on SetText renders each change directly.
void MessageBubble::showText() {
  if (textShown_) return;
  textShown_ = true;
  // Must come before renderText, which looks up the position of this view in the layout to place
  // further pieces or the plain text view next to it.
  messageContainer_->addWidget(messageText_);
  renderText();
  updateGeometry();
}

std::string MessageBubble::markdownSource() const {
  // Someone typing breaks lines where they want them; a reply is Markdown as written.
  return role_ == chat::kRoleUser ? chat::keepLineBreaks(text_) : text_;
}

MarkdownView* MessageBubble::newMarkdownView() {
  auto* view = new MarkdownView(this);
  connect(view, &MarkdownView::linkActivated, this, &MessageBubble::linkActivated);
  connect(view, &MarkdownView::copyCodeRequested, this, &MessageBubble::copyCodeRequested);
  return view;
}

// The first entry is messageText_ even when it is hidden and empty because the message is shown as
// plain text.
std::vector<MarkdownView*> MessageBubble::markdownPieces() const {
  std::vector<MarkdownView*> views{messageText_};
  views.insert(views.end(), laterPieces_.begin(), laterPieces_.end());
  return views;
}

// Rebuilds the body from text_ in one of three forms: a single Markdown view, several views in a
// row, or a plain text view with a note. It can switch between them on each call, so every branch
// first undoes what another may have left. It needs messageText_ to be in the layout already.
void MessageBubble::renderText() {
  // Deleting a widget also takes it out of its layout, so no separate removal is needed.
  for (MarkdownView* view : laterPieces_) delete view;
  laterPieces_.clear();
  if (textSize_ <= chat::kMarkdownDisplayLimit) {
    // The message was too long before and is not any more. The plain text view is kept for reuse
    // but emptied, so it does not hold on to the old text.
    if (longText_) {
      longText_->hide();
      longTextNote_->hide();
      longText_->setText({});
    }
    messageText_->show();
    const std::string source = markdownSource();
    if (source.size() <= chat::kMarkdownPieceBytes) {
      messageText_->setMarkdown(QString::fromStdString(source));
      return;
    }
    // A long reply in pieces: each gives an estimated height until it is drawn (or
    // measured in idle time), so only what comes into view is parsed and laid out.
    std::size_t begin = 0;
    // Each further piece goes directly after the one before it, ahead of anything that already
    // follows the text. With the header at 0 and messageText_ at 1, the second piece is inserted
    // at 2 and the third at 3.
    int at = messageContainer_->indexOf(messageText_);
    // The values are end offsets into source, and each piece runs from the previous end up to its
    // own. Ends of 4000 and 9000 give the bytes 0 to 3999 and 4000 to 8999. Text after the last
    // offset would not be shown.
    for (const std::size_t end : chat::splitMarkdownIntoPieces(source, chat::kMarkdownPieceBytes)) {
      const QString piece = QString::fromStdString(source.substr(begin, end - begin));
      if (begin == 0) {
        messageText_->setMarkdown(piece);
        messageText_->setEstimateUntilShown(true);
      } else {
        MarkdownView* view = newMarkdownView();
        view->setMarkdown(piece);
        view->setEstimateUntilShown(true);
        messageContainer_->insertWidget(++at, view);
        laterPieces_.push_back(view);
      }
      begin = end;
    }
    return;
  }
  // Made on first need, since few messages are this long, and placed right below the hidden
  // Markdown view.
  if (!longText_) {
    longText_ = new LongTextView(this);
    longText_->setObjectName(QStringLiteral("longText"));
    longTextNote_ = makeLabel(QString(), kTimePixelSize, false, true, kThinkingColor, this);
    longTextNote_->setObjectName(QStringLiteral("longTextNote"));
    longTextNote_->setWordWrap(true);
    longTextNote_->setAccessibleDescription(QStringLiteral("How much of the message is shown"));
    const int at = messageContainer_->indexOf(messageText_) + 1;
    messageContainer_->insertWidget(at, longText_);
    messageContainer_->insertWidget(at + 1, longTextNote_);
  }
  // Emptied as well as hidden, so that the view does not keep the earlier Markdown while the plain
  // text is shown.
  messageText_->setMarkdown({});
  messageText_->hide();
  longText_->setText(text_);
  longText_->show();
  longTextNote_->setText(longTextNoteText(text_, textSize_));
  longTextNote_->show();
}

// Worked out on the first call and kept until SetText drops it. For a message over the limit it is
// the stored part as it stands, with no markup removed.
QString MessageBubble::plainText() const {
  if (!plainText_)
    plainText_ = textSize_ > chat::kMarkdownDisplayLimit
                     ? QString::fromStdString(text_)
                     : plainTextOfMarkdown(QString::fromStdString(markdownSource()));
  return *plainText_;
}

void MessageBubble::SetText(const std::string& text) {
  // Compares the full size and the stored part, because the rest of a cut message is not kept. A
  // new text of equal size that differs only beyond the stored part counts as unchanged: what is
  // drawn would be the same.
  if (text.size() == textSize_ && text.compare(0, text_.size(), text_) == 0) return;
  keepText(text);
  // Dropped before the accessibility event goes out, so that a plainText call made in answer to it
  // works from the new text.
  plainText_.reset();
  // A reader hears the reply grow, also while its text is held back on screen.
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
  // A held-back text is only stored; it is parsed once, when it is shown.
  if (!textShown_) {
    heldTextChanged();
    return;
  }
  renderText();
  updateGeometry();
}

// The label is made with the first text that is not empty. Later an empty text only hides it, so
// it keeps its place in the column when a text comes back.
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

// Shows, hides or first makes an optional header button. The click handler holds a reference to
// `action`, so the caller must pass a member that lives as long as the bubble, never a local. In
// return a replaced action takes effect without a new connection. The text and object name count
// only when the button is made.
void MessageBubble::headerAction(QPushButton*& button, std::function<void()>& action,
                                 const QString& text, const char* objectName) {
  if (!button) {
    if (!action) return;
    button = new QPushButton(text, this);
    button->setObjectName(QLatin1String(objectName));
    button->setAccessibleName(text);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    setImportance(button, Importance::Low);
    connect(button, &QPushButton::clicked, this, [&action] {
      if (action) action();
    });
    // Before the copy button, which stays at the right edge.
    header_->insertWidget(header_->indexOf(copyButton_), button, 0, Qt::AlignVCenter);
  }
  // An empty action hides the button but keeps it, so its place in the header stays the same.
  button->setVisible(static_cast<bool>(action));
}

void MessageBubble::setEditAction(std::function<void()> action) {
  // Stored first, because headerAction reads the member to decide whether the button is made and
  // shown.
  editAction_ = std::move(action);
  headerAction(editButton_, editAction_, QStringLiteral("Edit"), "editButton");
}

void MessageBubble::setRegenerateAction(std::function<void()> action) {
  regenerateAction_ = std::move(action);
  headerAction(regenerateButton_, regenerateAction_, QStringLiteral("Regenerate"),
               "regenerateButton");
}

// The toggle's checked state alone decides whether the reasoning is visible. New text therefore
// replaces the old without opening or closing it, and a first call with empty text makes nothing.
void MessageBubble::setReasoning(const QString& text) {
  if (!reasoningToggle_) {
    if (text.isEmpty()) return;
    // Collapsed at first: the answer is what the user came for.
    reasoningToggle_ = new QPushButton(QStringLiteral("▸ Reasoning"), this);
    reasoningToggle_->setObjectName(QStringLiteral("reasoningToggle"));
    reasoningToggle_->setAccessibleName(QStringLiteral("Reasoning"));
    reasoningToggle_->setAccessibleDescription(QStringLiteral("Shows how the model reasoned"));
    reasoningToggle_->setCheckable(true);
    reasoningToggle_->setFocusPolicy(Qt::TabFocus);
    reasoningToggle_->setCursor(Qt::PointingHandCursor);
    setImportance(reasoningToggle_, Importance::Low);
    reasoningLabel_ = makeLabel(QString(), kTimePixelSize + 2, false, false, kThinkingColor, this);
    reasoningLabel_->setObjectName(QStringLiteral("reasoningText"));
    // Without this QLabel guesses the format, and reasoning that contains tags could be drawn as
    // rich text.
    reasoningLabel_->setTextFormat(Qt::PlainText);
    reasoningLabel_->setWordWrap(true);
    reasoningLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::TextSelectableByKeyboard);
    reasoningLabel_->setAccessibleDescription(QStringLiteral("The model's reasoning"));
    reasoningLabel_->hide();
    // Under the message text, above the speed line.
    int at = messageContainer_->indexOf(messageText_);
    // While the reply is still held back, messageText_ is not in the layout, so the toggle goes to
    // the current end of the column.
    at = at < 0 ? messageContainer_->count() : at + 1;
    messageContainer_->insertWidget(at, reasoningToggle_, 0, Qt::AlignLeft);
    messageContainer_->insertWidget(at + 1, reasoningLabel_);
    connect(reasoningToggle_, &QPushButton::toggled, this, [this](bool open) {
      reasoningToggle_->setText(open ? QStringLiteral("▾ Reasoning")
                                     : QStringLiteral("▸ Reasoning"));
      reasoningLabel_->setVisible(open);
      updateGeometry();
    });
  }
  reasoningLabel_->setText(text);
  reasoningToggle_->setVisible(!text.isEmpty());
  // Hiding the toggle does not hide the text below it. Unchecking it fires the toggled handler,
  // which hides the label and turns the arrow back.
  if (text.isEmpty()) reasoningToggle_->setChecked(false);
  updateGeometry();
}

// Replaces the clock the time is formatted against and rewrites the label at once. An empty
// function brings back the real time.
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
  // A widget may be updated only on the GUI thread, so the repaint is handed over instead of being
  // asked for directly.
  appcore::postToGui(this, [this] { update(); });
}

void MessageBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen is drawn centred on its path, so half of it would fall outside the widget. With a width
  // of 2 the path moves in by 1 and the line covers exactly the outer 2 pixels.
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
  // The indicator is created in the call to the base constructor, before this class has members to
  // keep it in, so it is looked up among the children afterwards.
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

// The preview is cleared before showText, so the reply is not on screen twice. showText then
// renders the stored text in full.
void StreamingMessageBubble::StopStreaming() {
  indicator_->Stop();
  setThinking(false);
  clearLive();
  showText();
}

// Opens or closes the live preview. Turning it on is ignored when nothing is streaming; turning it
// off works at any time.
void StreamingMessageBubble::setShowWhileStreaming(bool on) {
  if (on == showsWhileStreaming() || (on && !isStreaming())) return;
  if (!on) {
    clearLive();
    updateGeometry();
    return;
  }
  live_ = new QWidget(this);
  live_->setObjectName(QStringLiteral("liveReply"));
  liveLayout_ = new QVBoxLayout(live_);
  liveLayout_->setContentsMargins(0, 0, 0, 0);
  liveLayout_->setSpacing(kLiveGap);
  bodyLayout()->addWidget(live_);
  // Must be set before renderLive, which uses the tail without checking it.
  liveTail_ = addLiveView();
  renderLive();
}

// The views are children of live_ and go with it, so their pointers are only forgotten here.
// Deletion waits for the event loop, which lets a signal from one of these views return first;
// hiding takes the preview off the screen until then.
void StreamingMessageBubble::clearLive() {
  if (!live_) return;
  bodyLayout()->removeWidget(live_);
  live_->hide();
  live_->deleteLater();
  live_ = nullptr;
  liveLayout_ = nullptr;
  liveSettled_.clear();
  liveTail_ = nullptr;
  liveLong_ = nullptr;
  liveSettledText_.clear();
}

// Inserts the view at the index given by the number of settled views. With two settled ones the
// order becomes first, second, new, tail. A caller must therefore add the view to liveSettled_
// after this call, not before.
MarkdownView* StreamingMessageBubble::addLiveView() {
  auto* view = new MarkdownView(live_);
  connect(view, &MarkdownView::linkActivated, this, &MessageBubble::linkActivated);
  connect(view, &MarkdownView::copyCodeRequested, this, &MessageBubble::copyCodeRequested);
  // Before the tail, which stays last.
  liveLayout_->insertWidget(static_cast<int>(liveSettled_.size()), view);
  return view;
}

// Gives the views from top to bottom. The tail is included even while it is hidden because the
// reply is shown as plain text.
std::vector<MarkdownView*> StreamingMessageBubble::liveViews() const {
  std::vector<MarkdownView*> views = liveSettled_;
  if (liveTail_) views.push_back(liveTail_);
  return views;
}

void StreamingMessageBubble::heldTextChanged() {
  if (live_) renderLive();
}

// Keeps the cost of a growing reply low: the settled start stays in views that are not parsed
// again, and only the tail gets new Markdown on each change. liveSettledText_ must equal the text
// held by the settled views, since it is how a change further up is noticed.
void StreamingMessageBubble::renderLive() {
  const std::string& text = GetText();
  if (textSize() > chat::kMarkdownDisplayLimit) {
    // Too long for Markdown: plain text, as the finished message will show it.
    for (MarkdownView* view : liveSettled_) delete view;
    liveSettled_.clear();
    // Cleared together with the views, so if the text gets short enough again it is built up from
    // its start.
    liveSettledText_.clear();
    liveTail_->setMarkdown({});
    liveTail_->hide();
    if (!liveLong_) {
      liveLong_ = new LongTextView(live_);
      liveLayout_->addWidget(liveLong_);
    }
    liveLong_->setText(text);
    updateGeometry();
    return;
  }
  // Back under the limit: the plain view goes and the tail, hidden above, is shown again.
  if (liveLong_) {
    delete liveLong_;
    liveLong_ = nullptr;
    liveTail_->show();
  }
  // The visible text usually grows at its end, but it can change further up (a reasoning
  // block closes, an answer marker cuts the start): then draw it again from the top.
  if (text.compare(0, liveSettledText_.size(), liveSettledText_) != 0 ||
      text.size() < liveSettledText_.size()) {
    for (MarkdownView* view : liveSettled_) delete view;
    liveSettled_.clear();
    liveSettledText_.clear();
  }
  // The result must not be smaller than the length passed in, because the difference below is
  // unsigned and would wrap to a huge value. With 2000 bytes settled, a result of 2900 leaves the
  // 900 new bytes in the tail; a result of 3100 makes a piece of 1100 bytes and the tail starts at
  // 3100.
  const std::size_t settled = chat::settledMarkdownLength(text, liveSettledText_.size());
  if (settled - liveSettledText_.size() >= kLivePieceBytes) {
    MarkdownView* piece = addLiveView();
    piece->setMarkdown(QString::fromStdString(
        text.substr(liveSettledText_.size(), settled - liveSettledText_.size())));
    liveSettled_.push_back(piece);
    liveSettledText_.assign(text, 0, settled);
  }
  liveTail_->setMarkdown(QString::fromStdString(text.substr(liveSettledText_.size())));
  updateGeometry();
}

// The clock starts with the first thinking phase and is not restarted, so a later phase counts on
// from that first start, pauses included.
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
  // Adding 500 rounds to the nearest second, so a tick that comes slightly early does not show the
  // old number: 999 ms gives 1, where plain division would give 0.
  thinkingLabel_->setText(
      QStringLiteral("Thinking… %1 s").arg((thinkingClock_.elapsed() + 500) / 1000));
}

MessageBubble* NewMessageBubble(const std::string& role, const std::string& text,
                                std::function<void()> onCopyTap) {
  // No parent is passed, so whoever calls this has to place the bubble or delete it.
  return new MessageBubble(role, text, base::Timestamp::now(), std::move(onCopyTap));
}

MessageBubble* NewMessageBubbleWithTime(const std::string& role, const std::string& text,
                                        const base::Timestamp& time,
                                        std::function<void()> onCopyTap) {
  return new MessageBubble(role, text, time, std::move(onCopyTap));
}

StreamingMessageBubble* NewStreamingMessageBubble(const std::string& role, const std::string& text,
                                                  std::function<void()> onCopyTap) {
  // Comes back with its text held and StartStreaming not yet called; the caller does that.
  return new StreamingMessageBubble(role, text, std::move(onCopyTap));
}

}  // namespace parlenza::ui
