/*
 * Exercises the chat search from the inside out: one query against one text, the one-line excerpt
 * cut around a match, and the search through whole conversations. Matches are byte ranges of the
 * text as stored, so the expected numbers count UTF-8 bytes rather than characters. A hand-written
 * table fixes single cases, and a random comparison with a naive matcher covers the combinations
 * the table lacks. The conversation tests build their sessions with one helper whose fixed times
 * make the origin of a hit's time recognisable.
 */
#include "chat/chat_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "base/strings.h"
#include "base/utf8.h"

#include "chat/test_util.h"

namespace parlenza::chat {
namespace {

using testing::at;

TEST(SearchQuery, FindsWithoutRegardToCaseButWithAccentsAsTyped) {
  const std::string pad(37, '.');  // puts matches across the 16-byte blocks of the fast scan
  struct Case {
    std::string text;
    std::string query;
    // Byte offset and byte length in the text. "Grüße" takes 7 bytes, so KÖLN starts at 7 + 1 + 3
    // + 1 = 12 and is 5 bytes long. The length comes from the text, not the query: the 6-byte
    // "kelvin" matches 8 bytes, because KELVIN SIGN alone takes 3.
    std::optional<TextMatch> match;
  };
  const Case cases[] = {
      {"Hello World", "world", TextMatch{6, 5}},
      {"Hello World", "  WORLD ", TextMatch{6, 5}},
      {"**Bold** move", "bold", TextMatch{2, 4}},
      {"Grüße aus KÖLN", "köln", TextMatch{12, 5}},
      {"CAFÉ au lait", "café", TextMatch{0, 5}},
      {"café", "cafe", std::nullopt},  // accents count
      {"cafe", "café", std::nullopt},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", TextMatch{0, 14}},       // final sigma folds like sigma
      {"20 \u212Aelvin", "kelvin", TextMatch{3, 8}},  // KELVIN SIGN folds to "k"
      {pad + "Äpfel und Birnen", "äPFEL", TextMatch{37, 6}},
      {pad + "\U0001F389 Party", "party", TextMatch{42, 5}},
      {pad + pad + "needle" + pad, "NEEDLE", TextMatch{74, 6}},
      {pad + "needl", "needle", std::nullopt},  // the text ends inside the match
      {"ab\xFF"
       "cd",
       "cd", TextMatch{3, 2}},  // invalid bytes are skipped over
      {"Привет, МИР", "мир", TextMatch{14, 6}},
      {"one two", "   ", std::nullopt},
      {"", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.query);
    EXPECT_EQ(SearchQuery(c.query).find(c.text), c.match);
  }
}

// The matcher against a slow reference (fold every character, compare character by
// character at every position) on random texts of letters that fold into each other, long
// enough to cross the fast scan's blocks at every offset.
TEST(SearchQuery, AgreesWithAPlainFoldedScanOnRandomTexts) {
  const std::vector<std::string> pieces = {"a", "A", "k",      "K", "\u212A", "ä",    "Ä",
                                           "ß", "s", "\u017F", " ", "x",      "\xFF", "\U0001F389"};
  const auto foldAll = [](std::string_view s) {
    std::vector<std::pair<char32_t, std::size_t>> out;  // folded character, its offset
    // The loop advances only by the decoded length, so it relies on decodeRune reporting at least
    // 1 even for the invalid byte \xFF.
    for (std::size_t pos = 0; pos < s.size();) {
      const base::DecodedRune r = base::decodeRune(s, pos);
      out.push_back({base::foldCodePoint(r.rune), pos});
      pos += r.length;
    }
    return out;
  };
  // A fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text, query;
    const int textLength = static_cast<int>(rng() % 90);
    for (int i = 0; i < textLength; ++i) text += pieces[rng() % pieces.size()];
    const int queryLength = 1 + static_cast<int>(rng() % 3);
    // Leaves out the last three pieces ("x", the invalid byte and the emoji), which therefore
    // occur only in texts. A space can still be drawn, so a query may be blank after trimming; the
    // reference then expects no match.
    for (int i = 0; i < queryLength; ++i) query += pieces[rng() % (pieces.size() - 3)];
    const auto t = foldAll(text);
    const auto q = foldAll(base::trimmed(query));
    std::optional<TextMatch> expected;
    // Adding on the left avoids the unsigned wrap-around that t.size() - q.size() would give for a
    // text shorter than the query. The loop stops at the first match, which is the one find must
    // return.
    for (std::size_t i = 0; !q.empty() && i + q.size() <= t.size() && !expected; ++i) {
      std::size_t k = 0;
      while (k < q.size() && t[i + k].first == q[k].first) ++k;
      if (k == q.size()) {
        const std::size_t end = i + k < t.size() ? t[i + k].second : text.size();
        expected = TextMatch{t[i].second, end - t[i].second};
      }
    }
    ASSERT_EQ(SearchQuery(query).find(text), expected) << "text " << text << " query " << query;
  }
}

TEST(SearchQuery, FindAllStepsOverEachMatch) {
  const SearchQuery q("aa");
  // The search resumes behind a match, so the overlapping pair at offset 1 is not reported, and
  // the single "a" at 5 is too short.
  EXPECT_EQ(q.findAll("aAaa a"), (std::vector<TextMatch>{{0, 2}, {2, 2}}));
  const std::string longText = std::string(40, 'x') + "Ab" + std::string(40, 'x') + "aB";
  EXPECT_EQ(SearchQuery("ab").findAll(longText), (std::vector<TextMatch>{{40, 2}, {82, 2}}));
}

TEST(SearchExcerpt, OneLineAroundTheMatch) {
  const std::string text =
      "The first paragraph talks about something else entirely.\n\n"
      "Then it says: use **tokio** runtime\n  for async work, and more words follow here "
      "until the text is far too long for one line of the sidebar.";
  const auto m = SearchQuery("TOKIO").find(text);
  ASSERT_TRUE(m);
  const SearchExcerpt e = makeExcerpt(text, *m, 20);
  // The excerpt shows the match as the text spells it, not as the query was typed.
  EXPECT_EQ(e.match, "tokio");
  EXPECT_EQ(e.before, "…it says: use **");
  // The line break and the two spaces after "runtime" become one space, and the ellipsis marks
  // text that was left out.
  EXPECT_EQ(e.after, "** runtime for async work, and more…");
  EXPECT_EQ(e.plain().find('\n'), std::string::npos);

  const std::string shortText = "Ünïcödé\ttext";
  const SearchExcerpt whole = makeExcerpt(shortText, *SearchQuery("text").find(shortText));
  // The tab becomes a space, and no ellipsis appears because nothing was cut.
  EXPECT_EQ(whole.before, "Ünïcödé ");
  EXPECT_EQ(whole.match, "text");
  EXPECT_EQ(whole.after, "");
}

SessionPtr session(std::string id, std::string title, std::vector<std::string> contents) {
  auto s = std::make_shared<ChatSession>();
  s->id = std::move(id);
  s->title = std::move(title);
  // A day before the messages, so that a hit's time shows whether it came from the chat or from a
  // message.
  s->created = at(2025, 1, 1);
  int minute = 0;
  // Messages alternate between user and assistant, one minute apart from 10:00. Braced
  // initialisers are evaluated left to right, so the role is chosen before minute++ takes effect.
  for (auto& c : contents)
    s->messages.push_back(
        {minute % 2 ? kRoleAssistant : kRoleUser, std::move(c), at(2025, 1, 2, 10, minute++)});
  return s;
}

TEST(SearchSessions, ListsChatsInOrderWithTheirFirstMatch) {
  const std::vector<SessionPtr> sessions = {
      session("a", "Rust questions", {"How do I use tokio?", "Use `#[tokio::main]`.", "TOKIO!"}),
      session("b", "Unrelated", {"Nothing here", "Or here"}),
      session("c", "Tokio notes", {"no match in the messages"}),
      session("d", "Second", {"hi", "The **Tokio** runtime"}),
  };
  const auto hits = searchSessions(sessions, SearchQuery("tokio"));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].sessionID(), "a");
  EXPECT_EQ((*hits)[0].messageIndex, 0u);
  EXPECT_EQ((*hits)[0].time(), at(2025, 1, 2, 10, 0));
  EXPECT_EQ((*hits)[0].excerpt().match, "tokio");
  // Only the title holds it: the chat is listed with its creation day.
  EXPECT_EQ((*hits)[1].sessionID(), "c");
  EXPECT_FALSE((*hits)[1].messageIndex);
  EXPECT_EQ((*hits)[1].time(), at(2025, 1, 1));
  EXPECT_EQ((*hits)[1].excerpt().match, "Tokio");
  EXPECT_EQ((*hits)[2].sessionID(), "d");
  EXPECT_EQ((*hits)[2].messageIndex, 1u);

  // An empty list means that the search finished without a hit; a cancelled search returns no list
  // at all.
  EXPECT_TRUE(searchSessions(sessions, SearchQuery("absent"))->empty());

  // A search whose token fired has no result: it would be stale.
  const base::CancelToken cancelled;
  cancelled.cancel();
  EXPECT_FALSE(searchSessions(sessions, SearchQuery("tokio"), cancelled));
}

TEST(SearchSessions, EveryMatchOfAConversationInReadingOrder) {
  const auto s = session("a", "t", {"Ähnlich und ähnlich", "nichts", "ÄHNLICH"});
  const auto all = findInMessages(s->messages, SearchQuery("ähnlich"));
  // Message index, byte range, then the match's number within its message, which starts again at 0
  // in message 2. The second match begins at 8 + 5 = 13.
  EXPECT_EQ(all, (std::vector<MessageMatch>{{0, {0, 8}, 0}, {0, {13, 8}, 1}, {2, {0, 8}, 0}}));
}

}  // namespace
}  // namespace parlenza::chat
