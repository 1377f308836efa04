// The stored chats in the window: the sidebar list, the side panel, new chat and the
// Markdown export's save dialog.

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>

#include "appcore/conversation_controller.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/theme/icons.h"
#include "ui/widgets/sidebar.h"

namespace parlenza::ui {

void ChatGUI::startNewChat() {
  core_->conversation().startNewChat();
}

// The first call builds the sidebar and later calls return the same one. sidebar_ is set before
// the steps below because connectSidebarSearch() connects to it and updateHistoryList() returns at
// once while it is null.
Sidebar* ChatGUI::sidebar() {
  if (sidebar_) return sidebar_;
  // Hidden at start, the list and its search field were a sixth of the window's build.
  sidebar_ = NewSidebar([this] { startNewChat(); });
  sidebar_->SetWindow(window_);
  sidebar_->SetOnDeleteAllChats([this] { core_->conversation().deleteAllChats(); });
  historyLayout_->addWidget(sidebar_);
  connectSidebarSearch();
  updateHistoryList();
  return sidebar_;
}

// Rebuilds the row list from the controller's sessions. Calls made before the sidebar exists can
// be dropped, since sidebar() runs this again once it has built one.
void ChatGUI::updateHistoryList() {
  if (!sidebar_) return;
  auto& conversation = core_->conversation();
  std::vector<Sidebar::ChatRow> rows;
  rows.reserve(conversation.sessions().size());
  for (const auto& session : conversation.sessions()) {
    if (!session) continue;
    // The callbacks hold a copy of the id, not the session, so each click looks the chat up afresh
    // and no callback relies on a session that has since gone.
    std::string id = session->id;
    ChatItemCallbacks callbacks;
    callbacks.OnTapped = [this, id] { core_->conversation().openChat(id); };
    callbacks.OnDuplicate = [this, id] { core_->conversation().duplicateChat(id); };
    callbacks.OnDelete = [this, id] { core_->conversation().deleteChat(id); };
    callbacks.OnExport = [this, id] { exportChatAsMarkdown(id); };
    callbacks.OnRename = [this, id] { showRenameDialog(id); };
    // The id may be moved only here, after the five callbacks have taken their copies.
    rows.push_back({std::move(id), session->title, session->created, std::move(callbacks)});
  }
  // Rows of chats already listed are kept; the highlighted row is always the open chat.
  sidebar_->SetChats(rows, conversation.currentSessionID(), window_);
}

// An unknown id opens no dialog.
void ChatGUI::showRenameDialog(const std::string& id) {
  auto session = core_->conversation().findSession(id);
  if (!session) return;
  auto* field = new QLineEdit(QString::fromStdString(session->title));
  field->setObjectName("renameChatField");
  field->setAccessibleName("Chat title");
  field->setMaxLength(200);
  field->selectAll();
  // The callbacks below can outlive the field, so they hold a guarded pointer that turns null when
  // the field is destroyed.
  QPointer<QLineEdit> edit = field;
  CustomDialogOptions options;
  options.title = "Rename Chat";
  options.content = StyledDialogContent(field, {400, 0});
  options.dismissText = "Cancel";
  options.confirmText = "Rename";
  // A title of spaces only trims to nothing and cannot be confirmed.
  options.canConfirm = [edit] { return edit && !edit->text().trimmed().isEmpty(); };
  options.onClosed = [this, id, edit](bool confirmed) {
    if (confirmed && edit) core_->conversation().renameChat(id, edit->text().toStdString());
  };
  showCustomDialog(window_, std::move(options));
  field->setFocus();
}

void ChatGUI::toggleHistory() {
  historyVisible_ = !historyVisible_;
  if (historyVisible_) {
    // Called for its effect: the first opening creates the list, and later ones find it in place.
    sidebar();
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
  // No text for this id means nothing to save, so the user is not asked for a location.
  if (!text) return;
  QString suggested = QString::fromStdString(conversation.suggestedExportName(id));
  fileDialogs().saveFile(window_, "Export as Markdown", suggested,
                         [this, text = std::move(*text)](std::optional<std::string> path) {
                           // A cancelled dialog gives no path; an empty path is treated the same
                           // way, and nothing is written.
                           if (!path || path->empty()) return;
                           core_->conversation().writeExport(text, *path);
                         });
}

}  // namespace parlenza::ui
