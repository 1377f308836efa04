#pragma once

#include <QKeyEvent>
#include <QPainter>
#include <QRectF>
#include <QWidget>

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

}  // namespace parlenza::ui::detail
