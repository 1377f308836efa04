/*
 * Shows a long text as a column of pieces, laying out only those being drawn or pointed at. Other
 * pieces count with an estimated height, which the measured one replaces once a piece is laid out;
 * a queued update then tells the enclosing widgets. The selection is held as byte offsets into the
 * UTF-8 text, while Qt's layouts and accessibility count UTF-16 units, so helpers convert between
 * the two. Layouts and measured heights hold for one width and font, so setMeasuredWidth has to
 * run before a piece is laid out.
 */
#include "ui/widgets/long_text_view.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "chat/display_text.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/widgets/readable_text.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {
namespace {

// A few kilobytes: one piece lays out in well under a millisecond.
constexpr std::size_t kPieceBytes = 4096;
// Laid-out pieces kept for redrawing (a few screens of text).
constexpr std::size_t kKeptLayouts = 24;
// How often a drag beyond the chat's view scrolls it.
constexpr int kAutoScrollMs = 30;

// Bytes after the first of a character have the form 10xxxxxx. In "é" (C3 A9), A9 & C0 is 80, a
// continuation, while C3 & C0 is C0, a first byte.
bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The text is valid UTF-8 (it is made for display): what a byte adds to the length in
// UTF-16, counted at the first byte of each character (a character of four bytes is two).
int utf16Units(char c) {
  if (isContinuationByte(c)) return 0;
  return static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
}

}  // namespace

LongTextView::LongTextView(QWidget* parent) : QWidget(parent) {
  installReadableTextAccessibility();
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag in the policy, layouts would not ask heightForWidth and the view would not
  // grow with its wrapped text.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleDescription(QStringLiteral("Long message shown as plain text"));
  // A click gives the view the focus, which it needs to receive the copy keys.
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
}

LongTextView::~LongTextView() = default;

void LongTextView::setText(std::string text) {
  if (text == text_) return;
  // A reply that grows while the user selects in it keeps the selection (and a drag going
  // on), as long as the text up to it is unchanged.
  const std::size_t reach = std::max(anchor_, cursor_);
  // A selection of bytes 5 to 12 survives when the new text has the same first 12 bytes. The
  // offsets then still point at the same characters, so they need no adjustment.
  const bool keepSelection = text.size() >= reach && text.compare(0, reach, text_, 0, reach) == 0;
  text_ = std::move(text);
  // Layouts are filed under their piece's index, so those of the old text would otherwise be drawn
  // for the new pieces.
  forgetLayouts();
  pieces_.clear();
  std::size_t begin = 0;
  int units = 0;
  for (const std::size_t end : chat::splitIntoPieces(text_, kPieceBytes)) {
    Piece piece;
    piece.begin = begin;
    piece.end = end;
    // The running UTF-16 total at each piece's start lets later conversions count from there
    // instead of from the start of the text.
    piece.utf16Begin = units;
    for (std::size_t i = begin; i < end; ++i) {
      piece.lineBreaks += text_[i] == '\n';
      units += utf16Units(text_[i]);
    }
    pieces_.push_back(piece);
    begin = end;
  }
  if (!keepSelection) {
    selecting_ = false;
    scrollTimer_.stop();
    // This comes after the pieces are rebuilt, because announcing the selection converts offsets
    // through them.
    setSelection(0, 0);
  }
  measuredWidth_ = -1;
  updateGeometry();
  update();
}

void LongTextView::forgetLayouts() const {
  layouts_.clear();
}

// A new width wraps the text differently, so both the layouts and the measured heights are
// dropped. The same width returns at once, which keeps repeated calls cheap.
void LongTextView::setMeasuredWidth(int width) const {
  if (width == measuredWidth_) return;
  measuredWidth_ = width;
  forgetLayouts();
  for (Piece& piece : pieces_) piece.height = -1;
}

// Counts line breaks plus the rows that wrapping is likely to add. A piece with 10 breaks that
// ends in one, 4096 bytes long, at width 700 and 7 per character, gives 10 + 0 + 4096 / 100 = 50
// lines. Bytes stand in for characters, so multi-byte text is estimated higher.
int LongTextView::estimatedHeight(const Piece& piece, int width) const {
  const QFontMetrics fm(font());
  const std::size_t perLine = std::max<std::size_t>(
      1, static_cast<std::size_t>(width / std::max(1, fm.averageCharWidth())));
  const bool endsLine = piece.end > piece.begin && text_[piece.end - 1] == '\n';
  const std::size_t lines = static_cast<std::size_t>(piece.lineBreaks) + (endsLine ? 0 : 1) +
                            (piece.end - piece.begin) / perLine;
  return static_cast<int>(std::max<std::size_t>(lines, 1)) * fm.lineSpacing();
}

int LongTextView::heightForWidth(int width) const {
  // Pieces drawn at this width count with their real height, the others with an estimate;
  // asking about another width changes nothing.
  width = std::max(width, 1);
  long long total = 0;
  for (const Piece& piece : pieces_)
    total +=
        width == measuredWidth_ && piece.height >= 0 ? piece.height : estimatedHeight(piece, width);
  // Summing in 64 bits and capping at Qt's largest widget size keeps a huge text from overflowing
  // int.
  return static_cast<int>(std::min<long long>(total, QWIDGETSIZE_MAX));
}

QSize LongTextView::sizeHint() const {
  const int width = measuredWidth_ > 0 ? measuredWidth_ : 400;
  return {width, heightForWidth(width)};
}

QSize LongTextView::minimumSizeHint() const {
  return {50, fontMetrics().lineSpacing()};
}

// Returns the piece's layout, from the cache if it is there. The pointer stays valid only until
// the layout is pushed out by others or forgetLayouts runs, so it must not be stored.
QTextLayout* LongTextView::layoutOf(std::size_t index) const {
  for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
    if (it->piece != index) continue;
    // A layout in use moves to the front, so the one dropped from the back is the one unused for
    // longest.
    layouts_.splice(layouts_.begin(), layouts_, it);
    return layouts_.front().layout.get();
  }
  Piece& piece = pieces_[index];
  // Taken before the measured height overwrites the estimate, to tell whether the view's total
  // changes.
  const int before = pieceHeight(index);
  std::string_view bytes(text_.data() + piece.begin, piece.end - piece.begin);
  // The next piece starts on a new line anyway; keeping the break would add an empty line between
  // the two.
  if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);  // the piece ends a line
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // QTextLayout breaks lines at this separator. It replaces one character by one, so positions in
  // the layout still match the text.
  text.replace(u'\n', QChar::LineSeparator);
  auto layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(measuredWidth_);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  piece.height = std::max(static_cast<int>(std::ceil(y)), fontMetrics().lineSpacing());
  // A measured piece replaces its estimate: the bubble takes its new height.
  if (piece.height != before && !geometryUpdateQueued_) {
    // Layout can happen in the middle of painting, so the geometry change waits for the event
    // loop. The flag merges the changes of several pieces into one update.
    geometryUpdateQueued_ = true;
    QMetaObject::invokeMethod(
        const_cast<LongTextView*>(this),
        [this] {
          geometryUpdateQueued_ = false;
          // A height that depends on the width does not travel up by itself: tell every
          // enclosing widget, so the row and the chat column take the new height.
          for (QWidget* w = const_cast<LongTextView*>(this); w; w = w->parentWidget())
            w->updateGeometry();
        },
        Qt::QueuedConnection);
  }
  layouts_.push_front({index, std::move(layout)});
  if (layouts_.size() > kKeptLayouts) layouts_.pop_back();
  return layouts_.front().layout.get();
}

void LongTextView::paintEvent(QPaintEvent* event) {
  setMeasuredWidth(std::max(width(), 1));
  QPainter p(this);
  p.setPen(theme().drawColor("foreground"));
  const QRect area = event->rect();
  int y = 0;
  for (std::size_t i = 0; i < pieces_.size() && y <= area.bottom(); ++i) {
    const int before = pieceHeight(i);
    // Pieces above the exposed area are stepped over by their known or estimated height, without
    // being laid out.
    if (y + before < area.top()) {
      y += before;
      continue;
    }
    QTextLayout* layout = layoutOf(i);
    QList<QTextLayout::FormatRange> selections;
    // Each piece draws its own part of the selection: bytes 4000 to 5000 across a boundary at 4096
    // become 4000 to 4096 here and 4096 to 5000 in the next piece.
    const std::size_t from = std::max(std::min(anchor_, cursor_), pieces_[i].begin);
    const std::size_t to = std::min(std::max(anchor_, cursor_), pieces_[i].end);
    if (from < to) {
      QTextLayout::FormatRange range;
      range.start = layoutPosition(i, from);
      range.length = layoutPosition(i, to) - range.start;
      range.format.setBackground(theme().drawColor("selection"));
      range.format.setForeground(theme().drawColor("foreground"));
      selections.append(range);
    }
    layout->draw(&p, QPointF(0, y), selections);
    // The measured height is used, not the earlier estimate, so the next piece starts right below
    // this one.
    y += pieces_[i].height;
  }
}

void LongTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setMeasuredWidth(std::max(width(), 1));
}

void LongTextView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // Resetting the width makes the next setMeasuredWidth take effect even if the widget's width
    // stays the same.
    measuredWidth_ = -1;
    forgetLayouts();
    for (Piece& piece : pieces_) piece.height = -1;
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

int LongTextView::pieceHeight(std::size_t index) const {
  const Piece& piece = pieces_[index];
  return piece.height >= 0 ? piece.height : estimatedHeight(piece, measuredWidth_);
}

// A point below the text falls to the last piece and one above it to the first. With no pieces the
// result is 0, which is not a valid index, so callers check for that first.
std::size_t LongTextView::pieceAt(int y, int* top) const {
  int at = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const int height = pieceHeight(i);
    if (y < at + height || i + 1 == pieces_.size()) {
      *top = at;
      return i;
    }
    at += height;
  }
  *top = 0;
  return 0;
}

int LongTextView::pieceTop(std::size_t index) const {
  int top = 0;
  for (std::size_t i = 0; i < index; ++i) top += pieceHeight(i);
  return top;
}

// In a piece starting with "aé😀", offset 7 from its start (1 + 2 + 4 bytes) is position 4 (1 + 1 +
// 2 units).
int LongTextView::layoutPosition(std::size_t index, std::size_t offset) const {
  const Piece& piece = pieces_[index];
  offset = std::clamp(offset, piece.begin, piece.end);
  // The laid-out text is the piece's bytes decoded, line breaks one character each.
  return static_cast<int>(
      QString::fromUtf8(text_.data() + piece.begin, static_cast<qsizetype>(offset - piece.begin))
          .size());
}

// The reverse of layoutPosition: it steps over whole characters, reading each length from the
// first byte, until enough units have passed. A position in the middle of a surrogate pair lands
// after that character.
std::size_t LongTextView::byteOffset(std::size_t index, int position) const {
  const Piece& piece = pieces_[index];
  std::size_t at = piece.begin;
  for (int units = 0; units < position && at < piece.end;) {
    const auto lead = static_cast<unsigned char>(text_[at]);
    std::size_t length = 1;
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    units += length == 4 ? 2 : 1;  // beyond the basic plane: two UTF-16 units
    at = std::min(at + length, piece.end);
  }
  return characterStart(at);
}

// Steps back from the middle of a character to its first byte, so that a selection never cuts one
// in two. Offsets past the end become the end.
std::size_t LongTextView::characterStart(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  while (offset > 0 && offset < text_.size() && isContinuationByte(text_[offset])) --offset;
  return offset;
}

std::size_t LongTextView::offsetAt(const QPoint& point) const {
  if (pieces_.empty()) return 0;
  setMeasuredWidth(std::max(width(), 1));
  if (point.y() < 0) return 0;
  int top = 0;
  const std::size_t index = pieceAt(point.y(), &top);
  const QTextLayout* layout = layoutOf(index);
  if (layout->lineCount() == 0) return pieces_[index].begin;
  const qreal y = point.y() - top;
  // The last line is the default. It also serves a point below the lines of an earlier piece,
  // which happens when the piece turns out lower than its estimate.
  QTextLine line = layout->lineAt(layout->lineCount() - 1);
  if (y >= line.y() + line.height()) {
    // Below the last line of the last piece: the end of the text.
    if (index + 1 == pieces_.size()) return text_.size();
  } else {
    for (int i = 0; i < layout->lineCount(); ++i)
      if (y < layout->lineAt(i).y() + layout->lineAt(i).height()) {
        line = layout->lineAt(i);
        break;
      }
  }
  return byteOffset(index, line.xToCursor(point.x()));
}

std::string LongTextView::selectedText() const {
  const std::size_t from = std::min(anchor_, cursor_);
  const std::size_t to = std::max(anchor_, cursor_);
  return text_.substr(from, to - from);
}

void LongTextView::selectAll() {
  setSelection(0, text_.size());
}

void LongTextView::clearSelection() {
  if (!hasSelection()) return;
  setSelection(0, 0);
}

// Selection changes pass through here, so that each one is redrawn and announced. Both ends are
// byte offsets at character starts; the cursor may lie before the anchor.
void LongTextView::setSelection(std::size_t anchor, std::size_t cursor) {
  anchor_ = anchor;
  cursor_ = cursor;
  update();
  detail::announceTextSelection(this, accessibleSelection(), announced_);
}

// Finds the first piece that begins after the offset and takes the one before it. With pieces
// beginning at 0 and 4096, offset 4096 belongs to the second; the end of the text belongs to the
// last.
std::size_t LongTextView::pieceOf(std::size_t offset) const {
  const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                      [](std::size_t b, const Piece& p) { return b < p.begin; });
  return after == pieces_.begin() ? 0 : static_cast<std::size_t>(after - pieces_.begin()) - 1;
}

int LongTextView::utf16Offset(std::size_t byte) const {
  if (pieces_.empty()) return 0;
  byte = std::min(byte, text_.size());
  const Piece& piece = pieces_[pieceOf(byte)];
  int units = piece.utf16Begin;
  for (std::size_t i = piece.begin; i < byte; ++i) units += utf16Units(text_[i]);
  return units;
}

// A position past the end gives the end of the text, as byteOffset stops at its piece's end. The
// first piece begins at unit 0 and units is positive here, so there is a piece before the one
// found.
std::size_t LongTextView::byteOffsetOfUtf16(int units) const {
  if (pieces_.empty() || units <= 0) return 0;
  const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), units,
                                      [](int u, const Piece& p) { return u < p.utf16Begin; });
  const auto index = static_cast<std::size_t>(after - pieces_.begin()) - 1;
  // A piece's laid-out positions are its UTF-16 units.
  return byteOffset(index, units - pieces_[index].utf16Begin);
}

detail::TextSelection LongTextView::accessibleSelection() const {
  const int from = utf16Offset(std::min(anchor_, cursor_));
  const int to = anchor_ == cursor_ ? from : utf16Offset(std::max(anchor_, cursor_));
  return {from, to, cursor_ >= anchor_ ? to : from};
}

// The order of the ends is kept: a start greater than the end gives a selection whose cursor is at
// its front.
void LongTextView::setAccessibleSelection(int start, int end) {
  const std::size_t from = byteOffsetOfUtf16(std::max(start, 0));
  const std::size_t to = byteOffsetOfUtf16(std::max(end, 0));
  setSelection(from, to);
}

// Accepts offsets inside a character and an end before the begin, which selects nothing. Returns a
// box 1 wide where the selection starts, or an empty one when nothing is selected.
QRect LongTextView::selectRange(std::size_t begin, std::size_t end) {
  const std::size_t anchor = characterStart(begin);
  setSelection(anchor, std::max(anchor, characterStart(end)));
  if (!hasSelection() || pieces_.empty()) return {};
  const QRect box = characterBox(anchor_);
  return {box.left(), box.top(), 1, box.height()};
}

QRect LongTextView::characterBox(std::size_t offset) const {
  setMeasuredWidth(std::max(width(), 1));
  const std::size_t index = pieceOf(offset);
  const QTextLayout* layout = layoutOf(index);
  const int position = layoutPosition(index, offset);
  const QTextLine line = layout->lineForTextPosition(position);
  const int top = pieceTop(index);
  if (!line.isValid()) return {0, top, 1, fontMetrics().lineSpacing()};
  const int units = offset < text_.size() ? utf16Units(text_[offset]) : 0;
  const qreal left = line.cursorToX(position);
  // In right-to-left text the far edge lies to the left, hence the min and abs below. At the end
  // of the text there is no character, and the box is 1 wide.
  const qreal right = units > 0 ? line.cursorToX(position + units) : left;
  return QRectF(std::min(left, right), top + line.y(), std::max<qreal>(std::abs(right - left), 1),
                line.height())
      .toAlignedRect();
}

QRect LongTextView::accessibleCharacterRect(int position) const {
  if (position < 0 || pieces_.empty()) return {};
  const std::size_t offset = byteOffsetOfUtf16(position);
  return offset < text_.size() ? characterBox(offset) : QRect();
}

int LongTextView::accessibleOffsetAt(const QPoint& point) const {
  return utf16Offset(offsetAt(point));
}

void LongTextView::extendSelectionTo(const QPoint& point) {
  setSelection(anchor_, offsetAt(point));
}

void LongTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint point = event->position().toPoint();
  const std::size_t at = offsetAt(point);
  // With Shift the old anchor stays and the selection stretches to the click; without it both ends
  // meet at the click, which clears the selection.
  setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
  selecting_ = true;
  lastDragPoint_ = point;
}

void LongTextView::mouseMoveEvent(QMouseEvent* event) {
  if (selecting_ && (event->buttons() & Qt::LeftButton)) {
    // Stored first, because autoScroll and its timer work from this point when the mouse stands
    // still.
    lastDragPoint_ = event->position().toPoint();
    extendSelectionTo(lastDragPoint_);
    autoScroll();
  }
  QWidget::mouseMoveEvent(event);
}

void LongTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  scrollTimer_.stop();
  copySelection(true);
}

void LongTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pieces_.empty()) return;
  const std::size_t at = offsetAt(event->position().toPoint());
  const std::size_t index = pieceOf(at);
  const QTextLayout* layout = layoutOf(index);
  const int position = layoutPosition(index, at);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, layout->text());
  words.setPosition(position);
  // A position on a boundary selects what follows it: in "foo bar", position 1 selects "foo" and
  // position 3 the blank.
  int start = words.isAtBoundary() ? position : words.toPreviousBoundary();
  // toPreviousBoundary may have moved the finder, so it is put back before looking for the end.
  words.setPosition(position);
  int end = words.toNextBoundary();
  if (start < 0) start = 0;
  if (end < 0) end = static_cast<int>(layout->text().size());
  // The release that ends the double click then neither extends nor copies the selection again.
  selecting_ = false;
  setSelection(byteOffset(index, start), byteOffset(index, end));
  copySelection(true);
}

void LongTextView::keyPressEvent(QKeyEvent* event) {
  if (!detail::handleCopyKeys(
          event, [this] { copySelection(false); }, [this] { selectAll(); }))
    QWidget::keyPressEvent(event);
}

void LongTextView::autoScroll() {
  QAbstractScrollArea* area = nullptr;
  // The nearest enclosing scroll area is the one scrolled; without one, dragging just selects.
  for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
    area = qobject_cast<QAbstractScrollArea*>(w);
  if (!area) return;
  const QPoint inView = mapTo(area->viewport(), lastDragPoint_);
  int step = 0;
  if (inView.y() < 0)
    step = inView.y();
  else if (inView.y() >= area->viewport()->height())
    step = inView.y() - area->viewport()->height() + 1;
  if (step == 0) {
    scrollTimer_.stop();
    return;
  }
  QScrollBar* bar = area->verticalScrollBar();
  const int before = bar->value();
  bar->setValue(
      before + std::clamp(step, -3 * fontMetrics().lineSpacing(), 3 * fontMetrics().lineSpacing()));
  // The text moved under the pointer: the pointer now stands over other text.
  lastDragPoint_.ry() += bar->value() - before;
  extendSelectionTo(lastDragPoint_);
  // A bar that did not move has reached its end, so the timer stops. Otherwise it keeps scrolling
  // while the pointer rests outside the view.
  if (bar->value() == before)
    scrollTimer_.stop();
  else if (!scrollTimer_.isActive())
    scrollTimer_.start(kAutoScrollMs, this);
}

void LongTextView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != scrollTimer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  // The release may have gone elsewhere, so the real button state is checked too; otherwise
  // scrolling could go on after the drag.
  if (!selecting_ || !(QApplication::mouseButtons() & Qt::LeftButton)) {
    scrollTimer_.stop();
    return;
  }
  autoScroll();
}

void LongTextView::copySelection(bool toSelectionClipboard) const {
  detail::copySelectedText(QString::fromStdString(selectedText()), toSelectionClipboard);
}

}  // namespace parlenza::ui
