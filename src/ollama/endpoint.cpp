/*
 * Turns an OLLAMA_HOST-style value into one normalised base address and builds request addresses
 * from it. Parsing strips blanks and quotes, takes off the scheme, splits the path from the host
 * and port, checks each part, and then reassembles them with the port written out. A malformed
 * part gives nullopt, which the environment reader turns into a logged fallback to the default. A
 * parsed base never ends in a slash, and joining a path relies on that.
 */
#include "ollama/endpoint.h"

#include <cstdint>

#include "base/log.h"
#include "platform/platform.h"

namespace parlenza::ollama {

namespace {

constexpr std::string_view kDefaultBase = "http://127.0.0.1:11434";

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Only a character check: it tells an IPv6 address from a name but does not prove it well formed.
// Dots are let through for forms such as ::ffff:127.0.0.1.
bool isIpv6Literal(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return true;
}

/** Digits only, 1..65535. */
std::optional<int> parsePort(std::string_view s) {
  // Five digits at most keep v at 99999 or below, so the sum cannot overflow before the range
  // check.
  if (s.empty() || s.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  return v;
}

std::string_view trimQuotesAndSpace(std::string_view s) {
  auto isTrim = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' ||
           c == '\'';
  };
  while (!s.empty() && isTrim(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrim(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Endpoint Endpoint::defaultEndpoint() {
  return Endpoint(std::string(kDefaultBase));
}

std::optional<Endpoint> Endpoint::parse(std::string_view hostValue) {
  // The server reads the variable the same way: surrounding blanks and quotes go.
  std::string_view s = trimQuotesAndSpace(hostValue);
  // An empty value counts as unset, so it gives the default without a warning.
  if (s.empty()) return defaultEndpoint();

  std::string scheme = "http";
  int defaultPort = 11434;
  if (auto sep = s.find("://"); sep != std::string_view::npos) {
    std::string_view given = s.substr(0, sep);
    if (given == "http") {
      defaultPort = 80;
    } else if (given == "https") {
      scheme = "https";
      defaultPort = 443;
    } else {
      return std::nullopt;
    }
    s.remove_prefix(sep + 3);
  }

  std::string_view hostport = s;
  std::string_view path;
  if (auto slash = s.find('/'); slash != std::string_view::npos) {
    hostport = s.substr(0, slash);
    path = s.substr(slash + 1);
  }
  for (char c : path) {
    // The cast matters where char is signed: bytes of UTF-8 text would be negative there and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || c == '\\' || c == 0x7f)
      return std::nullopt;
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  std::string_view host;
  std::optional<int> port;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hostport.substr(1, close - 1);
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = parsePort(after.substr(1));
      if (!port) return std::nullopt;
    }
    if (!isIpv6Literal(host)) return std::nullopt;
  } else if (isIpv6Literal(hostport) && hostport.find(':') != hostport.rfind(':')) {
    // Two colons are required because cafe:8080 also consists of hex digits and a colon, yet means
    // a host and a port.
    host = hostport;  // a bare IPv6 address such as ::1
  } else if (auto colon = hostport.find(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port = parsePort(hostport.substr(colon + 1));
    if (!port) return std::nullopt;
  } else {
    host = hostport;
  }

  bool ipv6 = isIpv6Literal(host);
  if (!ipv6) {
    for (char c : host)
      if (!isHostChar(c)) return std::nullopt;
  }
  std::string base = scheme + "://";
  if (host.empty()) {
    base += "127.0.0.1";
  } else if (ipv6) {
    base += '[';
    base += host;
    base += ']';
  } else {
    base += host;
  }
  base += ':';
  base += std::to_string(port.value_or(defaultPort));
  if (!path.empty()) {
    base += "/";
    base += path;
  }
  return Endpoint(std::move(base));
}

Endpoint Endpoint::fromEnvironment() {
  auto value = platform::getEnv("OLLAMA_HOST");
  if (!value) return defaultEndpoint();
  if (auto parsed = parse(*value)) return *parsed;
  // Printing data() with %s works because kDefaultBase views a whole string literal, which ends in
  // a null character.
  base::logf("Warning: invalid OLLAMA_HOST %s, using %s", value->c_str(), kDefaultBase.data());
  return defaultEndpoint();
}

std::string Endpoint::url(std::string_view path) const {
  std::string r = base_;
  if (path.empty() || path.front() != '/') r += '/';
  r += path;
  return r;
}

}  // namespace parlenza::ollama
