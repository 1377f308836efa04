/*
 * Turns an icon name into a QIcon drawn from vector paths. A static table maps names to small
 * functions that draw on a Glyph, which pairs a painter with a colour; renderGlyph scales the
 * 24-unit grid to the requested pixels, runs the function and keeps the pixmap in QPixmapCache.
 * GlyphIconEngine stores just the name, so making an icon draws nothing; its paint and pixmap
 * calls end in renderGlyph when the icon is shown. themeIcon checks the table before it builds an
 * engine and shares one QIcon per name.
 */
#include "ui/theme/icons.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QtMath>
#include <functional>

#include "ui/theme/custom_dark_theme.h"

namespace parlenza::ui {
namespace {

// Every glyph is drawn on a 24 × 24 grid with the pen and colour already set up.
struct Glyph {
  // Held by reference, so the painter must outlive the glyph; renderGlyph keeps both in the same
  // block.
  QPainter& p;
  QColor color;

  // Widths are grid units and scale with the icon: 1.8 becomes 1.2 pixels at 16 × 16 and 3.6
  // pixels at 48 × 48. The round caps reach half the width past an end point, so a path near the
  // grid's edge needs that much room.
  void stroke(const QPainterPath& path, qreal width = 1.8) {
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // An earlier fill leaves its brush on the painter; without this reset the inside of the path
    // would be filled too.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
  void line(qreal x1, qreal y1, qreal x2, qreal y2, qreal width = 2.0) {
    QPainterPath path;
    path.moveTo(x1, y1);
    path.lineTo(x2, y2);
    stroke(path, width);
  }
  void polyline(std::initializer_list<QPointF> points, qreal width = 2.0, bool closed = false) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
      if (first)
        path.moveTo(pt);
      else
        path.lineTo(pt);
      first = false;
    }
    // Closing gives the last corner a round join like the others and draws the edge back to the
    // first point, so callers don't repeat that point.
    if (closed) path.closeSubpath();
    stroke(path, width);
  }
  void fill(const QPainterPath& path) {
    // A pen left by an earlier stroke would outline the shape and make it larger than its path.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
  }
  void dot(qreal cx, qreal cy, qreal r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    fill(path);
  }
  void circle(qreal cx, qreal cy, qreal r, qreal width = 1.8) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    stroke(path, width);
  }
  void roundRect(const QRectF& r, qreal radius, qreal width = 1.8) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    stroke(path, width);
  }
  void punch(qreal cx, qreal cy, qreal r) {
    // Holes in a filled glyph stay transparent.
    p.save();
    // Clear mode writes transparency whatever the brush colour is; the black brush is there so
    // that the ellipse has an area to paint. The save and restore around it matter, because
    // strokes drawn later in this mode would erase as well.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(cx, cy), r, r);
    p.restore();
  }
};

// Angles run anticlockwise from three o'clock. The sine is subtracted because y grows downwards on
// the grid: polar(12, 12, 9.8, 90) is (12, 2.2), straight above the centre.
QPointF polar(qreal cx, qreal cy, qreal r, qreal degrees) {
  const qreal a = qDegreesToRadians(degrees);
  return {cx + r * qCos(a), cy - r * qSin(a)};
}

using Painter = std::function<void(Glyph&)>;

// The table is built on the first call and never changes afterwards, so the reference and
// iterators into it stay valid between calls.
const QHash<QString, Painter>& glyphs() {
  static const QHash<QString, Painter> table = {
      {"history",
       [](Glyph& g) {
         QPainterPath arc;
         const QRectF r(5, 4, 16, 16);
         // Starts at the circle's left edge, (5, 12), where the arrow head sits. Without the move,
         // arcTo would first draw a line from the path's origin. The negative sweep runs clockwise
         // over the top for 300 degrees and ends at the lower left, near (9, 18.9).
         arc.arcMoveTo(r, 180);
         arc.arcTo(r, 180, -300);
         g.stroke(arc, 1.9);
         QPainterPath head;
         head.moveTo(1.8, 10.6);
         head.lineTo(8.2, 10.6);
         head.lineTo(5, 14.6);
         head.closeSubpath();
         g.fill(head);
         g.polyline({{13, 8}, {13, 12.4}, {16, 14.4}}, 1.8);
       }},
      {"viewRestore",
       [](Glyph& g) {
         g.roundRect(QRectF(3.5, 8.5, 12, 12), 1.2);
         g.polyline({{8.5, 8.5}, {8.5, 3.5}, {20.5, 3.5}, {20.5, 15.5}, {15.5, 15.5}}, 1.8);
       }},
      {"mediaPlay",
       [](Glyph& g) {
         QPainterPath tri;
         tri.moveTo(8, 5);
         tri.lineTo(19, 12);
         tri.lineTo(8, 19);
         tri.closeSubpath();
         g.fill(tri);
         // Stroking the filled triangle rounds its corners and grows it by half the pen width,
         // 0.75 units, on each side.
         g.stroke(tri, 1.5);
       }},
      {"mediaPause",
       [](Glyph& g) {
         QPainterPath bars;
         bars.addRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
         bars.addRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
         g.fill(bars);
       }},
      {"arrowForward",
       [](Glyph& g) {
         g.line(4, 12, 19, 12, 2.2);
         g.polyline({{12, 5}, {19, 12}, {12, 19}}, 2.2);
       }},
      {"cancel",
       [](Glyph& g) {
         g.line(6, 6, 18, 18, 2.2);
         g.line(18, 6, 6, 18, 2.2);
       }},
      {"file",
       [](Glyph& g) {
         g.polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}, 1.8, true);
         g.polyline({{14, 3}, {14, 8}, {19, 8}}, 1.8);
       }},
      {"storage",
       [](Glyph& g) {
         QPainterPath bars;
         for (qreal y : {3.5, 9.75, 16.0}) bars.addRoundedRect(QRectF(3, y, 18, 4.5), 1, 1);
         g.fill(bars);
         // The holes come after the fill because they erase what is already there. Each centre is
         // its bar's top plus half the bar's height: 3.5 + 2.25 = 5.75.
         for (qreal y : {5.75, 12.0, 18.25}) g.punch(6.2, y, 1.0);
       }},
      {"document",
       [](Glyph& g) {
         g.polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}, 1.8, true);
         g.polyline({{14, 3}, {14, 8}, {19, 8}}, 1.8);
         g.line(9, 12.5, 16, 12.5, 1.8);
         g.line(9, 16.5, 16, 16.5, 1.8);
       }},
      {"folderOpen",
       [](Glyph& g) {
         g.polyline({{3, 18.5}, {3, 5.5}, {9, 5.5}, {11, 7.5}, {19, 7.5}, {19, 10.5}}, 1.8);
         g.polyline({{3, 18.5}, {6.2, 10.5}, {22, 10.5}, {18.8, 18.5}}, 1.8, true);
       }},
      {"confirm",
       [](Glyph& g) {
         g.polyline({{5, 12.5}, {10, 17.5}, {19.5, 7}}, 2.4);
       }},
      {"computer",
       [](Glyph& g) {
         g.roundRect(QRectF(3, 4, 18, 12.5), 1.5);
         g.line(12, 16.5, 12, 20.2, 1.8);
         g.line(7.5, 20.5, 16.5, 20.5, 1.8);
       }},
      {"info",
       [](Glyph& g) {
         g.circle(12, 12, 9);
         g.dot(12, 7.8, 1.25);
         g.line(12, 11, 12, 16.8, 2.0);
       }},
      {"contentCopy",
       [](Glyph& g) {
         g.roundRect(QRectF(8.5, 7.5, 11.5, 13.5), 1.5);
         g.polyline({{4.5, 16.5}, {4.5, 3.5}, {15.5, 3.5}}, 1.8);
       }},
      {"contentAdd",
       [](Glyph& g) {
         g.line(12, 5, 12, 19, 2.2);
         g.line(5, 12, 19, 12, 2.2);
       }},
      {"contentCut",
       [](Glyph& g) {
         g.circle(6.5, 17.5, 2.8);
         g.circle(17.5, 17.5, 2.8);
         g.line(8.6, 15.6, 18, 4, 1.8);
         g.line(15.4, 15.6, 6, 4, 1.8);
       }},
      {"contentPaste",
       [](Glyph& g) {
         g.roundRect(QRectF(5, 4.5, 14, 17), 2);
         QPainterPath clip;
         clip.addRoundedRect(QRectF(8.5, 2.5, 7, 4), 1, 1);
         g.fill(clip);
         g.line(9, 12, 15, 12, 1.6);
         g.line(9, 16, 13, 16, 1.6);
       }},
      {"checkButton", [](Glyph& g) { g.roundRect(QRectF(4.5, 4.5, 15, 15), 2, 2.0); }},
      {"delete",
       [](Glyph& g) {
         g.line(4, 6.5, 20, 6.5, 1.8);
         g.polyline({{9, 6.5}, {9, 3.8}, {15, 3.8}, {15, 6.5}}, 1.8);
         g.polyline({{6.5, 6.5}, {7.5, 20.5}, {16.5, 20.5}, {17.5, 6.5}}, 1.8);
         g.line(10.2, 10, 10.2, 17, 1.6);
         g.line(13.8, 10, 13.8, 17, 1.6);
       }},
      {"documentCreate",
       [](Glyph& g) {
         g.polyline({{4, 20}, {4.8, 16.2}, {15.5, 5.5}, {18.5, 8.5}, {7.8, 19.2}}, 1.8, true);
         g.line(13.3, 7.7, 16.3, 10.7, 1.6);
         g.line(12, 20.5, 20, 20.5, 1.8);
       }},
      {"documentSave",
       [](Glyph& g) {
         g.polyline({{4, 4}, {16.5, 4}, {20, 7.5}, {20, 20}, {4, 20}}, 1.8, true);
         g.polyline({{8, 4}, {8, 8.5}, {15, 8.5}, {15, 4}}, 1.6);
         g.circle(12, 14.5, 2.4, 1.7);
       }},
      {"chevronsRight",
       [](Glyph& g) {
         g.polyline({{5.5, 6}, {11.5, 12}, {5.5, 18}}, 2.0);
         g.polyline({{12.5, 6}, {18.5, 12}, {12.5, 18}}, 2.0);
       }},
      {"moreVertical",
       [](Glyph& g) {
         g.dot(12, 5.5, 2);
         g.dot(12, 12, 2);
         g.dot(12, 18.5, 2);
       }},
      {"warning",
       [](Glyph& g) {
         g.polyline({{12, 3.5}, {21.5, 20}, {2.5, 20}}, 1.8, true);
         g.line(12, 9.5, 12, 14, 2.0);
         g.dot(12, 17, 1.15);
       }},
      {"error",
       [](Glyph& g) {
         g.circle(12, 12, 9);
         g.line(12, 7, 12, 13, 2.0);
         g.dot(12, 16.6, 1.2);
       }},
      {"search",
       [](Glyph& g) {
         g.circle(10, 10, 6, 2.0);
         g.line(14.5, 14.5, 20, 20, 2.4);
       }},
      {"menu",
       [](Glyph& g) {
         g.line(4, 6.5, 20, 6.5);
         g.line(4, 12, 20, 12);
         g.line(4, 17.5, 20, 17.5);
       }},
      {"settings",
       [](Glyph& g) {
         QPainterPath gear;
         const qreal inner = 7.2, outer = 9.8;
         // Eight teeth, 45 degrees apart. A tooth rises from the inner radius at a - 13 to the
         // outer one at a - 8, runs across to a + 8 and drops back at a + 13. The line to the next
         // tooth spans the gap: the first ends at 13 degrees and the second starts at 45 - 13 =
         // 32.
         for (int i = 0; i < 8; ++i) {
           const qreal a = i * 45.0;
           const QPointF p1 = polar(12, 12, inner, a - 13), p2 = polar(12, 12, outer, a - 8);
           const QPointF p3 = polar(12, 12, outer, a + 8), p4 = polar(12, 12, inner, a + 13);
           // The first point has to begin the outline with a move; a line here would start from
           // the path's origin, (0, 0).
           if (i == 0)
             gear.moveTo(p1);
           else
             gear.lineTo(p1);
           gear.lineTo(p2);
           gear.lineTo(p3);
           gear.lineTo(p4);
         }
         gear.closeSubpath();
         g.stroke(gear, 1.6);
         g.circle(12, 12, 3, 1.8);
       }},
      {"download",
       [](Glyph& g) {
         g.line(12, 4, 12, 15);
         g.polyline({{7, 10.5}, {12, 15.5}, {17, 10.5}});
         g.line(5, 20, 19, 20);
       }},
      {"mailSend",
       [](Glyph& g) {
         QPainterPath plane;
         plane.moveTo(3, 20);
         plane.lineTo(21.5, 12);
         plane.lineTo(3, 4);
         plane.lineTo(3, 10.2);
         // This point pulls the left side in to x = 15 and cuts the notch that divides the two
         // wings.
         plane.lineTo(15, 12);
         plane.lineTo(3, 13.8);
         plane.closeSubpath();
         g.fill(plane);
       }},
      {"help",
       [](Glyph& g) {
         g.circle(12, 12, 9);
         QPainterPath q;
         q.moveTo(9.2, 9.6);
         q.cubicTo(9.2, 7.8, 10.5, 6.6, 12, 6.6);
         q.cubicTo(13.6, 6.6, 14.8, 7.7, 14.8, 9.2);
         q.cubicTo(14.8, 11.3, 12, 11.6, 12, 13.9);
         g.stroke(q, 2.0);
         g.dot(12, 17, 1.2);
       }},
  };
  return table;
}

// Returns a pixmap of exactly deviceSize pixels; scale does not resize the drawing, it is recorded
// as the pixmap's device pixel ratio. An unknown name gives a fully transparent pixmap.
QPixmap renderGlyph(const QString& name, const QSize& deviceSize, qreal scale, QIcon::Mode mode) {
  // The key must hold everything that changes the result, the ratio included, since it is stored
  // in the pixmap. The theme's colours are not in it, so colours that changed at run time would
  // need the cache cleared.
  const QString key = QStringLiteral("parlenza-icon/%1/%2x%3/%4/%5")
                          .arg(name)
                          .arg(deviceSize.width())
                          .arg(deviceSize.height())
                          .arg(int(mode))
                          .arg(scale);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;

  pm = QPixmap(deviceSize);
  // A new pixmap has undefined contents; this also gives it the alpha channel that the background
  // and the punched holes rely on.
  pm.fill(Qt::transparent);
  const auto it = glyphs().constFind(name);
  if (it != glyphs().constEnd() && !deviceSize.isEmpty()) {
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    // Square glyph, centred, as large as the smaller side.
    const qreal side = qMin(deviceSize.width(), deviceSize.height());
    // The shift comes before the scaling and so is in device pixels. For 32 × 20 the side is 20,
    // the glyph moves 6 pixels right and one grid unit becomes 20 / 24 of a pixel.
    painter.translate((deviceSize.width() - side) / 2.0, (deviceSize.height() - side) / 2.0);
    painter.scale(side / 24.0, side / 24.0);
    // Active and selected icons look like normal ones, although the mode in the key gives them
    // cache entries of their own.
    const QColor color =
        mode == QIcon::Disabled ? theme().drawColor("disabled") : theme().drawColor("foreground");
    Glyph glyph{painter, color};
    (*it)(glyph);
  }
  // Set after the drawing: a painter opened on a pixmap with a ratio of 2 would double all
  // coordinates, while the glyph is already measured in device pixels.
  pm.setDevicePixelRatio(scale);
  QPixmapCache::insert(key, pm);
  return pm;
}

// Connects QIcon to renderGlyph. The state (on or off) is ignored throughout, so a checked button
// shows the same glyph as an unchecked one.
class GlyphIconEngine : public QIconEngine {
 public:
  explicit GlyphIconEngine(QString name) : name_(std::move(name)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The rectangle is in logical units, so it is multiplied by the target's ratio to stay sharp:
    // 20 × 20 at 1.5 renders 30 × 30 pixels, which are then drawn into the 20 × 20 rectangle.
    const QSize deviceSize = (QSizeF(rect.size()) * scale).toSize();
    painter->drawPixmap(rect, renderGlyph(name_, deviceSize, scale, mode));
  }
  // Every size can be drawn exactly, so the request is granted as it is; the sizes in
  // availableSizes are no limit.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    return renderGlyph(name_, size, 1.0, mode);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    // `size` is already in device pixels.
    return renderGlyph(name_, size, scale, mode);
  }
  QString key() const override { return QStringLiteral("parlenza-glyph"); }
  QIconEngine* clone() const override { return new GlyphIconEngine(name_); }
  QString iconName() override { return name_; }
  bool isNull() override { return false; }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {{16, 16}, {20, 20}, {24, 24}, {32, 32}, {48, 48}};
  }

 private:
  QString name_;
};

}  // namespace

QIcon themeIcon(const QString& name) {
  // Tested first so that unknown names get a null icon and leave no entry behind; an engine made
  // for them would report isNull() as false and draw nothing.
  if (!glyphs().contains(name)) return QIcon();
  static QHash<QString, QIcon> icons;
  auto it = icons.find(name);
  // QIcon takes ownership of the engine, and the copies handed out share it.
  if (it == icons.end()) it = icons.insert(name, QIcon(new GlyphIconEngine(name)));
  return *it;
}

QStringList themeIconNames() {
  QStringList names = glyphs().keys();
  // QHash returns its keys in no defined order; sorting makes the list the same on every run.
  names.sort();
  return names;
}

}  // namespace parlenza::ui
