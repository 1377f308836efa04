/*
 * Lets labels and buttons shrink below their text's width by drawing an elided copy of it. The
 * size hints ask for the room of the whole text but allow a much smaller minimum, so a layout can
 * squeeze the widget. Painting then cuts the text to the present width, leaving the stored text
 * untouched.
 */
#include "ui/widgets/elided_text.h"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>

namespace parlenza::ui {
namespace {

// The text on one line: a server's error can hold line breaks.
QString oneLine(QString text) {
  text.replace(u'\n', u' ');
  text.remove(u'\r');
  return text;
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// A text that needs 61.2 pixels asks for 62, plus the contents margins and the label's own margin
// on both sides.
QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  // The exact advance rounded up: the whole-pixel one can be a fraction short of what the
  // text needs, and the text was then cut ("Rea…") with room to spare beside it.
  const int textWidth =
      static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(oneLine(text()))));
  return {textWidth + m.left() + m.right() + 2 * margin(),
          fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

// Room for the "…" alone lets a layout squeeze the label almost shut; the height stays that of a
// full line.
QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {
      fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin(),
      sizeHint().height()};
}

// In a label narrower than its margins the width would be negative, so it is held at 0.
QString ElidedLabel::shownText() const {
  const int width = contentsRect().width() - 2 * margin();
  return fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, std::max(width, 0));
}

// Both sides go through oneLine, so a line break alone does not count as a cut.
bool ElidedLabel::isElided() const {
  return shownText() != oneLine(text());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area =
      contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
  style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
  // A tooltip set by the caller wins. Otherwise the event is answered here, and a text that fits
  // hides any tooltip still open.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (isElided())
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(event);
}

namespace {

// The room a button's text has beside its icon.
int textRoom(const QPushButton& button, const QStyleOptionButton& option) {
  const QRect contents =
      button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  int room = contents.width();
  // The 4 is the gap between icon and text, the same as in minimumSizeHint; the two must agree or
  // the least text would be cut at the minimum width.
  if (!option.icon.isNull()) room -= option.iconSize.width() + 4;
  return std::max(room, 0);
}

}  // namespace

void ElidedButton::setLeastShownText(const QString& text) {
  leastShown_ = text;
  updateGeometry();
}

QSize ElidedButton::minimumSizeHint() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text = leastShown_;
  QSize contents(fontMetrics().horizontalAdvance(option.text), fontMetrics().height());
  if (!option.icon.isNull()) contents.rwidth() += option.iconSize.width() + 4;
  const QSize least = style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
  // The button's ordinary minimum is the upper limit: if the least text needs 90 but the button's
  // own text only 60, the result is 60.
  return {std::min(least.width(), QPushButton::minimumSizeHint().width()),
          QPushButton::minimumSizeHint().height()};
}

void ElidedButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Only the style option gets the cut text, so text() and the accessible name keep the whole one.
  option.text = fontMetrics().elidedText(text(), Qt::ElideRight, textRoom(*this, option));
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace parlenza::ui
