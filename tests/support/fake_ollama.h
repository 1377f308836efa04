#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlenza::test {

/** One request as the fake server received it. */
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  /** The first value of a header (name compared without case), empty when absent. */
  std::string header(std::string_view name) const;
};

/**
 * How the fake writes a reply body. By default each line (or the whole JSON body)
 * goes out in one write; the options below reproduce what a slow or broken server
 * does to the byte stream.
 */
struct Delivery {
  /** When non-zero, the body is cut into writes of this many bytes (1: a byte per write). */
  std::size_t chunkBytes = 0;
  /** When chunkBytes is zero, this many lines go out together in one write. */
  std::size_t linesPerWrite = 1;
  /** Pause before every write (cut short by stop()). */
  std::chrono::milliseconds delay{0};
  /** Closes the connection abruptly once this many body bytes were written. */
  std::optional<std::size_t> dropAfterBytes;
  /** Never answers; the request is held until releaseHeld() or stop(). */
  bool hang = false;
  /** Once this many body bytes were written, writes nothing more and keeps the connection
   *  open until releaseHeld() or stop() (a server that stopped producing mid-reply). */
  std::optional<std::size_t> stallAfterBytes;

  // Fluent setters: Delivery().bytesPerWrite(1).pause(5ms)
  Delivery& bytesPerWrite(std::size_t n) {
    chunkBytes = n;
    return *this;
  }
  Delivery& linesTogether(std::size_t n) {
    linesPerWrite = n;
    return *this;
  }
  Delivery& pause(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  Delivery& dropAfter(std::size_t bytes) {
    dropAfterBytes = bytes;
    return *this;
  }
  Delivery& hold() {
    hang = true;
    return *this;
  }
  Delivery& stallAfter(std::size_t bytes) {
    stallAfterBytes = bytes;
    return *this;
  }
};

/** A reply: status, content type and the pieces of the body in order. */
struct FakeReply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::vector<std::string> pieces;
  /** Sent with chunked transfer encoding (the server's form for streamed replies). */
  bool chunked = false;
  /** Further header lines (a redirect's Location). */
  std::vector<std::pair<std::string, std::string>> headers;

  /** One JSON body. */
  static FakeReply json(int status, std::string body);
  /** A streamed reply, one line per element ("\n" is appended to each). */
  static FakeReply ndjson(std::vector<std::string> lines, int status = 200);
  /** Plain text. */
  static FakeReply text(int status, std::string body);
};

/** A layer of a model as /api/pull reports it. */
struct FakeLayer {
  std::string digest;  // "sha256:<64 hex>"
  int64_t total = 0;
};

/** A model the fake knows. */
struct FakeModel {
  std::string name;
  /** The streamed reply of /api/chat, piece by piece. */
  std::vector<std::string> reply = {"Hello", "!", " How can I help", " you today?"};
  /** Reasoning streamed in the "thinking" field before the reply. */
  std::vector<std::string> thinking;
  /** Whether the final object carries the token count and durations. */
  bool timings = true;
  /** When set, the stream ends with {"error": this} instead of the final object. */
  std::string failAfterReply;
  std::string modelfile = "FROM /models/blobs/sha256-74701a8c35f6\nPARAMETER stop \"<|eot_id|>\"\n";
  /** The model_info object of /api/show, as JSON text (key order is kept). */
  std::string modelInfoJson =
      R"({"general.architecture":"llama","general.parameter_count":1235814432,"llama.context_length":131072,"llama.embedding_length":2048})";
  /** Layers reported by /api/pull; empty means one layer derived from the name. */
  std::vector<FakeLayer> layers;
  /** Listed by /api/tags and served by chat/show/embeddings; pull installs it. */
  bool installed = true;
  int64_t size = 1321098329;
};

/**
 * A real HTTP server on 127.0.0.1 speaking the model server's wire format, for tests.
 * Serves /api/chat, /api/show, /api/tags, /api/pull and /api/embeddings from a list of
 * models; every reply can be slowed down, split, cut off or withheld; custom handlers
 * replace a path. Every request is recorded. Starts in the constructor on an ephemeral
 * port (or the one given) and stops in stop() or the destructor, releasing held requests.
 */
class FakeOllama {
 public:
  /** Starts listening on 127.0.0.1:port (0: any free port). */
  explicit FakeOllama(int port = 0);
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  /** False when the port could not be bound. */
  bool running() const;
  int port() const;
  /** "http://127.0.0.1:<port>" */
  std::string baseUrl() const;
  /** "127.0.0.1:<port>", the form of OLLAMA_HOST. */
  std::string hostValue() const;

  /** Stops listening, releases held and delayed requests and joins the server threads. */
  void stop();

  /** Adds a model, replacing one of the same name. */
  void addModel(FakeModel model);
  void setModels(std::vector<FakeModel> models);
  /** A copy of the model, if known. */
  std::optional<FakeModel> model(const std::string& name) const;

  /** How replies to `path` are written ("" applies to every path without its own). */
  void setDelivery(const std::string& path, Delivery delivery);

  using Handler = std::function<FakeReply(const RecordedRequest&)>;
  /** Replaces the built-in reply of `path`. */
  void setHandler(const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(std::string_view path) const;
  /** Waits until `count` requests to `path` were received (true) or the timeout passed. */
  bool waitForRequests(std::string_view path, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  /** Lets every currently held (hung) request end with status 503. */
  void releaseHeld();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/**
 * One step of a reply written straight to the socket, for what no well-behaved HTTP
 * server does: a head and then silence, a byte at a time, a chunk cut off, a line that
 * never ends, a reset connection.
 */
struct RawStep {
  enum class Kind { Write, Trickle, Pause, Flood, Stall, Close, Reset };
  Kind kind = Kind::Write;
  std::string bytes;
  std::chrono::milliseconds interval{0};
  std::size_t total = 0;

  /** Writes the bytes at once. */
  static RawStep write(std::string bytes);
  /** Writes the bytes one at a time, pausing `interval` before each. */
  static RawStep trickle(std::string bytes, std::chrono::milliseconds interval);
  /** Waits `interval` (so that the peer has read what came before). */
  static RawStep pause(std::chrono::milliseconds interval);
  /** Writes `total` copies of the byte as fast as the peer reads them (stops early when
   *  the peer closes). */
  static RawStep flood(char byte, std::size_t total);
  /** Writes nothing more and keeps the connection open until the peer closes it or the
   *  server stops. */
  static RawStep stall();
  /** Closes the connection the orderly way (FIN). */
  static RawStep close();
  /** Closes the connection with a reset (RST). */
  static RawStep reset();
};

/** "HTTP/1.1 <status> <reason>" and its headers: chunked, or with a Content-Length, or
 *  (neither) a body that ends when the connection closes. */
std::string rawHead(int status, const std::string& contentType, bool chunked,
                    std::optional<std::size_t> contentLength = std::nullopt);
/** One chunk of a chunked body: its size in hex, CRLF, the data, CRLF. */
std::string rawChunk(std::string_view data);

/**
 * A server on 127.0.0.1 that reads each request (head and body), records it and then
 * plays the script on the socket, whatever was asked. Connections are served in
 * parallel; the script ends with an orderly close unless it closed or reset already.
 */
class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::vector<RawStep> script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  bool running() const;
  /** "127.0.0.1:<port>", the form of OLLAMA_HOST. */
  std::string hostValue() const;
  std::vector<RecordedRequest> requestsTo(std::string_view path) const;
  /** Ends stalled scripts, stops listening and joins every connection. */
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/** One streamed chat line: {"model":..,"created_at":..,"message":{..},"done":false}. */
std::string chatPieceLine(const std::string& model, const std::string& content,
                          const std::string& thinking = {});
/** The final streamed chat line with done true and the timing fields. */
std::string chatDoneLine(const std::string& model, const std::string& content = {},
                         bool timings = true);
/** The fake's embedding of a text: 768 values, deterministic, closer for texts sharing words;
 *  empty for an empty text. */
std::vector<float> fakeEmbedding(std::string_view text);

}  // namespace parlenza::test
