/*
 * Checks RFC 3339 parsing and formatting, calendar fields, day arithmetic, ordering and local
 * zones of a timestamp made of Unix seconds, nanoseconds and a UTC offset. The seconds always name
 * the instant in UTC, and the offset only changes how it is shown. Most tests parse a text, apply
 * one operation and compare either fields or the formatted text. The local zone test changes the
 * process-wide TZ variable through a guard object that puts it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/time.h"

namespace parlenza::base {
namespace {

struct RoundTripCase {
  const char* text;
  int64_t unixSeconds;
  int32_t nanos;
  int32_t offset;
};

TEST(TimeTest, Rfc3339RoundTripKeepsOffsetAndFraction) {
  // The seconds have the offset taken out: 11:27:02+01:00 is stored as 10:27:02 UTC with offset
  // 3600. The fraction counts forward even before 1970, so one nanosecond before the epoch is -1
  // seconds plus 999999999 nanos. Formatting must return the exact input, so the texts carry no
  // trailing zeros in the fraction.
  const RoundTripCase cases[] = {
      {"2025-12-13T11:27:02.1234567+01:00", 1765621622, 123456700, 3600},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0},
      {"2026-01-01T00:00:00.5+05:30", 1767205800, 500000000, 19800},
      {"2025-07-04T09:05:00.000000001-08:00", 1751648700, 1, -28800},
      {"0001-01-01T00:00:00Z", Timestamp::kZeroUnixSeconds, 0, 0},
      {"1969-12-31T23:59:59.999999999Z", -1, 999999999, 0},
      {"9999-12-31T23:59:59-23:59", 253402387139, 0, -86340},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseRfc3339(c.text);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->unixSeconds, c.unixSeconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offsetSeconds, c.offset);
    EXPECT_EQ(formatRfc3339Nano(*t), c.text);
  }
}

TEST(TimeTest, ZeroTimeAndWholeSecondForm) {
  // "Zero" means the start of year 1, which is also the default value; the Unix epoch is an
  // ordinary time.
  const Timestamp zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(formatRfc3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseRfc3339("0001-01-01T00:00:00Z").value(), zero);
  EXPECT_FALSE(Timestamp::fromUnixWithOffset(0, 0, 0).isZero());

  const auto t = parseRfc3339("2025-03-01T14:05:09.987+01:00").value();
  // The fraction is dropped, not rounded: .987 leaves the second at 09.
  EXPECT_EQ(formatRfc3339(t), "2025-03-01T14:05:09+01:00");
  // Extra fraction digits are accepted and cut at nanoseconds; lower-case t/z too.
  EXPECT_EQ(parseRfc3339("2025-03-01t14:05:09.1234567891z")->nanos, 123456789);
}

TEST(TimeTest, MalformedTextIsADecodeError) {
  // Nearly every text breaks a single rule: a missing offset, 29 February outside a leap year,
  // hour 24, a point without digits, an offset without its colon, trailing characters, or a sign
  // in place of a digit. An offset of +24:00 fails, although 23:59 is accepted in the round-trip
  // cases.
  for (const char* bad :
       {"", "2025-12-13", "2025-12-13T11:27:02", "2025-12-13 11:27:02Z", "2025-13-01T00:00:00Z",
        "2025-02-29T00:00:00Z", "2025-04-31T00:00:00Z", "2025-01-01T24:00:00Z",
        "2025-01-01T00:60:00Z", "2025-01-01T00:00:00.Z", "2025-01-01T00:00:00+0100",
        "2025-01-01T00:00:00+24:00", "2025-01-01T00:00:00Zjunk", "20250101T000000Z",
        "2025-1-01T00:00:00Z", "+025-01-01T00:00:00Z"}) {
    auto r = parseRfc3339(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::Decode);
  }
}

TEST(TimeTest, CivilFieldsInTheTimestampsOwnOffset) {
  // Weekdays count from 0 for Sunday and yearDay from 1, so 29 February is day 31 + 29 = 60.
  auto c = parseRfc3339("2024-02-29T23:59:59Z")->civil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.hour, 23);
  EXPECT_EQ(c.weekday, 4);  // Thursday
  EXPECT_EQ(c.yearDay, 60);

  // The same instant seen from +05:30 is already Friday 1 March.
  const auto utc = parseRfc3339("2024-02-29T23:59:59Z").value();
  // Only the offset differs from the parsed value: 23:59:59 plus 5:30 is 05:29:59 on the next day,
  // which moves day, month and weekday together.
  c = Timestamp::fromUnixWithOffset(utc.unixSeconds, 0, 19800).civil();
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 5);
  EXPECT_EQ(c.minute, 29);
  EXPECT_EQ(c.weekday, 5);

  c = Timestamp().civil();
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.weekday, 1);  // 1 January of year 1 was a Monday
  EXPECT_EQ(c.yearDay, 1);

  c = parseRfc3339("2023-12-31T12:00:00-08:00")->civil();
  EXPECT_EQ(c.yearDay, 365);
  EXPECT_EQ(c.weekday, 0);
}

TEST(TimeTest, AddDaysKeepsClockTimeAndOffset) {
  // 28 February is day 59 of 2024, so going back 59 days reaches 31 December 2023. Going forward
  // 366 days crosses the leap day and returns to the same date a year later.
  const auto t = parseRfc3339("2024-02-28T09:41:00.25-08:00").value();
  EXPECT_EQ(formatRfc3339Nano(t.addDays(1)), "2024-02-29T09:41:00.25-08:00");
  EXPECT_EQ(formatRfc3339Nano(t.addDays(2)), "2024-03-01T09:41:00.25-08:00");
  EXPECT_EQ(formatRfc3339Nano(t.addDays(366)), "2025-02-28T09:41:00.25-08:00");
  EXPECT_EQ(formatRfc3339Nano(t.addDays(-59)), "2023-12-31T09:41:00.25-08:00");
  // 09:41:00 is 34860 seconds after midnight; one second more crosses into the day before, and the
  // quarter second is kept.
  EXPECT_EQ(formatRfc3339Nano(t.addSeconds(-34861)), "2024-02-27T23:59:59.25-08:00");
}

// Two timestamps can be neither before nor after one another and still be unequal, so code that
// sorts or looks for duplicates must not treat these checks as interchangeable.
TEST(TimeTest, OrderingComparesInstantsEqualityAlsoTheOffset) {
  const auto a = parseRfc3339("2025-01-01T10:00:00+01:00").value();
  const auto b = parseRfc3339("2025-01-01T09:00:00Z").value();  // same instant
  EXPECT_FALSE(a.before(b));
  EXPECT_FALSE(a.after(b));
  EXPECT_NE(a, b);
  const auto later = parseRfc3339("2025-01-01T09:00:00.000000001Z").value();
  EXPECT_TRUE(b.before(later));
  EXPECT_TRUE(later.after(a));
}

TEST(TimeTest, TwelveHourClockAndNames) {
  // Hour 0 and hour 12 both print as 12, and later hours lose 12, so 13:07 becomes 1:07 PM. The
  // hour has no leading zero, the minute keeps two digits.
  const std::pair<std::pair<int, int>, const char*> cases[] = {
      {{9, 41}, "9:41 AM"},  {{0, 5}, "12:05 AM"}, {{23, 59}, "11:59 PM"},
      {{12, 0}, "12:00 PM"}, {{13, 7}, "1:07 PM"}, {{11, 59}, "11:59 AM"},
  };
  for (const auto& [hm, text] : cases) {
    Timestamp::Civil c{};
    c.hour = hm.first;
    c.minute = hm.second;
    EXPECT_EQ(format12HourTime(c), text);
  }
  // Months are numbered from 1 and weekdays from 0. A number out of range gives an empty string,
  // not a null pointer.
  EXPECT_STREQ(shortMonthName(1), "Jan");
  EXPECT_STREQ(shortMonthName(12), "Dec");
  EXPECT_STREQ(longMonthName(9), "September");
  EXPECT_STREQ(shortWeekdayName(0), "Sun");
  EXPECT_STREQ(shortWeekdayName(6), "Sat");
  EXPECT_STREQ(shortMonthName(13), "");
  EXPECT_STREQ(shortWeekdayName(-1), "");
}

/** Runs the test body with the process's local zone set to a POSIX TZ rule. */
class LocalZone {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer from
  // getenv. tzset makes the C library pick up the new rule. The environment belongs to the whole
  // process, so no other thread should read it meanwhile.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, so the destructor can remove the variable again and not
  // leave it set to an empty text.
  std::optional<std::string> old_;
};

TEST(TimeTest, LocalTimesUseTheMachinesOffset) {
  {
    // POSIX rules give the time to add to local time to reach UTC, so the sign is reversed:
    // "IST-05:30" lies east of Greenwich, at +19800 seconds.
    LocalZone zone("IST-05:30");
    const auto now = Timestamp::now();
    EXPECT_EQ(now.offsetSeconds, 19800);
    const auto local = parseRfc3339("2024-02-29T23:59:59Z")->toLocal();
    EXPECT_EQ(formatRfc3339Nano(local), "2024-03-01T05:29:59+05:30");
  }
  {
    // By the same rule +08 means eight hours behind UTC, so 17:05 UTC shows as 09:05.
    LocalZone zone("PST+08");
    EXPECT_EQ(formatRfc3339(Timestamp::fromUnix(1751648700)), "2025-07-04T09:05:00-08:00");
  }
  {
    LocalZone zone("UTC0");
    const auto now = Timestamp::now();
    EXPECT_EQ(now.offsetSeconds, 0);
    EXPECT_EQ(formatRfc3339(now).back(), 'Z');
    // now() is the real clock, not a fixed value.
    EXPECT_NEAR(static_cast<double>(now.unixSeconds), static_cast<double>(std::time(nullptr)), 5);
  }
}

}  // namespace
}  // namespace parlenza::base
