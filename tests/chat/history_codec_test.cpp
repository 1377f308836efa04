/*
 * Fixes the JSON form of the chat history: what the encoder writes byte for byte, what the decoder
 * accepts, and which inputs it reports as decode errors. Fixture files serve as the reference in
 * both directions, so a change in spacing, key order or escaping shows up as a difference. Random
 * times compare the encoder's own time output with the general formatter. The last test sends the
 * same documents through the fast and the lenient reader and requires equal values or equal error
 * messages.
 */
#include "chat/history_codec.h"

#include <gtest/gtest.h>

#include <random>

#include "chat/test_util.h"

namespace parlenza::chat {
namespace {

using testing::at;
using testing::fixture;

TEST(HistoryCodec, ReferenceFilesRoundTripByteForByte) {
  for (const char* name : {"chat_history.json", "chat_history_empty.json"}) {
    SCOPED_TRACE(name);
    const std::string bytes = fixture(name);
    ASSERT_FALSE(bytes.empty());
    auto decoded = decodeChatHistory(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    // Comparing bytes rather than values also catches changes that a second decode would hide,
    // such as different escaping or a time rewritten to another offset.
    EXPECT_EQ(encodeChatHistory(*decoded), bytes);
  }
}

TEST(HistoryCodec, DecodesValuesOfTheReferenceFile) {
  auto file = decodeChatHistory(fixture("chat_history.json"));
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file->sessions.size(), 2u);
  const ChatSession& s = file->sessions[0];
  EXPECT_EQ(s.title, "Tags <b> & \"quotes\"");
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(
      s.messages[1].content,
      "Tags <b> & \"quotes\"\tand a tab, line\u2028separator, para\u2029graph, bell\a, del\x7f");
  EXPECT_EQ(s.messages[1].timestamp, at(2024, 2, 29, 23, 59, 59));
  // The written UTC offset is kept with the time rather than normalised away; the round trip to
  // identical bytes depends on it.
  EXPECT_EQ(s.messages[0].timestamp.offsetSeconds, 3600);
  EXPECT_EQ(s.messages[0].timestamp.nanos, 123456700);
  EXPECT_TRUE(s.messages[3].timestamp.isZero());
  EXPECT_EQ(file->sessions[1].created.nanos, 1);
  EXPECT_EQ(file->sessions[1].created.offsetSeconds, -8 * 3600);
  EXPECT_EQ(file->currentSessionID, "0123456789abcdef0123456789abcdef");
}

TEST(HistoryCodec, InvalidUtf8IsWrittenAsReplacementCharacters) {
  ChatHistoryFile file;
  // Holds two bytes that never occur in UTF-8 and a three-byte character cut off after its second
  // byte. Encoding still succeeds, so one bad title does not prevent the history from being
  // written.
  file.sessions.push_back({"x", "bad \xff\xfe utf8 \xe2\x82", {}, at(2024, 2, 29, 23, 59, 59)});
  EXPECT_EQ(encodeChatHistory(file), fixture("chat_history_invalid_utf8_expected.json"));
}

TEST(HistoryCodec, SnapshotEncodesLikeTheFile) {
  auto file = decodeChatHistory(fixture("chat_history.json"));
  ASSERT_TRUE(file.ok());
  // A snapshot shares immutable sessions by pointer where the file structure holds them by value.
  // Both overloads must produce the same bytes, as a snapshot that was saved is later read back
  // into the file structure.
  HistorySnapshot snap{{}, file->currentSessionID};
  for (const ChatSession& s : file->sessions)
    snap.sessions.push_back(std::make_shared<const ChatSession>(s));
  EXPECT_EQ(encodeChatHistory(snap), fixture("chat_history.json"));
}

// The history writes its times without printf; they must read exactly as the
// general formatter writes them.
TEST(HistoryCodec, TimesAreWrittenLikeTheGeneralFormatter) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> seconds(base::Timestamp::kZeroUnixSeconds,
                                                 253402300799);  // 9999-12-31T23:59:59Z
  std::uniform_int_distribution<int32_t> nanos(0, 999'999'999);
  std::uniform_int_distribution<int32_t> offsets(-14 * 3600, 14 * 3600);
  const int32_t roundNanos[] = {0, 1, 10, 500'000'000, 123'456'700, 999'999'999};
  for (int i = 0; i < 2000; ++i) {
    const int32_t n = i % 2 ? nanos(rng) : roundNanos[i % 6];
    // A third of the rounds use UTC, a third an offset in whole quarter hours, and the rest one to
    // the second. Integer division truncates, so 5000 becomes 5000 / 900 * 900 = 4500, or 1 h 15
    // min.
    const int32_t off = i % 3 == 0 ? 0 : (i % 3 == 1 ? offsets(rng) / 900 * 900 : offsets(rng));
    const base::Timestamp t = base::Timestamp::fromUnixWithOffset(seconds(rng), n, off);
    // The same time is used for the message and for the chat's creation; the search below looks
    // for the key "timestamp", which belongs to the message.
    ChatHistoryFile file{{{"", "", {{"user", "", t}}, t}}, ""};
    const std::string text = encodeChatHistory(file);
    const std::string expected = "\"timestamp\": \"" + base::formatRfc3339Nano(t) + "\"";
    ASSERT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Outside the four-digit years the general formatter takes over.
  const base::Timestamp far = base::Timestamp::fromUnixWithOffset(253402300800, 5, 0);
  EXPECT_NE(encodeChatHistory(ChatHistoryFile{{{"", "", {}, far}}, ""})
                .find(base::formatRfc3339Nano(far)),
            std::string::npos);
}

TEST(HistoryCodec, ToleratesUnknownAndMissingKeys) {
  struct Case {
    const char* json;
    ChatHistoryFile expected;
  };
  // A missing key and an explicit null both leave the default value, and unknown keys are skipped
  // whatever they hold. An empty object in the message list still counts as a message with empty
  // fields.
  const Case cases[] = {
      {"{}", {}},
      {"null", {}},
      {R"({"sessions": null, "current_session_id": null, "extra": [1, {"a": 2}]})", {}},
      {R"({"current_session_id": "abc"})", {{}, "abc"}},
      {R"({"sessions": [{"id": "a", "future": true}]})", {{{"a", "", {}, {}}}, ""}},
      {R"({"sessions": [{"messages": [{"role": "user"}, {}]}]})",
       {{{"", "", {{"user", "", {}}, {"", "", {}}}, {}}}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decodeChatHistory(c.json);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(HistoryCodec, RejectsWrongShapesAsDecodeErrors) {
  // Known keys are strict where unknown ones are not: a value of the wrong type fails the whole
  // decode instead of falling back to a default. Truncated and empty input fail in the same way.
  for (const char* json : {
           "",
           "{\"sessions\": [",
           "[]",
           R"({"sessions": {}})",
           R"({"sessions": ["a"]})",
           R"({"sessions": [{"id": 7}]})",
           R"({"sessions": [{"messages": {}}]})",
           R"({"sessions": [{"messages": [{"content": false}]}]})",
           R"({"sessions": [{"created": "yesterday"}]})",
           R"({"sessions": [{"messages": [{"timestamp": 12}]}]})",
           R"({"current_session_id": 5})",
       }) {
    SCOPED_TRACE(json);
    auto decoded = decodeChatHistory(json);
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(decoded.error().is(base::ErrorKind::Decode)) << decoded.error().message();
  }
}

// The same file with one more member at the top that the fast parser refuses
// (invalid UTF-8 in its key), so that the lenient reader decodes all of it.
std::string forLenientReader(std::string text) {
  // The member goes directly behind the first brace, which must therefore open the top-level
  // object. "{}" gets it without a comma, since a trailing comma would be invalid JSON; a filled
  // object gets one. A text without a brace comes back empty.
  const auto brace = text.find('{');
  if (brace == std::string::npos) return {};
  const auto next = text.find_first_not_of(" \t\r\n", brace + 1);
  text.insert(brace + 1,
              next != std::string::npos && text[next] == '}' ? "\"\xff\": 0" : "\"\xff\": 0, ");
  return text;
}

// Both readers must give every file the same meaning: values, and the same
// error for a damaged one.
TEST(HistoryCodec, FastAndLenientReadersDecodeAlike) {
  // Collects what needs escaping or special treatment: quotes and a backslash, control characters,
  // U+2028, multi-byte characters, a zero creation time and an entirely empty chat.
  ChatHistoryFile special;
  special.currentSessionID = "s\"1";
  special.sessions.push_back({"s\"1",
                              "T\u00e9 <b> & \\ \u2028",
                              {{"user", "a\nb\tc \x01 \x7f 日本 🎉", at(2024, 2, 29)}},
                              {}});
  special.sessions.push_back({"", "", {}, at(2025, 1, 1, 1, 2, 3, -3600)});
  // Includes repeated keys with the wrong type once first and once last. The test does not say
  // which outcome is right, only that both readers reach the same one.
  const std::string cases[] = {
      fixture("chat_history.json"),
      fixture("chat_history_empty.json"),
      encodeChatHistory(special),
      "{}",
      R"({"sessions": null, "current_session_id": null, "extra": [1, {"a": 2}]})",
      R"({"sessions": [null, {"id": "a", "future": true, "messages": [null, {}]}]})",
      R"({"sessions": [{"id": 7, "id": "a"}], "current_session_id": 1, "current_session_id": "b"})",
      R"({"sessions": [{"id": "a", "id": 7}]})",
      R"({"sessions": {}})",
      R"({"sessions": ["a"]})",
      R"({"sessions": [{"messages": {}}]})",
      R"({"sessions": [{}, {"messages": [{}, {"content": false}]}]})",
      R"({"sessions": [{"created": "yesterday"}]})",
      R"({"sessions": [{"messages": [{"timestamp": 12}]}]})",
      R"({"current_session_id": 5})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 200));
    auto fast = decodeChatHistory(text);
    auto lenient = decodeChatHistory(forLenientReader(text));
    // If the outcomes differ, the message printed is that of the reader that failed; calling
    // error() on the successful one would be meaningless.
    ASSERT_EQ(fast.ok(), lenient.ok())
        << (fast.ok() ? lenient.error().message() : fast.error().message());
    // The messages must match exactly, so they cannot contain byte positions: the inserted member
    // shifts the rest of a filled object by 8 bytes.
    if (fast.ok())
      EXPECT_EQ(*fast, *lenient);
    else
      EXPECT_EQ(fast.error().message(), lenient.error().message());
  }
}

}  // namespace
}  // namespace parlenza::chat
