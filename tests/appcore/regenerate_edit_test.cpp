// Regenerating the last reply and editing a sent message, without a window: what the
// model is asked, what the conversation and the history file hold at each step, and
// that a cancelled, failed or declined attempt changes nothing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "appcore/core_harness.h"
#include "chat/chat_texts.h"
#include "chat/history_codec.h"
#include "models/model_ref.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
using Controller = appcore::ConversationController;

FakeModel model(std::vector<std::string> reply) {
  FakeModel m;
  m.name = "m1";
  m.reply = std::move(reply);
  return m;
}

class RegenerateEditTest : public ::testing::Test {
 protected:
  RegenerateEditTest() {
    finished = std::make_unique<QSignalSpy>(&h.conversation(), &Controller::requestFinished);
    h.models().setSelected(models::ModelRef::server("m1"));
  }

  Controller& conversation() { return h.conversation(); }
  const std::vector<chat::Message>& messages() { return conversation().messages(); }
  std::vector<std::string> contents() {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m.content);
    return out;
  }
  /** Sends and waits for the reply to end. */
  void exchange(const std::string& question, std::vector<std::string> reply) {
    h.server->setModels({model(std::move(reply))});
    const int before = finished->count();
    conversation().send(question);
    ASSERT_TRUE(waitFor([&] { return finished->count() > before; }));
  }
  bool waitFinished(int count) {
    return waitFor([&] { return finished->count() >= count; });
  }
  /** The messages of the open chat in the history file, once queued writes have run. */
  std::vector<std::string> storedContents() {
    h->writeQueue().flush();
    auto text = readFile(h.dir.file("chat_history.json"));
    if (!text) return {};
    auto file = chat::decodeChatHistory(*text);
    if (!file) return {};
    for (const auto& s : file->sessions)
      if (s.id == conversation().currentSessionID()) {
        std::vector<std::string> out;
        for (const auto& m : s.messages) out.push_back(m.content);
        return out;
      }
    return {};
  }
  /** The messages of the newest request to the server, as "role: content". */
  std::vector<std::string> lastRequest() {
    auto body = nlohmann::json::parse(h.server->requestsTo("/api/chat").back().body);
    std::vector<std::string> out;
    for (const auto& m : body["messages"])
      out.push_back(m["role"].get<std::string>() + ": " + m["content"].get<std::string>());
    return out;
  }

  CoreHarness h;
  std::unique_ptr<QSignalSpy> finished;
};

const std::string kWelcome = chat::kWelcomeMessage;

TEST_F(RegenerateEditTest, RegenerateReplacesTheReplyOnlyOnceTheNewOneIsComplete) {
  exchange("first question", {"old ", "answer"});
  exchange("last question", {"first reply"});
  ASSERT_EQ(conversation().regenerableIndex(), std::optional<std::size_t>(4));

  h.server->setModels({model({"<think>weigh it</think>new", " reply", " whole"})});
  h.server->setDelivery("/api/chat", Delivery().pause(150ms));
  QSignalSpy started(&conversation(), &Controller::regenerationStarted);
  QSignalSpy changed(&conversation(), &Controller::messageTextChanged);
  QSignalSpy done(&conversation(), &Controller::streamingFinished);
  const int before = finished->count();
  conversation().regenerate();
  EXPECT_FALSE(conversation().regenerableIndex());  // not twice at once

  // While the new reply arrives the old one is still the conversation's (and the file's).
  ASSERT_TRUE(waitFor([&] { return changed.count() > 0; }));
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started[0][0].value<std::size_t>(), 4u);
  EXPECT_EQ(conversation().regeneratingIndex(), std::optional<std::size_t>(4));
  EXPECT_EQ(messages().size(), 5u);
  EXPECT_EQ(messages()[4].content, "first reply");
  EXPECT_EQ(conversation().shownText(4).rfind("new", 0), 0u);
  EXPECT_EQ(storedContents().at(4), "first reply");

  ASSERT_TRUE(waitFinished(before + 1));
  // Asked with the conversation up to the last question, without the reply it replaces.
  EXPECT_EQ(lastRequest(),
            (std::vector<std::string>{"assistant: " + kWelcome, "user: first question",
                                      "assistant: old answer", "user: last question"}));
  EXPECT_EQ(contents(), (std::vector<std::string>{kWelcome, "first question", "old answer",
                                                  "last question", "new reply whole"}));
  ASSERT_EQ(done.count(), 1);
  EXPECT_EQ(done[0][0].value<std::size_t>(), 4u);
  // The reasoning stays with the reply for this run; the file keeps the reply without it.
  EXPECT_EQ(conversation().reasoningOf(4), "weigh it");
  EXPECT_EQ(conversation().reasoningOf(2), "");
  EXPECT_EQ(storedContents(), contents());
  EXPECT_EQ(conversation().regenerableIndex(), std::optional<std::size_t>(4));
  EXPECT_FALSE(conversation().regeneratingIndex());
}

TEST_F(RegenerateEditTest, ARegenerationEndsInItsOwnChatAndWholeRepliesReplaceToo) {
  exchange("question", {"old reply"});
  const std::string chatA = conversation().currentSessionID();
  const base::Timestamp oldTime = messages().at(2).timestamp;
  h.server->setModels({model({"<think>hm</think>streamed ", "anew"})});
  h.server->setDelivery("/api/chat", Delivery().pause(150ms));
  QSignalSpy started(&conversation(), &Controller::regenerationStarted);
  conversation().regenerate();
  ASSERT_TRUE(waitFor([&] { return started.count() == 1; }));
  // Another chat is opened while the new reply arrives: it still replaces A's reply,
  // time included.
  conversation().startNewChat();
  ASSERT_TRUE(waitFinished(2));
  const chat::Message& replaced = conversation().findSession(chatA)->messages.at(2);
  EXPECT_EQ(replaced.content, "streamed anew");
  EXPECT_EQ(replaced.role, chat::kRoleAssistant);
  EXPECT_GT(std::pair(replaced.timestamp.unixSeconds, replaced.timestamp.nanos),
            std::pair(oldTime.unixSeconds, oldTime.nanos));
  conversation().openChat(chatA);
  EXPECT_EQ(contents(), (std::vector<std::string>{kWelcome, "question", "streamed anew"}));
  EXPECT_EQ(storedContents(), contents());
  EXPECT_EQ(conversation().reasoningOf(2), "hm");

  // Streaming off: the whole reply replaces the old one as it came.
  h.server->setDelivery("/api/chat", Delivery());
  h.server->setModels({model({"<think>kept</think>whole"})});
  conversation().setStreamingEnabled(false);
  conversation().regenerate();
  ASSERT_TRUE(waitFinished(3));
  EXPECT_EQ(contents(),
            (std::vector<std::string>{kWelcome, "question", "<think>kept</think>whole"}));
  EXPECT_EQ(storedContents(), contents());
  EXPECT_EQ(conversation().reasoningOf(2), "");
}

TEST_F(RegenerateEditTest, ACancelledOrFailedRegenerationKeepsTheOldReply) {
  exchange("question", {"kept reply"});
  struct Case {
    const char* name;
    std::function<void()> setUp;
    bool cancelMidway;
    std::string notice;  // the system message the failure adds ("" for none)
  };
  FakeModel failing = model({"half of a new"});
  failing.failAfterReply = "model crashed";
  const std::vector<Case> cases = {
      {"cancelled after some text",
       [&] {
         h.server->setModels({model({"never ", "shown ", "at ", "all"})});
         h.server->setDelivery("/api/chat", Delivery().pause(200ms));
       },
       true, ""},
      {"stream broken after some text",
       [&] {
         h.server->setModels({failing});
         h.server->setDelivery("/api/chat", Delivery());
       },
       false, chat::texts::streamBroken("model crashed")},
      {"model gone", [&] { h.server->setModels({}); }, false, "' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    QSignalSpy dropped(&conversation(), &Controller::regenerationDropped);
    QSignalSpy changed(&conversation(), &Controller::messageTextChanged);
    const std::size_t count = messages().size();
    const int before = finished->count();
    conversation().regenerate();
    if (c.cancelMidway) {
      ASSERT_TRUE(waitFor([&] { return changed.count() > 0; }));
      conversation().cancel();
    }
    ASSERT_TRUE(waitFinished(before + 1));
    EXPECT_EQ(messages()[2].content, "kept reply");
    EXPECT_EQ(storedContents().at(2), "kept reply");
    if (c.notice.empty()) {
      EXPECT_EQ(messages().size(), count);
    } else {
      ASSERT_EQ(messages().size(), count + 1);
      EXPECT_EQ(messages().back().role, "system");
      EXPECT_NE(messages().back().content.find(c.notice), std::string::npos)
          << messages().back().content;
    }
    // The new reply's bubble goes; the reply can be asked for again.
    EXPECT_EQ(dropped.count(), 1);
    EXPECT_EQ(conversation().regenerableIndex(), std::optional<std::size_t>(2));
  }
}

TEST(RegenerateDeadlineTest, ANewReplyCutByTheDeadlineIsDroppedAndNotCalledPartial) {
  CoreHarness h;
  h.models().setSelected(models::ModelRef::server("m1"));
  h.server->setModels({model({"kept reply"})});
  {
    QSignalSpy finished(&h.conversation(), &Controller::requestFinished);
    h.conversation().send("question");
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  }
  h->writeQueue().flush();
  // Only the regeneration runs under the short limit; the chat is reopened.
  h.restart([](appcore::AppCoreOptions& o) { o.requestDeadline = 1s; });
  h.models().setSelected(models::ModelRef::server("m1"));
  ASSERT_EQ(h.conversation().messages().size(), 3u);

  h.server->setModels({model(std::vector<std::string>(30, "word "))});
  h.server->setDelivery("/api/chat", Delivery().pause(100ms));
  QSignalSpy finished(&h.conversation(), &Controller::requestFinished);
  QSignalSpy changed(&h.conversation(), &Controller::messageTextChanged);
  h.conversation().regenerate();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  EXPECT_GT(changed.count(), 0);  // some of the new reply was shown before the deadline
  const auto& m = h.conversation().messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[2].content, "kept reply");
  EXPECT_EQ(m[3].role, chat::kRoleSystem);
  EXPECT_EQ(m[3].content, chat::texts::kTimedOutBeforeReply);
}

TEST_F(RegenerateEditTest, SendingAnEditedMessageDropsTheLaterOnesOnlyWhenTheUserAgrees) {
  exchange("one", {"reply one"});
  exchange("two", {"reply two"});
  QSignalSpy asked(h.core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy editStarted(&conversation(), &Controller::editStarted);
  QSignalSpy truncated(&conversation(), &Controller::messagesTruncated);

  conversation().beginEdit(0);  // not the user's message: nothing happens
  EXPECT_FALSE(conversation().editingIndex());
  conversation().beginEdit(1);
  ASSERT_EQ(editStarted.count(), 1);
  EXPECT_EQ(editStarted[0][1].toString(), "one");

  // Declined: the conversation, the file and the server see nothing.
  const auto before = contents();
  const std::size_t requests = h.server->requestsTo("/api/chat").size();
  conversation().send("uno");
  ASSERT_EQ(asked.count(), 1);
  auto question = asked[0][0].value<appcore::QuestionPtr>();
  EXPECT_EQ(question->title(), chat::texts::kEditMessageTitle);
  EXPECT_NE(question->text().find("the 3 messages after it"), std::string::npos);
  EXPECT_TRUE(question->destructive());
  question->answer(false);
  QTest::qWait(50);
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(storedContents(), before);
  EXPECT_EQ(h.server->requestsTo("/api/chat").size(), requests);
  EXPECT_EQ(conversation().editingIndex(), std::optional<std::size_t>(1));

  // Agreed: the edited message replaces the old one, what followed is gone, also from the
  // file before the reply has arrived.
  h.server->setModels({model({"reply ", "uno"})});
  h.server->setDelivery("/api/chat", Delivery().pause(200ms));
  const int done = finished->count();
  conversation().send("uno");
  ASSERT_EQ(asked.count(), 2);
  asked[1][0].value<appcore::QuestionPtr>()->answer(true);
  ASSERT_TRUE(waitFor([&] { return h.server->requestsTo("/api/chat").size() == requests + 1; }));
  ASSERT_EQ(truncated.count(), 1);
  EXPECT_EQ(truncated[0][0].value<std::size_t>(), 1u);
  EXPECT_FALSE(conversation().editingIndex());
  EXPECT_EQ(storedContents(), (std::vector<std::string>{kWelcome, "uno"}));
  ASSERT_TRUE(waitFinished(done + 1));
  EXPECT_EQ(lastRequest(), (std::vector<std::string>{"assistant: " + kWelcome, "user: uno"}));
  EXPECT_EQ(contents(), (std::vector<std::string>{kWelcome, "uno", "reply uno"}));
  EXPECT_EQ(storedContents(), contents());
  EXPECT_EQ(h.conversation().findSession(conversation().currentSessionID())->title, "uno");
}

TEST_F(RegenerateEditTest, AnEditEndsWithItsChatAndIsNotSentIntoAnother) {
  exchange("one", {"reply one"});
  QSignalSpy asked(h.core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy ended(&conversation(), &Controller::editEnded);
  conversation().beginEdit(1);
  conversation().send("changed");
  ASSERT_EQ(asked.count(), 1);
  // The user opens another chat before answering: agreeing then changes neither chat.
  const std::string first = conversation().currentSessionID();
  conversation().startNewChat();
  EXPECT_EQ(ended.count(), 1);
  EXPECT_FALSE(conversation().editingIndex());
  asked[0][0].value<appcore::QuestionPtr>()->answer(true);
  QTest::qWait(50);
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(conversation().findSession(first)->messages.at(1).content, "one");
  EXPECT_EQ(h->status(), chat::texts::kEditNotSent);
}

}  // namespace
}  // namespace parlenza::test
