/*
 * Two layouts whose item heights depend on the width they are given. One sizes and aligns a single
 * bubble within its column, the other stacks rows at full width. In both, heightForWidth predicts
 * the height and setGeometry places the items, and both go through heightAt, so the space reserved
 * matches the space used. The stack remembers its last computed height until invalidate() is
 * called.
 */
#include "ui/widgets/layouts.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace parlenza::ui {
namespace {

constexpr int kMinBubbleWidth = 200;

// How high an item is at `width`: its height-for-width when it has one, never under
// its minimum height.
int heightAt(const QLayoutItem* item, int width) {
  const int minimum = item->minimumSize().height();
  if (!item->hasHeightForWidth()) return minimum;
  return std::max(minimum, item->heightForWidth(width));
}

}  // namespace

AdaptiveMessageLayout::AdaptiveMessageLayout(float minWidthPercent, float maxWidthPercent,
                                             MessageAlignment alignment)
    : minWidthPercent_(minWidthPercent), maxWidthPercent_(maxWidthPercent), alignment_(alignment) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, but not the widgets inside them: deleting a widget's item leaves the
// widget alive.
AdaptiveMessageLayout::~AdaptiveMessageLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void AdaptiveMessageLayout::addItem(QLayoutItem* item) {
  items_.push_back(item);
  invalidate();
}

QLayoutItem* AdaptiveMessageLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
}

// Ownership of the item passes to the caller. An index out of range gives null, which ends the
// usual loop that empties a layout.
QLayoutItem* AdaptiveMessageLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[size_t(index)];
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

// With shares of 0.55 and 0.85, 1000 available gives max(850, 550) = 850. With 220 available the
// shares are 187 and 121, the floor raises the minimum to 200, and 200 wins.
int AdaptiveMessageLayout::itemWidthFor(int available) const {
  const int maxW = int(std::lround(maxWidthPercent_ * available));
  const int minW = std::max(int(std::lround(minWidthPercent_ * available)), kMinBubbleWidth);
  return maxW < minW ? minW : maxW;
}

int AdaptiveMessageLayout::itemHeightFor(QLayoutItem* item, int width) const {
  return heightAt(item, width);
}

QSize AdaptiveMessageLayout::sizeHint() const {
  if (items_.empty()) return {0, 0};
  return items_.front()->sizeHint();
}

QSize AdaptiveMessageLayout::minimumSize() const {
  if (items_.empty()) return {0, 0};
  const QMargins m = contentsMargins();
  return items_.front()->minimumSize().grownBy(m);
}

bool AdaptiveMessageLayout::hasHeightForWidth() const {
  return !items_.empty();
}

// The margins come off before the share is taken, as in setGeometry; otherwise text would wrap at
// one width here and at another when placed.
int AdaptiveMessageLayout::heightForWidth(int width) const {
  if (items_.empty()) return 0;
  const QMargins m = contentsMargins();
  const int inner = width - m.left() - m.right();
  return itemHeightFor(items_.front(), itemWidthFor(inner)) + m.top() + m.bottom();
}

void AdaptiveMessageLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  if (items_.empty()) return;
  const QRect area = rect.marginsRemoved(contentsMargins());
  QLayoutItem* item = items_.front();
  // The height is the one at the width the item actually gets.
  const int width = itemWidthFor(area.width());
  const int height = itemHeightFor(item, width);
  // A right-aligned item ends at the area's right edge: 850 wide in an area of 1000 from x = 0
  // starts at 150.
  const int x = alignment_ == MessageAlignment::Right ? area.x() + area.width() - width : area.x();
  item->setGeometry(QRect(x, area.y(), width, height));
  // Items after the first are not part of the message; keep them out of sight.
  for (size_t i = 1; i < items_.size(); ++i) items_[i]->setGeometry(QRect());
}

FullWidthLayout::FullWidthLayout(float bottomPadding) : bottomPadding_(bottomPadding) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

// The widest item sets the width and the heights add up. Items of 100 × 20 and 160 × 30 with a
// padding of 7.5 and no margins give 160 × 58, as the padding is rounded up to 8.
QSize FullWidthLayout::minimumSize() const {
  const QMargins m = contentsMargins();
  int width = 0, height = 0;
  for (int i = 0; i < count(); ++i) {
    const QLayoutItem* item = itemAt(i);
    // An item whose widget is hidden counts as empty and takes no room; the other passes over the
    // items skip it too, so the totals agree.
    if (item->isEmpty()) continue;
    const QSize s = item->minimumSize();
    width = std::max(width, s.width());
    height += s.height();
  }
  return {width + m.left() + m.right(),
          height + int(std::ceil(bottomPadding_)) + m.top() + m.bottom()};
}

QSize FullWidthLayout::sizeHint() const {
  const QSize minimum = minimumSize();
  int width = minimum.width();
  for (int i = 0; i < count(); ++i)
    if (!itemAt(i)->isEmpty()) width = std::max(width, itemAt(i)->sizeHint().width());
  // The height is worked out for the width just chosen, since wrapped text is lower in a wider
  // column.
  return {width, heightForWidth(width)};
}

QSize FullWidthLayout::maximumSize() const {
  return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
}

// Only the last width asked for is remembered, with the total height of the stack.
int FullWidthLayout::heightForWidth(int width) const {
  if (width == cachedWidth_) return cachedHeight_;
  const QMargins m = contentsMargins();
  const int inner = width - m.left() - m.right();
  int height = m.top() + m.bottom() + int(std::ceil(bottomPadding_));
  for (int i = 0; i < count(); ++i) {
    const QLayoutItem* item = itemAt(i);
    if (!item->isEmpty()) height += heightAt(item, inner);
  }
  cachedWidth_ = width;
  cachedHeight_ = height;
  return height;
}

void FullWidthLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect area = rect.marginsRemoved(contentsMargins());
  int y = area.y();
  for (int i = 0; i < count(); ++i) {
    QLayoutItem* item = itemAt(i);
    if (item->isEmpty()) continue;
    const int h = heightAt(item, area.width());
    item->setGeometry(QRect(area.x(), y, area.width(), h));
    y += h;
  }
}

// Qt calls this when an item is added, removed or changes its size hint. No real width is -1, so
// the next heightForWidth computes afresh.
void FullWidthLayout::invalidate() {
  cachedWidth_ = -1;
  QVBoxLayout::invalidate();
}

AdaptiveMessageLayout* NewAdaptiveMessageLayout(float minWidthPercent, float maxWidthPercent,
                                                MessageAlignment alignment) {
  return new AdaptiveMessageLayout(minWidthPercent, maxWidthPercent, alignment);
}

FullWidthLayout* NewFullWidthLayout(float bottomPadding) {
  return new FullWidthLayout(bottomPadding);
}

// The fixed vertical policy keeps the gap at its height, and mouse events pass through to whatever
// lies beneath. The caller owns the widget until it gets a parent.
QWidget* newVerticalSpacing(int height) {
  auto* spacer = new QWidget;
  spacer->setMinimumSize(1, height);
  spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
  return spacer;
}

}  // namespace parlenza::ui
