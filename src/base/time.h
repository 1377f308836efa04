#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlenza::base {

/**
 * A point in time with nanosecond precision and the UTC offset it is shown in.
 * The default value is the zero time (0001-01-01T00:00:00Z), which means "unknown".
 * Two timestamps are equal when they name the same instant and offset.
 */
struct Timestamp {
  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t unixSeconds = kZeroUnixSeconds;
  int32_t nanos = 0;          // 0 .. 999'999'999
  int32_t offsetSeconds = 0;  // east of UTC

  /** The current time in the machine's local offset. */
  static Timestamp now();
  /** An instant shown in the machine's local offset at that instant. */
  static Timestamp fromUnix(int64_t seconds, int32_t nanos = 0);
  static Timestamp fromUnixWithOffset(int64_t seconds, int32_t nanos, int32_t offsetSeconds);

  bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  /** The same instant shown in the machine's local offset. */
  Timestamp toLocal() const;

  /** Civil fields in this timestamp's own offset. */
  struct Civil {
    int year, month, day, hour, minute, second, weekday /*0=Sunday*/, yearDay /*1..366*/;
  };
  Civil civil() const;

  /** The same clock time `days` calendar days earlier or later (same offset). */
  Timestamp addDays(int days) const;
  Timestamp addSeconds(int64_t seconds) const;

  bool operator==(const Timestamp&) const = default;
  /** Compares instants only. */
  bool before(const Timestamp& o) const;
  bool after(const Timestamp& o) const { return o.before(*this); }
};

/** RFC 3339 with fractional seconds to nanoseconds, trailing zeros dropped, the offset
 *  as +hh:mm or Z: 2025-12-13T11:27:02.1234567+01:00. The zero time is 0001-01-01T00:00:00Z. */
std::string formatRfc3339Nano(const Timestamp& t);
/** RFC 3339 with whole seconds: 2025-03-01T14:05:09+01:00. */
std::string formatRfc3339(const Timestamp& t);
/** Reads an RFC 3339 time (any fraction length up to 9 digits; Z or ±hh:mm), keeping its offset. */
Result<Timestamp> parseRfc3339(std::string_view text);

/** "9:41 AM": hour 1-12 without leading zero, two-digit minutes. */
std::string format12HourTime(const Timestamp::Civil& c);
/** English names. */
const char* shortMonthName(int month);      // "Jan"
const char* longMonthName(int month);       // "January"
const char* shortWeekdayName(int weekday);  // 0 = "Sun"

}  // namespace parlenza::base
