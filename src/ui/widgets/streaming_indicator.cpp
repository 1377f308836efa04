/*
 * Animates three dots bobbing in a wave. A timer tick advances one shared phase and asks for a
 * repaint, and painting works out each dot's place from that phase alone.
 */
#include "ui/widgets/streaming_indicator.h"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace parlenza::ui {
namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kStep = 0.25;
constexpr int kTickMs = 25;
constexpr int kDot = 8;
const QColor kDotColor(120, 200, 140);
}  // namespace

StreamingIndicator::StreamingIndicator(QWidget* parent) : QWidget(parent), ticker_(this) {
  setFixedSize(34, 18);
  ticker_.setInterval(kTickMs);
  connect(&ticker_, &QTimer::timeout, this, &StreamingIndicator::updateAnimation);
  setAccessibleName(QStringLiteral("Reply is arriving"));
}

void StreamingIndicator::Start() {
  if (running_) return;
  running_ = true;
  phase_ = 0.0;
  ticker_.start();
}

void StreamingIndicator::Stop() {
  if (!running_) return;
  running_ = false;
  ticker_.stop();
  phase_ = 0.0;
  update();
}

void StreamingIndicator::setBackdrop(const QColor& color) {
  backdrop_ = color;
  // Qt does not clear the background of an opaque-paint widget, so the flag holds only while
  // paintEvent fills the whole area with a solid colour.
  setAttribute(Qt::WA_OpaquePaintEvent, color.isValid() && color.alpha() == 255);
  update();
}

QPointF StreamingIndicator::dotPosition(int k) const {
  // The sine keeps y between 0 and 10, so an 8-high dot ends at 18, the fixed height, at the
  // lowest.
  const double y = 5.0 - 5.0 * std::sin(phase_ - 0.7 * k);
  return {13.0 * k, std::max(0.0, y)};
}

void StreamingIndicator::updateAnimation() {
  if (!running_) return;
  phase_ += kStep;
  // Keeps the phase bounded: 6.25 + 0.25 = 6.5 wraps to about 0.217 without a jump.
  if (phase_ > kTwoPi) phase_ -= kTwoPi;
  update();
}

void StreamingIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (backdrop_.isValid()) p.fillRect(rect(), backdrop_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kDotColor);
  for (int k = 0; k < 3; ++k) p.drawEllipse(QRectF(dotPosition(k), QSizeF(kDot, kDot)));
}

StreamingIndicator* NewStreamingIndicator() {
  return new StreamingIndicator;
}

}  // namespace parlenza::ui
