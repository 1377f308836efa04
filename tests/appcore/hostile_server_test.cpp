// A model server that misbehaves on the wire: every way ends the request with a clear
// message, the window's controller stays usable, and the conversation holds what it
// held before plus the user's message and that message.

#include <gtest/gtest.h>

#include <cstdio>

#include "appcore/core_harness.h"
#include "chat/chat_texts.h"
#include "chat/history_codec.h"
#include "models/model_ref.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;

struct HostileCase {
  const char* name;
  std::vector<RawStep> script;
  /** The system message that ends the request, or its beginning; empty: none. */
  std::string shown;
  /** The user presses Stop once the request has reached the server. */
  bool userStops = false;
  /** The whole-request limit, shortened from two minutes: what ends a silent server. */
  std::chrono::milliseconds deadline = 1500ms;
};

std::string pieceLine(const std::string& text) {
  return chatPieceLine("m1", text) + "\n";
}

std::vector<HostileCase> hostileCases() {
  const std::string ndjson = "application/x-ndjson";
  const std::string html = "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>" +
                           std::string(20000, ' ') + "<body>upstream gone</body></html>\n";
  const std::string cut = pieceLine("Hello");
  return {
      {"HeadersThenNothing",
       {RawStep::write(rawHead(200, ndjson, true)), RawStep::stall()},
       chat::texts::kTimedOutBeforeReply},
      {"HeadersThenNothingAndTheUserStops",
       {RawStep::write(rawHead(200, ndjson, true)), RawStep::stall()},
       "",
       true},
      {"OneByteASecond",
       {RawStep::write(rawHead(200, ndjson, true)),
        RawStep::trickle(rawChunk(pieceLine("never finished")), 1s)},
       chat::texts::kTimedOutBeforeReply},
      {"ClosedInTheMiddleOfAChunk",
       {RawStep::write(rawHead(200, ndjson, true)),
        RawStep::write(rawChunk(cut).substr(0, cut.size() / 2)), RawStep::pause(200ms),
        RawStep::close()},
       "Error reading stream: reply stream broken: "},
      {"EndlessLine",
       {RawStep::write(rawHead(200, ndjson, false)),
        RawStep::write(R"({"model":"m1","message":{"role":"assistant","content":")"),
        RawStep::flood('a', 80u << 20)},
       "Error reading stream: cannot decode reply stream: stream line longer than 64 MiB",
       false,
       60s},
      {"HtmlPageWithStatus200",
       {RawStep::write(rawHead(200, "text/html", false, html.size())), RawStep::write(html)},
       "Error reading stream: invalid reply stream from the model server (not JSON): "
       "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title>"},
      {"ResetBeforeAnswering", {RawStep::reset()}, chat::texts::kCouldNotConnect},
      {"ResetInTheMiddleOfTheReply",
       {RawStep::write(rawHead(200, ndjson, true)),
        RawStep::write(rawChunk(cut).substr(0, cut.size() / 2)), RawStep::pause(200ms),
        RawStep::reset()},
       "Error reading stream: reply stream broken: "},
  };
}

TEST(HostileServer, EachMisbehaviourEndsTheRequestWithItsMessageAndKeepsTheConversation) {
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server(c.script);
    ASSERT_TRUE(server.running());
    CoreHarness h(false, [&](appcore::AppCoreOptions& o) {
      o.endpoint = *ollama::Endpoint::parse(server.hostValue());
      o.requestDeadline = c.deadline;
    });
    h.models().setSelected(models::ModelRef::server("m1"));
    QSignalSpy finished(&h.conversation(), &appcore::ConversationController::requestFinished);
    const std::vector<chat::Message> before = h.conversation().messages();

    h.conversation().send("hi");
    if (c.userStops) {
      ASSERT_TRUE(waitFor([&] { return server.requestsTo("/api/chat").size() == 1; }));
      h.conversation().cancel();
      EXPECT_FALSE(h.conversation().isProcessing());
    }
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, c.deadline + 30s));
    std::printf("%s: ended after %.2f s\n", c.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    EXPECT_EQ(server.requestsTo("/api/chat").size(), 1u);
    EXPECT_FALSE(h.conversation().isProcessing());
    EXPECT_EQ(h->status(), chat::texts::kReady);
    EXPECT_FALSE(h.conversation().streamingIndex().has_value());

    const auto& now = h.conversation().messages();
    const std::size_t extra = c.shown.empty() ? 1 : 2;
    ASSERT_EQ(now.size(), before.size() + extra);
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(now[i].role, before[i].role);
      EXPECT_EQ(now[i].content, before[i].content);
    }
    EXPECT_EQ(now[before.size()].role, "user");
    EXPECT_EQ(now[before.size()].content, "hi");
    if (!c.shown.empty()) {
      EXPECT_EQ(now.back().role, "system");
      EXPECT_EQ(now.back().content.rfind(c.shown, 0), 0u) << now.back().content;
      // A clear message, not a dump of what the server sent.
      EXPECT_LT(now.back().content.size(), 400u) << now.back().content;
    }

    // The chat reaches the file as shown, with no empty or partial reply in it.
    h->shutdown();
    auto text = readFile(h.dir.file("chat_history.json"));
    ASSERT_TRUE(text.has_value());
    auto stored = chat::decodeChatHistory(*text);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->sessions.size(), 1u);
    const auto& kept = stored->sessions[0].messages;
    ASSERT_EQ(kept.size(), now.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].role, now[i].role);
      EXPECT_EQ(kept[i].content, now[i].content);
    }
    server.stop();
  }
}

}  // namespace
}  // namespace parlenza::test
