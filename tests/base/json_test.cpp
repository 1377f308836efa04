/*
 * Tests the JSON writer and reader against literal texts, against simpler second implementations
 * on random inputs, and against reference files that must come back byte for byte. The writer
 * tests build a document through nested begin and end calls, with key before an object member's
 * value, and compare the finished string; quoting and number formatting are also called directly.
 * The reader tests give text to parseJson or a repair function, or read single fields from a
 * document parsed beforehand. The random generators have fixed seeds, so a build meets the same
 * inputs on each run.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/shortest_float.h"
#include "base/time.h"
#include "base/utf8.h"

namespace parlenza::base {
namespace {

// An unset or empty PARLENZA_FIXTURES falls back to the folder compiled in. A missing file records
// a failure but still returns, with an empty string, so a caller that goes on to parse needs its
// own check. Binary mode keeps line ends as they are in the file.
std::string fixture(const std::string& name) {
  const char* env = std::getenv("PARLENZA_FIXTURES");
  const std::string dir = env && *env ? env : PARLENZA_FIXTURES_DIR;
  std::ifstream in(dir + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JsonWriterTest, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\ /", R"("say \"hi\" \\ /")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is written raw
      {"<b> & </b>", R"("\u003cb\u003e \u0026 \u003c/b\u003e")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"ünïcödé 日本語 🎉", "\"ünïcödé 日本語 🎉\""},
      {"bad \xff\xfe utf8 \xe2\x82", R"("bad \ufffd\ufffd utf8 \ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is three bad bytes
      {"", R"("")"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(jsonQuote(in), expected) << in;
}

// The writer copies long runs at a time: the same text as escaping one character after
// the other, wherever the runs begin and end (random texts around the 16-byte steps).
TEST(JsonWriterTest, StringEscapesMatchACharacterAtATimeReference) {
  auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
      const DecodedRune d = decodeRune(s, i);
      // Runes that reach snprintf are at most 0x2029, so four hex digits suffice: six characters
      // and the terminator take 7 of the 8 bytes.
      char escape[8];
      if (!d.valid) {
        out += "\\ufffd";
      } else if (d.rune == '"' || d.rune == '\\') {
        out += '\\';
        out += static_cast<char>(d.rune);
      } else if (d.rune == '\n' || d.rune == '\r' || d.rune == '\t') {
        out += d.rune == '\n' ? "\\n" : d.rune == '\r' ? "\\r" : "\\t";
      } else if (d.rune < 0x20 || d.rune == '<' || d.rune == '>' || d.rune == '&' ||
                 d.rune == 0x2028 || d.rune == 0x2029) {
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(d.rune));
        out += escape;
      } else {
        out.append(s.substr(i, d.length));
      }
      // An invalid byte also moves on by d.length, so decodeRune must report at least 1 for it or
      // this loop would not end.
      i += d.length;
    }
    return out + "\"";
  };
  // The cut-off sequences \xc3 and \xe2\x82 can be followed by a letter, a quote or the end of the
  // text. The writer must replace their bytes without swallowing what comes next.
  const std::string pieces[] = {"a",    "plain text ", "\"",   "\\",   "\n",          "<",
                                "&",    "é",           "日",   "🎉",    "\u2028",      "\xff",
                                "\xc3", "\xe2\x82",    "\x01", "\x7f", "\xed\xa0\x80"};
  std::mt19937 rng(20270103);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 24);
    for (int k = 0; k < count; ++k) {
      // Mostly plain letters, so that runs of every length meet every kind of byte.
      if (rng() % 3 == 0)
        text += pieces[rng() % std::size(pieces)];
      else
        text.append(1 + rng() % 20, static_cast<char>('a' + rng() % 26));
    }
    ASSERT_EQ(jsonQuote(text), reference(text)) << testing::PrintToString(text);
  }
}

// The cases pin down both switches to exponent form: 0.000001 is still written plainly but
// 9.999999e-7 is not, and 1e20 gets all its digits while 1e+21 does not. The exponent has no zero
// padding.
TEST(JsonWriterTest, Float32ShortestTextWithExponentRule) {
  // Each text must read back as a float32 that prints as the same text.
  for (const char* text :
       {"0", "0.1", "-0.5", "1e-7", "1e-45", "123456790", "1e+21", "3.4028235e+38", "-0.0000025",
        "0.3333333", "1", "100", "9.999999e-7", "0.000001", "-1e-7", "1.5e+30", "0.25"}) {
    const float f = std::strtof(text, nullptr);
    EXPECT_EQ(formatFloat32(f), text);
  }
  EXPECT_EQ(formatFloat32(1e20f), "100000000000000000000");
  // Floats of this size are 8 apart, so the value held is 123456792. Eight digits, 12345679, are
  // enough to identify it, and a zero fills the last place.
  EXPECT_EQ(formatFloat32(123456789.0f), "123456790");
  EXPECT_EQ(formatFloat32(-0.0f), "-0");
  EXPECT_EQ(formatFloat32(1.0f / 3.0f), "0.33333334");
  // Not representable in JSON: written as 0 so the file stays loadable.
  EXPECT_EQ(formatFloat32(std::numeric_limits<float>::quiet_NaN()), "0");
  EXPECT_EQ(formatFloat32(std::numeric_limits<float>::infinity()), "0");
}

TEST(JsonWriterTest, RandomFloatsReadBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50000; ++i) {
    const auto bits32 = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits32, sizeof f);
    if (std::isfinite(f)) {
      const std::string text = formatFloat32(f);
      const float back = std::strtof(text.c_str(), nullptr);
      // Comparing bytes is stricter than ==, which would accept 0 for -0. NaN and infinity are
      // left out above because JSON has no number for them.
      ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;
    }
    const uint64_t bits64 = rng();
    double d;
    std::memcpy(&d, &bits64, sizeof d);
    if (std::isfinite(d)) {
      const std::string text = formatFloat64(d);
      const double back = std::strtod(text.c_str(), nullptr);
      ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    }
  }
}

// The float formatter's digits against the standard library's shortest form,
// "d.ddde±XX": at both ends of every binary exponent, where the gap below halves,
// among the subnormals and at random.
TEST(JsonWriterTest, Float32DigitsMatchTheStandardShortestForm) {
  auto standard = [](float f) {
    char buf[48];
    return std::string(buf,
                       std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific).ptr);
  };
  auto ours = [](float f) {
    const Decimal32 d = shortestDecimal(f);
    const std::string digits = std::to_string(d.significand);
    // The value is significand times ten to d.exponent; putting the point after the first digit
    // raises the exponent by the digits behind it. For 33333334 and -8 that is -8 + 8 - 1 = -1,
    // giving 3.3333334e-01. A significand with trailing zeros would fail, as the standard text has
    // none.
    const int exp = d.exponent + static_cast<int>(digits.size()) - 1;
    std::string s = digits.substr(0, 1);
    if (digits.size() > 1) s += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return s + e;
  };
  std::vector<uint32_t> patterns;
  for (uint32_t exponent = 0; exponent < 255; ++exponent)
    for (uint32_t fraction : {0u, 1u, 2u, 3u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu})
      patterns.push_back(exponent << 23 | fraction);
  std::mt19937 rng(11);
  for (int i = 0; i < 300000; ++i) patterns.push_back(rng() & 0x7FFFFFFF);
  for (uint32_t i = 1; i < 20000; ++i) patterns.push_back(i);  // subnormals
  for (uint32_t bits : patterns) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // The first pattern above is zero, and random ones can have exponent 255, which means infinity
    // or NaN. The sign bit is clear in every pattern, so no minus sign has to be compared.
    if (f == 0 || !std::isfinite(f)) continue;
    ASSERT_EQ(ours(f), standard(f)) << std::hex << bits;
  }
}

TEST(JsonWriterTest, Float64ShortestTextWithExponentRule) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1e-7, "1e-7"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {5e-324, "5e-324"},
      {1e300, "1e+300"},
      {-2.5e-10, "-2.5e-10"},
      {123456789012.0, "123456789012"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-0.0, "-0"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(formatFloat64(d), text);
}

TEST(JsonWriterTest, IndentedLayoutAndEmptyContainers) {
  JsonWriter w;
  w.beginObject();
  w.key("z");
  w.value("first");
  w.key("a");
  w.beginArray();
  w.value(1);
  // This is -(2^53 + 1), which a double cannot hold, and the next value is the largest uint64_t.
  // Both would come out changed if the writer passed integers through a double.
  w.value(int64_t{-9007199254740993});
  w.value(uint64_t{18446744073709551615u});
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.endArray();
  w.key("nested");
  w.beginObject();
  w.key("ok");
  w.value(true);
  w.key("none");
  w.null();
  w.key("raw");
  // Raw text goes in as given: the expected output shows it without the indentation or the space
  // after the colon that the writer adds elsewhere.
  w.raw(R"({"x":1})");
  w.endObject();
  w.key("floats");
  w.floatArray({0.5f, 1e-7f});
  w.key("empty");
  w.floatArray({});
  w.endObject();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"z\": \"first\",\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -9007199254740993,\n"
            "    18446744073709551615,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"ok\": true,\n"
            "    \"none\": null,\n"
            "    \"raw\": {\"x\":1}\n"
            "  },\n"
            "  \"floats\": [\n"
            "    0.5,\n"
            "    1e-7\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}");
}

TEST(JsonWriterTest, CompactLayoutHasNoWhiteSpace) {
  JsonWriter w(JsonWriter::Style::Compact);
  w.beginObject();
  w.key("TINY (< 1B) - Fast, low resource");
  w.value(true);
  w.key("list");
  w.beginArray();
  w.value("/a b");
  w.value(2.5);
  w.endArray();
  w.endObject();
  EXPECT_EQ(w.take(), R"({"TINY (\u003c 1B) - Fast, low resource":true,"list":["/a b",2.5]})");
}

// Re-encodes a parsed document with our writer, keeping the key order of the
// file; numbers inside "embedding" are float32 as the knowledge base stores them.
void emit(JsonWriter& w, const nlohmann::ordered_json& v, bool float32) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      w.beginObject();
      for (const auto& [k, child] : v.items()) {
        w.key(k);
        // The flag is set afresh for each member and not inherited, while arrays hand it down
        // unchanged. So numbers in arrays nested under "embedding" stay float32, but an object in
        // there starts over with its own keys.
        emit(w, child, k == "embedding");
      }
      w.endObject();
      break;
    case nlohmann::json::value_t::array:
      w.beginArray();
      for (const auto& child : v) emit(w, child, float32);
      w.endArray();
      break;
    case nlohmann::json::value_t::string:
      w.value(v.get<std::string>());
      break;
    case nlohmann::json::value_t::boolean:
      w.value(v.get<bool>());
      break;
    case nlohmann::json::value_t::null:
      w.null();
      break;
    default:
      // The order of these tests matters. Float32 comes first so that an embedding entry parsed as
      // an integer, such as 0, still takes the float path. Unsigned comes before integer because
      // is_number_integer is true for unsigned values too, and those above the int64_t range would
      // not survive that branch.
      if (float32)
        w.value(static_cast<float>(v.get<double>()));
      else if (v.is_number_unsigned())
        w.value(v.get<uint64_t>());
      else if (v.is_number_integer())
        w.value(v.get<int64_t>());
      else
        w.value(v.get<double>());
  }
}

TEST(JsonWriterTest, ReferenceFilesRoundTripByteForByte) {
  for (const char* name : {"chat_history.json", "chat_history_empty.json", "prompts.json",
                           "metadata.json", "metadata_after_last_delete.json"}) {
    SCOPED_TRACE(name);
    const std::string original = fixture(name);
    // Stops here if the file could not be read, since parse would throw on an empty text.
    ASSERT_FALSE(original.empty());
    JsonWriter w;
    emit(w, nlohmann::ordered_json::parse(original), false);
    // The writer puts no newline after the last brace, so a fixture saved with one at its end
    // fails here. Its indentation and number spelling must also be the writer's own.
    EXPECT_EQ(w.str(), original);
  }
}

TEST(JsonWriterTest, InvalidUtf8TitleMatchesReference) {
  JsonWriter w;
  w.beginObject();
  w.key("sessions");
  w.beginArray();
  w.beginObject();
  w.key("id");
  w.value("x");
  w.key("title");
  w.value("bad \xff\xfe utf8 \xe2\x82");
  w.key("messages");
  w.beginArray();
  w.endArray();
  w.key("created");
  w.value(formatRfc3339Nano(parseRfc3339("2024-02-29T23:59:59Z").value()));
  w.endObject();
  w.endArray();
  w.key("current_session_id");
  w.value("");
  w.endObject();
  EXPECT_EQ(w.str(), fixture("chat_history_invalid_utf8_expected.json"));
}

TEST(JsonReadTest, ParsesRepairsAndReportsErrors) {
  auto ok = parseJson(R"({"a": [1, 2], "s": "x"})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)["a"][1], 2);

  // Invalid UTF-8 would make the parser give up on the whole file.
  auto repaired = parseJson("{\"title\": \"bad \xff end\"}");
  ASSERT_TRUE(repaired.ok()) << repaired.error().message();
  EXPECT_EQ((*repaired)["title"], "bad \xef\xbf\xbd end");

  for (const char* bad : {"", "{", "{\"a\": }", "[1, 2", "nul", "{\"a\":1} trailing"}) {
    auto r = parseJson(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::Decode);
    // rfind with position 0 can match only at the very start, so this is a prefix test. The check
    // after it makes sure that the library's own exception tag does not reach the message.
    EXPECT_EQ(r.error().message().rfind("invalid JSON: ", 0), 0u) << r.error().message();
    EXPECT_EQ(r.error().message().find("[json.exception"), std::string::npos);
  }
}

TEST(JsonReadTest, LenientFieldReaders) {
  const auto obj = nlohmann::json::parse(R"({
    "s": "text", "b": true, "i": 42, "neg": -7, "f": 2.5, "whole": 768.0,
    "big": 18446744073709551615, "n": null, "arr": [1]
  })");
  EXPECT_EQ(jsonString(obj, "s"), "text");
  EXPECT_EQ(jsonString(obj, "i", "fb"), "fb");
  EXPECT_EQ(jsonString(obj, "missing", "fb"), "fb");
  EXPECT_TRUE(jsonBool(obj, "b"));
  EXPECT_TRUE(jsonBool(obj, "s", true));
  EXPECT_EQ(jsonInt(obj, "i"), 42);
  EXPECT_EQ(jsonInt(obj, "neg"), -7);
  // A float with a whole value counts as an integer. In the next two checks 2.5 is not truncated
  // and 18446744073709551615, too big for int64_t, does not wrap; both give the fallback.
  EXPECT_EQ(jsonInt(obj, "whole"), 768);
  EXPECT_EQ(jsonInt(obj, "f", -1), -1);
  EXPECT_EQ(jsonInt(obj, "big", -1), -1);
  EXPECT_EQ(jsonInt(obj, "n", 5), 5);
  EXPECT_DOUBLE_EQ(jsonDouble(obj, "f"), 2.5);
  EXPECT_DOUBLE_EQ(jsonDouble(obj, "i"), 42.0);
  EXPECT_DOUBLE_EQ(jsonDouble(obj, "arr", 1.5), 1.5);
  // Not an object at all.
  EXPECT_EQ(jsonString(nlohmann::json::array(), "s", "fb"), "fb");
}

TEST(JsonReadTest, StrictStringFieldKeepsMissingAndNullAndRejectsOtherTypes) {
  const auto obj = nlohmann::json::parse(R"({"title": "Hi", "gone": null, "n": 3})");
  // The starting text shows that a missing or null field succeeds without clearing out. The wrong
  // type further down is an error, and it too leaves the last good value in place.
  std::string out = "before";
  EXPECT_TRUE(readJsonString(obj, "missing", "history file", "sessions[0]", out).ok());
  EXPECT_TRUE(readJsonString(obj, "gone", "history file", "sessions[0]", out).ok());
  EXPECT_EQ(out, "before");
  EXPECT_TRUE(readJsonString(obj, "title", "history file", "sessions[0]", out).ok());
  EXPECT_EQ(out, "Hi");
  auto bad = readJsonString(obj, "n", "history file", "sessions[0]", out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "history file: sessions[0].n is not a string");
  EXPECT_EQ(bad.error().kind(), ErrorKind::Decode);
  EXPECT_EQ(out, "Hi");
}

TEST(JsonReadTest, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: nothing to replace
  };
  const Case cases[] = {
      {R"({"a":"x\ud800y"})", R"({"a":"x\ufffdy"})"},
      {R"({"a":"\udc00"})", R"({"a":"\ufffd"})"},
      {R"({"a":"\uD83D\uDE00 ok"})", nullptr},  // a proper pair stays
      {R"({"a":"\ud800\ud83d\ude00"})", R"({"a":"\ufffd\ud83d\ude00"})"},
      {R"({"a":"\ud800\u0041"})", R"({"a":"\ufffd\u0041"})"},
      {R"({"a":"\\ud800"})", nullptr},  // an escaped backslash, not an escape
      {R"({"\udfff":1,"b":"\ud800"})", R"({"\ufffd":1,"b":"\ufffd"})"},
      {R"({"a":"\ud800)", R"({"a":"\ufffd)"},  // cut off: still replaced
      {R"({"a":"\ud8)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto out = replaceLoneSurrogateEscapes(c.in);
    // An empty result means that the text needed no change, so the caller can go on with its own
    // copy.
    if (!c.out) {
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.out);
  }
  // The repaired text parses, and the character reads as U+FFFD.
  auto v = parseJson(*replaceLoneSurrogateEscapes(R"({"a":"x\ud800y"})"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["a"], "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace parlenza::base
