// The conversation controller without a window: sending, the streamed reply, the
// chat it belongs to, failures, cancelling, and what reaches the history file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "appcore/core_harness.h"
#include "chat/chat_texts.h"
#include "chat/history_codec.h"
#include "chat/session_store.h"
#include "models/model_ref.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;

FakeModel model(std::string name, std::vector<std::string> reply) {
  FakeModel m;
  m.name = std::move(name);
  m.reply = std::move(reply);
  return m;
}

/** A knowledge base of one document, so that a send with retrieval on embeds the question. */
bool addCatsDocument(CoreHarness& h) {
  return h.knowledge()
      .base()
      ->addDocument(
          {"d1", "doc", "Some text about cats.", {}, "manual"},
          [](const std::string& t) -> base::Result<std::vector<float>> { return fakeEmbedding(t); })
      .ok();
}

class ConversationTest : public ::testing::Test {
 protected:
  explicit ConversationTest(bool startServer = true) : h(startServer) {
    finished = std::make_unique<QSignalSpy>(&h.conversation(),
                                            &appcore::ConversationController::requestFinished);
    h.models().setSelected(models::ModelRef::server("m1"));
  }

  bool waitFinished(int count = 1) {
    return waitFor([&] { return finished->count() >= count; });
  }
  const std::vector<chat::Message>& messages() { return h.conversation().messages(); }
  std::vector<std::string> roles() {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m.role);
    return out;
  }
  /** The history file as it is on disk once the queued writes have run. */
  chat::ChatHistoryFile storedHistory() {
    h->writeQueue().flush();
    auto text = readFile(h.dir.file("chat_history.json"));
    if (!text) return {};
    auto decoded = chat::decodeChatHistory(*text);
    return decoded ? *decoded : chat::ChatHistoryFile{};
  }
  const chat::ChatSession* storedSession(const chat::ChatHistoryFile& file, const std::string& id) {
    for (const auto& s : file.sessions)
      if (s.id == id) return &s;
    return nullptr;
  }

  CoreHarness h;
  std::unique_ptr<QSignalSpy> finished;
};

TEST_F(ConversationTest, TheStreamedReplyReachesTheConversationAndTheHistoryFile) {
  h.server->setModels({model("m1", {"<think>plan the greeting</think>Hel", "lo ", "**world**"})});
  QSignalSpy appended(&h.conversation(), &appcore::ConversationController::messageAppended);
  QSignalSpy started(&h.conversation(), &appcore::ConversationController::streamingStarted);
  QSignalSpy done(&h.conversation(), &appcore::ConversationController::streamingFinished);
  QSignalSpy processing(&h.conversation(), &appcore::ConversationController::processingChanged);
  QSignalSpy consumed(&h.conversation(), &appcore::ConversationController::inputConsumed);

  h.conversation().send("  hi \n");
  ASSERT_TRUE(waitFinished());

  // The request: the welcome message and the trimmed text, with the bare model name.
  auto body = nlohmann::json::parse(h.server->requestsTo("/api/chat").back().body);
  EXPECT_EQ(body["model"], "m1");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][1], (nlohmann::json{{"role", "user"}, {"content", "hi"}}));

  EXPECT_EQ(roles(), (std::vector<std::string>{"assistant", "user", "assistant"}));
  EXPECT_EQ(messages()[2].content, "Hello **world**");  // no reasoning
  ASSERT_EQ(appended.count(), 1);
  EXPECT_EQ(appended[0][0].value<std::size_t>(), 1u);
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started[0][0].value<std::size_t>(), 2u);
  ASSERT_EQ(done.count(), 1);
  EXPECT_EQ(done[0][0].value<std::size_t>(), 2u);
  ASSERT_EQ(processing.count(), 2);
  EXPECT_TRUE(processing[0][0].toBool());
  EXPECT_FALSE(processing[1][0].toBool());
  ASSERT_EQ(consumed.count(), 1);
  EXPECT_EQ(consumed[0][0].toString(), "  hi \n");
  EXPECT_EQ(h->status(), chat::texts::kReady);
  EXPECT_FALSE(h.conversation().isProcessing());

  auto stored = storedHistory();
  EXPECT_EQ(stored.currentSessionID, h.conversation().currentSessionID());
  ASSERT_EQ(stored.sessions.size(), 1u);
  EXPECT_EQ(stored.sessions[0].title, "hi");
  ASSERT_EQ(stored.sessions[0].messages.size(), 3u);
  EXPECT_EQ(stored.sessions[0].messages[2].content, "Hello **world**");
}

// The reply's text is handed to the view by a timer while a request runs; before the
// first request and after the last one the controller sets nothing going, so an idle
// program does not wake up ten times a second.
TEST_F(ConversationTest, NoTimerRunsWhileNothingIsAsked) {
  struct TimerCount : QObject {
    QObject* within = nullptr;
    int fired = 0;
    bool eventFilter(QObject* receiver, QEvent* event) override {
      if (event->type() == QEvent::Timer)
        for (QObject* o = receiver; o; o = o->parent())
          if (o == within) ++fired;
      return false;
    }
  } timers;
  timers.within = &h.conversation();
  QCoreApplication::instance()->installEventFilter(&timers);
  auto firedWhileIdle = [&] {
    timers.fired = 0;
    QTest::qWait(450);
    return timers.fired;
  };

  EXPECT_EQ(firedWhileIdle(), 0);
  h.server->setModels({model("m1", {"One", " two", " three"})});
  h.server->setDelivery("/api/chat", Delivery().pause(150ms));
  h.conversation().send("hi");
  ASSERT_TRUE(waitFinished());
  EXPECT_GT(timers.fired, 0);  // it ran while the reply came
  EXPECT_EQ(messages().back().content, "One two three");
  QTest::qWait(150);  // its last tick, which finds the request over
  EXPECT_EQ(firedWhileIdle(), 0);
  QCoreApplication::instance()->removeEventFilter(&timers);
}

// While a reply streams in chat A the user opens other chats; the reply still ends up
// whole in A: in the open conversation when A is open again, in the stored chat, and in
// the history file, and a later store of A does not bring back the partial text.
TEST_F(ConversationTest, AStreamingReplyReportsWhenItGoesIntoAndOutOfItsReasoning) {
  h.server->setModels({model("m1", {"<think>plan", " more", "</think>Hi", " there"})});
  h.server->setDelivery("/api/chat", Delivery().pause(250ms));
  QSignalSpy thinking(&h.conversation(), &appcore::ConversationController::replyThinking);
  QSignalSpy measured(&h.conversation(), &appcore::ConversationController::replyMeasured);

  h.conversation().send("hi");
  ASSERT_TRUE(waitFinished());

  // Once in, once out, for the reply's row; the reasoning never reaches the message.
  ASSERT_EQ(thinking.count(), 2);
  EXPECT_EQ(thinking[0][0].value<std::size_t>(), 2u);
  EXPECT_TRUE(thinking[0][1].toBool());
  EXPECT_EQ(thinking[1][0].value<std::size_t>(), 2u);
  EXPECT_FALSE(thinking[1][1].toBool());
  EXPECT_EQ(messages()[2].content, "Hi there");

  // The final object's figures: eval_count 17 in 1.265 s, 1.40 s in all.
  ASSERT_EQ(measured.count(), 1);
  EXPECT_EQ(measured[0][0].value<std::size_t>(), 2u);
  EXPECT_EQ(measured[0][1].toString(), QStringLiteral("m1 · 13.4 tokens/s · 1.4 s"));
  EXPECT_EQ(storedHistory().sessions.at(0).messages.at(2).content, "Hi there");

  // A server that sends no figures gets no line.
  FakeModel quiet = model("m1", {"Plain"});
  quiet.timings = false;
  h.server->setModels({quiet});
  h.server->setDelivery("/api/chat", Delivery());
  h.conversation().send("again");
  ASSERT_TRUE(waitFinished(2));
  EXPECT_EQ(messages().back().content, "Plain");
  EXPECT_EQ(measured.count(), 1);
}

TEST_F(ConversationTest, AReplyFinishesInItsOwnChatWhicheverChatsWereOpenedMeanwhile) {
  for (bool reopenBeforeTheEnd : {true, false}) {
    SCOPED_TRACE(reopenBeforeTheEnd ? "A reopened while streaming" : "A left closed");
    h.conversation().startNewChat();
    h.server->setModels({model("m1", {"one ", "two ", "three"})});
    h.server->setDelivery("/api/chat", Delivery().pause(250ms));
    const int before = finished->count();

    h.conversation().send("question");
    const std::string chatA = h.conversation().currentSessionID();
    ASSERT_TRUE(waitFor([&] { return messages().size() == 3 && !messages()[2].content.empty(); }));

    h.conversation().startNewChat();  // chat B
    const std::string chatB = h.conversation().currentSessionID();
    ASSERT_NE(chatA, chatB);
    if (reopenBeforeTheEnd) {
      h.conversation().openChat(chatA);
      ASSERT_EQ(h.conversation().currentSessionID(), chatA);
      EXPECT_EQ(h.conversation().streamingIndex(), std::optional<std::size_t>(2));
    }
    ASSERT_TRUE(waitFinished(before + 1));

    if (reopenBeforeTheEnd) {
      ASSERT_EQ(messages().size(), 3u);
      EXPECT_EQ(messages()[2].content, "one two three");
    } else {
      auto storedA = h.conversation().findSession(chatA);
      ASSERT_TRUE(storedA);
      EXPECT_EQ(storedA->messages.at(2).content, "one two three");
      h.conversation().openChat(chatA);
      EXPECT_EQ(messages().at(2).content, "one two three");
    }
    // Storing A again (another chat is opened) keeps the whole reply.
    h.conversation().startNewChat();
    auto file = storedHistory();
    const chat::ChatSession* a = storedSession(file, chatA);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->messages.size(), 3u);
    EXPECT_EQ(a->messages[2].content, "one two three");
    h.server->setDelivery("/api/chat", Delivery());
  }
}

// A whole reply, or a notice about the request, that arrives after the user opened another
// chat goes to the chat it was asked in: it was added to the chat on screen, stored there,
// and sent to the model as that chat's conversation.
TEST_F(ConversationTest, WholeRepliesAndNoticesGoToTheChatTheyWereAskedIn) {
  struct Case {
    const char* name;
    bool streamed;
    FakeReply reply;
    chat::Message last;  // the last message of the asking chat
  };
  const std::vector<Case> cases = {
      {"whole reply",
       false,
       FakeReply::json(200, R"({"message":{"role":"assistant","content":"whole answer"},)"
                            R"("done":true})"),
       {"assistant", "whole answer", {}}},
      {"whole reply, server error",
       false,
       FakeReply::text(500, "boom"),
       {"system", "Error from Ollama (status 500): boom", {}}},
      {"streamed, server error",
       true,
       FakeReply::text(500, "boom"),
       {"system", "Error from Ollama (status 500): boom", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.conversation().setStreamingEnabled(c.streamed);
    h.server->setHandler("/api/chat", [reply = c.reply](const RecordedRequest&) { return reply; });
    h.server->setDelivery("/api/chat", Delivery().pause(300ms));
    h.conversation().startNewChat();
    const std::string chatA = h.conversation().currentSessionID();
    const auto asked = h.server->requestsTo("/api/chat").size();
    const int before = finished->count();
    h.conversation().send("question in A");
    ASSERT_TRUE(waitFor([&] { return h.server->requestsTo("/api/chat").size() > asked; }));

    h.conversation().startNewChat();  // chat B, open when the answer arrives
    ASSERT_TRUE(waitFinished(before + 1));
    EXPECT_EQ(roles(), std::vector<std::string>{"assistant"});  // B: its welcome only

    const chat::ChatHistoryFile file = storedHistory();
    const chat::ChatSession* a = storedSession(file, chatA);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->messages.size(), 3u);
    EXPECT_EQ(a->messages[1].content, "question in A");
    EXPECT_EQ(a->messages[2].role, c.last.role);
    EXPECT_EQ(a->messages[2].content, c.last.content);
  }
}

TEST_F(ConversationTest, CancelBeforeTheFirstTextLeavesNoEmptyReplyAnywhere) {
  h.server->setModels({model("m1", {"never"})});
  h.server->setDelivery("/api/chat", Delivery().hold());
  QSignalSpy removed(&h.conversation(), &appcore::ConversationController::messageRemoved);
  h.conversation().send("hi");
  ASSERT_TRUE(waitFor([&] { return h.server->requestsTo("/api/chat").size() == 1; }));
  ASSERT_TRUE(h.conversation().streamingIndex().has_value());

  h.conversation().cancel();
  EXPECT_EQ(h->status(), chat::texts::kReady);
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(roles(), (std::vector<std::string>{"assistant", "user"}));
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][0].value<std::size_t>(), 2u);
  for (const auto& s : storedHistory().sessions)
    for (const auto& m : s.messages) EXPECT_FALSE(m.role == "assistant" && m.content.empty());
}

// Streaming off: what the server said reaches the conversation, not a connection message.
TEST_F(ConversationTest, WholeReplyFailuresShowWhatTheServerAnswered) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<std::size_t> dropAfter;
    std::string shown;  // the system message, or its beginning
  };
  const std::string longBody = R"({"message":{"role":"assistant","content":")" +
                               std::string(5000, 'x') + R"("},"done":true})";
  const std::vector<Case> cases = {
      {"ErrorObject",
       FakeReply::json(200, R"({"error":"model crashed"})"),
       {},
       "Error reading stream: model crashed"},
      {"BodyBrokenOff", FakeReply::json(200, longBody), 100, "Error parsing response: "},
      {"NotJson", FakeReply::text(200, "<html>proxy</html>"), {}, "Error parsing response: "},
      {"UnknownModel",
       FakeReply::json(404, R"({"error":"model 'm1' not found"})"),
       {},
       "Model 'm1' not found. Please download a model first using 'Download Models' in the menu."},
      {"ServerError", FakeReply::text(500, "boom"), {}, "Error from Ollama (status 500): boom"},
  };
  h.conversation().setStreamingEnabled(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.server->setHandler("/api/chat", [reply = c.reply](const RecordedRequest&) { return reply; });
    Delivery delivery;
    if (c.dropAfter) delivery.dropAfter(*c.dropAfter);
    h.server->setDelivery("/api/chat", delivery);
    const int before = finished->count();
    h.conversation().send("hi");
    ASSERT_TRUE(waitFinished(before + 1));
    ASSERT_EQ(messages().back().role, "system");
    EXPECT_EQ(messages().back().content.rfind(c.shown, 0), 0u) << messages().back().content;
  }
}

TEST_F(ConversationTest, TheResponseStatusIsLoggedWhenTheReplyArrivesAlsoWhenTheStreamFails) {
  FakeModel m = model("m1", {"partial"});
  m.failAfterReply = "out of memory";
  h.server->setModels({m});
  ::testing::internal::CaptureStdout();
  h.conversation().send("hi");
  ASSERT_TRUE(waitFinished());
  const std::string log = ::testing::internal::GetCapturedStdout();
  const auto status = log.find("Response status: 200 OK");
  const auto failure = log.find("Stream decode error: out of memory");
  ASSERT_NE(status, std::string::npos) << log;
  ASSERT_NE(failure, std::string::npos) << log;
  EXPECT_LT(status, failure);
  // What arrived before the failure stays, followed by the error.
  EXPECT_EQ(messages()[2].content, "partial");
  EXPECT_EQ(messages()[3].content, "Error reading stream: out of memory");
}

TEST_F(ConversationTest, AStreamThatEndsWithoutTextLeavesNoBubbleAndNoEmptyMessage) {
  h.server->setModels({model("m1", {})});
  QSignalSpy removed(&h.conversation(), &appcore::ConversationController::messageRemoved);
  h.conversation().send("hi");
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(roles(), (std::vector<std::string>{"assistant", "user"}));
  EXPECT_EQ(removed.count(), 1);
  for (const auto& s : storedHistory().sessions)
    for (const auto& m : s.messages) EXPECT_FALSE(m.content.empty());
}

// The limits of a send: the whole request, and the two requests made while it is
// prepared (retrieval's embedding, the model's details for the attachment budget). A
// cancel while it is still being prepared sends nothing.
TEST(ConversationLimits, EveryRequestOfASendHasItsLimitAndPreparationCanBeCancelled) {
  using namespace std::chrono_literals;
  CoreHarness h(true, [](appcore::AppCoreOptions& o) {
    o.requestDeadline = 300ms;
    o.retrievalTimeout = 300ms;
    o.contextLengthTimeout = 300ms;
  });
  FakeModel m1, embed;
  m1.name = "m1";
  embed.name = "nomic-embed-text";
  h.server->setModels({m1, embed});
  h.models().setSelected(models::ModelRef::server("m1"));
  QSignalSpy finished(&h.conversation(), &appcore::ConversationController::requestFinished);
  auto lastMessage = [&] { return h.conversation().messages().back(); };

  // Whole-reply mode, the server never answers: the deadline ends it with its message.
  h.conversation().setStreamingEnabled(false);
  h.server->setDelivery("/api/chat", Delivery().hold());
  h.conversation().send("slow");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5s));
  EXPECT_EQ(lastMessage().content, chat::texts::kTimedOutBeforeReply);
  h.server->releaseHeld();
  h.server->setDelivery("/api/chat", Delivery());
  h.conversation().setStreamingEnabled(true);

  // A hung embedding and a hung model-details request only cost their limits: the
  // message goes without retrieved context and with the fallback attachment budget.
  ASSERT_TRUE(addCatsDocument(h));
  h.knowledge().attach(h.dir.file("missing.txt"));
  ASSERT_TRUE(waitFor([&] { return h.knowledge().attachments().size() == 1; }));
  h.server->setDelivery("/api/embeddings", Delivery().hold());
  h.server->setDelivery("/api/show", Delivery().hold());
  const auto began = std::chrono::steady_clock::now();
  h.conversation().send("cats?");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  auto body = nlohmann::json::parse(h.server->requestsTo("/api/chat").back().body);
  EXPECT_EQ(body["messages"].back()["content"], "cats?");  // an empty file adds no block
  h.server->releaseHeld();

  // Cancelled while retrieval still waits: no message, no request.
  const auto chats = h.server->requestsTo("/api/chat").size();
  const auto shown = h.conversation().messages().size();
  h.conversation().send("never sent");
  ASSERT_TRUE(waitFor([&] { return h.server->requestsTo("/api/embeddings").size() >= 2; }));
  h.conversation().cancel();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 3; }, 5s));
  EXPECT_EQ(h.server->requestsTo("/api/chat").size(), chats);
  EXPECT_EQ(h.conversation().messages().size(), shown);
  EXPECT_EQ(h->status(), chat::texts::kReady);
}

// A message is busy from the key press on (retrieval can take seconds), and one whose chat
// was left before it went out is not sent at all: it went to the chat opened meanwhile,
// with the first chat's attachments.
TEST(ConversationPreparation, TheWindowIsBusyAtOnceAndAMessageLeftBehindIsNotSent) {
  CoreHarness h;
  FakeModel m1, embed;
  m1.name = "m1";
  m1.reply = {"answer"};
  embed.name = "nomic-embed-text";
  h.server->setModels({m1, embed});
  h.models().setSelected(models::ModelRef::server("m1"));
  ASSERT_TRUE(addCatsDocument(h));
  auto& conversation = h.conversation();
  QSignalSpy finished(&conversation, &appcore::ConversationController::requestFinished);
  QSignalSpy busy(&conversation, &appcore::ConversationController::processingChanged);
  QSignalSpy consumed(&conversation, &appcore::ConversationController::inputConsumed);
  h.server->setDelivery("/api/embeddings", Delivery().hold());

  conversation.send("cats?");
  ASSERT_EQ(busy.count(), 1);
  EXPECT_TRUE(busy[0][0].toBool());
  EXPECT_EQ(h->status(), chat::texts::kProcessing);
  ASSERT_TRUE(waitFor([&] { return h.server->requestsTo("/api/embeddings").size() == 1; }));

  conversation.startNewChat();
  const std::string opened = conversation.currentSessionID();
  h.server->releaseHeld();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  EXPECT_EQ(h->status(), chat::texts::kNotSentChatChanged);
  ASSERT_EQ(busy.count(), 2);
  EXPECT_FALSE(busy[1][0].toBool());
  EXPECT_EQ(consumed.count(), 0);  // the text stays in the input
  EXPECT_TRUE(h.server->requestsTo("/api/chat").empty());
  EXPECT_EQ(conversation.currentSessionID(), opened);
  EXPECT_EQ(conversation.messages().size(), 1u);  // the new chat's welcome only

  // Sent again, it goes out from the chat now open.
  h.server->setDelivery("/api/embeddings", Delivery());
  conversation.send("cats?");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }));
  EXPECT_EQ(h.server->requestsTo("/api/chat").size(), 1u);
  ASSERT_EQ(conversation.messages().size(), 3u);
  EXPECT_EQ(conversation.messages()[2].content, "answer");
}

// A reply stopped, or the program closed, while the model is still reasoning leaves
// nothing half made: no unclosed "<think>" in the chat or the file (it was stored, sent
// back to the model with the next question, copied and found by search) and no empty reply.
TEST_F(ConversationTest, StoppedOrClosedDuringReasoningLeavesNoRawReasoningOrEmptyReply) {
  QSignalSpy thinking(&h.conversation(), &appcore::ConversationController::replyThinking);
  auto askAndWaitForReasoning = [&](const std::string& question) {
    thinking.clear();
    h.conversation().send(question);
    return waitFor([&] { return !thinking.isEmpty() && thinking.last()[1].toBool(); });
  };
  h.server->setDelivery("/api/chat", Delivery().pause(300ms));

  struct Case {
    std::vector<std::string> reply;
    std::vector<std::string> roles;  // after the question
    std::string kept;
  };
  const std::vector<Case> stopped = {
      {{"<think>Let me", " think it over", "</think>Done"}, {}, ""},
      {{"Sure. ", "<think>Let me", " think it over", "</think>Done"}, {"assistant"}, "Sure."},
  };
  for (const Case& c : stopped) {
    h.server->setModels({model("m1", c.reply)});
    const auto before = messages().size();
    const int done = finished->count();
    ASSERT_TRUE(askAndWaitForReasoning("stopped while reasoning"));
    h.conversation().cancel();
    ASSERT_TRUE(waitFinished(done + 1));
    std::vector<std::string> expected{"assistant"};
    for (std::size_t i = 1; i < before; ++i) expected.push_back(roles()[i]);
    expected.push_back("user");
    expected.insert(expected.end(), c.roles.begin(), c.roles.end());
    EXPECT_EQ(roles(), expected);
    if (!c.kept.empty()) {
      EXPECT_EQ(messages().back().content, c.kept);
    }
  }

  h.server->setModels({model("m1", {"<think>Let me", " think it over", "</think>Done"})});
  ASSERT_TRUE(askAndWaitForReasoning("closed while reasoning"));
  const std::string id = h.conversation().currentSessionID();
  h.restart();
  auto stored = h.conversation().findSession(id);
  ASSERT_TRUE(stored);
  ASSERT_FALSE(stored->messages.empty());
  EXPECT_EQ(stored->messages.back().role, "user");
  EXPECT_EQ(stored->messages.back().content, "closed while reasoning");
  const auto file = readFile(h.dir.file("chat_history.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("<think>"), std::string::npos);
  EXPECT_EQ(file->find(R"("content": "")"), std::string::npos);
}

// Deleting the chat a reply is streaming into (or is asked for whole) stops the request: it
// had nowhere to go, kept the model busy and the window "processing", unable to send, until
// it ended.
TEST_F(ConversationTest, DeletingTheChatOfAStreamingReplyStopsIt) {
  QSignalSpy asked(h.core.get(), &appcore::AppCore::questionAsked);
  h.server->setModels({model("m1", {"one", " two", " three", " four", " five", " six"})});
  h.server->setDelivery("/api/chat", Delivery().pause(300ms));
  h.conversation().setStreamingEnabled(false);
  h.server->setDelivery("/api/chat", Delivery().hold());
  h.conversation().send("asked for a whole reply");
  ASSERT_TRUE(waitFor([&] { return !h.server->requestsTo("/api/chat").empty(); }));
  h.conversation().deleteChat(h.conversation().currentSessionID());
  ASSERT_TRUE(waitFor([&] { return asked.count() == 1; }));
  asked[0][0].value<appcore::QuestionPtr>()->answer(true);
  ASSERT_TRUE(waitFor([&] { return !h.conversation().isProcessing(); }, 250ms));
  ASSERT_TRUE(waitFinished(1));
  h.conversation().setStreamingEnabled(true);
  h.server->setDelivery("/api/chat", Delivery().pause(300ms));

  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "delete all chats" : "delete the chat");
    asked.clear();
    if (all) {  // a stored chat beside the streaming one, so that there is something to delete
      h.server->setDelivery("/api/chat", Delivery());
      h.conversation().send("stored first");
      ASSERT_TRUE(waitFinished(finished->count() + 1));
      h.conversation().startNewChat();
      h.server->setDelivery("/api/chat", Delivery().pause(300ms));
    }
    const int done = finished->count();
    h.conversation().send("a question");
    ASSERT_TRUE(
        waitFor([&] { return messages().size() >= 3 && !messages().back().content.empty(); }));
    const std::string id = h.conversation().currentSessionID();
    if (all)
      h.conversation().deleteAllChats();
    else
      h.conversation().deleteChat(id);
    ASSERT_TRUE(waitFor([&] { return asked.count() == 1; }));
    asked[0][0].value<appcore::QuestionPtr>()->answer(true);
    ASSERT_TRUE(waitFor([&] { return !h.conversation().isProcessing(); }, 250ms));
    ASSERT_TRUE(waitFinished(done + 1));
    EXPECT_FALSE(h.conversation().findSession(id));
    EXPECT_EQ(roles(), std::vector<std::string>{"assistant"});
  }
  EXPECT_TRUE(storedHistory().sessions.empty());
}

// The chat being read at quit is the one the next start opens, also when it was only opened
// (opening writes nothing: the chat whose reply was stored last came back instead).
TEST_F(ConversationTest, TheChatOpenAtQuitIsOpenAtTheNextStart) {
  h.server->setModels({model("m1", {"answer"})});
  h.conversation().send("first chat");
  ASSERT_TRUE(waitFinished(1));
  const std::string first = h.conversation().currentSessionID();
  h.conversation().startNewChat();
  h.conversation().send("second chat");
  ASSERT_TRUE(waitFinished(2));
  h.conversation().openChat(first);

  h.restart();
  EXPECT_EQ(h.conversation().currentSessionID(), first);
  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[1].content, "first chat");
}

// The open chat is exported and duplicated as it is shown: a question whose reply failed, its
// notice and a question still waiting were missing, as its stored copy lacked them until a
// reply was stored. The reply still streaming (no text yet) is left out of both.
TEST_F(ConversationTest, TheOpenChatIsExportedAndDuplicatedAsItIsShown) {
  h.server->setModels({model("m1", {"answer"})});
  h.conversation().send("first");
  ASSERT_TRUE(waitFinished(1));
  h.server->setHandler("/api/chat",
                       [](const RecordedRequest&) { return FakeReply::text(500, "boom"); });
  h.conversation().send("second");
  ASSERT_TRUE(waitFinished(2));
  h.server->setHandler("/api/chat", {});
  h.server->setDelivery("/api/chat", Delivery().hold());
  h.conversation().send("third");
  ASSERT_TRUE(waitFor([&] { return h.conversation().streamingIndex().has_value(); }));

  const std::string id = h.conversation().currentSessionID();
  const auto text = h.conversation().exportText(id);
  ASSERT_TRUE(text);
  const std::string body = text->substr(text->find("---\n\n") + 5);
  EXPECT_EQ(body, "## Assistant\n\n" + std::string(chat::kWelcomeMessage) +
                      "\n\n---\n\n## You\n\nfirst\n\n---\n\n## Assistant\n\nanswer\n\n---\n\n"
                      "## You\n\nsecond\n\n---\n\n## Assistant\n\nError from Ollama (status 500): "
                      "boom\n\n---\n\n## You\n\nthird\n\n---\n\n");

  h.conversation().duplicateChat(id);
  ASSERT_NE(h.conversation().currentSessionID(), id);
  std::vector<std::string> copied;
  for (const auto& m : h.conversation().findSession(h.conversation().currentSessionID())->messages)
    copied.push_back(m.content);
  EXPECT_EQ(copied, (std::vector<std::string>{chat::kWelcomeMessage, "first", "answer", "second",
                                              "Error from Ollama (status 500): boom", "third"}));
  ASSERT_TRUE(waitFor([&] { return h.server->requestsTo("/api/chat").size() == 3; }));
  h.server->releaseHeld();
  ASSERT_TRUE(waitFinished(3));
}

// A question reaches the history file when it is sent, not only with its reply: a local model
// may take minutes, and a crash or a kill meanwhile lost it.
TEST_F(ConversationTest, AQuestionIsStoredBeforeItsReplyArrives) {
  h.server->setModels({model("m1", {"answer"})});
  h.server->setDelivery("/api/chat", Delivery().hold());
  h.conversation().send("a question for a slow model");
  ASSERT_TRUE(waitFor([&] { return h.conversation().streamingIndex().has_value(); }));
  h->writeQueue().flush();
  const auto stored = readFile(h->paths().chatHistoryFile);
  ASSERT_TRUE(stored);
  auto decoded = chat::decodeChatHistory(*stored);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->sessions.size(), 1u);
  EXPECT_EQ(decoded->sessions[0].id, h.conversation().currentSessionID());
  EXPECT_EQ(decoded->sessions[0].title, "a question for a slow model");
  ASSERT_EQ(decoded->sessions[0].messages.size(), 2u);  // the welcome and the question
  EXPECT_EQ(decoded->sessions[0].messages[1].content, "a question for a slow model");
  // Stopped rather than released: the held reply may not have reached the server yet.
  h.conversation().cancel();
  ASSERT_TRUE(waitFinished(1));
}

// Quitting while a reply streams into a chat the user has left keeps what arrived of it,
// as Stop does: that chat was stored with the text of the moment it was left.
TEST_F(ConversationTest, AReplyStreamingIntoALeftChatKeepsWhatArrivedAtQuit) {
  const std::vector<std::string> pieces = {"one ", "two ",   "three ", "four ", "five ",
                                           "six ", "seven ", "eight ", "nine ", "ten"};
  h.server->setModels({model("m1", pieces)});
  h.server->setDelivery("/api/chat", Delivery().pause(150ms));
  h.conversation().send("question");
  const std::string chatA = h.conversation().currentSessionID();
  ASSERT_TRUE(waitFor([&] { return messages().size() == 3 && !messages()[2].content.empty(); }));
  h.conversation().startNewChat();
  const std::string shownWhenLeft = h.conversation().findSession(chatA)->messages.at(2).content;
  QTest::qWait(500);  // more of the reply arrives meanwhile
  ASSERT_EQ(finished->count(), 0) << "the reply ended before the quit";

  h.restart();
  auto reopened = h.conversation().findSession(chatA);
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->messages.size(), 3u);
  const std::string kept = reopened->messages[2].content;
  EXPECT_GT(kept.size(), shownWhenLeft.size()) << kept;
  EXPECT_TRUE(std::string("one two three four five six seven eight nine ten").starts_with(kept))
      << kept;
}

class ConversationWithoutServerTest : public ConversationTest {
 protected:
  ConversationWithoutServerTest() : ConversationTest(false) {}
};

// Questions whose replies all failed are not lost: the open chat is stored at quit.
TEST_F(ConversationWithoutServerTest, AChatWhoseRepliesAllFailedIsStoredAtQuit) {
  QSignalSpy asked(h.core.get(), &appcore::AppCore::questionAsked);
  h.conversation().send("are you there?");
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(messages().back().content, chat::texts::kOllamaNotRunning);
  ASSERT_TRUE(waitFor([&] { return asked.count() == 1; }));
  auto question = asked[0][0].value<appcore::QuestionPtr>();
  EXPECT_EQ(question->title(), chat::texts::kNotRunningTitle);
  question->answer(false);
  const std::string id = h.conversation().currentSessionID();

  h.restart();
  auto reopened = h.conversation().findSession(id);
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->messages.size(), 3u);
  EXPECT_EQ(reopened->messages[1].content, "are you there?");
  EXPECT_EQ(h.conversation().currentSessionID(), id);
}

}  // namespace
}  // namespace parlenza::test
