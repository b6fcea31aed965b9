#include "calendar/workdays.hpp"

#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"

namespace qv_core::workdays {
namespace {

using calendar::Calendar;

Date ymd(int y, unsigned m, unsigned d) { return Date{date::year{y}, date::month{m}, date::day{d}}; }

Calendar with(calendar::Holidays holidays) {
  return Calendar{.hours = std::nullopt, .holidays = std::move(holidays), .start = std::nullopt};
}

// Each test fixes the zone and the locale and starts from the built-in rules.
class WorkdaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    ASSERT_TRUE(m_locale.ok());
    calendar::set(Calendar{});
  }
  void TearDown() override {
    dates::set_local_zone("");
    calendar::set(Calendar{});
  }

  qv_test::ScopedLocale m_locale{"C.UTF-8"};
};

TEST_F(WorkdaysTest, counts_across_weekends_and_holidays) {
  struct Case {
    Date from, to;
    std::uint32_t count;
  };
  const Case cases[] = {
      {ymd(2025, 1, 3), ymd(2025, 1, 6), 0},     // Friday to a Monday holiday
      {ymd(2025, 1, 3), ymd(2025, 1, 7), 1},     // ... to Tuesday
      {ymd(2025, 1, 6), ymd(2025, 1, 6), 0},     // empty range
      {ymd(2025, 1, 10), ymd(2025, 1, 3), 0},    // reversed range
      {ymd(2025, 3, 7), ymd(2025, 3, 9), 0},     // Friday to Sunday
      {ymd(2025, 3, 7), ymd(2025, 3, 14), 5},    // one ordinary week
      {ymd(2025, 3, 9), ymd(2025, 3, 10), 1},    // the last day counts
      {ymd(2025, 3, 10), ymd(2025, 3, 11), 1},   // the first day does not
      {ymd(2025, 4, 17), ymd(2025, 4, 22), 2},   // Good Friday works, Easter Monday not
      {ymd(2025, 6, 18), ymd(2025, 6, 20), 1},   // Corpus Christi
      {ymd(2024, 12, 23), ymd(2024, 12, 26), 1}, // 2024: the 24th works
      {ymd(2025, 12, 23), ymd(2025, 12, 29), 1}, // 2025: the 24th is off too
      {ymd(2023, 12, 31), ymd(2024, 12, 31), 252},
      {ymd(2024, 12, 31), ymd(2025, 12, 31), 251},
      {ymd(2025, 12, 31), ymd(2026, 12, 31), 253},  // Saturday holidays are not made up
  };
  for (const auto& c : cases)
    EXPECT_EQ(workdays_between(c.from, c.to), c.count)
        << dates::format_date(c.from) << " .. " << dates::format_date(c.to);
}

TEST_F(WorkdaysTest, counts_follow_the_installed_calendar) {
  struct Case {
    calendar::Holidays holidays;
    std::uint32_t count;  // Friday 3 January 2025 to Friday 10 January 2025
  };
  const Case cases[] = {
      {calendar::Polish{}, 4},
      {calendar::NoHolidays{}, 5},
      {calendar::Days{{ymd(2025, 1, 8), ymd(2025, 1, 11)}}, 4},  // a Saturday in the set changes nothing
      {calendar::Country{.code = "DE", .region = std::nullopt, .dates = {}, .years = {}}, 5},
      {calendar::Country{.code = "PL", .region = std::nullopt, .dates = {ymd(2025, 1, 9)}, .years = {2025}}, 4},
  };
  for (const auto& c : cases) {
    calendar::set(with(c.holidays));
    EXPECT_EQ(workdays_between(ymd(2025, 1, 3), ymd(2025, 1, 10)), c.count) << c.holidays.index();
  }
}

TEST_F(WorkdaysTest, excepted_dates_are_not_counted) {
  const Date from = ymd(2025, 3, 7), to = ymd(2025, 3, 14);  // five working days
  struct Case {
    std::vector<Date> except;
    std::uint32_t count;
  };
  const Case cases[] = {
      {{}, 5},
      {{to}, 4},
      {{to, to}, 4},                          // listed twice, subtracted once
      {{ymd(2025, 3, 12), to}, 3},            // order does not matter
      {{to, ymd(2025, 3, 12)}, 3},
      {{ymd(2025, 3, 8)}, 5},                 // a Saturday
      {{from}, 5},                            // the first date is never counted anyway
      {{ymd(2025, 3, 17)}, 5},                // outside the range
  };
  for (const auto& c : cases) EXPECT_EQ(workdays_between_except(from, to, c.except), c.count) << c.except.size();
  EXPECT_EQ(workdays_between_except(to, from, std::vector<Date>{}), 0u);
}

TEST_F(WorkdaysTest, instants_are_counted_by_their_local_dates) {
  const auto at = [](const char* text) { return dates::parse_rfc3339(text)->instant; };
  struct Case {
    const char* zone;
    const char* from;
    const char* to;
    std::uint32_t count;
  };
  const Case cases[] = {
      // 23:30 UTC on Monday 6 January is already Tuesday in Warsaw
      {"Europe/Warsaw", "2025-01-03T12:00:00Z", "2025-01-06T23:30:00Z", 1},
      {"UTC", "2025-01-03T12:00:00Z", "2025-01-06T23:30:00Z", 0},
      {"America/New_York", "2025-01-08T03:00:00Z", "2025-01-08T20:00:00Z", 1},  // Tue 22:00 to Wed 15:00
      {"Europe/Warsaw", "2025-01-08T03:00:00Z", "2025-01-08T20:00:00Z", 0},
      {"Europe/Warsaw", "2025-01-10T09:00:00Z", "2025-01-08T09:00:00Z", 0},     // reversed
      {"Europe/Warsaw", "2025-03-28T12:00:00Z", "2025-03-31T12:00:00Z", 1},     // across the clock change
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(dates::set_local_zone(c.zone));
    EXPECT_EQ(working_days_except(at(c.from), at(c.to), dates::local_zone(), {}), c.count)
        << c.zone << " " << c.from << " .. " << c.to;
  }
  const Date wednesday = ymd(2025, 1, 8);
  EXPECT_EQ(working_days_except(at("2025-01-06T12:00:00Z"), at("2025-01-09T12:00:00Z"),
                                *date::locate_zone("Europe/Warsaw"), std::span<const Date>(&wednesday, 1)),
            2u);  // Tuesday and Thursday
}

TEST_F(WorkdaysTest, next_workday_skips_weekends_and_holidays) {
  struct Case {
    calendar::Holidays holidays;
    Date day, next;
  };
  const Case cases[] = {
      {calendar::Polish{}, ymd(2025, 3, 7), ymd(2025, 3, 10)},    // Friday to Monday
      {calendar::Polish{}, ymd(2025, 3, 8), ymd(2025, 3, 10)},    // Saturday to Monday
      {calendar::Polish{}, ymd(2025, 3, 10), ymd(2025, 3, 11)},
      {calendar::Polish{}, ymd(2025, 1, 3), ymd(2025, 1, 7)},     // Monday 6 January is off
      {calendar::Polish{}, ymd(2025, 4, 18), ymd(2025, 4, 22)},   // Easter Monday
      {calendar::Polish{}, ymd(2025, 12, 23), ymd(2025, 12, 29)},
      {calendar::Polish{}, ymd(2024, 12, 23), ymd(2024, 12, 24)},
      {calendar::Polish{}, ymd(2025, 12, 31), ymd(2026, 1, 2)},
      {calendar::NoHolidays{}, ymd(2025, 1, 3), ymd(2025, 1, 6)},
      {calendar::Days{{ymd(2025, 3, 10), ymd(2025, 3, 11)}}, ymd(2025, 3, 7), ymd(2025, 3, 12)},
      {calendar::Polish{}, ymd(32767, 12, 31), ymd(32767, 12, 31)},  // the date range runs out
  };
  for (const auto& c : cases) {
    calendar::set(with(c.holidays));
    EXPECT_EQ(next_workday(c.day), c.next) << dates::format_date(c.day);
  }
}

TEST_F(WorkdaysTest, parse_reads_rfc3339_with_its_offset) {
  const auto t = parse("2025-01-06T10:30:00+01:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->offset, std::chrono::minutes{90});
  EXPECT_EQ(dates::format_utc(std::chrono::floor<std::chrono::seconds>(t->instant)), "2025-01-06T09:00:00Z");
  for (const char* bad : {"", "2025-01-06", "2025-01-06T10:30:00", "yesterday", "2025-13-01T00:00:00Z"})
    EXPECT_FALSE(parse(bad)) << bad;
}

}  // namespace
}  // namespace qv_core::workdays
