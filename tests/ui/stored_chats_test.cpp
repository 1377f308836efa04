// Stored chats through the window: deleting one or all (confirmed, declined, and never
// by a stray Return), the sidebar's highlight on the open chat, and the export.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <nlohmann/json.hpp>

#include "appcore/conversation_controller.h"
#include "chat/history_codec.h"
#include "gui_harness.h"
#include "ui/widgets/sidebar.h"

namespace parlenza::test {
namespace {

chat::ChatSession session(std::string id, std::string title) {
  chat::ChatSession s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.created = base::Timestamp::now();
  // The user message repeats the title, so a title such as "chat 1" is also part of the
  // conversation text. All three times are the same value.
  s.messages = {{"assistant", "welcome", s.created}, {"user", s.title, s.created}};
  return s;
}

class StoredChatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h = std::make_unique<GuiHarness>(GuiHarnessOptions().noServer());
    chat::ChatHistoryFile file;
    // The ids are 32 equal letters, so a test can rebuild them: i = 0 gives 32 times 'a' with
    // "chat 0", 'b' goes with "chat 1" and 'c' with "chat 2".
    for (int i = 0; i < 3; ++i)
      file.sessions.push_back(
          session(std::string(32, static_cast<char>('a' + i)), "chat " + std::to_string(i)));
    // The last chat starts as the open one, which is why the highlight test begins at "chat 2".
    file.currentSessionID = file.sessions[2].id;
    conversation().restore(file);
    h->gui->prepareRun();
  }
  appcore::ConversationController& conversation() { return h->gui->core().conversation(); }

  std::vector<std::string> storedTitles() {
    // Saves pass through a queue. Without draining it first, the read below could see the file as
    // it was before the latest change.
    h->gui->core().writeQueue().flush();
    std::vector<std::string> titles;
    auto text = readFile(h->dir.file("chat_history.json"));
    // A missing file and one that does not decode both give an empty list, the same result as a
    // file that holds no chats.
    if (!text) return titles;
    auto decoded = chat::decodeChatHistory(*text);
    if (!decoded) return titles;
    for (const auto& s : decoded->sessions) titles.push_back(s.title);
    return titles;
  }
  // Collects every highlighted row rather than stopping at the first, so comparing with a
  // one-element list also proves that no second row is lit.
  std::vector<std::string> activeRows() {
    std::vector<std::string> out;
    auto* sidebar = h->gui->sidebar();
    ui::ChatListModel* rows = sidebar->chatList()->chatModel();
    for (int row = 0; row < rows->rowCount(); ++row)
      if (rows->index(row).data(ui::ChatListModel::ActiveRole).toBool())
        out.push_back(rows->chat(row).title);
    return out;
  }

  std::unique_ptr<GuiHarness> h;
};

TEST_F(StoredChatsTest, DeletingAsksAndNeitherReturnNorEscapeSaysYes) {
  const std::string id = std::string(32, 'a');
  // Both keys can use the same chat because declining leaves it in place for the next pass.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    conversation().deleteChat(id);
    QDialog* d = findDialog("Delete Chat");
    ASSERT_NE(d, nullptr);
    QTest::keyClick(d, key);
    // The closed dialog must be gone before the next pass, or the search by title could find it
    // instead of the new one.
    ASSERT_TRUE(waitUntil([&] { return findDialog("Delete Chat") == nullptr; }));
    EXPECT_TRUE(conversation().findSession(id)) << "key " << key;
  }
  conversation().deleteChat(id);
  QDialog* d = findDialog("Delete Chat");
  ASSERT_NE(d, nullptr);
  findButton(d, "Yes")->click();
  EXPECT_FALSE(conversation().findSession(id));
  EXPECT_EQ(storedTitles(), (std::vector<std::string>{"chat 1", "chat 2"}));

  // Deleting all: declined with Return, then confirmed.
  conversation().deleteAllChats();
  d = findDialog("Delete All Chat History");
  ASSERT_NE(d, nullptr);
  QTest::keyClick(d, Qt::Key_Return);
  // Two are left because "chat 0" was deleted above.
  EXPECT_EQ(conversation().sessions().size(), 2u);
  conversation().deleteAllChats();
  d = findDialog("Delete All Chat History");
  ASSERT_NE(d, nullptr);
  findButton(d, "Yes")->click();
  EXPECT_TRUE(conversation().sessions().empty());
  EXPECT_TRUE(storedTitles().empty());
  EXPECT_EQ(conversation().messages().size(), 1u);  // a new chat with the welcome
}

TEST_F(StoredChatsTest, TheHighlightedRowIsAlwaysTheOpenChat) {
  EXPECT_EQ(activeRows(), std::vector<std::string>{"chat 2"});
  conversation().openChat(std::string(32, 'a'));
  EXPECT_EQ(activeRows(), std::vector<std::string>{"chat 0"});
  conversation().duplicateChat(std::string(32, 'b'));
  EXPECT_EQ(activeRows(), std::vector<std::string>{"chat 1 (copy)"});
  conversation().startNewChat();  // not stored until it holds a conversation
  // With no stored row for the new chat, no row may keep the highlight, not even that of the copy
  // that was open before.
  EXPECT_TRUE(activeRows().empty());
  conversation().openChat(std::string(32, 'c'));
  EXPECT_EQ(activeRows(), std::vector<std::string>{"chat 2"});
}

TEST_F(StoredChatsTest, ExportWritesTheFileOrShowsWhyItCouldNot) {
  const std::string target = h->dir.file("out.md");
  // The path is queued before the export starts, so the answer is ready when the export asks where
  // to write.
  h->dialogs->answers.push_back(target);
  h->gui->exportChatAsMarkdown(std::string(32, 'b'));
  ASSERT_TRUE(waitUntil([&] { return findDialog("Export Complete") != nullptr; }));
  auto written = readFile(target);
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("chat 1"), std::string::npos);
  findDialog("Export Complete")->reject();

  // The folder is never created, so the file cannot be opened for writing and the error dialog has
  // to appear.
  h->dialogs->answers.push_back(h->dir.file("no-such-folder/out.md"));
  h->gui->exportChatAsMarkdown(std::string(32, 'b'));
  ASSERT_TRUE(waitUntil([&] { return findDialog("Error") != nullptr; }));
}

}  // namespace
}  // namespace parlenza::test
