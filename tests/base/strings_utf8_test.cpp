/*
 * Covers UTF-8 decoding, repair and truncation, and the string helpers for trimming, splitting,
 * formatting and case. The UTF-8 tests share one rule: an invalid byte counts as a character of
 * its own, one byte long. Decoding, replacement and cutting all have to agree on it, otherwise a
 * loop over damaged text could skip good bytes or stall.
 */
#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace parlenza::base {
namespace {

struct DecodeCase {
  std::string bytes;
  char32_t rune;
  std::size_t length;
  bool valid;
};

// Malformed input gives U+FFFD with length 1, even when more bytes belong to the bad sequence, so
// a caller advances one byte and tries again. Each case holds a single character or a malformed
// start, which is why isValidUtf8 on the whole string must match the valid flag.
TEST(Utf8Test, DecodeRuneAcceptsWellFormedAndRejectsEachMalformedShape) {
  const DecodeCase cases[] = {
      {"A", U'A', 1, true},
      {"\xc3\xa9", U'é', 2, true},
      {"\xe2\x82\xac", U'€', 3, true},
      {"\xf0\x9f\x8e\x89", U'🎉', 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xc0\x80", 0xFFFD, 1, false},          // overlong NUL
      {"\xe0\x80\xaf", 0xFFFD, 1, false},      // overlong '/'
      {"\xed\xa0\x80", 0xFFFD, 1, false},      // UTF-16 surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xe2\x82", 0xFFFD, 1, false},  // cut short
      {"\x80", 0xFFFD, 1, false},      // lone continuation byte
      {"\xc3(", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const DecodedRune d = decodeRune(c.bytes, 0);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.valid, c.valid);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  }
}

TEST(Utf8Test, ToValidUtf8ReplacesEveryInvalidByte) {
  // The cut-off "\xe2\x82" turns into two replacement characters, one per byte, not one for the
  // sequence.
  EXPECT_EQ(toValidUtf8("bad \xff\xfe utf8 \xe2\x82"),
            "bad \xef\xbf\xbd\xef\xbf\xbd utf8 \xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(toValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(toValidUtf8("ok 日本"), "ok 日本");

  std::string round;
  for (char32_t r : {U'a', U'é', U'€', U'🎉'}) appendUtf8(round, r);
  EXPECT_EQ(round, "aé€🎉");
  // A surrogate is not a character UTF-8 may encode, so appendUtf8 writes U+FFFD in its place.
  std::string surrogate;
  appendUtf8(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xef\xbf\xbd");
}

TEST(Utf8Test, TruncationNeverSplitsACharacter) {
  // "h" + "é" (2 bytes) + "🎉" (4 bytes) + "x": boundaries at 0,1,3,7,8.
  const std::string s = "h\xc3\xa9\xf0\x9f\x8e\x89x";
  // The index is the requested cut. A cut at 5 falls inside the four-byte character at 3..6 and
  // moves back to 3; a cut at 9 lies beyond the 8 bytes and is clamped to 8.
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 3, 7, 8, 8};
  for (std::size_t n = 0; n < std::size(expected); ++n)
    EXPECT_EQ(utf8BoundaryAtOrBefore(s, n), expected[n]) << "cut at " << n;
  // Invalid bytes are characters of their own.
  EXPECT_EQ(utf8BoundaryAtOrBefore("a\xff\xfe", 2), 2u);
  // The cut falls between two bytes of an incomplete sequence and stays there, because each of
  // them stands alone.
  EXPECT_EQ(utf8BoundaryAtOrBefore("a\xe2\x82", 2), 2u);

  // The 50/47 title rule.
  const std::string fifty(50, 'a');
  // Both limits count bytes: up to 50 is returned unchanged, and longer text is cut to at most 47
  // plus "...", again 50. The straddling text has 46 + 2 + 4 = 52 bytes, and since byte 47 is
  // inside "é" the cut moves back to 46.
  EXPECT_EQ(truncateUtf8(fifty, 50, 47), fifty);
  EXPECT_EQ(truncateUtf8(fifty + "b", 50, 47), std::string(47, 'a') + "...");
  const std::string straddling = std::string(46, 'a') + "é" + "tail";  // é at bytes 46..47
  EXPECT_EQ(truncateUtf8(straddling, 50, 47), std::string(46, 'a') + "...");
}

TEST(StringsTest, TrimAndFieldsUseUnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace(" \t\n hi there \r\n"), "hi there");
  EXPECT_EQ(trimSpace("\u00a0\u3000x\u2028\u2029\u202f"), "x");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace(""), "");
  // An invalid byte is not white space and stays.
  EXPECT_EQ(trimSpace(" \xff "), "\xff");
  EXPECT_EQ(trimmed("\u2003é\u2003"), "é");

  // A run of separators counts as one, so neither the doubled no-break space nor the outer blanks
  // produce empty fields.
  EXPECT_EQ(fields("  a b\u00a0\u00a0c\td  "), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(fields(" \n ").empty());
}

TEST(StringsTest, FormattingAndSmallHelpers) {
  EXPECT_EQ(strprintf("%s has %d items (%.1f%%)", "list", 3, 42.26), "list has 3 items (42.3%)");
  // The result is 1002 characters long, which catches a formatter that cuts off at a small fixed
  // buffer.
  const std::string longText(1000, 'z');
  EXPECT_EQ(strprintf("<%s>", longText.c_str()), "<" + longText + ">");

  // The ASCII version leaves the bytes of "Ä" alone, so it cannot match names that differ in the
  // case of other letters.
  EXPECT_EQ(toLowerAscii("ÄBC.GGUF"), "Äbc.gguf");
  // Folding covers every script, not only ASCII.
  EXPECT_EQ(foldCase("ÄBC.GGUF"), "äbc.gguf");
  // The closing Σ folds to σ and not to the word-final ς, because folding ignores the position in
  // the word.
  EXPECT_EQ(foldCase("ÉLAN ΣΊΣΥΦΟΣ Ωμέγα"), "élan σίσυφοσ ωμέγα");
  EXPECT_TRUE(containsFolded("Ünicode-Modell.Q4.GGUF", "ünicode-modell"));
  // Folding evens out case but keeps accents, so "U" does not match "ü".
  EXPECT_FALSE(containsFolded("Unicode-Modell.gguf", "ü"));
  EXPECT_EQ(toUpperAscii("phi3:latest"), "PHI3:LATEST");
  EXPECT_TRUE(startsWith("GGUF: x", "GGUF: "));
  EXPECT_FALSE(startsWith("GG", "GGUF"));
  EXPECT_TRUE(endsWith("phi3:latest", ":latest"));
  EXPECT_FALSE(endsWith("x", ":latest"));
  EXPECT_TRUE(contains("connection refused here", "refused"));
  EXPECT_EQ(join({"a", "b", "c"}, " "), "a b c");
  EXPECT_EQ(join({}, ","), "");
}

}  // namespace
}  // namespace parlenza::base
