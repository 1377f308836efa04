// The application menu in the real window: its entries, what each opens, and the
// About dialog on a small screen.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "ui/chat_gui.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/gui_harness.h"

namespace parlenza::test {
namespace {

// Drives the window's menus by triggering their actions directly, then checks what follows: a
// dialog with a given title, a status text, a recorded file-dialog call or a closed window. Menus
// and entries are looked up by their exact visible text, so rewording one means changing these
// tests too. Each test gets its own harness without a server. The window is shown before the test,
// and dialogs still open afterwards are rejected, even when a failed assertion ended the test
// early. The link check at the end needs no window and calls its function directly.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { h->window()->show(); }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    // Events posted by the rejected dialogs run here, while the harness still exists: the fixture
    // and its members are destroyed only after TearDown returns.
    QCoreApplication::processEvents();
  }

  /** The entries of a menu as the user reads them; "-" for a separator. */
  std::vector<std::string> entries(const QString& menuTitle) {
    std::vector<std::string> out;
    for (QAction* m : h->window()->menuBar()->actions()) {
      // A title that matches no menu leaves the result empty, so the caller's comparison fails and
      // prints both lists.
      if (!m->menu() || m->text() != menuTitle) continue;
      for (QAction* a : m->menu()->actions())
        out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    }
    return out;
  }

  // Returns the first entry whose text matches exactly, or null when the menu or the entry is not
  // there.
  QAction* entry(const QString& menuTitle, const QString& text) {
    for (QAction* m : h->window()->menuBar()->actions())
      if (m->menu() && m->text() == menuTitle)
        for (QAction* a : m->menu()->actions())
          if (a->text() == text) return a;
    return nullptr;
  }

  std::string status() { return statusLabel(h)->text().toStdString(); }

  GuiHarness h{GuiHarnessOptions{.startServer = false, .adjust = {}}};
};

TEST_F(MenuTest, MenuBarHoldsTheFourMenusInOrder) {
  std::vector<std::string> menus;
  for (QAction* m : h->window()->menuBar()->actions()) menus.push_back(m->text().toStdString());
  // Comparing whole vectors checks order and number at once, so an extra menu or a moved entry
  // fails as well as a missing one.
  EXPECT_EQ(menus, (std::vector<std::string>{"Prompts", "Knowledge Base", "Settings", "Help"}));
  EXPECT_EQ(entries("Prompts"),
            (std::vector<std::string>{"Open Prompt Library", "Manage Prompts", "-", "Quit"}));
  EXPECT_EQ(entries("Knowledge Base"),
            (std::vector<std::string>{"Manage Documents", "Add Document", "Import Documents", "-",
                                      "Rebuild Index"}));
  EXPECT_EQ(entries("Settings"),
            (std::vector<std::string>{"Theme", "Prompts File Location", "Model Directories", "-",
                                      "Show replies as they stream"}));
  EXPECT_EQ(entries("Help"), (std::vector<std::string>{"Show Welcome Wizard", "-", "About"}));
  for (QAction* m : h->window()->menuBar()->actions())
    for (QAction* a : m->menu()->actions()) {
      // Separators pass through these checks too: a plain separator action has no shortcut, is not
      // checkable and is enabled.
      EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
      // The one setting that is a switch: off until the user turns it on.
      const bool isSwitch = a->text() == "Show replies as they stream";
      EXPECT_EQ(a->isCheckable(), isSwitch) << a->text().toStdString();
      if (isSwitch) {
        EXPECT_FALSE(a->isChecked());
      }
      EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    }
}

struct OpensDialog {
  const char* menu;
  const char* entry;
  const char* dialogTitle;
};

TEST_F(MenuTest, EveryDialogEntryOpensItsDialogInTheWindow) {
  // Four entries are left out because they open no dialog of the program's own: Quit, Import
  // Documents, Rebuild Index and the streaming switch.
  const std::vector<OpensDialog> cases = {
      {"Prompts", "Open Prompt Library", "Prompt Library"},
      {"Prompts", "Manage Prompts", "Prompt Manager"},
      {"Knowledge Base", "Manage Documents", "Knowledge Base"},
      {"Knowledge Base", "Add Document", "Add Document"},
      {"Settings", "Theme", "Theme Settings"},
      {"Settings", "Prompts File Location", "Prompts File Location"},
      {"Settings", "Model Directories", "Model Directories"},
      {"Help", "Show Welcome Wizard", "Welcome to Parlenza"},
      {"Help", "About", "About Parlenza"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    QAction* action = entry(c.menu, c.entry);
    ASSERT_NE(action, nullptr);
    action->trigger();
    QDialog* d = nullptr;
    // The condition stores the dialog in d as it polls, so d is set once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (d = findDialog(c.dialogTitle)) != nullptr; }));
    // The parent may be a widget inside the window, so its top-level window is compared. A dialog
    // without a parent fails here instead of crashing.
    EXPECT_EQ(d->parentWidget() ? d->parentWidget()->window() : nullptr, h->window());
    d->reject();
    // Waiting until the title is no longer found keeps this dialog out of the next case.
    EXPECT_TRUE(waitUntil([&] { return findDialog(c.dialogTitle) == nullptr; }));
  }
}

TEST_F(MenuTest, EntriesWithoutADialogOfTheirOwnDoTheirWork) {
  entry("Knowledge Base", "Import Documents")->trigger();
  // The size is tested first, so calls[0] is not read while the list is still empty.
  EXPECT_TRUE(waitUntil(
      [&] { return h.dialogs->calls.size() == 1 && h.dialogs->calls[0].starts_with("open:"); }));

  entry("Knowledge Base", "Rebuild Index")->trigger();
  EXPECT_TRUE(waitUntil([&] { return status() == "Index rebuilt successfully"; })) << status();

  // Quit closes the window; the test's own application must outlive it.
  const bool quitOnClose = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  entry("Prompts", "Quit")->trigger();
  EXPECT_TRUE(waitUntil([&] { return !h->window()->isVisible(); }));
  // The flag belongs to the application, which later tests share, so the saved value goes back.
  // The wait above is an EXPECT, so this line is reached even if the window stays open.
  QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

TEST_F(MenuTest, AboutScrollsItsStoryWhileNameVersionAndCloseStayInView) {
  h->window()->resize(700, 560);
  entry("Help", "About")->trigger();
  QDialog* about = findDialog("About Parlenza");
  ASSERT_NE(about, nullptr);
  // Visibility and positions are read below, and they only mean something once the dialog is on
  // screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about));

  auto* scroll = about->findChild<QScrollArea*>("aboutScroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_GE(scroll->width(), 650);
  EXPECT_GE(scroll->height(), 450);
  // A maximum above zero means the story is taller than the area that shows it, so there is
  // something to scroll.
  EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));

  const QRect inside = about->rect();
  // Maps the widget's corner into the dialog's coordinates, since it may sit several parents deep.
  // A null widget gives false, so a missing label shows up as a failed check.
  auto shownWhole = [&](QWidget* w) {
    return w && w->isVisible() && inside.contains(QRect(w->mapTo(about, QPoint(0, 0)), w->size()));
  };
  auto* name = about->findChild<QLabel*>("aboutName");
  auto* version = about->findChild<QLabel*>("aboutVersion");
  // Found by its text; it stays null if no button says "Close", and shownWhole then reports it.
  QPushButton* close = nullptr;
  for (auto* b : about->findChildren<QPushButton*>())
    if (b->text() == "Close") close = b;
  EXPECT_TRUE(shownWhole(name));
  EXPECT_EQ(name->text(), "Parlenza");
  EXPECT_TRUE(shownWhole(version));
  EXPECT_EQ(version->text(), "Version 1.1.0");
  auto* data = about->findChild<QLabel*>("aboutDataFolder");
  EXPECT_TRUE(shownWhole(data));
  EXPECT_EQ(data->text().toStdString(), "Your data: " + h->core().paths().dataDir);
  EXPECT_TRUE(shownWhole(close));

  // The headings and the link texts built from the configured addresses.
  QString story;
  // The labels' raw text is joined, markup included, which is why the list below looks for "&amp;"
  // and for link texts between ">" and "<".
  for (auto* l : scroll->widget()->findChildren<QLabel*>()) story += l->text() + "\n";
  for (const char* expected :
       {"Parlenza: Your Private, Sovereign AI Desktop", "🔒 PRIVACY &amp; SECURITY",
        "🎯 UNPARALLELED FLEXIBILITY", "⚡ ADVANCED PRODUCTIVITY FEATURES", "📋 CORE FEATURES",
        "📱 PARLENZA MOBILE", "🏢 ABOUT TESSALOOM", "💼 OUR SERVICES", "📧 CONTACT US", "🌐 WEBSITES",
        "mailto:hello@tessaloom.example", ">parlenza.example - Product Website<",
        ">tessaloom.example - Company Website<"})
    EXPECT_TRUE(story.contains(QString::fromUtf8(expected))) << expected;
  // These counts cover the whole story, so adding or removing a ticked or bulleted line changes
  // the expected number.
  EXPECT_EQ(story.count(QString::fromUtf8("✓")), 10);
  EXPECT_EQ(story.count(QString::fromUtf8("•")), 4);

  close->click();
  EXPECT_TRUE(waitUntil([&] { return findDialog("About Parlenza") == nullptr; }));
}

TEST(AboutLinks, OnlyWebAndMailAddressesLeaveTheProgram) {
  // Only refusals are exercised: an accepted link would start the desktop's browser.
  for (const char* link : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/",
                           "mailto:", "https://"})
    EXPECT_FALSE(ui::openAboutLink(QString::fromUtf8(link))) << link;
}

}  // namespace
}  // namespace parlenza::test
