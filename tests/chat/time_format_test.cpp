#include "chat/time_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "chat/markdown_export.h"
#include "chat/test_util.h"

namespace parlenza::chat {
namespace {

using testing::at;

// Local time is UTC in this test program, so civil times built with offset 0 are local.
const bool kUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

TEST(MessageTime, TodayThisYearOtherYears) {
  ASSERT_TRUE(kUtc);
  const base::Timestamp now = at(2025, 3, 20, 15, 0);
  EXPECT_EQ(formatMessageTime(at(2025, 3, 20, 9, 41), now), "9:41 AM");
  EXPECT_EQ(formatMessageTime(at(2025, 3, 20, 0, 5), now), "12:05 AM");
  EXPECT_EQ(formatMessageTime(at(2025, 3, 7, 21, 41), now), "Mar 7, 9:41 PM");
  EXPECT_EQ(formatMessageTime(at(2024, 3, 20, 9, 41), now), "Mar 20, 2024 9:41 AM");
  // Shown in local time whatever offset the file recorded: 23:30 at -05:00 is 04:30 UTC.
  EXPECT_EQ(formatMessageTime(at(2025, 3, 19, 23, 30, 0, -5 * 3600), now), "4:30 AM");
}

TEST(ChatListTime, FirstMatchingRuleWins) {
  struct Case {
    base::Timestamp t;
    base::Timestamp now;
    const char* text;
  };
  const base::Timestamp now = at(2025, 3, 20, 10, 0, 0);  // a Thursday
  const Case cases[] = {
      {at(2025, 3, 20, 0, 5), now, "Today, 12:05 AM"},
      {at(2025, 3, 19, 23, 59), now, "Yesterday, 11:59 PM"},
      // Seven calendar days back is not a weekday, whatever the time of day.
      {at(2025, 3, 13, 10, 0, 0), now, "Mar 13, 10:00 AM"},
      {at(2025, 3, 13, 23, 59, 59), now, "Mar 13, 11:59 PM"},
      {at(2025, 3, 14, 0, 0, 0), now, "Fri, 12:00 AM"},
      {at(2025, 3, 15, 18, 30), now, "Sat, 6:30 PM"},
      {at(2025, 3, 25, 9, 0), now, "Tue, 9:00 AM"},  // the future falls under the weekday rule
      {at(2025, 1, 7, 23, 30), now, "Jan 7, 11:30 PM"},
      {at(2024, 3, 7, 9, 0), now, "Mar 7, 2024"},
      {at(2024, 12, 31, 22, 0), at(2025, 1, 1, 8, 0), "Yesterday, 10:00 PM"},
      {at(2024, 2, 29, 8, 0), at(2024, 3, 1, 8, 0), "Yesterday, 8:00 AM"},
      {at(2024, 12, 26, 9, 0), at(2025, 1, 1, 8, 0), "Thu, 9:00 AM"},
      {at(2024, 12, 20, 9, 0), at(2025, 1, 1, 8, 0), "Dec 20, 2024"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatChatTimestamp(c.t, c.now), c.text) << base::formatRfc3339(c.t);
}

// Across the start of summer time a week back is 167 hours: still seven calendar days.
TEST(ChatListTime, TheWeekdayRuleCountsCalendarDaysAcrossADaylightSavingChange) {
  const char* previous = ::getenv("TZ");
  const std::string restore = previous ? previous : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // summer time from 30 March 2025
  ::tzset();
  const base::Timestamp now = at(2025, 4, 2, 10, 0, 0, 2 * 3600);  // Wednesday, CEST
  EXPECT_EQ(formatChatTimestamp(at(2025, 3, 26, 10, 30, 0, 3600), now), "Mar 26, 10:30 AM");
  EXPECT_EQ(formatChatTimestamp(at(2025, 3, 27, 0, 30, 0, 3600), now), "Thu, 12:30 AM");
  EXPECT_EQ(formatChatTimestamp(at(2025, 4, 1, 23, 30, 0, 2 * 3600), now), "Yesterday, 11:30 PM");
  ::setenv("TZ", restore.c_str(), 1);
  ::tzset();
}

TEST(ChatListTime, TitlesAreCutOnCharacterBoundaries) {
  const std::string exact(28, 'x');
  EXPECT_EQ(truncateTitle(exact), exact);
  EXPECT_EQ(truncateTitle(exact + "y"), std::string(25, 'x') + "...");
  // "日" is three bytes: 24 ASCII + "日" crosses the 25-byte cut, which backs off.
  EXPECT_EQ(truncateTitle(std::string(24, 'a') + "日本語"), std::string(24, 'a') + "...");
}

TEST(MarkdownExport, RendersEveryMessageUnderItsHeading) {
  ChatSession s{"id", "Plan", {}, {}};
  s.messages = {{"assistant", "Welcome", {}},
                {"user", "Where to?", {}},
                {"system", "", {}},
                {"assistant", "  *Rome*\n", {}}};
  EXPECT_EQ(renderChatMarkdown(s, at(2025, 12, 13, 9, 41)),
            "# Plan\n\n"
            "*Exported on December 13, 2025 at 9:41 AM*\n\n"
            "---\n\n"
            "## Assistant\n\nWelcome\n\n---\n\n"
            "## You\n\nWhere to?\n\n---\n\n"
            "## Assistant\n\n\n\n---\n\n"
            "## Assistant\n\n  *Rome*\n\n\n---\n\n");
}

TEST(MarkdownExport, SuggestedFileNames) {
  EXPECT_EQ(suggestedExportFileName("New Chat"), "New_Chat.md");
  EXPECT_EQ(suggestedExportFileName("a/b c"), "a_b_c.md");
  EXPECT_EQ(suggestedExportFileName("Ünï 日本 (copy)"), "Ünï_日本_(copy).md");
  EXPECT_EQ(suggestedExportFileName("why?\nC:\\x|y"), "why__C__x_y.md");
}

TEST(ReplySpeed, ModelTokensPerSecondAndTotalTime) {
  EXPECT_EQ(formatReplySpeed("m1", 17, 1265214000, 1402537459),
            "m1 \u00b7 13.4 tokens/s \u00b7 1.4 s");
  EXPECT_EQ(formatReplySpeed("llama3.2:1b", 500, 10000000000, 12960000000),
            "llama3.2:1b \u00b7 50.0 tokens/s \u00b7 13.0 s");
  // No generation time: no speed, only the total.
  EXPECT_EQ(formatReplySpeed("m1", 0, 0, 95000000), "m1 \u00b7 0.1 s");
}

}  // namespace
}  // namespace parlenza::chat
