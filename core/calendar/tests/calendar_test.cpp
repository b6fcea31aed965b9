/*
 * Tests the working-day calendar: the Polish holiday rules, the other holiday forms, the readers
 * for locale names and start times, loading from calendar.json, and the installed calendar that
 * the whole process shares. set() replaces that shared calendar, while current(), day_hours() and
 * off_days() read it, so the fixture puts a default one back after each test. Many tests are
 * tables of input and expected answer run in one loop, with the input or case name printed on
 * failure. The first test depends on running before any set() call.
 */
#include "calendar/calendar.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tests/test_support.hpp"

namespace qv_core::calendar {
namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date{date::year{y}, date::month{m}, date::day{d}}; }

// A country without downloaded data.
Country bare(const char* code) { return Country{.code = code, .region = std::nullopt, .dates = {}, .years = {}}; }

// Every test runs in a fixed zone and locale, so the machine's settings
// cannot change an answer.
class CalendarTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no case runs in a zone or locale
  // other than the intended one. TearDown still runs afterwards.
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    ASSERT_TRUE(m_locale.ok());
  }
  // Leaves default contents for the next test. It also means that a calendar has been installed
  // from then on, so the nothing-installed state can be seen only by the first test of the
  // process.
  void TearDown() override {
    dates::set_local_zone("");
    set(Calendar{});
  }

  // Opening the stream truncates the file, so a second call replaces the first text instead of
  // adding to it. The stream closes when the function returns, which gets the text onto disk
  // before a following load() reads it. Binary mode keeps the bytes exact for the comparison with
  // a damaged file.
  void write_file(const std::string& text) {
    std::ofstream out(m_dir / "calendar.json", std::ios::binary);
    out << text;
  }

  // GoogleTest builds a new fixture object for each test, so the locale is already switched when
  // SetUp asks whether that worked, and each test gets its own directory object.
  qv_test::ScopedLocale m_locale{"pl_PL.UTF-8"};
  qv_test::TempDir m_dir;
};

// Runs first in this program: nothing has been installed yet.
TEST_F(CalendarTest, current_before_any_set_is_a_fresh_default_each_time) {
  // Both handles are held at the same time on purpose: if the first were released early, the
  // second calendar could land at the same address and the pointer comparison would mean nothing.
  const Handle a = current();
  const Handle b = current();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, Calendar{});
  EXPECT_FALSE(a->hours);
  EXPECT_FALSE(a->start);
  EXPECT_TRUE(std::holds_alternative<Polish>(a->holidays));
  // With no hours set, a working day counts as 8 hours.
  EXPECT_EQ(day_hours(), 8.0);
}

TEST_F(CalendarTest, set_replaces_the_calendar_and_old_handles_stay_valid) {
  set(Calendar{.hours = 6.0, .holidays = NoHolidays{}, .start = std::nullopt});
  // This handle is kept across the second set() below. It must still show 6.0 hours and no
  // holidays afterwards, so replacing the calendar may neither change nor free an object that a
  // reader holds.
  const Handle before = current();
  // Once a calendar is installed, repeated calls share one object, unlike the fresh defaults of
  // the test above.
  EXPECT_EQ(current().get(), before.get());
  set(Calendar{.hours = 7.5, .holidays = Days{{ymd(2025, 3, 3)}}, .start = TimeOfDay{8, 30}});
  EXPECT_EQ(before->hours, 6.0);
  EXPECT_TRUE(std::holds_alternative<NoHolidays>(before->holidays));
  EXPECT_EQ(day_hours(), 7.5);
  EXPECT_TRUE(current()->is_holiday(ymd(2025, 3, 3)));
}

TEST_F(CalendarTest, easter_sunday_over_many_years) {
  // The years include both ends of the possible range: 22 March (2285) is the earliest date for
  // Easter and 25 April (1943 and 2038) the latest.
  const std::pair<int, Date> cases[] = {
      {1943, ymd(1943, 4, 25)}, {1961, ymd(1961, 4, 2)},  {2000, ymd(2000, 4, 23)}, {2008, ymd(2008, 3, 23)},
      {2019, ymd(2019, 4, 21)}, {2024, ymd(2024, 3, 31)}, {2025, ymd(2025, 4, 20)}, {2026, ymd(2026, 4, 5)},
      {2027, ymd(2027, 3, 28)}, {2038, ymd(2038, 4, 25)}, {2285, ymd(2285, 3, 22)},
  };
  for (const auto& [year, expected] : cases) EXPECT_EQ(easter_sunday(year), expected) << year;
}

// The movable days follow from Easter Sunday: Easter Monday is one day later and Corpus Christi 60
// days later. For 2025, Easter is 20 April, which gives 21 April and 19 June; for 2024, 31 March
// gives 1 April and 30 May.
TEST_F(CalendarTest, polish_holidays_fixed_and_movable) {
  struct Case {
    Date day;
    bool holiday;
  };
  const Case cases[] = {
      // fixed days in several years
      {ymd(2023, 1, 1), true},     {ymd(2024, 1, 6), true},    {ymd(2025, 5, 1), true},
      {ymd(2026, 5, 3), true},     {ymd(2027, 8, 15), true},   {ymd(2028, 11, 1), true},
      {ymd(2029, 11, 11), true},   {ymd(2030, 12, 25), true},  {ymd(2031, 12, 26), true},
      // Christmas Eve only from 2025 on
      {ymd(2023, 12, 24), false},  {ymd(2024, 12, 24), false}, {ymd(2025, 12, 24), true},
      {ymd(2031, 12, 24), true},
      // Easter Monday and Corpus Christi
      {ymd(2024, 4, 1), true},     {ymd(2024, 5, 30), true},   {ymd(2025, 4, 21), true},
      {ymd(2025, 6, 19), true},    {ymd(2026, 4, 6), true},    {ymd(2026, 6, 4), true},
      {ymd(2027, 3, 29), true},    {ymd(2027, 5, 27), true},   {ymd(2038, 4, 26), true},
      {ymd(2038, 6, 24), true},
      // Easter Sunday and Pentecost are Sundays and not listed; neighbours are plain days
      {ymd(2025, 4, 20), false},   {ymd(2025, 6, 8), false},   {ymd(2025, 4, 22), false},
      {ymd(2025, 6, 20), false},   {ymd(2025, 1, 2), false},   {ymd(2025, 5, 2), false},
      {ymd(2025, 11, 10), false},  {ymd(2024, 2, 29), false},
  };
  for (const auto& c : cases) EXPECT_EQ(polish_holiday(c.day), c.holiday) << dates::format_date(c.day);
}

TEST_F(CalendarTest, holiday_forms) {
  const Country de{.code = "DE", .region = std::nullopt, .dates = {ymd(2025, 10, 3)}, .years = {2025}};
  // The list holds 14 March, which the built-in Polish rules do not have, and leaves out 1
  // January, which they do. The answer therefore shows whether the list or the rules were used.
  const Country pl{.code = "PL", .region = std::nullopt, .dates = {ymd(2025, 3, 14)}, .years = {2025}};
  struct Case {
    Holidays holidays;
    Date day;
    bool holiday;
  };
  const Case cases[] = {
      {Polish{}, ymd(2025, 12, 24), true},
      {NoHolidays{}, ymd(2025, 12, 25), false},
      {Days{{ymd(2025, 3, 8)}}, ymd(2025, 3, 8), true},  // a Saturday: the weekday is not looked at
      {Days{{ymd(2025, 3, 8)}}, ymd(2025, 1, 1), false},
      {de, ymd(2025, 10, 3), true},
      {de, ymd(2025, 1, 1), false},   // covered year: the downloaded list only
      {de, ymd(2026, 10, 2), false},  // uncovered year: no holidays outside Poland
      {de, ymd(2026, 1, 1), false},
      {pl, ymd(2025, 3, 14), true},
      {pl, ymd(2025, 1, 1), false},   // covered year, not in the list
      {pl, ymd(2026, 1, 1), true},    // uncovered year: built-in rules
      {pl, ymd(2026, 4, 6), true},
      {pl, ymd(2026, 3, 13), false},
  };
  for (const auto& c : cases) {
    const Calendar cal{.hours = std::nullopt, .holidays = c.holidays, .start = std::nullopt};
    // The index tells which holiday form the failing row used, since the variant itself is not
    // printed.
    EXPECT_EQ(cal.is_holiday(c.day), c.holiday) << c.holidays.index() << " " << dates::format_date(c.day);
  }
}

TEST_F(CalendarTest, calendars_compare_by_hours_start_and_holidays) {
  const Calendar base{.hours = 7.5, .holidays = Days{{ymd(2025, 1, 2)}}, .start = TimeOfDay{8, 0}};
  Calendar same = base;
  EXPECT_EQ(base, same);
  // Each step below differs from base in one field only, so an equality that forgot a field would
  // fail at that field's check.
  Calendar other = base;
  other.hours = std::nullopt;
  EXPECT_NE(base, other);
  other = base;
  other.start = TimeOfDay{8, 1};
  EXPECT_NE(base, other);
  other = base;
  // Still the Days form but with an empty list, so the contents must be compared and not just
  // which form is held.
  other.holidays = Days{};
  EXPECT_NE(base, other);
  other.holidays = bare("PL");
  EXPECT_NE(base, other);
  const Calendar none{.hours = std::nullopt, .holidays = NoHolidays{}, .start = std::nullopt};
  // A default calendar uses the Polish rules, so it differs from one without holidays even though
  // hours and start are empty in both.
  EXPECT_NE(Calendar{}, none);
}

// The region is what follows the last separator, so "sr-Latn-RS" gives "RS" and not "Latn".
// Without a separator there is no region, while "pl-" has one that is empty. The shape is not
// checked here: "419" passes through and is turned down by default_for_locale.
TEST_F(CalendarTest, region_of_locale_names) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"pl_PL", "PL"}, {"en-US", "US"}, {"sr-Latn-RS", "RS"}, {"de", std::nullopt},
      {"pl-", ""},     {"pl", std::nullopt}, {"", std::nullopt}, {"es-419", "419"},
  };
  for (const auto& [locale, region] : cases) EXPECT_EQ(region_of(locale), region) << locale;
}

// Only two ASCII letters count as a country, and they are put in upper case. The result carries no
// downloaded years, so PL answers from the built-in rules and US has no holidays until data
// arrives.
TEST_F(CalendarTest, default_for_locale_regions) {
  const Holidays pl = bare("PL");
  const Holidays us = bare("US");
  const std::pair<std::optional<std::string>, Holidays> cases[] = {
      {"pl", pl},          {"PL", pl},          {"US", us},          {std::nullopt, NoHolidays{}},
      {"", NoHolidays{}},  {"419", NoHolidays{}}, {"P1", NoHolidays{}}, {"POL", NoHolidays{}},
      {"\xC5\x81", NoHolidays{}},  // two bytes, not ASCII letters
  };
  for (const auto& [region, expected] : cases) EXPECT_EQ(default_for_locale(region), expected) << region.value_or("-");
}

// The time may start the text, follow spaces, or follow a "T", and whatever comes after the
// minutes is ignored. Another leading character, as in "x08:30", gives no result. Hours run from 0
// to 23 and minutes from 0 to 59, so 23:59 is accepted while 24:00 and 12:60 are refused.
TEST_F(CalendarTest, start_of_reads_hour_and_minute) {
  const std::pair<const char*, std::optional<TimeOfDay>> cases[] = {
      {"2000-01-01T08:30:00.000+01:00", TimeOfDay{8, 30}},
      {"08:30", TimeOfDay{8, 30}},
      {"8:05", TimeOfDay{8, 5}},
      {"  7:45 and more", TimeOfDay{7, 45}},
      {"T23:59", TimeOfDay{23, 59}},
      {"8.30", std::nullopt},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"", std::nullopt},
      {"2000-01-01", std::nullopt},
      {"x08:30", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(start_of(text), expected) << text;
}

// The rows fix an order of precedence: days from the feed win over the stored choice, and the
// choice wins over the locale's region. The region decides when the file is absent or unreadable,
// or when the choice is unknown or names no country.
TEST_F(CalendarTest, load_builds_the_calendar_from_the_file) {
  const Holidays builtin_pl = bare("PL");
  // An entry without "counties" is nationwide, and one with an empty list belongs to no region.
  // For DE-BY this leaves 1 and 6 January; without a region only 1 January remains, and 26
  // December is dropped in both cases.
  const std::string public_de = R"("public": {"country": "DE", "fetchedOn": "2025-01-10", "unsupported": false,
      "years": {"2025": [{"date": "2025-01-01"}, {"date": "2025-01-06", "counties": ["DE-BY", "DE-BW"]},
                         {"date": "2025-03-08", "counties": ["DE-BE"]}, {"date": "2025-12-26", "counties": []}]}})";
  struct Case {
    const char* name;
    // The optional copies its text, so the c_str() of a temporary string in the rows below is
    // needed only while the table is being built.
    std::optional<std::string> file;  // none: no file
    std::optional<std::string> region;
    Holidays holidays;
  };
  const Case cases[] = {
      {"no file, Polish locale (lower case)", std::nullopt, "pl", builtin_pl},
      {"no file, US locale", std::nullopt, "US", bare("US")},
      {"no file, no locale region", std::nullopt, std::nullopt, NoHolidays{}},
      {"damaged file", R"({"holidays": "none",)", "PL", builtin_pl},
      {"days null makes the file unreadable", R"({"holidays": "none", "days": null})", "PL", builtin_pl},
      {"none", R"({"holidays": "none"})", "PL", NoHolidays{}},
      {"days", R"({"holidays": "days", "days": ["2025-02-03", "2025-02-04"]})", "PL",
       Days{{ymd(2025, 2, 3), ymd(2025, 2, 4)}}},
      {"days without a list", R"({"holidays": "days"})", "PL", Days{}},
      {"pl", R"({"holidays": "pl"})", std::nullopt, builtin_pl},
      {"country without country falls back to the locale", R"({"holidays": "country"})", std::nullopt, NoHolidays{}},
      {"unknown choice falls back to the locale", R"({"holidays": "PL"})", "pl", builtin_pl},
      {"country with downloaded days and a region",
       (R"({"holidays": "country", "country": "DE", "region": "DE-BY", )" + public_de + "}").c_str(), "PL",
       Country{.code = "DE", .region = "DE-BY", .dates = {ymd(2025, 1, 1), ymd(2025, 1, 6)}, .years = {2025}}},
      {"country without region takes nationwide days",
       (R"({"holidays": "country", "country": "DE", )" + public_de + "}").c_str(), "PL",
       Country{.code = "DE", .region = std::nullopt, .dates = {ymd(2025, 1, 1)}, .years = {2025}}},
      {"download of another country is not used",
       (R"({"holidays": "pl", )" + public_de + "}").c_str(), "PL", builtin_pl},
      {"feed days win over the choice",
       R"({"holidays": "none", "j6": {"days": ["2025-05-02", "2025-05-02"]}})", "PL", Days{{ymd(2025, 5, 2)}}},
      {"feed days win over a country",
       R"({"holidays": "pl", "j6": {"days": ["2025-05-02"], "fetchedOn": "2025-05-01"}})", "PL",
       Days{{ymd(2025, 5, 2)}}},
      {"an empty feed is ignored", R"({"holidays": "none", "j6": {"days": [], "name": "x"}})", "PL", NoHolidays{}},
  };
  for (const auto& c : cases) {
    // A new directory for each row keeps the file of an earlier row from being read by a row that
    // has none.
    qv_test::TempDir dir;
    if (c.file) {
      std::ofstream out(dir / "calendar.json", std::ios::binary);
      out << *c.file;
    }
    const Calendar cal = load(dir.path(), c.region);
    EXPECT_EQ(cal.holidays, c.holidays) << c.name;
  }
}

// A bad value costs only its own field: hours of 0 or -1 and a start of "8.30" come back empty. A
// value of the wrong type, tested at the end, costs the whole file.
TEST_F(CalendarTest, load_reads_hours_and_start_and_leaves_a_damaged_file_alone) {
  struct Case {
    const char* working_time;
    std::optional<double> hours;
    std::optional<TimeOfDay> start;
  };
  const Case cases[] = {
      {R"({"hours": 7.5, "from": "2000-01-01T08:30:00.000+01:00"})", 7.5, TimeOfDay{8, 30}},
      {R"({"hours": 8})", 8.0, std::nullopt},
      {R"({"hours": 0})", std::nullopt, std::nullopt},
      {R"({"hours": -1, "from": "8.30"})", std::nullopt, std::nullopt},
      {R"({"from": "09:15"})", std::nullopt, TimeOfDay{9, 15}},
      {R"({})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(std::string(R"({"holidays": "none", "workingTime": )") + c.working_time + "}");
    const Calendar cal = load(m_dir.path(), "PL");
    EXPECT_EQ(cal.hours, c.hours) << c.working_time;
    EXPECT_EQ(cal.start, c.start) << c.working_time;
    set(cal);
    // Empty hours fall back to 8, so the row with hours of 0 loads as no value and then gives a
    // day of 8.0.
    EXPECT_EQ(day_hours(), c.hours.value_or(8.0)) << c.working_time;
  }

  // The hours are a string here, which makes the whole file unreadable. Even the valid "none" is
  // lost, and the holidays come from the PL locale region instead.
  const std::string damaged = R"({"holidays": "none", "workingTime": {"hours": "7.5"}})";
  write_file(damaged);
  const Calendar cal = load(m_dir.path(), "PL");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(cal, (Calendar{.hours = std::nullopt, .holidays = bare("PL"), .start = std::nullopt}));
  // Loading must neither rewrite the damaged file nor move it aside under a ".bad" name, so the
  // bytes are read back and compared.
  std::ifstream in(m_dir / "calendar.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "calendar.json.bad"));
}

TEST_F(CalendarTest, holidays_between_and_off_days) {
  const Calendar pl{};
  // Both ends belong to the range, as 6 January shows, and a range across New Year takes the
  // holidays of both years. A range whose start lies after its end is empty.
  EXPECT_EQ(holidays_between(pl, ymd(2025, 12, 20), ymd(2026, 1, 6)),
            (std::vector<Date>{ymd(2025, 12, 24), ymd(2025, 12, 25), ymd(2025, 12, 26), ymd(2026, 1, 1),
                               ymd(2026, 1, 6)}));
  EXPECT_EQ(holidays_between(pl, ymd(2025, 1, 1), ymd(2025, 1, 1)), std::vector<Date>{ymd(2025, 1, 1)});
  EXPECT_TRUE(holidays_between(pl, ymd(2025, 1, 6), ymd(2025, 1, 1)).empty());

  const Date today = ymd(2025, 6, 1);
  // Counting in whole days needs the sys_days form, because a year-month-day date has no day
  // arithmetic.
  const date::sys_days t{today};
  set(Calendar{.hours = std::nullopt,
               .holidays = Days{{Date{t - date::days{401}}, Date{t - date::days{400}}, today,
                                 Date{t + date::days{400}}, Date{t + date::days{401}}}},
               .start = std::nullopt});
  // The window reaches 400 days to each side, ends included: 2025-06-01 less 400 days is
  // 2024-04-27, and plus 400 days is 2026-07-06. The days at distance 401 are left out.
  EXPECT_EQ(off_days(today), (std::vector<std::string>{"2024-04-27", "2025-06-01", "2026-07-06"}));

  set(Calendar{});
  // In the same window the first Polish holiday is 1 May 2024, as Easter Monday on 1 April comes
  // too early, and the last is Corpus Christi on 4 June 2026. Christmas Eve appears for 2025 but
  // not for 2024.
  const auto all = off_days(today);
  EXPECT_EQ(all.front(), "2024-05-01");
  EXPECT_EQ(all.back(), "2026-06-04");
  EXPECT_NE(std::find(all.begin(), all.end(), "2025-12-24"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "2024-12-24"), all.end());
}

}  // namespace
}  // namespace qv_core::calendar
