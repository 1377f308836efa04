// The chat-history sidebar: rows, their menus, the panel menu, colours and keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include "ui/theme/theme.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/themed_menu.h"

namespace parlenza::ui {
namespace {

class SidebarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { applyTheme(*qApp); }

  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(800, 600);  // room for a row menu to the right of the panel
    sidebar = NewSidebar([this] { ++newChats; });
    sidebar->setParent(window.get());
    sidebar->SetWindow(window.get());
    sidebar->setGeometry(0, 0, 300, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  SidebarChatItem* add(const std::string& title, ChatItemCallbacks callbacks = {}) {
    SidebarChatItem* row =
        sidebar->AddChat("id-" + title, title, base::Timestamp::now(), callbacks, window.get());
    QApplication::processEvents();
    return row;
  }

  ThemedPopupMenu* openMenu() { return window->findChild<ThemedPopupMenu*>(); }

  static QStringList labels(ThemedPopupMenu* menu) {
    QStringList out;
    for (ThemedMenuItem* item : menu->items()) out << item->text();
    return out;
  }

  static void choose(ThemedPopupMenu* menu, const QString& label) {
    for (ThemedMenuItem* item : menu->items())
      if (item->text() == label) return QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(10, 10));
    ADD_FAILURE() << "no row " << label.toStdString();
  }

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
  for (const char* text : {"Chat History", "• • •", "Parlenza", "v1.0.0"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  EXPECT_EQ(sidebar->chatScroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  CustomIconButton* newChat = sidebar->newChatButton();
  EXPECT_EQ(newChat->toolTip(), QStringLiteral("Start new conversation"));
  EXPECT_EQ(newChat->accessibleName(), QStringLiteral("Start new conversation"));
  EXPECT_EQ(newChat->icon().name(), QStringLiteral("contentAdd"));
  QTest::mouseClick(newChat, Qt::LeftButton);
  EXPECT_EQ(newChats, 1);
}

TEST_F(SidebarTest, LongTitlesAreCutAtTwentyEightBytes) {
  struct Case {
    std::string title;
    std::string shown;
  };
  const std::string exactly28(28, 'a');
  const std::string is29(29, 'b');
  // "é" takes two bytes; the one at bytes 24-25 would be split by a 25-byte cut.
  const std::string accented = std::string(24, 'c') + "é" + std::string(10, 'd');
  for (const Case& c : std::vector<Case>{{exactly28, exactly28},
                                         {is29, std::string(25, 'b') + "..."},
                                         {accented, std::string(24, 'c') + "..."}}) {
    SidebarChatItem* row = add(c.title);
    EXPECT_EQ(row->titleLabel()->text().toStdString(), c.shown);
    EXPECT_EQ(row->title(), c.title) << "the stored title is kept";
  }
}

TEST_F(SidebarTest, RowTimesUseTheChatListFormat) {
  const base::Timestamp now = base::Timestamp::fromUnix(1750000000);
  sidebar->setNowProvider([now] { return now; });
  SidebarChatItem* row = sidebar->AddChat("a", "Today", now.addSeconds(-60), {}, window.get());
  EXPECT_TRUE(row->timeLabel()->text().startsWith(QStringLiteral("Today, ")));
  row = sidebar->AddChat("b", "Yesterday", now.addDays(-1), {}, window.get());
  EXPECT_TRUE(row->timeLabel()->text().startsWith(QStringLiteral("Yesterday, ")));
  EXPECT_EQ(row->timeLabel()->font().pixelSize(), 10);
  EXPECT_EQ(row->timeLabel()->palette().color(QPalette::WindowText), QColor(140, 155, 170));
}

TEST_F(SidebarTest, RowMenuOffersDuplicateRenameExportAndDeleteBelowTheButton) {
  QStringList calls;
  ChatItemCallbacks callbacks;
  callbacks.OnTapped = [&] { calls << "open"; };
  callbacks.OnDuplicate = [&] { calls << "duplicate"; };
  callbacks.OnExport = [&] { calls << "export"; };
  callbacks.OnDelete = [&] { calls << "delete"; };
  callbacks.OnRename = [&] { calls << "rename"; };
  SidebarChatItem* row = add("Chat", callbacks);

  QTest::mouseClick(row->menuButton(), Qt::LeftButton);
  ThemedPopupMenu* menu = openMenu();
  ASSERT_TRUE(menu && menu->isVisible());
  EXPECT_EQ(labels(menu), (QStringList{"Duplicate Chat", "Rename Chat", "Export as Markdown", "",
                                       "Delete Chat"}));
  EXPECT_EQ(menu->items()[0]->isSeparator(), false);
  EXPECT_TRUE(menu->items()[3]->isSeparator());
  EXPECT_EQ(menu->pos(), row->menuButton()->mapToGlobal(QPoint(0, row->menuButton()->height())));
  EXPECT_TRUE(calls.isEmpty()) << "the menu button does not open the chat";

  for (const char* label : {"Duplicate Chat", "Rename Chat", "Export as Markdown", "Delete Chat"}) {
    QTest::mouseClick(row->menuButton(), Qt::LeftButton);
    choose(openMenu(), QString::fromLatin1(label));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(calls, (QStringList{"duplicate", "rename", "export", "delete"}));

  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(calls.last(), QStringLiteral("open"));
}

TEST_F(SidebarTest, RightClickAnywhereOffersDeleteAll) {
  int deleteAll = 0;
  sidebar->SetOnDeleteAllChats([&] { ++deleteAll; });
  SidebarChatItem* row = add("Chat");
  for (QWidget* target :
       {static_cast<QWidget*>(row->titleLabel()), static_cast<QWidget*>(sidebar)}) {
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
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(SidebarTest, RowColoursFollowThePointerUnlessActive) {
  SidebarChatItem* row = add("Chat");
  const QColor normal(40, 55, 75), hover(50, 70, 95), active(60, 90, 130);
  EXPECT_EQ(row->backgroundColor(), normal);
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), row->mapToGlobal(QPointF(3, 3)));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &enter);
  EXPECT_EQ(row->backgroundColor(), hover);
  QApplication::sendEvent(row, &leave);
  EXPECT_EQ(row->backgroundColor(), normal);

  row->SetActive(true);
  EXPECT_EQ(row->backgroundColor(), active);
  QApplication::sendEvent(row, &enter);
  QApplication::sendEvent(row, &leave);
  EXPECT_EQ(row->backgroundColor(), active) << "the open chat ignores the pointer";
  const QImage image = row->grab().toImage();
  EXPECT_EQ(image.pixelColor(row->width() / 2, 2), active);
  EXPECT_EQ(row->titleLabel()->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  row->SetActive(false);
  EXPECT_EQ(row->backgroundColor(), normal);
}

TEST_F(SidebarTest, RowsAreReachableByKeyboard) {
  int opened = 0;
  ChatItemCallbacks callbacks;
  callbacks.OnTapped = [&] { ++opened; };
  SidebarChatItem* row = add("Chat", callbacks);
  EXPECT_NE(row->focusPolicy() & Qt::TabFocus, 0);
  EXPECT_NE(row->menuButton()->focusPolicy() & Qt::TabFocus, 0);
  EXPECT_FALSE(row->accessibleName().isEmpty());
  EXPECT_EQ(row->menuButton()->accessibleName(), QStringLiteral("Chat options"));
  QTest::keyClick(row, Qt::Key_Return);
  QTest::keyClick(row, Qt::Key_Space);
  EXPECT_EQ(opened, 2);
  QTest::keyClick(row, Qt::Key_Menu);
  ASSERT_TRUE(openMenu());
  EXPECT_EQ(labels(openMenu()).size(), 5);
}

TEST_F(SidebarTest, ARowMayRebuildTheListFromItsOwnAction) {
  ChatItemCallbacks callbacks;
  callbacks.OnTapped = [&] {
    sidebar->ClearChats();
    add("Rebuilt");
  };
  add("First");
  QPointer<SidebarChatItem> second = add("Second", callbacks);
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(10, 10));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(second.isNull());
  ASSERT_EQ(sidebar->chatItems().size(), 1u);
  EXPECT_EQ(sidebar->chatItems()[0]->title(), "Rebuilt");
}

TEST_F(SidebarTest, SettingTheChatsKeepsTheRowsOfChatsAlreadyShown) {
  const base::Timestamp t = base::Timestamp::now();
  std::vector<std::string> opened;
  const auto row = [&](const std::string& id, const std::string& title) {
    ChatItemCallbacks callbacks;
    callbacks.OnTapped = [&opened, id, title] { opened.push_back(id + ":" + title); };
    return Sidebar::ChatRow{id, title, t, callbacks};
  };
  sidebar->SetChats({row("a", "A"), row("b", "B"), row("c", "C")}, "b", window.get());
  const std::vector<SidebarChatItem*> before = sidebar->chatItems();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_TRUE(before[1]->isActive());
  QPointer<SidebarChatItem> gone = before[2];

  // A new chat at the front, "b" renamed and now open, "c" deleted.
  sidebar->SetChats({row("n", "New"), row("a", "A"), row("b", "B2")}, "n", window.get());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const std::vector<SidebarChatItem*> after = sidebar->chatItems();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1], before[0]);
  EXPECT_EQ(after[2], before[1]);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(after[2]->titleLabel()->text(), QStringLiteral("B2"));
  EXPECT_TRUE(after[2]->accessibleName().startsWith(QStringLiteral("B2, ")));
  EXPECT_TRUE(after[0]->isActive());
  EXPECT_FALSE(after[2]->isActive());
  // The list shows them top to bottom in that order, a gap between each two.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_LT(after[0]->y(), after[1]->y());
  EXPECT_EQ(after[2]->y() - after[1]->y() - after[1]->height(),
            after[1]->y() - after[0]->y() - after[0]->height());
  // A kept row runs the new actions.
  QTest::mouseClick(after[2], Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(opened, (std::vector<std::string>{"b:B2"}));
}

}  // namespace
}  // namespace parlenza::ui
