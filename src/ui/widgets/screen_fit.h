#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace parlenza::ui {

/**
 * Where a window of `wanted` size opens in the `available` part of a screen: no larger
 * than it, and centred in it. A window larger than the screen (1400 × 900 at 200 %
 * scaling is 2800 × 1800 pixels) opened with its menu, header and buttons off-screen.
 */
QRect centredWithin(QSize wanted, const QRect& available);

/** `wanted`, no larger than the available part of the screen `near` is on (the primary
 *  screen without one). */
QSize fittedToScreen(QSize wanted, const QWidget* near);

}  // namespace parlenza::ui
