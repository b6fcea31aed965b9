// The time-logging reminders' rules over an installed calendar.
#include <gtest/gtest.h>

#include "calendar/calendar.hpp"
#include "model/directory.hpp"
#include "reminders/habits.hpp"
#include "reminders/reminders.hpp"

namespace {

namespace reminders = qv_core::reminders;
namespace calendar = qv_core::calendar;
using reminders::LocalTime;
using reminders::Reminder;
using qv_core::dates::Date;

// Dereferenced unchecked, so the text has to be a valid date.
Date day(const char* iso) { return *qv_core::dates::parse_date(iso); }

// Builds a wall-clock time without a zone, which is why these tests do not set a local zone.
LocalTime at(const char* iso, int h, int m) {
  return LocalTime{date::local_days{day(iso)}} + std::chrono::hours{h} + std::chrono::minutes{m};
}

// Installs a calendar for the scope.
class Installed {
 public:
  // The copy is made in the initialiser list, before the body replaces the calendar. In the other
  // order the destructor would put back the test's own calendar.
  explicit Installed(calendar::Calendar c) : m_before(*calendar::current()) { calendar::set(std::move(c)); }
  // Runs on scope exit, so the earlier calendar also comes back when an ASSERT leaves the test
  // early.
  ~Installed() { calendar::set(m_before); }

 private:
  calendar::Calendar m_before;
};

// Without a start the rules fall back to 9:00 as the opening of the day, as the cases for 8:59 and
// 9:00 below show.
calendar::Calendar plain(std::set<Date> holidays = {}, std::optional<calendar::TimeOfDay> start = {}) {
  calendar::Calendar c;
  c.holidays = calendar::Days{std::move(holidays)};
  c.start = start;
  return c;
}

qv_core::model::TimeEntry entry(const char* spent_on, double hours) {
  qv_core::model::TimeEntry e;
  e.spent_on = spent_on;
  e.hours = hours;
  return e;
}

// Leaves the switch at its default, which is on; a test that wants reminders off changes the
// returned value.
reminders::ReminderSettings times(std::vector<std::string> t) {
  reminders::ReminderSettings s;
  s.times = std::move(t);
  return s;
}

// 2026-03-02 is a Monday.
TEST(ReminderRules, windows_and_due_kinds) {
  // Makes Wednesday the 4th a holiday, so that a weekday without reminders can be tested beside
  // the Saturday.
  Installed cal(plain({day("2026-03-04")}));
  const auto sent_gaps_today = [] {
    reminders::Sent s;
    s.gaps = day("2026-03-03");
    return s;
  }();
  // The end-of-day reminder is recorded with its moment and not just its day. That is how 12:05
  // can settle the 12:00 time and still leave 16:30 open on the same date.
  reminders::Sent eod_at_1205 = sent_gaps_today;
  eod_at_1205.end_of_day = at("2026-03-03", 12, 5);
  // window is what the clock, the calendar and the settings allow; due takes away what sent
  // already covers and names at most one kind. A kind may therefore stay in the window after it
  // was given, while due is empty.
  struct Case {
    const char* label;
    LocalTime now;
    reminders::ReminderSettings settings;
    reminders::Sent sent;
    std::vector<Reminder> window;
    std::optional<Reminder> due;
  };
  auto off = times({"16:30"});
  off.on = false;
  // Both limits are inclusive: 9:00 opens the gaps and 16:30 opens the end of day. With the times
  // 12:00 and 16:30 and one given at 12:05, nothing is due at 16:29 and the next one is due at
  // 16:30. At 17:00 with nothing sent both kinds are open, and gaps goes first.
  const Case cases[] = {
      {"before the working day", at("2026-03-03", 8, 59), times({"16:30"}), {}, {}, std::nullopt},
      {"at its start", at("2026-03-03", 9, 0), times({"16:30"}), {}, {Reminder::gaps}, Reminder::gaps},
      {"gaps given today", at("2026-03-03", 10, 0), times({"16:30"}), sent_gaps_today, {Reminder::gaps}, std::nullopt},
      {"first time reached", at("2026-03-03", 12, 5), times({"12:00", "16:30"}), sent_gaps_today,
       {Reminder::gaps, Reminder::end_of_day}, Reminder::end_of_day},
      {"given at 12:05, before 16:30", at("2026-03-03", 16, 29), times({"12:00", "16:30"}), eod_at_1205,
       {Reminder::gaps, Reminder::end_of_day}, std::nullopt},
      {"given at 12:05, 16:30 reached", at("2026-03-03", 16, 30), times({"12:00", "16:30"}), eod_at_1205,
       {Reminder::gaps, Reminder::end_of_day}, Reminder::end_of_day},
      {"both due, gaps first", at("2026-03-03", 17, 0), times({"16:30"}), {}, {Reminder::gaps, Reminder::end_of_day},
       Reminder::gaps},
      {"switched off", at("2026-03-03", 17, 0), off, {}, {}, std::nullopt},
      {"a holiday", at("2026-03-04", 17, 0), times({"16:30"}), {}, {}, std::nullopt},
      {"a Saturday", at("2026-03-07", 17, 0), times({"16:30"}), {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reminders::window(c.now, c.settings), c.window) << c.label;
    EXPECT_EQ(reminders::due(c.now, c.settings, c.sent), c.due) << c.label;
  }
}

// A start in the calendar replaces the 9:00 fallback, again with the minute itself included.
TEST(ReminderRules, the_calendars_start_opens_the_gaps_window) {
  Installed cal(plain({}, calendar::TimeOfDay{8, 0}));
  EXPECT_TRUE(reminders::window(at("2026-03-03", 7, 59), times({"16:30"})).empty());
  EXPECT_EQ(reminders::window(at("2026-03-03", 8, 0), times({"16:30"})), std::vector{Reminder::gaps});
}

// gap_days gives the earlier working days of the week in ascending order. On a Monday there are
// none, so it gives the last working day before it, here Thursday because Friday is off.
TEST(ReminderRules, gap_days_and_workdays_before) {
  Installed cal(plain({day("2026-02-27")}));  // a Friday off
  EXPECT_EQ(reminders::gap_days(day("2026-03-04")), (std::vector{day("2026-03-02"), day("2026-03-03")}));
  EXPECT_EQ(reminders::gap_days(day("2026-03-02")), std::vector{day("2026-02-26")});  // Monday: the Thursday
  // These come newest first, the reverse of gap_days. Counting back from 2 March: four days from
  // the 26th to the 23rd, five from the 20th to the 16th, and the 13th as the tenth.
  const auto ten = qv_core::habits::workdays_before(day("2026-03-02"));
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten.front(), day("2026-02-26"));
  EXPECT_EQ(ten.back(), day("2026-02-13"));  // one working day further back for the holiday
  for (const auto& d : ten) EXPECT_TRUE(reminders::is_workday(d));
}

// Each day from 2024 up to the day before the start is a holiday, but earlier weekdays are not. An
// empty result therefore shows that the backward search gives up within this range instead of
// going on until it finds a working day.
TEST(ReminderRules, a_calendar_of_holidays_only_ends_the_walk) {
  std::set<Date> all;
  for (auto d = date::sys_days{day("2024-01-01")}; d < date::sys_days{day("2026-03-02")}; d += date::days{1})
    all.insert(Date{d});
  Installed cal(plain(all));
  EXPECT_TRUE(qv_core::habits::workdays_before(day("2026-03-02")).empty());
  EXPECT_TRUE(reminders::gap_days(day("2026-03-02")).empty());
}

TEST(ReminderRules, usual_day_and_short_days) {
  Installed cal(plain());
  // Entries are summed per day before they are compared, so the 26th counts as 4 + 5 = 9. Saturday
  // the 21st and the asked day itself are left out.
  const std::vector history = {entry("2026-02-23", 8), entry("2026-02-24", 8), entry("2026-02-25", 7.5),
                               entry("2026-02-26", 4), entry("2026-02-26", 5), entry("2026-02-27", 8),
                               entry("2026-02-20", 6), entry("2026-02-21", 12), entry("2026-03-02", 1)};
  // The median and not the mean: the two middle values are 8 and 8, whereas the mean of the six
  // would be 7.75.
  EXPECT_EQ(reminders::usual_day(history, day("2026-03-02")), 8.0);  // 6, 7.5, 8, 8, 8, 9
  // The day with 0 hours does not count as a logged day, which leaves four, too few to call
  // anything usual.
  const std::vector four = {entry("2026-02-23", 8), entry("2026-02-24", 8), entry("2026-02-25", 8),
                            entry("2026-02-26", 0), entry("2026-02-27", 8)};
  EXPECT_FALSE(reminders::usual_day(four, day("2026-03-02")));

  // The third entry's date carries a time, so it matches no day, and the 4th is reported with 0
  // logged and 8 missing. The 3rd has more than the 8 hours and is not listed.
  const std::vector entries = {entry("2026-03-02", 6), entry("2026-03-03", 8.25), entry("2026-03-04T10:00", 8)};
  const auto short_ = reminders::short_days(entries, {day("2026-03-02"), day("2026-03-03"), day("2026-03-04")},
                                            day("2026-03-04"), 8);
  EXPECT_EQ(short_, (std::vector<reminders::ShortDay>{{day("2026-03-02"), 6, 2}, {day("2026-03-04"), 0, 8}}));
}

TEST(ReminderRules, notice_texts) {
  const std::vector<reminders::ShortDay> gaps = {{day("2026-03-02"), 6, 2}, {day("2026-03-04"), 7.75, 0.25}};
  EXPECT_EQ(reminders::notice(Reminder::gaps, gaps, false),
            (reminders::Notice{"My time", "Time missing: Monday 2 h, Wednesday 0.25 h."}));
  EXPECT_EQ(reminders::notice(Reminder::gaps, gaps, true),
            (reminders::Notice{"Mój czas", "Brakuje czasu: poniedziałek 2 h, środa 0,25 h."}));
  // The notice gets no total; the "of 8" in the text is logged plus missing, 6.5 + 1.5.
  const std::vector<reminders::ShortDay> today = {{day("2026-03-03"), 6.5, 1.5}};
  EXPECT_EQ(reminders::notice(Reminder::end_of_day, today, false)->body, "6.5 h of 8 logged today. Fill in My time.");
  EXPECT_EQ(reminders::notice(Reminder::end_of_day, today, true)->body, "Dziś wpisano 6,5 h z 8. Uzupełnij Mój czas.");
  // With no short day there is nothing to say, and the result is empty instead of a notice with an
  // empty list.
  EXPECT_FALSE(reminders::notice(Reminder::gaps, {}, false));
  // Hours are rounded to two decimals and trailing zeros are dropped, so 7.999 becomes "8". 0.125
  // is an exact binary value and thus a true tie: it must go up to 0.13, where rounding half to
  // even would give 0.12.
  EXPECT_EQ(reminders::hours(7.999, false), "8");
  EXPECT_EQ(reminders::hours(0.125, true), "0,13");
}

}  // namespace
