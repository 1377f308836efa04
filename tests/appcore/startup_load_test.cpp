// Reading the stored files after the window shows: what is shown meanwhile, what the
// user may do meanwhile, and that nothing they did is lost or overwritten by the load.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "appcore/core_harness.h"
#include "chat/chat_texts.h"
#include "chat/history_codec.h"
#include "models/model_ref.h"

namespace parlenza::test {
namespace {

namespace fs = std::filesystem;

/** Holds the loading tasks until released. */
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // Bounded, so a failing test ends instead of hanging its loading task.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

chat::ChatSession storedChat(const std::string& id, const std::string& question) {
  const auto t = base::Timestamp::now();
  return {id,
          question,
          {{"assistant", "welcome", t}, {"user", question, t}, {"assistant", "answer", t}},
          t};
}

class StartupLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chat::ChatHistoryFile file;
    file.sessions = {storedChat(std::string(32, 'a'), "first"),
                     storedChat(std::string(32, 'b'), "second")};
    file.currentSessionID = std::string(32, 'b');
    writeFile(dir.path() / "chat_history.json", chat::encodeChatHistory(file));
  }
  std::unique_ptr<CoreHarness> start(
      CoreHarness::Loading loading = CoreHarness::Loading::InBackground) {
    auto gate = gate_;
    auto h = std::make_unique<CoreHarness>(
        true,
        [this, gate](appcore::AppCoreOptions& o) {
          o.paths = platform::AppPaths::forDirectories(dir.path().string(), dir.file("tmp"));
          o.beforeLoadingStoredFiles = [gate] { gate->wait(); };
        },
        loading);
    FakeModel m1;
    m1.name = "m1";
    h->server->setModels({m1});
    h->models().setSelected(models::ModelRef::server("m1"));
    return h;
  }

  TempDir dir;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(StartupLoadTest, TheStoredChatsFillInWhenReadAndTheOpenOneIsReopened) {
  auto h = start();
  // Nothing is known yet: no chat, no list, and the status says why.
  EXPECT_TRUE(h->conversation().messages().empty());
  EXPECT_TRUE(h->conversation().sessions().empty());
  EXPECT_EQ(h->core->status(), chat::texts::kLoadingChats);
  QSignalSpy loaded(&h->conversation(), &appcore::ConversationController::historyLoaded);
  QSignalSpy replaced(&h->conversation(), &appcore::ConversationController::conversationReplaced);
  gate_->release();
  ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
  EXPECT_EQ(h->conversation().sessions().size(), 2u);
  EXPECT_EQ(h->conversation().currentSessionID(), std::string(32, 'b'));
  ASSERT_EQ(h->conversation().messages().size(), 3u);
  EXPECT_EQ(h->conversation().messages()[1].content, "second");
  EXPECT_GE(replaced.count(), 1);
  EXPECT_EQ(h->core->status(), "");
  ASSERT_TRUE(waitFor([&] { return h->knowledge().isReady(); }));
}

TEST_F(StartupLoadTest, HeldReadsBeginWhenReleasedAndTheStatusSaysLoadingMeanwhile) {
  gate_->release();
  auto h = start(CoreHarness::Loading::InBackgroundHeld);
  QSignalSpy loaded(&h->conversation(), &appcore::ConversationController::historyLoaded);
  QSignalSpy knowledgeReady(&h->knowledge(), &appcore::KnowledgeController::ready);
  EXPECT_TRUE(h->conversation().historyReadWaiting());
  EXPECT_TRUE(h->knowledge().loadingWaiting());
  EXPECT_EQ(h->core->status(), chat::texts::kLoadingChats);
  QTest::qWait(100);
  // Nothing was read: no chat, no list, nothing started in the chats' place, and the
  // knowledge base is not ready (but there to be asked).
  EXPECT_EQ(loaded.count(), 0);
  EXPECT_TRUE(h->conversation().sessions().empty());
  EXPECT_TRUE(h->conversation().messages().empty());
  EXPECT_EQ(knowledgeReady.count(), 0);
  EXPECT_FALSE(h->knowledge().isReady());
  ASSERT_NE(h->knowledge().base(), nullptr);

  h->knowledge().holdLoading(false);
  EXPECT_FALSE(h->knowledge().loadingWaiting());
  ASSERT_TRUE(waitFor([&] { return knowledgeReady.count() == 1; }));
  EXPECT_EQ(loaded.count(), 0);  // each read has its own hold
  h->conversation().holdHistoryRead(false);
  EXPECT_FALSE(h->conversation().historyReadWaiting());
  ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
  EXPECT_EQ(h->conversation().sessions().size(), 2u);
  EXPECT_EQ(h->conversation().currentSessionID(), std::string(32, 'b'));
  EXPECT_EQ(h->core->status(), "");
  // Releasing again reads nothing more.
  h->conversation().holdHistoryRead(false);
  h->knowledge().holdLoading(false);
  QTest::qWait(50);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(knowledgeReady.count(), 1);
}

TEST_F(StartupLoadTest, AChatStartedBeforeTheLoadEndsIsKeptAndNothingStoredIsLost) {
  auto h = start();
  const std::string before = *readFile(dir.path() / "chat_history.json");
  h->knowledge().toggleRAG();  // no retrieval: the send need not wait for the knowledge base
  QSignalSpy finished(&h->conversation(), &appcore::ConversationController::requestFinished);
  h->conversation().send("typed at once");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  const std::string mine = h->conversation().currentSessionID();
  ASSERT_EQ(h->conversation().messages().size(), 3u);
  // The reply would store the chat; until the file was read nothing may replace it.
  h->core->writeQueue().flush();
  EXPECT_EQ(*readFile(dir.path() / "chat_history.json"), before);

  QSignalSpy loaded(&h->conversation(), &appcore::ConversationController::historyLoaded);
  gate_->release();
  ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
  // The user's chat stays open, first in the list, and the stored ones follow.
  EXPECT_EQ(h->conversation().currentSessionID(), mine);
  ASSERT_EQ(h->conversation().sessions().size(), 3u);
  EXPECT_EQ(h->conversation().sessions()[0]->id, mine);
  h->core->writeQueue().flush();
  auto stored = chat::decodeChatHistory(*readFile(dir.path() / "chat_history.json"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->sessions.size(), 3u);
  EXPECT_EQ(stored->sessions[0].messages[1].content, "typed at once");
  EXPECT_EQ(stored->sessions[2].title, "second");
}

TEST_F(StartupLoadTest, ASendWithRetrievalWaitsForTheKnowledgeBase) {
  auto h = start();
  QSignalSpy finished(&h->conversation(), &appcore::ConversationController::requestFinished);
  h->conversation().send("with retrieval");
  EXPECT_EQ(h->core->status(), chat::texts::kLoadingKnowledge);
  QTest::qWait(100);
  EXPECT_TRUE(h->server->requestsTo("/api/chat").empty());
  gate_->release();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  auto body = nlohmann::json::parse(h->server->requestsTo("/api/chat").back().body);
  EXPECT_EQ(body["messages"].back()["content"], "with retrieval");
}

TEST_F(StartupLoadTest, AHistoryThatIsAPipeIsLeftAloneAndTheUserIsTold) {
  fs::remove(dir.path() / "chat_history.json");
  ASSERT_EQ(::mkfifo((dir.path() / "chat_history.json").c_str(), 0600), 0);
  auto h = start();
  QSignalSpy loaded(&h->conversation(), &appcore::ConversationController::historyLoaded);
  gate_->release();
  ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
  // The start goes on with an empty chat; the status line says why nothing is saved.
  EXPECT_NE(h->core->status().find("Chats are not saved"), std::string::npos);
  EXPECT_NE(h->core->status().find("not a regular file"), std::string::npos);
  h->knowledge().toggleRAG();
  QSignalSpy finished(&h->conversation(), &appcore::ConversationController::requestFinished);
  h->conversation().send("not stored");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  h->core->writeQueue().flush();
  EXPECT_TRUE(fs::is_fifo(dir.path() / "chat_history.json"));
}

}  // namespace
}  // namespace parlenza::test
