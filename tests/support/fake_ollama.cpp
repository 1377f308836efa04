/*
 * Provides two loopback HTTP servers for tests: one answers the Ollama API from a list of models,
 * the other plays a byte-level script to each client that sends a complete request. In the first,
 * a request is recorded, matched with a custom handler or a built-in answer, and the reply is then
 * cut into writes that may be delayed, dropped or stalled. In the second, each connection gets its
 * own thread, which reads one request, records it and runs the script from its start. Both keep
 * their shared state under a mutex paired with a condition variable. Both must be stopped before
 * their state goes away, so the destructors call stop(), which wakes the waiting threads and joins
 * them.
 */
#include "support/fake_ollama.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace parlenza::test {

namespace {

using Json = nlohmann::ordered_json;

// One fixed time for all answers, so replies to the same request don't differ between runs.
constexpr const char* kCreatedAt = "2025-10-17T23:14:07.414671Z";
constexpr const char* kNdjson = "application/x-ndjson";
constexpr const char* kJsonType = "application/json; charset=utf-8";

/** Compact JSON the way the server writes it: <, > and & and U+2028/U+2029 escaped. */
std::string wireJson(const Json& v) {
  // Invalid UTF-8 is replaced rather than raising an exception, so a model name or reply with
  // broken bytes still yields a line.
  std::string raw = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Most text needs no escaping and returns here. 0xE2 is the first byte of U+2028 and U+2029 in
  // UTF-8 (E2 80 A8 and E2 80 A9), but of many other characters too, so the loop below looks at
  // all three bytes. Working on the finished text is sound because JSON's own syntax has none of
  // these characters: they can occur just inside strings, where an escape is allowed.
  if (raw.find_first_of("<>&\xE2") == std::string::npos) return raw;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the separator; the loop's own step skips the first.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Mixes each byte in by xor and then multiplication, with unsigned wrap-around. The result depends
// on nothing but the text and the seed, so digests and embeddings built on it repeat from run to
// run.
uint64_t fnv1a(std::string_view s, uint64_t seed = 1469598103934665603ULL) {
  uint64_t h = seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

/** 64 hexadecimal digits derived from a text. */
std::string hexDigest(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  uint64_t h = fnv1a(s);
  for (int block = 0; block < 4; ++block) {
    // Each block hashes the text again, seeded with the previous hash plus the block number. Four
    // blocks of 16 digits give the 64, the lowest four bits of a block coming first.
    h = fnv1a(s, h + static_cast<uint64_t>(block));
    for (int i = 0; i < 16; ++i) out += digits[(h >> (i * 4)) & 0xf];
  }
  return out;
}

/** "llama3.2" and "llama3.2:latest" are the same model. */
std::string withTag(const std::string& name) {
  return name.find(':') == std::string::npos ? name + ":latest" : name;
}

// The {"error": ...} object that the failing JSON answers and the error lines within streams
// share.
Json errorBody(const std::string& text) {
  return Json{{"error", text}};
}

}  // namespace

// Compares names without regard to case and returns the first match. A header that is absent and
// one with an empty value both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return {};
}

FakeReply FakeReply::json(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.pieces.push_back(std::move(body));
  return r;
}

// Makes each line a piece of its own, newline included, so that Delivery's linesPerWrite counts
// whole lines. The reply is chunked, which lets it end without a length known beforehand.
FakeReply FakeReply::ndjson(std::vector<std::string> lines, int status) {
  FakeReply r;
  r.status = status;
  r.contentType = kNdjson;
  r.chunked = true;
  for (auto& l : lines) r.pieces.push_back(std::move(l) + "\n");
  return r;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.pieces.push_back(std::move(body));
  return r;
}

// One streamed part of an answer. The "thinking" key is left out altogether when there is no such
// text, instead of being sent empty.
std::string chatPieceLine(const std::string& model, const std::string& content,
                          const std::string& thinking) {
  Json message{{"role", "assistant"}, {"content", content}};
  if (!thinking.empty()) message["thinking"] = thinking;
  return wireJson(
      Json{{"model", model}, {"created_at", kCreatedAt}, {"message", message}, {"done", false}});
}

// The line that ends a chat stream. Without timings it carries neither the counters nor
// "done_reason", so a client can be shown a final line that lacks them.
std::string chatDoneLine(const std::string& model, const std::string& content, bool timings) {
  if (!timings)
    return wireJson(Json{{"model", model},
                         {"created_at", kCreatedAt},
                         {"message", {{"role", "assistant"}, {"content", content}}},
                         {"done", true}});
  return wireJson(Json{{"model", model},
                       {"created_at", kCreatedAt},
                       {"message", {{"role", "assistant"}, {"content", content}}},
                       {"done", true},
                       {"done_reason", "stop"},
                       {"total_duration", 1402537459},
                       {"load_duration", 48563542},
                       {"prompt_eval_count", 31},
                       {"prompt_eval_duration", 87103000},
                       {"eval_count", 17},
                       {"eval_duration", 1265214000}});
}

// Builds a repeatable vector from the words of a text: each word's hash picks four slots and adds
// +1 or -1 to each, and the sum is scaled to length 1. Word order, case and ASCII punctuation
// between words don't matter, so "Hello, world" and "world hello" give the same vector, and texts
// that share words tend to lie closer together. Empty text gives an empty vector, not 768 zeros.
std::vector<float> fakeEmbedding(std::string_view text) {
  constexpr std::size_t kDim = 768;
  if (text.empty()) return {};
  std::vector<double> acc(kDim, 0.0);
  auto addWord = [&](std::string_view word) {
    uint64_t h = fnv1a(word);
    for (int k = 0; k < 4; ++k) {
      // The slot comes from the hash shifted by 0, 12, 24 or 36 bits, the sign from bits 48 to 51.
      // Two of the four may meet in one slot, where they add up or cancel.
      std::size_t idx = (h >> (k * 12)) % kDim;
      acc[idx] += ((h >> (48 + k)) & 1) ? 1.0 : -1.0;
    }
  };
  std::string word;
  bool any = false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters whole within a
    // word.
    if (std::isalnum(u) || u >= 0x80) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      addWord(word);
      any = true;
      word.clear();
    }
  }
  // A word that reaches the end of the text has no separator after it to trigger the branch above.
  if (!word.empty()) {
    addWord(word);
    any = true;
  }
  // Text made of nothing but separators, such as "?!", is hashed as a whole, so it still gets a
  // vector.
  if (!any) addWord(text);
  double norm = 0;
  for (double v : acc) norm += v * v;
  norm = std::sqrt(norm);
  std::vector<float> out(kDim);
  // The norm is zero if all contributions cancelled out; the check then yields zeros instead of
  // dividing by zero.
  for (std::size_t i = 0; i < kDim; ++i)
    out[i] = static_cast<float>(norm > 0 ? acc[i] / norm : 0.0);
  return out;
}

// State and request handling of the fake server. Handlers run on the HTTP library's worker threads
// while a test changes models or deliveries from its own, so the guarded fields are copied out
// under the mutex and used after it is released.
struct FakeOllama::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;

  mutable std::mutex mutex;  // guards the fields below
  // Notified when a request is recorded, when held connections are released and when the server
  // stops. Waiters for all three share it, so each wait checks its own condition.
  mutable std::condition_variable changed;
  std::vector<FakeModel> models;
  std::map<std::string, Delivery> deliveries;
  std::map<std::string, Handler> handlers;
  std::vector<RecordedRequest> requests;
  bool stopping = false;
  // Counts the calls of releaseHeld(). A held connection waits for the number to differ from the
  // one it noted, so one release frees all that wait at that moment and leaves later ones held; a
  // plain flag would need resetting.
  uint64_t releaseGeneration = 0;
  std::once_flag stopOnce;

  // The caller must hold the mutex. Returns a copy, which stays valid after the lock is gone, and
  // also finds models that are not installed yet, which pull() relies on.
  std::optional<FakeModel> findLocked(const std::string& name) const {
    for (const auto& m : models)
      if (withTag(m.name) == withTag(name)) return m;
    return std::nullopt;
  }
  // Takes the mutex itself, so it must not be called with the mutex held. A known model that is
  // not installed looks the same as an unknown one.
  std::optional<FakeModel> findInstalled(const std::string& name) const {
    std::lock_guard lock(mutex);
    auto m = findLocked(name);
    if (m && !m->installed) return std::nullopt;
    return m;
  }

  /** Waits `d` unless the server stops first (false). */
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for returns the condition's value, so true from it means the server is stopping, and a
    // full wait gives false; hence the negation.
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }

  /** Holds the calling connection until releaseHeld() or stop(). */
  void waitForRelease() {
    std::unique_lock lock(mutex);
    // Read on entry: a release made before this point doesn't count, and the connection waits for
    // the next one.
    uint64_t generation = releaseGeneration;
    changed.wait(lock, [&] { return stopping || releaseGeneration != generation; });
  }

  // Entry point for each request, run on a worker thread. It records the request first, then holds
  // it, or gets a reply from the custom handler or builtIn() and passes that to deliver().
  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.body = req.body;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);

    Handler custom;
    Delivery delivery;
    // Taken with the request's record: a release that comes once the request is seen lets
    // it go, however soon after.
    uint64_t generation = 0;
    {
      std::lock_guard lock(mutex);
      requests.push_back(rec);
      generation = releaseGeneration;
      // Handler and delivery are copied here, so replacing them later doesn't affect a request
      // already under way.
      if (auto h = handlers.find(req.path); h != handlers.end()) custom = h->second;
      if (auto d = deliveries.find(req.path); d != deliveries.end()) {
        // An entry for the exact path wins outright over the one stored under "", which serves the
        // paths without their own; the two are not merged.
        delivery = d->second;
      } else if (auto all = deliveries.find(""); all != deliveries.end()) {
        delivery = all->second;
      }
    }
    // Wakes waitForRequests(). It comes before any holding, so a test can wait until a request has
    // arrived and then release it.
    changed.notify_all();

    // A held request never reaches its handler. Release and stop both end the wait, and the client
    // gets a 503 in either case.
    if (delivery.hang) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || releaseGeneration != generation; });
      res.status = 503;
      res.set_content(wireJson(errorBody("released")), kJsonType);
      return;
    }
    // Runs without the mutex, because the built-in answers lock it themselves and it can't be
    // locked twice by one thread. A custom handler may for the same reason call the server's own
    // methods, such as addModel().
    FakeReply reply = custom ? custom(rec) : builtIn(rec);
    deliver(std::move(reply), delivery, res);
  }

  // Splits a reply into writes and either sets it as a plain body or installs a provider that the
  // HTTP library calls until the body ends or a call returns false.
  void deliver(FakeReply reply, const Delivery& d, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    std::vector<std::string> writes;
    // Joins the pieces and cuts them by size alone, ignoring line ends: "abc\n" and "de\n" with
    // chunkBytes 5 become "abc\nd" and "e\n". A client then sees lines split across reads.
    if (d.chunkBytes > 0) {
      std::string all;
      for (const auto& p : reply.pieces) all += p;
      for (std::size_t i = 0; i < all.size(); i += d.chunkBytes)
        writes.push_back(all.substr(i, d.chunkBytes));
    } else {
      // Groups whole pieces; zero is raised to 1, since the loop below would not advance
      // otherwise. Three pieces at two per write give two writes, of two pieces and one.
      std::size_t per = std::max<std::size_t>(1, d.linesPerWrite);
      for (std::size_t i = 0; i < reply.pieces.size(); i += per) {
        std::string w;
        for (std::size_t j = i; j < std::min(reply.pieces.size(), i + per); ++j)
          w += reply.pieces[j];
        writes.push_back(std::move(w));
      }
    }
    // A reply with a fixed length and no special timing or cut needs no provider and is set in one
    // go.
    if (!reply.chunked && d.delay.count() == 0 && !d.dropAfterBytes && !d.stallAfterBytes &&
        d.chunkBytes == 0) {
      std::string body;
      for (const auto& w : writes) body += w;
      res.set_content(body, reply.contentType);
      return;
    }

    struct Progress {
      std::vector<std::string> writes;
      std::size_t next = 0;
      std::size_t sent = 0;
    };
    // The library calls the provider after this method has returned, so the progress lives on the
    // heap, shared by the copies of the lambda, and the delivery is captured by value.
    auto state = std::make_shared<Progress>();
    state->writes = std::move(writes);
    // Writes the next piece; false closes the connection without finishing the body.
    // A body of fixed length ends with its last byte; only a chunked one is told it is done.
    const bool chunked = reply.chunked;
    auto finish = [chunked](httplib::DataSink& sink) {
      if (chunked) sink.done();
    };
    // Sends at most one write per call. Returning false makes the library close the connection,
    // which the client sees as a body cut short.
    auto writeNext = [this, state, d, finish](httplib::DataSink& sink) -> bool {
      if (state->next >= state->writes.size()) {
        finish(sink);
        return true;
      }
      // Catches a stall limit of 0, where the client gets the head of the reply but no body.
      // Larger limits are met after a write, further down.
      if (d.stallAfterBytes && state->sent >= *d.stallAfterBytes) {
        waitForRelease();
        return false;
      }
      // The delay comes before each write, the first included, and a stopping server cuts it
      // short.
      if (d.delay.count() > 0 && !pause(d.delay)) return false;
      const std::string& w = state->writes[state->next++];
      std::size_t n = w.size();
      bool drop = false;
      // Sends just the bytes up to the limit. With a limit of 10, 8 bytes already sent and a write
      // of 5, n becomes 2 and the connection then closes. A limit equal to the body's length still
      // leaves out the end of a chunked reply, while a larger one has no effect.
      if (d.dropAfterBytes && state->sent + n >= *d.dropAfterBytes) {
        n = *d.dropAfterBytes - state->sent;
        drop = true;
      }
      bool stall = false;
      if (d.stallAfterBytes && state->sent + n >= *d.stallAfterBytes) {
        n = *d.stallAfterBytes - state->sent;
        stall = true;
      }
      if (n > 0 && !sink.write(w.data(), n)) return false;
      state->sent += n;
      if (drop) return false;
      // The bytes before the limit are already out, so the client has a partial body on an open
      // connection until releaseHeld() or stop(). After that the connection closes; the rest is
      // not sent.
      if (stall) {
        waitForRelease();
        return false;
      }
      // Ends the body in the same call as its last write, so a chunked client needn't wait for
      // another round to learn that it is complete.
      if (state->next >= state->writes.size()) finish(sink);
      return true;
    };
    if (reply.chunked) {
      res.set_chunked_content_provider(
          reply.contentType,
          [writeNext](std::size_t, httplib::DataSink& sink) { return writeNext(sink); });
    } else {
      // Announces the full length even if a drop or stall is set, so a client can tell from the
      // missing bytes that the body is incomplete.
      std::size_t total = 0;
      for (const auto& w : state->writes) total += w.size();
      res.set_content_provider(total, reply.contentType,
                               [writeNext](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return writeNext(sink);
                               });
    }
  }

  // Picks the default answer by path and method. The two simplest paths accept any method, the
  // list needs GET, and the rest need POST with a JSON object as the body: a known path with the
  // wrong method gives 404, an unreadable body 400.
  FakeReply builtIn(const RecordedRequest& rec) {
    const std::string& p = rec.path;
    if (p == "/") return FakeReply::text(200, "Ollama is running");
    if (p == "/api/version") return FakeReply::json(200, wireJson(Json{{"version", "0.12.6"}}));
    if (p == "/api/tags" && rec.method == "GET") return tags();
    if (rec.method != "POST" ||
        (p != "/api/chat" && p != "/api/show" && p != "/api/pull" && p != "/api/embeddings"))
      return FakeReply::text(404, "404 page not found");

    // Parsing without exceptions: broken input gives a discarded value, checked on the next line.
    auto body = nlohmann::json::parse(rec.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return FakeReply::json(400, wireJson(errorBody("invalid request body")));
    // A missing key and a value that isn't a string both read as empty, so a malformed field ends
    // in a "not found" answer rather than an exception.
    auto str = [&](const char* key) {
      auto it = body.find(key);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (p == "/api/chat") {
      auto it = body.find("stream");
      // Streaming is the default: nothing but an explicit false turns it off, and a value that
      // isn't a boolean is ignored.
      bool stream = it == body.end() || !it->is_boolean() || it->get<bool>();
      return chat(str("model"), stream);
    }
    // Accepts the model under "model" or, if that is empty, under "name".
    if (p == "/api/show") return show(str("model").empty() ? str("name") : str("model"));
    if (p == "/api/pull") return pull(str("model").empty() ? str("name") : str("model"));
    return embeddings(str("model"), str("prompt"));
  }

  FakeReply tags() {
    Json list = Json::array();
    // Held while the list is walked in place, so nothing in this method may call findInstalled(),
    // which locks the same mutex.
    std::lock_guard lock(mutex);
    for (const auto& m : models) {
      if (!m.installed) continue;
      list.push_back(Json{{"name", m.name},
                          {"model", m.name},
                          {"modified_at", kCreatedAt},
                          {"size", m.size},
                          {"digest", hexDigest(m.name)},
                          {"details",
                           {{"parent_model", ""},
                            {"format", "gguf"},
                            {"family", "llama"},
                            {"families", {"llama"}},
                            {"parameter_size", "1.2B"},
                            {"quantization_level", "Q8_0"}}}});
    }
    return FakeReply::json(200, wireJson(Json{{"models", list}}));
  }

  // Answers from the model's scripted text, whatever the messages in the request say. A streamed
  // answer has the thinking lines first, then the reply lines, then a final or an error line.
  FakeReply chat(const std::string& name, bool stream) {
    auto m = findInstalled(name);
    if (!m) return FakeReply::json(404, wireJson(errorBody("model '" + name + "' not found")));
    if (!stream) {
      std::string whole, thought;
      for (const auto& t : m->thinking) thought += t;
      for (const auto& r : m->reply) whole += r;
      // Without streaming a failure replaces the whole answer with a 500, and the collected text
      // is dropped.
      if (!m->failAfterReply.empty())
        return FakeReply::json(500, wireJson(errorBody(m->failAfterReply)));
      Json message{{"role", "assistant"}, {"content", whole}};
      if (!thought.empty()) message["thinking"] = thought;
      return FakeReply::json(200, wireJson(Json{{"model", m->name},
                                                {"created_at", kCreatedAt},
                                                {"message", message},
                                                {"done_reason", "stop"},
                                                {"done", true},
                                                {"total_duration", 1402537459},
                                                {"load_duration", 48563542},
                                                {"prompt_eval_count", 31},
                                                {"prompt_eval_duration", 87103000},
                                                {"eval_count", 17},
                                                {"eval_duration", 1265214000}}));
    }
    std::vector<std::string> lines;
    for (const auto& t : m->thinking) lines.push_back(chatPieceLine(m->name, "", t));
    for (const auto& r : m->reply) lines.push_back(chatPieceLine(m->name, r));
    // In a stream the failure comes after the reply lines, as an error line under status 200. A
    // client must therefore look at each line and can't rely on the status.
    if (!m->failAfterReply.empty()) {
      lines.push_back(wireJson(errorBody(m->failAfterReply)));
    } else {
      lines.push_back(chatDoneLine(m->name, {}, m->timings));
    }
    return FakeReply::ndjson(std::move(lines));
  }

  FakeReply show(const std::string& name) {
    auto m = findInstalled(name);
    if (!m) return FakeReply::json(404, wireJson(errorBody("model '" + name + "' not found")));
    Json info = Json::parse(m->modelInfoJson, nullptr, false);
    // Model information that doesn't parse is answered as an empty object, so the reply keeps its
    // shape.
    if (info.is_discarded()) info = Json::object();
    return FakeReply::json(
        200, wireJson(Json{{"license", "LLAMA 3.2 COMMUNITY LICENSE AGREEMENT"},
                           {"modelfile", m->modelfile},
                           {"parameters", "stop                           \"<|eot_id|>\""},
                           {"template", "{{ .Prompt }}"},
                           {"details",
                            {{"parent_model", ""},
                             {"format", "gguf"},
                             {"family", "llama"},
                             {"families", {"llama"}},
                             {"parameter_size", "1.2B"},
                             {"quantization_level", "Q8_0"}}},
                           {"model_info", info},
                           {"capabilities", {"completion"}},
                           {"modified_at", kCreatedAt}}));
  }

  // Builds the whole progress stream before the first byte is sent. The model is marked installed
  // at that point too, so it counts as installed even if the delivery later drops or stalls the
  // stream.
  FakeReply pull(const std::string& name) {
    std::vector<std::string> lines{wireJson(Json{{"status", "pulling manifest"}})};
    std::optional<FakeModel> m;
    {
      std::lock_guard lock(mutex);
      m = findLocked(name);
    }
    if (!m) {
      // An unknown model fails inside the stream, after the first status line and with status 200.
      lines.push_back(wireJson(errorBody("pull model manifest: file does not exist")));
      return FakeReply::ndjson(std::move(lines));
    }
    auto layers = m->layers;
    // A model without listed layers gets a single one, its digest made from its name and its total
    // from its size.
    if (layers.empty()) layers.push_back(FakeLayer{"sha256:" + hexDigest(m->name), m->size});
    for (const auto& layer : layers) {
      // Takes what follows the colon of "sha256:...". Without a colon, npos + 1 wraps to 0 and the
      // whole digest is used.
      std::string hex = layer.digest.substr(layer.digest.find(':') + 1);
      std::string status = "pulling " + hex.substr(0, 12);
      for (int step = 0; step <= 4; ++step) {
        int64_t completed = layer.total / 4 * step;
        // The last step sets the exact total, because the division rounds down: a layer of 10
        // bytes reports 0, 2, 4, 6 and then 10, where the product alone would end at 8.
        if (step == 4) completed = layer.total;
        Json line{{"status", status}, {"digest", layer.digest}};
        // The server leaves out zero counts.
        if (layer.total != 0) line["total"] = layer.total;
        if (completed != 0) line["completed"] = completed;
        lines.push_back(wireJson(line));
      }
    }
    lines.push_back(wireJson(Json{{"status", "verifying sha256 digest"}}));
    lines.push_back(wireJson(Json{{"status", "writing manifest"}}));
    lines.push_back(wireJson(Json{{"status", "success"}}));
    {
      // Locked again rather than held throughout, so the list is searched afresh; each entry that
      // matches with or without ":latest" is marked.
      std::lock_guard lock(mutex);
      for (auto& x : models)
        if (withTag(x.name) == withTag(name)) x.installed = true;
    }
    return FakeReply::ndjson(std::move(lines));
  }

  FakeReply embeddings(const std::string& name, const std::string& prompt) {
    if (!findInstalled(name))
      return FakeReply::json(
          404, wireJson(errorBody("model \"" + name + "\" not found, try pulling it first")));
    Json values = Json::array();
    // An empty prompt gives an empty array with status 200, as fakeEmbedding() returns no values
    // for it.
    for (float f : fakeEmbedding(prompt)) values.push_back(static_cast<double>(f));
    return FakeReply::json(200, wireJson(Json{{"embedding", values}}));
  }
};

// Binds before starting the thread, so the port is known when the constructor returns. Port 0 lets
// the system choose a free one. If binding fails no thread starts, the port stays -1 and running()
// gives false.
FakeOllama::FakeOllama(int port) : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->server;
  // A held or stalled request occupies its worker for as long as it waits, so the pool size limits
  // how many can be held while others are still answered.
  s.new_task_queue = [] { return new httplib::ThreadPool(12); };
  s.set_tcp_nodelay(true);
  // An idle kept-alive connection also ties up a worker; after one second it is given back.
  s.set_keep_alive_timeout(1);
  // Captures `this`, as the listening thread does, so the object must stay at its address until
  // stop() has returned.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  if (port == 0) {
    impl_->port = s.bind_to_any_port("127.0.0.1");
  } else if (s.bind_to_port("127.0.0.1", port)) {
    impl_->port = port;
  }
  if (impl_->port <= 0) {
    impl_->port = -1;
    return;
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // The socket already accepts connections; wait for the loop so stop() cannot race it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!s.is_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeOllama::~FakeOllama() {
  stop();
}

// Tells whether the port was bound. stop() leaves the port as it is, so this stays true afterwards
// and the address can still be asked for.
bool FakeOllama::running() const {
  return impl_->port > 0;
}
int FakeOllama::port() const {
  return impl_->port;
}
std::string FakeOllama::baseUrl() const {
  return "http://" + hostValue();
}
std::string FakeOllama::hostValue() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

// May be called more than once: the first call does the work, and one made meanwhile from another
// thread waits for it. Must not be called from a handler, since it joins the thread that waits for
// the workers.
void FakeOllama::stop() {
  std::call_once(impl_->stopOnce, [this] {
    {
      std::lock_guard lock(impl_->mutex);
      // Set under the mutex, so that a waiter can't check its condition, miss the notification and
      // then sleep on.
      impl_->stopping = true;
    }
    // Must come before the join: held connections have to wake and finish first, or the listening
    // thread would wait for their workers.
    impl_->changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
  });
}

// Replaces a model of exactly the same name, otherwise adds one. Lookups treat "x" and "x:latest"
// as equal, so if both were added, the earlier entry is the one they find.
void FakeOllama::addModel(FakeModel model) {
  std::lock_guard lock(impl_->mutex);
  for (auto& m : impl_->models) {
    if (m.name == model.name) {
      m = std::move(model);
      return;
    }
  }
  impl_->models.push_back(std::move(model));
}

void FakeOllama::setModels(std::vector<FakeModel> models) {
  std::lock_guard lock(impl_->mutex);
  impl_->models = std::move(models);
}

// Also returns models that are not installed, so a test can check the `installed` mark before and
// after a pull.
std::optional<FakeModel> FakeOllama::model(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->findLocked(name);
}

// Applies to requests that arrive from now on. An empty path sets the delivery for paths that have
// none of their own.
void FakeOllama::setDelivery(const std::string& path, Delivery delivery) {
  std::lock_guard lock(impl_->mutex);
  impl_->deliveries[path] = delivery;
}

// Replaces the built-in answer for one exact path, whatever the method. An empty handler brings
// the built-in answer back.
void FakeOllama::setHandler(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[path] = std::move(handler);
}

std::vector<RecordedRequest> FakeOllama::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeOllama::requestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

// Counts from the server's start, so requests that came before the call are included, as are those
// still held. False means the time ran out first.
bool FakeOllama::waitForRequests(std::string_view path, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(impl_->requests.begin(), impl_->requests.end(),
                             [&](const RecordedRequest& r) { return r.path == path; })) >= count;
  });
}

// Frees the connections held or stalled now: held requests get their 503, and stalled bodies are
// cut off.
void FakeOllama::releaseHeld() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releaseGeneration;
  }
  impl_->changed.notify_all();
}

RawStep RawStep::write(std::string bytes) {
  RawStep s;
  s.kind = Kind::Write;
  s.bytes = std::move(bytes);
  return s;
}

RawStep RawStep::trickle(std::string bytes, std::chrono::milliseconds interval) {
  RawStep s;
  s.kind = Kind::Trickle;
  s.bytes = std::move(bytes);
  s.interval = interval;
  return s;
}

RawStep RawStep::pause(std::chrono::milliseconds interval) {
  RawStep s;
  s.kind = Kind::Pause;
  s.interval = interval;
  return s;
}

// Stores one byte and a count, so a huge body takes no memory in the script; play() sends it in
// blocks.
RawStep RawStep::flood(char byte, std::size_t total) {
  RawStep s;
  s.kind = Kind::Flood;
  s.bytes = std::string(1, byte);
  s.total = total;
  return s;
}

RawStep RawStep::stall() {
  RawStep s;
  s.kind = Kind::Stall;
  return s;
}

RawStep RawStep::close() {
  RawStep s;
  s.kind = Kind::Close;
  return s;
}

RawStep RawStep::reset() {
  RawStep s;
  s.kind = Kind::Reset;
  return s;
}

// Builds a response head for scripts. Chunked wins over a given length; with neither, the body
// ends when the connection closes, and the head says so. The head is not checked against what the
// script sends next, so a wrong length can be announced on purpose.
std::string rawHead(int status, const std::string& contentType, bool chunked,
                    std::optional<std::size_t> contentLength) {
  std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  h += "Content-Type: " + contentType + "\r\n";
  if (chunked) {
    h += "Transfer-Encoding: chunked\r\n";
  } else if (contentLength) {
    h += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
  } else {
    h += "Connection: close\r\n";
  }
  return h + "\r\n";
}

// Frames data as one HTTP chunk with its size in hexadecimal: 26 bytes begin with "1a". Empty data
// gives "0\r\n\r\n", which is the chunk that ends a body.
std::string rawChunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// One thread accepts connections and one more serves each of them. The script is set before the
// first thread starts and not changed afterwards, so the threads read it without a lock.
struct ScriptedHttpServer::Impl {
  std::vector<RawStep> script;
  int listenFd = -1;
  int port = -1;
  std::thread acceptThread;
  // Atomic because the socket loops read it without the mutex. They poll for at most 50 ms at a
  // time, which is how they notice a stop, as the condition variable can't wake a poll.
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards the fields below
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  // Finished threads stay here until stop() joins them.
  std::vector<std::thread> connections;
  std::once_flag stopOnce;

  /** Waits until the socket has something to read (or was closed) or `ms` passed; false
   *  once the server stops. */
  bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout counts as true as well, so callers must read without blocking and be ready to find
    // nothing.
    return ::poll(&p, 1, ms) >= 0 && !stopping;
  }

  /** Reads the head and the declared body; false when the peer went away first. */
  bool readRequest(int fd, RecordedRequest& rec) {
    std::string data;
    char buf[8192];
    std::size_t headEnd = std::string::npos;
    // Total size of the request, unknown until the head is complete.
    std::size_t want = std::string::npos;
    while (!stopping) {
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          std::size_t length = 0;
          std::string head = data.substr(0, headEnd);
          std::size_t lineEnd = head.find("\r\n");
          std::string requestLine = head.substr(0, lineEnd);
          auto sp1 = requestLine.find(' ');
          auto sp2 = requestLine.find(' ', sp1 + 1);
          rec.method = requestLine.substr(0, sp1);
          // The target is kept as sent, including any query string, and requestsTo() compares it
          // in that form.
          rec.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
          // `at` stands on the line break before a header, so the header starts at at + 2. A head
          // with no headers has no line break, and the loop is skipped.
          for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
            std::size_t next = head.find("\r\n", at + 2);
            std::string line =
                head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
              std::string value = line.substr(colon + 1);
              while (!value.empty() && value.front() == ' ') value.erase(0, 1);
              rec.headers.emplace_back(line.substr(0, colon), value);
            }
            at = next;
          }
          // Without this header the length stays 0 and the recorded body is empty.
          if (auto v = rec.header("Content-Length"); !v.empty()) length = std::stoul(v);
          // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes and a body of 20 need 124
          // bytes in all.
          want = headEnd + 4 + length;
        }
      }
      if (want != std::string::npos && data.size() >= want) {
        // Bytes past the declared length are ignored, since one connection serves one request.
        rec.body = data.substr(headEnd + 4, want - headEnd - 4);
        return true;
      }
      if (!waitReadable(fd, 50)) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) {
        // Nothing to read yet, or a signal came in between; the loop tries again and checks
        // `stopping`.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return false;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

  /** Writes all bytes, waiting while the peer's window is full; false when it went away. */
  bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      if (stopping) return false;
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which by default ends the whole test process. With it, send just fails.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, 50);
          continue;
        }
        return false;
      }
      // send may take fewer bytes than offered; the rest goes out in the next round.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  /** Waits `d` unless the server stops first (false). */
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, d, [&] { return stopping.load(); });
  }

  // Runs on the connection's own thread. The request is recorded before the script starts, so a
  // test can see it even when the script stalls. A client that leaves before its request is
  // complete is neither recorded nor answered.
  void serve(int fd) {
    RecordedRequest rec;
    if (readRequest(fd, rec)) {
      {
        std::lock_guard lock(mutex);
        requests.push_back(rec);
      }
      changed.notify_all();
      play(fd);
    }
    // play() sets the descriptor to -1 when it has closed it. Closing the number twice could hit a
    // descriptor that another thread has opened since.
    if (fd >= 0) ::close(fd);
  }

  /** Plays the script; closes `fd` itself (and sets it to -1) on a close or reset step. */
  void play(int& fd) {
    for (const RawStep& step : script) {
      switch (step.kind) {
        case RawStep::Kind::Write:
          if (!sendAll(fd, step.bytes)) return;
          break;
        case RawStep::Kind::Trickle:
          // Waits before each byte, the first included, so n bytes take at least n intervals.
          for (char c : step.bytes)
            if (!pause(step.interval) || !sendAll(fd, std::string_view(&c, 1))) return;
          break;
        case RawStep::Kind::Pause:
          if (!pause(step.interval)) return;
          break;
        case RawStep::Kind::Flood: {
          const std::string block(1 << 20, step.bytes[0]);
          // Sends blocks of 1 MiB and shortens the last one: a total of 2.5 MiB goes out as 1, 1
          // and 0.5.
          for (std::size_t sent = 0; sent < step.total; sent += block.size())
            if (!sendAll(fd, std::string_view(block).substr(
                                 0, std::min(block.size(), step.total - sent))))
              return;
          break;
        }
        case RawStep::Kind::Stall: {
          char buf[4096];
          // Until the peer closes its end (or the server stops).
          while (waitReadable(fd, 50)) {
            // Incoming data is read and thrown away; reading is also how the peer's close is
            // noticed, as a result of 0.
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
              return;
          }
          return;
        }
        case RawStep::Kind::Close:
          ::shutdown(fd, SHUT_WR);
          ::close(fd);
          fd = -1;
          return;
        case RawStep::Kind::Reset: {
          // Lingering switched on with a time of zero makes close() discard unsent data and send a
          // reset, so the client sees a connection error instead of a normal end.
          const linger now{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
          ::close(fd);
          fd = -1;
          return;
        }
      }
    }
  }

  void acceptLoop() {
    while (!stopping) {
      pollfd p{listenFd, POLLIN, 0};
      // Returns to the check of `stopping` every 50 ms, even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Added under the mutex because stop() takes the list from another thread.
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }
};

// Listens on the loopback address at a port the system picks. If a step fails, no thread starts,
// the port stays -1 and running() gives false.
ScriptedHttpServer::ScriptedHttpServer(std::vector<RawStep> script)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  // Close-on-exec keeps programs started by the test from inheriting the listening socket and
  // holding its port open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Binding to port 0 assigns a free port; getsockname writes it back into `addr`.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return;
  }
  impl_->listenFd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  stop();
}

bool ScriptedHttpServer::running() const {
  return impl_->port > 0;
}

std::string ScriptedHttpServer::hostValue() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> ScriptedHttpServer::requestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

// Ends the threads in a fixed order, once, however often it is called: first the accepting thread,
// so that no connection is added any more, then the connections.
void ScriptedHttpServer::stop() {
  std::call_once(impl_->stopOnce, [this] {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->stopping = true;
    }
    impl_->changed.notify_all();
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(impl_->mutex);
      // Moved out of the shared list so the joins below run without the mutex. Connection threads
      // take it to record a request and to pause, and would otherwise never finish.
      connections.swap(impl_->connections);
    }
    for (auto& t : connections) t.join();
    // Closed last, since the accepting thread polls this socket until it has been joined.
    if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  });
}

}  // namespace parlenza::test
