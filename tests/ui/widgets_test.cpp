// The small widgets: icon buttons, tooltip icons, withTooltip, the themed popup menu
// and the message input's context menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include "ui/theme/theme.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/elided_text.h"
#include "ui/widgets/themed_menu.h"
#include "ui/widgets/themed_menu_entry.h"
#include "ui/widgets/tooltip_icon.h"

namespace parlenza::ui {
namespace {

// Drives the widgets with synthetic events and checks their state, their geometry and the pixels
// they paint. Three fixtures build on each other: this one applies the theme and supplies helpers,
// the next adds a shown window that popup menus open over, and the last places a message input in
// that window. Enter, leave, help and context menu events are sent straight to the widget, so
// these tests do not wait for the real pointer to produce them. Menus close and delete themselves,
// which is why tests that look at one after a click hold it in a QPointer or remove it explicitly.
class WidgetsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { applyTheme(*qApp); }

  // A shown window with a black background, for pixel checks and menu bounds.
  static std::unique_ptr<QWidget> blackWindow(QSize size) {
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::black);
    window->setPalette(pal);
    window->resize(size);
    window->show();
    // An ASSERT macro returns without a value and so cannot be used in a function that returns the
    // window; a failed wait is recorded and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  // Delivers the event directly, whatever the position of the real cursor. The global point is
  // derived from the widget, so it must already be placed on screen.
  static void enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &event);
  }
  static void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
  }
};

// Each side is scaled by 0.7 on its own and the rest is split evenly. A side of 40 gives 28 with a
// margin of 6; a side of 24 gives 16.8, rounded to 17, with the margin rounded up to 4; 100 by 40
// gives 70 by 28, so the area is not kept square.
TEST_F(WidgetsTest, IconButtonDrawsItsIconAtSeventyPercentCentred) {
  struct Case {
    QSize size;
    QRect icon;
  };
  for (const Case& c : std::vector<Case>{
           {{40, 40}, {6, 6, 28, 28}}, {{24, 24}, {4, 4, 17, 17}}, {{100, 40}, {15, 6, 70, 28}}}) {
    CustomIconButton button(themeIcon(QStringLiteral("contentAdd")));
    button.resize(c.size);
    EXPECT_EQ(button.iconRect(), c.icon);
  }

  // What is painted stays within that rectangle.
  auto window = blackWindow({60, 60});
  auto* button = new CustomIconButton(themeIcon(QStringLiteral("cancel")), {}, window.get());
  button->setGeometry(0, 0, 40, 40);
  button->show();
  const QImage image = window->grab(QRect(0, 0, 40, 40)).toImage();
  // Starts as a null rectangle, and uniting that with a pixel gives just the pixel, so this grows
  // into the bounding box of what was drawn. It stays empty if nothing is bright enough.
  QRect inked;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (image.pixelColor(x, y).lightness() > 60) inked |= QRect(x, y, 1, 1);
  ASSERT_FALSE(inked.isEmpty());
  EXPECT_TRUE(QRect(6, 6, 28, 28).contains(inked))
      << inked.x() << "," << inked.y() << " " << inked.width() << "x" << inked.height();
  EXPECT_GT(inked.width(), 14) << "the icon is scaled up to its area";
}

TEST_F(WidgetsTest, IconButtonLightsUpUnderThePointerWithOrWithoutTooltip) {
  auto window = blackWindow({60, 60});
  auto* button = new CustomIconButton(themeIcon(QStringLiteral("file")), {}, window.get());
  button->setGeometry(10, 10, 40, 40);
  button->show();
  QTest::mouseMove(window.get(), QPoint(55, 55));  // the pointer starts away from it
  // Window point (30, 12) is (20, 2) inside the button placed at (10, 10). The icon area starts 6
  // pixels down, so this reads the button's background and not its glyph.
  const auto pixel = [&] { return window->grab().toImage().pixelColor(30, 12); };

  EXPECT_EQ(pixel(), QColor(0, 0, 0));
  enter(button);
  EXPECT_TRUE(button->isHovered());
  EXPECT_EQ(button->backgroundColor(), QColor(255, 255, 255, 15));
  EXPECT_EQ(pixel(), QColor(15, 15, 15)) << "white at alpha 15 over black";
  leave(button);
  EXPECT_FALSE(button->isHovered());
  EXPECT_EQ(pixel(), QColor(0, 0, 0));
}

TEST_F(WidgetsTest, IconButtonTooltipShowsOnHoverAndHidesWhenThePointerLeaves) {
  auto window = blackWindow({200, 100});
  auto* button = new CustomIconButton(themeIcon(QStringLiteral("file")), {}, window.get());
  button->setGeometry(10, 10, 40, 40);
  button->show();

  // Without text no tooltip appears.
  QHelpEvent silent(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(button, &silent);
  EXPECT_FALSE(QToolTip::isVisible());

  button->SetToolTip(QStringLiteral("Attach file to conversation"));
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Attach file to conversation"));
  enter(button);
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(button, &help);
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Attach file to conversation"));
  leave(button);
  // A tooltip may fade or hide with a short delay, so this waits for it instead of checking right
  // after the leave event.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
}

TEST_F(WidgetsTest, IconButtonRunsItsActionByClickSpaceAndEnter) {
  auto window = blackWindow({60, 60});
  int taps = 0;
  auto* button = new CustomIconButton(
      themeIcon(QStringLiteral("arrowForward")), [&] { ++taps; }, window.get());
  button->setGeometry(0, 0, 40, 40);
  button->show();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(button->hasFocus()) << "a click leaves the focus where it was";
  EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
  // The keys are sent to the button itself, so they arrive although the click gave it no focus.
  // One click and two keys make three runs.
  QTest::keyClick(button, Qt::Key_Space);
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(taps, 3);

  button->SetIcon(themeIcon(QStringLiteral("cancel")));
  EXPECT_EQ(button->icon().name(), QStringLiteral("cancel"));
}

TEST_F(WidgetsTest, TooltipIconFillsItsAreaAndRunsItsAction) {
  int taps = 0;
  TooltipIcon icon(themeIcon(QStringLiteral("info")), [&] { ++taps; });
  EXPECT_EQ(icon.minimumSizeHint(), QSize(16, 16));
  icon.SetToolTip(QStringLiteral("Visit the web site"));
  EXPECT_EQ(icon.toolTip(), QStringLiteral("Visit the web site"));
  EXPECT_EQ(icon.accessibleName(), QStringLiteral("Visit the web site"));
  icon.resize(16, 16);
  icon.show();
  QTest::mouseClick(&icon, Qt::LeftButton);
  EXPECT_EQ(taps, 1);

  TooltipIcon plain(themeIcon(QStringLiteral("computer")));
  EXPECT_EQ(plain.focusPolicy(), Qt::NoFocus) << "an icon without action is no Tab stop";
}

// A label given the room it asks for shows its text whole, in upright and italic type at
// several sizes: asked in whole pixels, the status line's "Ready" was drawn "Rea…" with
// most of the row empty beside it.
TEST_F(WidgetsTest, ElidedLabelGivenTheRoomItAsksForShowsItsTextWhole) {
  const QStringList texts = {
      QStringLiteral("Ready"), QStringLiteral("Found 2 models"),
      QStringLiteral("Download cancelled"), QStringLiteral("Loading chats..."),
      QStringLiteral("Please enter a message and select a model"),
      QStringLiteral("Ollama not running - Click 'Download Models' to set up"),
      QStringLiteral("No attachments"), QStringLiteral("Processing chunk 12 of 40..."),
      QStringLiteral("Model 'llama3.2:3b' not found"), QStringLiteral("Wählen Sie ein Modell")};
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* label = new ElidedLabel;
  layout->addWidget(label);
  // The stretch takes the spare width, so the label gets only what its size hint asks for. Without
  // it the label could fill the 1200 pixels and a hint that is too small would go unnoticed.
  layout->addStretch(1);
  row.resize(1200, 40);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  for (const bool italic : {false, true}) {
    for (const int pixelSize : {11, 12, 13, 14, 15, 17}) {
      QFont font = label->font();
      font.setItalic(italic);
      font.setPixelSize(pixelSize);
      label->setFont(font);
      for (const QString& text : texts) {
        label->setText(text);
        // A new text only schedules a layout pass. Running it here gives the label its new width
        // before isElided() is asked; otherwise the width of the previous text would be judged.
        layout->activate();
        EXPECT_FALSE(label->isElided()) << text.toStdString() << (italic ? " italic " : " ")
                                        << pixelSize << " px in " << label->width() << " px";
      }
    }
  }
}

TEST_F(WidgetsTest, WithTooltipReturnsTheSameButton) {
  QPushButton button;
  button.setIcon(themeIcon(QStringLiteral("history")));
  // An empty text must leave the button without a tooltip and still return the pointer, so callers
  // can wrap a button without testing the text first.
  EXPECT_EQ(withTooltip(&button, QString()), &button);
  EXPECT_TRUE(button.toolTip().isEmpty());

  QPushButton* same = withTooltip(&button, QStringLiteral("Show/hide chat history"));
  EXPECT_EQ(same, &button);
  EXPECT_EQ(button.toolTip(), QStringLiteral("Show/hide chat history"));
  EXPECT_EQ(button.accessibleName(), QStringLiteral("Show/hide chat history"));
  // A later icon change through the owner's pointer is the button on screen.
  same->setIcon(themeIcon(QStringLiteral("viewRestore")));
  EXPECT_EQ(button.icon().name(), QStringLiteral("viewRestore"));
}

// Gives each test its own 600 by 400 window. show() takes a point inside that window and converts
// it, because menus are placed in global coordinates.
class ThemedMenuTest : public WidgetsTest {
 protected:
  void SetUp() override { window = blackWindow({600, 400}); }

  ThemedPopupMenu* show(const std::vector<ContextMenuEntry>& entries, QPoint inWindow) {
    ThemedPopupMenu* menu =
        ShowThemedContextMenu(window.get(), entries, window->mapToGlobal(inWindow));
    EXPECT_TRUE(menu->isVisible());
    return menu;
  }

  std::unique_ptr<QWidget> window;
};

// An entry holds a label, an icon, an action and an optional disabled flag; an empty label makes
// it a separator. The separator and the locked row carry counting actions too, so runs staying at
// 0 proves that clicks on them are ignored.
TEST_F(ThemedMenuTest, RowsHaveTheirSizesAndSeparatorsAndDisabledRowsIgnoreThePointer) {
  int runs = 0;
  QPointer<ThemedPopupMenu> menu =
      show({{QStringLiteral("Duplicate Chat"), themeIcon("contentCopy"), [&] { ++runs; }},
            {QString(), QIcon(), [&] { ++runs; }},
            {QStringLiteral("Locked"), QIcon(), [&] { ++runs; }, true}},
           {10, 10});
  const auto& items = menu->items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_GE(items[0]->width(), 180);
  EXPECT_EQ(items[0]->height(), 32);
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[1]->height(), 1);
  EXPECT_EQ(items[2]->labelColor(), QColor(120, 130, 140));

  for (ThemedMenuItem* ignored : {items[1], items[2]}) {
    enter(ignored);
    EXPECT_FALSE(ignored->isHighlighted());
    // Half the height keeps the click inside either row: y is 0 for the separator of height 1 and
    // 16 for a row of height 32.
    QTest::mouseClick(ignored, Qt::LeftButton, {}, QPoint(5, ignored->height() / 2));
    EXPECT_TRUE(menu && menu->isVisible()) << "the menu stays open";
  }
  EXPECT_EQ(runs, 0);

  enter(items[0]);
  EXPECT_TRUE(items[0]->isHighlighted());
  leave(items[0]);
  EXPECT_FALSE(items[0]->isHighlighted());
}

TEST_F(ThemedMenuTest, ATapClosesTheMenuBeforeTheActionRuns) {
  // Starts as true, so the check below can pass only if the action ran and found the menu gone or
  // hidden.
  bool visibleDuringAction = true;
  int runs = 0;
  // Declared before the menu exists because the action captures it by reference and reads it
  // during the click, when show() has long assigned it.
  QPointer<ThemedPopupMenu> menu;
  menu = show({{QStringLiteral("Delete Chat"), themeIcon("delete"),
                [&] {
                  ++runs;
                  visibleDuringAction = menu && menu->isVisible();
                }}},
              {20, 20});
  ThemedMenuItem* row = menu->items()[0];
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(visibleDuringAction);
  EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isNull(); }, 2000)) << "a closed menu goes away";
}

TEST_F(ThemedMenuTest, MenuNearTheEdgeIsShiftedInsideTheWindow) {
  const QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
  // The points lie near the right edge, near the bottom edge and in the corner. A menu 180 wide
  // opened at x = 590 would reach 770 in a window of 600, so it has to move left.
  for (QPoint at : {QPoint(590, 20), QPoint(20, 395), QPoint(599, 399)}) {
    ThemedPopupMenu* menu = show({{QStringLiteral("Cut"), QIcon(), {}},
                                  {QString(), QIcon(), {}},
                                  {QStringLiteral("Select All"), QIcon(), {}}},
                                 at);
    EXPECT_TRUE(bounds.contains(menu->frameGeometry())) << at.x() << "," << at.y();
    const QPoint wanted = window->mapToGlobal(at);
    // On each axis the menu either stays where it was asked for or ends flush with the window.
    // Both right() values are the last pixel inside their rectangle, so they compare directly.
    EXPECT_TRUE(menu->x() == wanted.x() || menu->geometry().right() == bounds.right());
    EXPECT_TRUE(menu->y() == wanted.y() || menu->geometry().bottom() == bounds.bottom());
    menu->Hide();
  }
}

TEST_F(ThemedMenuTest, EscapeAndAClickOutsideCloseTheMenuWithoutRunningAnything) {
  int runs = 0;
  ThemedPopupMenu* menu = show({{QStringLiteral("Cut"), QIcon(), [&] { ++runs; }}}, {30, 30});
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());

  menu = show({{QStringLiteral("Cut"), QIcon(), [&] { ++runs; }}}, {30, 30});
  // An open popup receives clicks made outside it, with positions beyond its own size. Pointing 50
  // pixels past its corner imitates such a click.
  QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(menu->width() + 50, menu->height() + 50));
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(runs, 0);
}

// Nothing is highlighted at first. The first Down passes the disabled row 0 and lands on row 1,
// the second passes the separator at 2 and lands on row 3, whose action Return runs.
TEST_F(ThemedMenuTest, KeyboardMovesOverSelectableRowsAndReturnChooses) {
  QString chosen;
  ThemedPopupMenu* menu =
      show({{QStringLiteral("Locked"), QIcon(), [&] { chosen = "Locked"; }, true},
            {QStringLiteral("Copy"), QIcon(), [&] { chosen = "Copy"; }},
            {QString(), QIcon(), {}},
            {QStringLiteral("Paste"), QIcon(), [&] { chosen = "Paste"; }}},
           {30, 30});
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_TRUE(menu->items()[1]->isHighlighted());
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_TRUE(menu->items()[3]->isHighlighted()) << "the separator is skipped";
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(chosen, QStringLiteral("Paste"));
  EXPECT_FALSE(menu->isVisible());
}

class EntryMenuTest : public ThemedMenuTest {
 protected:
  void SetUp() override {
    ThemedMenuTest::SetUp();
    entry = new ThemedMenuEntry(window.get());
    // This call selects the themed menu for right clicks. An entry that has no window set opens
    // Qt's standard menu instead, as a later test shows.
    entry->SetWindow(window.get());
    entry->setGeometry(10, 10, 300, 120);
    entry->show();
  }

  // Chooses a row of the entry's right-click menu as the user would.
  void choose(const QString& label) {
    // A scroll area handles mouse and context menu events through its viewport, so the event goes
    // there and not to the entry. A failed ASSERT below leaves only this helper, not the calling
    // test.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                            entry->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(entry->viewport(), &event);
    auto* menu = window->findChild<ThemedPopupMenu*>();
    ASSERT_TRUE(menu && menu->isVisible());
    for (ThemedMenuItem* item : menu->items())
      if (item->text() == label) {
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(10, 10));
        // A closed menu is deleted only later, through the event loop. If it were left, a second
        // choose() in the same test could find this hidden menu first and fail its visibility
        // check.
        delete menu;
        return;
      }
    FAIL() << "no row " << label.toStdString();
  }

  // Created with the window as its parent and destroyed with it, so the tests do not delete it.
  ThemedMenuEntry* entry = nullptr;
};

TEST_F(EntryMenuTest, MenuOffersTheFourEditingActionsNeverDisabled) {
  // With an empty clipboard and no selection, Cut, Copy and Paste have nothing to work on, yet
  // they must still be offered as enabled.
  QApplication::clipboard()->clear();
  const auto entries = entry->contextMenuEntries();
  QStringList labels;
  for (const auto& e : entries) {
    labels << e.Label;
    EXPECT_FALSE(e.Disabled);
  }
  EXPECT_EQ(labels, (QStringList{"Cut", "Copy", "Paste", "", "Select All"}));
  EXPECT_EQ(entries[0].Icon.name(), QStringLiteral("contentCut"));
  EXPECT_EQ(entries[4].Icon.name(), QStringLiteral("checkButton"));
}

TEST_F(EntryMenuTest, PasteReplacesTheSelectionLikeTheShortcut) {
  entry->setPlainText(QStringLiteral("hello wide world"));
  QTextCursor cursor = entry->textCursor();
  // In "hello wide world" the word starts at position 6 and ends before 10. Moving with KeepAnchor
  // leaves the anchor at 6 and so selects it.
  cursor.setPosition(6);
  cursor.setPosition(10, QTextCursor::KeepAnchor);  // "wide"
  entry->setTextCursor(cursor);
  QApplication::clipboard()->setText(QStringLiteral("small"));
  QString changedTo;
  // Connected after the text is set, so changedTo can only come from the paste. The signal carries
  // the whole new text, not the inserted part.
  QObject::connect(entry, &ThemedMenuEntry::changed, [&](const QString& t) { changedTo = t; });

  choose(QStringLiteral("Paste"));
  EXPECT_EQ(entry->toPlainText(), QStringLiteral("hello small world"));
  EXPECT_EQ(changedTo, QStringLiteral("hello small world"));
}

TEST_F(EntryMenuTest, SelectAllThenCutEmptiesTheInputIntoTheClipboard) {
  // setPlainText() also clears the undo history, so the undo at the end can only take back the
  // cut.
  entry->setPlainText(QStringLiteral("draft message"));
  choose(QStringLiteral("Select All"));
  EXPECT_EQ(entry->textCursor().selectedText(), QStringLiteral("draft message"));
  choose(QStringLiteral("Cut"));
  EXPECT_TRUE(entry->toPlainText().isEmpty());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("draft message"));
  // Undo works as after the keyboard shortcut.
  entry->undo();
  EXPECT_EQ(entry->toPlainText(), QStringLiteral("draft message"));
}

TEST_F(EntryMenuTest, WithoutAWindowTheStandardMenuOpensWithoutBlocking) {
  // Lives on the stack as a child of the window. It is destroyed when the test body ends, before
  // the fixture's window, and so leaves its parent in time.
  ThemedMenuEntry bare(window.get());
  bare.setGeometry(10, 150, 200, 100);
  bare.show();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), bare.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(bare.viewport(), &event);  // returns: no nested event loop
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(menu);
  EXPECT_FALSE(window->findChild<ThemedPopupMenu*>());
  menu->close();
}

TEST_F(EntryMenuTest, InputShowsAtLeastFourRowsAndWraps) {
  const int line = entry->fontMetrics().lineSpacing();
  EXPECT_GE(entry->minimumSizeHint().height(), 4 * line);
  EXPECT_EQ(entry->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_TRUE(entry->tabChangesFocus());
  entry->SetPlaceHolder(QStringLiteral("Type your message here..."));
  EXPECT_EQ(entry->placeholderText(), QStringLiteral("Type your message here..."));
  EXPECT_EQ(entry->accessibleName(), QStringLiteral("Type your message here..."));
}

}  // namespace
}  // namespace parlenza::ui
