// Keyboard: the eight Ctrl shortcuts, Escape, Up/Down through sent prompts, and
// sending with the Enter key (Shift+Enter only breaks the line).

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>

#include "appcore/conversation_controller.h"
#include "base/strings.h"
#include "ui/chat_gui.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::ui {

namespace {

constexpr int kShortcutKeys[] = {Qt::Key_K, Qt::Key_L, Qt::Key_H, Qt::Key_O,
                                 Qt::Key_P, Qt::Key_N, Qt::Key_S, Qt::Key_R};

bool isWindowShortcut(const QKeyEvent* e) {
  if ((e->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
  for (int k : kShortcutKeys)
    if (e->key() == k) return true;
  return false;
}

// Sees Escape, Up and Down before the focused widget, anywhere in the main window,
// and keeps the window's Ctrl shortcuts away from the input while it has the focus
// (the input handles its own editing shortcuts and ignores the others).
class KeyFilter : public QObject {
 public:
  KeyFilter(QObject* parent, QMainWindow* window, QWidget* input, std::function<bool(int)> onKey,
            std::function<bool(bool)> onEnter)
      : QObject(parent),
        window_(window),
        input_(input),
        onKey_(std::move(onKey)),
        onEnter_(std::move(onEnter)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      auto* ke = static_cast<QKeyEvent*>(event);
      if (widget == input_ && isWindowShortcut(ke)) {
        ke->accept();  // the input claims it, so the window shortcut does not fire
        return true;
      }
      return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    if (widget == input_ && isWindowShortcut(ke)) return true;  // ignored by the input
    if (widget == input_ && (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)) {
      const auto mods = ke->modifiers() & ~Qt::KeypadModifier;
      if (mods == Qt::NoModifier || mods == Qt::ShiftModifier)
        return onEnter_(mods == Qt::ShiftModifier);
    }
    if (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    int key = ke->key();
    if (key != Qt::Key_Escape && key != Qt::Key_Up && key != Qt::Key_Down) return false;
    return onKey_(key);
  }

 private:
  QMainWindow* window_;
  QWidget* input_;
  std::function<bool(int)> onKey_;
  std::function<bool(bool)> onEnter_;
};

}  // namespace

void ChatGUI::setupKeyboardShortcuts() {
  auto add = [this](int key, std::function<void()> action) {
    auto* sc = new QShortcut(QKeySequence(Qt::CTRL | key), window_);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, std::move(action));
  };
  add(Qt::Key_K, [this] { core_->conversation().clearChat(); });
  add(Qt::Key_L, [this] { inputEntry_->setFocus(); });
  add(Qt::Key_H, [this] { toggleHistory(); });
  add(Qt::Key_O, [this] { showModelDownloadDialog(); });
  add(Qt::Key_P, [this] { showPromptSelector(); });
  add(Qt::Key_N, [this] {
    if (core_->conversation().isProcessing()) return;
    startNewChat();
    inputEntry_->setFocus();
  });
  add(Qt::Key_S, [this] { toggleStreaming(); });
  add(Qt::Key_R, [this] { toggleRAG(); });

  qApp->installEventFilter(new KeyFilter(
      this, window_, inputEntry_, [this](int key) { return handleWindowKey(key); },
      [this](bool shift) { return handleInputEnter(shift); }));
}

bool ChatGUI::handleWindowKey(int key) {
  auto& conversation = core_->conversation();
  if (key == Qt::Key_Escape) {
    // In the search field Escape ends the search; elsewhere it cancels a reply first,
    // then ends a search, then leaves the editing of a sent message.
    if (endSearchOnEscape(/*onlyFromSearchField=*/true)) return true;
    if (conversation.isProcessing()) {
      conversation.cancel();
      return true;
    }
    if (endSearchOnEscape(false)) return true;
    if (!conversation.editingIndex()) return false;
    cancelEditing();
    return true;
  }
  if (!inputEntry_->hasFocus()) return false;
  // Up and Down step through the prompts sent in this run; the text being written is
  // kept as a draft and comes back after the newest prompt.
  std::optional<std::string> text =
      key == Qt::Key_Up ? promptHistory_.up(inputEntry_->toPlainText().toStdString())
                        : promptHistory_.down();
  if (text) replaceInputText(*text);
  return true;
}

bool ChatGUI::handleInputEnter(bool shift) {
  if (!shift) {
    // A plain Enter inserts its break as the editor does; at the end of the text it sends.
    if (inputEntry_->textCursor().atEnd()) softBreakAtEnd_ = false;
    return false;
  }
  // Shift+Enter: a line break that never sends, wherever the cursor is.
  QTextCursor cursor = inputEntry_->textCursor();
  updatingText_ = true;
  cursor.insertText(QStringLiteral("\n"));
  updatingText_ = false;
  inputEntry_->setTextCursor(cursor);
  inputEntry_->ensureCursorVisible();
  if (cursor.atEnd()) softBreakAtEnd_ = true;
  return true;
}

void ChatGUI::replaceInputText(const std::string& text) {
  softBreakAtEnd_ = false;
  updatingText_ = true;
  inputEntry_->setPlainText(QString::fromStdString(text));
  inputEntry_->moveCursor(QTextCursor::End);
  updatingText_ = false;
}

void ChatGUI::sendInput() {
  core_->conversation().send(inputEntry_->toPlainText().toStdString());
}

void ChatGUI::onInputTextChanged() {
  if (updatingText_) return;
  std::string text = inputEntry_->toPlainText().toStdString();
  if (text.empty() || text.back() != '\n') {
    softBreakAtEnd_ = false;
    return;
  }
  // The trailing break came from Shift+Enter, and the change was made elsewhere.
  if (softBreakAtEnd_) return;
  if (base::trimmed(text).size() <= 1) return;
  std::string withoutBreak = text.substr(0, text.size() - 1);
  if (core_->conversation().isProcessing()) {
    // Typing goes on while a reply arrives; the line break just does not send.
    replaceInputText(withoutBreak);
    return;
  }
  std::string entry = base::trimmed(withoutBreak);
  if (!entry.empty()) promptHistory_.record(entry);
  replaceInputText(withoutBreak);
  // Sent once the key's own handling has finished.
  QTimer::singleShot(options_.enterSendDelay, this, [this] { sendInput(); });
}

}  // namespace parlenza::ui
