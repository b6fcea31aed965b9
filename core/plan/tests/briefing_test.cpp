/*
 * Checks how briefing::plan turns candidate tickets, skips and picks into one ranked plan, along
 * with the plan's JSON form and the working-day helpers behind it. The fixture pins what the
 * results depend on: the local zone, a calendar without holidays and a fixed Wednesday morning as
 * the current time. Tests build candidates with small helpers, send them through run and read back
 * entries and counters. Ties end at the ticket id, so entries can be asserted by index. The JSON
 * tests compare exact text, which makes key order and left-out keys part of the contract.
 */
#include "plan/briefing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/tests/calendar_fixture.hpp"

namespace {

using namespace qv_core;
using briefing::Candidate;
using briefing::Kind;
using briefing::Plan;
using briefing::Skip;

// The literal must parse, because the optional is dereferenced directly; at below has the same
// precondition.
dates::Date day(const char* s) { return *dates::parse_date(s); }
dates::OffsetTime at(const char* s) { return *dates::parse_rfc3339(s); }
dates::Nanos instant(const char* s) { return at(s).instant; }

class Briefing : public ::testing::Test {
 protected:
  // m_now is initialized before this runs, which does no harm because its literal carries its own
  // offset. The zone matters for turning instants into calendar days.
  void SetUp() override { ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw")); }
  void TearDown() override { dates::set_local_zone(""); }
  qv_test::ScopedHolidays m_calendar{calendar::NoHolidays{}};
  // Wednesday 12 March 2025, 10:00 local
  dates::Nanos m_now = instant("2025-03-12T10:00:00+01:00");

  // Each call plans afresh at m_now. The 5 is the cap on ranked entries that
  // limit_counts_only_ranked_tickets counts against.
  Plan run(const std::vector<Candidate>& c, const std::vector<Skip>& skips = {},
           const std::vector<std::uint64_t>& picks = {}) {
    return briefing::plan(c, skips, picks, m_now, 5, 2);
  }
};

// Sets only the id and the start of the wait, so a test adds just the reminder, promise, due date
// or priority it is about.
Candidate waiting(std::uint64_t id, const char* since) {
  Candidate c;
  c.issue_id = id;
  c.since = at(since);
  return c;
}

promises::Promise promise(const char* on) { return {day(on), "jutro", "2025-03-01T10:00:00Z"}; }

// Each candidate is planned alone, so its kind and tier come from the rules and not from
// competition with other tickets.
TEST_F(Briefing, first_rule_that_applies_decides_kind_and_tier) {
  struct Case {
    const char* name;
    Candidate c;
    Kind kind;
    int tier;
    bool stalled;
    std::uint32_t days;
  };
  Candidate stalled_and_reminded = waiting(1, "2025-03-10T09:00:00+01:00");  // Monday: 2 working days
  stalled_and_reminded.reminder = at("2025-03-12T09:00:00+01:00");
  // Waiting since Tuesday is one working day, too short to stall, so the promise decides. The
  // entry then reports 0 days, since the wait was not the deciding rule.
  Candidate promised_wait = waiting(1, "2025-03-11T09:00:00+01:00");
  promised_wait.promise = promise("2025-03-11");
  Candidate reminded_wait = promised_wait;
  // One minute before m_now, so already due; reminder_later is one second after it and does not
  // count yet.
  reminded_wait.reminder = at("2025-03-12T09:59:00+01:00");
  Candidate fresh_wait = waiting(1, "2025-03-11T09:00:00+01:00");
  Candidate reminder_later = fresh_wait;
  reminder_later.reminder = at("2025-03-12T10:00:01+01:00");
  // Back from Wednesday the 12th the working days are 11, 10, 7, 6 and 5 March, which makes the
  // 5th the oldest promise still listed.
  Candidate promised_5{.issue_id = 1, .promise = promise("2025-03-05")};   // 5 working days back
  Candidate promised_6{.issue_id = 1, .promise = promise("2025-03-04")};   // 6 working days back
  Candidate promised_ahead{.issue_id = 1, .promise = promise("2025-03-13")};
  Candidate due_tomorrow{.issue_id = 1, .due = day("2025-03-13")};
  Candidate due_today{.issue_id = 1, .due = day("2025-03-12")};
  Candidate overdue{.issue_id = 1, .due = day("2025-03-01")};
  // After the 12th come the working days 13, 14 and 17, so this is the third one and lies past the
  // horizon.
  Candidate due_third{.issue_id = 1, .due = day("2025-03-17")};
  // The carry decides the kind while the due date still raises the tier to 1.
  Candidate carried_due_today{.issue_id = 1, .carried = 1, .pending = true, .due = day("2025-03-12")};
  Candidate lifted_due = due_tomorrow;
  // Priority 4 over a default of 2 is two levels, which moves due from tier 4 to 2 and, below, a
  // short wait from 3 to 1.
  lifted_due.priority = 4, lifted_due.default_priority = 2;
  Candidate lifted_wait = fresh_wait;
  lifted_wait.priority = 4, lifted_wait.default_priority = 2;
  Candidate below_default = due_tomorrow;
  below_default.priority = 1, below_default.default_priority = 2;

  const std::vector<Case> cases = {
      {"stalled beats a due reminder", stalled_and_reminded, Kind::wait, 1, true, 2},
      {"promise of yesterday while waiting a day", promised_wait, Kind::promised, 2, false, 0},
      {"a due reminder comes before the promise", reminded_wait, Kind::reminder, 2, false, 0},
      {"a reminder not yet due leaves a short wait", reminder_later, Kind::wait, 3, false, 1},
      {"promise 5 working days old", promised_5, Kind::promised, 2, false, 0},
      {"due tomorrow", due_tomorrow, Kind::due, 4, false, 0},
      {"due today is tier 1", due_today, Kind::due, 1, false, 0},
      {"overdue is tier 1", overdue, Kind::due, 1, false, 0},
      {"carried and due today", carried_due_today, Kind::carried, 1, false, 0},
      {"two levels above lift due to tier 2", lifted_due, Kind::due, 2, false, 0},
      {"two levels above lift a wait to tier 1, not stalled", lifted_wait, Kind::wait, 1, false, 1},
      {"below the default: no lift", below_default, Kind::due, 4, false, 0},
  };
  for (const Case& c : cases) {
    const Plan p = run({c.c});
    // Has to be an ASSERT, as the next line indexes the first entry.
    ASSERT_EQ(p.entries.size(), 1u) << c.name;
    const auto& e = p.entries[0];
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_EQ(e.tier, c.tier) << c.name;
    EXPECT_EQ(e.stalled, c.stalled) << c.name;
    EXPECT_EQ(e.days, c.days) << c.name;
    EXPECT_EQ(e.above, c.c.levels() > 0) << c.name;
    // The promise is copied to the entry only when the promise rule won: reminded_wait has one
    // too, but its entry must come without it.
    EXPECT_EQ(e.promise.has_value(), c.kind == Kind::promised) << c.name;
  }
  // A due reminder still counts when the stalled rule decided.
  EXPECT_EQ(run({stalled_and_reminded}).reminders, 1u);
  // None of these matches a rule: one promise is too old by a day, one lies ahead, and one due
  // date is past Friday the 14th.
  for (const Candidate& dropped : {promised_6, promised_ahead, due_third}) EXPECT_TRUE(run({dropped}).entries.empty());
}

// Both tickets are listed because they wait; the horizon only decides whether the due date is
// shown with them. Their waits start at the same instant, so the id puts far first.
TEST_F(Briefing, due_date_shows_only_up_to_the_horizon) {
  Candidate far = waiting(1, "2025-03-11T09:00:00+01:00");
  far.due = day("2025-03-17");
  Candidate near = waiting(2, "2025-03-11T09:00:00+01:00");
  near.due = day("2025-03-14");
  const Plan p = run({far, near});
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_FALSE(p.entries[0].due);
  EXPECT_EQ(p.entries[1].due, day("2025-03-14"));
}

TEST_F(Briefing, ranking_orders_by_tier_priority_carry_time_and_id) {
  Candidate carried{.issue_id = 9, .pending = true};
  Candidate wait3 = waiting(3, "2025-03-11T08:00:00+01:00");
  Candidate wait2 = waiting(2, "2025-03-11T08:00:00+01:00");
  Candidate earlier = waiting(8, "2025-03-11T07:00:00+01:00");
  Candidate high = waiting(7, "2025-03-11T09:00:00+01:00");
  // Its wait is the shortest of the four, so only the priority can bring it to the front.
  high.priority = 3;
  const Plan p = run({wait3, carried, wait2, earlier, high});
  std::vector<std::uint64_t> ids;
  for (const auto& e : p.entries) ids.push_back(e.issue_id);
  // high priority first; the carried one before equal waits; then earlier time; then id
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 9, 8, 2, 3}));
}

// Picks are taken out of the ranking before the limit applies. With 5 and 6 picked, the tickets 1,
// 2, 3, 4 and 7 fill the five ranked places exactly and rest drops from 2 to 0, while waiting
// still counts all seven.
TEST_F(Briefing, limit_counts_only_ranked_tickets) {
  std::vector<Candidate> seven;
  for (std::uint64_t id = 1; id <= 7; ++id) seven.push_back(waiting(id, "2025-03-11T09:00:00+01:00"));
  Plan p = run(seven);
  EXPECT_EQ(p.entries.size(), 5u);
  EXPECT_EQ(p.rest, 2u);
  EXPECT_EQ(p.waiting, 7u);
  // With fewer tickets than the limit, rest must stop at 0 and not become 3 - 5.
  EXPECT_EQ(run({seven.begin(), seven.begin() + 3}).rest, 0u);

  // three picks: three picked entries, then five ranked ones
  p = run(seven, {}, {5, 6, 42});
  ASSERT_EQ(p.entries.size(), 8u);
  // Ticket 42 is not among the candidates, yet the pick still gets an entry.
  EXPECT_EQ(p.entries[2].issue_id, 42u);
  EXPECT_EQ(p.entries[2].kind, Kind::picked);
  EXPECT_EQ(p.entries[0].days, 1u);  // its ranked item's
  EXPECT_EQ(p.entries[3].issue_id, 1u);
  EXPECT_EQ(p.rest, 0u);
  EXPECT_EQ(p.waiting, 7u);
}

TEST_F(Briefing, skip_holds_until_the_ticket_needs_the_user_again) {
  // The wait starts at 08:00:00. A skip made one second earlier lapses, while one made at that
  // very second holds, as does one without a time.
  Candidate c = waiting(1, "2025-03-12T08:00:00+01:00");
  // Due an hour after the skip named after was made, and still not enough to end that skip.
  c.reminder = at("2025-03-12T09:00:00+01:00");
  const Skip before{1, day("2025-03-13"), "2025-03-12T07:59:59+01:00", {}};
  const Skip after{1, day("2025-03-13"), "2025-03-12T08:00:00+01:00", {}};
  const Skip timeless{1, day("2025-03-13"), std::nullopt, {}};
  const Skip other{99, day("2025-03-13"), "2025-03-12T07:00:00+01:00", {}};

  Plan p = run({c}, {before, other});
  ASSERT_EQ(p.entries.size(), 1u);  // lapsed: classified again
  // The skip for ticket 99 has no candidate here and is kept; only the lapsed one is dropped.
  EXPECT_EQ(p.skipped, std::vector<Skip>{other});
  for (const Skip& holding : {after, timeless}) {
    p = run({c}, {holding}, {1});
    EXPECT_TRUE(p.entries.empty());  // not even the pick
    EXPECT_EQ(p.waiting, 0u);
    EXPECT_EQ(p.reminders, 0u);
    EXPECT_FALSE(p.longest);
    EXPECT_EQ(p.skipped, std::vector<Skip>{holding});
  }
}

TEST_F(Briefing, longest_wait_includes_picked_and_cut_tickets) {
  std::vector<Candidate> c;
  for (std::uint64_t id = 1; id <= 6; ++id) c.push_back(waiting(id, "2025-03-11T09:00:00+01:00"));
  c.push_back(waiting(20, "2025-03-03T09:00:00+01:00"));
  c.push_back(waiting(10, "2025-03-03T08:00:00Z"));  // the same instant, smaller id
  // From Friday 28 February the count is five working days in the week of 3 March plus 10, 11 and
  // 12 March, so 8.
  c.push_back(waiting(30, "2025-02-28T09:00:00+01:00"));
  const Plan p = run(c, {}, {30});
  ASSERT_TRUE(p.longest);
  EXPECT_EQ(p.longest->issue_id, 30u);
  EXPECT_EQ(p.longest->days, 8u);
  // Without ticket 30, tickets 10 and 20 share the longest wait, written with different offsets,
  // and the smaller id wins.
  c.pop_back();
  EXPECT_EQ(run(c).longest->issue_id, 10u);
}

TEST_F(Briefing, picked_entry_takes_its_ranked_values) {
  Candidate c{.issue_id = 4, .priority = 3, .default_priority = 1, .carried = 2,
              .carried_from = day("2025-03-10"), .due = day("2025-03-13")};
  // Ticket 4 is a candidate and brings its due date, carry count and priority mark along; ticket 5
  // is not, so its entry keeps the defaults.
  const Plan p = run({c}, {}, {4, 5});
  ASSERT_EQ(p.entries.size(), 2u);
  const auto& e = p.entries[0];
  EXPECT_EQ(e.kind, Kind::picked);
  EXPECT_EQ(e.tier, 0);
  EXPECT_EQ(e.due, day("2025-03-13"));
  EXPECT_EQ(e.carried, 2u);
  EXPECT_TRUE(e.above);
  EXPECT_FALSE(p.entries[1].above);
  EXPECT_FALSE(p.entries[1].due);
}

TEST_F(Briefing, plan_json_keys_and_optional_members) {
  // Kind promised reports 0 days on the entry, while longest still gives the one day of waiting.
  // Keys for above, fill and skipped are left out when there is nothing to say, whereas due is
  // written as null.
  Candidate c = waiting(7, "2025-03-11T09:00:00+01:00");
  c.promise = promise("2025-03-12");
  c.carried = 1;
  c.carried_from = day("2025-03-10");
  const Plan p = run({c});
  EXPECT_EQ(json::dump(p.to_json()),
            R"({"entries":[{"issueId":7,"kind":"promised","tier":2,"days":0,"stalled":false,"due":null,)"
            R"("carried":1,"carriedFrom":"2025-03-10","promise":{"on":"2025-03-12","word":"jutro",)"
            R"("at":"2025-03-01T10:00:00Z"}}],"rest":0,"waiting":1,"longest":{"issueId":7,"days":1},"reminders":0})");

  // Built by hand, because run returns no fill entries.
  Plan with_skip;
  Skip s{3, day("2025-03-13"), std::nullopt, {}};
  // Extra members are inserted as zeta, alpha and written in key order. The skip's missing time
  // leaves no key at all.
  s.other["zeta"] = 1;
  s.other["alpha"] = "x";
  with_skip.skipped.push_back(s);
  // NaN hours must become null, since JSON has no number for them.
  briefing::Entry fill_entry{.issue_id = 5, .kind = Kind::fill, .tier = 5, .above = true,
                             .fill = briefing::fill::Time{day("2025-03-11"), std::nan("")}};
  with_skip.entries.push_back(fill_entry);
  EXPECT_EQ(json::dump(with_skip.to_json()),
            R"({"entries":[{"issueId":5,"kind":"fill","tier":5,"days":0,"stalled":false,"above":true,"due":null,)"
            R"("carried":0,"carriedFrom":null,"fill":{"kind":"time","on":"2025-03-11","hours":null}}],)"
            R"("rest":0,"waiting":0,"longest":null,"reminders":0,)"
            R"("skipped":[{"issueId":3,"until":"2025-03-13","alpha":"x","zeta":1}]})");
}

TEST_F(Briefing, fill_reasons_as_json) {
  using namespace briefing::fill;
  const std::vector<std::pair<briefing::Fill, std::string>> cases = {
      {Opened{day("2025-03-11")}, R"({"kind":"opened","on":"2025-03-11"})"},
      {Priority{"High"}, R"({"kind":"priority","name":"High"})"},
      {Status{"New", 3}, R"({"kind":"status","name":"New","days":3})"},
      {Project{"Desk"}, R"({"kind":"project","name":"Desk"})"},
      {Weekday{3, "Desk"}, R"({"kind":"weekday","day":3,"name":"Desk"})"},
      {InStatus{"Review"}, R"({"kind":"inStatus","name":"Review"})"},
      {Tracker{"Bug"}, R"({"kind":"tracker","name":"Bug"})"},
      {Time{day("2025-03-11"), 1.5}, R"({"kind":"time","on":"2025-03-11","hours":1.5})"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(json::dump(briefing::fill_json(f)), want);
}

// The horizon is the second working day after the given date, so from Saturday it is Tuesday, the
// same as from Friday.
TEST_F(Briefing, horizon_spans_weekends_and_holidays) {
  const std::vector<std::pair<const char*, const char*>> horizon = {
      {"2025-03-14", "2025-03-18"},  // Friday -> Tuesday
      {"2025-03-13", "2025-03-17"},  // Thursday -> Monday
      {"2025-03-15", "2025-03-18"},  // Saturday -> Tuesday
  };
  for (const auto& [from, want] : horizon)
    EXPECT_EQ(dates::format_date(briefing::due_horizon(day(from))), want) << from;
  EXPECT_EQ(briefing::next_workday(day("2025-03-14")), day("2025-03-17"));
  // Replaces the fixture's empty calendar until the test ends, so the plain-weekend checks have to
  // come before it. With Monday off, the two working days after Thursday the 13th are the 14th and
  // the 18th.
  qv_test::ScopedHolidays monday_off{calendar::Days{{day("2025-03-17")}}};
  EXPECT_EQ(briefing::next_workday(day("2025-03-14")), day("2025-03-18"));
  EXPECT_EQ(briefing::due_horizon(day("2025-03-13")), day("2025-03-18"));
}

TEST_F(Briefing, promise_time_is_local_midnight_of_its_day) {
  // two promised tickets of tier 2: the earlier promise date goes first
  Candidate a{.issue_id = 1, .promise = promise("2025-03-11")};
  // Has the larger id, so it can only come first through its earlier promise date.
  Candidate b{.issue_id = 2, .promise = promise("2025-03-10")};
  const Plan p = run({a, b});
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].issue_id, 2u);
}

}  // namespace
