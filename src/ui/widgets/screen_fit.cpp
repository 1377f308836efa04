/*
 * Limits a window's size to a screen's available area and centres it there.
 */
#include "ui/widgets/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace parlenza::ui {

QRect centredWithin(QSize wanted, const QRect& available) {
  // With no usable area the wanted size is kept; bounding it would shrink the window to nothing.
  if (available.isEmpty()) return {QPoint(0, 0), wanted};
  // Each side is bounded separately: 1400 × 900 in 1280 × 1000 gives 1280 × 900.
  QRect r(QPoint(0, 0), wanted.boundedTo(available.size()));
  r.moveCenter(available.center());
  return r;
}

QSize fittedToScreen(QSize wanted, const QWidget* near) {
  const QScreen* screen = near ? near->screen() : QGuiApplication::primaryScreen();
  if (!screen) return wanted;
  return centredWithin(wanted, screen->availableGeometry()).size();
}

}  // namespace parlenza::ui
