/*
 * Runs the client against a fake server on a local port and checks both what is sent and what
 * comes back. The fixture registers one model; a test then changes that model, the way its bytes
 * are delivered, or the whole handler for a path, and makes its call. Replies with an error status
 * and streams stopped halfway come back from chat calls as results, while a refused connection or
 * a broken stream is an Error. Calls carry a time limit or are cancelled by the test, so a fault
 * can't hang the run.
 */
#include "ollama/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "support/fake_ollama.h"

namespace parlenza::ollama {
namespace {

using namespace std::chrono_literals;
using base::CancelToken;
using base::ErrorKind;
using Clock = std::chrono::steady_clock;
using test::Delivery;
using test::FakeModel;
using test::FakeOllama;
using test::FakeReply;

// The text the fake server's standard reply adds up to. It is sent in four pieces, as the
// streaming test below shows.
constexpr const char* kReply = "Hello! How can I help you today?";

// Everything but the name keeps its default, including the reply.
FakeModel model(std::string name) {
  FakeModel m;
  m.name = std::move(name);
  return m;
}

ChatRequest request(std::string modelName) {
  ChatRequest r;
  r.model = std::move(modelName);
  // Quotes, angle brackets and the ampersand are there to exercise the escaping in the request
  // body.
  r.messages = {{"assistant", "Welcome"}, {"user", "Say <hi> & \"bye\""}};
  return r;
}

class ClientTest : public ::testing::Test {
 protected:
  // The client takes its address from the running fake, so fake has to stay declared before
  // client: members are built in the order of their declaration.
  ClientTest() : client(*Endpoint::parse(fake.hostValue())) { fake.addModel(model("llama3.2:1b")); }

  /** chatStream with the texts handed to onText recorded. */
  base::Result<ChatStreamResult> stream(const ChatRequest& req, const CancelToken& token,
                                        const std::function<void(const std::string&)>& extra = {}) {
    return client.chatStream(req, token, [&](const std::string& text) {
      // Each call brings the whole text so far, not just the new piece, so the last entry is the
      // longest.
      updates.push_back(text);
      if (extra) extra(text);
    });
  }

  FakeOllama fake;
  Client client;
  std::vector<std::string> updates;
};

TEST_F(ClientTest, RequestBodyIsCompactWithKeysInOrder) {
  auto r = client.chat(request("llama3.2:1b"), CancelToken::withTimeout(10s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto sent = fake.requestsTo("/api/chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"messages":[{"role":"assistant","content":"Welcome"},)"
                          R"({"role":"user","content":"Say \u003chi\u003e \u0026 \"bye\""}],)"
                          R"("model":"llama3.2:1b","stream":false})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

struct DeliveryCase {
  const char* name;
  Delivery delivery;
};
// GoogleTest finds this by its name and uses it to print the case; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const DeliveryCase& c, std::ostream* os) {
  *os << c.name;
}

class ChatDelivery : public ClientTest, public ::testing::WithParamInterface<DeliveryCase> {};

// The same four updates must come out however the bytes are cut. One byte per write splits each
// line, three lines per write bring several objects at once, and 13 bytes cut lines at odd places.
TEST_P(ChatDelivery, StreamedReplyAccumulatesTheSameText) {
  fake.setDelivery("/api/chat", GetParam().delivery);
  auto r = stream(request("llama3.2:1b"), CancelToken::withTimeout(20s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->statusText, "200 OK");
  EXPECT_EQ(r->end, StreamEnd::Done);
  EXPECT_EQ(r->text, kReply);
  EXPECT_EQ(updates,
            (std::vector<std::string>{"Hello", "Hello!", "Hello! How can I help", kReply}));
  EXPECT_NE(fake.requestsTo("/api/chat").at(0).body.find(R"("stream":true)"), std::string::npos);
}

// The names become part of the test names, so they must be letters, digits or underscores without
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Ways, ChatDelivery,
    ::testing::Values(DeliveryCase{"LinePerWrite", Delivery()},
                      DeliveryCase{"OneBytePerWrite", Delivery().bytesPerWrite(1)},
                      DeliveryCase{"ThreeLinesPerWrite", Delivery().linesTogether(3)},
                      DeliveryCase{"OddChunksSlowly", Delivery().bytesPerWrite(13).pause(1ms)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, WholeReply) {
  auto r = client.chat(request("llama3.2:1b"), CancelToken::withTimeout(10s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->text, kReply);
}

// Reasoning the server sends in the message's "thinking" field reaches the reply inside
// <think> tags, where the rest of the program recognises reasoning (it was dropped: the
// user saw nothing but the typing dots while the model reasoned); a reply that ends
// while still reasoning has its tag closed.
TEST_F(ClientTest, ReasoningInItsOwnFieldArrivesTaggedInTheText) {
  FakeModel m = model("thinker");
  m.thinking = {"Let me", " see."};
  m.reply = {"Hi", "!"};
  fake.addModel(m);
  auto r = stream(request("thinker"), CancelToken::withTimeout(10s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "<think>Let me see.</think>Hi!");
  // The closing tag arrives together with the first piece of the answer, so until then the text
  // has an open <think>.
  EXPECT_EQ(updates, (std::vector<std::string>{"<think>Let me", "<think>Let me see.",
                                               "<think>Let me see.</think>Hi",
                                               "<think>Let me see.</think>Hi!"}));
  // A reply fetched in one go must have the same form as the streamed one.
  auto whole = client.chat(request("thinker"), CancelToken::withTimeout(10s));
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->text, "<think>Let me see.</think>Hi!");

  m.name = "only-thinks";
  m.reply = {};
  fake.addModel(m);
  updates.clear();
  r = stream(request("only-thinks"), CancelToken::withTimeout(10s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "<think>Let me see.</think>");
}

TEST_F(ClientTest, UnknownModelReturnsStatusAndServerText) {
  auto s = stream(request("nope:7b"), CancelToken::withTimeout(10s));
  // The server did answer, so this is a result with a status and not an Error. Callers have to
  // look at the status as well as at ok().
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->status, 404);
  EXPECT_EQ(s->statusText, "404 Not Found");
  EXPECT_EQ(s->errorBody, R"({"error":"model 'nope:7b' not found"})");
  // The error body stays out of the text updates, so it can't be shown as a reply.
  EXPECT_TRUE(updates.empty());

  auto w = client.chat(request("nope:7b"), CancelToken::withTimeout(10s));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->status, 404);
  EXPECT_NE(w->errorBody.find("not found"), std::string::npos);
}

TEST_F(ClientTest, ErrorLineAfterTheStreamBeganIsAStreamError) {
  FakeModel m = model("llama3.2:1b");
  m.failAfterReply = "model runner has unexpectedly stopped";
  // The fixture already added a model of this name, and the test relies on this later one
  // answering for it.
  fake.addModel(m);
  auto r = stream(request("llama3.2:1b"), CancelToken::withTimeout(10s));
  ASSERT_FALSE(r.ok());
  // The 200 status had already been sent when the failure came, so it can't be told by the status
  // as for an unknown model.
  EXPECT_EQ(r.error().kind(), ErrorKind::Stream);
  EXPECT_EQ(r.error().message(), "model runner has unexpectedly stopped");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back(), kReply);
}

TEST_F(ClientTest, DroppedConnectionIsAStreamErrorAfterTheTextSoFar) {
  std::string first = test::chatPieceLine("llama3.2:1b", "Hello") + "\n";
  // The cut falls ten bytes into the second line. The first is complete and gets delivered; the
  // fragment must not add any text.
  fake.setDelivery("/api/chat", Delivery().dropAfter(first.size() + 10));
  auto r = stream(request("llama3.2:1b"), CancelToken::withTimeout(10s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Stream);
  EXPECT_NE(r.error().message().find("reply stream broken"), std::string::npos);
  EXPECT_EQ(updates, (std::vector<std::string>{"Hello"}));
}

TEST_F(ClientTest, HowAStreamEndsFromItsLastLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string text;
    StreamEnd end;
  };
  const std::string m = "llama3.2:1b";
  // Done needs an object that says so; a body that just stops is EndOfBody and still keeps its
  // text. A fragment at the end of a properly finished body is dropped without an error, unlike a
  // dropped connection. In the reasoning case one line carries both "more" and "x", and "more"
  // goes first, inside the tags. The lone byte C3 starts a two-byte character that never follows,
  // so it becomes the replacement character.
  const std::vector<Case> cases = {
      {"done carries content",
       {test::chatPieceLine(m, "a"), test::chatDoneLine(m, "b")},
       "ab",
       StreamEnd::Done},
      {"no final object",
       {test::chatPieceLine(m, "a"), test::chatPieceLine(m, "b")},
       "ab",
       StreamEnd::EndOfBody},
      {"half an object at the end",
       {test::chatPieceLine(m, "a"), R"({"model":"m","mess)"},
       "a",
       StreamEnd::EndOfBody},
      {"lines after done are not read",
       {test::chatDoneLine(m, "a"), test::chatPieceLine(m, "b")},
       "a",
       StreamEnd::Done},
      {"reasoning field before the content of the same line",
       {test::chatPieceLine(m, "", "let me think"), test::chatPieceLine(m, "x", "more"),
        test::chatDoneLine(m)},
       "<think>let me thinkmore</think>x",
       StreamEnd::Done},
      {"invalid UTF-8 replaced",
       {R"({"model":"m","message":{"role":"assistant","content":"caf)"
        "\xC3"
        R"("},"done":false})",
        test::chatDoneLine(m)},
       "caf\xEF\xBF\xBD",
       StreamEnd::Done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to the loop variable, which is fine because it is replaced in each round
    // before the next request.
    fake.setHandler("/api/chat",
                    [&](const test::RecordedRequest&) { return FakeReply::ndjson(c.lines); });
    auto r = stream(request(m), CancelToken::withTimeout(10s));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->end, c.end);
  }
}

TEST_F(ClientTest, UndecodableLineIsAStreamError) {
  // A complete line must hold a JSON object. "42" is valid JSON and still fails; the valid lines
  // around it do not save the reply.
  for (std::string bad : {"<html>oops</html>", "42", "{\"message\":}"}) {
    SCOPED_TRACE(bad);
    fake.setHandler("/api/chat", [&](const test::RecordedRequest&) {
      return FakeReply::ndjson({test::chatPieceLine("m", "a"), bad, test::chatDoneLine("m")});
    });
    auto r = stream(request("llama3.2:1b"), CancelToken::withTimeout(10s));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Stream);
  }
}

TEST_F(ClientTest, EscapedLoneSurrogateCostsOneCharacterNotTheReply) {
  fake.setHandler("/api/chat", [&](const test::RecordedRequest&) {
    return FakeReply::ndjson({test::chatPieceLine("m", "a"),
                              R"({"model":"m","message":{"role":"assistant","content":"b\ud800c"},)"
                              R"("done":false})",
                              test::chatDoneLine("m")});
  });
  auto r = stream(request("llama3.2:1b"), CancelToken::withTimeout(10s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->end, StreamEnd::Done);
  // The literal is split because "c" is a hexadecimal digit and would otherwise be read as part of
  // the \xBD escape.
  EXPECT_EQ(r->text,
            "ab\xEF\xBF\xBD"
            "c");
}

TEST_F(ClientTest, TenMegabyteLine) {
  // Chat lines have no limit at this size, unlike those of a pull, which end at 64 KiB.
  std::string big(10 * 1024 * 1024, 'z');
  fake.setHandler("/api/chat", [&](const test::RecordedRequest&) {
    return FakeReply::ndjson({test::chatPieceLine("m", big), test::chatDoneLine("m")});
  });
  auto r = stream(request("llama3.2:1b"), CancelToken::withTimeout(60s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->end, StreamEnd::Done);
  EXPECT_EQ(r->text.size(), big.size());
  // The done line adds no text, so it causes no second update.
  EXPECT_EQ(updates.size(), 1u);
}

TEST_F(ClientTest, CancelDuringTheStreamKeepsThePartialText) {
  FakeModel m = model("llama3.2:1b");
  // 200 pieces at 20 ms each take about 4 s, so the cancel falls well inside the stream.
  m.reply = std::vector<std::string>(200, "word ");
  fake.addModel(m);
  fake.setDelivery("/api/chat", Delivery().pause(20ms));
  CancelToken token = CancelToken::withTimeout(30s);
  std::promise<void> twoPieces;
  Clock::time_point cancelAt;
  std::jthread canceller([&] {
    // The limited wait lets the thread finish even if the two pieces never come.
    twoPieces.get_future().wait_for(10s);
    cancelAt = Clock::now();
    token.cancel();
  });
  auto r = stream(request("llama3.2:1b"), token, [&](const std::string& text) {
    // Two pieces of five characters make 10. The text passes that length just once, which matters
    // because setting a promise twice throws.
    if (text.size() == 10) twoPieces.set_value();
  });
  auto took = Clock::now() - cancelAt;
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Once the reply has begun, a cancel gives a result with the text so far, where before the reply
  // it gives an Error.
  EXPECT_EQ(r->end, StreamEnd::Cancelled);
  EXPECT_TRUE(token.cancelled());
  EXPECT_GE(r->text.size(), 10u);
  EXPECT_LT(r->text.size(), 200u * 5);
  EXPECT_LT(took, 2s);  // the hold would last 30 s; a loose bound survives a loaded machine
}

TEST_F(ClientTest, CancelOrDeadlineBeforeTheReplyIsAnError) {
  fake.setDelivery("/api/chat", Delivery().hold());
  CancelToken token;
  auto pending = std::async(std::launch::async,
                            [&] { return client.chatStream(request("llama3.2:1b"), token, {}); });
  // Waits until the request has reached the server, so the cancel hits a call that is waiting for
  // its reply and not one that has yet to connect.
  ASSERT_TRUE(fake.waitForRequests("/api/chat", 1));
  token.cancel();
  auto cancelled = pending.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);

  // The server still holds its replies, so the deadline is what ends this call, and the error kind
  // tells it from a cancel.
  auto timedOut = stream(request("llama3.2:1b"), CancelToken::withTimeout(100ms));
  ASSERT_FALSE(timedOut.ok());
  EXPECT_EQ(timedOut.error().kind(), ErrorKind::Timeout);
}

TEST_F(ClientTest, DeadlineDuringTheStreamEndsItAsCancelled) {
  FakeModel m = model("llama3.2:1b");
  // The full reply would take about 2 s, ten times the deadline, so some pieces arrive but not
  // all.
  m.reply = std::vector<std::string>(100, "x");
  fake.addModel(m);
  fake.setDelivery("/api/chat", Delivery().pause(20ms));
  CancelToken token = CancelToken::withTimeout(200ms);
  auto r = stream(request("llama3.2:1b"), token);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->end, StreamEnd::Cancelled);
  // The end value is the same for a cancel and a deadline; the token is where the two can be told
  // apart.
  EXPECT_TRUE(token.deadlineExceeded());
  EXPECT_FALSE(r->text.empty());
  EXPECT_LT(r->text.size(), 100u);
}

TEST_F(ClientTest, RefusedConnection) {
  // The port is read first and the server then stopped, which leaves an address where nothing
  // listens.
  int port = fake.port();
  fake.stop();
  Client offline(*Endpoint::parse("127.0.0.1:" + std::to_string(port)));
  auto r = offline.chatStream(request("llama3.2:1b"), CancelToken::withTimeout(10s), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionRefused);
  EXPECT_NE(r.error().message().find("connection refused"), std::string::npos);
  auto tags = offline.tags(CancelToken::withTimeout(10s));
  ASSERT_FALSE(tags.ok());
  EXPECT_EQ(tags.error().kind(), ErrorKind::ConnectionRefused);
  // This call has no error to report: any failure comes back as 0, the same as a model that states
  // no length.
  EXPECT_EQ(fetchContextLength(offline, "llama3.2:1b", CancelToken::withTimeout(10s)), 0);
}

TEST_F(ClientTest, ContextLengthFromModelDetails) {
  struct Case {
    const char* name;
    std::string modelfile;
    std::string modelInfo;
    int64_t expected;
  };
  // The modelfile is tried first and model_info second. With two blanks the parameter is not
  // recognised, so 131072 from model_info counts, while a single tab is accepted. Twenty nines
  // don't fit in 64 bits, so that number is passed over too. Among the model_info keys the first
  // fitting one in the order of the reply wins, so "z" with 1000 comes before "a" with 2000, and
  // 4096.9 is cut to 4096.
  const std::vector<Case> cases = {
      {"num_ctx parameter wins", "FROM x\nPARAMETER num_ctx 8192\n",
       R"({"llama.context_length":131072})", 8192},
      {"two blanks fail the exact text", "FROM x\nPARAMETER  num_ctx 8192\n",
       R"({"llama.context_length":131072})", 131072},
      {"first pattern match decides", "PARAMETER\tnum_ctx 2048\nPARAMETER num_ctx 8192\n", "{}",
       2048},
      {"too large for 64 bits", "PARAMETER num_ctx 99999999999999999999\n",
       R"({"llama.context_length":4096})", 4096},
      {"model_info context key", "FROM x\n",
       R"({"general.architecture":"llama","llama.context_length":131072})", 131072},
      {"first qualifying key in reply order", "",
       R"({"z.context_length":1000,"a.context_length":2000})", 1000},
      {"non-numbers passed over, value truncated", "",
       R"({"a.context_length":"big","b.n_ctx":4096.9})", 4096},
      {"key case ignored", "", R"({"Max_Context":512})", 512},
      {"neither", "FROM x\n", R"({"general.architecture":"llama"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModel m = model("llama3.2:1b");
    m.modelfile = c.modelfile;
    m.modelInfoJson = c.modelInfo;
    fake.addModel(m);
    EXPECT_EQ(fetchContextLength(client, "llama3.2:1b", CancelToken::withTimeout(10s)), c.expected);
  }
  EXPECT_EQ(fetchContextLength(client, "unknown:1b", CancelToken::withTimeout(10s)), 0);
  EXPECT_EQ(fake.requestsTo("/api/show").back().body, R"({"model":"unknown:1b"})");
}

TEST_F(ClientTest, TagsListsInstalledModelsInReplyOrder) {
  FakeModel notInstalled = model("qwen2.5:0.5b");
  // The fake knows this model but it is not installed, so it must be missing from the list.
  notInstalled.installed = false;
  fake.setModels({model("llama3.2:1b"), notInstalled, model("nomic-embed-text:latest")});
  auto r = client.tags(CancelToken::withTimeout(10s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (std::vector<std::string>{"llama3.2:1b", "nomic-embed-text:latest"}));
}

TEST_F(ClientTest, TagsRejectsRepliesOfTheWrongShape) {
  // All three come with status 502, yet the error is about decoding: the caller learns that the
  // body did not have the expected shape.
  for (const char* body : {"<html>Bad Gateway</html>", R"({"models":"none"})", "[1,2]"}) {
    SCOPED_TRACE(body);
    fake.setHandler("/api/tags",
                    [&](const test::RecordedRequest&) { return FakeReply::json(502, body); });
    auto r = client.tags(CancelToken::withTimeout(10s));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Decode);
  }
}

TEST_F(ClientTest, PullReportsPhasesInOrder) {
  FakeModel m = model("llama3.2:3b");
  m.installed = false;
  // A digest is "sha256:" and 64 digits, here 12 + 52. The first 12 are what the status line
  // shows.
  m.layers = {{"sha256:26bd607a51eb" + std::string(52, 'a'), 408734816},
              {"sha256:966de95ca8a6" + std::string(52, 'b'), 1429}};
  fake.addModel(m);
  std::vector<PullProgressLine> lines;
  std::vector<std::string> raw;
  auto r = client.pull(
      "llama3.2:3b", CancelToken::withTimeout(10s),
      [&](const PullProgressLine& l) { lines.push_back(l); },
      [&](const std::string& l) { raw.push_back(l); });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->errorText, "");
  EXPECT_EQ(fake.requestsTo("/api/pull").at(0).body, R"({"name":"llama3.2:3b"})");

  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(raw.size(), lines.size());
  EXPECT_EQ(raw.front(), R"({"status":"pulling manifest"})");
  EXPECT_EQ(lines[0].status, "pulling manifest");
  EXPECT_EQ(lines[1].status, "pulling 26bd607a51eb");
  EXPECT_EQ(lines[1].digest, m.layers[0].digest);
  EXPECT_EQ(lines[1].total, 408734816);
  EXPECT_EQ(lines[1].completed, 0);
  // The fifth line of a layer reports it complete.
  EXPECT_EQ(lines[5].completed, 408734816);
  EXPECT_EQ(lines[6].digest, m.layers[1].digest);
  EXPECT_EQ(lines[11].status, "verifying sha256 digest");
  EXPECT_EQ(lines[12].status, "writing manifest");
  EXPECT_EQ(lines[13].status, "success");
  // After the pull the server must list the model as installed.
  auto tags = client.tags(CancelToken::withTimeout(10s));
  ASSERT_TRUE(tags.ok());
  EXPECT_NE(std::find(tags->begin(), tags->end(), "llama3.2:3b"), tags->end());
}

TEST_F(ClientTest, PullErrorLineIsReported) {
  std::vector<PullProgressLine> lines;
  auto r = client.pull("no-such-model", CancelToken::withTimeout(10s),
                       [&](const PullProgressLine& l) { lines.push_back(l); });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  // The failure comes as a line within a 200 reply, so it is in errorText and the call itself
  // succeeds. The line is handed to the callback as well.
  EXPECT_EQ(r->errorText, "pull model manifest: file does not exist");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].error, "pull model manifest: file does not exist");
}

TEST_F(ClientTest, PullSkipsLinesThatAreNotJsonAndLimitsLineLength) {
  auto run = [&](std::vector<std::string> body, std::vector<PullProgressLine>& lines) {
    // The body is captured by copy because the handler stays registered after this function has
    // returned.
    fake.setHandler("/api/pull",
                    [body](const test::RecordedRequest&) { return FakeReply::ndjson(body); });
    // Small writes make a long line arrive in many parts, so the limit has to hold for the line
    // put together and not for one read.
    fake.setDelivery("/api/pull", Delivery().bytesPerWrite(1000));
    return client.pull("m", CancelToken::withTimeout(10s),
                       [&](const PullProgressLine& l) { lines.push_back(l); });
  };
  std::vector<PullProgressLine> lines;
  // Text that is not JSON and an empty line are passed over, and reading goes on after them. The
  // chat stream treats such text as an error.
  auto skipped = run({"garbage", "", R"({"status":"success"})"}, lines);
  ASSERT_TRUE(skipped.ok());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, "success");

  // A line of exactly 64 KiB is read; one byte more ends the reading.
  std::string pad = R"({"status":"x","pad":")";
  // The two characters taken off are the closing quote and brace added at the end, so the total is
  // 65536.
  std::string fits = pad + std::string(64 * 1024 - pad.size() - 2, 'p') + "\"}";
  ASSERT_EQ(fits.size(), 64u * 1024);
  lines.clear();
  auto ok = run({fits, R"({"status":"success"})"}, lines);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(lines.size(), 2u);

  lines.clear();
  // A trailing blank leaves the JSON valid, so the length alone is what stops the reading.
  auto tooLong = run({fits + " ", R"({"status":"success"})"}, lines);
  ASSERT_TRUE(tooLong.ok()) << tooLong.error().message();
  EXPECT_EQ(tooLong->status, 200);
  ASSERT_TRUE(tooLong->readError);
  EXPECT_NE(tooLong->readError->message().find("64 KiB"), std::string::npos);
  // Reading ends at the long line, so the success line behind it is not reported either.
  EXPECT_TRUE(lines.empty());
}

TEST_F(ClientTest, PullThatBreaksOffKeepsTheStatusAndTheReadingError) {
  fake.setHandler("/api/pull", [](const test::RecordedRequest&) {
    return FakeReply::ndjson(
        {R"({"status":"pulling manifest"})",
         R"({"status":"pulling 26bd607a51eb","digest":"sha256:26bd","total":100,"completed":10})",
         R"({"status":"success"})"});
  });
  // The first line is 29 characters and its newline, so the cut at 40 bytes falls ten bytes into
  // the second one.
  fake.setDelivery("/api/pull", Delivery().dropAfter(40));
  std::vector<PullProgressLine> lines;
  auto r = client.pull("m", CancelToken::withTimeout(10s),
                       [&](const PullProgressLine& l) { lines.push_back(l); });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  // The status had arrived before the break, so the call gives a result and carries the reading
  // error inside it.
  ASSERT_TRUE(r->readError);
  EXPECT_NE(r->readError->kind(), ErrorKind::Cancelled);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, "pulling manifest");

  // Nothing listening: no answer at all is an Error.
  fake.stop();
  auto refused = client.pull("m", CancelToken::withTimeout(10s), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::ConnectionRefused);
}

TEST_F(ClientTest, EmbeddingsOfAKnownAndAnUnknownModel) {
  fake.addModel(model("nomic-embed-text:latest"));
  // The model is registered with the tag "latest" and asked for without one.
  auto ok = client.embeddings("nomic-embed-text", "The cat sat", CancelToken::withTimeout(10s));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, test::fakeEmbedding("The cat sat"));
  EXPECT_EQ(fake.requestsTo("/api/embeddings").at(0).body,
            R"({"model":"nomic-embed-text","prompt":"The cat sat"})");

  auto missing = client.embeddings("all-minilm", "text", CancelToken::withTimeout(10s));
  ASSERT_FALSE(missing.ok());
  // Here an error status does become an Error, with the server's own text as its message, since
  // there is no result type to hold a status.
  EXPECT_EQ(missing.error().kind(), ErrorKind::HttpStatus);
  EXPECT_EQ(missing.error().message(), R"(model "all-minilm" not found, try pulling it first)");

  // A good status without a vector gives an empty one and no error, so callers have to check for
  // that themselves.
  fake.setHandler("/api/embeddings",
                  [](const test::RecordedRequest&) { return FakeReply::json(200, "{}"); });
  auto none = client.embeddings("nomic-embed-text", "text", CancelToken::withTimeout(10s));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace parlenza::ollama
