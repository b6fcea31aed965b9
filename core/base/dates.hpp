// Dates and instants: RFC 3339 text, ISO calendar dates and the local time zone.
// The local zone is the system's, unless a test installs another one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

namespace qv_core::dates {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;
using Seconds = std::chrono::sys_seconds;
using Date = date::year_month_day;

// An instant as it was written: the UTC instant and the offset it carried.
struct OffsetTime {
  Nanos instant;
  std::chrono::minutes offset{0};
};

// An instant of any year 0000-9999, exact: whole seconds and the nanoseconds
// past them are kept apart, since one count of nanoseconds only reaches the
// years 1677-2262. Orders and compares exactly, also against a `Nanos`.
struct Instant {
  Seconds seconds{};
  std::chrono::nanoseconds subsecond{0};  // 0 <= subsecond < 1 s

  Instant() = default;
  Instant(Seconds s, std::chrono::nanoseconds sub) : seconds(s), subsecond(sub) {}
  Instant(Nanos t);  // NOLINT: implicit on purpose; every Nanos fits exactly

  friend auto operator<=>(const Instant&, const Instant&) = default;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// The same instant as a nanosecond count; none when it lies outside the years
// that count reaches.
std::optional<Nanos> to_nanos(const Instant& t);

// The nanosecond count nearest to `t`: exact inside the years 1677-2262, the
// first or last count it reaches outside them, so order against it is kept.
Nanos clamp_to_nanos(const Instant& t);

// An exact instant as it was written, of any year: the instant in UTC and the
// offset it carried. Compares exactly, offset included.
struct OffsetInstant {
  Instant instant;
  std::chrono::minutes offset{0};

  OffsetInstant() = default;
  OffsetInstant(Instant t, std::chrono::minutes off) : instant(t), offset(off) {}
  OffsetInstant(const OffsetTime& t) : instant(t.instant), offset(t.offset) {}  // NOLINT: every OffsetTime fits

  friend bool operator==(const OffsetInstant&, const OffsetInstant&) = default;
};

enum class Separator { strict, relaxed };

// RFC 3339 date-time: "2025-01-06T09:00:00Z", "...t...z", fractions of any
// length (digits past the ninth dropped), "+01:00"/"-05:30" offsets. `relaxed`
// also takes a space for the "T". An instant outside the years a `Nanos` holds
// does not read (it is never wrapped); `parse_instant` reads those too.
std::optional<OffsetTime> parse_rfc3339(std::string_view s, Separator sep = Separator::strict);

// The same text as an exact instant in UTC, for any year 0000-9999. None when
// the text does not read, or when the instant in UTC falls outside the years
// 0000-9999 (it could not be written back as RFC 3339).
std::optional<Instant> parse_instant(std::string_view s, Separator sep = Separator::strict);

// The same text as an exact instant with the offset it was written with, for
// any year the text can spell (0000-9999 at its own offset). None when the
// text does not read.
std::optional<OffsetInstant> parse_offset_instant(std::string_view s, Separator sep = Separator::strict);

// RFC 3339 in UTC with "Z", the fraction only when it is not zero, in 3, 6 or
// 9 digits: "2300-01-01T00:00:00Z", "2025-02-03T09:00:00.500Z".
std::string format_instant(const Instant& t);

// "2025-01-06T09:00:00Z" (UTC, whole seconds).
std::string format_utc(Seconds t);
// Whole seconds at the given offset: "2025-01-06T10:00:00+01:00", "Z" for zero.
std::string format_with_offset(Seconds t, std::chrono::minutes offset);

// The instant at the offset it carries: whole seconds, then a fraction only
// when it is not zero (3, 6 or 9 digits, the fewest that hold it), then the
// offset, "Z" for zero: "2026-03-02T16:30:00.500+01:00".
std::string format_offset_time(const OffsetTime& t);
// The same for an instant of any year.
std::string format_offset_instant(const OffsetInstant& t);

// `t` with the local zone's offset at `t`.
OffsetTime local_offset_time(Nanos t);

// ISO calendar date "2024-03-01" (exactly four digits, two, two; a real date).
std::optional<Date> parse_date(std::string_view s);
std::string format_date(Date d);

// The zone local dates are computed in: the one a test installed, else $TZ
// when it names a known zone, else the system's, else UTC.
const date::time_zone& local_zone();
// Installs a zone by IANA name for tests; an empty name restores the system's.
// Returns false when the name is unknown.
bool set_local_zone(std::string_view name);

// Offset of the local zone at `t`.
std::chrono::minutes local_offset(Nanos t);
// Calendar date of `t` in the local zone.
Date local_date(Nanos t);
Date local_date(Seconds t);
// Local time of day at `t` as minutes after midnight.
int local_minutes_of_day(Nanos t);
int local_minutes_of_day(Seconds t);
// The instant of local midnight starting `d` (the first valid time of that day).
Nanos local_midnight(Date d);
// The local time at `t` with its offset, whole seconds ("Z" for zero offset).
std::string format_local(Nanos t);

Nanos now();

}  // namespace qv_core::dates
