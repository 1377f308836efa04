/*
 * Small helpers for widgets that paint themselves or show read-only text. Drawing code asks
 * whether focus came from the keyboard and then draws the ring, while key handlers test for
 * activation, copy and select-all keys. The helpers keep no state of their own: the last announced
 * selection belongs to the caller, who passes it back in each time.
 */
#include "ui/widgets/widget_helpers.h"

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>

#include "ui/theme/theme.h"

namespace parlenza::ui::detail {

bool isActivationKey(const QKeyEvent* event) {
  // Qt marks the numeric keypad's Enter with KeypadModifier, so that bit is masked out first;
  // Ctrl+Enter or Shift+Return still fails.
  return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
         (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

void drawFocusRing(QPainter& p, const QRectF& rect, qreal radius) {
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(theme().drawColor("focus"), 1.5));
  // The inset is half the 1.5 pen width, which keeps the whole stroke inside `rect`.
  p.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  // A light line inside it, so that the ring shows on a button filled with the focus
  // colour itself (a dialog's "Yes", a hovered button), where it was invisible.
  p.setPen(QPen(theme().drawColor("foreground"), 1));
  p.drawRoundedRect(rect.adjusted(2, 2, -2, -2), std::max<qreal>(radius - 1.5, 0),
                    std::max<qreal>(radius - 1.5, 0));
  p.restore();
}

bool showsFocusRing(const QWidget* w) {
  return w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QWidget* filledPanel(const char* objectName) {
  auto* w = new QWidget();
  w->setObjectName(objectName);
  // A plain QWidget paints a style sheet background only with this attribute set.
  w->setAttribute(Qt::WA_StyledBackground, true);
  return w;
}

void copySelectedText(const QString& text, bool toSelectionClipboard) {
  if (text.isEmpty()) return;
  QClipboard* clipboard = QApplication::clipboard();
  if (!toSelectionClipboard)
    clipboard->setText(text);
  else if (clipboard->supportsSelection())
    clipboard->setText(text, QClipboard::Selection);
}

// False leaves the event to the caller. The callback that matches must be set, since calling an
// empty std::function throws.
bool handleCopyKeys(const QKeyEvent* event, const std::function<void()>& copy,
                    const std::function<void()>& selectAll) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
    return true;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return true;
  }
  return false;
}

void announceTextSelection(QWidget* view, const TextSelection& now, TextSelection& announced) {
  if (now == announced) return;
  const bool rangeChanged = now.start != announced.start || now.end != announced.end;
  announced = now;
  // Going from 3..7 to 3..9 sends a selection event that also carries the caret; a caret move
  // within an unchanged range sends only a cursor event.
  if (rangeChanged) {
    QAccessibleTextSelectionEvent selection(view, now.start, now.end);
    selection.setCursorPosition(now.cursor);
    QAccessible::updateAccessibility(&selection);
  } else {
    QAccessibleTextCursorEvent cursor(view, now.cursor);
    QAccessible::updateAccessibility(&cursor);
  }
}

}  // namespace parlenza::ui::detail
