#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parlenza::base {

/** Decodes one UTF-8 sequence at s[pos]. Returns the code point and its length,
 *  or {0xFFFD, 1} for a byte that does not start a valid sequence. */
struct DecodedRune {
  char32_t rune;
  std::size_t length;
  bool valid;
};
DecodedRune decodeRune(std::string_view s, std::size_t pos);

void appendUtf8(std::string& out, char32_t rune);

bool isValidUtf8(std::string_view s);

/** Replaces every invalid byte by U+FFFD. */
std::string toValidUtf8(std::string_view s);

/** Unicode white space as the texts count it (space, \t\n\v\f\r, U+0085, U+00A0, U+1680,
 *  U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). */
bool isUnicodeSpace(char32_t r);

/** The largest n <= maxBytes such that s[0, n) does not end inside a character. */
std::size_t utf8BoundaryAtOrBefore(std::string_view s, std::size_t maxBytes);

/** A text cut to `limit` bytes: unchanged when it fits, else the first `keep` bytes
 *  (backed off to a character boundary) followed by `ellipsis`. */
std::string truncateUtf8(std::string_view s, std::size_t limit, std::size_t keep,
                         std::string_view ellipsis = "...");

}  // namespace parlenza::base
