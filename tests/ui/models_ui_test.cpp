// The model features as the user drives them: the selector and its marks, filter and
// open categories, choosing and downloading a model with the progress bar, the one
// download at a time, the failures a download can end with, the download dialog and
// the model folders dialog.

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/preferences.h"
#include "models/model_registry.h"
#include "platform/platform.h"
#include "support/fake_ollama.h"
#include "support/temp_dir.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/model_directories_dialog.h"
#include "ui/dialogs/model_download_dialog.h"
#include "ui/dialogs/model_selector_dialog.h"
#include "ui/gui_harness.h"

namespace parlenza::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// These titles must match the window's text character by character. The selector shows them behind
// a marker, the download dialog shows them bare, and the stored expanded_categories preference
// uses them as its JSON keys.
const std::string kTiny = "TINY (< 1B) - Fast, low resource";
const std::string kSmall = "SMALL (1-3B) - Good balance";
const std::string kMedium = "MEDIUM (7-9B) - High quality";
const std::string kLarge = "LARGE (13-27B) - Very capable";
const std::string kXl = "EXTRA LARGE (70B+) - Best quality";
const std::string kCoding = "CODING SPECIALISTS";
const std::string kGguf = "LOCAL GGUF FILES";

// A header row is a marker, two spaces and the title. Tests compare whole rows, so the spacing
// counts as much as the words.
std::string open(const std::string& c) {
  return "⌄  " + c;
}
std::string closed(const std::string& c) {
  return "›  " + c;
}
// A model row has five spaces, a mark and the name: have("phi3") is the row of an installed model,
// get("phi3") the row of the same model while it can still be downloaded.
std::string have(const std::string& m) {
  return "     ✓ " + m;
}
std::string get(const std::string& m) {
  return "     ↓ " + m;
}

// A model with installed set to false is still known to the fake server, so pulling it succeeds.
// Pulling a name that was never passed to setModels ends in an error line instead.
FakeModel model(const std::string& name, bool installed, std::vector<FakeLayer> layers = {}) {
  FakeModel m;
  m.name = name;
  m.installed = installed;
  m.layers = std::move(layers);
  return m;
}

// Runs the real window against the fake server and a fake command-line program. SetUp redirects
// the environment to that program, the helpers find widgets by their visible text or object name,
// and TearDown takes the window down before the harness and the environment overrides go.
class ModelsUiTest : public ::testing::Test {
 protected:
  // The harness and its controller already exist here, as they are members. The environment can
  // still be changed because discovery and downloads look at it when they run.
  void SetUp() override {
    ASSERT_TRUE(server.running());
    // The fake command-line program answers "ollama list"; nothing is installed for it
    // unless a test says so.
    cliDir = dir.path() / "bin";
    fs::create_directories(cliDir);
    installFakeOllamaCli(cliDir);
    // The fake program's folder comes first, so it is found before a real installation further
    // along. The rest of PATH is kept, with a plain default when PATH is unset.
    path.emplace("PATH",
                 cliDir.string() + ":" + platform::getEnv("PATH").value_or("/usr/bin:/bin"));
    bundled.emplace("BUNDLED_OLLAMA_PATH", std::nullopt);
    cliModels.emplace("FAKE_OLLAMA_MODELS", "");
    // The fake program writes its calls to this file, and cliCalls() reads them back.
    cliLog.emplace("FAKE_OLLAMA_LOG", dir.file("cli.log"));
  }

  // Dialogs are closed while their controller still exists. A test may have reset the controller
  // itself; resetting the empty pointer again does nothing.
  void TearDown() override {
    closeDialogs();
    gui.reset();
  }

  static void closeDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    // One pass over the event loop runs what the closing dialogs queued, so it does not spill into
    // the next step.
    QCoreApplication::processEvents();
  }

  // Serves the event loop between looks at the predicate and returns as soon as it holds, or false
  // after `ms` milliseconds. The predicate runs many times, so it must be repeatable.
  template <class Pred>
  static bool waitFor(Pred pred, int ms = 10000) {
    return QTest::qWaitFor(pred, ms);
  }

  std::string status() const { return statusLabel(gui)->text().toStdString(); }
  // The text tells the state of the choice: "✓ phi3" for a chosen model that is installed, "phi3"
  // for one that is not, and "Scanning..." during a scan.
  std::string button() const { return modelSelectButton(gui)->text().toStdString(); }
  // Needs the exact text, and sees a status only if it is still there at one of the looks. Wait
  // for the final status of an action, not for one that is quickly replaced.
  bool waitForStatus(const std::string& text) {
    return waitFor([&] { return status() == text; });
  }

  // Hidden dialogs do not count, so a null result also means that the dialog was closed. Tests
  // wait for null to know that a choice or a scan has finished with it.
  static QDialog* dialog(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == objectName)
        return d;
    return nullptr;
  }

  /** The visible dialog showing a label with exactly this text. */
  static QDialog* dialogSaying(const std::string& text) { return findDialogLabel(text, false); }
  /** The visible dialog showing a label that starts with this text. */
  static QDialog* dialogStartingWith(const std::string& text) {
    return findDialogLabel(text, true);
  }

  // Looks through the labels of each visible dialog and returns the first dialog with a match. In
  // prefix mode rfind with position 0 accepts a match at the very start and nowhere else, so
  // "Failed to start download: " matches whatever reason follows it.
  static QDialog* findDialogLabel(const std::string& text, bool prefix) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (!d || !d->isVisible()) continue;
      for (QLabel* l : d->findChildren<QLabel*>()) {
        const std::string shown = l->text().toStdString();
        if (prefix ? shown.rfind(text, 0) == 0 : shown == text) return d;
      }
    }
    return nullptr;
  }

  static bool anyDialogOpen() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w) && w->isVisible()) return true;
    return false;
  }

  // Headers and models are listed alike, so an index into the result is also the row number in the
  // list.
  static Rows listTexts(QListWidget* list) {
    Rows out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }

  // Sends a real mouse click, so the list's own handling of clicks is tested too. The row is
  // scrolled into view first, because a click outside the viewport would miss it. The function
  // returns right after the click, as the list may be rebuilt by it and `item` may be gone.
  static void clickRow(QListWidget* list, const std::string& text) {
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      if (item->text().toStdString() != text) continue;
      list->scrollToItem(item);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
      return;
    }
    // This marks the test as failed but does not stop it; the caller goes on to its next check.
    ADD_FAILURE() << "no row " << text;
  }

  /** Opens the selector and waits for its discovery pass to fill the list. */
  ui::ModelSelectorView* openSelector() {
    // The dialog must be visible by the time this call returns, since it is looked up at once. On
    // failure the caller gets null and has to stop, which is why each test asserts on the result
    // before using it.
    gui->showModelSelectionDialog();
    QDialog* d = dialog("modelSelectionDialog");
    auto* view = d ? d->findChild<ui::ModelSelectorView*>() : nullptr;
    if (!view || !waitFor([&] { return !view->isLoading(); })) {
      ADD_FAILURE() << "the selector did not fill its list";
      return nullptr;
    }
    return view;
  }

  // A log that cannot be read, for example because the program was never called, counts as no
  // calls.
  std::string cliCalls() const { return readFile(dir.file("cli.log")).value_or(""); }

  // Both conditions are needed. Cancelling hides the progress area at once, while the background
  // task may still be waiting for the server; a new download or a check of the end result has to
  // wait for the task as well.
  bool downloadIdle() {
    return waitFor(
        [&] { return downloadContainer(gui)->isHidden() && gui->core().tasks().running() == 0; });
  }

  std::string modelsDir() const { return gui->core().models().modelsDir(); }

  /** One discovery pass, waited for. */
  void refreshModels() {
    // refresh() reports its end through the callback, and the flag turns that into something
    // waitFor can watch.
    bool done = false;
    gui->core().models().refresh([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
  }

  // The controller is built before the test adjusts the server, the files or the
  // preferences: it reads them only when a pass or a download runs.
  GuiHarness h;
  // These are references into `h`, so `h` has to be declared before them. `gui` refers to the
  // harness's pointer and not to the controller behind it, so it stays valid when the controller
  // is reset or replaced by a restart.
  TempDir& dir = h.dir;
  FakeOllama& server = *h.server;
  std::shared_ptr<base::Preferences>& prefs = h.prefs;
  std::shared_ptr<FakeFileDialogs>& folders = h.dialogs;
  std::unique_ptr<ui::ChatGUI>& gui = h.gui;
  fs::path cliDir;
  // Empty until SetUp fills them, because their values depend on folders that are made there.
  std::optional<ScopedEnv> path, bundled, cliModels, cliLog;
};

// Covers the default state of the headers, a click on one, and what is stored and read back at the
// next opening.
TEST_F(ModelsUiTest, SelectorGroupsTheCatalogueWithInstallMarksAndRemembersOpenHeaders) {
  // Four models are installed, one of them for embeddings, hence the count of 3 below.
  // "mystery:7b" is not in the catalogue.
  server.setModels({model("qwen2.5:0.5b", true), model("llama3.2:1b", true),
                    model("mystery:7b", true), model("nomic-embed-text:latest", true)});
  ui::ModelSelectorView* view = openSelector();
  ASSERT_NE(view, nullptr);

  // With nothing stored, the first category is open and the others closed. There is no header for
  // GGUF files because no such file exists.
  EXPECT_EQ(listTexts(view->list()),
            (Rows{open(kTiny), have("qwen2.5:0.5b"), get("smollm2:135m"), get("smollm2:360m"),
                  closed(kSmall), closed(kMedium), closed(kLarge), closed(kXl), closed(kCoding)}));
  // The embedding model is neither marked nor counted.
  EXPECT_EQ(status(), "Found 3 models");
  EXPECT_EQ(button(), "🖥️  Choose Model");

  clickRow(view->list(), closed(kSmall));
  // Row 4 is the second header: the first header is row 0 and its three models are rows 1 to 3.
  ASSERT_TRUE(waitFor([&] { return listTexts(view->list()).at(4) == open(kSmall); }));
  EXPECT_EQ(listTexts(view->list()),
            (Rows{open(kTiny), have("qwen2.5:0.5b"), get("smollm2:135m"), get("smollm2:360m"),
                  open(kSmall), have("llama3.2:1b"), get("smollm2:1.7b"), get("gemma2:2b"),
                  get("phi3:mini"), get("llama3.2:3b"), get("qwen2.5:3b"), closed(kMedium),
                  closed(kLarge), closed(kXl), closed(kCoding)}));
  // A click on a header toggles it and must not leave it selected like a model.
  EXPECT_EQ(view->list()->selectedItems().size(), 0);
  // The text is compared as stored: keys in alphabetical order, no spaces, and "<" written as an
  // escape, which the raw string keeps as six plain characters. The GGUF category is stored too,
  // although the list does not show it now.
  EXPECT_EQ(prefs->stringOr("expanded_categories", ""),
            R"({"CODING SPECIALISTS":false,"EXTRA LARGE (70B+) - Best quality":false,)"
            R"("LARGE (13-27B) - Very capable":false,"LOCAL GGUF FILES":false,)"
            R"("MEDIUM (7-9B) - High quality":false,"SMALL (1-3B) - Good balance":true,)"
            R"("TINY (\u003c 1B) - Fast, low resource":true})");

  // The next opening shows the stored state, and the server's extra model under coding.
  dialog("modelSelectionDialog")->reject();
  ASSERT_TRUE(waitFor([&] { return dialog("modelSelectionDialog") == nullptr; }));
  // A stored value that names one category leaves the others closed, even the first one, which is
  // open when nothing is stored.
  prefs->setString("expanded_categories", R"({"CODING SPECIALISTS":true})");
  view = openSelector();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(
      listTexts(view->list()),
      (Rows{closed(kTiny), closed(kSmall), closed(kMedium), closed(kLarge), closed(kXl),
            open(kCoding), get("deepseek-coder-v2"), get("codellama:7b"), get("codellama:13b"),
            get("starcoder2:7b"), get("starcoder2:15b"), have("mystery:7b")}));
}

// A filter overrides the open and closed state: categories with a match are shown open, the others
// disappear with their headers.
TEST_F(ModelsUiTest, FilterShowsMatchingModelsUnderOpenHeadersIncludingGgufFiles) {
  server.setModels({model("qwen2.5:0.5b", true)});
  // A GGUF file in a subfolder of the default model folder, its extension in capitals.
  writeFile(fs::path(modelsDir()) / "sub" / "Tiny-Model.Q4.GGUF", "GGUF");
  // The name of a local file is its path relative to the model folder, with upper and lower case
  // kept.
  const std::string ggufName = "GGUF: " + (fs::path("sub") / "Tiny-Model.Q4.GGUF").string();
  ui::ModelSelectorView* view = openSelector();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(listTexts(view->list()).back(), closed(kGguf));

  struct Case {
    const char* filter;
    Rows rows;
  };
  // The filter ignores case, as "q4.gguf" finds "Tiny-Model.Q4.GGUF". Without a match even the
  // headers go, so the expected list is empty.
  const Case cases[] = {
      {"qwen",
       {open(kTiny), have("qwen2.5:0.5b"), open(kSmall), get("qwen2.5:3b"), open(kMedium),
        get("qwen2.5:7b"), open(kLarge), get("qwen2.5:14b"), get("qwen2.5:32b"), open(kXl),
        get("qwen2.5:72b")}},
      {"q4.gguf", {open(kGguf), have(ggufName)}},
      {"no-such-model", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    view->filterEntry()->clear();
    // The list is read right after the last key, without a wait, so the filter has to take effect
    // while the keys are handled.
    QTest::keyClicks(view->filterEntry(), c.filter);
    EXPECT_EQ(listTexts(view->list()), c.rows);
  }
  auto gguf = gui->core().models().registry().GetModel(ggufName);
  ASSERT_TRUE(gguf);
  EXPECT_EQ(gguf->filePath, (fs::path(modelsDir()) / "sub" / "Tiny-Model.Q4.GGUF").string());
}

// From the keyboard: a header opened with Return keeps the keyboard on it, so Down goes on
// into its models (it went back to the top); a reader hears every row in words.
TEST_F(ModelsUiTest, SelectorHeadersOpenFromTheKeyboardAndRowsReadTheirState) {
  server.setModels({model("llama3.2:1b", true)});
  ui::ModelSelectorView* view = openSelector();
  ASSERT_NE(view, nullptr);
  QListWidget* list = view->list();
  // A row number outside the list gives a readable text, so a wrong row fails a comparison and
  // does not crash the test.
  const auto spoken = [&](int row) {
    QListWidgetItem* item = list->item(row);
    return item ? item->data(Qt::AccessibleTextRole).toString().toStdString() : "<no row>";
  };
  EXPECT_EQ(spoken(0), kTiny + ", expanded");
  // The fake server has only the one other model, so this catalogue entry counts as not
  // downloaded.
  EXPECT_EQ(spoken(1), "qwen2.5:0.5b, not downloaded");
  // Every button of the dialog has a name, the filter's clear button too.
  QTest::keyClicks(view->filterEntry(), "x");
  for (QAbstractButton* b : view->window()->findChildren<QAbstractButton*>()) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
    ASSERT_NE(iface, nullptr);
    EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty()) << b->metaObject()->className();
  }
  view->filterEntry()->clear();

  // The first Down moves from the filter to row 0 of the list. Four more reach row 4, past the
  // three models of the open category, which is the second header.
  QTest::keyClick(view->filterEntry(), Qt::Key_Down);
  for (int i = 0; i < 4; ++i) QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(listTexts(list).at(static_cast<std::size_t>(list->currentRow())), closed(kSmall));
  EXPECT_EQ(spoken(list->currentRow()), kSmall + ", collapsed");
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return listTexts(list).at(4) == open(kSmall); }));
  // Opening the header changes the rows after it, yet the current row has to stay on the header
  // itself, without selecting it.
  EXPECT_EQ(list->currentRow(), 4);
  EXPECT_EQ(list->selectedItems().size(), 0);
  EXPECT_EQ(spoken(4), kSmall + ", expanded");
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(listTexts(list).at(static_cast<std::size_t>(list->currentRow())), have("llama3.2:1b"));
  // What the reader gets for the row is that text.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
  // Qt presents the list to assistive tools as a table with one column, so the row number and
  // column 0 name the cell.
  ASSERT_TRUE(iface && iface->tableInterface());
  QAccessibleInterface* cell = iface->tableInterface()->cellAt(list->currentRow(), 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), "llama3.2:1b, installed");
}

TEST_F(ModelsUiTest, ChoosingAnInstalledModelSetsTheButtonAndDownloadsNothing) {
  server.setModels({model("llama3.2:1b", true)});
  ui::ModelSelectorView* view = openSelector();
  ASSERT_NE(view, nullptr);
  QTest::keyClicks(view->filterEntry(), "llama3.2:1b");
  // From the filter, Down goes into the list (it did nothing); there Down and Return choose.
  QTest::keyClick(view->filterEntry(), Qt::Key_Down);
  EXPECT_EQ(view->window()->focusWidget(), view->list());
  ASSERT_EQ(view->list()->currentRow(), 0);
  const auto rows = listTexts(view->list());
  const auto at = std::find(rows.begin(), rows.end(), have("llama3.2:1b"));
  ASSERT_NE(at, rows.end());
  // The current row is 0 at this point, so one Down for each row before the model lands on it: a
  // model at index 1 takes a single key press.
  for (auto row = rows.begin(); row != at; ++row) QTest::keyClick(view->list(), Qt::Key_Down);
  QTest::keyClick(view->list(), Qt::Key_Return);

  ASSERT_TRUE(waitFor([&] { return dialog("modelSelectionDialog") == nullptr; }));
  EXPECT_EQ(button(), "✓ llama3.2:1b");
  EXPECT_EQ(gui->core().models().selected().registryName(), "llama3.2:1b");
  // The choice is stored under the plain name, without the mark that the button shows.
  EXPECT_EQ(prefs->stringOr("selected_model", ""), "llama3.2:1b");
  EXPECT_TRUE(downloadContainer(gui)->isHidden());
  EXPECT_TRUE(server.requestsTo("/api/pull").empty());
}

// Follows one download from the click to the installed mark, and checks every figure the progress
// bar showed on the way.
TEST_F(ModelsUiTest, ChoosingAMissingModelDownloadsItThroughEveryPhase) {
  server.setModels({model(
      "smollm2:135m", false,
      {{"sha256:" + std::string(64, 'a'), 4000}, {"sha256:" + std::string(64, 'b'), 4000}})});
  // Slow enough to see the download bar at work.
  Delivery slow;
  slow.delay = std::chrono::milliseconds(40);
  server.setDelivery("/api/pull", slow);
  std::vector<int> values;
  // Connected before the download starts, so that no early figure is missed.
  QObject::connect(downloadProgress(gui), &QProgressBar::valueChanged,
                   [&values](int v) { values.push_back(v); });

  ui::ModelSelectorView* view = openSelector();
  ASSERT_NE(view, nullptr);
  QTest::keyClicks(view->filterEntry(), "smollm2:135m");
  clickRow(view->list(), get("smollm2:135m"));
  ASSERT_TRUE(waitFor([&] { return dialog("modelSelectionDialog") == nullptr; }));
  // The model is chosen at once, before it is there; the check mark joins the name after the
  // download.
  EXPECT_EQ(button(), "smollm2:135m");
  EXPECT_FALSE(downloadContainer(gui)->isHidden());

  ASSERT_TRUE(waitForStatus("Model smollm2:135m downloaded successfully!")) << status();
  ASSERT_TRUE(downloadIdle());
  if (!values.empty() && values.front() == 0) values.erase(values.begin());  // the reset at start
  // Layer 1 of 1 rises to 0.8; the second digest makes it layer 2 of 2 at 0.4; then
  // verifying, writing and success. A busy window gets only the newest figure, so some
  // may be skipped, but none is made up or comes out of order.
  const std::vector<int> every{200, 400, 600, 800, 400, 500, 600, 700, 800, 850, 920, 1000};
  // Each figure is searched for after the previous match, so gaps pass and steps back fail: 400,
  // 850, 1000 is accepted, 850, 800 is not. The assertion comes before the increment, as the end
  // of the list must not be stepped over.
  auto next = every.begin();
  for (int v : values) {
    next = std::find(next, every.end(), v);
    ASSERT_NE(next, every.end()) << v << " out of order or unexpected";
    ++next;
  }
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 1000);
  EXPECT_EQ(downloadLabel(gui)->text().toStdString(), "✓ smollm2:135m installed successfully");
  EXPECT_TRUE(gui->core().models().registry().GetModel("smollm2:135m")->isInstalled);
  EXPECT_EQ(button(), "✓ smollm2:135m");
  EXPECT_NE(dialogSaying("Model smollm2:135m downloaded successfully!"), nullptr);
  EXPECT_NE(cliCalls().find("list"), std::string::npos);
  ASSERT_EQ(server.requestsTo("/api/pull").size(), 1u);
  EXPECT_EQ(server.requestsTo("/api/pull")[0].body, R"({"name":"smollm2:135m"})");
}

TEST_F(ModelsUiTest, OneDownloadAtATimeAndCancelFreesTheSlot) {
  server.setModels({model("llama3.2:3b", false), model("phi3", false)});
  Delivery hang;
  // The server keeps the reply back until releaseHeld(), so the first download is surely still
  // running when the second is asked for.
  hang.hang = true;
  server.setDelivery("/api/pull", hang);

  gui->core().models().download("llama3.2:3b");
  // The second download is started once the first has reached the server, so it is clear which of
  // them holds the slot.
  ASSERT_TRUE(waitFor([&] { return server.requestsTo("/api/pull").size() == 1; }));
  gui->core().models().download("phi3");
  ASSERT_TRUE(waitForStatus("A download is already in progress"));
  // The refused download must not touch the progress area, which still belongs to the first.
  EXPECT_FALSE(downloadContainer(gui)->isHidden());
  EXPECT_EQ(downloadLabel(gui)->text().toStdString(), "Downloading llama3.2:3b...");

  downloadCancelButton(gui)->click();
  // No wait here: cancelling has to show at once, even though the server has not answered yet.
  EXPECT_TRUE(downloadContainer(gui)->isHidden());
  EXPECT_EQ(status(), "Download cancelled");
  server.releaseHeld();
  ASSERT_TRUE(downloadIdle());
  // The cancelled download ends silently.
  EXPECT_EQ(status(), "Download cancelled");
  EXPECT_FALSE(anyDialogOpen());
  EXPECT_FALSE(gui->core().models().registry().GetModel("llama3.2:3b")->isInstalled);

  server.setDelivery("/api/pull", Delivery{});
  gui->core().models().download("phi3");
  EXPECT_TRUE(waitForStatus("Model phi3 downloaded successfully!")) << status();
  // One request from the cancelled download and one from the last; the refused one never reached
  // the server.
  EXPECT_EQ(server.requestsTo("/api/pull").size(), 2u);
}

// Each row sets up one way to fail, or to need no download, and names the status, the dialog and
// whether the server may see a pull request.
TEST_F(ModelsUiTest, DownloadFailuresAreReportedAndMarkNothingInstalled) {
  struct Case {
    const char* name;
    const char* model;
    std::string cliInstalled;  // what "ollama list" reports
    bool cliOnPath;
    bool serverUp;
    std::string status;
    std::string dialogText;  // the start of the error dialog's text; empty: no dialog
    bool pullSent;
    /** Replaces the server's pull reply when set. */
    std::function<FakeReply()> pullReply = {};
    std::optional<Delivery> pullDelivery = {};
  };
  const Case cases[] = {
      // The server answers 200 and then an error line for a model it does not know.
      {"unknown model", "gemma2:2b", "", true, true, "Download failed",
       "Failed to download model 'gemma2:2b'\n\npull model manifest: file does not exist", true},
      // "list" is a substring test: phi3:mini installed means phi3 is there.
      {"already listed", "phi3", "phi3:mini", true, true, "Model phi3 already installed", "",
       false},
      {"no command", "phi3", "", false, true, "Ollama not found",
       "Ollama not found. Please ensure Ollama is installed.", false},
      {"server down", "phi3", "", true, false, "Failed to start download",
       "Failed to start download: ", false},
      // A progress line over 64 KiB ends the reading.
      {"overlong line", "phi3", "", true, true, "Download failed",
       "Failed to download model 'phi3'\n\nHTTP 200: pull progress line longer than 64 KiB", true,
       [] {
         // The middle line has 70 × 1024 = 71,680 filler characters, over the limit of 65,536
         // bytes. The success line behind it must not count, since reading has already ended.
         return FakeReply::ndjson({R"({"status":"pulling manifest"})",
                                   R"({"status":")" + std::string(70 * 1024, 'x') + R"("})",
                                   R"({"status":"success"})"});
       }},
      // The connection breaks after the first progress line.
      {"broken off",
       "phi3",
       "",
       true,
       true,
       "Download failed",
       "Failed to download model 'phi3'\n\nHTTP 200: ",
       true,
       {},
       Delivery().dropAfter(40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A real installation in one of the fixed folders would be found.
    if (!c.cliOnPath &&
        (base::fileExists("/usr/local/bin/ollama") || base::fileExists("/opt/homebrew/bin/ollama")))
      continue;
    // Each case has its own server, because one of them stops it. The controller is rebuilt below
    // to talk to this one.
    FakeOllama local;
    local.setModels({model("phi3", false)});
    if (c.pullReply)
      local.setHandler("/api/pull", [&c](const RecordedRequest&) { return c.pullReply(); });
    if (c.pullDelivery) local.setDelivery("/api/pull", *c.pullDelivery);
    ScopedEnv listed("FAKE_OLLAMA_MODELS", c.cliInstalled);
    // Without the command, the search path is a folder that holds no program, and HOME is moved as
    // well so that nothing is found below the user's own folder.
    ScopedEnv searchPath("PATH", c.cliOnPath ? cliDir.string() : dir.file("empty"));
    ScopedEnv home("HOME", dir.file("home"));
    // The address is taken while the server still runs, since a case may stop it on the next line.
    const std::string host = local.hostValue();
    if (!c.serverUp) local.stop();
    closeDialogs();
    h.restart(GuiHarnessOptions().with(
        [&host](ui::ChatGUIOptions& o) { o.core.endpoint = *ollama::Endpoint::parse(host); }));

    gui->core().models().download(c.model);
    EXPECT_TRUE(waitForStatus(c.status)) << status();
    EXPECT_TRUE(downloadIdle());
    if (c.dialogText.empty()) {
      EXPECT_FALSE(anyDialogOpen());
    } else {
      EXPECT_TRUE(waitFor([&] { return dialogStartingWith(c.dialogText) != nullptr; }));
    }
    EXPECT_EQ(local.requestsTo("/api/pull").size(), c.pullSent ? 1u : 0u);
    // Holds for the "already listed" case too: the status calls the model installed, but the
    // registry does not mark it.
    EXPECT_FALSE(gui->core().models().registry().GetModel(c.model)->isInstalled);
    closeDialogs();
    // The controller goes before the server and the environment of this case, which end with the
    // loop body.
    gui.reset();
  }
}

TEST_F(ModelsUiTest, DownloadDialogFiltersPopularModelsAndDownloadsTheTypedName) {
  server.setModels({model("phi3:14b", false)});
  gui->showModelDownloadDialog();
  QDialog* d = dialog("modelDownloadDialog");
  ASSERT_NE(d, nullptr);
  auto* view = d->findChild<ui::ModelDownloadView*>();
  ASSERT_NE(view, nullptr);
  // The count includes category titles and the blank rows between categories, not just models.
  EXPECT_EQ(view->list()->count(), 41);
  EXPECT_EQ(view->list()->item(0)->text().toStdString(), kTiny);
  EXPECT_TRUE(view->list()->item(0)->font().bold());
  EXPECT_EQ(view->list()->item(1)->text().toStdString(), "  qwen2.5:0.5b");
  // Row 4 follows a title and three models and is the blank row before the next category.
  EXPECT_EQ(view->list()->item(4)->text().toStdString(), " ");

  // The filter ignores case here too, and a filtered list has no blank rows.
  QTest::keyClicks(view->entry(), "PHI3");
  EXPECT_EQ(listTexts(view->list()),
            (Rows{kSmall, "  phi3:mini", kMedium, "  phi3", kLarge, "  phi3:14b"}));
  // The click puts the name into the entry without its indent, and the entry then filters the list
  // by it, so one model and its title remain.
  clickRow(view->list(), "  phi3:14b");
  ASSERT_TRUE(waitFor([&] { return view->entry()->text() == "phi3:14b"; }));
  EXPECT_EQ(listTexts(view->list()), (Rows{kLarge, "  phi3:14b"}));
  view->entry()->clear();
  EXPECT_EQ(view->list()->count(), 41);

  // Return in the entry downloads what was typed.
  QTest::keyClicks(view->entry(), "phi3:14b");
  QTest::keyClick(view->entry(), Qt::Key_Return);
  EXPECT_TRUE(waitForStatus("Model phi3:14b downloaded successfully!")) << status();
  ASSERT_EQ(server.requestsTo("/api/pull").size(), 1u);
  EXPECT_EQ(server.requestsTo("/api/pull")[0].body, R"({"name":"phi3:14b"})");

  // An empty entry downloads nothing.
  ASSERT_TRUE(downloadIdle());
  // The earlier download has to be over first, or its progress area would still be visible and
  // spoil the check below.
  gui->showModelDownloadDialog();
  ui::dialogButton(dialog("modelDownloadDialog"), "Download")->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(downloadContainer(gui)->isHidden());
  EXPECT_EQ(server.requestsTo("/api/pull").size(), 1u);
}

TEST_F(ModelsUiTest, DirectoriesDialogAddsOnceRemovesInOrderAndStoresTheList) {
  gui->showModelDirectoriesDialog();
  QDialog* d = dialog("modelDirectoriesDialog");
  ASSERT_NE(d, nullptr);
  auto* view = d->findChild<ui::ModelDirectoriesView*>();
  ASSERT_NE(view, nullptr);
  const std::string defaultRow = "Default: " + gui->core().models().modelsDir();
  EXPECT_EQ(view->rowTexts(), (Rows{defaultRow}));
  // The default folder has a remove button like the other rows, but it stays hidden, so this
  // folder cannot be removed.
  EXPECT_TRUE(view->deleteButton(0)->isHidden());

  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  // The answer is queued before the click that asks for it. The call count tells that the picker
  // was asked; the extra pass over the event loop lets anything the answer queued run before the
  // test looks.
  auto pick = [&](std::optional<std::string> folder) {
    const std::size_t before = folders->calls.size();
    folders->answers.push_back(std::move(folder));
    view->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return folders->calls.size() > before; }));
    QCoreApplication::processEvents();
  };
  pick(a);
  EXPECT_EQ(status(), "Model directory added");
  pick(a);
  EXPECT_EQ(status(), "Directory already added");
  // The earlier status staying in place shows that a cancelled picker changes nothing.
  pick(std::nullopt);  // the user cancels the picker
  EXPECT_EQ(status(), "Directory already added");
  pick(b);
  pick(c);
  EXPECT_EQ(view->rowTexts(), (Rows{defaultRow, a, b, c}));
  EXPECT_EQ(gui->core().models().directories(), (Rows{a, b, c}));
  EXPECT_FALSE(view->deleteButton(2)->isHidden());

  // Row 0 is the default folder, so row 2 is the second added one, `b`.
  view->deleteButton(2)->click();
  ASSERT_TRUE(waitForStatus("Model directory removed"));
  EXPECT_EQ(view->rowTexts(), (Rows{defaultRow, a, c}));
  EXPECT_EQ(gui->core().models().directories(), (Rows{a, c}));
  // Parsed before comparing, so the spacing of the stored text does not matter, but the order of
  // the folders does.
  EXPECT_EQ(nlohmann::json::parse(prefs->stringOr("model_directories", "")),
            nlohmann::json(Rows{a, c}));

  // A screen reader finds each folder by its path and each remove button beside it,
  // told apart by the folder it removes.
  Rows texts, removers;
  // A std::function, because the lambda calls itself for the children. Invisible nodes are skipped
  // with all below them, which leaves out the hidden button of the default row.
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node || node->state().invisible) return;
    if (node->role() == QAccessible::StaticText)
      texts.push_back(node->text(QAccessible::Name).toStdString());
    if (node->role() == QAccessible::Button &&
        node->text(QAccessible::Name) == QStringLiteral("Remove directory"))
      removers.push_back(node->text(QAccessible::Description).toStdString());
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  QCoreApplication::processEvents();  // rows added to a shown dialog show once queued
  walk(QAccessible::queryAccessibleInterface(view));
  for (const std::string& row : {defaultRow, a, c})
    EXPECT_EQ(std::count(texts.begin(), texts.end(), row), 1) << row;
  EXPECT_EQ(removers, (Rows{a, c}));

  // A folder with a long path is cut to the row: no remove button leaves the list's view.
  pick(dir.file(std::string(300, 'x')));
  QCoreApplication::processEvents();
  auto* list = view->findChild<QScrollArea*>("modelDirectoryList");
  ASSERT_NE(list, nullptr);
  // Row 0 is skipped because its button is hidden. Rows 1 to 3 are `a`, `c` and the folder with
  // the long name.
  for (int row = 1; row <= 3; ++row) {
    QPushButton* remove = view->deleteButton(row);
    ASSERT_NE(remove, nullptr);
    // The button's rectangle in the coordinates of the visible part of the list; it must lie
    // wholly inside.
    const QRect shown(remove->mapTo(list->viewport(), QPoint(0, 0)), remove->size());
    EXPECT_TRUE(list->viewport()->rect().contains(shown)) << row;
  }
}

TEST_F(ModelsUiTest, ScanShowsScanningThenRestoresTheStoredChoiceAndFindsNewFolders) {
  // With no model on the server, the stored choice below names one that is not installed.
  server.setModels({});
  prefs->setString("selected_model", "llama3.2:1b");
  const std::string extra = dir.file("extra");
  writeFile(fs::path(extra) / "mine.gguf", "GGUF");
  gui->showModelDirectoriesDialog();
  folders->answers.push_back(extra);
  auto* view = dialog("modelDirectoriesDialog")->findChild<ui::ModelDirectoriesView*>();
  view->addButton()->click();
  ASSERT_TRUE(waitForStatus("Model directory added"));

  // Taken before the click, so the time measured covers the whole life of the scanning dialog,
  // which must stay at least two seconds even when the scan is quick.
  const auto started = std::chrono::steady_clock::now();
  view->scanButton()->click();
  EXPECT_NE(dialog("scanningModelsDialog"), nullptr);
  EXPECT_NE(dialogSaying("Scanning for models..."), nullptr);
  ASSERT_TRUE(waitFor([&] { return button() == "Scanning..."; }));
  ASSERT_TRUE(waitFor([&] { return dialog("scanningModelsDialog") == nullptr; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_TRUE(waitFor([&] { return button() == "llama3.2:1b"; })) << button();
  // The stored choice comes back even though the model is not installed.
  EXPECT_EQ(gui->core().models().selected().registryName(), "llama3.2:1b");
  // The file lies directly in the added folder, so its name has no subfolder part.
  EXPECT_TRUE(gui->core().models().registry().GetModel("GGUF: mine.gguf"));
}

TEST_F(ModelsUiTest, DiscoveryStatusForAnUnreachableOrConfusedServer) {
  // The answer is valid JSON with status 200, but "models" is a string and not a list. That must
  // read differently from a server that cannot be reached, which is tried next.
  server.setHandler("/api/tags", [](const RecordedRequest&) {
    return FakeReply::json(200, R"({"models":"none"})");
  });
  refreshModels();
  EXPECT_EQ(status(), "Connected to Ollama but received invalid response");

  server.stop();
  refreshModels();
  EXPECT_EQ(status(), "Ollama not running - Click 'Download Models' to set up");
}

// An embedding model cannot be chatted with, so discovery treats the server as still empty and
// asks again.
TEST_F(ModelsUiTest, StartupDiscoveryRetriesWhileOnlyEmbeddingModelsExistAndStopsWithTheWindow) {
  server.setModels({model("nomic-embed-text:latest", true)});
  gui->core().models().startDiscovery();
  // The second pass comes after the first retry wait.
  ASSERT_TRUE(waitFor([&] { return server.requestsTo("/api/tags").size() >= 2; }, 5000));
  EXPECT_EQ(status(), "");  // nothing installed: no "Found" line
  const auto closing = std::chrono::steady_clock::now();
  // The controller is destroyed while discovery may be waiting for its next try. That wait has to
  // be cut short, as closing the window may not take a second.
  gui.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
}

}  // namespace
}  // namespace parlenza::test
