#pragma once

#include <QLayout>
#include <QVBoxLayout>
#include <vector>

namespace parlenza::ui {

/** Which side of the chat column a bubble keeps to. */
enum class MessageAlignment : int { Left = 0, Right = 1 };

/**
 * Places its first item (a message bubble) in a share of the available width W:
 * maxWidthPercent × W, but at least minWidthPercent × W and never under 200; at the
 * right edge for Right, the left edge for Left; as high as the item needs at that
 * width. Further items are kept but not shown.
 */
class AdaptiveMessageLayout : public QLayout {
 public:
  AdaptiveMessageLayout(float minWidthPercent, float maxWidthPercent, MessageAlignment alignment);
  ~AdaptiveMessageLayout() override;

  /** The width the first item gets in a space `available` wide. */
  int itemWidthFor(int available) const;
  MessageAlignment alignment() const { return alignment_; }

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return int(items_.size()); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  void setGeometry(const QRect& rect) override;

 private:
  int itemHeightFor(QLayoutItem* item, int width) const;

  float minWidthPercent_;
  float maxWidthPercent_;
  MessageAlignment alignment_;
  std::vector<QLayoutItem*> items_;
};

/**
 * Stacks its items top to bottom at the full width, each as high as it needs at that
 * width, with `bottomPadding` of empty space below the last one (so with no items it is
 * 0 wide and bottomPadding high). Heights are cached per width, so a change in one row
 * does not lay out the text of the others again. It is a QVBoxLayout, so insertWidget
 * and the other box operations work; spacing is always 0.
 */
class FullWidthLayout : public QVBoxLayout {
 public:
  explicit FullWidthLayout(float bottomPadding);

  float bottomPadding() const { return bottomPadding_; }

  QSize sizeHint() const override;
  QSize minimumSize() const override;
  QSize maximumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  float bottomPadding_;
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
};

/** A new AdaptiveMessageLayout (the chat uses 0.55, 0.85). */
AdaptiveMessageLayout* NewAdaptiveMessageLayout(float minWidthPercent, float maxWidthPercent,
                                                MessageAlignment alignment);
/** A new FullWidthLayout. */
FullWidthLayout* NewFullWidthLayout(float bottomPadding);
/** An invisible widget 1 wide and `height` high, for vertical space between rows. */
QWidget* newVerticalSpacing(int height);

}  // namespace parlenza::ui
