#include "chat/chat_texts.h"

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/utf8.h"

namespace parlenza::chat::texts {
namespace {

std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s += a;
  s += b;
  s += c;
  return s;
}

bool startsWithNoCase(std::string_view s, std::size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

/** The character an entity such as "&amp;" at s[pos] stands for, with the entity's length. */
std::pair<std::string_view, std::size_t> entityAt(std::string_view s, std::size_t pos) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
      {"&#39;", "'"}, {"&nbsp;", " "}, {"&apos;", "'"}};
  for (const auto& [name, text] : kEntities)
    if (startsWithNoCase(s, pos, name)) return {text, name.size()};
  return {"&", 1};
}

/** The text of a web page: tags, comments, scripts and styles dropped. */
std::string pageText(std::string_view page) {
  std::string out;
  std::size_t i = 0;
  while (i < page.size()) {
    const char c = page[i];
    if (c == '&') {
      const auto [text, length] = entityAt(page, i);
      out += text;
      i += length;
      continue;
    }
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    std::string_view close = ">";
    if (page.substr(i, 4) == "<!--") {
      close = "-->";
    } else if (startsWithNoCase(page, i, "<script")) {
      close = "</script>";
    } else if (startsWithNoCase(page, i, "<style")) {
      close = "</style>";
    }
    std::size_t end = std::string_view::npos;
    for (std::size_t j = i + 1; j + close.size() <= page.size(); ++j) {
      if (startsWithNoCase(page, j, close)) {
        end = j + close.size();
        break;
      }
    }
    if (end == std::string_view::npos) break;
    out += ' ';  // a tag separates words
    i = end;
  }
  return out;
}

/** The words of `s` joined by single spaces (ASCII white space). */
std::string collapseSpaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

/** `s` cut to `maxChars` characters, with "…" when something was cut. */
std::string cutToChars(std::string_view s, std::size_t maxChars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < maxChars && pos < s.size(); ++n) {
    const base::DecodedRune d = base::decodeRune(s, pos);
    pos += d.length == 0 ? 1 : d.length;
  }
  if (pos >= s.size()) return std::string(s);
  return std::string(s.substr(0, pos)) + "…";
}

}  // namespace

std::string errorBodyText(std::string_view body) {
  if (nlohmann::json::accept(body.begin(), body.end())) return std::string(body);
  // Only the start can be shown, and the first kilobytes of a page hold that much text.
  constexpr std::size_t kScanBytes = 64 * 1024;
  const std::size_t scanned = base::utf8BoundaryAtOrBefore(body, kScanBytes);
  const std::string head = base::toValidUtf8(body.substr(0, scanned));
  const std::string_view trimmed = base::trimSpace(head);
  const bool page = !trimmed.empty() && trimmed.front() == '<';
  std::string text = cutToChars(page ? collapseSpaces(pageText(trimmed)) : std::string(trimmed),
                                kMaxErrorBodyChars);
  if (scanned < body.size() && !base::endsWith(text, "…")) text += "…";
  return text;
}

std::string ggufNotFound(std::string_view relativePath) {
  return concat("Error: GGUF file not found: ", relativePath);
}

std::string requestNotBuilt(std::string_view error) {
  return concat("Error creating request: ", error);
}

std::string errorStatus(std::string_view model, int status, std::string_view body) {
  if (base::contains(body, "not found"))
    return concat("Model '", model,
                  "' not found. Please download a model first using 'Download Models' in the "
                  "menu.");
  return base::strprintf("Error from Ollama (status %d): ", status) + errorBodyText(body);
}

std::string streamBroken(std::string_view error) {
  return concat("Error reading stream: ", error);
}

std::string replyUndecodable(std::string_view error) {
  return concat("Error parsing response: ", error);
}

std::string couldNotStart(std::string_view website) {
  return concat("Could not start Ollama automatically. Please install Ollama from ", website,
                " and start it manually.");
}

std::string couldNotInstall(std::string_view website) {
  return concat("Could not install Ollama. Please visit ", website,
                " to download and install it manually.");
}

std::string logSendingRequest(std::string_view model) {
  return concat("Sending request with model: ", model);
}

std::string logConnectionError(std::string_view error) {
  return concat("Connection error: ", error);
}

std::string logResponseStatus(std::string_view statusText) {
  return concat("Response status: ", statusText);
}

std::string logStreamDecodeError(std::string_view error) {
  return concat("Stream decode error: ", error);
}

}  // namespace parlenza::chat::texts
