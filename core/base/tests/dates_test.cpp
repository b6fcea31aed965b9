/*
 * Checks how RFC 3339 text turns into instants, offsets and calendar dates and back again. Table
 * loops parse a text, then format the result and compare it with the expected UTC form, so reading
 * and writing are tested against each other. Instant covers years 0000 to 9999, while Nanos covers
 * only what a nanosecond count can hold. The local-time test depends on the installed zone, which
 * is state shared beyond the test, so a guard is set up before any local call.
 */
#include "base/dates.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace qv_core::dates {
namespace {

using namespace std::chrono;

// Uses EXPECT because a fatal ASSERT returns from its function and cannot be used in a
// constructor. The destructor calls set_local_zone again at scope end, also when a failed ASSERT
// leaves the test early.
struct ZoneGuard {
  explicit ZoneGuard(const char* name) { EXPECT_TRUE(set_local_zone(name)); }
  ~ZoneGuard() { set_local_zone(""); }
};

TEST(Dates, rfc3339_accepts_the_forms_servers_send) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: rejected
    int offset_minutes;
  };
  // 10:30 at +01:30 is 09:00 UTC with an offset of 90 minutes. Lower-case t and z are accepted,
  // but seconds, a zone and the colon in the offset are required, and trailing text is refused.
  const Case cases[] = {
      {"2025-01-06T09:00:00Z", "2025-01-06T09:00:00Z", 0},
      {"2025-01-06t09:00:00z", "2025-01-06T09:00:00Z", 0},
      {"2025-01-06T10:30:00+01:30", "2025-01-06T09:00:00Z", 90},
      {"2025-01-06T04:00:00-05:00", "2025-01-06T09:00:00Z", -300},
      {"2025-01-06T09:00:00.123456789123Z", "2025-01-06T09:00:00Z", 0},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 0},
      {"2025-02-29T00:00:00Z", nullptr, 0},
      {"2025-01-06 09:00:00Z", nullptr, 0},
      {"2025-01-06T09:00:00", nullptr, 0},
      {"2025-01-06T09:00Z", nullptr, 0},
      {"2025-01-06T24:00:00Z", nullptr, 0},
      {"2025-01-06T09:00:00+0100", nullptr, 0},
      {"2025-01-06T09:00:00Z ", nullptr, 0},
      {"2025-01-06T09:00:00.Z", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    if (!c.utc) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    // Flooring to seconds drops the fraction, so the row with twelve fraction digits checks
    // acceptance only.
    EXPECT_EQ(format_utc(floor<seconds>(t->instant)), c.utc) << c.text;
    EXPECT_EQ(t->offset.count(), c.offset_minutes) << c.text;
  }
  EXPECT_TRUE(parse_rfc3339("2025-01-06 09:00:00Z", Separator::relaxed));
  auto frac = parse_rfc3339("2025-01-06T09:00:00.5Z");
  EXPECT_EQ((frac->instant - floor<seconds>(frac->instant)).count(), 500'000'000);
}

// Instants far from today read exactly, in order, and write back unchanged;
// the nanosecond count never wraps: what it cannot hold does not read.
TEST(Dates, instants_of_every_year_read_order_and_write_back) {
  struct Case {
    const char* text;
    const char* written;  // as written back in UTC
    bool fits_nanos;
  };
  // Rows must stay in ascending time order, because the loop compares neighbours. The fits_nanos
  // flag flips at the ends of a signed 64-bit count: ...854775807Z is its maximum, and one
  // nanosecond more no longer fits. Fractions are written back in groups of three digits, so .5
  // becomes .500.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", false},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", false},
      {"1677-01-01T00:00:00Z", "1677-01-01T00:00:00Z", false},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z", true},
      {"1970-01-01T00:00:00.5+01:00", "1969-12-31T23:00:00.500Z", true},
      {"2025-03-06T10:00:00Z", "2025-03-06T10:00:00Z", true},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z", true},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z", false},
      {"2262-12-31T23:59:59.999999Z", "2262-12-31T23:59:59.999999Z", false},
      {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z", false},
      {"4050-03-06T12:00:00+02:00", "4050-03-06T10:00:00Z", false},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", false},
  };
  std::optional<Instant> previous;
  for (const auto& c : cases) {
    auto t = parse_instant(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(format_instant(*t), c.written) << c.text;
    if (previous) {
      EXPECT_LT(*previous, *t) << c.text;
    }
    previous = t;
    auto ns = parse_rfc3339(c.text);
    EXPECT_EQ(bool(ns), c.fits_nanos) << c.text;
    if (ns) {
      EXPECT_EQ(Instant(ns->instant), *t) << c.text;
    }
  }
  // UTC years outside 0000-9999 could not be written back
  EXPECT_FALSE(parse_instant("0000-01-01T00:30:00+01:00"));
  // 23:30 at -01:00 is 00:30 UTC on 1 January 10000, so the UTC year decides, not the written one.
  EXPECT_FALSE(parse_instant("9999-12-31T23:30:00-01:00"));
  // Both ends, the epoch and the nanosecond before it must survive the trip through Instant; at -1
  // a rounding toward zero would show.
  for (Nanos edge : {Nanos::min(), Nanos::max(), Nanos{}, Nanos{nanoseconds{-1}}}) {
    const Instant exact(edge);
    ASSERT_TRUE(to_nanos(exact));
    EXPECT_EQ(*to_nanos(exact), edge);
    EXPECT_EQ(exact, edge);
  }
  // One nanosecond below Nanos::min(), the mirror of the 854775808 row above.
  EXPECT_FALSE(parse_rfc3339("1677-09-21T00:12:43.145224191Z"));
}

TEST(Dates, writes_offsets_and_dates) {
  const auto t = sys_days{year{2025} / 1 / 6} + hours{9};
  EXPECT_EQ(format_with_offset(t, minutes{60}), "2025-01-06T10:00:00+01:00");
  // 09:00 less 330 minutes is 03:30, and the single minus sign covers hours and minutes alike.
  EXPECT_EQ(format_with_offset(t, minutes{-330}), "2025-01-06T03:30:00-05:30");
  EXPECT_EQ(format_date(Date{date::year{2024}, date::month{3}, date::day{1}}), "2024-03-01");
  EXPECT_TRUE(parse_date("2024-02-29"));
  for (const char* bad : {"2023-02-29", "2024-3-01", "2024-03-01T00:00:00Z", "", "20240301"})
    EXPECT_FALSE(parse_date(bad)) << bad;
}

TEST(Dates, local_dates_follow_the_installed_zone) {
  ZoneGuard zone("Europe/Warsaw");
  // 23:30 UTC on 31 March 2024 is already 1 April in Warsaw (summer time, +2).
  const auto t = Nanos{sys_days{year{2024} / 3 / 31} + hours{23} + minutes{30}};
  EXPECT_EQ(format_date(local_date(t)), "2024-04-01");
  EXPECT_EQ(local_offset(t).count(), 120);
  EXPECT_EQ(format_local(t), "2024-04-01T01:30:00+02:00");
  // 01:30 local is 1 * 60 + 30 = 90 minutes by the clock.
  EXPECT_EQ(local_minutes_of_day(t), 90);
  // Midnight of the day the clocks went forward is still 00:00 local (+1).
  EXPECT_EQ(format_utc(floor<seconds>(local_midnight(Date{date::year{2024} / 3 / 31}))), "2024-03-30T23:00:00Z");

  // Changes the zone while the guard is alive: the same instant now falls on 31 March, and a zero
  // offset is written as Z rather than +00:00.
  ASSERT_TRUE(set_local_zone("UTC"));
  EXPECT_EQ(format_local(t), "2024-03-31T23:30:00Z");
  EXPECT_FALSE(set_local_zone("Nowhere/Atlantis"));
}

}  // namespace
}  // namespace qv_core::dates
