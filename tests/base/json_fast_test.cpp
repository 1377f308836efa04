/*
 * Reads JSON text through decodeJson and compares the result with the lenient reader's. The root
 * handed to decodeJson's callback has a type that depends on the reader in use, so read() records
 * that type beside the text show() makes of the value. Text the fast parser refuses must come out
 * as the lenient reader has it, or as that reader's error. The last tests cover member lookup and
 * padding.
 */
#include "base/json_fast.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "base/files.h"
#include "support/temp_dir.h"

namespace parlenza::base {
namespace {

// Everything a view shows of a value, as text. Members are listed by key with the
// last of a repeated key winning, the meaning both readers must share.
template <class V>
std::string show(const V& v) {
  switch (v.kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return v.boolean() ? "true" : "false";
    case JsonKind::Integer:
      return "i" + std::to_string(v.int64());
    case JsonKind::Unsigned:
      return "u" + std::to_string(v.uint64());
    case JsonKind::Float: {
      char buf[64];
      // The hexadecimal form is exact, so doubles one bit apart, or 0 and -0, give different text;
      // 1.5 becomes f0x1.8p+0.
      std::snprintf(buf, sizeof buf, "f%a", v.number());
      return buf;
    }
    case JsonKind::String: {
      std::string out = "s";
      for (unsigned char c : v.str()) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
      }
      return out;
    }
    case JsonKind::Array: {
      // The size comes first, so a size() at odds with the elements visited shows: [true] gives
      // [1:true,].
      std::string out = "[" + std::to_string(v.size()) + ":";
      v.forEachElement([&](const V& e) {
        out += show(e) + ",";
        return true;
      });
      return out + "]";
    }
    case JsonKind::Object: {
      std::map<std::string, std::string> members;
      // Assignment keeps the last of a repeated key, and the map sorts the keys, so the order of
      // different members does not affect the comparison.
      v.forEachField([&](std::string_view k, const V& e) { members[std::string(k)] = show(e); });
      std::string out = "{";
      for (const auto& [k, e] : members) out += k + "=" + e + ",";
      return out + "}";
    }
  }
  return "?";
}

struct Shown {
  bool fast = false;
  std::string text;
};

Result<Shown> read(JsonText text) {
  return decodeJson(
      text,
      [](const auto& root) -> Result<Shown> {
        // The generic callback is compiled for each root type; this comparison tells the test
        // which reader supplied the root.
        return Shown{std::is_same_v<std::decay_t<decltype(root)>, FastJsonValue>, show(root)};
      },
      [](const Error& e) { return Error::wrap("test file", e); });
}

// The same text read by the lenient reader alone.
std::string lenientShow(std::string_view text) {
  auto parsed = parseJson(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? show(LenientJsonValue(*parsed)) : "";
}

TEST(JsonFast, BothReadersShowTheSameValues) {
  for (const char* text : {
           R"({"a": [1, -1, 0, -0, -0.0, 1.5, 1e-400, 4.9e-324, 2.2250738585072011e-308, 1E5,
                     0.1, 3.4028235e38, 1e308, 9223372036854775807, -9223372036854775808,
                     9223372036854775808, 18446744073709551615, 123456789.0, 1e+21],
               "b": "x\u00e9\ud83d\ude00\n\"\\\/\u0000\u2028 <&> é 日本 🎉",
               "a": {"repeated": true, "repeated": false},
               "": null, "t": [true, false, null, {}, [], [[[]]]]})",
           "null",
           "-7",
           "\"text\"",
           "[]",
           " {\n\t\"k\" :\r\n1 } ",
       }) {
    SCOPED_TRACE(text);
    auto r = read(text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Without this check a fallback would go unnoticed: the next line would compare the lenient
    // reader with itself.
    EXPECT_TRUE(r->fast);
    EXPECT_EQ(r->text, lenientShow(text));
  }
}

TEST(JsonFast, WhatTheFastParserRefusesIsReadAsBefore) {
  // Invalid UTF-8 is repaired, numbers beyond 64 bits become floats, a byte order
  // mark is skipped, very deep nesting is still read.
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  for (const std::string& text : {
           std::string("{\"t\": \"bad \xff\xfe end \xe2\x82\"}"),
           std::string(R"({"big": [18446744073709551616, 100000000000000000000, 1e-400]})"),
           std::string("\xef\xbb\xbf{\"k\": 1}"),
           deep,
       }) {
    SCOPED_TRACE(text.substr(0, 60));
    auto r = read(text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->fast);
    EXPECT_EQ(r->text, lenientShow(text));
  }
  // The loop only compares the two paths with each other. Here the repair is spelled out: 0xff
  // becomes ef bf bd, the UTF-8 form of U+FFFD.
  auto repaired = read("{\"t\": \"bad \xff end\"}");
  ASSERT_TRUE(repaired.ok());
  EXPECT_EQ(repaired->text,
            "{t=s"
            "626164"
            "20"
            "efbfbd"
            "20656e64,}");
}

TEST(JsonFast, SyntaxErrorsComeFromTheLenientReader) {
  for (const char* text : {"", "{", "[1 2]", "{\"a\": 1,}", "01", "\"a\nb\"", "\"\\ud800\"",
                           "{\"a\": 1} trailing", "1e400", "nul"}) {
    SCOPED_TRACE(text);
    auto r = read(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Decode);
    // The "test file: " prefix is added by the error callback in read(), so a parse error must
    // have passed through it.
    EXPECT_EQ(r.error().message().rfind("test file: invalid JSON: ", 0), 0u) << r.error().message();
  }
}

TEST(JsonFast, MembersAreTheLastOfTheirName) {
  auto r = decodeJson(R"({"a": 1, "b": 2, "a": "three", "c": null})",
                      [](const auto& root) -> Result<std::string> {
                        // A missing name gives a null entry, while a member whose value is null
                        // gives an entry that isNull() accepts: c is set, d is not.
                        const auto [a, b, c, d] = jsonMembers(root, {"a", "b", "c", "d"});
                        if (!a || !b || !c || d) return Error("wrong members");
                        return std::string(a->str()) + " " + std::to_string(b->int64()) +
                               (c->isNull() ? " null" : " ?");
                      },
                      [](const Error& e) { return e; });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "three 2 null");
}

TEST(JsonFast, FilesAreReadWithRoomToParseInPlace) {
  test::TempDir dir;
  const std::string path = dir.file("f.json");
  ASSERT_TRUE(saveFileAtomically(path, std::string(100000, ' ') + "{}").ok());
  auto bytes = readFile(path);
  ASSERT_TRUE(bytes.ok());
  // The room to parse in place lies behind the string's last character. A view of the same bytes
  // cannot vouch for it, so it must not count as padded.
  EXPECT_TRUE(JsonText(*bytes).padded());
  EXPECT_FALSE(JsonText(std::string_view(*bytes)).padded());
  EXPECT_FALSE(JsonText("{}").padded());
}

}  // namespace
}  // namespace parlenza::base
