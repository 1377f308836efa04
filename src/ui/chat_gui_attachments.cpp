// Files attached to the conversation: attaching, the label, the manager dialog and
// the attachment block put in front of every message.

#include <QLabel>
#include <QMainWindow>

#include "base/files.h"
#include "base/strings.h"
#include "chat/prompt_assembly.h"
#include "documents/attachments.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/attachments_manager_dialog.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/knowledge_ui_state.h"
#include "ui/gui_thread.h"

namespace parlenza::ui {

namespace {

// The kinds offered by the attach dialog, in the order it lists them.
const QStringList kAttachExtensions = {".pdf", ".docx", ".doc", ".pptx", ".ppt", ".rtf", ".txt"};

// A context length the server could not tell counts as this many tokens.
constexpr int64_t kFallbackContextLength = 4096;

}  // namespace

int64_t ChatGUI::fetchModelContextLength(const std::string& model, const base::CancelToken& token) {
  auto show = client().show(model, token);
  if (!show) return 0;
  return ollama::contextLengthFromShow(*show);
}

void ChatGUI::showAttachDialog() {
  fileDialogs().openFile(
      window, "Attach File", kAttachExtensions, [this](std::optional<std::string> chosen) {
        if (!chosen) return;
        const std::string path = *chosen;
        const std::string reading = base::strprintf("Reading %s...", base::baseName(path).c_str());
        setStatus(reading);
        tasks().start([this, path, reading](std::stop_token stop) {
          // Extraction reads and parses the whole file: never on the GUI thread.
          documents::Attachment attachment = documents::makeAttachment(path);
          if (stop.stop_requested()) return;
          postToGui(this, [this, reading, attachment = std::move(attachment)]() mutable {
            attachments.push_back(std::move(attachment));
            updateAttachmentsLabel();
            // Leave the status line to whatever replaced the reading notice meanwhile.
            if (statusLabel && statusLabel->text() == QString::fromStdString(reading))
              statusLabel->clear();
          });
        });
      });
}

void ChatGUI::updateAttachmentsLabel() {
  if (attachmentsLabel)
    attachmentsLabel->setText(QString::fromStdString(documents::attachmentsLabelText(attachments)));
  // An open manager always lists the current attachments, so its rows' positions stay
  // those of the list.
  if (knowledgeUi_ && knowledgeUi_->attachmentsView)
    knowledgeUi_->attachmentsView->setAttachments(attachments);
}

void ChatGUI::showAttachmentsManager() {
  if (attachments.empty()) {
    showInformation(window, "Attachments", "No files attached.");
    return;
  }
  KnowledgeUiState& state = knowledgeUiState(knowledgeUi_);
  auto* view = new AttachmentsManagerView();
  view->setAttachments(attachments);
  view->onDelete = [this](int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= attachments.size()) return;
    attachments.erase(attachments.begin() + position);
    updateAttachmentsLabel();  // refreshes the open list too
  };
  state.attachmentsView = view;

  CustomDialogOptions dialog;
  dialog.title = "Attachments";
  dialog.content = view;
  dialog.dismissText = "Close";
  dialog.size = QSize(600, 400);
  showCustomDialog(window, std::move(dialog));
}

std::string ChatGUI::buildAttachmentContext(const base::CancelToken& token) {
  // The list and the model belong to the GUI thread.
  bool anyAttached = false;
  std::string selected;
  if (!runOnGuiAndWait(this, [&] {
        anyAttached = !attachments.empty();
        selected = selectedModel;
      }))
    return "";
  if (!anyAttached || selected.empty()) return "";

  int64_t contextLength = fetchModelContextLength(chat::stripDownloadIndicator(selected), token);
  if (contextLength <= 0) contextLength = kFallbackContextLength;

  // Formatted where the list lives: the block is bounded by the budget, while the
  // attached texts themselves may be large.
  std::string block;
  if (!runOnGuiAndWait(
          this, [&] { block = documents::buildAttachmentContext(attachments, contextLength); }))
    return "";
  return block;
}

}  // namespace parlenza::ui
