// The knowledge base as the user drives it: importing and adding documents, retrieval
// in the chat request, the manager's list and deletions, the switch and the rebuild.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "kb/knowledge_base.h"
#include "ui/dialogs/attachments_manager_dialog.h"
#include "ui/dialogs/knowledge_add_dialog.h"
#include "ui/dialogs/knowledge_manager_dialog.h"
#include "ui/knowledge_test_files.h"
#include "ui/widgets/custom_icon_button.h"

namespace parlenza::test {
namespace {

namespace fs = std::filesystem;

// Three documents on unrelated topics, so the nearest passage is plain.
const std::string kBread =
    "Bread dough rises because yeast ferments the sugar in flour. Bakers knead the dough.";
// writeTinyPdf pastes this text unescaped between parentheses in the page stream, so it must stay
// ASCII without parentheses or backslashes.
const std::string kVolcano = "Volcanoes erupt molten lava and ash";
// writeDocx puts this text into XML without escaping, so a < or & here would break the document.
const std::string kTides = "Ocean tides follow the moon pulling on the sea";

// Handing this single model to setModels replaces the list from SetUp and so takes the embedding
// model off the server, which makes embedding requests fail.
FakeModel chatModelOnly() {
  FakeModel m;
  m.name = kChatModel;
  return m;
}

// The entries of a "Context:\n...\n\nQuestion: ..." prompt, nearest first.
std::vector<std::string> contextEntries(const std::string& prompt) {
  std::vector<std::string> out;
  const std::string head = "Context:\n";
  // A prompt sent without context lacks the head or the question mark-up and gives an empty
  // vector, so a caller's size check fails with the prompt printed.
  const auto end = prompt.find("\n\nQuestion: ");
  if (prompt.rfind(head, 0) != 0 || end == std::string::npos) return out;
  const std::string block = prompt.substr(head.size(), end - head.size());
  std::size_t at = 0;
  for (;;) {
    // Splits only where a blank line is followed by a relevance tag, because a passage may contain
    // blank lines of its own.
    const auto next = block.find("\n\n[Relevance: ", at);
    out.push_back(block.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    // Skips the two line feeds, so the next entry starts at its "[Relevance: " tag. Staying at
    // `next` would find the same separator again and never end.
    at = next + 2;
  }
  return out;
}

class KnowledgeUiTest : public KnowledgeGuiTest {
 protected:
  // One document of each importable kind: bread.txt, volcano.pdf, tides.docx.
  void importThreeKinds() {
    writeFile(dir->path() / "bread.txt", kBread);
    writeTinyPdf(dir->path() / "volcano.pdf", kVolcano);
    writeDocx(dir->path() / "tides.docx", {kTides});
    // Each call returns only after its status has appeared, so the imports finish one after
    // another and documents() lists bread, volcano, tides at 0, 1 and 2.
    importFile(dir->path() / "bread.txt", "Successfully imported bread.txt");
    importFile(dir->path() / "volcano.pdf", "Successfully imported volcano.pdf");
    importFile(dir->path() / "tides.docx", "Successfully imported tides.docx");
  }

  // Returns null when the dialog or its view is absent. The view is a child of the dialog, so the
  // pointer must not be used once the dialog is destroyed.
  ui::KnowledgeManagerView* openManager() {
    gui->showKnowledgeManager();
    QDialog* d = dialog("Knowledge Base");
    return d ? d->findChild<ui::KnowledgeManagerView*>() : nullptr;
  }
};

TEST_F(KnowledgeUiTest, ImportedPassagesReachTheChatRequestOnlyWithRetrievalOn) {
  // The name is passed with a check mark in front, unlike in the next test, so the chat requests
  // below have to work from that form too.
  gui->core().models().setSelected(models::ModelRef::fromName(std::string("✓ ") + kChatModel));
  importThreeKinds();
  EXPECT_EQ(dialogs->lastExtensions, (QStringList{".txt", ".pdf", ".docx"}));

  const auto docs = gui->core().knowledge().base()->documents();
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[1].title, "volcano.pdf");
  EXPECT_EQ(docs[1].source, (dir->path() / "volcano.pdf").string());
  EXPECT_EQ(docs[2].content, kTides + " \n");  // a Word paragraph's text is followed by a space
  EXPECT_TRUE(fs::exists(kbFile("annoy.index")));
  auto saved = readFile(kbFile("metadata.json"));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"title\": \"tides.docx\""), std::string::npos);

  // Shares its topic words with kVolcano and none with the other two texts, which is what makes
  // volcano.pdf the expected first entry.
  const std::string question = "Why do volcanoes erupt lava?";
  const std::string withContext = sendAndCapturePrompt(question);
  const auto entries = contextEntries(withContext);
  // Each document is short enough to be one chunk, so three documents give three entries.
  ASSERT_EQ(entries.size(), 3u) << withContext;
  EXPECT_EQ(entries[0].rfind("[Relevance: ", 0), 0u);
  EXPECT_NE(entries[0].find(kVolcano), std::string::npos)
      << "nearest passage first: " << withContext;
  EXPECT_TRUE(withContext.ends_with("\n\nQuestion: " + question));
  EXPECT_EQ(gui->core().conversation().messages().back().role, "assistant");
  // The assistant's answer is last, so size() - 2 is the question. The context goes into the
  // request but not into the stored message.
  EXPECT_EQ(gui->core()
                .conversation()
                .messages()[gui->core().conversation().messages().size() - 2]
                .content,
            question);  // shown as typed

  // An embedding that fails sends the question without context.
  server->setModels({chatModelOnly()});
  // The three chunks are still stored; only embedding the question fails now, and the chat goes on
  // with the bare text.
  EXPECT_EQ(sendAndCapturePrompt(question), question);

  gui->toggleRAG();
  // The embedding model is still missing, so the bare prompt alone would look the same with
  // retrieval on. The unchanged request count is what shows that the switch stops the embedding
  // attempt.
  const auto embeddingsBefore = server->requestsTo("/api/embeddings").size();
  EXPECT_EQ(sendAndCapturePrompt(question), question);
  EXPECT_EQ(server->requestsTo("/api/embeddings").size(), embeddingsBefore);
}

TEST_F(KnowledgeUiTest, ManagerListsDocumentsAndDeletesByDocumentNotByStalePosition) {
  gui->core().models().setSelected(models::ModelRef::fromName(kChatModel));
  importThreeKinds();

  ui::KnowledgeManagerView* view = openManager();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(dialog("Knowledge Base")->size(), QSize(700, 500));
  EXPECT_EQ(view->countsLabel()->text(), "Documents: 3, Chunks: 3");
  EXPECT_EQ(view->rowCount(), 3);
  const std::string shown = labelTexts(view);
  EXPECT_NE(shown.find("Source: " + (dir->path() / "volcano.pdf").string()), std::string::npos);
  // The date comes from the fixture's fixed clock: 1765621622 is 2025-12-13T10:27:02Z, or 11:27:02
  // at the +3600 offset, so the day is the same either way.
  EXPECT_NE(shown.find("Added: Dec 13, 2025"), std::string::npos);

  auto deleteButtons = [&] {
    // Rows replaced by a redraw are deleted later; let that happen first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A QPointer turns null when its button is destroyed by a redraw, where a plain pointer would
    // dangle.
    std::vector<QPointer<QPushButton>> out;
    for (auto* b : view->findChildren<QPushButton*>("deleteDocumentButton")) out.push_back(b);
    return out;
  };
  // The buttons follow the row order, so index 0 belongs to bread.txt, the first import.
  auto buttons = deleteButtons();
  ASSERT_EQ(buttons.size(), 3u);

  // Declining leaves everything as it was.
  buttons[0]->click();
  // click() asserts that the dialog exists, so it must be open as soon as the button's click()
  // returns; no waiting happens in between.
  click(dialog("Delete Document"), "No");
  buttons[0]->click();
  click(dialog("Delete Document"), "Yes");
  // The deletion runs as a background task and the list is redrawn from the event loop, so the new
  // row count has to be waited for.
  ASSERT_TRUE(waitFor([&] { return view->rowCount() == 2; }));
  EXPECT_TRUE(waitForStatus("Document 'bread.txt' removed successfully"));
  EXPECT_EQ(view->countsLabel()->text(), "Documents: 2, Chunks: 2");  // they follow the list
  EXPECT_EQ(readFile(kbFile("metadata.json"))->find("bread.txt"), std::string::npos);

  // A row drawn before another deletion finished: its position is stale. The first
  // deletion is let finish without serving the event loop, so the list is not redrawn
  // and the second row's button still names tides.docx, which has moved up meanwhile.
  buttons = deleteButtons();
  // The list now holds volcano.pdf at 0 and tides.docx at 1. The old pointers were collected
  // before the redraw and must not be used for these rows.
  ASSERT_EQ(buttons.size(), 2u);
  buttons[0]->click();
  click(dialog("Delete Document"), "Yes");
  // A plain sleep loop replaces waitFor here, since waitFor would process events and redraw the
  // list. The deadline keeps a stuck deletion from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gui->core().knowledge().base()->counts().documents != 1 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(gui->core().knowledge().base()->counts().documents, 1u);
  // Confirms the setup: one document is left in the base while two rows are still drawn. Without
  // this mismatch the next click would prove nothing about stale positions.
  ASSERT_EQ(view->rowCount(), 2);
  // tides.docx is now at position 0 although its row is the second. Deleting by position 1 would
  // miss it and leave one document behind.
  buttons[1]->click();
  click(dialog("Delete Document"), "Yes");
  ASSERT_TRUE(waitFor([&] { return gui->core().tasks().running() == 0; }));
  ASSERT_TRUE(waitFor([&] { return view->rowCount() == 0; }));
  EXPECT_EQ(gui->core().knowledge().base()->counts().documents, 0u);
  EXPECT_EQ(dialog("Error"), nullptr);

  // Removing the last document deletes the index file but keeps metadata.json, with an empty list
  // for documents and null for chunks.
  EXPECT_FALSE(fs::exists(kbFile("annoy.index")));
  auto saved = readFile(kbFile("metadata.json"));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"documents\": []"), std::string::npos) << *saved;
  EXPECT_NE(saved->find("\"chunks\": null"), std::string::npos);
  closeDialogs();
  // With nothing left to retrieve, the question goes out unchanged although retrieval is still on.
  EXPECT_EQ(sendAndCapturePrompt("Why do volcanoes erupt lava?"), "Why do volcanoes erupt lava?");
}

// One import and its expected end. `status` must match the status line exactly, while `error` only
// has to occur somewhere in the error dialog's labels.
struct ImportCase {
  const char* file;
  std::string bytes;
  bool embeddingModelInstalled;
  const char* status;
  const char* error;  // "" when the import succeeds
  // googletest finds this function by argument-dependent lookup and shows the file name for a case
  // instead of dumping the bytes of the struct.
  friend void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.file; }
};

class ImportOutcomeTest : public KnowledgeGuiTest,
                          public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportOutcomeTest, EndsWithTheStatusAndErrorOfItsCase) {
  const ImportCase& c = GetParam();
  // Must come before the import, because the embedding is requested while the import runs.
  if (!c.embeddingModelInstalled) server->setModels({chatModelOnly()});
  writeFile(dir->path() / c.file, c.bytes);
  importFile(dir->path() / c.file, c.status);

  if (std::string(c.error).empty()) {
    EXPECT_EQ(dialog("Error"), nullptr);
    EXPECT_EQ(gui->core().knowledge().base()->counts().documents, 1u);
    EXPECT_TRUE(fs::exists(kbFile("metadata.json")));
    return;
  }
  // The status was already seen, but the dialog may open a little later, so it is waited for
  // rather than looked up once.
  QDialog* error = waitForDialog("Error");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(labelTexts(error).find(c.error), std::string::npos) << labelTexts(error);
  EXPECT_EQ(gui->core().knowledge().base()->counts().documents, 0u);
  // A failed import leaves no trace on disk: the metadata file is not even created with an empty
  // list.
  EXPECT_FALSE(fs::exists(kbFile("metadata.json")));
}

// Two cases are easy to misread: a .docx that is no ZIP archive ends as a file without text, not
// as an archive error, and a name without an extension is reported as "(none)".
INSTANTIATE_TEST_SUITE_P(
    Imports, ImportOutcomeTest,
    ::testing::Values(
        ImportCase{"NOTES.TXT", "Upper-case extensions import too.", true,
                   "Successfully imported NOTES.TXT", ""},
        ImportCase{
            "notes.txt", "The embedding model is not installed.", false,
            "Failed to import notes.txt",
            "failed to generate embedding for chunk 1: model \"nomic-embed-text\" not found"},
        ImportCase{"notes.md", "# Not offered", true, "Unsupported file type: .md",
                   "unsupported file type: .md"},
        ImportCase{"broken.docx", "this is not a zip archive", true,
                   "No text content found in file", "no text content found in file"},
        ImportCase{"empty.txt", "", true, "No text content found in file",
                   "no text content found in file"},
        // Blanks only: nothing a question could ever find (it was "imported" with no chunk).
        ImportCase{"blank.txt", " \n\t \n", true, "No text content found in file",
                   "no text content found in file"},
        ImportCase{"README", "No extension.", true, "Unsupported file type: (none)",
                   "unsupported file type: (none)"}));

TEST_F(KnowledgeUiTest, AddDialogAddsOnlyWithTitleAndContentAndKeepsWhatWasTyped) {
  gui->showAddDocumentDialog();
  QDialog* d = dialog("Add Document");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size(), QSize(600, 500));
  auto* view = d->findChild<ui::AddDocumentView*>();
  ASSERT_NE(view, nullptr);

  view->contentEntry()->setPlainText("Lava cools into basalt.");
  // The title is still empty, so Add must neither close the dialog nor clear the content.
  click(d, "Add");
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(view->contentEntry()->toPlainText(), "Lava cools into basalt.");

  view->titleEntry()->setText("Lava notes");
  click(d, "Add");
  ASSERT_TRUE(waitForStatus("Document added successfully"));
  const auto docs = gui->core().knowledge().base()->documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].title, "Lava notes");
  EXPECT_EQ(docs[0].content, "Lava cools into basalt.");
  EXPECT_EQ(docs[0].source, "manual");
  // Exact equality works because the fixture's clock returns the same instant on every call.
  EXPECT_EQ(docs[0].createdAt, gui->options().core.clock());
  EXPECT_EQ(docs[0].id.size(), 32u);
  EXPECT_NE(readFile(kbFile("metadata.json"))->find("Lava notes"), std::string::npos);

  const auto embeddings = server->requestsTo("/api/embeddings").size();
  // Lets the first addition finish completely, so that a running count of 0 after Cancel means
  // that Cancel started nothing.
  ASSERT_TRUE(waitFor([&] { return gui->core().tasks().running() == 0; }));
  gui->showAddDocumentDialog();
  // findDialog skips hidden dialogs, so this is the newly opened one and not the dialog accepted
  // above.
  d = dialog("Add Document");
  view = d->findChild<ui::AddDocumentView*>();
  view->titleEntry()->setText("Discarded");
  view->contentEntry()->setPlainText("Never added.");
  click(d, "Cancel");
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(gui->core().tasks().running(), 0);  // nothing was started
  EXPECT_EQ(gui->core().knowledge().base()->counts().documents, 1u);
  EXPECT_EQ(server->requestsTo("/api/embeddings").size(), embeddings);
}

TEST_F(KnowledgeUiTest, AddReportsAKnowledgeBaseFileThatCannotBeWritten) {
  // A folder where metadata.json belongs: the document is embedded but cannot be stored.
  fs::create_directories(fs::path(kbFile("metadata.json")) / "occupied");
  gui->showAddDocumentDialog();
  QDialog* d = dialog("Add Document");
  ASSERT_NE(d, nullptr);
  auto* view = d->findChild<ui::AddDocumentView*>();
  view->titleEntry()->setText("Lava notes");
  view->contentEntry()->setPlainText("Lava cools into basalt.");
  click(d, "Add");
  ASSERT_TRUE(waitForStatus("Failed to save knowledge base"));
  QDialog* error = waitForDialog("Error");
  ASSERT_NE(error, nullptr);
  // Only the fixed beginning is compared, leaving the reason after the colon open.
  EXPECT_NE(labelTexts(error).find("failed to save knowledge base: "), std::string::npos);
}

TEST_F(KnowledgeUiTest, RetrievalSwitchShowsItsStateOnTheButtonAndInTheStatus) {
  EXPECT_TRUE(gui->core().knowledge().ragEnabled());
  EXPECT_EQ(ragToggleBtn(gui)->icon().name(), "confirm");
  gui->toggleRAG();
  EXPECT_FALSE(gui->core().knowledge().ragEnabled());
  EXPECT_EQ(ragToggleBtn(gui)->icon().name(), "cancel");
  EXPECT_TRUE(waitForStatus("RAG disabled"));
  // The first switch went through toggleRAG() directly; this one goes through the button, so both
  // routes are covered.
  ragToggleBtn(gui)->click();
  EXPECT_TRUE(gui->core().knowledge().ragEnabled());
  EXPECT_EQ(ragToggleBtn(gui)->icon().name(), "confirm");
  EXPECT_TRUE(waitForStatus("RAG enabled"));
}

TEST_F(KnowledgeUiTest, RebuildRemovesAStaleIndexAndReportsAFailedSave) {
  // An index file left behind without any chunk.
  writeFile(kbFile("annoy.index"), "stale");
  // The file was written after SetUp built the controller, so a new one is needed to start with
  // the leftover index in its folder. restart() also refreshes `gui`.
  restart();
  gui->core().knowledge().rebuildIndex();
  ASSERT_TRUE(waitForStatus("Index rebuilt successfully"));
  EXPECT_FALSE(fs::exists(kbFile("annoy.index")));

  writeFile(dir->path() / "notes.txt", "Basalt is a volcanic rock.");
  importFile(dir->path() / "notes.txt", "Successfully imported notes.txt");
  // A folder where the index file belongs: the new index cannot be written.
  fs::remove(kbFile("annoy.index"));
  // create_directories makes a folder named annoy.index with a subfolder in it, so the path is
  // neither a file nor an empty folder that could simply be removed.
  fs::create_directories(fs::path(kbFile("annoy.index")) / "occupied");
  gui->core().knowledge().rebuildIndex();
  ASSERT_TRUE(waitForStatus("Failed to rebuild index"));
  EXPECT_NE(waitForDialog("Error"), nullptr);
  EXPECT_TRUE(gui->core().knowledge().base()->hasIndex());  // the previous index stays in use
}

TEST(KnowledgeManagerText, AddedDateIsShortMonthDayAndYearInTheDocumentsOwnOffset) {
  // 2025-12-31T23:30:00Z is already January 1 at +01:00.
  EXPECT_EQ(ui::formatAddedDate(base::Timestamp::fromUnixWithOffset(1767223800, 0, 0)),
            "Dec 31, 2025");
  // One hour more moves 23:30 to 00:30 of the next day, changing day, month and year at once. The
  // day is printed without a leading zero.
  EXPECT_EQ(ui::formatAddedDate(base::Timestamp::fromUnixWithOffset(1767223800, 0, 3600)),
            "Jan 1, 2026");
}

// One name without blanks (a long file name) widened every row of the two managers past
// the dialog, putting every delete button out of sight behind a sideways scroll bar.
TEST(ManagerRows, ALongNameLeavesEveryDeleteButtonInSight) {
  // 204 characters without a blank, so word wrapping finds no place to break the name.
  const std::string longName = std::string(200, 'n') + ".txt";
  ui::KnowledgeManagerView documents(2, 2);
  documents.setDocuments({{"a", longName, "/home/user/" + longName, {}},
                          {"b", "short.txt", "/home/user/short.txt", {}}});
  ui::AttachmentsManagerView attachments;
  // The local variable `documents` does not hide the namespace here, since a name before :: is
  // looked up among namespaces and types only.
  documents::Attachment attachment;
  attachment.name = longName;
  attachment.kind = "txt";
  attachments.setAttachments({attachment, attachment});
  // The element type is spelled out because the two addresses have different pointer types, from
  // which no common one would be deduced.
  for (QWidget* view : std::initializer_list<QWidget*>{&documents, &attachments}) {
    SCOPED_TRACE(view->objectName().toStdString());
    view->resize(600, 400);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QCoreApplication::processEvents();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A maximum of 0 means that the content is no wider than the viewport and there is nothing to
    // scroll sideways.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    const QRect seen = scroll->viewport()->rect();
    const auto buttons = view->findChildren<QPushButton*>();
    // Counts every push button in the view, so adding another one to either manager would fail
    // here, not just a missing delete button.
    ASSERT_EQ(buttons.size(), 2);
    // Each button's corner is mapped into viewport coordinates and its whole rectangle must fit,
    // so a partly cut-off button fails, as would a row below the visible height.
    for (QPushButton* button : buttons)
      EXPECT_TRUE(
          seen.contains(QRect(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size())))
          << button->mapTo(scroll->viewport(), QPoint(0, 0)).x();
  }
}

}  // namespace
}  // namespace parlenza::test
