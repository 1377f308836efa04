// Text out of RTF sources and binary files, and the dispatch by file kind.

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "documents/file_reading.h"
#include "documents/text_extraction.h"

namespace parlenza::documents {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/** The words of `s` (split at Unicode white space) joined by single spaces. */
std::string collapseWhitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const base::DecodedRune d = base::decodeRune(s, pos);
    const std::size_t len = d.length == 0 ? 1 : d.length;
    if (d.valid && base::isUnicodeSpace(d.rune)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(s.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

// The characters of Unicode escapes. A writer puts every character beyond its code page
// as \uN (N a signed 16-bit number, characters beyond U+FFFF as two surrogates), followed
// by \ucN fallback characters (one unless said otherwise) for readers that know no
// Unicode: without this a document in Cyrillic or Japanese gives no text at all. Done
// first, as the fallbacks are \'hh escapes that the next step would make spaces of.
std::string decodeUnicodeEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t fallbacks = 1;  // \ucN
  char32_t pendingHigh = 0;   // a high surrogate waiting for its low half
  auto flushHigh = [&] {
    if (pendingHigh != 0) base::appendUtf8(out, 0xFFFD);
    pendingHigh = 0;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\' || i + 2 >= s.size() || s[i + 1] != 'u' ||
        !(isAsciiDigit(s[i + 2]) || s[i + 2] == '-' || s[i + 2] == 'c')) {
      flushHigh();
      if (s[i] == '\\' && i + 1 < s.size()) {
        // A control word or symbol stays for the later steps; copying its two first bytes
        // keeps an escaped backslash from being read as the start of \u.
        out.append(s.substr(i, 2));
        i += 2;
      } else {
        out += s[i++];
      }
      continue;
    }
    std::size_t j = i + 2;
    if (s[j] == 'c') {
      // \ucN: how many fallback characters follow each \uN. It stays for the later steps,
      // which remove it as a control word.
      std::size_t k = j + 1;
      std::size_t n = 0;
      while (k < s.size() && isAsciiDigit(s[k]) && n < 100) n = n * 10 + (s[k++] - '0');
      if (k > j + 1 && (k >= s.size() || !isAsciiLetter(s[k]))) fallbacks = n;
      out.append(s.substr(i, k - i));
      i = k;
      continue;
    }
    const bool negative = s[j] == '-';
    if (negative) ++j;
    long value = 0;
    const std::size_t digits = j;
    while (j < s.size() && isAsciiDigit(s[j]) && value < 100000)
      value = value * 10 + (s[j++] - '0');
    if (j == digits) {  // "\u-" without digits: leave it to the later steps
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (negative) value = -value;
    if (value < 0) value += 65536;
    const auto rune = static_cast<char32_t>(value);
    if (j < s.size() && s[j] == ' ') ++j;  // the control word's delimiter
    // Skip the fallback characters: a \'hh escape or one plain character each.
    for (std::size_t n = 0; n < fallbacks && j < s.size(); ++n) {
      if (s[j] == '\\' && j + 3 < s.size() && s[j + 1] == '\'' && isHexDigit(s[j + 2]) &&
          isHexDigit(s[j + 3]))
        j += 4;
      else if (s[j] != '\\' && s[j] != '{' && s[j] != '}')
        j += std::max<std::size_t>(1, base::decodeRune(s, j).length);
      else
        break;
    }
    i = j;
    if (rune >= 0xD800 && rune <= 0xDBFF) {
      flushHigh();
      pendingHigh = rune;
    } else if (rune >= 0xDC00 && rune <= 0xDFFF) {
      if (pendingHigh != 0)
        base::appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (rune - 0xDC00));
      else
        base::appendUtf8(out, 0xFFFD);
      pendingHigh = 0;
    } else {
      flushHigh();
      base::appendUtf8(out, rune);
    }
  }
  flushHigh();
  return out;
}

// Hex escapes: a backslash, an apostrophe and two hex digits, each replaced by a space.
std::string replaceHexEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == '\'' && isHexDigit(s[i + 2]) &&
        isHexDigit(s[i + 3])) {
      out += ' ';
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Control words: a backslash, letters, an optional minus, digits and one optional space.
std::string removeControlWords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\' || i + 1 >= s.size() || !isAsciiLetter(s[i + 1])) {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && isAsciiLetter(s[j])) ++j;
    if (j < s.size() && s[j] == '-') ++j;
    while (j < s.size() && isAsciiDigit(s[j])) ++j;
    if (j < s.size() && s[j] == ' ') ++j;
    i = j;
  }
  return out;
}

std::string readCapped(const std::string& path) {
  return readFileWithinCap(path).value_or("");
}

}  // namespace

std::optional<std::string> readFileWithinCap(const std::string& path) {
  std::error_code ec;
  // Only regular files (or links to one): opening a pipe waits for a writer that may never
  // come, and a device never ends.
  if (!std::filesystem::is_regular_file(path, ec) ||
      std::filesystem::file_size(path, ec) > kMaxFileBytes)
    return std::nullopt;
  auto bytes = base::readFileCapped(path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string extractTextFromRTF(std::string_view rtf) {
  std::string s = removeControlWords(replaceHexEscapes(decodeUnicodeEscapes(rtf)));
  std::erase_if(s, [](char c) { return c == '{' || c == '}'; });
  // An RTF file names its own code page, so raw bytes above 0x7F are seldom UTF-8;
  // the text goes to a model and into stored files, which take UTF-8 only.
  std::string text = collapseWhitespace(s);
  if (!base::isValidUtf8(text)) text = base::toValidUtf8(text);
  return text;
}

std::string bestEffortBinaryText(std::string_view bytes) {
  std::string kept;
  kept.reserve(bytes.size());
  bool inSeparator = false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const base::DecodedRune d = base::decodeRune(bytes, pos);
    const std::size_t len = d.valid && d.length > 0 ? d.length : 1;
    const char32_t r = d.rune;
    const bool keep = d.valid && (r == '\n' || r == '\r' || (r >= 0x20 && r <= 0x7E) || r >= 0x80);
    if (keep) {
      kept.append(bytes.substr(pos, len));
      inSeparator = false;
    } else if (!inSeparator) {
      kept += ' ';
      inSeparator = true;
    }
    pos += len;
  }
  return collapseWhitespace(kept);
}

std::string extractTextFromFile(const std::string& path, std::string_view kind) {
  const std::string k = base::toLowerAscii(kind);
  if (k == "pdf") return extractTextFromPDF(path).text;
  if (k == "docx") return extractTextFromDOCX(path).text;
  if (k == "pptx") return extractTextFromPPTX(path).text;
  if (k == "rtf") return extractTextFromRTF(readCapped(path));
  if (k == "doc" || k == "ppt") return bestEffortBinaryText(readCapped(path));
  return readCapped(path);
}

}  // namespace parlenza::documents
