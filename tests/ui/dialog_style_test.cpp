// The dialog helpers: confirmation keys, notifications by kind, the styled error box and
// the custom dialog's answer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "ui/dialogs/dialog_style.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {
namespace {

// Gives each test a fresh, visible 800x600 window to open dialogs over. The theme belongs to the
// application, so it is applied once for the whole suite.
class DialogStyleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { applyTheme(*qApp); }

  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    // A fatal failure in SetUp keeps the test body from running, so no test works over a window
    // that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Sends a key where the user's key would go: to the focused widget of the dialog.
  static void press(QDialog* dialog, Qt::Key key) {
    // Asks the dialog for its focus widget, not the application, so the key finds its target even
    // if the window system has not activated the dialog.
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
  }

  // Collects the text of every label, so a test can look for a message without knowing which label
  // holds it.
  static QStringList labelTexts(QWidget* dialog) {
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    return texts;
  }

  std::unique_ptr<QWidget> window;
};

TEST_F(DialogStyleTest, ConfirmKeysAnswerOnceWhileOpen) {
  struct Case {
    Qt::Key key;
    bool answer;
  };
  // Return means yes in this dialog, whereas the one from showConfirmation() takes it as no. Each
  // case opens its own dialog with an empty answer list: for N the list goes from {} to {false},
  // and the later Y presses must leave it so.
  for (const Case& c :
       std::vector<Case>{{Qt::Key_N, false}, {Qt::Key_Y, true}, {Qt::Key_Return, true}}) {
    std::vector<bool> answers;
    // The dialog deletes itself after closing. QPointer turns null when that happens, which the
    // check further down relies on; a raw pointer would dangle.
    QPointer<QDialog> dialog =
        showConfirmDialog(window.get(), QStringLiteral("Clear Chat"),
                          QStringLiteral("Are you sure you want to clear the chat history?"),
                          [&](bool yes) { answers.push_back(yes); });
    ASSERT_TRUE(dialog && dialog->isVisible()) << "shown without waiting for the answer";
    EXPECT_TRUE(answers.empty());
    press(dialog, c.key);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.answer);
    EXPECT_FALSE(dialog->isVisible());
    // Keys after the answer do nothing, before and after the dialog is gone.
    QTest::keyClick(dialog, Qt::Key_Y);
    // Deferred deletion normally waits until control returns to the event loop, which does not
    // happen inside the test body. Sending those events by hand makes the dialog go away now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    QTest::keyClick(window.get(), Qt::Key_Y);
    EXPECT_EQ(answers.size(), 1u);
  }
}

TEST_F(DialogStyleTest, ConfirmButtonsAndClosingAnswerOnce) {
  // The three dialogs share this list, so the final comparison checks both the order of the
  // answers and that each dialog gave exactly one.
  std::vector<bool> answers;
  const auto record = [&](bool yes) { answers.push_back(yes); };
  QDialog* dialog = showConfirmDialog(window.get(), "Delete", "Really?", record);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete"));
  EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("Really?")));
  QTest::mouseClick(dialogButton(dialog, QStringLiteral("Yes")), Qt::LeftButton);
  dialog = showConfirmDialog(window.get(), "Delete", "Really?", record);
  QTest::mouseClick(dialogButton(dialog, QStringLiteral("No")), Qt::LeftButton);
  // Closing the window without a button counts as no, so a waiting caller hears back.
  dialog = showConfirmDialog(window.get(), "Delete", "Really?", record);
  // The second close() still has an object to act on because deletion is deferred. It must add no
  // answer: a fourth entry would break the comparison below.
  dialog->close();
  dialog->close();
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

TEST_F(DialogStyleTest, ReturnInAFieldConfirmsWhatWasTyped) {
  std::vector<bool> answers;
  auto* field = new QLineEdit;
  CustomDialogOptions options;
  options.title = QStringLiteral("Add Prompt");
  options.content = field;
  options.dismissText = QStringLiteral("Cancel");
  options.confirmText = QStringLiteral("Save");
  // Evaluated when the user tries to confirm, not when the dialog is built. The first Return finds
  // an empty field and is refused; after "Title" is typed the same key goes through.
  options.canConfirm = [field] { return !field->text().isEmpty(); };
  options.onClosed = [&](bool yes) { answers.push_back(yes); };
  QPointer<QDialog> dialog = showCustomDialog(window.get(), std::move(options));
  // Focus in the field makes press() send Return there, so the test covers the key's way from the
  // line edit to the confirmation, not a press on a button.
  field->setFocus();
  press(dialog, Qt::Key_Return);
  EXPECT_TRUE(answers.empty()) << "nothing typed yet: the dialog stays";
  QTest::keyClicks(field, "Title");
  press(dialog, Qt::Key_Return);
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(DialogStyleTest, PlainConfirmationDefaultsToNo) {
  std::vector<bool> answers;
  // Return picks the dismissing answer here, so pressing it by reflex deletes nothing. The Y
  // before it must leave the dialog open, or there would be nothing left to answer.
  QDialog* dialog = showConfirmation(window.get(), "Delete Chat", "Are you sure?",
                                     [&](bool yes) { answers.push_back(yes); });
  press(dialog, Qt::Key_Y);
  EXPECT_TRUE(answers.empty()) << "no answer keys on the plain question";
  press(dialog, Qt::Key_Return);
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(DialogStyleTest, NotificationShowsTheMarkerAndIconOfItsKind) {
  struct Case {
    int kind;
    const char* icon;
    QColor marker;
  };
  // Kinds 0 to 3 each have an icon and a marker colour. The values 4 and -1 lie just outside that
  // range and must still give a working dialog, only without marker and icon.
  for (const Case& c : std::vector<Case>{{0, "confirm", {76, 175, 80}},
                                         {1, "info", {33, 150, 243}},
                                         {2, "warning", {255, 152, 0}},
                                         {3, "error", {244, 67, 54}},
                                         {4, nullptr, {}},
                                         {-1, nullptr, {}}}) {
    SCOPED_TRACE(c.kind);
    int closed = 0;
    QPointer<QDialog> dialog = showNotification(window.get(), c.kind, QStringLiteral("Download"),
                                                QStringLiteral("Model ready."), [&] { ++closed; });
    ASSERT_TRUE(dialog && dialog->isVisible());
    // This is the size for a short message; a long one may make the dialog taller, as
    // ALongMessageIsShownWhole requires.
    EXPECT_EQ(dialog->size(), QSize(400, 200));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Download"));
    auto* title = dialog->findChild<QLabel*>(QStringLiteral("notificationTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Download"));
    EXPECT_TRUE(title->font().bold());
    EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("Model ready.")));
    auto* marker = dialog->findChild<QWidget*>(QStringLiteral("notificationMarker"));
    auto* icon = dialog->findChild<QLabel*>(QStringLiteral("notificationIcon"));
    if (c.icon) {
      ASSERT_TRUE(marker && icon);
      EXPECT_EQ(marker->width(), 4);
      // Reads a pixel of the drawn marker, so the colour is checked as it appears on screen.
      // Column 1 lies inside the 4 pixel wide strip.
      EXPECT_EQ(marker->grab().toImage().pixelColor(1, 5), c.marker);
      EXPECT_EQ(icon->accessibleName(), QString::fromLatin1(c.icon));
      EXPECT_EQ(icon->size(), QSize(48, 48));
    } else {
      EXPECT_FALSE(marker);
      EXPECT_FALSE(icon);
    }
    QPushButton* ok = dialogButton(dialog, QStringLiteral("OK"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->property("importance").toString(), QStringLiteral("high"));
    EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 1) << "no other button";
    // Runs the event loop briefly, so that a close queued while the dialog was being shown would
    // take effect before the check.
    QTest::qWait(10);
    EXPECT_TRUE(dialog->isVisible()) << "it stays until OK";
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(closed, 1);
  }
}

// A long message (a save that failed names two paths and the reason) is shown whole: the
// dialogs opened at their fixed size whatever the text, and cut its last lines off.
TEST_F(DialogStyleTest, ALongMessageIsShownWhole) {
  const QString message =
      QStringLiteral(
          "Could not save chat history to /home/someone/.local/share/parlenza/"
          "chat_history.json: write /home/someone/.local/share/parlenza/"
          "chat_history.json.tmp-ZYvz0g: No space left on device (tried again at the "
          "next change). ")
          .repeated(2);
  // The entries are functions so that each dialog opens in its own round and is gone before the
  // next. Both questions get an empty callback, so rejecting them must work with nobody waiting
  // for the answer.
  const std::vector<std::pair<const char*, std::function<QDialog*()>>> dialogs = {
      {"notification",
       [&] { return showNotification(window.get(), 2, "Could Not Save", message); }},
      {"error notification", [&] { return showErrorDialog(window.get(), message); }},
      {"information", [&] { return showInformation(window.get(), "Export Complete", message); }},
      {"question", [&] { return showConfirmDialog(window.get(), "Question", message, {}); }},
      {"destructive question",
       [&] { return showConfirmation(window.get(), "Delete", message, {}); }},
      {"error", [&] { return showError(window.get(), message); }},
      {"styled error", [&] { return ShowStyledError(message, window.get()); }},
  };
  for (const auto& [name, show] : dialogs) {
    SCOPED_TRACE(name);
    QPointer<QDialog> dialog = show();
    ASSERT_TRUE(dialog && dialog->isVisible());
    // Geometry is read below, so pending layout events have to run first.
    QApplication::processEvents();
    QLabel* text = nullptr;
    // Comparing with the full message also rules out a label that holds a shortened text.
    for (QLabel* label : dialog->findChildren<QLabel*>())
      if (label->text() == message) text = label;
    ASSERT_TRUE(text);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    // Label and buttons may sit in different containers, so their positions are converted to the
    // dialog's coordinates. A label starting at 60 and 120 high ends at 180, and no button may
    // then start above 180.
    const int textBottom = text->mapTo(dialog, QPoint(0, text->height())).y();
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      EXPECT_LE(textBottom, button->mapTo(dialog, QPoint(0, 0)).y());
    // Needed besides the button check: text and buttons could be in the right order and still run
    // past the lower edge.
    EXPECT_LE(textBottom, dialog->height());
    dialog->reject();
  }
}

TEST_F(DialogStyleTest, ErrorDialogIsAnErrorNotification) {
  // The caller gives no title, so "Error" comes from the helper; the icon is the one that kind 3
  // shows.
  QDialog* dialog = showErrorDialog(window.get(), QStringLiteral("Download failed: disk full"));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Error"));
  EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("Download failed: disk full")));
  auto* icon = dialog->findChild<QLabel*>(QStringLiteral("notificationIcon"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->accessibleName(), QStringLiteral("error"));
}

TEST_F(DialogStyleTest, ServerTextsAreShownAsTextNeverAsMarkup) {
  // An error text from a server may hold anything; markup would be drawn, and an
  // image tag would make the label read the file it names.
  const QString hostile = QStringLiteral("<img src=\"/dev/zero\"><b>bold</b> & more");
  // The list is built before the loop starts, so all three dialogs are open together, and each
  // round closes its own.
  for (QDialog* dialog :
       {showErrorDialog(window.get(), hostile), ShowStyledError(hostile, window.get()),
        showConfirmDialog(window.get(), "Confirm", hostile, [](bool) {})}) {
    // Without this flag the test would pass for a dialog in which no label carries the text, as
    // nothing would be compared.
    bool found = false;
    for (auto* label : dialog->findChildren<QLabel*>()) {
      if (label->text() != hostile) continue;
      found = true;
      // A QLabel guesses the format by default and would take this string for rich text. text()
      // returns the same string either way, so the format itself has to be checked.
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(found) << dialog->windowTitle().toStdString();
    dialog->close();
  }
}

TEST_F(DialogStyleTest, StyledErrorShowsTheTextCentredInTheErrorColour) {
  QDialog* dialog =
      ShowStyledError(QStringLiteral("Failed to start Ollama: not found"), window.get());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Error"));
  auto* label = dialog->findChild<QLabel*>(QStringLiteral("styledErrorText"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), QStringLiteral("Failed to start Ollama: not found"));
  // The alignment also carries a vertical flag, so the horizontal one is masked out instead of
  // comparing the whole value.
  EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(240, 100, 100));
  // Lower bounds, because the dialog may grow with its text.
  EXPECT_GE(dialog->width(), 400);
  EXPECT_GE(dialog->height(), 150);
  QTest::mouseClick(dialogButton(dialog, QStringLiteral("OK")), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogStyleTest, CustomDialogCanRefuseToConfirm) {
  bool allowed = false;
  std::vector<bool> answers;
  CustomDialogOptions options;
  options.title = QStringLiteral("Add Prompt");
  options.content = new QLabel(QStringLiteral("Title:"));
  options.confirmText = QStringLiteral("Save");
  options.dismissText = QStringLiteral("Cancel");
  options.size = QSize(500, 400);
  // Captures the flag by reference, so changing it between two clicks changes the answer. The
  // first click is refused and reports nothing; the second closes the dialog and reports true
  // once.
  options.canConfirm = [&] { return allowed; };
  options.onClosed = [&](bool yes) { answers.push_back(yes); };
  QDialog* dialog = showCustomDialog(window.get(), std::move(options));
  EXPECT_EQ(dialog->size(), QSize(500, 400));
  // Window modality blocks the window below without making the show call wait, which is why the
  // test can go on and click.
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  QPushButton* save = dialogButton(dialog, QStringLiteral("Save"));
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(answers.empty());
  allowed = true;
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(answers, std::vector<bool>{true});
}

}  // namespace
}  // namespace parlenza::ui
