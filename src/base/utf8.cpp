/*
 * Decodes, encodes, checks, repairs and cuts UTF-8 text without keeping state between calls.
 * decodeRune holds the strict rules, and validation, repair and the boundary search all go through
 * it, so a change there changes what they accept. A failed decode still reports length 1, which
 * lets the repair loop move on and pick up again at the next byte.
 */
#include "base/utf8.h"

namespace parlenza::base {

namespace {

constexpr DecodedRune kInvalid{0xFFFD, 1, false};

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

DecodedRune decodeRune(std::string_view s, std::size_t pos) {
  // The length is 1 even though no byte is left, so loops must test the position against the size
  // themselves.
  if (pos >= s.size()) return kInvalid;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  const std::size_t left = s.size() - pos;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };

  // The second byte's range depends on the lead byte: this rejects overlong
  // forms, surrogates and code points above U+10FFFF in one place.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t len;
  char32_t rune;
  // C0 and C1 could only spell ASCII in two bytes, so they end in the last branch with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // A sequence cut off by the end of the text fails one byte at a time: toValidUtf8 turns a final
  // E2 82 into two U+FFFD.
  if (left < len) return kInvalid;
  const unsigned char b1 = at(1);
  if (b1 < lo || b1 > hi) return kInvalid;
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  rune = (rune << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < len; ++i) {
    const unsigned char b = at(i);
    if (!isContinuation(b)) return kInvalid;
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, len, true};
}

void appendUtf8(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so the branches below only ever encode valid code
  // points.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedRune d = decodeRune(s, i);
    if (d.valid)
      out.append(s.substr(i, d.length));
    else
      appendUtf8(out, 0xFFFD);
    i += d.length;
  }
  return out;
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::size_t utf8BoundaryAtOrBefore(std::string_view s, std::size_t maxBytes) {
  if (maxBytes >= s.size()) return s.size();
  // Valid UTF-8 is self-synchronising: at most one valid sequence can start in
  // the three bytes before the cut and reach across it.
  for (std::size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
    const std::size_t start = maxBytes - back;
    const DecodedRune d = decodeRune(s, start);
    // The decode looks past the cut. For 61 C3 A9 with maxBytes 2, the sequence at 1 ends at 3, so
    // the result is 1.
    if (d.valid && d.length > 1 && start + d.length > maxBytes) return start;
  }
  return maxBytes;
}

std::string truncateUtf8(std::string_view s, std::size_t limit, std::size_t keep,
                         std::string_view ellipsis) {
  if (s.size() <= limit) return std::string(s);
  // The result can take keep plus the ellipsis in bytes whatever limit is, so callers choose keep
  // to leave room.
  std::string out(s.substr(0, utf8BoundaryAtOrBefore(s, keep)));
  out += ellipsis;
  return out;
}

}  // namespace parlenza::base
