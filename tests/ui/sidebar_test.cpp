// The chat-history sidebar: rows, their menus, the panel menu, colours and keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "ui/theme/theme.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/themed_menu.h"

namespace parlenza::ui {
namespace {

// Drives a Sidebar inside a shown window and checks what it draws, which menus it offers and which
// callbacks it runs. Tests hand rows to show(), which passes them to SetChats and lets pending
// events run, then send mouse, key or context menu events and read the outcome from the model, the
// view or the variables the callbacks write to. Menus are looked up as children of the window, so
// a test that opens several in turn has a closed one deleted before it looks for the next.
class SidebarTest : public ::testing::Test {
 protected:
  // Runs once, before any widget of the suite is made. The colour test compares exact values, so
  // the theme has to be in place by then.
  static void SetUpTestSuite() { applyTheme(*qApp); }

  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(800, 600);  // room for a row menu to the right of the panel
    sidebar = NewSidebar([this] { ++newChats; });
    // From here the window owns the sidebar and deletes it at the end of the test; the fixture
    // keeps only a plain pointer.
    sidebar->setParent(window.get());
    sidebar->SetWindow(window.get());
    sidebar->setGeometry(0, 0, 300, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The id is derived from the title: "Chat" gets "id-Chat", the value a test passes as activeID
  // to make that row the open one. Titles within one list must differ, or two rows would share an
  // id.
  static Sidebar::ChatRow chat(const std::string& title, ChatItemCallbacks callbacks = {},
                               base::Timestamp time = base::Timestamp::now()) {
    return {"id-" + title, title, time, std::move(callbacks)};
  }

  // An empty activeID matches no row. Events are processed before returning, so that the row
  // rectangles a test reads next belong to the new rows.
  void show(const std::vector<Sidebar::ChatRow>& chats, const std::string& activeID = "") {
    sidebar->SetChats(chats, activeID, window.get());
    QApplication::processEvents();
  }

  ChatListView* list() const { return sidebar->chatList(); }
  ChatListModel* model() const { return list()->chatModel(); }
  QWidget* viewport() const { return list()->viewport(); }

  void click(const QPoint& at) { QTest::mouseClick(viewport(), Qt::LeftButton, {}, at); }

  // Returns the first menu found, or null if there is none. A menu that is closed but not yet
  // deleted is still a child of the window and would be found too.
  ThemedPopupMenu* openMenu() { return window->findChild<ThemedPopupMenu*>(); }

  // A separator comes out as an empty string, so the row menu reads as five entries, the fourth of
  // them "".
  static QStringList labels(ThemedPopupMenu* menu) {
    QStringList out;
    for (ThemedMenuItem* item : menu->items()) out << item->text();
    return out;
  }

  // Returns straight after the click: the action may change or close the menu, so its items are
  // not walked any further. An unknown label fails the test but does not stop it.
  static void choose(ThemedPopupMenu* menu, const QString& label) {
    for (ThemedMenuItem* item : menu->items())
      if (item->text() == label) return QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(10, 10));
    ADD_FAILURE() << "no row " << label.toStdString();
  }

  // The event carries the same point twice, in the widget's own coordinates and in screen
  // coordinates. sendEvent delivers it before returning and takes no ownership, so it can live on
  // the stack.
  void rightClick(QWidget* on) {
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, on->mapToGlobal(at));
    QApplication::sendEvent(on, &event);
  }

  std::unique_ptr<QWidget> window;
  Sidebar* sidebar = nullptr;
  int newChats = 0;
};

TEST_F(SidebarTest, PanelHasItsFixedPartsAndMinimumSize) {
  EXPECT_EQ(sidebar->minimumSizeHint(), QSize(280, 400));
  QStringList texts;
  for (QLabel* label : sidebar->findChildren<QLabel*>()) texts << label->text();
  // The footer names the release the About dialog and `--version` name.
  for (const char* text : {"Chat History", "• • •", "Parlenza", "v1.1.0"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  EXPECT_EQ(list()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(list()->accessibleName(), QStringLiteral("Chats"));

  CustomIconButton* newChat = sidebar->newChatButton();
  EXPECT_EQ(newChat->toolTip(), QStringLiteral("Start new conversation"));
  EXPECT_EQ(newChat->accessibleName(), QStringLiteral("Start new conversation"));
  EXPECT_EQ(newChat->icon().name(), QStringLiteral("contentAdd"));
  // The click runs the action given to NewSidebar in SetUp, which adds one to newChats.
  QTest::mouseClick(newChat, Qt::LeftButton);
  EXPECT_EQ(newChats, 1);
}

TEST_F(SidebarTest, LongTitlesAreCutAtTwentyEightBytesAndShownWholeAsATip) {
  struct Case {
    std::string title;
    std::string shown;
  };
  const std::string exactly28(28, 'a');
  const std::string is29(29, 'b');
  // "é" takes two bytes; the one at bytes 24-25 would be split by a 25-byte cut.
  const std::string accented = std::string(24, 'c') + "é" + std::string(10, 'd');
  // 28 bytes still fit whole. 29 bytes are cut to 25 plus three dots, 28 again. The accented title
  // has 24 + 2 + 10 = 36 bytes; its cut moves back from 25 to 24 to keep the "é" whole, which
  // gives 27 bytes with the dots.
  const std::vector<Case> cases{{exactly28, exactly28},
                                {is29, std::string(25, 'b') + "..."},
                                {accented, std::string(24, 'c') + "..."}};
  std::vector<Sidebar::ChatRow> chats;
  for (const Case& c : cases) chats.push_back(chat(c.title));
  show(chats);
  ASSERT_EQ(model()->rowCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[static_cast<std::size_t>(i)];
    EXPECT_EQ(model()->shownTitle(i).toStdString(), c.shown);
    EXPECT_EQ(model()->chat(i).title, c.title) << "the stored title is kept";
    const QString tip = model()->index(i).data(Qt::ToolTipRole).toString();
    // Only a shortened title has a tip; for one shown whole the tip is empty.
    EXPECT_EQ(tip.toStdString(), c.shown == c.title ? "" : c.title);
  }
}

TEST_F(SidebarTest, RowTimesUseTheChatListFormatAndAreReadWithTheTitle) {
  // A fixed clock keeps the day names stable. This moment is 15:06:40 UTC, so one minute earlier
  // is still the same day in time zones offset by whole quarter hours, and one day earlier is the
  // day before.
  const base::Timestamp now = base::Timestamp::fromUnix(1750000000);
  sidebar->setNowProvider([now] { return now; });
  show({chat("Today", {}, now.addSeconds(-60)), chat("Yesterday", {}, now.addDays(-1))});
  EXPECT_TRUE(model()->timeText(0).startsWith(QStringLiteral("Today, ")));
  EXPECT_TRUE(model()->timeText(1).startsWith(QStringLiteral("Yesterday, ")));
  EXPECT_EQ(model()->index(1).data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("Yesterday, ") + model()->timeText(1));
}

TEST_F(SidebarTest, RowMenuOffersDuplicateRenameExportAndDeleteBelowTheButton) {
  QStringList calls;
  ChatItemCallbacks callbacks;
  callbacks.OnTapped = [&] { calls << "open"; };
  callbacks.OnDuplicate = [&] { calls << "duplicate"; };
  callbacks.OnExport = [&] { calls << "export"; };
  callbacks.OnDelete = [&] { calls << "delete"; };
  callbacks.OnRename = [&] { calls << "rename"; };
  show({chat("Chat", callbacks)});
  const QRect button = list()->menuButtonRect(0);
  // The centre of this rectangle is clicked below; with an empty one the clicks would land
  // somewhere else.
  ASSERT_FALSE(button.isEmpty());
  EXPECT_TRUE(list()->rowRect(0).contains(button));

  click(button.center());
  ThemedPopupMenu* menu = openMenu();
  ASSERT_TRUE(menu && menu->isVisible());
  EXPECT_EQ(labels(menu), (QStringList{"Duplicate Chat", "Rename Chat", "Export as Markdown", "",
                                       "Delete Chat"}));
  EXPECT_EQ(menu->items()[0]->isSeparator(), false);
  EXPECT_TRUE(menu->items()[3]->isSeparator());
  // QRect::bottom() is the last pixel row inside the rectangle, so the + 1 puts the menu on the
  // first row beneath the button.
  EXPECT_EQ(menu->pos(), viewport()->mapToGlobal(QPoint(button.left(), button.bottom() + 1)));
  EXPECT_TRUE(calls.isEmpty()) << "the menu button does not open the chat";

  for (const char* label : {"Duplicate Chat", "Rename Chat", "Export as Markdown", "Delete Chat"}) {
    click(button.center());
    choose(openMenu(), QString::fromLatin1(label));
    // A deferred delete is not carried out by ordinary event processing here, so it is forced.
    // Otherwise openMenu() could return the closed menu in the next round.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The entries follow the order of the clicks. No "open" among them shows that pressing the
  // button never counted as a tap on the row.
  EXPECT_EQ(calls, (QStringList{"duplicate", "rename", "export", "delete"}));

  click(list()->rowRect(0).topLeft() + QPoint(10, 10));
  EXPECT_EQ(calls.last(), QStringLiteral("open"));
  // Below the last row nothing is opened.
  click(QPoint(10, list()->rowRect(0).bottom() + 40));
  // Four menu actions and one tap on the row make five; the click beneath the row added nothing.
  EXPECT_EQ(calls.size(), 5);
}

TEST_F(SidebarTest, RightClickAnywhereOffersDeleteAll) {
  int deleteAll = 0;
  sidebar->SetOnDeleteAllChats([&] { ++deleteAll; });
  show({chat("Chat")});
  // The list's viewport and the panel around it receive events separately, so both are tried. The
  // cast gives the two entries one common type.
  for (QWidget* target : {viewport(), static_cast<QWidget*>(sidebar)}) {
    rightClick(target);
    ThemedPopupMenu* menu = openMenu();
    ASSERT_TRUE(menu && menu->isVisible());
    EXPECT_EQ(labels(menu), QStringList{"Delete All Chat History"});
    EXPECT_EQ(menu->items()[0]->accessibleName(), QStringLiteral("Delete All Chat History"));
    choose(menu, QStringLiteral("Delete All Chat History"));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(deleteAll, 2);
}

TEST_F(SidebarTest, EmptyListStillOffersDeleteAllWhichMayDoNothing) {
  rightClick(sidebar);
  ThemedPopupMenu* menu = openMenu();
  ASSERT_TRUE(menu);
  choose(menu, QStringLiteral("Delete All Chat History"));  // no action set: nothing happens
  // Choosing a row closes the menu even without an action to run. This is read before deferred
  // deletes are forced.
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(SidebarTest, RowColoursFollowThePointerUnlessActive) {
  show({chat("Chat"), chat("Other")});
  // These must equal the theme's row colours exactly, since they are also compared with drawn
  // pixels further down.
  const QColor normal(40, 55, 75), hover(50, 70, 95), active(60, 90, 130);
  const QPoint inside = list()->rowRect(0).center();
  EXPECT_EQ(list()->rowBackground(0), normal);
  QTest::mouseMove(viewport(), inside);
  EXPECT_EQ(list()->hoveredRow(), 0);
  EXPECT_EQ(list()->rowBackground(0), hover);
  EXPECT_EQ(list()->rowBackground(1), normal);
  // The leave event is sent by hand, and to the viewport, because that is the widget that got the
  // mouse move.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(viewport(), &leave);
  EXPECT_EQ(list()->rowBackground(0), normal);

  show({chat("Chat"), chat("Other")}, "id-Chat");
  EXPECT_EQ(list()->rowBackground(0), active);
  QTest::mouseMove(viewport(), inside);
  EXPECT_EQ(list()->rowBackground(0), active) << "the open chat ignores the pointer";
  // Ends the hover before the picture is taken. It also matters at the end of the test, where row
  // 0 is no longer active and would show the hover colour instead of the normal one.
  QApplication::sendEvent(viewport(), &leave);

  // Drawn: the row's colour at its edge, the title in the theme's text colour.
  const QImage image = viewport()->grab().toImage();
  const QRect row = list()->rowRect(0);
  // Two pixels below the top edge lies above the text, so the sample is pure background.
  EXPECT_EQ(image.pixelColor(row.center().x(), row.top() + 2), active);
  EXPECT_EQ(image.pixelColor(list()->rowRect(1).center().x(), list()->rowRect(1).top() + 2),
            normal);
  // Scans the upper left quarter of the row and stops at the first bright pixel. The active
  // background has a lightness of (130 + 60) / 2 = 95, so only the title can exceed 200.
  bool titleDrawn = false;
  for (int x = row.left(); x < row.center().x() && !titleDrawn; ++x)
    for (int y = row.top(); y < row.center().y() && !titleDrawn; ++y)
      titleDrawn = image.pixelColor(x, y).lightness() > 200;
  EXPECT_TRUE(titleDrawn);

  show({chat("Chat"), chat("Other")}, "id-Other");
  EXPECT_EQ(list()->rowBackground(0), normal);
  EXPECT_EQ(list()->rowBackground(1), active);
}

TEST_F(SidebarTest, RowsAreReachableByKeyboard) {
  std::vector<std::string> opened;
  const auto opening = [&](const std::string& title) {
    ChatItemCallbacks callbacks;
    // The title is captured by value because the callback outlives this call; the shared list is
    // captured by reference.
    callbacks.OnTapped = [&opened, title] { opened.push_back(title); };
    return chat(title, callbacks);
  };
  show({opening("First"), opening("Second")});
  EXPECT_NE(list()->focusPolicy() & Qt::TabFocus, 0);
  list()->setFocus(Qt::TabFocusReason);
  // Nothing has set a current row before this; taking the focus does.
  ASSERT_EQ(list()->currentIndex().row(), 0) << "Tab lands on the first chat";
  QTest::keyClick(list(), Qt::Key_Return);
  QTest::keyClick(list(), Qt::Key_Down);
  QTest::keyClick(list(), Qt::Key_Space);
  // Return opened row 0, Down moved to row 1 and Space opened that one.
  EXPECT_EQ(opened, (std::vector<std::string>{"First", "Second"}));
  QTest::keyClick(list(), Qt::Key_Menu);
  ASSERT_TRUE(openMenu());
  EXPECT_EQ(labels(openMenu()).size(), 5);
  openMenu()->close();
  // The closed menu must be gone before the next key is tried, or the check after it would pass on
  // the old menu. The count of menus at the end relies on this as well.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(openMenu());
  openMenu()->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The window system sends the Menu key as a context menu of the keyboard, then the key
  // itself: one row menu opens (the panel's Delete All Chat History opened instead).
  const QPoint atRow = list()->rowRect(1).center();
  QContextMenuEvent fromKey(QContextMenuEvent::Keyboard, atRow, viewport()->mapToGlobal(atRow));
  QApplication::sendEvent(list(), &fromKey);
  QTest::keyClick(list(), Qt::Key_Menu);
  const auto menus = window->findChildren<ThemedPopupMenu*>();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(labels(menus[0]), (QStringList{"Duplicate Chat", "Rename Chat", "Export as Markdown",
                                           "", "Delete Chat"}));
}

TEST_F(SidebarTest, ARowMayRebuildTheListFromItsOwnAction) {
  ChatItemCallbacks callbacks;
  // SetChats replaces the very row whose OnTapped is still running, so the list must not depend on
  // that row once the callback has begun.
  callbacks.OnTapped = [&] { sidebar->SetChats({chat("Rebuilt")}, "", window.get()); };
  show({chat("First"), chat("Second", callbacks)});
  click(list()->rowRect(1).topLeft() + QPoint(10, 10));
  QApplication::processEvents();
  ASSERT_EQ(model()->rowCount(), 1);
  EXPECT_EQ(model()->chat(0).title, "Rebuilt");
}

TEST_F(SidebarTest, SettingTheSameChatsRedrawsOnlyWhatChangedAndARebuildKeepsThePlace) {
  // One timestamp for all rows, so that a repeated SetChats differs only in what the test changes
  // on purpose.
  const base::Timestamp t = base::Timestamp::now();
  std::vector<std::string> opened;
  // The id is given apart from the title, so a chat can be renamed and stay the same chat. The
  // callback records both, which would reveal an action left over from before a rename.
  const auto row = [&](const std::string& id, const std::string& title) {
    ChatItemCallbacks callbacks;
    callbacks.OnTapped = [&opened, id, title] { opened.push_back(id + ":" + title); };
    return Sidebar::ChatRow{id, title, t, callbacks};
  };
  std::vector<Sidebar::ChatRow> many;
  for (int i = 0; i < 200; ++i)
    many.push_back(row("c" + std::to_string(i), "Chat " + std::to_string(i)));
  show(many, "c1");
  // The spies start after the first fill, so the reset that made the list is not counted.
  QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);

  // A reply renamed "c5" and the open chat is now "c3": rows 1 to 5 are redrawn, no more.
  many[5] = row("c5", "Renamed");
  show(many, "c3");
  EXPECT_EQ(resets.count(), 0);
  // Row 1 loses the active mark, row 3 gains it and row 5 has a new title. A single signal spans
  // the lowest to the highest of them, rows 2 and 4 included.
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 5);
  EXPECT_EQ(model()->activeRow(), 3);
  EXPECT_EQ(model()->shownTitle(5), QStringLiteral("Renamed"));

  // Scrolled down with the keyboard on "c150": a new chat at the front rebuilds the
  // list, and the keyboard stays on "c150" and the list where it was.
  list()->setCurrentIndex(model()->index(150));
  list()->scrollTo(model()->index(150), QAbstractItemView::PositionAtTop);
  const int scroll = list()->verticalScrollBar()->value();
  // At zero, the later comparison of scroll positions would also hold for a list that had jumped
  // back to the top.
  ASSERT_GT(scroll, 0);
  many.insert(many.begin(), row("new", "New"));
  show(many, "new");
  EXPECT_EQ(resets.count(), 1);
  // The current row is found again by its chat, not its number: 150 plus the one inserted in front
  // is 151.
  EXPECT_EQ(list()->currentIndex().row(), 151);
  EXPECT_EQ(list()->verticalScrollBar()->value(), scroll);
  EXPECT_EQ(model()->activeRow(), 0);

  // The rows run the actions they were last given.
  many[6] = row("c5", "Renamed again");
  show(many, "new");
  list()->open(6);
  EXPECT_EQ(opened, (std::vector<std::string>{"c5:Renamed again"}));
}

TEST_F(SidebarTest, ThousandsOfChatsMakeNoWidgetPerChat) {
  const auto widgets = [&] { return list()->findChildren<QWidget*>().size(); };
  show({chat("One")});
  // The count for one row is the baseline; it takes in the widgets the view has anyway, such as
  // its viewport.
  const auto few = widgets();
  std::vector<Sidebar::ChatRow> many;
  for (int i = 0; i < 5000; ++i) many.push_back(chat("Chat " + std::to_string(i)));
  show(many);
  EXPECT_EQ(model()->rowCount(), 5000);
  EXPECT_EQ(widgets(), few);
  // The last one is reached by scrolling, and drawn where the view says.
  list()->scrollToBottom();
  QApplication::processEvents();
  EXPECT_TRUE(viewport()->rect().intersects(list()->rowRect(4999)));
  // Goes from row to rectangle and back to the row, which shows that drawing and hit testing agree
  // at the far end of the list.
  EXPECT_EQ(list()->indexAt(list()->rowRect(4999).center()).row(), 4999);
}

}  // namespace
}  // namespace parlenza::ui
