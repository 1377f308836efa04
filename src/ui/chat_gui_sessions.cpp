// Stored chats: loading at start, new chat, opening, duplicating, deleting, the
// sidebar list, the side panel and the Markdown export.

#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

#include "base/files.h"
#include "base/log.h"
#include "chat/history_store.h"
#include "chat/markdown_export.h"
#include "chat/session_store.h"
#include "documents/attachments.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/gui_thread.h"
#include "ui/theme/icons.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/sidebar.h"

namespace parlenza::ui {

const std::vector<chat::Message>& ChatGUI::messages() const {
  return sessionStore_->messages();
}
const std::string& ChatGUI::currentSessionID() const {
  return sessionStore_->currentSessionID();
}

void ChatGUI::loadChatHistory() {
  auto loaded = historyStore_->load();
  if (loaded.outcome == chat::HistoryLoadOutcome::Loaded)
    sessionStore_->restore(std::move(loaded.file));
}

void ChatGUI::saveChatHistory() {
  historyStore_->save(sessionStore_->snapshot());
}

void ChatGUI::saveCurrentChat() {
  sessionStore_->saveCurrentChat();
}

void ChatGUI::startNewChat() {
  sessionStore_->startNewChat();
  ++conversationGeneration_;
  clearChatArea();
  attachments.clear();
  updateAttachmentsLabel();
  for (const auto& m : messages()) addMessageToUIWithTime(m.role, m.content, m.timestamp);
  updateHistoryList();
}

void ChatGUI::showOpenConversation() {
  clearChatArea();
  // Only the newest messages get rows at once, and their text starts with an estimated
  // height: the first paint then lays out just what is on screen. Older rows are added
  // above them, and estimates measured, in short slices of idle time.
  const auto& all = messages();
  const std::size_t first = all.size() > kFirstRows ? all.size() - kFirstRows : 0;
  const base::Timestamp now = options_.clock();
  for (std::size_t i = first; i < all.size(); ++i) {
    MessageBubble* bubble =
        appendMessageRow(all[i].role, all[i].content, chat::displayTime(all[i], now));
    bubble->messageText()->setEstimateUntilShown(true);
    pendingMeasure_.push_back(bubble->messageText());
  }
  olderRowsLeft_ = first;
  stickToBottom_ = true;
  scrollChatToBottomLater(0);
  scheduleChatAreaWork();
}

void ChatGUI::scheduleChatAreaWork() {
  if (chatAreaWorkQueued_) return;
  chatAreaWorkQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    chatAreaWorkQueued_ = false;
    QElapsedTimer slice;
    slice.start();
    // A few milliseconds at a time, so typing and scrolling stay smooth meanwhile.
    auto timeLeft = [&] { return slice.elapsed() < 8; };
    while (timeLeft() && !pendingMeasure_.empty()) {
      QPointer<MarkdownView> view = pendingMeasure_.back();
      pendingMeasure_.pop_back();
      if (view) view->measureNow();
    }
    const auto& all = messages();
    const base::Timestamp now = options_.clock();
    while (timeLeft() && pendingMeasure_.empty() && olderRowsLeft_ > 0 &&
           olderRowsLeft_ <= all.size()) {
      const auto& m = all[--olderRowsLeft_];
      growingAbove_ = true;
      appendMessageRow(m.role, m.content, chat::displayTime(m, now), /*atTop=*/true);
    }
    while (timeLeft() && !retiredRows_.empty()) {
      delete retiredRows_.back().data();
      retiredRows_.pop_back();
    }
    if (!pendingMeasure_.empty() || olderRowsLeft_ > 0 || !retiredRows_.empty())
      scheduleChatAreaWork();
  });
}

void ChatGUI::loadChat(const std::string& id) {
  if (!sessionStore_->loadChat(id)) return;
  ++conversationGeneration_;
  showOpenConversation();
}

void ChatGUI::updateHistoryList() {
  if (!sidebar) return;
  sidebar->ClearChats();
  const std::string& current = currentSessionID();
  for (const auto& session : sessionStore_->sessions()) {
    if (!session) continue;
    std::string id = session->id;
    ChatItemCallbacks callbacks;
    callbacks.OnTapped = [this, id] { loadChat(id); };
    callbacks.OnDuplicate = [this, id] { duplicateChat(id); };
    callbacks.OnDelete = [this, id] { deleteChat(id); };
    callbacks.OnExport = [this, id] { exportChatAsMarkdown(id); };
    auto* row = sidebar->AddChat(session->id, session->title, session->created, callbacks, window);
    if (session->id == current) row->SetActive(true);
  }
}

void ChatGUI::duplicateChat(const std::string& id) {
  if (!sessionStore_->duplicateChat(id)) return;
  ++conversationGeneration_;
  updateHistoryList();
  showOpenConversation();
}

void ChatGUI::deleteChat(const std::string& id) {
  auto session = sessionStore_->findSession(id);
  std::string title = session ? session->title : std::string();
  showConfirmDialog(chat::kDeleteChatTitle, chat::deleteChatConfirmation(title),
                    [this, id](bool yes) {
                      if (!yes) return;
                      bool wasOpen = sessionStore_->deleteChat(id);
                      if (wasOpen) {
                        ++conversationGeneration_;
                        attachments.clear();
                        updateAttachmentsLabel();
                        showOpenConversation();
                      }
                      updateHistoryList();
                    });
}

void ChatGUI::deleteAllChatHistory() {
  int count = static_cast<int>(sessionStore_->sessions().size());
  if (count == 0) return;
  showConfirmDialog(chat::kDeleteAllChatsTitle, chat::deleteAllChatsConfirmation(count),
                    [this](bool yes) {
                      if (!yes) return;
                      if (!sessionStore_->deleteAllChats()) return;
                      ++conversationGeneration_;
                      attachments.clear();
                      updateAttachmentsLabel();
                      showOpenConversation();
                      updateHistoryList();
                    });
}

void ChatGUI::toggleHistory() {
  historyVisible = !historyVisible;
  if (historyVisible) {
    historyContainer->show();
    setSplitOffset(0.25);
    toggleHistoryBtn->setIcon(themeIcon("viewRestore"));
  } else {
    historyContainer->hide();
    setSplitOffset(0.0001);
    toggleHistoryBtn->setIcon(themeIcon("history"));
  }
}

void ChatGUI::exportChatAsMarkdown(const std::string& id) {
  auto session = sessionStore_->findSession(id);
  if (!session) return;
  // The text is fixed now; the file is written once the user has chosen where.
  std::string text = chat::renderChatMarkdown(*session, options_.clock());
  QString suggested = QString::fromStdString(chat::suggestedExportFileName(session->title));
  fileDialogs().saveFile(
      window, "Export as Markdown", suggested, [this, text](std::optional<std::string> path) {
        if (!path || path->empty()) return;
        std::string target = *path;
        tasks_.start([this, text, target](std::stop_token) {
          auto status = base::saveFileAtomically(target, text);
          postToGui(this, [this, status, target] {
            if (!status.ok()) {
              showErrorDialog(status.error().message());
              return;
            }
            showInformation(window, chat::kExportCompleteTitle,
                            QString::fromStdString(chat::exportCompleteMessage(target)));
          });
        });
      });
}

FileDialogs& ChatGUI::fileDialogs() {
  if (!options_.fileDialogs) options_.fileDialogs = standardFileDialogs();
  return *options_.fileDialogs;
}

}  // namespace parlenza::ui
