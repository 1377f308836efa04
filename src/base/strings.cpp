/*
 * Helpers for formatting, trimming, splitting, joining and comparing UTF-8 text. trimSpace and
 * fields step through the text with decodeRune and treat bytes that do not decode as ordinary
 * characters, so such bytes are kept and never split a piece. Case handling has two levels: the
 * ASCII functions change only the 26 English letters, while the folding functions pass other
 * characters to Qt.
 */
#include "base/strings.h"

#include <QString>

#include <cstdio>

#include "base/utf8.h"

namespace parlenza::base {

std::string strprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vstrprintf(fmt, args);
  va_end(args);
  return s;
}

// Formats into a stack buffer first. vsnprintf returns the length the full text needs, so 255
// characters still fit beside the terminating NUL, while 256 lead to a second pass into a string
// of the right size.
std::string vstrprintf(const char* fmt, va_list args) {
  char small[256];
  va_list copy;
  // Formatting uses up a va_list, so the first pass works on a copy and leaves args fresh for the
  // second.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n), '\0');
  // The buffer of a std::string always has room for the terminating NUL.
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

// The result is a view into the caller's text and must not outlive it. Text of white space alone
// gives an empty view.
std::string_view trimSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedRune d = decodeRune(s, i);
    if (!d.valid || !isUnicodeSpace(d.rune)) break;
    i += d.length;
  }
  const std::size_t begin = i;
  // Decoding backwards is error-prone with invalid bytes, so walk forward and
  // remember where the last non-space character ended.
  std::size_t end = begin;
  // For " a b " begin is 1; end moves to 2 after "a" and to 4 after "b", and the last space leaves
  // it there, so the result is "a b".
  while (i < s.size()) {
    const DecodedRune d = decodeRune(s, i);
    i += d.length;
    if (!d.valid || !isUnicodeSpace(d.rune)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) {
  return std::string(trimSpace(s));
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // npos means that no piece is open; otherwise this is where the current piece began.
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    const DecodedRune d = decodeRune(s, i);
    const bool space = d.valid && isUnicodeSpace(d.rune);
    if (space && start != std::string_view::npos) {
      out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.length;
  }
  // A piece that runs to the end of the text has no space after it to close it.
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}
bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string foldCase(std::string_view s) {
  // Plain ASCII, the common case, needs no detour through UTF-16.
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) return toLowerAscii(s);
  const QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  return text.toCaseFolded().toStdString();
}

char32_t foldCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  return QChar::toCaseFolded(c);
}

// An empty needle is found in any text.
bool containsFolded(std::string_view s, std::string_view needle) {
  return contains(foldCase(s), foldCase(needle));
}

}  // namespace parlenza::base
