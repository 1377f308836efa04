// Searching the chats and renaming one, as the user sees it: Ctrl+F, the hits in the
// sidebar, the match marked in the opened chat, F3 / Shift+F3, Escape; the rename dialog.

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <QLineEdit>
#include <QScrollBar>

#include "appcore/conversation_controller.h"
#include "chat/display_text.h"
#include "chat/history_codec.h"
#include "gui_harness.h"
#include "ui/widgets/long_text_view.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/themed_menu.h"

namespace parlenza::test {
namespace {

chat::ChatSession session(std::string id, std::string title, int count,
                          std::map<int, std::string> special) {
  chat::ChatSession s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.created = base::Timestamp::fromUnix(1'700'000'000);
  for (int i = 0; i < count; ++i) {
    std::string text = special.count(i) ? special[i]
                                        : "Message number " + std::to_string(i) +
                                              " with a few words of filler text to give it height.";
    s.messages.push_back({i % 2 ? chat::kRoleAssistant : chat::kRoleUser, text,
                          base::Timestamp::fromUnix(1'700'000'000 + i)});
  }
  return s;
}

class SearchUiTest : public ::testing::Test {
 protected:
  virtual chat::ChatHistoryFile storedChats() {
    chat::ChatHistoryFile file;
    // The long chat's first match lies far above the rows a chat opens with.
    file.sessions.push_back(
        session("long", "Travel plans", 60,
                {{3, "Die **Straßenbahn** nach KÖLN fährt um 9 Uhr."}, {50, "Zurück aus Köln."}}));
    file.sessions.push_back(session("rust", "Rust", 4, {{1, "Use `tokio` here."}}));
    file.sessions.push_back(session("open", "Open chat", 2, {}));
    file.currentSessionID = "open";
    return file;
  }

  void SetUp() override {
    h = std::make_unique<GuiHarness>(GuiHarnessOptions().noServer());
    h->gui->core().conversation().restore(storedChats());
    h->gui->prepareRun();
    // Keys reach shortcuts and the focus only in the active window.
    h->gui->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h->gui->window()));
    sidebar = h->gui->sidebar();
    field = sidebar->searchField();
  }

  // The message texts that show a marked (selected) match.
  std::vector<ui::MarkdownView*> marked() {
    std::vector<ui::MarkdownView*> out;
    for (auto* v : chatContent(*h)->findChildren<ui::MarkdownView*>())
      if (v->isVisible() && !v->selectedText().isEmpty()) out.push_back(v);
    return out;
  }
  bool inView(QWidget* w) {
    QScrollArea* area = chatContainer(*h);
    const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return r.intersects(area->viewport()->rect());
  }
  QWidget* window() { return h->gui->window(); }

  std::unique_ptr<GuiHarness> h;
  ui::Sidebar* sidebar = nullptr;
  QLineEdit* field = nullptr;
};

TEST_F(SearchUiTest, FindOpenStepAndEnd) {
  EXPECT_EQ(field->accessibleName(), QStringLiteral("Search chats"));
  EXPECT_FALSE(historyContainer(*h)->isVisible());

  // Ctrl+F, from the message input, shows the panel and puts the caret in the field.
  QTest::keyClick(inputEntry(*h), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(historyContainer(*h)->isVisible());
  EXPECT_TRUE(field->hasFocus());

  QTest::keyClicks(field, "koln");  // the accent counts: nothing
  ASSERT_TRUE(waitUntil([&] { return sidebar->searchSummaryLabel()->text() == "No chats found"; }));
  EXPECT_TRUE(sidebar->searchHits().empty());
  EXPECT_FALSE(sidebar->chatList()->isVisible());

  field->setText(QStringLiteral("köln"));
  ASSERT_TRUE(waitUntil([&] { return sidebar->searchHits().size() == 1; }));
  EXPECT_EQ(sidebar->searchSummaryLabel()->text(), QStringLiteral("1 chat found"));
  ui::SidebarSearchHit* hit = sidebar->searchHits()[0];
  EXPECT_EQ(hit->titleLabel()->text(), QStringLiteral("Travel plans"));
  EXPECT_FALSE(hit->dayLabel()->text().isEmpty());
  // The first match, in bold, inside a line of its message; read as plain words.
  EXPECT_EQ(hit->excerptLabel()->text(),
            QStringLiteral("Die **Straßenbahn** nach <b>KÖLN</b> fährt um 9 Uhr."));
  EXPECT_EQ(hit->excerptLabel()->accessibleName(),
            QStringLiteral("Die **Straßenbahn** nach KÖLN fährt um 9 Uhr."));
  EXPECT_TRUE(hit->accessibleName().startsWith(QStringLiteral("Travel plans, ")));
  EXPECT_TRUE(hit->accessibleName().contains(QStringLiteral("KÖLN")));
  if (const char* dir = std::getenv("PARLENZA_SHOTS"))
    window()->grab().save(QString(dir) + "/search.png");

  // Opening the hit scrolls to the message, far up the chat, and marks the match.
  QTest::mouseClick(hit, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(h->gui->core().conversation().currentSessionID(), "long");
  ASSERT_TRUE(waitUntil([&] { return marked().size() == 1; }));
  ui::MarkdownView* first = marked()[0];
  EXPECT_EQ(first->selectedText(), QStringLiteral("KÖLN"));
  ASSERT_TRUE(waitUntil([&] { return inView(first); }));
  QTest::qWait(50);
  EXPECT_TRUE(inView(first)) << "nothing scrolls the view back to the bottom";
  if (const char* dir = std::getenv("PARLENZA_SHOTS"))
    window()->grab().save(QString(dir) + "/search-open.png");

  // F3 goes to the next match, Shift+F3 back; the hits stay.
  QTest::keyClick(window(), Qt::Key_F3);
  ASSERT_TRUE(waitUntil([&] { return marked().size() == 1 && marked()[0] != first; }));
  ui::MarkdownView* second = marked()[0];
  EXPECT_EQ(second->selectedText(), QStringLiteral("Köln"));
  EXPECT_TRUE(waitUntil([&] { return inView(second); }));
  QTest::keyClick(window(), Qt::Key_F3, Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([&] { return marked().size() == 1 && marked()[0] == first; }));
  EXPECT_EQ(sidebar->searchHits().size(), 1u);

  // Escape ends the search: the list is back, the field empty, nothing marked.
  inputEntry(*h)->setFocus();
  QTest::keyClick(inputEntry(*h), Qt::Key_Escape);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(sidebar->chatList()->isVisible());
  EXPECT_FALSE(sidebar->searchScroll()->isVisible());
  EXPECT_TRUE(marked().empty());
  EXPECT_EQ(sidebar->chatList()->chatModel()->rowCount(), 3);
}

TEST_F(SearchUiTest, EscapeInTheFieldEndsTheSearchAndReturnOpensTheFirstHit) {
  QTest::keyClick(window(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(field, "TOKIO");
  ASSERT_TRUE(waitUntil([&] { return sidebar->searchHits().size() == 1; }));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(h->gui->core().conversation().currentSessionID(), "rust");
  ASSERT_TRUE(waitUntil([&] { return marked().size() == 1; }));
  EXPECT_EQ(marked()[0]->selectedText(), QStringLiteral("tokio"));

  field->setFocus();
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(sidebar->chatList()->isVisible());
  EXPECT_TRUE(inputEntry(*h)->hasFocus());
  // Its clear button goes with the text (it stayed beside the empty field).
  for (QAction* action : field->actions())
    EXPECT_FALSE(action->isVisible()) << action->text().toStdString();
}

// A reply beyond the Markdown limit, with a word half-way through the part that is shown
// and once more past it.
class SearchLongMessageTest : public SearchUiTest {
 protected:
  chat::ChatHistoryFile storedChats() override {
    std::string filler;
    while (filler.size() < 80'000) filler += "Words about the weather, é and ü, on a line.\n";
    reply = filler + "We sailed to Zanzibar at dawn.\n" + filler +
            std::string(chat::kPlainDisplayBytes, 'x') + " zanzibar again";
    chat::ChatHistoryFile file;
    file.sessions.push_back(session("big", "Long reply", 2, {{1, reply}}));
    file.sessions.push_back(session("open", "Open chat", 2, {}));
    file.currentSessionID = "open";
    return file;
  }
  std::string reply;
};

TEST_F(SearchLongMessageTest, AMatchInAMessageShownAsPlainTextIsMarkedThere) {
  ASSERT_GT(reply.size(), chat::kMarkdownDisplayLimit);
  QTest::keyClick(window(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(field, "ZANZIBAR");
  ASSERT_TRUE(waitUntil([&] { return sidebar->searchHits().size() == 1; }));
  QTest::keyClick(field, Qt::Key_Return);
  ui::LongTextView* plain = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* v : chatContent(*h)->findChildren<ui::LongTextView*>())
      if (v->isVisible() && v->hasSelection()) plain = v;
    return plain != nullptr;
  }));
  EXPECT_EQ(plain->selectedText(), "Zanzibar");
  // The marked word is in view (the long message is far taller than the view).
  const std::size_t at = reply.find("Zanzibar");
  const QRect mark = plain->selectRange(at, at + 8);
  QScrollArea* area = chatContainer(*h);
  ASSERT_TRUE(waitUntil([&] {
    return area->viewport()->rect().contains(plain->mapTo(area->viewport(), mark.center()));
  }));
  if (const char* dir = std::getenv("PARLENZA_SHOTS"))
    window()->grab().save(QString(dir) + "/search-long-message.png");

  // The next match lies past the part shown: nothing is marked, the view goes to the message.
  QTest::keyClick(window(), Qt::Key_F3);
  ASSERT_TRUE(waitUntil([&] { return !plain->hasSelection(); }));

  // Escape ends the search and leaves nothing marked.
  QTest::keyClick(window(), Qt::Key_F3, Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([&] { return plain->selectedText() == "Zanzibar"; }));
  inputEntry(*h)->setFocus();
  QTest::keyClick(inputEntry(*h), Qt::Key_Escape);
  EXPECT_FALSE(plain->hasSelection());
}

TEST_F(SearchUiTest, TheClearButtonShowsWhileTheFieldHoldsTextAndEmptiesIt) {
  auto clearButton = [&]() -> QAbstractButton* {
    for (auto* b : field->findChildren<QAbstractButton*>())
      if (b->accessibleName() == QStringLiteral("Clear search")) return b;
    return nullptr;
  };
  ASSERT_NE(clearButton(), nullptr);
  EXPECT_FALSE(clearButton()->isVisible());
  QTest::keyClick(window(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(field, "tokio");
  ASSERT_TRUE(waitUntil([&] { return sidebar->searchHits().size() == 1; }));
  ASSERT_TRUE(clearButton()->isVisible());
  EXPECT_EQ(clearButton()->toolTip(), QStringLiteral("Clear search"));
  QTest::mouseClick(clearButton(), Qt::LeftButton);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_FALSE(clearButton()->isVisible());
  EXPECT_TRUE(sidebar->chatList()->isVisible());
}

TEST_F(SearchUiTest, RenameFromTheRowMenu) {
  h->gui->toggleHistory();
  ui::ChatListView* list = sidebar->chatList();
  const int row = list->chatModel()->rowOf("rust");
  ASSERT_GE(row, 0);
  ui::ThemedPopupMenu* menu = list->showMenu(row);
  ASSERT_TRUE(menu);
  for (ui::ThemedMenuItem* item : menu->items())
    if (item->text() == "Rename Chat") QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(10, 10));
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = findDialog("Rename Chat")) != nullptr; }));
  auto* edit = dialog->findChild<QLineEdit*>("renameChatField");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->text(), QStringLiteral("Rust"));
  EXPECT_EQ(edit->accessibleName(), QStringLiteral("Chat title"));
  edit->setText(QStringLiteral("Async Rust — Ærø notes"));
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return findDialog("Rename Chat") == nullptr; }));

  QStringList titles;
  for (int r = 0; r < list->chatModel()->rowCount(); ++r)
    titles << QString::fromStdString(list->chatModel()->chat(r).title);
  EXPECT_EQ(titles, (QStringList{"Travel plans", "Async Rust — Ærø notes", "Open chat"}));
  h->gui->core().writeQueue().flush();
  auto text = readFile(h->dir.file("chat_history.json"));
  ASSERT_TRUE(text);
  auto stored = chat::decodeChatHistory(*text);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sessions[1].title, "Async Rust — Ærø notes");

  // Cancelling leaves the title as it is.
  menu = list->showMenu(1);
  for (ui::ThemedMenuItem* item : menu->items())
    if (item->text() == "Rename Chat") QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(waitUntil([&] { return (dialog = findDialog("Rename Chat")) != nullptr; }));
  dialog->findChild<QLineEdit*>("renameChatField")->setText("Something else");
  QTest::mouseClick(findButton(dialog, "Cancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return findDialog("Rename Chat") == nullptr; }));
  EXPECT_EQ(h->gui->core().conversation().findSession("rust")->title, "Async Rust — Ærø notes");
}

}  // namespace
}  // namespace parlenza::test
