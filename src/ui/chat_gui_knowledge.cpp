// The knowledge base and the attachments in the window: the retrieval switch, the
// manager, add and import dialogs, the attach dialog, the attachments label and manager.

#include <QLabel>
#include <QMainWindow>

#include "appcore/knowledge_controller.h"
#include "documents/attachments.h"
#include "kb/knowledge_base.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/attachments_manager_dialog.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/knowledge_add_dialog.h"
#include "ui/dialogs/knowledge_manager_dialog.h"
#include "ui/theme/icons.h"
#include "ui/widgets/custom_icon_button.h"

namespace parlenza::ui {

namespace {

std::vector<KnowledgeDocumentRow> documentRows(const kb::KnowledgeBase& store) {
  std::vector<KnowledgeDocumentRow> rows;
  for (auto& doc : store.documents())
    rows.push_back({std::move(doc.id), std::move(doc.title), std::move(doc.source), doc.createdAt});
  return rows;
}

// The kinds an import reads, with the dot as the file dialog filters them.
const QStringList kImportExtensions = {".txt", ".pdf", ".docx"};
// The kinds offered by the attach dialog, in the order it lists them.
QStringList attachExtensions() {
  QStringList out;
  for (const char* kind : documents::kAttachableKinds) out << QStringLiteral(".") + kind;
  return out;
}

}  // namespace

void ChatGUI::toggleRAG() {
  // The switch's state is the setting (see its toggled handler).
  ragToggleBtn_->toggle();
}

void ChatGUI::showKnowledgeManager() {
  auto& knowledge = core_->knowledge();
  kb::KnowledgeBase* store = knowledge.base();
  if (store && !knowledge.isReady()) {
    // Its files are still being read at start; the list would be empty or stall the window.
    showInformation(window_, "Knowledge Base",
                    "The knowledge base is still loading. Please try again in a moment.");
    return;
  }
  if (!store) {
    showInformation(window_, "Knowledge Base", "Knowledge base not initialized.");
    return;
  }
  const auto counts = store->counts();
  auto* view = new KnowledgeManagerView(counts.documents, counts.chunks);
  view->setDocuments(documentRows(*store));
  managerView_ = view;
  view->onDelete = [this](int /*position*/, const KnowledgeDocumentRow& row) {
    showConfirmation(window_, "Delete Document", "Are you sure you want to delete this document?",
                     [this, id = row.id](bool yes) {
                       if (yes) core_->knowledge().deleteDocument(id);
                     });
  };

  CustomDialogOptions dialog;
  dialog.title = "Knowledge Base";
  dialog.content = view;
  dialog.dismissText = "Close";
  dialog.size = QSize(700, 500);
  showCustomDialog(window_, std::move(dialog));
}

void ChatGUI::showAddDocumentDialog() {
  auto* view = new AddDocumentView();
  QPointer<AddDocumentView> guard(view);
  CustomDialogOptions dialog;
  dialog.title = "Add Document";
  dialog.content = view;
  dialog.dismissText = "Cancel";
  dialog.confirmText = "Add";
  dialog.size = QSize(600, 500);
  // "Add" with a field left empty keeps the dialog open, so what was typed is not lost.
  dialog.canConfirm = [guard] { return guard && guard->isComplete(); };
  dialog.onClosed = [this, guard](bool confirmed) {
    if (!confirmed || !guard || !guard->isComplete()) return;
    core_->knowledge().addDocument(guard->title(), guard->content());
  };
  showCustomDialog(window_, std::move(dialog));
}

void ChatGUI::showImportDocumentsDialog() {
  fileDialogs().openFile(window_, "Import Document", kImportExtensions, {},
                         [this](std::optional<std::string> chosen) {
                           if (chosen) core_->knowledge().importDocument(*chosen);
                         });
}

void ChatGUI::showAttachDialog() {
  fileDialogs().openFile(window_, "Attach File", attachExtensions(), "Close",
                         [this](std::optional<std::string> chosen) {
                           if (chosen) core_->knowledge().attach(*chosen);
                         });
}

void ChatGUI::updateAttachmentsLabel() {
  const auto& attachments = core_->knowledge().attachments();
  if (attachmentsLabel_) {
    const QString text = QString::fromStdString(documents::attachmentsLabelText(attachments));
    attachmentsLabel_->setText(text);
  }
  // An open manager always lists the current attachments, so its rows' positions stay
  // those of the list.
  if (attachmentsView_) attachmentsView_->setAttachments(attachments);
}

void ChatGUI::showAttachmentsManager() {
  const auto& attachments = core_->knowledge().attachments();
  if (attachments.empty()) {
    showInformation(window_, "Attachments", "No files attached.");
    return;
  }
  auto* view = new AttachmentsManagerView();
  view->setAttachments(attachments);
  view->onDelete = [this](int position) { core_->knowledge().removeAttachment(position); };
  attachmentsView_ = view;

  CustomDialogOptions dialog;
  dialog.title = "Attachments";
  dialog.content = view;
  dialog.dismissText = "Close";
  dialog.size = QSize(600, 400);
  showCustomDialog(window_, std::move(dialog));
}

}  // namespace parlenza::ui
