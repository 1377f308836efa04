#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace parlenza::ui {

/** One entry of ShowThemedContextMenu. An empty label makes a separator. */
struct ContextMenuEntry {
  QString Label;
  QIcon Icon;
  std::function<void()> Action;
  bool Disabled = false;
};

class ThemedPopupMenu;

/**
 * One row of a ThemedPopupMenu: 180 × 32 at least (a separator 180 × 1), an optional
 * 16 × 16 icon in a 20 × 20 cell and a 13 px label. Highlighted under the pointer; a
 * tap hides the menu first and then runs the action. Separators and disabled rows
 * ignore the pointer and taps.
 */
class ThemedMenuItem : public QWidget {
  Q_OBJECT
 public:
  ThemedMenuItem(ThemedPopupMenu* menu, const QString& text, const QIcon& icon,
                 std::function<void()> action, bool disabled, bool separator);

  QString text() const { return text_; }
  bool isSeparator() const { return separator_; }
  bool isDisabled() const { return disabled_; }
  /** Whether the row can be chosen (not a separator, not disabled). */
  bool isSelectable() const { return !separator_ && !disabled_; }
  bool isHighlighted() const { return highlighted_; }
  /** The label colour: white, or 120, 130, 140 when disabled. */
  QColor labelColor() const;

  /** Chooses the row as a tap would: hide the menu, then run the action. */
  void activate();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend class ThemedPopupMenu;
  void setHighlighted(bool on);

  ThemedPopupMenu* menu_;
  QString text_;
  QIcon icon_;
  std::function<void()> action_;
  bool disabled_;
  bool separator_;
  bool highlighted_ = false;
};

/**
 * The program's context menu: a rounded panel (theme background, 1-unit border
 * 80, 100, 120, radius 8) of ThemedMenuItem rows. It is a non-modal popup that closes
 * on a click outside it or Escape, is kept inside its window, can be driven with the
 * arrow keys and Return, and deletes itself once hidden.
 */
class ThemedPopupMenu : public QWidget {
  Q_OBJECT
 public:
  /** An empty menu kept inside `window` (may be null: then inside the screen). */
  explicit ThemedPopupMenu(QWidget* window);

  ThemedPopupMenu& AddItem(const QString& label, const QIcon& icon, std::function<void()> action);
  ThemedPopupMenu& AddDisabledItem(const QString& label, const QIcon& icon);
  ThemedPopupMenu& AddSeparator();

  /** Shows the menu with its top-left corner at `globalPos`, moved left and up as far as
   *  needed to stay inside the window. */
  void ShowAtPosition(const QPoint& globalPos);
  /** Hides the menu if it is shown. */
  void Hide();

  const std::vector<ThemedMenuItem*>& items() const { return items_; }
  /** The area, in global coordinates, the menu is kept inside. */
  QRect boundsRect() const;

 signals:
  /** Emitted when the menu hides, before it is deleted. */
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class ThemedMenuItem;
  ThemedMenuItem* addRow(const QString& label, const QIcon& icon, std::function<void()> action,
                         bool disabled, bool separator);
  void highlight(ThemedMenuItem* item);
  void moveHighlight(int step);

  QPointer<QWidget> window_;
  std::vector<ThemedMenuItem*> items_;
};

/** An empty menu for `window`. */
ThemedPopupMenu* NewThemedPopupMenu(QWidget* window);

/**
 * Builds a menu from `entries` (empty label: separator; Disabled: greyed row) and shows
 * it at `globalPos` inside `window`. Returns the menu, which deletes itself on closing.
 */
ThemedPopupMenu* ShowThemedContextMenu(QWidget* window,
                                       const std::vector<ContextMenuEntry>& entries,
                                       const QPoint& globalPos);

}  // namespace parlenza::ui
