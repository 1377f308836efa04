#pragma once

#include <QKeyEvent>
#include <QPainter>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace parlenza::ui::detail {

/** Return or Enter without modifiers: what activates a focused button. */
bool isActivationKey(const QKeyEvent* event);

/** The keyboard-focus ring of the program's own buttons and rows. */
void drawFocusRing(QPainter& p, const QRectF& rect, qreal radius);

/** Whether `w` should show a focus ring: it has the focus and the user is moving the
 *  focus with the keyboard (a click does not light it up). */
bool showsFocusRing(const QWidget* w);

/** A widget filled with one colour, the Qt form of "a rectangle under the content": the
 *  application's style sheet gives each of these panels its colour by its name. */
QWidget* filledPanel(const char* objectName);

/** Copies a selected text: to the clipboard, or to the selection that a middle click pastes
 *  (where the system has one). Nothing happens for an empty text. */
void copySelectedText(const QString& text, bool toSelectionClipboard);

/** Ctrl+C and Ctrl+A of a read-only text view: runs `copy` or `selectAll` and returns true
 *  when `event` is one of them. */
bool handleCopyKeys(const QKeyEvent* event, const std::function<void()>& copy,
                    const std::function<void()>& selectAll);

/** A text view's selection and caret in UTF-16 units of the text assistive technology reads
 *  (`start` == `end` when nothing is selected). */
struct TextSelection {
  int start = 0;
  int end = 0;
  int cursor = 0;
  bool operator==(const TextSelection&) const = default;
};

/** Tells assistive technology where a view's selection and caret are now. `announced` keeps
 *  what was told last, so that an unchanged selection is not told again. */
void announceTextSelection(QWidget* view, const TextSelection& now, TextSelection& announced);

}  // namespace parlenza::ui::detail
