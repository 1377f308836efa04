#include "chat/time_format.h"

#include "base/strings.h"
#include "base/utf8.h"

namespace parlenza::chat {
namespace {

bool sameDay(const base::Timestamp::Civil& a, const base::Timestamp::Civil& b) {
  return a.year == b.year && a.yearDay == b.yearDay;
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
  if (sameDay(c, localNow.addDays(-1).civil())) return "Yesterday, " + clock;
  if (t.after(localNow.addDays(-7)))
    return std::string(base::shortWeekdayName(c.weekday)) + ", " + clock;
  if (c.year == n.year) return monthDay(c) + ", " + clock;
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

}  // namespace parlenza::chat
