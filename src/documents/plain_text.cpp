// Text out of RTF sources and binary files, and the dispatch by file kind.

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
  if (std::filesystem::is_regular_file(path, ec) &&
      std::filesystem::file_size(path, ec) > kMaxFileBytes)
    return std::nullopt;
  auto bytes = base::readFileCapped(path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string extractTextFromRTF(std::string_view rtf) {
  std::string s = removeControlWords(replaceHexEscapes(rtf));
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
