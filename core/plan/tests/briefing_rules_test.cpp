/*
 * Checks the rules that choose and order the tickets used to fill a briefing. Tests build tickets,
 * a habit log and sometimes hours, gather them in a FillContext, and call signals for the facts
 * about one ticket, held_back for repeated skips, or ranked for the final order with its reasons.
 * Most of them share a fixed Monday morning as the current time, a calendar without holidays and
 * one priority list, so expected days and positions can be worked out by hand.
 */
#include "plan/briefing_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/tests/calendar_fixture.hpp"

namespace {

using namespace qv_core;
using briefing::Entry;
using briefing::FillContext;
using briefing::Plan;
using habits::HabitKind;
using Ids = std::vector<std::uint64_t>;

dates::Date day(const char* s) { return *dates::parse_date(s); }
dates::Nanos instant(const char* s) { return dates::parse_rfc3339(s)->instant; }

habits::Entry habit(HabitKind kind, std::uint64_t id, const char* at) {
  return habits::Entry{kind, id, *dates::parse_rfc3339(at), std::nullopt};
}

// Priority names follow the id, so 13 is "P13". These tickets have no recorded status change, so
// `created` serves as the time the status began; the default is Monday 3 March.
model::Issue ticket(std::uint64_t id, std::uint64_t priority, const char* created = "2025-03-03T09:00:00+01:00") {
  model::Issue t;
  t.id = id;
  t.priority = {priority, "P" + std::to_string(priority)};
  t.status = {1, "New"};
  t.created_on = created;
  return t;
}

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    // A later place in the list is a higher priority: with 11 as the default, 12 and 13 are above
    // it and 10 is below. Id 99, used in a test, is not in the list.
    m_lookups.priority_order = {10, 11, 12, 13};
    m_lookups.default_priority_id = 11;
  }
  void TearDown() override { dates::set_local_zone(""); }

  // Stores pointers to the elements of `tickets` and to `m_lookups`, not copies. The vector must
  // outlive the context and must not grow while it is in use.
  FillContext context(const std::vector<model::Issue>& tickets, std::vector<habits::Entry> habits = {}) {
    FillContext c;
    for (const auto& t : tickets) c.tickets.push_back(&t);
    c.lookups = &m_lookups;
    c.habits = std::move(habits);
    return c;
  }
  static Ids ids(const std::vector<Entry>& entries) {
    Ids out;
    for (const auto& e : entries) out.push_back(e.issue_id);
    return out;
  }

  qv_test::ScopedHolidays m_calendar{calendar::NoHolidays{}};
  model::Lookups m_lookups;
  // Monday 17 March 2025; the previous working day is Friday 14 March
  dates::Nanos m_now = instant("2025-03-17T10:00:00+01:00");
};

// Without hours there are three groups: touched on the previous working day, above the default
// priority, and the rest. Only the first two are ordered by priority; after that the older status
// goes first.
TEST_F(Rules, empty_hours_order_groups_then_priority_then_status_age) {
  const std::vector<model::Issue> tickets = {
      ticket(1, 10, "2025-03-01T09:00:00+01:00"),  // plain, older status
      ticket(2, 11),                               // opened Friday, default priority
      ticket(3, 12),                               // above the default
      ticket(4, 13),                               // opened Friday, highest priority
      ticket(5, 99),                               // opened Friday, unlisted priority
      ticket(6, 10, "not a time"),                 // plain, status time unknown
      ticket(7, 13, "2025-03-04T09:00:00+01:00"),  // above, older status
      ticket(8, 10),                               // plain
      ticket(9, 11, "2025-03-14T09:00:00+01:00"),  // picked Friday, younger status than #2
  };
  const auto c = context(tickets, {habit(HabitKind::opened, 2, "2025-03-14T12:00:00+01:00"),
                                   habit(HabitKind::opened, 4, "2025-03-14T23:59:00+01:00"),
                                   habit(HabitKind::opened, 5, "2025-03-14T08:00:00+01:00"),
                                   habit(HabitKind::picked, 9, "2025-03-14T08:00:00+01:00"),
                                   habit(HabitKind::opened, 8, "2025-03-13T08:00:00+01:00")});
  const auto order = briefing::ranked(Plan{}, c, m_now);
  // Friday's tickets are 4, 2, 9 and 5: 2 and 9 share a priority but 2 has the older status, and
  // the unlisted priority of 5 comes last. Then 7 and 3 by priority. In the rest, 6 with its
  // unknown time leads, then 1 from 1 March and 8 from 3 March; 8 was opened on Thursday, which
  // does not count.
  EXPECT_EQ(ids(order), (Ids{4, 2, 9, 5, 7, 3, 6, 1, 8}));
  ASSERT_EQ(order.size(), 9u);
  EXPECT_EQ(order[0].fill, briefing::Fill{briefing::fill::Opened{day("2025-03-14")}});
  // Ticket 4 is above the default as well, yet its reason is the opening on Friday: the first
  // group that fits gives the reason.
  EXPECT_TRUE(order[0].above);
  EXPECT_EQ(order[4].fill, briefing::Fill{briefing::fill::Priority{"P13"}});
  // From Saturday 1 March to Monday 17 March there are 5 + 5 + 1 = 11 working days, the 17th
  // included.
  EXPECT_EQ(order[7].fill, (briefing::Fill{briefing::fill::Status{"New", 11}}));
  EXPECT_FALSE(order[7].above);
  for (const Entry& e : order) {
    EXPECT_EQ(e.kind, briefing::Kind::fill);
    EXPECT_EQ(e.tier, 5);
    EXPECT_FALSE(e.due);
    EXPECT_EQ(e.carried, 0u);
  }
}

// One ticket for each ground of exclusion: 1 is already planned, 2 is skipped, 3 is standing, and
// 4 was skipped twice, 7 days apart and last 5 days ago. Only 5 is left.
TEST_F(Rules, planned_skipped_standing_and_held_back_tickets_are_left_out) {
  const std::vector<model::Issue> tickets = {ticket(1, 10), ticket(2, 10), ticket(3, 10), ticket(4, 10),
                                             ticket(5, 10)};
  Plan p;
  p.entries.push_back(Entry{.issue_id = 1, .kind = briefing::Kind::wait, .tier = 3});
  p.skipped.push_back(briefing::Skip{2, day("2025-03-18"), std::nullopt, {}});
  auto c = context(tickets, {habit(HabitKind::skipped, 4, "2025-03-05T09:00:00+01:00"),
                             habit(HabitKind::skipped, 4, "2025-03-12T09:00:00+01:00")});
  c.standing = {3};
  EXPECT_EQ(ids(briefing::ranked(p, c, m_now)), Ids{5});
}

// The two limits differ at the edge: a gap of exactly 14 days between skips still counts, while a
// later skip exactly 14 days before now does not. The cases one second to either side pin this
// down.
TEST_F(Rules, held_back_needs_two_skips_within_14_days_the_later_recent) {
  // Times are in UTC, so the change to summer time in Warsaw on 30 March 2025 does not disturb the
  // exact 14-day distances.
  const char* now = "2025-03-31T12:00:00Z";
  struct Case {
    const char* name;
    std::vector<const char*> skips;
    bool want;
  };
  // In the last case the skips of the 29th and 30th are a day apart but not neighbours in the log,
  // so comparing only neighbours in log order would miss them.
  const std::vector<Case> cases = {
      {"exactly 14 days apart, later 13 days ago", {"2025-03-04T12:00:00Z", "2025-03-18T12:00:00Z"}, true},
      {"14 days and 1 s apart", {"2025-03-04T11:59:59Z", "2025-03-18T12:00:00Z"}, false},
      {"later exactly 14 days before now", {"2025-03-10T12:00:00Z", "2025-03-17T12:00:00Z"}, false},
      {"later 14 days less 1 s before now", {"2025-03-10T12:00:00Z", "2025-03-17T12:00:01Z"}, true},
      {"a single skip", {"2025-03-30T12:00:00Z"}, false},
      {"out of order in the log", {"2025-03-30T12:00:00Z", "2025-03-01T00:00:00Z", "2025-03-29T00:00:00Z"}, true},
  };
  for (const Case& c : cases) {
    std::vector<habits::Entry> log;
    for (const char* t : c.skips) log.push_back(habit(HabitKind::skipped, 7, t));
    // A skip of another ticket and a pick of this one must not count. If either did, the case with
    // a single skip would wrongly come out as held back.
    log.push_back(habit(HabitKind::skipped, 8, "2025-03-30T00:00:00Z"));
    log.push_back(habit(HabitKind::picked, 7, "2025-03-30T00:00:00Z"));
    EXPECT_EQ(briefing::held_back(log, 7, instant(now)), c.want) << c.name;
  }
}

TEST_F(Rules, seen_on_is_only_the_previous_working_day) {
  const std::vector<model::Issue> tickets = {ticket(1, 10)};
  struct Case {
    const char* opened;
    const char* now;
    std::optional<dates::Date> want;
  };
  // The day is taken in local time: 23:30 UTC on Friday is 00:30 on Saturday in Warsaw, so the
  // last case is not a Friday opening.
  const std::vector<Case> cases = {
      {"2025-03-14T18:00:00+01:00", "2025-03-17T10:00:00+01:00", day("2025-03-14")},  // Friday, ranked Monday
      {"2025-03-15T10:00:00+01:00", "2025-03-17T10:00:00+01:00", std::nullopt},       // Saturday
      {"2025-03-17T08:00:00+01:00", "2025-03-17T10:00:00+01:00", std::nullopt},       // today
      {"2025-03-14T23:30:00Z", "2025-03-17T10:00:00+01:00", std::nullopt},            // Saturday, local
  };
  for (const Case& c : cases) {
    const auto ctx = context(tickets, {habit(HabitKind::opened, 1, c.opened)});
    EXPECT_EQ(briefing::signals(tickets[0], ctx, instant(c.now)).seen_on, c.want) << c.opened;
  }
}

// The start day is not counted and the current day is, if it is a working day: Friday to Monday
// gives 1, Friday to Saturday 0. A start in the future or an unreadable one also gives 0.
TEST_F(Rules, days_in_status_counts_working_days_since_the_status_change) {
  struct Case {
    const char* since;
    const char* now;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {"2025-03-17T08:00:00+01:00", "2025-03-17T10:00:00+01:00", 0},  // today
      {"2025-03-14T08:00:00+01:00", "2025-03-17T10:00:00+01:00", 1},  // previous working day
      {"2025-03-14T08:00:00+01:00", "2025-03-15T10:00:00+01:00", 0},  // Friday, seen on Saturday
      {"2025-03-18T08:00:00+01:00", "2025-03-17T10:00:00+01:00", 0},  // later than now
      {"garbage", "2025-03-17T10:00:00+01:00", 0},
  };
  for (const Case& c : cases) {
    const model::Issue t = ticket(1, 10, c.since);
    // The temporary vector is empty, so the context keeps no pointer into it; signals gets the
    // ticket directly.
    const auto ctx = context({});
    const auto s = briefing::signals(t, ctx, instant(c.now));
    EXPECT_EQ(s.days_in_status, c.want) << c.since << " " << c.now;
    // A zero count alone is ambiguous, so this separates an unknown start from a status that began
    // today.
    EXPECT_EQ(s.status_since.has_value(), std::string(c.since) != "garbage");
  }
}

TEST_F(Rules, hours_window_and_time_reason) {
  const std::vector<model::Issue> tickets = {ticket(1, 10), ticket(2, 10), ticket(3, 10)};
  auto c = context(tickets, {habit(HabitKind::opened, 1, "2025-03-14T12:00:00+01:00"),
                             habit(HabitKind::opened, 2, "2025-03-14T12:00:00+01:00")});
  // Ticket 1 sums to 2 + 0 + 1 = 3 hours, and its last day is the 17th.
  c.hours[1] = {{day("2025-03-17"), 2.0}, {day("2025-03-16"), 0.0}, {day("2025-03-12"), 1.0}};
  c.hours[2] = {{day("2025-03-12"), 3.0}, {day("2025-03-11"), 4.0}};  // only the first is in the window
  c.hours[3] = {{day("2025-03-13"), 0.0}, {day("2025-03-14"), -1.0}};
  const auto s1 = briefing::signals(tickets[0], c, m_now);
  EXPECT_EQ(s1.last_hours_day, day("2025-03-17"));
  EXPECT_EQ(s1.last_day_hours, 2.0);
  EXPECT_EQ(s1.window_hours, 3.0);
  const auto s3 = briefing::signals(tickets[2], c, m_now);
  // Neither zero nor negative hours make a day count as worked, though the -1 still goes into the
  // window sum.
  EXPECT_FALSE(s3.last_hours_day);
  EXPECT_EQ(s3.window_hours, -1.0);

  const auto order = briefing::ranked(Plan{}, c, m_now);
  ASSERT_EQ(ids(order), (Ids{1, 2, 3}));
  // Tickets 1 and 2 were both opened on Friday, but the hours of the 17th give ticket 1 a time
  // reason. The last hours of ticket 2 are from the 12th, and its reason stays the opening.
  EXPECT_EQ(order[0].fill, (briefing::Fill{briefing::fill::Time{day("2025-03-17"), 2.0}}));
  EXPECT_EQ(order[1].fill, briefing::Fill{briefing::fill::Opened{day("2025-03-14")}});
}

TEST_F(Rules, no_default_priority_means_no_priority_group) {
  // The fixture is built anew for each test, so the change does not reach the others.
  m_lookups.default_priority_id.reset();
  const std::vector<model::Issue> tickets = {ticket(1, 13, "2025-03-10T09:00:00+01:00"), ticket(2, 10)};
  const auto ctx = context(tickets);
  const auto s = briefing::signals(tickets[0], ctx, m_now);
  EXPECT_FALSE(s.above_default);
  // The position is still found, as index 3 in the list 10, 11, 12, 13; only the comparison with a
  // default falls away.
  EXPECT_EQ(s.priority_position, 3u);
  // group 2 never compares by priority: the older status comes first
  EXPECT_EQ(ids(briefing::ranked(Plan{}, ctx, m_now)), (Ids{2, 1}));
}

}  // namespace
