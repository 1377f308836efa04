// The knowledge base in the window: loading it, retrieval for a question, the
// retrieval switch, rebuilding the index, and the manager, add and import dialogs.

#include <QLabel>
#include <QMainWindow>
#include <algorithm>

#include "base/files.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/strings.h"
#include "documents/text_extraction.h"
#include "kb/knowledge_base.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/knowledge_add_dialog.h"
#include "ui/dialogs/knowledge_manager_dialog.h"
#include "ui/dialogs/knowledge_ui_state.h"
#include "ui/gui_thread.h"
#include "ui/theme/icons.h"
#include "ui/widgets/custom_icon_button.h"

namespace parlenza::ui {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Embeddings come from the model server; `token` bounds every request it makes.
kb::Embedder embedderFor(const ollama::Client& client, std::string model, base::CancelToken token) {
  return [&client, model = std::move(model), token](const std::string& text) {
    return client.embeddings(model, text, token);
  };
}

// A failed user action: the status line (when given) and the standard error box,
// handed to the GUI thread in that order.
void reportFailure(ChatGUI* gui, std::string status, std::string error) {
  postToGui(gui, [gui, status = std::move(status), error = std::move(error)] {
    if (!status.empty() && gui->statusLabel) gui->statusLabel->setText(qs(status));
    showError(gui->window, qs(error));
  });
}

std::vector<KnowledgeDocumentRow> documentRows(const kb::KnowledgeBase& store) {
  std::vector<KnowledgeDocumentRow> rows;
  for (auto& doc : store.documents())
    rows.push_back({std::move(doc.id), std::move(doc.title), std::move(doc.source), doc.createdAt});
  return rows;
}

// Deletes the document with `id` on a background task and redraws the open manager.
// The row's position may be stale (a deletion that finished since the list was drawn
// moved every later document up), so the document is found by its id, under a lock
// that keeps deletions one at a time.
void deleteDocumentLater(ChatGUI* gui, std::shared_ptr<KnowledgeUiState> state, std::string id) {
  gui->tasks().start([gui, state = std::move(state), id = std::move(id)](std::stop_token) {
    kb::KnowledgeBase& store = *gui->knowledgeBase;
    base::Status st;
    {
      std::lock_guard lock(state->deleteMutex);
      const auto docs = store.documents();
      auto it = std::find_if(docs.begin(), docs.end(),
                             [&](const kb::KnowledgeDoc& d) { return d.id == id; });
      if (it != docs.end())
        st = store.deleteDocument(it - docs.begin(),
                                  [gui](const std::string& s) { gui->setStatus(s); });
    }
    if (!st) {
      reportFailure(gui, "", st.error().message());
      return;
    }
    postToGui(gui, [gui, state] {
      if (state->managerView) state->managerView->setDocuments(documentRows(*gui->knowledgeBase));
    });
  });
}

// The kinds an import reads, with the dot as the file dialog filters them.
const QStringList kImportExtensions = {".txt", ".pdf", ".docx"};

std::string importText(const std::string& path, const std::string& kind) {
  if (kind == "docx") return documents::extractTextFromDOCX(path).text;
  if (kind == "pdf") return documents::extractTextFromPDF(path);
  return documents::extractTextFromFile(path, "txt");  // the bytes as they are
}

}  // namespace

void ChatGUI::initializeKnowledgeBase() {
  knowledgeBase = std::make_unique<kb::KnowledgeBase>(knowledgeBasePath, embeddingModel);
  // A missing file is a first start; an unreadable one was moved aside and logged by
  // the load itself. Either way the program starts with what could be read.
  (void)knowledgeBase->load();
}

std::string ChatGUI::retrieveRAGContext(const std::string& question,
                                        const base::CancelToken& token) {
  if (!knowledgeBase) return "";
  return knowledgeBase->retrieveContext(question, embedderFor(client(), embeddingModel, token));
}

void ChatGUI::rebuildKnowledgeIndex() {
  if (!knowledgeBase) return;
  setStatus("Rebuilding knowledge index...");
  tasks().start([this](std::stop_token) {
    if (auto st = knowledgeBase->rebuildIndex(); !st) {
      reportFailure(this, "Failed to rebuild index", st.error().message());
      return;
    }
    // The rebuild leaves metadata.json as it was; saving only brings the file up to date.
    if (auto saved = knowledgeBase->save(); !saved)
      base::logLine("rebuildKnowledgeIndex: could not save the knowledge base: " +
                    saved.error().message());
    setStatus("Index rebuilt successfully");
  });
}

void ChatGUI::toggleRAG() {
  ragEnabled = !ragEnabled;
  if (ragToggleBtn) ragToggleBtn->SetIcon(themeIcon(ragEnabled ? "confirm" : "cancel"));
  setStatus(ragEnabled ? "RAG enabled" : "RAG disabled");
}

void ChatGUI::showKnowledgeManager() {
  if (!knowledgeBase) {
    showInformation(window, "Knowledge Base", "Knowledge base not initialized.");
    return;
  }
  KnowledgeUiState& state = knowledgeUiState(knowledgeUi_);
  const auto counts = knowledgeBase->counts();
  auto* view = new KnowledgeManagerView(counts.documents, counts.chunks);
  view->setDocuments(documentRows(*knowledgeBase));
  state.managerView = view;

  view->onDelete = [this](int /*position*/, const KnowledgeDocumentRow& row) {
    showConfirmation(window, "Delete Document", "Are you sure you want to delete this document?",
                     [this, id = row.id](bool yes) {
                       if (yes) deleteDocumentLater(this, knowledgeUi_, id);
                     });
  };

  CustomDialogOptions dialog;
  dialog.title = "Knowledge Base";
  dialog.content = view;
  dialog.dismissText = "Close";
  dialog.size = QSize(700, 500);
  showCustomDialog(window, std::move(dialog));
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
    kb::KnowledgeDoc doc{base::generateSessionID(), guard->title(), guard->content(),
                         options().clock(), "manual"};
    const std::string model = embeddingModel;
    tasks().start([this, doc = std::move(doc), model](std::stop_token stop) mutable {
      setStatus("Adding document to knowledge base...");
      // Adding has no time limit (a long document takes long); closing the program ends it.
      auto token = base::CancelToken().linkedTo(stop);
      auto st = knowledgeBase->addDocument(
          std::move(doc), embedderFor(client(), model, token),
          [this](const std::string& s) { setStatus(s); }, token);
      if (!st) {
        if (!stop.stop_requested()) reportFailure(this, "", st.error().message());
        return;
      }
      if (auto saved = knowledgeBase->save(); !saved) {
        reportFailure(this, "Failed to save knowledge base",
                      "failed to save knowledge base: " + saved.error().message());
        return;
      }
      setStatus("Document added successfully");
    });
  };
  showCustomDialog(window, std::move(dialog));
}

void ChatGUI::showImportDocumentsDialog() {
  fileDialogs().openFile(
      window, "Import Document", kImportExtensions, [this](std::optional<std::string> chosen) {
        if (!chosen) return;
        const std::string path = *chosen;
        const std::string name = base::baseName(path);
        const std::string kind = base::extensionLower(path);
        setStatus(base::strprintf("Reading %s...", name.c_str()));
        if (kind != "txt" && kind != "pdf" && kind != "docx") {
          const std::string shown = kind.empty() ? "" : "." + kind;
          reportFailure(this, "Unsupported file type: " + shown, "unsupported file type: " + shown);
          return;
        }
        const std::string model = embeddingModel;
        const base::Timestamp now = options().clock();
        tasks().start([this, path, name, kind, model, now](std::stop_token stop) {
          // Reading a long PDF takes a while: never on the GUI thread.
          std::string text = importText(path, kind);
          if (stop.stop_requested()) return;
          if (text.empty()) {
            reportFailure(this, "No text content found in file", "no text content found in file");
            return;
          }
          setStatus(base::strprintf("Importing %s...", name.c_str()));
          auto token = base::CancelToken().linkedTo(stop);
          kb::KnowledgeDoc doc{base::generateSessionID(), name, std::move(text), now, path};
          auto st = knowledgeBase->addDocument(
              std::move(doc), embedderFor(client(), model, token),
              [this](const std::string& s) { setStatus(s); }, token);
          if (!st) {
            if (stop.stop_requested()) return;  // the program is closing
            reportFailure(this, base::strprintf("Failed to import %s", name.c_str()),
                          st.error().message());
            return;
          }
          if (auto saved = knowledgeBase->save(); !saved) {
            reportFailure(this, "Failed to save knowledge base",
                          "failed to save knowledge base: " + saved.error().message());
            return;
          }
          setStatus(base::strprintf("Successfully imported %s", name.c_str()));
        });
      });
}

}  // namespace parlenza::ui
