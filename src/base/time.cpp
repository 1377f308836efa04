/*
 * Converts between instants, counted in seconds since 1970, and calendar dates with clock times,
 * and writes and reads them as RFC 3339 text. For output, civilAt adds the offset to the instant,
 * splits the sum into days and seconds of the day, and turns the days into a date. Parsing checks
 * the text field by field and runs the arithmetic the other way, subtracting the offset. The
 * system supplies just the clock and the local offset; the calendar itself is integer arithmetic.
 */
#include "base/time.h"

#include <cstdio>
#include <ctime>

namespace parlenza::base {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds down where plain division rounds toward zero, so times before 1970 land on the right day:
// floorDiv(-1, 86400) is -1, which makes second -1 the last second of the day before.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based algorithms, exact for every int64 day count we can meet).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, so a leap day comes last in its
  // year and shifts no month's start.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months count from March as 0, and (153 * month + 2) / 5 gives the days before a month: 31 for
  // April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01. For that date era is 4 and doe is 135080, so the sum is 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would give 400, a year too many.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the shift in daysFromCivil: January and February belong to the next calendar year.
  y = yoe + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table, so it must be 1 to 12; parseRfc3339 checks it before calling.
int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

/** The machine's UTC offset at an instant, in whole minutes (the text form
 *  cannot carry seconds, and historic local mean times have them). */
int32_t localOffsetAt(int64_t unixSeconds) {
  const auto t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  // A time that the system cannot convert is shown in UTC.
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff / 60 * 60);
}

/** Offset as the text writes it: whole minutes, so the text names the same instant. */
int32_t writtenOffset(const Timestamp& t) {
  // fromUnixWithOffset accepts an offset with odd seconds, so it is cut here too. civil() and the
  // formatters share this, so their fields agree.
  return t.offsetSeconds / 60 * 60;
}

Timestamp::Civil civilAt(int64_t unixSeconds, int32_t offsetSeconds) {
  const int64_t local = unixSeconds + offsetSeconds;
  const int64_t days = floorDiv(local, kSecondsPerDay);
  const int64_t sod = local - days * kSecondsPerDay;
  Timestamp::Civil c{};
  int64_t y;
  civilFromDays(days, y, c.month, c.day);
  c.year = static_cast<int>(y);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  // The remainder can be as low as -6, so 11 (4 for Thursday plus 7) keeps the sum positive: day 0
  // gives 4, and day -1 gives 10 % 7 = 3, a Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yearDay = static_cast<int>(days - daysFromCivil(y, 1, 1) + 1);
  return c;
}

std::string formatWith(const Timestamp& t, bool withFraction) {
  const int32_t off = writtenOffset(t);
  const Timestamp::Civil c = civilAt(t.unixSeconds, off);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day,
                        c.hour, c.minute, c.second);
  std::string out(buf, static_cast<std::size_t>(n));
  // A zero fraction is left out altogether, which also guarantees the loop below a non-zero digit
  // to stop at: 120000000 becomes ".12".
  if (withFraction && t.nanos > 0) {
    n = std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(t.nanos));
    std::string frac(buf, static_cast<std::size_t>(n));
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is split off so that both divisions work on a positive number: -12600 is written
    // "-03:30".
    const int32_t a = off < 0 ? -off : off;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Timestamp Timestamp::now() {
  struct timespec ts {};
  // This is the wall clock, which can be set back, so a later call may return an earlier instant.
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
}

Timestamp Timestamp::fromUnix(int64_t seconds, int32_t nanos) {
  return fromUnixWithOffset(seconds, nanos, localOffsetAt(seconds));
}

Timestamp Timestamp::fromUnixWithOffset(int64_t seconds, int32_t nanos, int32_t offsetSeconds) {
  Timestamp t;
  // Brings nanos into 0 to 999'999'999 and carries the rest into the seconds: 10 seconds and -1
  // nanosecond become 9 seconds and 999'999'999.
  t.unixSeconds = seconds + floorDiv(nanos, 1'000'000'000);
  t.nanos = static_cast<int32_t>(nanos - floorDiv(nanos, 1'000'000'000) * 1'000'000'000);
  t.offsetSeconds = offsetSeconds;
  return t;
}

Timestamp Timestamp::toLocal() const {
  return fromUnix(unixSeconds, nanos);
}

Timestamp::Civil Timestamp::civil() const {
  return civilAt(unixSeconds, writtenOffset(*this));
}

Timestamp Timestamp::addDays(int days) const {
  // The offset stays, so every calendar day is exactly one day of seconds.
  return addSeconds(static_cast<int64_t>(days) * kSecondsPerDay);
}

Timestamp Timestamp::addSeconds(int64_t seconds) const {
  Timestamp t = *this;
  t.unixSeconds += seconds;
  return t;
}

bool Timestamp::before(const Timestamp& o) const {
  return unixSeconds < o.unixSeconds || (unixSeconds == o.unixSeconds && nanos < o.nanos);
}

std::string formatRfc3339Nano(const Timestamp& t) {
  return formatWith(t, true);
}
std::string formatRfc3339(const Timestamp& t) {
  return formatWith(t, false);
}

// Reads from left to right with one shared position. The helpers digits and expect move it only
// when they succeed, so after a failed expect another form can be tried at the same place, as is
// done for 'Z' or a numeric offset.
Result<Timestamp> parseRfc3339(std::string_view text) {
  auto fail = [&](const char* why) {
    std::string shown(text.substr(0, 64));
    if (text.size() > 64) shown += "...";
    return Error("invalid time \"" + shown + "\": " + why, ErrorKind::Decode);
  };
  std::size_t pos = 0;
  auto digits = [&](std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    pos += count;
    return true;
  };
  auto expect = [&](char a, char b = 0) {
    if (pos >= text.size() || (text[pos] != a && (b == 0 || text[pos] != b))) return false;
    ++pos;
    return true;
  };

  int year, month, day, hour, minute, second;
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day))
    return fail("bad date");
  if (!expect('T', 't')) return fail("missing T");
  if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') || !digits(2, second))
    return fail("bad clock time");
  // The month is checked first because daysInMonth relies on it. A second of 60 is refused, so
  // leap seconds do not parse.
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > daysInMonth(year, month)) return fail("day out of range");
  if (hour > 23 || minute > 59 || second > 59) return fail("clock time out of range");

  int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The worth of the next digit in nanoseconds: ".5" adds 5 * 100'000'000. After the ninth digit
    // it reaches 0, so further digits add nothing.
    int32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond nanoseconds are read and dropped.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail("empty fraction");
  }

  int32_t offset = 0;
  if (expect('Z', 'z')) {
    offset = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    int oh, om;
    if (!digits(2, oh) || !expect(':') || !digits(2, om)) return fail("bad offset");
    if (oh > 23 || om > 59) return fail("offset out of range");
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return fail("missing offset");
  }
  if (pos != text.size()) return fail("extra text after the time");

  Timestamp t;
  // The clock time is local, so the offset is subtracted to reach UTC: 1970-01-01T00:30:00+01:00
  // gives 1800 - 3600 = -1800.
  t.unixSeconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                  second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

std::string format12HourTime(const Timestamp::Civil& c) {
  // Hours 0 and 12 both show as 12: 00:05 is "12:05 AM" and 12:05 is "12:05 PM".
  const int h = c.hour % 12 == 0 ? 12 : c.hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", h, c.minute, c.hour < 12 ? "AM" : "PM");
  return buf;
}

// Months count from 1, and a number outside 1 to 12 gives an empty text. The result points to a
// constant, so the caller must not free it.
const char* shortMonthName(int month) {
  static constexpr const char* kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

const char* longMonthName(int month) {
  static constexpr const char* kNames[] = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

// Unlike months, weekdays count from 0, matching Civil::weekday.
const char* shortWeekdayName(int weekday) {
  static constexpr const char* kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return weekday >= 0 && weekday <= 6 ? kNames[weekday] : "";
}

}  // namespace parlenza::base
