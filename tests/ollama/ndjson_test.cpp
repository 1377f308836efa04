/*
 * Feeds NdjsonDecoder the same bytes cut in many ways and expects the same values or the same kind
 * of error each time. decode() drives the decoder and gathers an Outcome, which the parameterised
 * tests compare for every entry of kSplits. The remaining tests call feed() directly where a
 * stopping sink, the line limit or state kept between calls matters.
 */
#include "ollama/ndjson.h"

#include <gtest/gtest.h>

#include <random>

namespace parlenza::ollama {
namespace {

// After an error, values holds what was decoded before it and partialLeft stays false, since it is
// read only once the whole input was accepted.
struct Outcome {
  std::vector<std::string> values;  // each value re-serialised compactly
  std::optional<base::Error> error;
  bool partialLeft = false;
};

/** Feeds `input` cut into pieces of the given sizes (cycled) and collects the values. */
Outcome decode(std::string_view input, const std::vector<std::size_t>& cuts,
               std::size_t limit = 64 * 1024 * 1024) {
  NdjsonDecoder decoder(limit);
  Outcome out;
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < input.size(); ++i) {
    // No cuts means one single piece, and the minimum of 1 keeps a zero cut from looping forever.
    // Cuts {1, 5, 2, 13} give pieces of 1, 5, 2, 13, 1, 5 bytes and so on; substr shortens the
    // last one.
    std::size_t n = cuts.empty() ? input.size() : std::max<std::size_t>(1, cuts[i % cuts.size()]);
    auto r = decoder.feed(input.substr(pos, n), [&](nlohmann::json&& v) {
      out.values.push_back(v.dump());
      return true;
    });
    pos += n;
    if (!r) {
      out.error = r.error();
      return out;
    }
  }
  out.partialLeft = decoder.hasPartial();
  return out;
}

// Cuts of one to three bytes fall inside escapes, multi-byte characters and CRLF pairs, where a
// decoder has to carry state over to the next piece.
const std::vector<std::vector<std::size_t>> kSplits = {
    {}, {1}, {2}, {3}, {7}, {64}, {1, 5, 2, 13}, {4096},
};

struct StreamCase {
  const char* name;
  std::string input;
  std::vector<std::string> expected;
  bool partialLeft = false;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its contents.
void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class NdjsonSplits : public ::testing::TestWithParam<StreamCase> {};

TEST_P(NdjsonSplits, SameValuesHoweverTheBytesAreCut) {
  for (const auto& cuts : kSplits) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    Outcome o = decode(GetParam().input, cuts);
    ASSERT_FALSE(o.error) << o.error->message();
    EXPECT_EQ(o.values, GetParam().expected);
    EXPECT_EQ(o.partialLeft, GetParam().partialLeft);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NdjsonSplits,
    ::testing::Values(StreamCase{"OnePerLine",
                                 "{\"a\":1}\n{\"b\":[1,2,{\"c\":null}]}\n",
                                 {R"({"a":1})", R"({"b":[1,2,{"c":null}]})"}},
                      StreamCase{"SeveralOnOneLineAndNoSeparator",
                                 "{\"a\":1} {\"a\":2}{\"a\":3}\n",
                                 {R"({"a":1})", R"({"a":2})", R"({"a":3})"}},
                      StreamCase{"BracesAndEscapedQuotesInStrings",
                                 R"({"s":"}{ ][ \"quoted\" \\"}{"t":"\\\"}"})"
                                 "\n",
                                 {R"({"s":"}{ ][ \"quoted\" \\"})", R"({"t":"\\\"}"})"}},
                      StreamCase{"BlankLinesAndCrlf",
                                 "\r\n\n{\"a\":1}\r\n\r\n  \t{\"a\":2}\r\n",
                                 {R"({"a":1})", R"({"a":2})"}},
                      StreamCase{"TopLevelScalarsAndArrays",
                                 "[1,[2]] \"x{\" 42 true null {}\n",
                                 {"[1,[2]]", "\"x{\"", "42", "true", "null", "{}"}},
                      StreamCase{"UnicodeEscapesAndRawUtf8",
                                 "{\"e\":\"\\u00e9 \xC3\xA9 \xF0\x9F\x98\x80\"}\n",
                                 {"{\"e\":\"\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80\"}"}},
                      StreamCase{"InvalidUtf8IsReplaced",
                                 "{\"c\":\"caf\xff\xfe!\"}\n",
                                 {"{\"c\":\"caf\xEF\xBF\xBD\xEF\xBF\xBD!\"}"}},
                      StreamCase{"EscapedLoneSurrogatesAreReplaced",
                                 "{\"c\":\"a\\ud800b\\udc00\"}\n{\"d\":\"\\ud83d\\ude00\"}\n",
                                 {"{\"c\":\"a\xEF\xBF\xBD"
                                  "b\xEF\xBF\xBD\"}",
                                  "{\"d\":\"\xF0\x9F\x98\x80\"}"}},
                      StreamCase{"ValueCutOffAtTheEndStaysPartial",
                                 "{\"a\":1}\n{\"b\":\"unfinished",
                                 {R"({"a":1})"},
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ndjson, RandomSplitsOfAChatStream) {
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // The content carries escaped quotes and braces, so random cuts also fall where a bracket must
    // not be counted.
    std::string line = R"({"model":"m","message":{"role":"assistant","content":"piece )" +
                       std::to_string(i) + R"( {\"x\"} "},"done":false})";
    stream += line + "\n";
    // Parsing and dumping puts the keys in the library's sorted order, as decode() does with its
    // values.
    expected.push_back(nlohmann::json::parse(line).dump());
  }
  // The fixed seed repeats the same cuts in each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 50; ++i) cuts.push_back(1 + rng() % 300);
    Outcome o = decode(stream, cuts);
    ASSERT_FALSE(o.error);
    ASSERT_EQ(o.values, expected);
  }
}

TEST(Ndjson, SinkCanStopAndDecodingResumesOnTheNextFeed) {
  NdjsonDecoder d;
  std::vector<int> seen;
  auto sink = [&](nlohmann::json&& v) {
    seen.push_back(v["n"].get<int>());
    // Returning false for 2 stops the feed after that value has been delivered; 3 stays buffered
    // in the decoder.
    return v["n"] != 2;
  };
  auto r = d.feed("{\"n\":1}{\"n\":2}{\"n\":3}", sink);
  ASSERT_TRUE(r.ok());
  // False in a successful result means the sink stopped, which is not an error.
  EXPECT_FALSE(*r);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // The line break carries no value of its own: 3 comes from the bytes kept by the previous call.
  ASSERT_TRUE(d.feed("\n", sink).ok());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

struct BadCase {
  const char* name;
  std::string input;
  std::size_t limit;
  const char* expectedText;
};
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class NdjsonErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(NdjsonErrors, FailCleanlyAsDecodeErrors) {
  for (const auto& cuts : kSplits) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    Outcome o = decode(GetParam().input, cuts, GetParam().limit);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind(), base::ErrorKind::Decode);
    // Only a fragment is compared. "than 100 bytes" occurs in both the value and the line message,
    // so a case using it accepts either limit.
    EXPECT_NE(o.error->message().find(GetParam().expectedText), std::string::npos)
        << o.error->message();
  }
}

// In the case across short lines no line exceeds 61 bytes, yet the value spans 2 + 60 + 1 + 60 + 1
// = 124 bytes, so only the value limit can catch it. The 200000 brackets stay far below their 64
// MiB limit and must fail on depth instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, NdjsonErrors,
    ::testing::Values(BadCase{"NotJson", "{\"a\":1}\n{\"a\":}\n", 1024, "invalid JSON"},
                      BadCase{"WordInsteadOfValue", "hello world\n", 1024, "invalid JSON"},
                      BadCase{"MismatchedBrackets", "{\"a\":[1}]\n", 1024, "invalid JSON"},
                      BadCase{"ValueOverTheLimit", "{\"a\":\"" + std::string(200, 'x') + "\"}\n",
                              100, "than 100 bytes"},
                      BadCase{"ValueOverTheLimitAcrossShortLines",
                              "{\n" + std::string(60, ' ') + "\n" + std::string(60, ' ') + "}\n",
                              100, "value larger than 100 bytes"},
                      BadCase{"LineOfSmallValuesOverTheLimit", std::string(120, '1') + "\n", 100,
                              "line longer than 100 bytes without a line break"},
                      BadCase{"UnfinishedValueOverTheLimit", "{\"a\":\"" + std::string(200, 'x'),
                              100, "than 100 bytes"},
                      BadCase{"HostileNesting", std::string(200000, '['), 64 * 1024 * 1024,
                              "nested deeper than 512"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ndjson, EndlessLineEndsWithAnErrorAfterTheValuesBeforeIt) {
  // Values keep coming on one line: each decodes, and the line limit still ends the stream.
  NdjsonDecoder d(1024 * 1024);
  std::size_t values = 0;
  auto sink = [&](nlohmann::json&&) {
    ++values;
    return true;
  };
  const std::string piece = "{\"message\":{\"content\":\"a\"}} ";
  std::string chunk;
  while (chunk.size() < 16 * 1024) chunk += piece;
  base::Result<bool> r = true;
  std::size_t fed = 0;
  // The 4 MiB bound ends the loop even if the line limit never takes effect, and the check below
  // then fails.
  while (r.ok() && fed < 4 * 1024 * 1024) {
    r = d.feed(chunk, sink);
    fed += chunk.size();
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "stream line longer than 1 MiB without a line break");
  // A piece has 28 bytes, so 1048576 / 28 gives 37449 whole values before the limit; the one that
  // would cross it is not delivered.
  EXPECT_EQ(values, 1024 * 1024 / piece.size());
  EXPECT_LE(fed, 1024 * 1024 + chunk.size());

  // A line break in time resets the count.
  NdjsonDecoder ok(100);
  // Each line has 62 bytes and the ten together 620, so this passes only if the count restarts at
  // every line break.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ok.feed(std::string(60, ' ') + "1\n", sink).ok());
}

TEST(Ndjson, NestingUpToTheCapDecodes) {
  // Exactly 512 levels are still allowed, and the nested arrays count as one value.
  std::string v = std::string(512, '[') + std::string(512, ']') + "\n";
  Outcome o = decode(v, {});
  ASSERT_FALSE(o.error) << o.error->message();
  EXPECT_EQ(o.values.size(), 1u);
}

}  // namespace
}  // namespace parlenza::ollama
