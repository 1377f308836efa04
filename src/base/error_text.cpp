#include "base/error_text.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"

namespace parlenza::base {
namespace {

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
    const DecodedRune d = decodeRune(s, pos);
    pos += d.length == 0 ? 1 : d.length;
  }
  if (pos >= s.size()) return std::string(s);
  return std::string(s.substr(0, pos)) + "…";
}

}  // namespace

std::string errorBodyText(std::string_view body) {
  // The JSON reader takes a NUL byte for the end of its input, so "0\0<anything>" would
  // pass as JSON; no JSON text holds a raw NUL.
  if (body.find('\0') == std::string_view::npos && nlohmann::json::accept(body.begin(), body.end()))
    return std::string(body);
  // Only the start can be shown, and the first kilobytes of a page hold that much text.
  constexpr std::size_t kScanBytes = 64 * 1024;
  const std::size_t scanned = utf8BoundaryAtOrBefore(body, kScanBytes);
  const std::string head = toValidUtf8(body.substr(0, scanned));
  const std::string_view trimmed = trimSpace(head);
  const bool page = !trimmed.empty() && trimmed.front() == '<';
  std::string text = cutToChars(page ? collapseSpaces(pageText(trimmed)) : std::string(trimmed),
                                kMaxErrorBodyChars);
  if (scanned < body.size() && !endsWith(text, "…")) text += "…";
  return text;
}

}  // namespace parlenza::base
