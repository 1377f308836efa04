// Every dialog shows all of its content at the size it opens with, over a large and a
// small main window: no label, button or list row is cut off.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <functional>

#include "appcore/conversation_controller.h"
#include "appcore/knowledge_controller.h"
#include "appcore/runtime_controller.h"
#include "gui_harness.h"

namespace parlenza::test {
namespace {

/** The widgets of `dialog` that show less than they need, with what is missing. */
std::vector<std::string> cutOff(QDialog* dialog) {
  // An empty result means the dialog fits; the test turns each entry into a failure of its own.
  std::vector<std::string> problems;
  // Names a widget by its object name, or by its class name if it has none, then adds up to 40
  // characters of its text and its present size. The loops below append the height it lacked.
  auto describe = [](QWidget* w, const QString& what) {
    return (w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName())
               .toStdString() +
           " '" + what.left(40).toStdString() + "': " + std::to_string(w->width()) + "x" +
           std::to_string(w->height());
  };
  for (auto* label : dialog->findChildren<QLabel*>()) {
    // isVisibleTo() asks about the widget's state inside the dialog, so a label on a hidden page
    // is skipped. Labels that show a picture have no text and are skipped too.
    if (!label->isVisibleTo(dialog) || label->text().isEmpty()) continue;
    // The height of a wrapped label depends on its width: the same text may take two lines in a
    // wide dialog and four in a narrow one. It is therefore measured at the width the label really
    // got.
    const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                         : label->minimumSizeHint().height();
    if (label->height() < needed)
      problems.push_back(describe(label, label->text()) + " needs height " +
                         std::to_string(needed));
  }
  for (auto* button : dialog->findChildren<QAbstractButton*>()) {
    // Unlike the labels, buttons without text are measured as well, so icon buttons count.
    if (!button->isVisibleTo(dialog)) continue;
    if (button->height() < button->minimumSizeHint().height())
      problems.push_back(describe(button, button->text()) + " needs height " +
                         std::to_string(button->minimumSizeHint().height()));
  }
  for (auto* list : dialog->findChildren<QListWidget*>()) {
    for (int i = 0; i < list->count(); ++i) {
      // A list gives a row widget the height of its item, whatever the widget's own layout asks
      // for, so a row can be squeezed. Items without a widget return null here and are passed
      // over.
      QWidget* row = list->itemWidget(list->item(i));
      if (row && row->height() < row->minimumSizeHint().height())
        problems.push_back(describe(row, "row " + QString::number(i)) + " needs height " +
                           std::to_string(row->minimumSizeHint().height()));
    }
  }
  if (dialog->layout() && dialog->layout()->minimumSize().height() > dialog->height())
    problems.push_back("the dialog is lower than its content's minimum");
  return problems;
}

TEST(DialogFit, EveryDialogShowsAllOfItsContentAtItsOpeningSize) {
  struct Opening {
    const char* name;
    std::function<void(ui::ChatGUI&)> open;
  };
  // With noServer() the harness points the controller at an address that refuses connections. The
  // document's embedding therefore comes from the function passed below.
  GuiHarness h(GuiHarnessOptions().noServer());
  // Content for the lists: a document, an attachment, a user model folder.
  ASSERT_TRUE(h->core()
                  .knowledge()
                  .base()
                  ->addDocument({"d1", "A document with a title", "Text.", {}, "manual"},
                                [](const std::string& t) -> base::Result<std::vector<float>> {
                                  return fakeEmbedding(t);
                                })
                  .ok());
  writeFile(h.dir.path() / "notes.txt", "notes");
  h->core().knowledge().attach(h.dir.file("notes.txt"));
  // The attachment has to be listed before the dialogs open, or the attachments manager would have
  // no row to measure.
  ASSERT_TRUE(waitUntil([&] { return h->core().knowledge().attachments().size() == 1; }));
  h->core().models().addDirectory("/home/user/a/rather/long/folder/name/for/gguf/models");

  // An opener only triggers its dialog and returns nothing; the loop below finds the dialog among
  // the top-level windows. That way dialogs raised by a signal or a controller fit the same table.
  const std::vector<Opening> openings = {
      {"model selector", [](ui::ChatGUI& g) { g.showModelSelectionDialog(); }},
      {"model download", [](ui::ChatGUI& g) { g.showModelDownloadDialog(); }},
      {"model directories", [](ui::ChatGUI& g) { g.showModelDirectoriesDialog(); }},
      {"knowledge manager", [](ui::ChatGUI& g) { g.showKnowledgeManager(); }},
      {"add document", [](ui::ChatGUI& g) { g.showAddDocumentDialog(); }},
      {"attachments", [](ui::ChatGUI& g) { g.showAttachmentsManager(); }},
      {"prompt library", [](ui::ChatGUI& g) { g.showPromptSelector(); }},
      {"prompt manager", [](ui::ChatGUI& g) { g.showPromptManager(); }},
      {"prompts file", [](ui::ChatGUI& g) { g.showPromptsFileDialog(); }},
      {"theme", [](ui::ChatGUI& g) { g.showThemeDialog(); }},
      {"about", [](ui::ChatGUI& g) { g.showAboutDialog(); }},
      {"welcome wizard",
       [](ui::ChatGUI& g) {
         // A failing ASSERT_TRUE in here leaves just this lambda: the failure is recorded and the
         // loop goes on to measure the dialog that is visible.
         g.showOnboardingWizard();
         // The screen that fits (no server here) replaces "Checking your setup...".
         ASSERT_TRUE(waitUntil([] {
           QDialog* d = findDialog("Welcome to Parlenza");
           return d && d->findChild<QWidget*>("welcomeBody");
         }));
       }},
      {"delete question", [](ui::ChatGUI& g) { g.core().conversation().deleteAllChats(); }},
      {"error", [](ui::ChatGUI& g) { g.core().showError("Something went wrong: a long reason."); }},
      // The server's dialogs carry the texts of errors that wrap their causes.
      {"styled error",
       [](ui::ChatGUI& g) {
         // Emitting the signal directly brings up the dialog without a real failed installation.
         emit g.core().runtime().styledErrorRaised(
             "Could not install Ollama. Please visit https://ollama.com to download and install "
             "it manually.\n\nFailed to download Ollama: sha256sum.txt: HTTP status 404 File not "
             "found");
       }},
      {"styled info",
       [](ui::ChatGUI& g) {
         emit g.core().runtime().styledInfoRaised(
             "Error",
             "Failed to download model: exit status 1: Error: pull model manifest: file does "
             "not exist, and a few more words of the reason to fill a third and fourth line");
       }},
  };
  // A stored chat, so that deleting all of them asks.
  chat::ChatHistoryFile file;
  // The loop rejects the question instead of confirming it, so the chat is still there to ask
  // about at the second window size.
  file.sessions.push_back({"0123456789abcdef0123456789abcdef", "chat", {}, base::Timestamp::now()});
  h->core().conversation().restore(file);
  h->prepareRun();

  for (QSize windowSize : {QSize(1400, 900), QSize(900, 600)}) {
    // The resize comes first because the size a dialog opens with is what gets measured.
    h->window()->resize(windowSize);
    for (const Opening& o : openings) {
      SCOPED_TRACE(std::string(o.name) + " over " + std::to_string(windowSize.width()));
      o.open(*h.gui);
      QDialog* dialog = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        // The last visible dialog found wins, so this relies on the previous round having closed
        // its own.
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) dialog = d;
        return dialog != nullptr;
      }));
      // Lets pending layout and resize events run; heights read earlier might not be final.
      QTest::qWait(20);
      for (const std::string& p : cutOff(dialog)) ADD_FAILURE() << p;
      // Rejects each dialog still visible, not just the measured one, since a leftover could be
      // taken for the next opening's dialog.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
      QCoreApplication::processEvents();
    }
  }
}

}  // namespace
}  // namespace parlenza::test
