/*
 * Runs blocking HTTP exchanges on libcurl's multi interface, waiting in short slices so that a
 * cancel or a deadline is noticed between them. send(), stream() and download() each fill an
 * Exchange with the targets they need and pass it to perform(), which sets up the handles and
 * drives the transfer. Meanwhile libcurl calls back into that Exchange: onHeaderLine() records the
 * status, and onBodyBytes() delivers the head before handing on the first data. perform() must
 * find the library loaded before anything uses curl().
 */
#include "base/http_client.h"

#include "base/curl_library.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace parlenza::base {

namespace {

// How long one wait for socket activity may last before the token is looked at again.
constexpr auto kPollSlice = std::chrono::milliseconds(20);

// The loaded HTTP library; called only after perform() found it loaded.
const CurlLibrary& curl() {
  return *curlLibrary();
}

// Fallback phrase for replies that carry none, as in HTTP/2. A code outside the table gives an
// empty view, which statusText() takes as "print the number alone".
std::string_view standardReason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

/** True for the host of a loopback address, where an environment proxy must never be used. */
bool isLoopbackUrl(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme + 3);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (rest.substr(0, host.size()) == host &&
        (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/'))
      return true;
  }
  return false;
}

// unique_ptr skips its deleter for a null pointer, so these reach curl() only for handles the
// loaded library itself made.
struct EasyDeleter {
  void operator()(CURL* e) const { curl().easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

/** One exchange in flight: what libcurl's callbacks write into. */
struct Exchange {
  const HttpClient::HeadersCallback* onHeaders = nullptr;
  const HttpClient::HeadCallback* onHead = nullptr;
  const HttpClient::BodyCallback* onBody = nullptr;
  CURL* easy = nullptr;
  std::string* bodyOut = nullptr;  // send(): the whole body

  // Overwritten by each status line, so after an interim reply or a followed redirect the values
  // are those of the last response.
  int status = 0;
  std::string reason;
  bool finalStatusLine = false;  // the status line of the final (non-1xx) response was seen
  // Set before the callbacks run, which limits them to one call per exchange however many body
  // pieces arrive.
  bool headersDelivered = false;
  bool stoppedByCaller = false;

  void deliverHeaders() {
    if (headersDelivered) return;
    headersDelivered = true;
    if (reason.empty()) reason = std::string(standardReason(status));
    if (onHeaders && *onHeaders) (*onHeaders)(status, reason);
    if (onHead && *onHead) {
      HttpReplyHead head{status, reason, std::nullopt};
      // libcurl reports -1 for an undeclared length, so that and a failed query both leave
      // contentLength empty, while a declared 0 is kept as 0.
      curl_off_t length = -1;
      if (easy &&
          curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length >= 0)
        head.contentLength = static_cast<int64_t>(length);
      (*onHead)(head);
    }
  }
};

/** Parses "HTTP/1.1 404 Not Found". */
bool parseStatusLine(std::string_view line, int& status, std::string& reason) {
  // For "HTTP/1.1 404 Not Found\r\n" the first space is at index 8, the three digits give 404, and
  // trimming leaves "Not Found". Ordinary header lines fail the prefix test, and fewer than three
  // digits are refused; the outputs are written only on success.
  if (line.substr(0, 5) != "HTTP/") return false;
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view rest = line.substr(sp + 1);
  int code = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
    code = code * 10 + (rest[i] - '0');
  if (i != 3) return false;
  status = code;
  rest = rest.substr(3);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' '))
    rest.remove_suffix(1);
  reason = std::string(rest);
  return true;
}

// libcurl passes one header line per call, without a terminating null, hence the explicit length.
// Lines other than status lines are skipped, but the full count is still returned, because any
// other count aborts the transfer.
size_t onHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  int status = 0;
  std::string reason;
  if (parseStatusLine(line, status, reason)) {
    // A 1xx interim reply is followed by the real one.
    ex->status = status;
    ex->reason = std::move(reason);
    ex->finalStatusLine = status >= 200;
  }
  return size * n;
}

// With bodyOut set the bytes are collected and onBody is not consulted. Otherwise a false from
// onBody sets stoppedByCaller, by which perform() tells this deliberate abort from a real write
// error.
size_t onBodyBytes(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  ex->deliverHeaders();
  if (ex->bodyOut) {
    ex->bodyOut->append(data, len);
    return len;
  }
  if (ex->onBody && *ex->onBody && !(*ex->onBody)(std::string_view(data, len))) {
    ex->stoppedByCaller = true;
    return len == 0 ? 1 : 0;  // any count other than len aborts the transfer
  }
  return len;
}

// Call this only once token.stopped() is true: whatever is not a cancel is reported as a timeout.
// A cancel wins when the deadline has passed as well.
Error tokenError(const CancelToken& token) {
  if (token.cancelled()) return Error("request cancelled", ErrorKind::Cancelled);
  return Error("request timed out (deadline exceeded)", ErrorKind::Timeout);
}

// Prefers the detailed text from the error buffer to libcurl's general one. A refusal is
// recognised by the saved errno or by the wording, and only for a failed connect. The handle must
// still be alive, since errno is read from it.
Error curlError(CURL* easy, CURLcode code, const char* detail) {
  std::string text = detail && *detail ? detail : curl().easy_strerror(code);
  long osErrno = 0;
  curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (code == CURLE_COULDNT_CONNECT &&
      (osErrno == ECONNREFUSED || lower.find("connection refused") != std::string::npos)) {
    return Error("connection refused: " + text, ErrorKind::ConnectionRefused);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return Error(text, ErrorKind::Timeout);
  return Error(text, ErrorKind::Transport);
}

// Blocks until the exchange ends and returns status and reason with an empty body; body bytes go
// only through ex, which must outlive the call.
Result<HttpResponse> perform(const HttpRequest& req, const CancelToken& token, Exchange& ex) {
  std::string loadError;
  if (!curlLibrary(&loadError)) return Error(loadError, ErrorKind::Transport);
  if (token.stopped()) return tokenError(token);

  std::unique_ptr<CURL, EasyDeleter> easy(curl().easy_init());
  // Declared after the easy handle and so destroyed before it. Each exit after multi_add_handle()
  // also detaches the easy handle first, the order libcurl asks for.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl().multi_init());
  if (!easy || !multi) return Error("cannot initialise the HTTP client", ErrorKind::Transport);
  CURL* e = easy.get();
  ex.easy = e;

  // libcurl keeps this pointer and writes to it during the transfer. Starting it as an empty
  // string lets curlError() see when no detail was given.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl().easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  if (isLoopbackUrl(req.url)) curl().easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (req.followRedirects) {
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // A download asked for over https never continues in the clear.
    const bool secure = req.url.rfind("https://", 0) == 0;
    curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  }

  if (req.method == "GET") {
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl().easy_setopt(e, CURLOPT_POST, 1L);
  } else {
    curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // An empty POST body is set too, otherwise libcurl would fetch the data through its read
  // callback. The size allows null bytes in the body, and the bytes are not copied, so req must
  // stay unchanged until the transfer ends.
  if (req.method != "GET" || !req.body.empty()) {
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  }

  curl_slist* rawHeaders = nullptr;
  for (const auto& [name, value] : req.headers) {
    std::string line = name + ": " + value;
    rawHeaders = curl().slist_append(rawHeaders, line.c_str());
  }
  // No "Expect: 100-continue" round trip for large bodies.
  rawHeaders = curl().slist_append(rawHeaders, "Expect:");
  // libcurl uses the list without copying it, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers(rawHeaders);
  curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBodyBytes);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, &ex);

  if (curl().multi_add_handle(multi.get(), e) != CURLM_OK)
    return Error("cannot start the HTTP request", ErrorKind::Transport);

  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    CURLMcode mc = curl().multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      curl().multi_remove_handle(multi.get(), e);
      return Error(std::string("HTTP client failure: ") + curl().multi_strerror(mc),
                   ErrorKind::Transport);
    }
    int queued = 0;
    // The result code is copied out at once, because the message does not survive
    // multi_remove_handle().
    while (CURLMsg* msg = curl().multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
    if (result) break;
    // Checked after the result, so an exchange that finished just as the token stopped still
    // counts as finished.
    if (token.stopped()) {
      curl().multi_remove_handle(multi.get(), e);
      return tokenError(token);
    }
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
    // The wait never runs far past the deadline: 500 ms left gives 20 ms, 7.3 ms gives 8. At least
    // 1 ms is kept, as a wait of 0 would make the loop spin.
    if (auto left = token.remaining()) {
      auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(*left);
      slice = std::min(slice, std::max(leftMs, std::chrono::milliseconds(1)));
    }
    curl().multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
  }
  curl().multi_remove_handle(multi.get(), e);

  if (*result == CURLE_WRITE_ERROR && ex.stoppedByCaller) {
    // The caller had read enough; not a failure.
  } else if (*result != CURLE_OK) {
    // A stopped token explains the failure better than libcurl's own error, so it is asked first.
    if (token.stopped()) return tokenError(token);
    return curlError(e, *result, errbuf);
  }
  if (!ex.finalStatusLine) {
    long code = 0;
    curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    ex.status = static_cast<int>(code);
  }
  // Needed for replies without body bytes, where onBodyBytes() never ran; after a delivered head
  // it does nothing.
  ex.deliverHeaders();

  HttpResponse resp;
  resp.status = ex.status;
  resp.reason = ex.reason;
  return resp;
}

}  // namespace

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::postJson(std::string url, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// A status of 299 without a reason gives just "299", with no trailing space.
std::string HttpResponse::statusText() const {
  std::string r = std::to_string(status);
  std::string_view why = reason.empty() ? standardReason(status) : std::string_view(reason);
  if (!why.empty()) {
    r += ' ';
    r += why;
  }
  return r;
}

// The body is moved into the response only on success; what arrived before a failure is dropped.
Result<HttpResponse> HttpClient::send(const HttpRequest& req, const CancelToken& token) const {
  std::string body;
  Exchange ex;
  ex.bodyOut = &body;
  auto r = perform(req, token, ex);
  if (!r) return r;
  r->body = std::move(body);
  return r;
}

// Pointers to the caller's callbacks are enough, because perform() does not return before the last
// call to them.
Result<HttpResponse> HttpClient::stream(const HttpRequest& req, const CancelToken& token,
                                        const HeadersCallback& onHeaders,
                                        const BodyCallback& onBody) const {
  Exchange ex;
  ex.onHeaders = &onHeaders;
  ex.onBody = &onBody;
  return perform(req, token, ex);
}

// Sets onHead instead of onHeaders, which makes deliverHeaders() look up the declared length.
Result<HttpResponse> HttpClient::download(const HttpRequest& req, const CancelToken& token,
                                          const HeadCallback& onHead,
                                          const BodyCallback& onBody) const {
  Exchange ex;
  ex.onHead = &onHead;
  ex.onBody = &onBody;
  return perform(req, token, ex);
}

}  // namespace parlenza::base
