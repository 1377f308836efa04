// What the user does with the messages themselves: regenerating the last reply, editing
// a sent message, the reasoning under a reply; and files dropped on the window.

#include <QApplication>
#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTextCursor>
#include <QUrl>
#include <functional>

#include "appcore/conversation_controller.h"
#include "appcore/knowledge_controller.h"
#include "chat/message.h"
#include "ui/chat_gui.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/themed_menu_entry.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {

namespace {

// Keeps only the URLs that name local files: a drag with one file and one web link gives one path.
// Missing data or a drag without URLs gives an empty list.
std::vector<std::string> localFiles(const QMimeData* mime) {
  std::vector<std::string> out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
  return out;
}

// Takes files dragged anywhere over the main window, also over the input, which would
// otherwise paste their paths as text.
class FileDropFilter : public QObject {
 public:
  FileDropFilter(QObject* parent, QMainWindow* window,
                 std::function<void(const std::vector<std::string>&)> onDrop)
      : QObject(parent), window_(window), onDrop_(std::move(onDrop)) {}

  // Installed on the application, this sees the events of every object in it, so the cheap test of
  // the type comes first. Returning false lets the event go on to its widget as usual; true ends
  // it here.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A dialog is a window of its own, so what is dragged over one is left to that dialog.
    if (!widget || widget->window() != window_) return false;
    // The drag-enter and drag-move events derive from QDropEvent, so one cast serves all three
    // types.
    auto* drop = static_cast<QDropEvent*>(event);
    const auto files = localFiles(drop->mimeData());
    // Dragged text and web links stay with the widget under the pointer, so text can still be
    // dropped into the input.
    if (files.empty()) return false;
    // Asks for a copy even if the source proposed a move, which could make it remove its original.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // Enter and move are only accepted, which keeps the drop possible; the files are handed on
    // once, at the drop itself.
    if (type == QEvent::Drop) onDrop_(files);
    return true;
  }

 private:
  QMainWindow* window_;
  std::function<void(const std::vector<std::string>&)> onDrop_;
};

}  // namespace

// The handlers use the edit bar, the input and the chat layout, so those must exist before the
// first signal arrives. Qt runs directly connected slots in the order they were connected, so
// whatever was connected to streamingFinished earlier runs before the handler here.
void ChatGUI::connectReplies() {
  auto& conversation = core_->conversation();
  using CC = appcore::ConversationController;
  connect(&conversation, &CC::regenerationStarted, this, [this](std::size_t index) {
    showRegeneration(index);
    updateMessageActions();
  });
  connect(&conversation, &CC::regenerationDropped, this, [this](std::size_t index) {
    dropRegeneration(index);
    updateMessageActions();
  });
  // After finishStreamingMessage has put the new reply in place.
  connect(&conversation, &CC::streamingFinished, this, [this](std::size_t index) {
    // The new reply is complete, so the hidden old row is no longer needed as a fallback.
    if (keptRow_ && keptIndex_ == index) {
      chatContent_->layout()->removeWidget(keptRow_);
      keptRow_->deleteLater();
    }
    keptRow_ = nullptr;
    keptBubble_ = nullptr;
    updateMessageActions();
  });
  connect(&conversation, &CC::messagesTruncated, this,
          [this](std::size_t index) { removeRowsFrom(index); });
  // A hidden edit bar means no edit is under way, so only then is the input the user's own draft.
  // With "abc" typed, editing one message and then picking another keeps "abc" as the draft, not
  // the first message's text.
  connect(&conversation, &CC::editStarted, this, [this](std::size_t, const QString& text) {
    // What was typed before is given back if the edit is cancelled.
    if (editBar_->isHidden()) draftBeforeEdit_ = inputEntry_->toPlainText();
    replaceInputText(text.toStdString());
    editBar_->show();
    inputEntry_->setFocus();
    inputEntry_->moveCursor(QTextCursor::End);
  });
  connect(&conversation, &CC::editEnded, this, [this] { editBar_->hide(); });
  // Leaving the chat gives up the edit as Cancel does: what was typed before comes back.
  connect(&conversation, &CC::editDropped, this, [this] {
    // The bar is not hidden here; the editEnded handler does that.
    replaceInputText(draftBeforeEdit_.toStdString());
    draftBeforeEdit_.clear();
  });
  // Adding or removing a message can change which reply is the one to regenerate.
  for (auto signal : {&CC::messageAppended, &CC::messageRemoved})
    connect(&conversation, signal, this, [this](std::size_t) { updateMessageActions(); });
  connect(&conversation, &CC::processingChanged, this, [this](bool) { updateMessageActions(); });
  connect(&conversation, &CC::requestFinished, this, [this] { updateMessageActions(); });
  connect(&conversation, &CC::conversationReplaced, this, [this] { updateMessageActions(); });
}

// Finds where a bubble stands now, since positions change as rows come and go. The null test
// matters: a null pointer would otherwise match an entry whose bubble has been destroyed.
std::optional<std::size_t> ChatGUI::indexOfBubble(const MessageBubble* bubble) const {
  if (!bubble) return std::nullopt;
  for (std::size_t i = 0; i < bubbles_.size(); ++i)
    if (bubbles_[i] == bubble) return i;
  return std::nullopt;
}

void ChatGUI::decorateBubble(MessageBubble* bubble, std::size_t index) {
  auto& conversation = core_->conversation();
  const auto& all = conversation.messages();
  // A bubble still being streamed gets no actions yet.
  if (!bubble || index >= all.size() || qobject_cast<StreamingMessageBubble*>(bubble)) return;
  const std::string& role = all[index].role;
  if (role == chat::kRoleUser) {
    // The action holds the bubble, not its index, and looks the position up at the click. If the
    // bubble is gone by then, nothing happens.
    QPointer<MessageBubble> ref = bubble;
    bubble->setEditAction([this, ref] {
      if (auto i = indexOfBubble(ref)) core_->conversation().beginEdit(*i);
    });
    bubble->editButton()->setEnabled(!conversation.isProcessing());
  } else if (role == chat::kRoleAssistant) {
    bubble->setReasoning(QString::fromStdString(conversation.reasoningOf(index)));
    // An empty optional equals no index, so without a regenerable reply no bubble gets the button.
    if (conversation.regenerableIndex() == index) {
      // At most one bubble offers regeneration, and regenerateOn_ remembers which, so the former
      // holder loses the button first.
      if (regenerateOn_ && regenerateOn_ != bubble) regenerateOn_->setRegenerateAction(nullptr);
      bubble->setRegenerateAction([this] { core_->conversation().regenerate(); });
      regenerateOn_ = bubble;
    }
  }
}

void ChatGUI::updateMessageActions() {
  auto& conversation = core_->conversation();
  const auto target = conversation.regenerableIndex();
  // The conversation can name a message that has no bubble yet, hence the range check before the
  // lookup.
  MessageBubble* bubble = target && *target < bubbles_.size() ? bubbles_[*target].data() : nullptr;
  if (qobject_cast<StreamingMessageBubble*>(bubble)) bubble = nullptr;
  if (regenerateOn_ && regenerateOn_ != bubble) regenerateOn_->setRegenerateAction(nullptr);
  regenerateOn_ = bubble;
  if (bubble) bubble->setRegenerateAction([this] { core_->conversation().regenerate(); });
  const bool idle = !conversation.isProcessing();
  // Editing is off while a request is processed. Bubbles without an edit button are passed over.
  for (const auto& b : bubbles_)
    if (b && b->editButton()) b->editButton()->setEnabled(idle);
}

// Puts an empty bubble in the old reply's place and keeps the old row aside until
// streamingFinished discards it or dropRegeneration brings it back. Without a row at this index,
// the whole conversation is drawn again.
void ChatGUI::showRegeneration(std::size_t index) {
  const auto& all = core_->conversation().messages();
  if (index >= all.size() || index >= rows_.size() || !rows_[index]) {
    showOpenConversation();
    return;
  }
  // The old reply waits hidden: it comes back if the new one never arrives whole.
  keptRow_ = rows_[index];
  keptBubble_ = bubbles_[index];
  keptIndex_ = index;
  auto* layout = static_cast<QBoxLayout*>(chatContent_->layout());
  MessageBubble* bubble = makeBubble(all[index].role, "", options_.core.clock(), true);
  // The position is taken from the layout, not from the index, as the layout may hold more than
  // the rows listed. With the old row at layout position 5, the new one goes in at 6.
  rows_[index] = insertMessageRow(bubble, all[index].role, layout->indexOf(keptRow_) + 1);
  bubbles_[index] = bubble;
  keptRow_->hide();
  // Asked for by the user: the new reply is followed as it arrives.
  follow_.jumpToLatest();
  follow_.contentGrew();
  updateJumpButton();
  followLater(50);
}

void ChatGUI::dropRegeneration(std::size_t index) {
  if (index >= rows_.size()) return;
  if (keptRow_ && keptIndex_ == index) {
    // Remembered before the next line overwrites the entry, or the unfinished row could no longer
    // be reached for removal.
    QPointer<QWidget> streaming = rows_[index];
    rows_[index] = keptRow_;
    bubbles_[index] = keptBubble_;
    keptRow_->show();
    if (streaming) {
      chatContent_->layout()->removeWidget(streaming);
      // deleteLater waits for the event loop, so the row is hidden now to keep it from showing
      // beside the restored one.
      streaming->hide();
      streaming->deleteLater();
    }
  } else {
    // The chat was opened again meanwhile: the old reply is drawn anew.
    finishStreamingMessage(index);
  }
  keptRow_ = nullptr;
  keptBubble_ = nullptr;
}

// Removes from the end, so the indices of the remaining rows stay valid: with five rows and index
// 3, rows 4 and 3 go and 0 to 2 stay.
void ChatGUI::removeRowsFrom(std::size_t index) {
  // Rows above the first built one are still being added: draw the chat anew instead.
  if (index < olderRowsLeft_) {
    showOpenConversation();
    return;
  }
  while (rows_.size() > index) removeMessageRow(rows_.size() - 1);
  // A row set aside for a regeneration is no longer listed in rows_, so the loop above does not
  // reach it.
  if (keptRow_ && keptIndex_ >= index) {
    chatContent_->layout()->removeWidget(keptRow_);
    keptRow_->deleteLater();
    keptRow_ = nullptr;
  }
  updateMessageActions();
}

// Builds the bar hidden and hands it to the caller to place; the editStarted and editEnded
// handlers show and hide it.
QWidget* ChatGUI::buildEditBar() {
  editBar_ = detail::filledPanel("editBar");
  auto* layout = new QHBoxLayout(editBar_);
  layout->setContentsMargins(8, 4, 8, 0);
  auto* label = new QLabel("✏️ Editing a sent message: sending it replaces the message");
  label->setObjectName("editLabel");
  label->setTextFormat(Qt::PlainText);
  auto* cancel = new QPushButton("Cancel edit");
  cancel->setObjectName("cancelEditButton");
  cancel->setAccessibleName("Cancel edit");
  setImportance(cancel, Importance::Low);
  connect(cancel, &QPushButton::clicked, this, &ChatGUI::cancelEditing);
  layout->addWidget(label, 1);
  layout->addWidget(cancel);
  editBar_->hide();
  return editBar_;
}

// Gives back the draft saved when the edit began, then tells the conversation that the edit is
// over.
void ChatGUI::cancelEditing() {
  replaceInputText(draftBeforeEdit_.toStdString());
  draftBeforeEdit_.clear();
  core_->conversation().cancelEdit();
  inputEntry_->setFocus();
}

void ChatGUI::installFileDrop() {
  window_->setAcceptDrops(true);
  // The same way as a file chosen in the attach dialog, with the same checks.
  qApp->installEventFilter(
      new FileDropFilter(this, window_, [this](const std::vector<std::string>& files) {
        // Each dropped file is attached by its own call, in the order the drag listed them.
        for (const auto& path : files) core_->knowledge().attach(path);
      }));
}

}  // namespace parlenza::ui
