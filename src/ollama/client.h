#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel_token.h"
#include "base/http_client.h"
#include "base/result.h"
#include "ollama/endpoint.h"

namespace parlenza::ollama {

/** One message of the conversation as the server sees it. */
struct OllamaChatMessage {
  std::string role;
  std::string content;
};

struct ChatRequest {
  std::string model;
  std::vector<OllamaChatMessage> messages;
  bool stream = true;
};

/** {"messages":[{"role":..,"content":..}],"model":..,"stream":..}, keys in that order. */
std::string encodeChatRequest(const ChatRequest& req);

/** How a streamed reply with status 200 ended. */
enum class StreamEnd {
  Done,       // an object with "done": true arrived
  EndOfBody,  // the body ended without a final object
  Cancelled,  // the token fired (cancel or deadline) before or during a read
};

/** The figures the server gives on the final object of a reply (durations in nanoseconds). */
struct ReplyTimings {
  int64_t evalCount = 0;
  int64_t evalDurationNs = 0;
  int64_t totalDurationNs = 0;
};

struct ChatStreamResult {
  int status = 0;
  std::string statusText;  // "200 OK"
  /** Non-200: the body as text. */
  std::string errorBody;
  /** 200: the accumulated reply text and how the stream ended. */
  std::string text;
  StreamEnd end = StreamEnd::EndOfBody;
  /** Set when the final object carried eval_count, eval_duration and total_duration. */
  std::optional<ReplyTimings> timings;
};

struct ChatWholeResult {
  int status = 0;
  std::string statusText;
  std::string errorBody;  // non-200
  std::string text;       // 200: message.content
};

/** One line of a pull reply. */
struct PullProgressLine {
  std::string status;
  std::string digest;
  int64_t total = 0;
  int64_t completed = 0;
  std::string error;  // non-empty when the server reported a failure
};

/**
 * The model server's HTTP API. Every call blocks its thread and is bound by the
 * token. Transport failures come back as Errors of the HttpClient kinds; a
 * streamed object carrying "error" ends the stream with an Error of kind Stream
 * holding the server's text.
 */
class Client {
 public:
  explicit Client(Endpoint endpoint = Endpoint::fromEnvironment())
      : endpoint_(std::move(endpoint)) {}

  const Endpoint& endpoint() const { return endpoint_; }

  /** POST /api/chat with stream true. onText receives the whole accumulated text
   *  each time it grows; onStatus the status line ("200 OK") as soon as it arrives,
   *  before the body is read. */
  base::Result<ChatStreamResult> chatStream(
      const ChatRequest& req, const base::CancelToken& token,
      const std::function<void(const std::string& accumulated)>& onText,
      const std::function<void(const std::string& statusText)>& onStatus = {}) const;

  /** POST /api/chat with stream false. An undecodable 200 body, or one that broke off
   *  after the status arrived, is an Error of kind Decode; a 200 body carrying "error"
   *  is an Error of kind Stream with that text. */
  base::Result<ChatWholeResult> chat(const ChatRequest& req, const base::CancelToken& token) const;

  /** POST /api/show {"model": name}: the modelfile text and model_info object. A status
   *  other than 200 (an unknown model) is an Error of kind HttpStatus with the server's text. */
  struct ShowResult {
    std::string modelfile;
    /** model_info in reply order; the value is set when it is a JSON number. */
    std::vector<std::pair<std::string, std::optional<double>>> modelInfo;
  };
  base::Result<ShowResult> show(const std::string& model, const base::CancelToken& token) const;

  /** GET /api/tags: the names of the installed models, in reply order. A body that is
   *  not {"models":[{"name":..}]} is an Error of kind Decode. Any status is accepted. */
  base::Result<std::vector<std::string>> tags(const base::CancelToken& token) const;

  /** POST /api/pull {"name": model}, streamed. onLine gets each decoded progress line
   *  (lines that are not JSON are logged and skipped; a line over 64 KiB ends the reading).
   *  Once the server has answered, the outcome is a PullResult with the HTTP status, even
   *  when the reading broke off later (readError); an Error means no answer arrived, or
   *  the token stopped the request. */
  struct PullResult {
    int status = 0;
    std::string errorText;                 // the last "error" line, if any
    std::optional<base::Error> readError;  // the reply broke off or could not be read
  };
  base::Result<PullResult> pull(
      const std::string& model, const base::CancelToken& token,
      const std::function<void(const PullProgressLine&)>& onLine,
      const std::function<void(const std::string& rawLine)>& onRawLine = {}) const;

  /** POST /api/embeddings {"model","prompt"}. A status other than 200 is an Error carrying
   *  the server's error text; a reply without "embedding" gives an empty vector. */
  base::Result<std::vector<float>> embeddings(const std::string& model, const std::string& prompt,
                                              const base::CancelToken& token) const;

 private:
  Endpoint endpoint_;
  base::HttpClient http_;
};

/** The body of a /api/show reply with status 200: an Error of kind Decode when it is not
 *  a JSON object. */
base::Result<Client::ShowResult> decodeShowReply(std::string_view body);

/** The body of a /api/tags reply: the names of the installed models, in reply order. A body
 *  that is not {"models":[{"name":..}]} is an Error of kind Decode. */
base::Result<std::vector<std::string>> decodeTagsReply(std::string_view body);

/** One line of a pull reply; nullopt when it is not a JSON object. */
std::optional<PullProgressLine> decodePullLine(std::string_view line);

/**
 * The model's context length in tokens, or 0 when it cannot be learned:
 * a "PARAMETER num_ctx N" line of the modelfile first, else the first model_info
 * key containing "context" or "ctx" with a numeric value.
 */
int64_t contextLengthFromShow(const Client::ShowResult& show);

/** Asks the server for the model's details and derives the context length; 0 on any
 *  failure (unreachable server, unknown model, a reply that does not decode). */
int64_t fetchContextLength(const Client& client, const std::string& model,
                           const base::CancelToken& token);

}  // namespace parlenza::ollama
