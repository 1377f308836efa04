/*
 * Draws a flat icon button by hand and funnels mouse clicks and activation keys into one stored
 * action. Qt's clicked signal is the route to that action: a key press calls click(), which emits
 * the same signal as the mouse. Enter, leave and hide events keep a hover flag, and painting turns
 * that flag into the background colour.
 */
#include "ui/widgets/custom_icon_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "appcore/gui_post.h"
#include "ui/theme/theme.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {

CustomIconButton::CustomIconButton(const QIcon& icon, std::function<void()> onTapped,
                                   QWidget* parent)
    : QAbstractButton(parent), onTapped_(std::move(onTapped)) {
  setIcon(icon);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  // The action is looked up at each click, so setOnTapped needs no new connection, and an empty
  // action does nothing.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTapped_) onTapped_();
  });
}

void CustomIconButton::SetIcon(const QIcon& icon) {
  setIcon(icon);
  update();
}

void CustomIconButton::SetToolTip(const QString& text) {
  setToolTip(text);
  setAccessibleName(text);
}

void CustomIconButton::Refresh() {
  // QWidget::update belongs to the GUI thread, hence the post instead of a direct call.
  appcore::postToGui(this, [this] { update(); });
}

void CustomIconButton::setOnTapped(std::function<void()> onTapped) {
  onTapped_ = std::move(onTapped);
}

QColor CustomIconButton::backgroundColor() const {
  return hovered_ ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 0);
}

// Offset and size are rounded separately: a 32 × 32 button gives round(4.8) = 5 and round(22.4) =
// 22, so the icon is 22 wide and starts at 5.
QRect CustomIconButton::iconRect() const {
  const int w = width(), h = height();
  return QRect(qRound(w * 0.15), qRound(h * 0.15), qRound(w * 0.7), qRound(h * 0.7));
}

QSize CustomIconButton::sizeHint() const {
  return {32, 32};
}
QSize CustomIconButton::minimumSizeHint() const {
  return {24, 24};
}

void CustomIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor bg = backgroundColor();
  if (bg.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  icon().paint(&p, iconRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  if (detail::showsFocusRing(this)) detail::drawFocusRing(p, QRectF(rect()), 6);
}

void CustomIconButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CustomIconButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QToolTip::hideText();
  QAbstractButton::leaveEvent(event);
}

void CustomIconButton::hideEvent(QHideEvent* event) {
  // A button hidden under the pointer gets no leave event.
  hovered_ = false;
  QAbstractButton::hideEvent(event);
}

void CustomIconButton::keyPressEvent(QKeyEvent* event) {
  if (detail::isActivationKey(event)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// The button has no parent yet, so the caller owns it until a layout or parent takes it.
CustomIconButton* NewCustomIconButton(const QIcon& icon, std::function<void()> onTapped) {
  return new CustomIconButton(icon, std::move(onTapped));
}

}  // namespace parlenza::ui
