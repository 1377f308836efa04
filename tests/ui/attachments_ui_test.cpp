// Attached files as the user drives them: the attach dialog, the label, the manager,
// and the block each message carries, cut to the model's context budget.

#include <QAccessible>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <filesystem>
#include <functional>

#include "documents/attachments.h"
#include "models/model_ref.h"
#include "ui/dialogs/attachments_manager_dialog.h"
#include "ui/knowledge_test_files.h"
#include "ui/widgets/elided_text.h"

namespace parlenza::test {
namespace {

namespace fs = std::filesystem;

// Adds to the GUI fixture the two steps these tests repeat: attaching a file the way a user does,
// and reading the label that lists the files.
class AttachmentsUiTest : public KnowledgeGuiTest {
 protected:
  /** Attaches `path` through the dialog and waits until it is in the list. */
  void attach(const fs::path& path) {
    // The file arrives some time after the dialog closes, so the wait is for the count to grow by
    // one. Counting instead of looking for the name also works when the same file is attached
    // twice.
    const std::size_t before = gui->core().knowledge().attachments().size();
    pick(path, [&] { gui->showAttachDialog(); });
    ASSERT_TRUE(waitFor([&] { return gui->core().knowledge().attachments().size() == before + 1; }))
        << "status: " << status();
  }

  std::string label() const { return attachmentsLabel(gui)->text().toStdString(); }
};

// One kind of file: how to make a small sample of it, and what must come out of that sample in the
// prompt.
struct KindCase {
  const char* file;
  std::function<void(const fs::path&)> write;
  const char* header;  // as it appears in the block
  const char* text;    // the extracted text that follows it
};

TEST_F(AttachmentsUiTest, EveryKindReachesTheRequestUnderItsHeaderInAttachOrder) {
  // The samples for DOC and PPT are words between unprintable bytes. Their strings are built with
  // an explicit length because the DOC one contains zero bytes, at which a plain C string would
  // end.
  const std::vector<KindCase> kinds = {
      {"notes.txt", [](const fs::path& p) { writeFile(p, "plain words"); },
       "--- Attachment: notes.txt (TXT) ---", "plain words"},
      {"paper.pdf", [](const fs::path& p) { writeTinyPdf(p, "pdf words"); },
       "--- Attachment: paper.pdf (PDF) ---", "pdf words"},
      {"report.docx", [](const fs::path& p) { writeDocx(p, {"docx words"}); },
       "--- Attachment: report.docx (DOCX) ---", "docx words \n"},
      {"deck.pptx", [](const fs::path& p) { writePptx(p, "pptx words"); },
       "--- Attachment: deck.pptx (PPTX) ---", "pptx words \n\n"},
      {"letter.rtf", [](const fs::path& p) { writeFile(p, "{\\rtf1\\ansi\\f0 rtf words}"); },
       "--- Attachment: letter.rtf (RTF) ---", "rtf words"},
      {"legacy.doc",
       [](const fs::path& p) { writeFile(p, std::string("\0\1doc words\0\xff", 14)); },
       "--- Attachment: legacy.doc (DOC) ---", "doc words"},
      {"old.ppt", [](const fs::path& p) { writeFile(p, std::string("\x7fppt words\x02", 11)); },
       "--- Attachment: old.ppt (PPT) ---", "ppt words"},
  };
  // The name is given with the download mark in front, as a list of models may show it; the
  // request checked further down must not carry it.
  gui->core().models().setSelected(models::ModelRef::fromName(std::string("✓ ") + kChatModel));
  for (const auto& k : kinds) {
    k.write(dir->path() / k.file);
    attach(dir->path() / k.file);
  }
  // Checks the file types that the last attach dialog offered, in their order.
  EXPECT_EQ(dialogs->lastExtensions,
            (QStringList{".pdf", ".docx", ".doc", ".pptx", ".ppt", ".rtf", ".txt"}));
  EXPECT_EQ(dialogs->lastDismissText, "Close");
  // The label names the first three files and counts the others: seven attached, so "+4 more".
  EXPECT_EQ(label(), "Attached: notes.txt, paper.pdf, report.docx, +4 more");

  const std::string prompt = sendAndCapturePrompt("Summarise these");
  // Each search starts where the previous match ended, so a block that stands too early in the
  // prompt is not found and the test fails.
  std::size_t at = 0;
  for (const auto& k : kinds) {
    const std::string expected = std::string("\n\n") + k.header + "\n" + k.text;
    const auto found = prompt.find(expected, at);
    ASSERT_NE(found, std::string::npos) << k.file << " in order, in: " << prompt;
    at = found + expected.size();
  }
  // The user's own words come last, after the attachment blocks.
  EXPECT_TRUE(prompt.ends_with("\n\nSummarise these"));
  // The context length was asked for the model's own name, without the download mark.
  const auto shows = server->requestsTo("/api/show");
  // Seven attached files and one message lead to a single question about the model. This is
  // checked before the second message is sent.
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(shows[0].body)["model"], kChatModel);
  // The attachments stay for the next message.
  EXPECT_NE(sendAndCapturePrompt("Again").find("--- Attachment: notes.txt (TXT) ---"),
            std::string::npos);
}

// One way for the server to answer about a model's context length, and the size in bytes that the
// attachment block must then have, header included.
struct BudgetCase {
  const char* name;
  std::string modelfile;
  std::string modelInfoJson;
  bool showFails;
  std::size_t budget;
  // GoogleTest prints a parameter through this function, so a failure shows the case's name and
  // not the raw bytes of the struct.
  friend void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }
};

class AttachmentBudgetTest : public AttachmentsUiTest,
                             public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(AttachmentBudgetTest, BlockIsCutToTheBudgetOfTheContextLength) {
  const BudgetCase& c = GetParam();
  FakeModel chat;
  chat.name = kChatModel;
  chat.modelfile = c.modelfile;
  chat.modelInfoJson = c.modelInfoJson;
  FakeModel embed;
  embed.name = "nomic-embed-text";
  server->setModels({chat, embed});
  // The handler is set before the file is attached and the message sent, so the failure is in
  // place whenever the length is asked for.
  if (c.showFails)
    server->setHandler("/api/show", [](const RecordedRequest&) {
      return FakeReply::json(500, R"({"error":"internal error"})");
    });
  gui->core().models().setSelected(models::ModelRef::fromName(kChatModel));
  // 20000 bytes are more than the largest budget, 7168, so the text is cut in each of the cases.
  writeFile(dir->path() / "big.txt", std::string(20000, 'x'));
  attach(dir->path() / "big.txt");

  const std::string prompt = sendAndCapturePrompt("What is in it?");
  const std::string header = "\n\n--- Attachment: big.txt (TXT) ---\n";
  ASSERT_TRUE(prompt.ends_with("\n\nWhat is in it?"));
  // What is left once the question is taken off the end is the attachment block alone.
  const std::string block =
      prompt.substr(0, prompt.size() - std::string("\n\nWhat is in it?").size());
  EXPECT_EQ(block.size(), c.budget);
  // The header counts towards the budget and no mark is added at the cut. The header has 36 bytes,
  // so a budget of 512 leaves room for 476 times "x".
  EXPECT_EQ(block, header + std::string(c.budget - header.size(), 'x'));
}

// The two larger budgets equal twice the context length less 512: (2048 - 512) * 2 = 3072 and
// (4096 - 512) * 2 = 7168. For 300 tokens that would be negative, and 512 bytes are expected
// instead.
INSTANTIATE_TEST_SUITE_P(ContextLengths, AttachmentBudgetTest,
                         ::testing::Values(
                             // A num_ctx parameter wins over model_info.
                             BudgetCase{"NumCtxParameter", "FROM x\nPARAMETER num_ctx 300\n",
                                        R"({"llama.context_length":131072})", false, 512},
                             BudgetCase{"ModelInfo", "FROM x\n", R"({"llama.context_length":2048})",
                                        false, 3072},
                             // Unknown context length: the budget of 4096 tokens.
                             BudgetCase{"ShowFails", "", "{}", true, 7168}),
                         [](const auto& info) { return info.param.name; });

// The first two calls each lack something, first the files and then the model's name. The check
// for requests stands before the third call, which has both and therefore yields a block.
TEST_F(AttachmentsUiTest, NoBlockAndNoServerRequestWithoutAttachmentsOrModel) {
  auto& knowledge = gui->core().knowledge();
  EXPECT_EQ(knowledge.attachmentContext(knowledge.attachmentList(), kChatModel, {}), "");

  writeFile(dir->path() / "a.txt", "abc");
  attach(dir->path() / "a.txt");
  EXPECT_EQ(knowledge.attachmentContext(knowledge.attachmentList(), "", {}), "");
  EXPECT_TRUE(server->requestsTo("/api/show").empty());

  // The two line breaks open the block even when nothing stands before it.
  EXPECT_EQ(knowledge.attachmentContext(knowledge.attachmentList(), kChatModel, {}),
            "\n\n--- Attachment: a.txt (TXT) ---\nabc");
}

// Walks through one session in order: the manager with an empty list, a cancelled dialog, four
// files, and then their removal one by one while the manager is open.
TEST_F(AttachmentsUiTest, LabelAndManagerFollowTheListAndTheManagerStaysOpenWhenEmptied) {
  EXPECT_EQ(label(), "No attachments");
  gui->showAttachmentsManager();
  QDialog* info = dialog("Attachments");
  ASSERT_NE(info, nullptr);
  EXPECT_NE(labelTexts(info).find("No files attached."), std::string::npos);
  // With nothing attached the dialog holds only the notice, so there is no list view to find.
  EXPECT_EQ(info->findChild<ui::AttachmentsManagerView*>(), nullptr);
  closeDialogs();

  // Cancelling the attach dialog changes nothing.
  dialogs->queue(std::nullopt);
  gui->showAttachDialog();
  ASSERT_TRUE(waitFor([&] { return dialogs->opened == 1; }));
  // Gives anything the cancelled dialog may have posted a chance to run before the list is
  // checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(gui->core().knowledge().attachments().empty());

  writeFile(dir->path() / "a.txt", "abc");
  writeFile(dir->path() / "b.rtf", "{\\rtf1 b}");
  writeFile(dir->path() / "c.txt", "c");
  // The same path is attached twice on purpose: it makes two entries, not one.
  for (const char* f : {"a.txt", "a.txt", "b.rtf", "c.txt"}) attach(dir->path() / f);
  EXPECT_EQ(label(), "Attached: a.txt, a.txt, b.rtf, +1 more");
  EXPECT_EQ(status(), "");  // the reading notice is gone once the file is in

  gui->showAttachmentsManager();
  QDialog* d = dialog("Attachments");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size(), QSize(600, 400));
  auto* view = d->findChild<ui::AttachmentsManagerView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->rowCount(), 4);
  // The size is that of the file on disk and not of its extracted text: the RTF sample holds nine
  // bytes for a single letter.
  EXPECT_NE(labelTexts(view).find("TXT • 3 bytes"), std::string::npos);
  EXPECT_NE(labelTexts(view).find("RTF • 9 bytes"), std::string::npos);

  // Finds the first delete button afresh for each click. Widgets waiting for deletion would still
  // be found as children, so their deletion is carried out first. The result is null once no
  // button is left, which ends the loop below.
  auto firstDelete = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto buttons = view->findChildren<QPushButton*>("deleteAttachmentButton");
    return buttons.isEmpty() ? nullptr : buttons.front();
  };
  firstDelete()->click();
  EXPECT_EQ(view->rowCount(), 3);
  // Deleting the first a.txt leaves the second one, so an entry is removed by itself and not
  // together with others of the same path.
  EXPECT_EQ(label(), "Attached: a.txt, b.rtf, c.txt");
  while (QPushButton* b = firstDelete()) b->click();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(view->rowCount(), 0);
  EXPECT_EQ(label(), "No attachments");
  EXPECT_TRUE(gui->core().knowledge().attachments().empty());
}

// Long file names in the attachments label, a long message in the status line and a
// long model name on the model button give way: the window keeps its width (it grew past
// the screen's edge, taking the send button with it), and the whole texts stay readable.
TEST_F(AttachmentsUiTest, LongNamesAndMessagesNeverWidenTheWindow) {
  QMainWindow* window = gui->window();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Handling one event, such as a layout request, can post further ones, so a single round might
  // measure a window that is still changing.
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  settle();
  const int width = window->width();
  auto* send = windowChild<QWidget>(gui, "sendButton");
  ASSERT_NE(send, nullptr);

  // With the letter in front and the extension behind, a name has 175 characters, which stays
  // below the usual limit of 255 for a file name.
  const std::string longName(170, 'n');
  for (char c : {'a', 'b', 'c'}) {
    const fs::path file = dir->path() / (std::string(1, c) + longName + ".txt");
    writeFile(file, "text");
    attach(file);
  }
  const std::string message = "Cannot attach " + std::string(400, 'x') + ".md: unsupported";
  gui->core().setStatus(message);
  gui->core().models().setSelected(models::ModelRef::server(std::string(300, 'm')));
  settle();

  EXPECT_EQ(window->width(), width);
  // The button's lower right corner, in the window's coordinates, must lie inside the window; an
  // unchanged width alone would not show that the button is still in view.
  EXPECT_TRUE(window->rect().contains(send->mapTo(window, send->rect().bottomRight())));
  EXPECT_EQ(status(), message);
  // The label returns its whole text even when only part of it is drawn, so the full name can be
  // looked for here.
  EXPECT_NE(label().find(longName), std::string::npos);
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(statusLabel(gui));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->text(QAccessible::Name).toStdString(), message);

  // A server's error with line breaks stays on the status line's one line.
  const int footer = statusLabel(gui)->parentWidget()->height();
  // Compares the height of the label's parent from before, since a label that broke the line would
  // make it taller.
  gui->core().setStatus("HTTP 500: the server said\nmore\nand more");
  settle();
  EXPECT_EQ(statusLabel(gui)->parentWidget()->height(), footer);
  EXPECT_EQ(window->width(), width);

  // The status goes first: beside the long names a short status is shown whole (it was
  // cut to "…"), and the attachments take the rest.
  auto* shownStatus = dynamic_cast<ui::ElidedLabel*>(statusLabel(gui));
  // The helpers return a more general type, and whether a text is cut can only be asked of the
  // ElidedLabel itself.
  auto* shownAttachments = dynamic_cast<ui::ElidedLabel*>(attachmentsLabel(gui));
  ASSERT_TRUE(shownStatus && shownAttachments);
  gui->core().setStatus("Processing chunk 2166 of 3750...");
  settle();
  EXPECT_FALSE(shownStatus->isElided()) << shownStatus->width();
  EXPECT_TRUE(shownAttachments->isElided());
  // A long status leaves "No attachments" room to be read whole.
  gui->core().knowledge().clearAttachments();
  // The reverse of the case above: now the attachments text is short and the status is long, so it
  // is the status that gets cut.
  gui->core().setStatus(message);
  settle();
  EXPECT_EQ(label(), "No attachments");
  EXPECT_FALSE(shownAttachments->isElided()) << shownAttachments->width();
  EXPECT_TRUE(shownStatus->isElided());
  EXPECT_EQ(window->width(), width);
}

// The digits are written without grouping or rounding to larger units. An attachment with no kind
// keeps the blank and the dot, with nothing in front of them.
TEST(AttachmentRowText, KindInUpperCaseAndSizeInBytes) {
  documents::Attachment pdf;
  pdf.kind = "pdf";
  pdf.size = 52311;
  EXPECT_EQ(ui::attachmentDetailText(pdf), "PDF • 52311 bytes");
  EXPECT_EQ(ui::attachmentDetailText(documents::Attachment{}), " • 0 bytes");
}

}  // namespace
}  // namespace parlenza::test
