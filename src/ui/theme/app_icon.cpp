#include "ui/theme/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// Resources of a static library are registered by an explicit call from outside any
// namespace; otherwise the linker may drop them.
static void initParlenzaResources() {
  Q_INIT_RESOURCE(resources);
}

namespace parlenza::ui {
namespace {

// A rounded body with a tail: the tail leaves the body between `from` and `to` and
// curves out to `tip`, bending around `bend`.
QPainterPath bubble(const QRectF& body, qreal radius, QPointF from, QPointF bend, QPointF tip,
                    QPointF to) {
  QPainterPath shape;
  shape.addRoundedRect(body, radius, radius);
  QPainterPath tail;
  tail.moveTo(from);
  tail.quadTo(bend, tip);
  tail.quadTo((tip + to) / 2 + QPointF(0, -12), to);
  tail.closeSubpath();
  return shape.united(tail);
}

}  // namespace

QIcon appIcon() {
  initParlenzaResources();
  return QIcon(QStringLiteral(":/Icon-512.png"));
}

QImage appIconImage() {
  initParlenzaResources();
  return QImage(QStringLiteral(":/Icon-512.png"));
}

QImage renderAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 512.0, size / 512.0);

  // Back bubble: green, tail to the lower right.
  const QPainterPath back = bubble(QRectF(168, 52, 300, 220), 90, QPointF(430, 200),
                                   QPointF(440, 290), QPointF(470, 330), QPointF(360, 262));
  QLinearGradient green(168, 52, 468, 330);
  green.setColorAt(0, QColor(160, 215, 170));
  green.setColorAt(1, QColor(90, 165, 120));
  p.fillPath(back, green);

  // Front bubble: blue, tail to the lower left, cut out from the back one by a gap.
  const QPainterPath front = bubble(QRectF(36, 150, 370, 260), 104, QPointF(84, 330),
                                    QPointF(84, 430), QPointF(46, 474), QPointF(196, 400));
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.strokePath(front, QPen(Qt::black, 22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.restore();
  QLinearGradient blue(36, 150, 120, 476);
  blue.setColorAt(0, QColor(110, 160, 215));
  blue.setColorAt(1, QColor(55, 90, 140));
  p.fillPath(front, blue);

  // A soft light on the upper half of the front bubble.
  QLinearGradient shine(0, 150, 0, 300);
  shine.setColorAt(0, QColor(255, 255, 255, 60));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.save();
  p.setClipPath(front);
  p.fillRect(QRectF(36, 150, 370, 150), shine);
  p.restore();

  // Three typing dots.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(240, 248, 244));
  for (int k = 0; k < 3; ++k) p.drawEllipse(QPointF(131 + 90 * k, 282), 27, 27);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace parlenza::ui
