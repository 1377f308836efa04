// Search across the stored chats and renaming a chat, without a window: what the
// controller finds in a history with non-ASCII text and Markdown, that a search replaced
// by a newer text never reports, the matches of the open chat, and what reaches the file.

#include "appcore/search_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "appcore/core_harness.h"
#include "chat/history_codec.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;

chat::ChatSession session(std::string id, std::string title, std::vector<std::string> texts) {
  chat::ChatSession s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.created = base::Timestamp::fromUnix(1'700'000'000);
  for (std::size_t i = 0; i < texts.size(); ++i)
    s.messages.push_back({i % 2 ? chat::kRoleAssistant : chat::kRoleUser, std::move(texts[i]),
                          base::Timestamp::fromUnix(1'700'000'000 + int64_t(i))});
  return s;
}

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() : h(/*startServer=*/false) {
    chat::ChatHistoryFile file;
    file.sessions = {
        session("s1", "Straßenbahn in Köln",
                {"Wann fährt die Straßenbahn?", "Die **Straßenbahn** fährt um 9 Uhr.",
                 "Und die STRASSENBAHN am Sonntag?"}),
        session("s2", "Rust",
                {"How do I start `tokio`?",
                 "Use `#[tokio::main]`:\n\n```rust\n"
                 "async fn main() {}\n```"}),
        session("s3", "Σημειώσεις", {"Τι είναι ΣΟΦΙΑ;", "Η σοφία είναι..."}),
        session("s4", "Empty talk", {"hello", "hi there"}),
    };
    file.currentSessionID = "s4";
    writeFile(h->paths().chatHistoryFile, chat::encodeChatHistory(file));
    h.restart();
    results = std::make_unique<QSignalSpy>(&search(), &appcore::SearchController::resultsChanged);
  }

  appcore::SearchController& search() { return h->search(); }
  std::vector<std::string> hitIDs() {
    std::vector<std::string> ids;
    for (const auto& hit : search().hits()) ids.push_back(hit.sessionID());
    return ids;
  }
  bool searchFor(const QString& text) {
    const int before = results->count();
    search().setQuery(text);
    return waitFor([&] { return results->count() > before && !search().isSearching(); });
  }

  CoreHarness h;
  std::unique_ptr<QSignalSpy> results;
};

TEST_F(SearchTest, FindsChatsByTitleOrMessageInAnyScriptAndCase) {
  // Capitals find small letters and back; the accent counts as typed.
  ASSERT_TRUE(searchFor("ΣΟΦΊΑ"));
  ASSERT_EQ(hitIDs(), (std::vector<std::string>{"s3"}));
  EXPECT_EQ(search().hits()[0].messageIndex, 1u);
  EXPECT_EQ(search().hits()[0].excerpt().match, "σοφία");
  EXPECT_EQ(search().hits()[0].excerpt().plain(), "Η σοφία είναι...");
  ASSERT_TRUE(searchFor("σοφια"));
  ASSERT_EQ(hitIDs(), (std::vector<std::string>{"s3"}));
  EXPECT_EQ(search().hits()[0].messageIndex, 0u);
  EXPECT_EQ(search().hits()[0].excerpt().plain(), "Τι είναι ΣΟΦΙΑ;");

  // Markdown is searched as written; the excerpt is one line.
  ASSERT_TRUE(searchFor("TOKIO::MAIN"));
  EXPECT_EQ(hitIDs(), (std::vector<std::string>{"s2"}));
  EXPECT_EQ(search().hits()[0].excerpt().plain(),
            "Use `#[tokio::main]`: ```rust async fn main() {} ```");

  // Accents as typed; "ß" is not "ss" (simple case folding).
  ASSERT_TRUE(searchFor("straßenbahn"));
  EXPECT_EQ(hitIDs(), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(search().openChatMatches().size(), 0u);  // the open chat is s4
  ASSERT_TRUE(searchFor("koln"));
  EXPECT_TRUE(hitIDs().empty());
  ASSERT_TRUE(searchFor("KÖLN"));
  ASSERT_EQ(hitIDs(), (std::vector<std::string>{"s1"}));
  EXPECT_FALSE(search().hits()[0].messageIndex);  // only the title holds it

  // White space alone ends the search.
  search().setQuery("   ");
  EXPECT_FALSE(search().isActive());
  EXPECT_TRUE(search().hits().empty());
}

TEST_F(SearchTest, AResultOfAReplacedTextNeverShows) {
  // The first search ends and posts its result before the second text comes; the
  // posted result is then stale and must be dropped.
  search().setQuery("tokio");
  std::this_thread::sleep_for(300ms);
  search().setQuery("hello");
  std::vector<std::vector<std::string>> seen;
  QObject::connect(&search(), &appcore::SearchController::resultsChanged, &search(),
                   [&] { seen.push_back(hitIDs()); });
  ASSERT_TRUE(waitFor([&] { return !search().isSearching(); }));
  QTest::qWait(100);
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"s4"}}));

  // Ended while a search runs: nothing arrives afterwards.
  search().setQuery("rust");
  search().clear();
  const int count = results->count();
  QTest::qWait(300);
  EXPECT_EQ(results->count(), count);
  EXPECT_TRUE(search().hits().empty());
}

TEST_F(SearchTest, OpeningAHitMarksItsMatchAndStepsWrapAround) {
  ASSERT_TRUE(searchFor("straßenbahn"));
  const int found = results->count();
  search().openHit(0);
  EXPECT_EQ(h.conversation().currentSessionID(), "s1");
  // Opening stored the chat that was open, unchanged: the hits stay as they are.
  QTest::qWait(100);
  EXPECT_EQ(results->count(), found);
  EXPECT_FALSE(search().isSearching());
  ASSERT_TRUE(search().currentMatch());
  EXPECT_EQ(search().currentMatch()->messageIndex, 0u);
  // "STRASSENBAHN" is not a match: two matches, in messages 0 and 1.
  ASSERT_EQ(search().openChatMatches().size(), 2u);
  EXPECT_TRUE(search().nextMatch());
  EXPECT_EQ(search().currentMatch()->messageIndex, 1u);
  EXPECT_EQ(search().currentMatch()->match.offset, 6u);  // inside "**...**"
  EXPECT_TRUE(search().nextMatch());
  EXPECT_EQ(search().currentMatch()->messageIndex, 0u);  // wrapped
  EXPECT_TRUE(search().previousMatch());
  EXPECT_EQ(search().currentMatch()->messageIndex, 1u);

  // Another chat opened: the mark goes; it has no match to step to.
  h.conversation().openChat("s4");
  EXPECT_FALSE(search().currentMatch());
  EXPECT_FALSE(search().nextMatch());
}

TEST_F(SearchTest, RenamingStoresTheTitleAndTheSearchFollowsIt) {
  ASSERT_TRUE(searchFor("Zebra"));
  EXPECT_TRUE(hitIDs().empty());
  QSignalSpy sessions(&h.conversation(), &appcore::ConversationController::sessionsChanged);
  const int before = results->count();

  h.conversation().renameChat("s2", "  Zebra crossing  ");
  EXPECT_EQ(sessions.count(), 1);
  EXPECT_EQ(h.conversation().findSession("s2")->title, "Zebra crossing");
  // The stored chats changed while searching: the search runs again.
  ASSERT_TRUE(waitFor([&] { return results->count() > before && !search().isSearching(); }));
  EXPECT_EQ(hitIDs(), (std::vector<std::string>{"s2"}));

  // An empty title is refused and changes nothing.
  h.conversation().renameChat("s2", " ");
  EXPECT_EQ(sessions.count(), 1);

  // The file holds the new title in its usual layout, and keeps it after a restart and
  // a reply in that chat.
  h->writeQueue().flush();
  const auto bytes = readFile(h->paths().chatHistoryFile);
  ASSERT_TRUE(bytes);
  auto file = chat::decodeChatHistory(*bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sessions[1].title, "Zebra crossing");
  h.restart();
  EXPECT_EQ(h.conversation().findSession("s2")->title, "Zebra crossing");
  h.conversation().openChat("s2");
  h.conversation().addSystemMessage("note");
  h.conversation().storeOpenChatIfChanged();
  EXPECT_EQ(h.conversation().findSession("s2")->title, "Zebra crossing");
}

}  // namespace
}  // namespace parlenza::test
