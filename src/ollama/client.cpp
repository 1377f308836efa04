/*
 * Talks to the model server over HTTP: chat, model details, model list, downloads and embeddings.
 * Each call builds a compact JSON body where one is needed, sends it through http_ and decodes the
 * reply into a plain result or an Error whose kind tells transport, status, decoding and stream
 * failures apart. Chat streams and downloads are handled piece by piece inside callbacks, which
 * record the outcome in local variables that are judged once the transfer has ended. The decoders
 * are separate functions that work on text alone, without a connection.
 */
#include "ollama/client.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/error_text.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/utf8.h"
#include "ollama/ndjson.h"

namespace parlenza::ollama {

namespace {

using base::Error;
using base::ErrorKind;

// Pull progress lines longer than this end the reading.
constexpr std::size_t kMaxPullLine = 64 * 1024;

/** The server's {"error": "..."} text, or the body as short plain text when it is not such
 *  an object (a proxy's web page, say). */
std::string serverErrorText(const std::string& body) {
  auto v = parseServerJson(body);
  // Also covers a body that is no JSON at all, because a failed parse is not an object either.
  if (v.is_object()) {
    auto it = v.find("error");
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return base::errorBodyText(body);
}

/** A text field of the reply's "message" object ("content", "thinking"). */
std::string messageField(const nlohmann::json& obj, const char* field) {
  auto m = obj.find("message");
  // A missing message is normal, for instance in a value that carries just an error, so it counts
  // as empty text.
  if (m == obj.end() || !m->is_object()) return {};
  return base::jsonString(*m, field);
}

// Reasoning that the server sends in the message's "thinking" field goes into the reply
// text inside <think> tags, as models that write it into the content do, so that it is
// handled the same way: shown as reasoning while it comes, kept apart, never stored.
constexpr const char* kThinkOpen = "<think>";
constexpr const char* kThinkClose = "</think>";

/** A one-key JSON object such as {"model":"x"}. */
std::string singleKeyBody(std::string_view key, std::string_view value) {
  base::JsonWriter w(base::JsonWriter::Style::Compact);
  w.beginObject();
  w.key(key);
  w.value(value);
  w.endObject();
  return w.take();
}

/** Parses a reply body as JSON; invalid UTF-8 is repaired rather than fatal. */
template <class Json>
base::Result<Json> parseBody(std::string_view body, const char* what) {
  auto v = parseServerJson<Json>(body);
  // Only a failed parse is caught here. Valid JSON of the wrong shape passes, so each caller still
  // checks for an object.
  if (v.is_discarded()) {
    std::string excerpt = base::toValidUtf8(base::truncateUtf8(body, 120, 100));
    return Error(std::string("invalid ") + what + " from the model server (not JSON): " + excerpt,
                 ErrorKind::Decode);
  }
  return v;
}

}  // namespace

// The stream field is written even when false, because Ollama streams its reply if the field is
// missing.
std::string encodeChatRequest(const ChatRequest& req) {
  base::JsonWriter w(base::JsonWriter::Style::Compact);
  w.beginObject();
  w.key("messages");
  w.beginArray();
  for (const auto& m : req.messages) {
    w.beginObject();
    w.key("role");
    w.value(m.role);
    w.key("content");
    w.value(m.content);
    w.endObject();
  }
  w.endArray();
  w.key("model");
  w.value(req.model);
  w.key("stream");
  w.value(req.stream);
  w.endObject();
  return w.take();
}

namespace {

std::optional<ReplyTimings> replyTimings(const nlohmann::json& v) {
  const char* keys[] = {"eval_count", "eval_duration", "total_duration"};
  for (const char* key : keys) {
    auto it = v.find(key);
    // All three figures or none: a rate worked out from a partial set would mislead. A fraction
    // such as 1.5 or a negative number also drops the set.
    if (it == v.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
  }
  // Subscripting a const json requires the key to exist, which the loop above has established.
  return ReplyTimings{v["eval_count"].get<int64_t>(), v["eval_duration"].get<int64_t>(),
                      v["total_duration"].get<int64_t>()};
}

}  // namespace

// Data passes from http_ to onBody, through the decoder, and one JSON value at a time to onValue,
// which builds out.text. A status other than 200 is not an Error: it comes back as a result with
// the status and errorBody set. An error after a 200 discards the text collected so far, whereas a
// cancel keeps it.
base::Result<ChatStreamResult> Client::chatStream(
    const ChatRequest& req, const base::CancelToken& token,
    const std::function<void(const std::string& accumulated)>& onText,
    const std::function<void(const std::string& statusText)>& onStatus) const {
  // A copy, so that streaming is forced whatever the caller set and the caller's request stays
  // unchanged.
  ChatRequest streamed = req;
  streamed.stream = true;
  auto httpReq =
      base::HttpRequest::postJson(endpoint_.url("/api/chat"), encodeChatRequest(streamed));

  ChatStreamResult out;
  bool replyBegan = false;  // a 200 status line arrived
  bool done = false;
  bool cancelledBetweenValues = false;
  std::optional<Error> streamError;
  NdjsonDecoder decoder;
  bool inThinking = false;  // the text ends inside reasoning from the "thinking" field
  std::string bodyStart;    // the first bytes of a 200 body, to say what came instead of a stream

  auto onValue = [&](nlohmann::json&& v) -> bool {
    // Tested per value as well as by the transport, since one chunk can hold many values and a
    // cancel should not wait for the rest of them.
    if (token.stopped()) {
      cancelledBetweenValues = true;
      return false;
    }
    if (!v.is_object()) {
      streamError = Error("unexpected value in reply stream: " + v.dump(), ErrorKind::Stream);
      return false;
    }
    // The server can report a failure inside a 200 stream. A null error is ignored, and one that
    // is not a string is passed on as its JSON text.
    if (auto e = v.find("error"); e != v.end() && !e->is_null()) {
      std::string text = e->is_string() ? e->get<std::string>() : e->dump();
      streamError = Error(text, ErrorKind::Stream);
      return false;
    }
    const std::string thought = messageField(v, "thinking");
    const std::string piece = messageField(v, "content");
    // Reasoning is handled before content, so a value holding both comes out in the right order.
    // Thinking "a", thinking "b" and content "c" give one tagged block with "ab", followed by "c".
    // Reasoning that resumes after content opens a new block.
    if (!thought.empty()) {
      if (!inThinking) out.text += kThinkOpen;
      inThinking = true;
      out.text += thought;
    }
    if (!piece.empty()) {
      if (inThinking) out.text += kThinkClose;
      inThinking = false;
      out.text += piece;
    }
    const bool last = base::jsonBool(v, "done");
    bool changed = !thought.empty() || !piece.empty();
    // A reply can end while still reasoning. Closing the tag here keeps the text balanced, and
    // setting changed makes sure onText sees the closing tag even if this value brought no text.
    if (last && inThinking) {
      out.text += kThinkClose;
      inThinking = false;
      changed = true;
    }
    // Values without new text cause no call. The callback gets the whole text so far, so it should
    // replace what it shows rather than append.
    if (changed && onText) onText(out.text);
    if (last) {
      done = true;
      out.timings = replyTimings(v);
      // Stops the decoding, so whatever follows the final value is ignored.
      return false;
    }
    return true;
  };

  auto onHeaders = [&](int status, const std::string& reason) {
    out.status = status;
    out.statusText = std::to_string(status) + (reason.empty() ? "" : " " + reason);
    // Decides how onBody treats the chunks, so the headers have to arrive before the body.
    replyBegan = status == 200;
    if (onStatus) onStatus(out.statusText);
  };
  auto onBody = [&](std::string_view chunk) -> bool {
    // The body of another status is an error message, not a stream of values, so it is gathered
    // whole.
    if (!replyBegan) {
      out.errorBody.append(chunk);
      return true;
    }
    // Collected over several chunks, as the first may be tiny: after 50 bytes, a chunk of 300 adds
    // 150 and the rest is left out.
    if (bodyStart.size() < 200) bodyStart.append(chunk.substr(0, 200 - bodyStart.size()));
    auto r = decoder.feed(chunk, onValue);
    if (!r) {
      // This message stands when the body begins with a brace or bracket, meaning a stream that
      // went bad. A body beginning "<html>" gets the message below instead, which quotes its
      // start.
      streamError = Error("cannot decode reply stream: " + r.error().message(), ErrorKind::Stream);
      // A proxy's or portal's page answered in the server's place: say so, briefly.
      const auto first = bodyStart.find_first_not_of(" \t\r\n");
      if (first != std::string::npos && bodyStart[first] != '{' && bodyStart[first] != '[')
        streamError = Error("invalid reply stream from the model server (not JSON): " +
                                base::toValidUtf8(base::truncateUtf8(bodyStart, 120, 100)),
                            ErrorKind::Stream);
      return false;
    }
    // False ends the transfer as soon as an outcome is known. The code below relies on
    // http_.stream reporting success in that case, because done and streamError are looked at only
    // after it succeeded.
    return *r && !done && !streamError && !cancelledBetweenValues;
  };

  auto sent = http_.stream(httpReq, token, onHeaders, onBody);
  if (!sent) {
    // Also reached when a reply with another status broke off midway: the transport error is
    // returned and the partial errorBody is dropped.
    if (!replyBegan) return sent.error();
    // The reply had begun: the token firing ends the stream with what arrived so far;
    // any other failure is a broken stream.
    if (token.stopped()) {
      // A cancel during reasoning leaves the think tag open in the text, since only content or the
      // final value closes it.
      out.end = StreamEnd::Cancelled;
      return out;
    }
    return Error("reply stream broken: " + sent.error().message(), ErrorKind::Stream);
  }
  if (!replyBegan) {
    out.errorBody = base::toValidUtf8(out.errorBody);
    return out;
  }
  // Comes before the other endings, so a failed stream is not passed off as a short but complete
  // reply.
  if (streamError) return *streamError;
  if (cancelledBetweenValues) {
    out.end = StreamEnd::Cancelled;
  } else if (done) {
    out.end = StreamEnd::Done;
  } else {
    // The body ended without a final value. The text is kept, and the caller can tell from the end
    // kind that it may be incomplete.
    out.end = StreamEnd::EndOfBody;
  }
  return out;
}

// Asks for the reply in one piece. As in chatStream, a status other than 200 is a result with
// errorBody, while a 200 whose body cannot be read or decoded is an Error.
base::Result<ChatWholeResult> Client::chat(const ChatRequest& req,
                                           const base::CancelToken& token) const {
  ChatRequest whole = req;
  whole.stream = false;
  ChatWholeResult out;
  // Separates a server that could not be reached from one whose reply broke off, which need
  // different errors below.
  bool answered = false;
  std::string body;
  auto onHeaders = [&](int status, const std::string& reason) {
    answered = true;
    out.status = status;
    out.statusText = std::to_string(status) + (reason.empty() ? "" : " " + reason);
  };
  auto onBody = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto sent = http_.stream(
      base::HttpRequest::postJson(endpoint_.url("/api/chat"), encodeChatRequest(whole)), token,
      onHeaders, onBody);
  if (!sent) {
    // The server answered, then the body broke off: the reply cannot be read. A cancel
    // or the deadline stays what it is.
    if (answered && !token.stopped())
      return Error("reading the reply: " + sent.error().message(), ErrorKind::Decode);
    return sent.error();
  }
  if (out.status != 200) {
    out.errorBody = base::toValidUtf8(body);
    return out;
  }
  auto v = parseBody<nlohmann::json>(body, "chat reply");
  if (!v) return v.error();
  if (!v->is_object()) return Error("invalid chat reply: not a JSON object", ErrorKind::Decode);
  if (auto e = v->find("error"); e != v->end() && e->is_string())
    return Error(e->get<std::string>(), ErrorKind::Stream);
  // Reasoning is put in front of the content in the same tags chatStream uses, so callers can
  // treat both kinds of reply alike.
  const std::string thought = messageField(*v, "thinking");
  out.text = thought.empty() ? messageField(*v, "content")
                             : kThinkOpen + thought + kThinkClose + messageField(*v, "content");
  return out;
}

base::Result<Client::ShowResult> Client::show(const std::string& model,
                                              const base::CancelToken& token) const {
  auto resp = http_.send(
      base::HttpRequest::postJson(endpoint_.url("/api/show"), singleKeyBody("model", model)),
      token);
  if (!resp) return resp.error();
  // Unlike the chat calls, another status is an Error here, carrying the server's own text where
  // it sent one.
  if (resp->status != 200) return Error(serverErrorText(resp->body), ErrorKind::HttpStatus);
  return decodeShowReply(resp->body);
}

base::Result<std::vector<std::string>> Client::tags(const base::CancelToken& token) const {
  auto resp = http_.send(base::HttpRequest::get(endpoint_.url("/api/tags")), token);
  if (!resp) return resp.error();
  return decodeTagsReply(resp->body);
}

// Failures come back in three ways. No answer, or a stopped token, is an Error; a reply that
// breaks off after the headers or has an overlong line sets readError; a failure the server
// reports in a progress line sets errorText. A caller has to check all of these, and the status,
// before counting the model as downloaded.
base::Result<Client::PullResult> Client::pull(
    const std::string& model, const base::CancelToken& token,
    const std::function<void(const PullProgressLine&)>& onLine,
    const std::function<void(const std::string& rawLine)>& onRawLine) const {
  PullResult out;
  LineSplitter lines(kMaxPullLine);
  std::optional<Error> readError;
  bool cancelledBetweenLines = false;

  auto handleLine = [&](std::string&& raw) -> bool {
    if (token.stopped()) {
      cancelledBetweenLines = true;
      return false;
    }
    // Called before decoding, so lines that turn out not to be progress objects are passed on too.
    if (onRawLine) onRawLine(raw);
    auto p = decodePullLine(raw);
    if (!p) {
      // Blank lines are skipped without a log entry.
      if (!raw.empty())
        base::logLine("Skipping pull progress line that is not a JSON object: " +
                      base::toValidUtf8(base::truncateUtf8(raw, 200, 180)));
      return true;
    }
    // Reading goes on after an error line, and later lines without an error do not clear the text;
    // a second error replaces the first.
    if (!p->error.empty()) out.errorText = p->error;
    if (onLine) onLine(*p);
    return true;
  };

  auto onBody = [&](std::string_view chunk) -> bool {
    auto r = lines.feed(chunk, handleLine);
    if (!r) {
      // The text spells out the value of kMaxPullLine, 64 * 1024 bytes, so the two have to change
      // together.
      readError = Error("pull progress line longer than 64 KiB", ErrorKind::Decode);
      return false;
    }
    return *r;
  };

  auto resp = http_.stream(
      base::HttpRequest::postJson(endpoint_.url("/api/pull"), singleKeyBody("name", model)), token,
      [&](int status, const std::string&) { out.status = status; }, onBody);
  if (!resp) {
    // The status stays 0 until the headers arrive, so 0 means the server gave no answer.
    if (out.status == 0 || token.stopped()) return resp.error();
    out.readError = resp.error();  // the server answered, then the reply broke off
    return out;
  }
  if (cancelledBetweenLines) {
    // The token stops for a cancel or for its deadline, so stopped but not cancelled means the
    // time ran out.
    return token.cancelled() ? Error("request cancelled", ErrorKind::Cancelled)
                             : Error("request timed out (deadline exceeded)", ErrorKind::Timeout);
  }
  if (readError) {
    out.readError = std::move(readError);
    return out;
  }
  // Without this a last line lacking its line break would be lost, and with it perhaps the
  // server's error.
  if (auto last = lines.finish()) handleLine(std::move(*last));  // no final line break
  return out;
}

base::Result<Client::ShowResult> decodeShowReply(std::string_view body) {
  // model_info keeps the reply's key order: the first qualifying key decides.
  auto v = parseBody<nlohmann::ordered_json>(body, "model details");
  if (!v) return v.error();
  if (!v->is_object()) return Error("invalid model details: not a JSON object", ErrorKind::Decode);
  Client::ShowResult out;
  if (auto mf = v->find("modelfile"); mf != v->end() && mf->is_string())
    out.modelfile = mf->get<std::string>();
  if (auto mi = v->find("model_info"); mi != v->end() && mi->is_object()) {
    for (auto it = mi->begin(); it != mi->end(); ++it) {
      // Values that are not numbers are kept as an empty optional, so the list mirrors the object
      // key by key; contextLengthFromShow skips them.
      std::optional<double> num;
      if (it.value().is_number()) num = it.value().get<double>();
      out.modelInfo.emplace_back(it.key(), num);
    }
  }
  return out;
}

base::Result<std::vector<std::string>> decodeTagsReply(std::string_view body) {
  auto v = parseBody<nlohmann::json>(body, "model list");
  if (!v) return v.error();
  if (!v->is_object()) return Error("invalid model list: not a JSON object", ErrorKind::Decode);
  std::vector<std::string> names;
  auto models = v->find("models");
  // A missing or null list means no models and is not an error, unlike a value of another type.
  if (models == v->end() || models->is_null()) return names;
  if (!models->is_array())
    return Error("invalid model list: \"models\" is not an array", ErrorKind::Decode);
  // An entry that is no object fails the whole list, while an object with an empty name is just
  // left out.
  for (const auto& m : *models) {
    if (!m.is_object())
      return Error("invalid model list: entry is not an object", ErrorKind::Decode);
    std::string name = base::jsonString(m, "name");
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<PullProgressLine> decodePullLine(std::string_view line) {
  auto v = parseServerJson(line);
  // One test for both cases: text that is no JSON, and JSON such as a bare number or an array.
  if (!v.is_object()) return std::nullopt;
  PullProgressLine p;
  p.status = base::jsonString(v, "status");
  p.digest = base::jsonString(v, "digest");
  p.total = base::jsonInt(v, "total");
  p.completed = base::jsonInt(v, "completed");
  // Same rule as in chatStream: null leaves the error empty, and a value that is not a string is
  // kept as JSON text.
  if (auto e = v.find("error"); e != v.end() && !e->is_null())
    p.error = e->is_string() ? e->get<std::string>() : e->dump();
  return p;
}

base::Result<std::vector<float>> Client::embeddings(const std::string& model,
                                                    const std::string& prompt,
                                                    const base::CancelToken& token) const {
  base::JsonWriter w(base::JsonWriter::Style::Compact);
  w.beginObject();
  w.key("model");
  w.value(model);
  w.key("prompt");
  w.value(prompt);
  w.endObject();
  auto resp =
      http_.send(base::HttpRequest::postJson(endpoint_.url("/api/embeddings"), w.take()), token);
  if (!resp) return resp.error();
  if (resp->status != 200) {
    std::string text = serverErrorText(resp->body);
    // Keeps the Error from having an empty message when the server sent no explanation.
    if (text.empty()) text = "the model server answered " + resp->statusText();
    return Error(text, ErrorKind::HttpStatus);
  }
  auto v = parseBody<nlohmann::json>(resp->body, "embedding reply");
  if (!v) return v.error();
  if (!v->is_object())
    return Error("invalid embedding reply: not a JSON object", ErrorKind::Decode);
  std::vector<float> out;
  auto emb = v->find("embedding");
  // Gives an empty vector rather than an Error, so callers have to check the size before using it.
  if (emb == v->end() || emb->is_null()) return out;
  if (!emb->is_array())
    return Error("invalid embedding reply: \"embedding\" is not a list", ErrorKind::Decode);
  out.reserve(emb->size());
  for (const auto& x : *emb) {
    // Skipping a bad value would shift those after it to the wrong positions, so the whole vector
    // is refused.
    if (!x.is_number())
      return Error("invalid embedding reply: a value is not a number", ErrorKind::Decode);
    out.push_back(static_cast<float>(x.get<double>()));
  }
  return out;
}

namespace {

// The white space of the pattern PARAMETER\s+num_ctx\s+(\d+): blank, tab, newline, form feed,
// return.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/** The number after the first "PARAMETER<ws>num_ctx<ws>" followed by digits, if any. */
std::optional<std::string_view> findNumCtxDigits(std::string_view text) {
  constexpr std::string_view kParam = "PARAMETER";
  constexpr std::string_view kName = "num_ctx";
  for (std::size_t at = text.find(kParam); at != std::string_view::npos;
       at = text.find(kParam, at + 1)) {
    // Each failed step moves on to the next PARAMETER. In "PARAMETER stop x" followed by
    // "PARAMETER num_ctx 8192", the first fails on the name and the second yields "8192". The
    // match is case-sensitive, and at least one blank is needed on both sides of the name.
    std::size_t i = at + kParam.size();
    std::size_t blanks = i;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == blanks || text.substr(i, kName.size()) != kName) continue;
    i += kName.size();
    blanks = i;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == blanks) continue;
    std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) continue;
    // A view into text, not a copy, so the text has to outlive the result.
    return text.substr(digits, i - digits);
  }
  return std::nullopt;
}

std::optional<int64_t> toInt64(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    // Tests before multiplying, because signed overflow is undefined. With v at
    // 922337203685477580, a next digit of 7 gives exactly the largest int64_t and passes, while 8
    // lowers the limit to ...579 and is refused.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool containsLower(const std::string& key, std::string_view needle) {
  // Lowers ASCII letters only and leaves the needle alone, so the needle has to be given in lower
  // case.
  std::string lower = key;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(needle) != std::string::npos;
}

}  // namespace

// A num_ctx setting in the modelfile wins over the model's own figures: with "PARAMETER num_ctx
// 8192" and a context length of 131072 in model_info, the result is 8192. A setting too large for
// int64_t falls through to model_info. 0 means unknown.
int64_t contextLengthFromShow(const Client::ShowResult& show) {
  if (show.modelfile.find("PARAMETER num_ctx") != std::string::npos) {
    if (auto digits = findNumCtxDigits(show.modelfile)) {
      if (auto v = toInt64(*digits)) return *v;
    }
  }
  for (const auto& [key, value] : show.modelInfo) {
    // Entries without a number are passed over, so the first numeric key containing "context" or
    // "ctx" decides, even if a later one also matches.
    if (!value) continue;
    if (!containsLower(key, "context") && !containsLower(key, "ctx")) continue;
    double t = std::trunc(*value);
    // Out-of-range values cannot be a real context length; treat them as unknown.
    if (!(t >= -9.2e18 && t <= 9.2e18)) return 0;
    // The bounds above lie just inside the int64_t range of about 9.22e18, because converting a
    // double from outside it is undefined. The test is negated so that NaN, which fails every
    // comparison, is caught as well.
    return static_cast<int64_t>(t);
  }
  return 0;
}

int64_t fetchContextLength(const Client& client, const std::string& model,
                           const base::CancelToken& token) {
  auto show = client.show(model, token);
  // A failed request looks the same as an unknown length, so the caller needs just one fallback,
  // for 0.
  if (!show) return 0;
  return contextLengthFromShow(*show);
}

}  // namespace parlenza::ollama
