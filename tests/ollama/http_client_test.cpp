/*
 * Runs the HTTP client against a fake server on the loopback interface and checks what callers see
 * of replies, streams and failures. Handlers decide what the fake answers on a path, while
 * delivery settings decide how the bytes arrive: in small pieces, with pauses, held back or cut
 * off. Cancelling and stopping are tested with the request on a second thread, and the test waits
 * until the fake has received it before acting. The last test covers loading the HTTP library
 * itself.
 */
#include "base/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "base/curl_library.h"
#include "support/fake_ollama.h"

namespace parlenza::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Delivery;
using test::FakeOllama;
using test::FakeReply;

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower has undefined behaviour for negative
  // values other than EOF, which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

/** A loopback port on which nothing listens. */
int closedPort() {
  // The fake obtains a real port number, and stopping it gives the port up again, so a connection
  // to it is refused.
  FakeOllama probe;
  int port = probe.port();
  probe.stop();
  return port;
}

TEST(HttpClient, RefusedConnectionHasItsOwnKindAndText) {
  HttpClient http;
  auto r = http.send(HttpRequest::get("http://127.0.0.1:" + std::to_string(closedPort()) + "/"),
                     CancelToken::withTimeout(10s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionRefused);
  EXPECT_NE(lower(r.error().message()).find("connection refused"), std::string::npos)
      << r.error().message();
}

TEST(HttpClient, StatusReasonBodyAndRequestAsSent) {
  FakeOllama fake;
  fake.setHandler("/echo", [](const test::RecordedRequest& req) {
    // The body is pasted in unquoted, so {"a":1} comes back as {"got":{"a":1}} and shows that it
    // arrived unchanged.
    return FakeReply::json(201, "{\"got\":" + req.body + "}");
  });
  HttpClient http;
  auto r = http.send(HttpRequest::postJson(fake.baseUrl() + "/echo", R"({"a":1})"), CancelToken());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->reason, "Created");
  EXPECT_EQ(r->statusText(), "201 Created");
  EXPECT_EQ(r->body, R"({"got":{"a":1}})");

  auto sent = fake.requestsTo("/echo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // libcurl can add "Expect: 100-continue" to a POST by itself, which makes it wait before sending
  // the body.
  EXPECT_EQ(sent[0].header("Expect"), "");

  auto missing = http.send(HttpRequest::get(fake.baseUrl() + "/nothing-here"), CancelToken());
  // A 404 is still a completed exchange. Errors are kept for requests that got no full response,
  // so callers have to look at the status themselves.
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->statusText(), "404 Not Found");
  EXPECT_EQ(missing->body, "404 page not found");
}

TEST(HttpClient, StreamHandsOverHeadersFirstThenEveryByte) {
  FakeOllama fake;
  std::string body;
  for (int i = 0; i < 200; ++i) body += "line " + std::to_string(i) + "\n";
  fake.setHandler("/s", [&](const test::RecordedRequest&) {
    FakeReply r = FakeReply::ndjson({body});
    return r;
  });
  fake.setDelivery("/s", Delivery().bytesPerWrite(7));

  HttpClient http;
  int headerCalls = 0;
  bool bodyBeforeHeaders = false;
  std::string got;
  std::size_t pieces = 0;
  auto r = http.stream(
      HttpRequest::get(fake.baseUrl() + "/s"), CancelToken::withTimeout(10s),
      [&](int status, const std::string& reason) {
        ++headerCalls;
        EXPECT_EQ(status, 200);
        EXPECT_EQ(reason, "OK");
      },
      [&](std::string_view chunk) {
        // Recorded in a flag and checked after the call, since the order of the two callbacks is
        // what matters here.
        if (headerCalls == 0) bodyBeforeHeaders = true;
        got.append(chunk);
        ++pieces;
        return true;
      });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(headerCalls, 1);
  EXPECT_FALSE(bodyBeforeHeaders);
  // The reply ends the given text with a newline of its own, on top of the one the text already
  // has.
  EXPECT_EQ(got, body + "\n");
  // Several writes may reach the callback as one piece, so only more than one piece is required,
  // not an exact number.
  EXPECT_GT(pieces, 1u);
  // Streamed bytes go to the callback alone; the returned response carries the status but no copy
  // of the body.
  EXPECT_TRUE(r->body.empty());
}

TEST(HttpClient, StoppingTheBodyEarlyIsNotAnError) {
  FakeOllama fake;
  fake.setHandler("/s", [](const test::RecordedRequest&) {
    return FakeReply::ndjson(std::vector<std::string>(1000, "0123456789"));
  });
  fake.setDelivery("/s", Delivery().pause(1ms));
  HttpClient http;
  int calls = 0;
  // The first call gives 1 < 2 and goes on, the second gives 2 < 2 and stops. The empty braces
  // pass no header callback.
  auto r = http.stream(HttpRequest::get(fake.baseUrl() + "/s"), CancelToken::withTimeout(10s), {},
                       [&](std::string_view) { return ++calls < 2; });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  // Exactly two calls also proves that nothing more is delivered once the callback has returned
  // false.
  EXPECT_EQ(calls, 2);
}

TEST(HttpClient, CancelAbortsAHangingRequestPromptly) {
  FakeOllama fake;
  fake.setDelivery("/hang", Delivery().hold());
  HttpClient http;
  // This token has no deadline, so cancelling is the only thing on the client side that ends the
  // request.
  CancelToken token;
  auto pending = std::async(std::launch::async, [&] {
    return http.send(HttpRequest::get(fake.baseUrl() + "/hang"), token);
  });
  // Without this wait the cancel could come before the request was sent, and the test would not
  // cover aborting one in flight.
  ASSERT_TRUE(fake.waitForRequests("/hang", 1));
  auto cancelAt = Clock::now();
  token.cancel();
  auto r = pending.get();
  EXPECT_LT(Clock::now() - cancelAt, 2s);  // held forever otherwise
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
}

TEST(HttpClient, DeadlineCoversTheWaitAndTheBody) {
  FakeOllama fake;
  fake.setDelivery("/hang", Delivery().hold());
  fake.setHandler("/slow", [](const test::RecordedRequest&) {
    return FakeReply::ndjson(std::vector<std::string>(100, "x"));
  });
  fake.setDelivery("/slow", Delivery().pause(20ms));
  HttpClient http;

  // The deadline strikes at different points: "/hang" gets no reply at all, while "/slow" is still
  // sending its body.
  for (const char* path : {"/hang", "/slow"}) {
    SCOPED_TRACE(path);
    auto start = Clock::now();
    auto r = http.send(HttpRequest::get(fake.baseUrl() + path), CancelToken::withTimeout(150ms));
    auto took = Clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Timeout);
    // The lower bound allows 10 ms below the 150 ms deadline and proves the client did not give up
    // at once. The upper bound leaves room for a busy machine.
    EXPECT_GE(took, 140ms);
    EXPECT_LT(took, 3s);
  }
}

TEST(HttpClient, DroppedConnectionIsATransportError) {
  FakeOllama fake;
  fake.setHandler("/cut", [](const test::RecordedRequest&) {
    return FakeReply::json(200, std::string(1000, 'a'));
  });
  // The connection ends after 100 bytes although the body alone has 1000. The client must report
  // this as an error and not return the short body as a success.
  fake.setDelivery("/cut", Delivery().dropAfter(100));
  HttpClient http;
  auto r = http.send(HttpRequest::get(fake.baseUrl() + "/cut"), CancelToken::withTimeout(10s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Transport);
}

TEST(HttpClient, StoppingTheFakeReleasesAHeldRequest) {
  auto fake = std::make_unique<FakeOllama>();
  fake->setDelivery("/hang", Delivery().hold());
  HttpClient http;
  // The URL is built before the thread starts and captured by value, so the worker never touches
  // the fake. Its 20 s deadline keeps the test from hanging if the request is not released.
  auto pending = std::async(std::launch::async, [&, url = fake->baseUrl() + "/hang"] {
    return http.send(HttpRequest::get(url), CancelToken::withTimeout(20s));
  });
  ASSERT_TRUE(fake->waitForRequests("/hang", 1));
  auto stopAt = Clock::now();
  fake->stop();
  auto r = pending.get();
  EXPECT_LT(Clock::now() - stopAt, 3s);
  // Stopping answers the held request with a 503, so the client sees a normal response and not a
  // broken connection.
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 503);
}

// The HTTP library is loaded when the first request is made; a system without it
// gets a request error that names what is missing instead of a program that does
// not start at all.
TEST(HttpClient, LoadingTheHttpLibrary) {
  // The braces set every function pointer to null, so the check after the failed load shows that
  // the table was left untouched.
  CurlLibrary lib{};
  std::string error;
  EXPECT_FALSE(loadCurlLibrary("libparlenza-no-such-library.so.4", lib, error));
  EXPECT_NE(error.find("cannot load the HTTP library"), std::string::npos) << error;
  EXPECT_NE(error.find("libparlenza-no-such-library.so.4"), std::string::npos) << error;
  EXPECT_EQ(lib.easy_init, nullptr);

  error.clear();
  ASSERT_TRUE(loadCurlLibrary(kCurlLibraryName, lib, error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_NE(lib.easy_setopt, nullptr);
  EXPECT_NE(lib.slist_free_all, nullptr);
  EXPECT_EQ(curlLibrary(), curlLibrary()) << "loaded once";
  // Needed beside the comparison above, because two null results would also be equal.
  EXPECT_NE(curlLibrary(), nullptr);
}

}  // namespace
}  // namespace parlenza::base
