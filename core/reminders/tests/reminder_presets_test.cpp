// The reminder presets over a calendar without holidays, in Warsaw time.
#include "reminders/reminder_presets.hpp"

#include <gtest/gtest.h>

#include <set>

#include "calendar/calendar.hpp"

namespace {

namespace tr = qv_core::ticket_reminders;
namespace dates = qv_core::dates;
using dates::Date;

// Keeps the instant alone. The offset in the literal fixes the moment, while the offsets in the
// expected results come from the local zone, which is why a change of the clock shows up in them.
dates::Nanos at(const char* rfc3339) { return dates::parse_rfc3339(rfc3339)->instant; }

// "kind at", "morning+monday at" for a Monday morning.
std::vector<std::string> shown(const std::vector<tr::Preset>& presets) {
  // The offset is part of the text, so two results at the same instant but with different offsets
  // do not compare equal.
  std::vector<std::string> out;
  for (const auto& p : presets)
    out.push_back(std::string(tr::preset_name(p.kind)) + (p.monday ? "+monday " : " ") + dates::format_offset_time(p.at));
  return out;
}

// tr::presets does not contain the learned time; it is put in front here, and left out when
// tr::learned gives none.
std::vector<std::string> all(const char* now, const std::vector<std::string>& usual) {
  std::vector<tr::Preset> list;
  if (auto l = tr::learned(at(now), usual)) list.push_back(*l);
  for (const auto& p : tr::presets(at(now))) list.push_back(p);
  return shown(list);
}

// Zone and calendar live outside the fixture object, so both are set before each test and replaced
// after it. Otherwise the holidays or the zone of one test would shift the times of the next.
class Presets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    holidays({});
  }
  void TearDown() override {
    dates::set_local_zone("");
    qv_core::calendar::set(qv_core::calendar::Calendar{});
  }
  // Replaces the whole calendar instead of adding to it, so a test that calls this again drops the
  // empty set installed by SetUp.
  static void holidays(std::set<Date> days) {
    qv_core::calendar::Calendar c;
    c.holidays = qv_core::calendar::Days{std::move(days)};
    qv_core::calendar::set(std::move(c));
  }
};

// From Tuesday 10:17 the presets are one hour on (11:17), today at 15:00, the next working day at
// 9:00 and next Monday at 9:00. The learned 16:30 is still ahead and falls on the same day.
TEST_F(Presets, the_worked_example_gives_its_exact_times_and_json) {
  const auto now = at("2026-12-15T10:17:00+01:00");  // a Tuesday
  EXPECT_EQ(all("2026-12-15T10:17:00+01:00", {"16:30"}),
            (std::vector<std::string>{"learned 2026-12-15T16:30:00+01:00", "inHour 2026-12-15T11:17:00+01:00",
                                      "afternoon 2026-12-15T15:00:00+01:00", "morning 2026-12-16T09:00:00+01:00",
                                      "nextWeek 2026-12-21T09:00:00+01:00"}));
  // The JSON of a learned preset has no "monday" key, whereas a morning preset writes it even when
  // it is false.
  EXPECT_EQ(tr::learned(now, {"16:30"})->to_json().dump(), R"({"kind":"learned","at":"2026-12-15T16:30:00+01:00"})");
  // Index 2 is the morning because the afternoon is still offered at 10:17 and takes index 1.
  EXPECT_EQ(tr::presets(now)[2].to_json().dump(), R"({"kind":"morning","monday":false,"at":"2026-12-16T09:00:00+01:00"})");
}

// Seconds are cut, so 10:17:45 gives 11:17:00. The afternoon is offered while one hour from now is
// still before 15:00: present at 13:59:59, gone at 14:00:00, when the hour preset itself reaches
// 15:00. On Friday and Saturday the morning is already Monday's, marked "+monday", and nextWeek is
// left out. Late on Tuesday the hour preset crosses midnight, yet the morning is still
// Wednesday's.
TEST_F(Presets, standard_presets_follow_the_day_and_the_time) {
  struct Case {
    const char* now;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"2026-12-14T10:17:45+01:00",  // Monday
       {"inHour 2026-12-14T11:17:00+01:00", "afternoon 2026-12-14T15:00:00+01:00", "morning 2026-12-15T09:00:00+01:00",
        "nextWeek 2026-12-21T09:00:00+01:00"}},
      {"2026-12-18T10:00:00+01:00",  // Friday
       {"inHour 2026-12-18T11:00:00+01:00", "afternoon 2026-12-18T15:00:00+01:00",
        "morning+monday 2026-12-21T09:00:00+01:00"}},
      {"2026-12-18T13:59:59+01:00",
       {"inHour 2026-12-18T14:59:00+01:00", "afternoon 2026-12-18T15:00:00+01:00",
        "morning+monday 2026-12-21T09:00:00+01:00"}},
      {"2026-12-18T14:00:00+01:00", {"inHour 2026-12-18T15:00:00+01:00", "morning+monday 2026-12-21T09:00:00+01:00"}},
      {"2026-12-19T09:30:00+01:00",  // Saturday
       {"inHour 2026-12-19T10:30:00+01:00", "afternoon 2026-12-19T15:00:00+01:00",
        "morning+monday 2026-12-21T09:00:00+01:00"}},
      {"2026-12-15T23:30:00+01:00", {"inHour 2026-12-16T00:30:00+01:00", "morning 2026-12-16T09:00:00+01:00",
                                     "nextWeek 2026-12-21T09:00:00+01:00"}},
      {"2026-12-15T06:00:00+01:00",  // before 09:00 today still does not count for the morning
       {"inHour 2026-12-15T07:00:00+01:00", "afternoon 2026-12-15T15:00:00+01:00", "morning 2026-12-16T09:00:00+01:00",
        "nextWeek 2026-12-21T09:00:00+01:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(shown(tr::presets(at(c.now))), c.want);
  }
}

// Whether nextWeek is offered depends on today and not on where the morning lands. On the working
// Thursday both point to Monday 9:00 and both are listed. On the Wednesday that is a holiday
// nextWeek is gone, though an ordinary Wednesday is early enough in the week for it.
TEST_F(Presets, holidays_move_the_morning_and_drop_next_week) {
  holidays({*dates::parse_date("2026-12-18"), *dates::parse_date("2026-12-16")});
  EXPECT_EQ(shown(tr::presets(at("2026-12-17T10:00:00+01:00"))),  // Thursday, Friday off
            (std::vector<std::string>{"inHour 2026-12-17T11:00:00+01:00", "afternoon 2026-12-17T15:00:00+01:00",
                                      "morning+monday 2026-12-21T09:00:00+01:00", "nextWeek 2026-12-21T09:00:00+01:00"}));
  EXPECT_EQ(shown(tr::presets(at("2026-12-16T15:00:00+01:00"))),  // a holiday itself
            (std::vector<std::string>{"inHour 2026-12-16T16:00:00+01:00", "morning 2026-12-17T09:00:00+01:00"}));
}

// The usual times are tried in order, and one that a standard preset offers now is passed over:
// 9:00 for the morning, 15:00 while the afternoon is listed. The time found must be at least 30
// minutes ahead, so 16:30 holds at 16:00:00 but moves to the next working day at 16:00:01. An
// entry that is no time, such as "noon", gives no result even though 16:30 follows it.
TEST_F(Presets, the_learned_time_skips_times_already_offered_and_moves_when_too_late) {
  struct Case {
    const char* now;
    std::vector<std::string> usual;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"2026-12-15T10:00:00+01:00", {"9:00", "16:30"}, "2026-12-15T16:30:00+01:00"},
      {"2026-12-15T16:00:00+01:00", {"16:30"}, "2026-12-15T16:30:00+01:00"},
      {"2026-12-15T16:00:01+01:00", {"16:30"}, "2026-12-16T16:30:00+01:00"},
      {"2026-12-15T13:00:00+01:00", {"15:00"}, std::nullopt},
      {"2026-12-15T14:10:00+01:00", {"15:00"}, "2026-12-15T15:00:00+01:00"},
      {"2026-12-15T14:45:00+01:00", {"15:00"}, "2026-12-16T15:00:00+01:00"},
      {"2026-12-19T09:30:00+01:00", {"16:30"}, "2026-12-21T16:30:00+01:00"},
      {"2026-12-15T10:00:00+01:00", {"noon", "16:30"}, std::nullopt},
      {"2026-12-15T10:00:00+01:00", {"15:00", "9:00"}, std::nullopt},
      {"2026-12-15T10:00:00+01:00", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    // For 15:00 the hour matters twice: at 13:00 the afternoon preset has it, at 14:10 that preset
    // is gone and 15:00 is learned for today, and at 14:45 it is too close and becomes tomorrow's.
    const auto got = tr::learned(at(c.now), c.usual);
    EXPECT_EQ(got ? std::optional(dates::format_offset_time(got->at)) : std::nullopt, c.want);
  }
}

TEST_F(Presets, times_across_the_change_to_summer_time_carry_the_new_offset) {
  // Sunday 2026-03-29: the clock jumps from 2:00 to 3:00
  EXPECT_EQ(shown(tr::presets(at("2026-03-29T01:30:00+01:00"))),
            (std::vector<std::string>{"inHour 2026-03-29T03:30:00+02:00", "afternoon 2026-03-29T15:00:00+02:00",
                                      "morning+monday 2026-03-30T09:00:00+02:00"}));
  // The day presets keep the wall clock and not the number of elapsed hours: Friday is 9:00 at
  // +01:00 and Monday 9:00 at +02:00. The hour preset adds real time, which is why 1:30 on the
  // Sunday above becomes 3:30.
  EXPECT_EQ(shown(tr::presets(at("2026-03-26T10:00:00+01:00"))),  // Thursday before
            (std::vector<std::string>{"inHour 2026-03-26T11:00:00+01:00", "afternoon 2026-03-26T15:00:00+01:00",
                                      "morning 2026-03-27T09:00:00+01:00", "nextWeek 2026-03-30T09:00:00+02:00"}));
  // On Friday evening 2:30 has passed, so it moves to the next working day. That is Monday, so the
  // 2:30 missing on Sunday does not matter.
  EXPECT_EQ(dates::format_offset_time(tr::learned(at("2026-03-27T18:00:00+01:00"), {"2:30"})->at),
            "2026-03-30T02:30:00+02:00");
  // Sunday 2026-10-25: 2:30 happens twice; in an hour from 1:45 is the first 2:45
  EXPECT_EQ(shown(tr::presets(at("2026-10-25T01:45:00+02:00"))).front(), "inHour 2026-10-25T02:45:00+02:00");
}

TEST_F(Presets, a_local_time_the_clock_skips_is_never_offered) {
  // Tehran moved its clocks from 0:00 to 1:00 on Tuesday 2022-03-22
  ASSERT_TRUE(dates::set_local_zone("Asia/Tehran"));
  // At 10:00 on Monday 0:30 is past, so Tuesday is tried, where the clock has no 0:30. The result
  // is none, not a time shifted to 1:30. The usual 1:30 does exist that day and carries the new
  // offset.
  EXPECT_EQ(tr::learned(at("2022-03-21T10:00:00+03:30"), {"0:30"}), std::nullopt);
  EXPECT_EQ(dates::format_offset_time(tr::learned(at("2022-03-21T10:00:00+03:30"), {"1:30"})->at),
            "2022-03-22T01:30:00+04:30");
}

}  // namespace
