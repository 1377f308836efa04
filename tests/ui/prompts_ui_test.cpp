// The prompt library as the user drives it: the file written at first start, a damaged
// file kept aside, the selector inserting into the input, the manager adding, editing
// and deleting, and moving the prompts file.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextCursor>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "prompts/prompt_library.h"
#include "support/temp_dir.h"
#include "ui/chat_gui.h"
#include "ui/gui_harness.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the prompt dialogs of a real ChatGUI against a fresh folder and compares three views of the
// same prompts: the rows on screen, the library in memory and the JSON file. A test first calls
// start(), which builds the harness in h; the helpers that go through h need that. It then finds
// dialogs by title and widgets by object name, clicks them, and checks the library directly. The
// file is polled, because it may reach the disk some time after the change in memory.
class PromptsUiTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, when dialogs may still be open. They are rejected while the
  // ChatGUI still exists, and only then is the harness destroyed.
  void TearDown() override {
    closeDialogs();
    h.reset();
  }

  /** Starts the program on a fresh folder (no model server is needed here). */
  void start() {
    // A second call would build another harness with another folder, so a test that needs its
    // files again uses h->restart() instead.
    h = std::make_unique<GuiHarness>(GuiHarnessOptions{.startServer = false, .adjust = {}});
  }

  ui::ChatGUI* gui() { return h->gui.get(); }
  fs::path promptsFile() const { return h->dir.path() / "prompts.json"; }

  static void closeDialogs() {
    // The cast passes over the main window and other top-level widgets that are no dialogs; hidden
    // dialogs are left alone.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    // Lets the events queued by the closing run before the caller goes on or destroys the window.
    QCoreApplication::processEvents();
  }

  /** The prompt rows of a selector or manager, top to bottom. */
  static std::vector<QWidget*> rows(QDialog* d) {
    // The search is recursive, so rows are found however deep they sit in the dialog. The result
    // is a snapshot: fetch it again after adding, editing or deleting.
    std::vector<QWidget*> out;
    // Creation order is list order.
    for (QWidget* w : d->findChildren<QWidget*>(QStringLiteral("promptRow"))) out.push_back(w);
    return out;
  }

  static QPushButton* rowButton(QWidget* row, const char* name) {
    return row->findChild<QPushButton*>(QString::fromLatin1(name));
  }

  /** Waits until the prompts file at `path` decodes and satisfies `pred`. */
  template <class Pred>
  static bool waitForFile(const fs::path& path, Pred pred) {
    // A missing file and one that does not decode both count as "not yet". Parsing runs with
    // exceptions off, so a half-written file gives a discarded document instead of ending the
    // test, and `pred` sees only decoded ones.
    return waitUntil([&] {
      auto bytes = readFile(path);
      if (!bytes) return false;
      json doc = json::parse(*bytes, nullptr, false);
      return !doc.is_discarded() && pred(doc);
    });
  }

  /** Waits until the file holds exactly what the library would write now. */
  bool waitForFileToMatchLibrary(const fs::path& path) {
    // Encoded once, before the wait: a change made to the library meanwhile is not expected in the
    // file. A missing file reads as an empty optional, which never equals the text.
    const std::string expected = gui()->core().prompts().library().encode();
    return waitUntil([&] { return readFile(path) == expected; });
  }

  std::string status() { return statusLabel(gui())->text().toStdString(); }

  std::unique_ptr<GuiHarness> h;
};

TEST_F(PromptsUiTest, FirstStartWritesTheTenBuiltInPromptsBesideTheProgram) {
  start();
  // Has to be an ASSERT: the next step dereferences the result of readFile, which holds a value
  // only once the file is there.
  ASSERT_TRUE(
      waitForFile(promptsFile(), [](const json& doc) { return doc["prompts"].size() == 10; }));
  const json doc = json::parse(*readFile(promptsFile()));
  // The first and the last title together pin down the order of the list as well as its ends.
  EXPECT_EQ(doc["prompts"][0]["title"], "Explain Like I'm 5");
  EXPECT_EQ(doc["prompts"][9]["title"], "Data Analysis");
  for (const auto& p : doc["prompts"]) EXPECT_EQ(p["is_default"], true) << p.dump();
  EXPECT_FALSE(fs::exists(h->dir.path() / "resources" / "prompts.json"));
}

// The first start only provides the folder. The damaged text then replaces the file, and the
// restart on that same folder is what has to cope with it.
TEST_F(PromptsUiTest, DamagedFileIsKeptAsideAndReplacedByTheBuiltIns) {
  start();
  // Breaks off inside the first prompt, so it cannot decode as JSON, yet it holds a title that the
  // user would want back.
  const std::string damaged = "{\"prompts\": [ {\"title\": \"Mine\", ";
  writeFile(promptsFile(), damaged);
  h->restart(GuiHarnessOptions{.startServer = false, .adjust = {}});

  ASSERT_TRUE(
      waitForFile(promptsFile(), [](const json& doc) { return doc["prompts"].size() == 10; }));
  // What follows "corrupt-" in the name is left open, so the copy is found by its prefix.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(h->dir.path()))
    if (e.path().filename().string().starts_with("prompts.json.corrupt-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  // Compared byte for byte: the copy must hold the user's text unaltered, not a repaired or
  // re-encoded form.
  EXPECT_EQ(readFile(kept[0]), damaged);
}

// One row of the table: `before` is in the input, `content` is the prompt inserted, `after` is the
// whole input expected.
struct InsertCase {
  const char* name;
  std::string before;
  std::string content;
  std::string after;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
  // instead of the bytes of the struct.
  friend void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds GetParam() without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from PromptsUiTest.
class PromptInsertTest : public PromptsUiTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(PromptInsertTest, SelectorInsertsWithTheSpaceRuleAndLeavesTheCursorAtTheEnd) {
  const InsertCase& c = GetParam();
  start();
  // Added before the selector opens, so it becomes the last row: ten built-ins plus this one make
  // the eleven checked below.
  gui()->core().prompts().library().addPrompt("Only", c.content, "Test");
  gui()->window()->show();
  gui()->window()->activateWindow();
  // The input can take the keyboard focus, checked at the end, only in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(gui()->window()));
  // Typed text that ends in a line feed would be sent at once; set it as the program does.
  gui()->setInputText(c.before);
  const auto sentBefore = gui()->promptHistory().entries().size();

  gui()->showPromptSelector();
  QDialog* selector = findDialog("Prompt Library");
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(gui()->currentPromptDialog(), selector);
  EXPECT_EQ(selector->size(), QSize(700, 500));
  auto all = rows(selector);
  ASSERT_EQ(all.size(), 11u);
  rowButton(all.back(), "insertPrompt")->click();

  EXPECT_EQ(inputEntry(gui())->toPlainText().toStdString(), c.after);
  // The pointer must be cleared by the time click() returns, while the dialog itself may need the
  // event loop to disappear; hence the wait that follows.
  EXPECT_EQ(gui()->currentPromptDialog(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return findDialog("Prompt Library") == nullptr; }));
  const QTextCursor cursor = inputEntry(gui())->textCursor();
  EXPECT_TRUE(cursor.atEnd());
  EXPECT_TRUE(waitUntil([&] { return inputEntry(gui())->hasFocus(); }));
  // Inserting is no Enter: a content that ends in a line break is not sent.
  EXPECT_EQ(gui()->promptHistory().entries().size(), sentBefore);
}

// The cases spell out the rule: a space goes in after "Hello", but not after a line feed, after a
// space or into an empty input. The names become parts of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptInsertTest,
    ::testing::Values(InsertCase{"AfterALetter", "Hello", "Summarize:", "Hello Summarize:"},
                      InsertCase{"AfterALineFeed", "Notes\n", "Summarize:", "Notes\nSummarize:"},
                      InsertCase{"AfterASpace", "Notes ", "Summarize:", "Notes Summarize:"},
                      InsertCase{"IntoAnEmptyInput", "", "Summarize:", "Summarize:"},
                      InsertCase{"SeveralLinesEndingInALineBreak", "Hi", "Steps:\n1. plan\n",
                                 "Hi Steps:\n1. plan\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PromptsUiTest, ManagerAddsEditsAndDeletesAndEveryChangeReachesTheFile) {
  start();
  // Lets the start-up write settle first, so that later waits are about the changes made here.
  ASSERT_TRUE(waitForFileToMatchLibrary(promptsFile()));
  gui()->showPromptManager();
  QDialog* manager = findDialog("Prompt Manager");
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(gui()->currentPromptDialog(), manager);
  EXPECT_EQ(manager->size(), QSize(800, 600));
  ASSERT_EQ(rows(manager).size(), 10u);
  // Built-in prompts can be edited but not deleted.
  for (QWidget* row : rows(manager)) {
    EXPECT_FALSE(rowButton(row, "deletePrompt")->isEnabled());
    EXPECT_TRUE(rowButton(row, "editPrompt")->isEnabled());
  }

  // Add: an incomplete form stays open and adds nothing.
  findButton(manager, "Add New Prompt")->click();
  QDialog* add = findDialog("Add Prompt");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->size(), QSize(500, 400));
  // The heading is looked for by its text among the dialog's labels.
  bool headed = false;
  for (auto* l : add->findChildren<QLabel*>()) headed = headed || l->text() == "Add New Prompt";
  EXPECT_TRUE(headed) << "the add dialog's heading";
  auto* title = add->findChild<QLineEdit*>("promptTitle");
  auto* content = add->findChild<QPlainTextEdit*>("promptContent");
  EXPECT_EQ(title->placeholderText(), "Enter prompt title...");
  title->setText("Haiku");
  // The title is filled in but the content is still empty, so Save must refuse.
  findButton(add, "Save")->click();
  EXPECT_EQ(findDialog("Add Prompt"), add);
  EXPECT_EQ(gui()->core().prompts().library().prompts.size(), 10u);
  // A long content with a two-byte letter across byte 97 of the preview.
  const std::string longContent = std::string(96, 'a') + "é" + std::string(60, 'b');
  content->setPlainText(QString::fromStdString(longContent));
  findButton(add, "Save")->click();
  ASSERT_EQ(gui()->core().prompts().library().prompts.size(), 11u);
  const auto& added = gui()->core().prompts().library().prompts.back();
  // The category field was not touched in the form; compare the edit below, where clearing it
  // gives an empty category.
  EXPECT_EQ(added.category, "General");
  EXPECT_FALSE(added.isDefault);
  auto after = rows(manager);
  ASSERT_EQ(after.size(), 11u);
  EXPECT_TRUE(rowButton(after.back(), "deletePrompt")->isEnabled());
  // The content is 96 + 2 + 60 = 158 bytes, with "é" in bytes 97 and 98. A cut after byte 97 would
  // leave half a letter, so the preview goes back to the 96 whole ones before adding the dots.
  EXPECT_EQ(after.back()->findChild<QLabel*>("promptPreview")->text().toStdString(),
            std::string(96, 'a') + "...");
  // The new prompt, at the end of a list taller than the dialog, is scrolled into view.
  auto* area = manager->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  QWidget* newRow = after.back();
  // mapTo gives the row's top relative to the visible area, so both edges must lie inside it: a
  // row partly in sight is not enough. Polled, since layout and scrolling may need the event loop.
  EXPECT_TRUE(waitUntil([&] {
    const int top = newRow->mapTo(area->viewport(), QPoint(0, 0)).y();
    return top >= 0 && top + newRow->height() <= area->viewport()->height();
  })) << "the added prompt is out of sight";
  ASSERT_TRUE(waitForFileToMatchLibrary(promptsFile()));
  // Index 10 is the eleventh prompt. For a user's prompt the key is left out, not written as
  // false.
  EXPECT_FALSE(json::parse(*readFile(promptsFile()))["prompts"][10].contains("is_default"));

  // Edit a built-in prompt: it stays built-in; an emptied category stays empty.
  rowButton(rows(manager)[1], "editPrompt")->click();
  QDialog* edit = findDialog("Edit Prompt");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->findChild<QLineEdit*>("promptTitle")->text(), "Code Review");
  EXPECT_TRUE(edit->findChild<QLineEdit*>("promptTitle")->placeholderText().isEmpty());
  edit->findChild<QLineEdit*>("promptTitle")->setText("Strict Code Review");
  edit->findChild<QLineEdit*>("promptCategory")->clear();
  findButton(edit, "Save")->click();
  const auto& edited = gui()->core().prompts().library().prompts[1];
  EXPECT_EQ(edited.title, "Strict Code Review");
  EXPECT_EQ(edited.category, "");
  EXPECT_TRUE(edited.isDefault);
  // Takes the first label found in the row, so the title has to come before the preview there.
  EXPECT_EQ(rows(manager)[1]->findChild<QLabel*>()->text(), "Strict Code Review");

  // Delete asks first; No keeps the prompt, Yes removes it.
  rowButton(rows(manager).back(), "deletePrompt")->click();
  QDialog* confirm = findDialog("Delete Prompt");
  ASSERT_NE(confirm, nullptr);
  findButton(confirm, "No")->click();
  EXPECT_EQ(gui()->core().prompts().library().prompts.size(), 11u);
  rowButton(rows(manager).back(), "deletePrompt")->click();
  findButton(findDialog("Delete Prompt"), "Yes")->click();
  EXPECT_EQ(gui()->core().prompts().library().prompts.size(), 10u);
  EXPECT_EQ(rows(manager).size(), 10u);
  ASSERT_TRUE(waitForFileToMatchLibrary(promptsFile()));
  const json saved = json::parse(*readFile(promptsFile()));
  // The edit must survive the deletion of another prompt, still at index 1 and still marked as
  // built-in.
  EXPECT_EQ(saved["prompts"][1]["title"], "Strict Code Review");
  EXPECT_EQ(saved["prompts"][1]["is_default"], true);

  manager->reject();
  EXPECT_EQ(gui()->currentPromptDialog(), nullptr);
}

TEST_F(PromptsUiTest, ChoosingANewLocationWritesTheLibraryThereAtOnce) {
  start();
  ASSERT_TRUE(waitForFileToMatchLibrary(promptsFile()));
  // Gives the library something beyond the built-ins, so the new file can match only if the
  // current library is written there.
  gui()->core().prompts().library().addPrompt("Mine", "Keep me", "Personal");
  const fs::path elsewhere = h->dir.path() / "elsewhere.json";
  // The harness's file picker takes its answers from this queue, so the path has to be in it
  // before the button is clicked.
  h->dialogs->answers.push_back(elsewhere.string());

  gui()->showPromptsFileDialog();
  QDialog* location = findDialog("Prompts File Location");
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(location->size(), QSize(800, 350));
  auto* shown = location->findChild<QLabel*>("promptsFilePath");
  EXPECT_EQ(shown->text().toStdString(), promptsFile().string());
  // Read before the move, to show afterwards that the old file was neither rewritten nor removed.
  const auto oldBytes = readFile(promptsFile());
  findButton(location, "Choose New Location")->click();

  ASSERT_TRUE(waitForFileToMatchLibrary(elsewhere));
  EXPECT_TRUE(waitUntil([&] { return status() == "Prompts file location updated"; }));
  EXPECT_EQ(gui()->core().prompts().filePath(), elsewhere.string());
  EXPECT_EQ(shown->text().toStdString(), elsewhere.string());
  EXPECT_EQ(readFile(promptsFile()), oldBytes);  // the old file is left as it was

  // A place that cannot be written keeps the current file and says so.
  const fs::path impossible = h->dir.path() / "elsewhere.json" / "prompts.json";
  // elsewhere.json is a regular file by now, so no file can be created beneath it.
  h->dialogs->answers.push_back(impossible.string());
  findButton(location, "Choose New Location")->click();
  EXPECT_TRUE(waitUntil([&] { return findDialog("Error") != nullptr; }));
  EXPECT_EQ(gui()->core().prompts().filePath(), elsewhere.string());
  EXPECT_EQ(shown->text().toStdString(), elsewhere.string());
  EXPECT_TRUE(waitUntil([&] { return status() == "Prompts file location not changed"; }));

  // Cancelling the picker changes nothing.
  closeDialogs();
  gui()->showPromptsFileDialog();
  // No answer is queued this time, which the picker reports as cancelled.
  findButton(findDialog("Prompts File Location"), "Choose New Location")->click();
  // Two answered calls and this cancelled one: the count proves that the picker did open and that
  // the unchanged path is not due to a dead button.
  ASSERT_EQ(h->dialogs->calls.size(), 3u);
  EXPECT_EQ(gui()->core().prompts().filePath(), elsewhere.string());
}

}  // namespace
}  // namespace parlenza::test
