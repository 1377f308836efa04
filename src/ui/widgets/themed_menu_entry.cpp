/*
 * Sets up a plain-text editor as the message input and gives it a themed right-click menu. Each
 * right-click builds the entries afresh, bound to the editor's own slots, and opens them inside
 * the window given to SetWindow. While there is no such window, or once it has been destroyed,
 * Qt's standard menu shows instead.
 */
#include "ui/widgets/themed_menu_entry.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "ui/theme/icons.h"

namespace parlenza::ui {

namespace {
constexpr int kVisibleRows = 4;
}

ThemedMenuEntry::ThemedMenuEntry(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  setAccessibleName(QStringLiteral("Message input"));
  connect(this, &QPlainTextEdit::textChanged, this, [this] { emit changed(toPlainText()); });
}

void ThemedMenuEntry::SetWindow(QWidget* window) {
  window_ = window;
}

void ThemedMenuEntry::SetPlaceHolder(const QString& text) {
  setPlaceholderText(text);
  // An empty text removes the placeholder but keeps the last accessible name, so a screen reader
  // still has one to read.
  if (!text.isEmpty()) setAccessibleName(text);
}

std::vector<ContextMenuEntry> ThemedMenuEntry::contextMenuEntries() {
  // The editor's own slots are what Ctrl+X/C/V/A run, so the menu acts the same.
  QPointer<ThemedMenuEntry> self(this);
  // Wraps a slot in an action that holds only a weak pointer, so it does nothing once the editor
  // is gone.
  const auto run = [self](void (QPlainTextEdit::*slot)()) {
    return [self, slot] {
      if (self) (self.data()->*slot)();
    };
  };
  return {
      {QStringLiteral("Cut"), themeIcon(QStringLiteral("contentCut")), run(&QPlainTextEdit::cut)},
      {QStringLiteral("Copy"), themeIcon(QStringLiteral("contentCopy")),
       run(&QPlainTextEdit::copy)},
      {QStringLiteral("Paste"), themeIcon(QStringLiteral("contentPaste")),
       run(&QPlainTextEdit::paste)},
      {QString(), QIcon(), {}},
      {QStringLiteral("Select All"), themeIcon(QStringLiteral("checkButton")),
       run(&QPlainTextEdit::selectAll)},
  };
}

ThemedPopupMenu* ThemedMenuEntry::showContextMenuAt(const QPoint& globalPos) {
  return ShowThemedContextMenu(window_, contextMenuEntries(), globalPos);
}

void ThemedMenuEntry::contextMenuEvent(QContextMenuEvent* event) {
  if (!window_) {
    // The stock menu, shown without the nested event loop its own handler would run.
    QMenu* menu = createStandardContextMenu(event->pos());
    // popup() returns at once, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
    return;
  }
  event->accept();
  showContextMenuAt(event->globalPos());
}

int ThemedMenuEntry::rowsHeight(int rows) const {
  const QMargins m = contentsMargins();
  // The document margin lies above and below the text, hence twice: with a line spacing of 17, a
  // margin of 4 and no widget margins, four rows take 68 + 8 = 76.
  return fontMetrics().lineSpacing() * rows + int(2 * document()->documentMargin()) + m.top() +
         m.bottom();
}

QSize ThemedMenuEntry::minimumSizeHint() const {
  return {QPlainTextEdit::minimumSizeHint().width(), rowsHeight(kVisibleRows)};
}

QSize ThemedMenuEntry::sizeHint() const {
  return {QPlainTextEdit::sizeHint().width(), rowsHeight(kVisibleRows)};
}

ThemedMenuEntry* NewThemedMenuEntry() {
  return new ThemedMenuEntry;
}

}  // namespace parlenza::ui
