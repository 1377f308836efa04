#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlenza::ollama {

/**
 * The one address of the model server, "http://127.0.0.1:11434" unless the
 * OLLAMA_HOST environment variable says otherwise (read the way the server reads
 * it: a bare host gets http and port 11434, "host:port", or a full URL).
 */
class Endpoint {
 public:
  /** From OLLAMA_HOST; a malformed value falls back to the default with a debug-log line. */
  static Endpoint fromEnvironment();
  /** Parses an OLLAMA_HOST-style value; nullopt when malformed. */
  static std::optional<Endpoint> parse(std::string_view hostValue);
  static Endpoint defaultEndpoint();

  /** "http://127.0.0.1:11434" (no trailing slash). */
  const std::string& baseUrl() const { return base_; }
  /** baseUrl + path, path starting with "/". */
  std::string url(std::string_view path) const;

 private:
  explicit Endpoint(std::string base) : base_(std::move(base)) {}
  std::string base_;
};

}  // namespace parlenza::ollama
