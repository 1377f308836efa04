/*
 * Builds short display strings: message and chat-list times, export times, cut titles and the
 * speed line of a reply. The forms relative to `now` convert both timestamps to local time first
 * and then compare calendar fields, not elapsed seconds. Their tests run from nearest to farthest,
 * so each return relies on the ones above it having failed. Nothing is kept between calls.
 */
#include "chat/time_format.h"

#include <cmath>

#include "base/strings.h"
#include "base/utf8.h"

namespace parlenza::chat {
namespace {

bool sameDay(const base::Timestamp::Civil& a, const base::Timestamp::Civil& b) {
  return a.year == b.year && a.yearDay == b.yearDay;
}

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
int64_t dayNumber(const base::Timestamp::Civil& c) {
  // Years are counted from March, which puts a leap day last and keeps it from shifting other
  // months. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
  // 719468 gives 0.
  const int64_t y = c.year - (c.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (c.month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + c.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string monthDay(const base::Timestamp::Civil& c) {
  return base::strprintf("%s %d", base::shortMonthName(c.month), c.day);
}

}  // namespace

std::string formatMessageTime(const base::Timestamp& t, const base::Timestamp& now) {
  const auto c = t.toLocal().civil();
  const auto n = now.toLocal().civil();
  const std::string clock = base::format12HourTime(c);
  if (sameDay(c, n)) return clock;
  if (c.year == n.year) return monthDay(c) + ", " + clock;
  return monthDay(c) + base::strprintf(", %d ", c.year) + clock;
}

std::string formatChatTimestamp(const base::Timestamp& t, const base::Timestamp& now) {
  const base::Timestamp localNow = now.toLocal();
  const auto c = t.toLocal().civil();
  const auto n = localNow.civil();
  const std::string clock = base::format12HourTime(c);
  if (sameDay(c, n)) return "Today, " + clock;
  // Calendar days in local time, not multiples of 24 hours: a day that a daylight-saving
  // change made 23 or 25 hours long still counts as one.
  const int64_t daysAgo = dayNumber(n) - dayNumber(c);
  if (daysAgo == 1) return "Yesterday, " + clock;
  // Seven days back is excluded because it would show today's own weekday name.
  if (daysAgo < 7) return std::string(base::shortWeekdayName(c.weekday)) + ", " + clock;
  if (c.year == n.year) return monthDay(c) + ", " + clock;
  return monthDay(c) + base::strprintf(", %d", c.year);
}

std::string formatChatDay(const base::Timestamp& t, const base::Timestamp& now) {
  const auto c = t.toLocal().civil();
  const auto n = now.toLocal().civil();
  if (sameDay(c, n)) return "Today";
  const int64_t daysAgo = dayNumber(n) - dayNumber(c);
  if (daysAgo == 1) return "Yesterday";
  if (daysAgo < 7) return base::shortWeekdayName(c.weekday);
  if (c.year == n.year) return monthDay(c);
  return monthDay(c) + base::strprintf(", %d", c.year);
}

std::string formatExportTime(const base::Timestamp& t) {
  const auto c = t.civil();
  return base::strprintf("%s %d, %d at ", base::longMonthName(c.month), c.day, c.year) +
         base::format12HourTime(c);
}

std::string truncateTitle(const std::string& title, std::size_t limit) {
  return base::truncateUtf8(title, limit, limit >= 3 ? limit - 3 : 0);
}

std::string formatReplySpeed(const std::string& model, int64_t evalCount, int64_t evalDurationNs,
                             int64_t totalDurationNs) {
  // One decimal, the same in every locale.
  auto tenths = [](double value) {
    // Rounding comes before the split so that it can carry: 0.96 becomes 10 tenths and prints as
    // "1.0".
    const long long t = std::llround(value * 10);
    return std::to_string(t / 10) + "." + std::to_string(t % 10);
  };
  std::string line = model;
  if (evalDurationNs > 0)
    line += " \u00b7 " + tenths(double(evalCount) * 1e9 / double(evalDurationNs)) + " tokens/s";
  line += " \u00b7 " + tenths(double(totalDurationNs) / 1e9) + " s";
  return line;
}

}  // namespace parlenza::chat
