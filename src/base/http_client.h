#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel_token.h"
#include "base/result.h"

namespace parlenza::base {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  /** Follows up to 10 redirects (within the same deadline); an https address is only
   *  redirected to https, an http one to http or https. */
  bool followRedirects = false;

  static HttpRequest get(std::string url);
  /** POST with Content-Type: application/json. */
  static HttpRequest postJson(std::string url, std::string body);
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // "OK", "Not Found", ...
  std::string body;
  /** "200 OK" */
  std::string statusText() const;
};

/** The start of a reply, known before any body bytes: its status and declared length. */
struct HttpReplyHead {
  int status = 0;
  std::string reason;
  /** The Content-Length of the reply; nullopt when it declares none. */
  std::optional<int64_t> contentLength;
};

/**
 * Blocking HTTP over libcurl, meant for background tasks. Every call is bound
 * by a CancelToken: its deadline covers connecting, waiting and reading the
 * whole body, and cancel() aborts the exchange at once.
 *
 * Errors: ConnectionRefused (text contains "connection refused"), Timeout,
 * Cancelled, Transport. A reply with any status is not an error.
 */
class HttpClient {
 public:
  /** Receives the status line once, before any body bytes. */
  using HeadersCallback = std::function<void(int status, const std::string& reason)>;
  /** Receives body bytes as they arrive; return false to stop reading (not an error). */
  using BodyCallback = std::function<bool(std::string_view chunk)>;

  /** Sends the request and reads the whole body. */
  Result<HttpResponse> send(const HttpRequest& req, const CancelToken& token) const;

  /** Sends the request and hands the body over piece by piece. Returns the status
   *  (and reason) with an empty body. */
  Result<HttpResponse> stream(const HttpRequest& req, const CancelToken& token,
                              const HeadersCallback& onHeaders, const BodyCallback& onBody) const;

  /** Receives the reply's head once, before any body bytes. */
  using HeadCallback = std::function<void(const HttpReplyHead& head)>;
  /** stream() for downloads: the head callback also learns the declared length. */
  Result<HttpResponse> download(const HttpRequest& req, const CancelToken& token,
                                const HeadCallback& onHead, const BodyCallback& onBody) const;
};

}  // namespace parlenza::base
