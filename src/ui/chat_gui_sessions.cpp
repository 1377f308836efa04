// The stored chats in the window: the sidebar list, the side panel, new chat and the
// Markdown export's save dialog.

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>

#include "appcore/conversation_controller.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/theme/icons.h"
#include "ui/widgets/sidebar.h"

namespace parlenza::ui {

void ChatGUI::startNewChat() {
  core_->conversation().startNewChat();
}

void ChatGUI::updateHistoryList() {
  if (!sidebar_) return;
  auto& conversation = core_->conversation();
  sidebar_->ClearChats();
  const std::string& current = conversation.currentSessionID();
  for (const auto& session : conversation.sessions()) {
    if (!session) continue;
    std::string id = session->id;
    ChatItemCallbacks callbacks;
    callbacks.OnTapped = [this, id] { core_->conversation().openChat(id); };
    callbacks.OnDuplicate = [this, id] { core_->conversation().duplicateChat(id); };
    callbacks.OnDelete = [this, id] { core_->conversation().deleteChat(id); };
    callbacks.OnExport = [this, id] { exportChatAsMarkdown(id); };
    auto* row =
        sidebar_->AddChat(session->id, session->title, session->created, callbacks, window_);
    // The highlighted row is always the open chat.
    row->SetActive(session->id == current);
  }
}

void ChatGUI::toggleHistory() {
  historyVisible_ = !historyVisible_;
  if (historyVisible_) {
    historyContainer_->show();
    setSplitOffset(0.25);
    toggleHistoryBtn_->setIcon(themeIcon("viewRestore"));
  } else {
    historyContainer_->hide();
    setSplitOffset(0.0001);
    toggleHistoryBtn_->setIcon(themeIcon("history"));
  }
}

void ChatGUI::exportChatAsMarkdown(const std::string& id) {
  auto& conversation = core_->conversation();
  // The text is fixed now; the file is written once the user has chosen where.
  auto text = conversation.exportText(id);
  if (!text) return;
  QString suggested = QString::fromStdString(conversation.suggestedExportName(id));
  fileDialogs().saveFile(window_, "Export as Markdown", suggested,
                         [this, text = std::move(*text)](std::optional<std::string> path) {
                           if (!path || path->empty()) return;
                           core_->conversation().writeExport(text, *path);
                         });
}

}  // namespace parlenza::ui
