#include "ui/widgets/long_text_view.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "chat/display_text.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/widgets/readable_text.h"

namespace parlenza::ui {
namespace {

// A few kilobytes: one piece lays out in well under a millisecond.
constexpr std::size_t kPieceBytes = 4096;
// Laid-out pieces kept for redrawing (a few screens of text).
constexpr std::size_t kKeptLayouts = 24;

}  // namespace

LongTextView::LongTextView(QWidget* parent) : QWidget(parent) {
  installReadableTextAccessibility();
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleDescription(QStringLiteral("Long message shown as plain text"));
}

LongTextView::~LongTextView() = default;

void LongTextView::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  forgetLayouts();
  pieces_.clear();
  std::size_t begin = 0;
  for (const std::size_t end : chat::splitIntoPieces(text_, kPieceBytes)) {
    Piece piece;
    piece.begin = begin;
    piece.end = end;
    for (std::size_t i = begin; i < end; ++i) piece.lineBreaks += text_[i] == '\n';
    pieces_.push_back(piece);
    begin = end;
  }
  measuredWidth_ = -1;
  updateGeometry();
  update();
}

void LongTextView::forgetLayouts() const {
  layouts_.clear();
}

void LongTextView::setMeasuredWidth(int width) const {
  if (width == measuredWidth_) return;
  measuredWidth_ = width;
  forgetLayouts();
  for (Piece& piece : pieces_) piece.height = -1;
}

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
  return static_cast<int>(std::min<long long>(total, QWIDGETSIZE_MAX));
}

QSize LongTextView::sizeHint() const {
  const int width = measuredWidth_ > 0 ? measuredWidth_ : 400;
  return {width, heightForWidth(width)};
}

QSize LongTextView::minimumSizeHint() const {
  return {50, fontMetrics().lineSpacing()};
}

QTextLayout* LongTextView::layoutOf(std::size_t index) const {
  for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
    if (it->piece != index) continue;
    layouts_.splice(layouts_.begin(), layouts_, it);
    return layouts_.front().layout.get();
  }
  Piece& piece = pieces_[index];
  std::string_view bytes(text_.data() + piece.begin, piece.end - piece.begin);
  if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);  // the piece ends a line
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
  layouts_.push_front({index, std::move(layout)});
  if (layouts_.size() > kKeptLayouts) layouts_.pop_back();
  return layouts_.front().layout.get();
}

void LongTextView::paintEvent(QPaintEvent* event) {
  setMeasuredWidth(std::max(width(), 1));
  QPainter p(this);
  p.setPen(theme().drawColor("foreground"));
  const QRect area = event->rect();
  bool heightsChanged = false;
  int y = 0;
  for (std::size_t i = 0; i < pieces_.size() && y <= area.bottom(); ++i) {
    const int before =
        pieces_[i].height >= 0 ? pieces_[i].height : estimatedHeight(pieces_[i], measuredWidth_);
    if (y + before < area.top()) {
      y += before;
      continue;
    }
    QTextLayout* layout = layoutOf(i);
    layout->draw(&p, QPointF(0, y));
    heightsChanged |= pieces_[i].height != before;
    y += pieces_[i].height;
  }
  // Measured pieces replace their estimates: the bubble takes its new height.
  if (heightsChanged)
    QMetaObject::invokeMethod(
        this,
        [this] {
          // A height that depends on the width does not travel up by itself: tell every
          // enclosing widget, so the row and the chat column take the new height.
          for (QWidget* w = this; w; w = w->parentWidget()) w->updateGeometry();
        },
        Qt::QueuedConnection);
}

void LongTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setMeasuredWidth(std::max(width(), 1));
}

void LongTextView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    measuredWidth_ = -1;
    forgetLayouts();
    for (Piece& piece : pieces_) piece.height = -1;
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

}  // namespace parlenza::ui
