/*
 * Builds a popup menu from row widgets and runs the action of the row that is chosen. Rows report
 * the pointer to the menu, which moves one highlight among them; the arrow keys move the same
 * highlight, and both a click and Return end in activate(). Hiding the menu emits closed() and
 * schedules its deletion, so a menu serves one showing and a pointer to it must not be used after
 * that. Rows are added before ShowAtPosition, which sizes and places the menu from them.
 */
#include "ui/widgets/themed_menu.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/theme/theme.h"

namespace parlenza::ui {
namespace {

const QColor kBorderColor(80, 100, 120);
const QColor kDisabledLabel(120, 130, 140);
constexpr int kRowWidth = 180;
constexpr int kRowHeight = 32;
constexpr int kIconCell = 20;
constexpr int kIconSize = 16;
constexpr int kLabelPixelSize = 13;

QFont labelFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(kLabelPixelSize);
  return f;
}

}  // namespace

ThemedMenuItem::ThemedMenuItem(ThemedPopupMenu* menu, const QString& text, const QIcon& icon,
                               std::function<void()> action, bool disabled, bool separator)
    : QWidget(menu),
      menu_(menu),
      text_(text),
      icon_(icon),
      action_(std::move(action)),
      disabled_(disabled),
      separator_(separator) {
  // sizeHint measures the label with this font and paintEvent draws with it, so the two must stay
  // the same.
  setFont(labelFont(font()));
  if (separator_) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Separator"));
  } else {
    setMinimumSize(kRowWidth, kRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text_);
    setMouseTracking(true);
  }
  // A separator stays enabled, as addRow gets disabled = false for it; the isSelectable() checks
  // are what keep it from being chosen.
  setEnabled(!disabled_);
}

QColor ThemedMenuItem::labelColor() const {
  return disabled_ ? kDisabledLabel : theme().drawColor("foreground");
}

void ThemedMenuItem::activate() {
  if (!isSelectable()) return;
  // Hide first so that whatever the action opens shows over a closed menu.
  auto action = action_;
  // Hiding schedules the deletion of the menu and, with it, this row, so the action runs from a
  // copy that does not depend on the row's lifetime.
  menu_->Hide();
  if (action) action();
}

QSize ThemedMenuItem::sizeHint() const {
  if (separator_) return {kRowWidth, 1};
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text_);
  // The icon cell is counted even for a row without an icon, so that labels line up down the menu.
  return {qMax(kRowWidth, kPadding + kIconCell + kPadding + textWidth + kInnerPadding), kRowHeight};
}

QSize ThemedMenuItem::minimumSizeHint() const {
  return sizeHint();
}

void ThemedMenuItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (separator_) {
    p.fillRect(rect(), kBorderColor);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  if (highlighted_) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme().drawColor("hover"));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }
  // In a row 32 high the cell starts at y = 6 and the icon 2 further in, which centres its 16.
  const QRect cell(kPadding, (height() - kIconCell) / 2, kIconCell, kIconCell);
  if (!icon_.isNull()) {
    const QRect iconRect(cell.x() + (kIconCell - kIconSize) / 2,
                         cell.y() + (kIconCell - kIconSize) / 2, kIconSize, kIconSize);
    icon_.paint(&p, iconRect, Qt::AlignCenter, disabled_ ? QIcon::Disabled : QIcon::Normal);
  }
  p.setPen(labelColor());
  // QRect::right() is the last column inside the cell, hence the + 1 to reach the first one after
  // it.
  const QRect textRect(cell.right() + 1 + kPadding, 0,
                       width() - cell.right() - 1 - kPadding - kPadding, height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(text_, Qt::ElideRight, textRect.width()));
}

void ThemedMenuItem::setHighlighted(bool on) {
  // highlight() calls this on every row, so the early return limits repaints to the rows that
  // change.
  if (highlighted_ == on) return;
  highlighted_ = on;
  update();
}

void ThemedMenuItem::enterEvent(QEnterEvent* event) {
  if (isSelectable()) menu_->highlight(this);
  QWidget::enterEvent(event);
}

void ThemedMenuItem::leaveEvent(QEvent* event) {
  // Only the row that holds the highlight clears it, so leaving a row does not wipe one the keys
  // have moved elsewhere.
  if (highlighted_) menu_->highlight(nullptr);
  QWidget::leaveEvent(event);
}

void ThemedMenuItem::mouseMoveEvent(QMouseEvent* event) {
  // Popups do not always report the pointer entering a row; moving is as good.
  if (isSelectable() && !highlighted_ && rect().contains(event->position().toPoint()))
    menu_->highlight(this);
  QWidget::mouseMoveEvent(event);
}

void ThemedMenuItem::mousePressEvent(QMouseEvent* event) {
  // Accepting stops the press from propagating to the menu behind the row.
  event->accept();
}

void ThemedMenuItem::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Letting go after dragging off the row chooses nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
}

ThemedPopupMenu::ThemedPopupMenu(QWidget* window)
    : QWidget(window, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      window_(window) {
  // Lets what is behind the menu show at the corners, which the rounded panel leaves unpainted.
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Context menu"));
  setFocusPolicy(Qt::StrongFocus);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  box->setSpacing(kPadding);
  // Ties the menu's size to its layout, so it follows the rows and cannot be resized by hand.
  box->setSizeConstraint(QLayout::SetFixedSize);
}

// The menu is the row's parent and deletes it. items_ holds plain pointers in display order,
// separators included, and moveHighlight() relies on that order.
ThemedMenuItem* ThemedPopupMenu::addRow(const QString& label, const QIcon& icon,
                                        std::function<void()> action, bool disabled,
                                        bool separator) {
  auto* item = new ThemedMenuItem(this, label, icon, std::move(action), disabled, separator);
  layout()->addWidget(item);
  items_.push_back(item);
  return item;
}

ThemedPopupMenu& ThemedPopupMenu::AddItem(const QString& label, const QIcon& icon,
                                          std::function<void()> action) {
  addRow(label, icon, std::move(action), false, false);
  return *this;
}

ThemedPopupMenu& ThemedPopupMenu::AddDisabledItem(const QString& label, const QIcon& icon) {
  addRow(label, icon, {}, true, false);
  return *this;
}

ThemedPopupMenu& ThemedPopupMenu::AddSeparator() {
  addRow(QString(), QIcon(), {}, false, true);
  return *this;
}

QRect ThemedPopupMenu::boundsRect() const {
  if (window_) return QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
  const QScreen* screen = QGuiApplication::screenAt(pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

void ThemedPopupMenu::ShowAtPosition(const QPoint& globalPos) {
  // Rows may have been added just before, so the layout is settled first; the shift below depends
  // on the final width() and height().
  layout()->activate();
  adjustSize();
  const QRect bounds = boundsRect();
  QPoint topLeft = globalPos;
  if (!bounds.isEmpty()) {
    // Shift left/up to fit; a menu larger than the window keeps its top-left corner in.
    topLeft.setX(qMax(bounds.left(), qMin(topLeft.x(), bounds.right() + 1 - width())));
    // With bounds from y = 100 to bottom() = 699, a menu 200 high asked for at 650 moves up to 699
    // + 1 − 200 = 500.
    topLeft.setY(qMax(bounds.top(), qMin(topLeft.y(), bounds.bottom() + 1 - height())));
  }
  move(topLeft);
  show();
  // The menu itself takes the focus, not a row, because its keyPressEvent handles the keys on
  // behalf of the rows.
  setFocus(Qt::PopupFocusReason);
}

void ThemedPopupMenu::Hide() {
  if (isVisible()) hide();
}

void ThemedPopupMenu::highlight(ThemedMenuItem* item) {
  // Null matches no row and so clears the highlight.
  for (ThemedMenuItem* row : items_) row->setHighlighted(row == item);
}

void ThemedPopupMenu::moveHighlight(int step) {
  const int n = int(items_.size());
  int current = -1;
  for (int i = 0; i < n; ++i)
    if (items_[i]->isHighlighted()) current = i;
  // Without a highlight the search starts just outside the list, so Down lands on row 0 and Up on
  // row n − 1.
  const int start = current >= 0 ? current : (step > 0 ? -1 : n);
  // At most one full round: if no other row can be chosen, the highlight stays where it is, and an
  // empty menu skips the loop and its division by n.
  for (int k = 1; k <= n; ++k) {
    // In C++ the remainder keeps the sign, hence the + n: going up from row 0 of 5 gives (−1 + 5)
    // % 5 = 4.
    const int i = ((start + step * k) % n + n) % n;
    if (items_[i]->isSelectable()) {
      highlight(items_[i]);
      return;
    }
  }
}

void ThemedPopupMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kBorderColor, 1));
  p.setBrush(theme().drawColor("background"));
  // The half-unit inset keeps the whole 1-wide border inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void ThemedPopupMenu::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Tab:
      moveHighlight(1);
      return;
    case Qt::Key_Up:
    case Qt::Key_Backtab:
      moveHighlight(-1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      for (ThemedMenuItem* row : items_)
        if (row->isHighlighted()) {
          row->activate();
          // Leaves at once, since activate() has hidden the menu and scheduled its deletion.
          return;
        }
      return;
    default:
      QWidget::keyPressEvent(event);  // Escape closes a popup
  }
}

void ThemedPopupMenu::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit closed();
  // Deferred because hiding can start inside a row's activate(), which is still running on an
  // object that the menu owns.
  deleteLater();
}

ThemedPopupMenu* NewThemedPopupMenu(QWidget* window) {
  return new ThemedPopupMenu(window);
}

ThemedPopupMenu* ShowThemedContextMenu(QWidget* window,
                                       const std::vector<ContextMenuEntry>& entries,
                                       const QPoint& globalPos) {
  auto* menu = NewThemedPopupMenu(window);
  for (const ContextMenuEntry& entry : entries) {
    // The label is tested first, so an entry without one becomes a separator even if it is marked
    // Disabled.
    if (entry.Label.isEmpty())
      menu->AddSeparator();
    else if (entry.Disabled)
      menu->AddDisabledItem(entry.Label, entry.Icon);
    else
      menu->AddItem(entry.Label, entry.Icon, entry.Action);
  }
  // Showing does not block: the function returns with the menu open, and the action runs later
  // from an event handler.
  menu->ShowAtPosition(globalPos);
  return menu;
}

}  // namespace parlenza::ui
