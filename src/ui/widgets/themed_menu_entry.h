#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <vector>

#include "ui/widgets/themed_menu.h"

namespace parlenza::ui {

/**
 * The message input: a word-wrapping multi-line editor, at least four rows high, with
 * every normal editing key. Its right-click menu is the themed one (Cut, Copy, Paste,
 * Select All, never disabled, each doing exactly what its shortcut does). Tab moves the
 * focus on rather than inserting a tab, so the keyboard can leave the input.
 */
class ThemedMenuEntry : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ThemedMenuEntry(QWidget* parent = nullptr);

  /** The window the context menu is kept inside; without one the editor's standard menu
   *  shows. */
  void SetWindow(QWidget* window);
  QWidget* menuWindow() const { return window_; }

  /** Sets the placeholder, which also names the input for screen readers. */
  void SetPlaceHolder(const QString& text);

  /** The entries of the context menu, in order. */
  std::vector<ContextMenuEntry> contextMenuEntries();
  /** Shows the themed context menu at a global position (as a right-click does). */
  ThemedPopupMenu* showContextMenuAt(const QPoint& globalPos);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 signals:
  /** The text changed (by typing, pasting or the program); carries the new text. */
  void changed(const QString& text);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int rowsHeight(int rows) const;

  QPointer<QWidget> window_;
};

/** A new input entry (no window yet). */
ThemedMenuEntry* NewThemedMenuEntry();

}  // namespace parlenza::ui
