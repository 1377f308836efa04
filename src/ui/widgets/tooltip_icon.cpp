/*
 * Draws an icon that works as a button, with a tooltip and an optional action. Mouse clicks and
 * activation keys both arrive at the clicked signal, whose handler reads onTapped_ at that moment,
 * so the action can be replaced or removed at run time.
 */
#include "ui/widgets/tooltip_icon.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "ui/theme/theme.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {

TooltipIcon::TooltipIcon(const QIcon& icon, std::function<void()> onTapped, QWidget* parent)
    : QAbstractButton(parent) {
  setIcon(icon);
  setOnTapped(std::move(onTapped));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTapped_) onTapped_();
  });
}

void TooltipIcon::SetToolTip(const QString& text) {
  setToolTip(text);
  setAccessibleName(text);
}

void TooltipIcon::setOnTapped(std::function<void()> onTapped) {
  onTapped_ = std::move(onTapped);
  // Only an icon that does something is worth a stop in the Tab order.
  setFocusPolicy(onTapped_ ? Qt::TabFocus : Qt::NoFocus);
  setCursor(onTapped_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize TooltipIcon::sizeHint() const {
  // A minimumSide_ above 20 raises the hint too, so it does not fall below the minimum.
  return {qMax(minimumSide_, 20), qMax(minimumSide_, 20)};
}
QSize TooltipIcon::minimumSizeHint() const {
  return {minimumSide_, minimumSide_};
}

void TooltipIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The icon takes the largest centred square: 40 × 24 gives a side of 24 at x = 8.
  const int side = qMin(width(), height());
  const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
  icon().paint(&p, square, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  if (detail::showsFocusRing(this)) detail::drawFocusRing(p, QRectF(square), 4);
}

void TooltipIcon::leaveEvent(QEvent* event) {
  QToolTip::hideText();
  QAbstractButton::leaveEvent(event);
}

void TooltipIcon::keyPressEvent(QKeyEvent* event) {
  if (detail::isActivationKey(event)) {
    click();
    // Keeps the base class from handling the same key, which for Space would click again on
    // release.
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

TooltipIcon* NewTooltipIconWithAction(const QIcon& icon, std::function<void()> onTapped) {
  return new TooltipIcon(icon, std::move(onTapped));
}

namespace detail {
void setButtonToolTip(QAbstractButton* button, const QString& text) {
  if (!button || text.isEmpty()) return;
  button->setToolTip(text);
  // A button with a text or name of its own keeps it.
  if (button->text().isEmpty() && button->accessibleName().isEmpty())
    button->setAccessibleName(text);
}
}  // namespace detail

}  // namespace parlenza::ui
