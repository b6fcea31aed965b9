/*
 * Checks how candidates() merges stored tickets, reminders and a log of picks into the records
 * that briefing::plan works from. The fixture signs in user 7, loads the status and priority
 * tables, and fixes the zone, the calendar and the clock; each test then puts tickets built from
 * JSON text and calls run(). Results are read by index, so the tests also depend on the order in
 * which candidates() returns them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "state/snapshot.hpp"

namespace {

using namespace qv_tray_lib::snapshot;
namespace store = qv_tray_lib::store;
namespace model = qv_core::model;
namespace dates = qv_core::dates;
namespace habits = qv_core::habits;
namespace json = qv_core::json;
using qv_core::ticket_reminders::Reminder;

// Dereferences the parse result unchecked, so the literal must be valid RFC 3339; day() below has
// the same rule for dates.
dates::OffsetTime at(const char* s) { return *dates::parse_rfc3339(s); }
dates::Date day(const char* s) { return *dates::parse_date(s); }

// A stored ticket of project 1 in status New with priority 2 (Normal),
// completed or overridden by the members in `extra` (text starting with ",").
model::Issue ticket(std::uint64_t id, const std::string& extra = "") {
  auto base = *json::parse(fmt::format(
      R"({{"id": {}, "project": {{"id": 1, "name": "Apollo"}}, "tracker": {{"id": 2, "name": "Bug"}},)"
      R"( "status": {{"id": 1, "name": "New"}}, "priority": {{"id": 2, "name": "Normal"}},)"
      R"( "author": {{"id": 5, "name": "Alice"}}, "subject": "Ticket", "created_on": "2025-03-03T09:00:00Z",)"
      R"( "updated_on": "2025-03-03T09:00:00Z"}})",
      id));
  if (!extra.empty()) {
    const auto more = *json::parse("{" + extra.substr(1) + "}");
    // A member is replaced whole, not merged: a status given in extra takes the place of both the
    // id and the name above.
    for (auto it = more.begin(); it != more.end(); ++it) base[it.key()] = it.value();
  }
  return *model::Issue::from_json(base);
}

// The notes are pasted between the quotes unescaped, so they must already be valid inside a JSON
// string.
std::string journal(std::uint64_t id, std::uint64_t user, const char* created, const char* notes) {
  return fmt::format(R"({{"id": {}, "user": {{"id": {}, "name": "U{}"}}, "notes": "{}", "created_on": "{}",)"
                     R"( "details": []}})",
                     id, user, user, notes, created);
}

constexpr const char* k_mine = R"(, "assigned_to": {"id": 7, "name": "Jan"})";

Reminder reminder(std::uint64_t id, const char* when) {
  Reminder r;
  r.issue_id = id;
  r.at = at(when);
  r.set_at = at("2025-03-10T08:00:00+01:00");
  return r;
}

class Candidates : public ::testing::Test {
 protected:
  // The zone and the calendar are set for the whole process, not for this object, so TearDown has
  // to undo both or later tests would inherit them.
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    qv_core::calendar::Calendar cal;
    cal.holidays = qv_core::calendar::NoHolidays{};
    qv_core::calendar::set(cal);
    m_store.me = model::Me{7, "jan", "Jan"};
    m_store.lookups.statuses = {{1, "New"}, {3, "Resolved"}, {5, "Closed"}};
    m_store.lookups.closed_status_ids = model::IdSet{5};
    m_store.lookups.resolved_status_id = 3;
    m_store.lookups.priority_order = {1, 2, 3, 4};
    m_store.lookups.default_priority_id = 2;
  }
  void TearDown() override {
    dates::set_local_zone("");
    qv_core::calendar::set(qv_core::calendar::Calendar{});
  }
  void put(model::Issue t) {
    // The id is read first because t is moved from in the next statement.
    const auto id = t.id;
    m_store.issues[id] = store::IssueRecord{std::move(t), 0, 0};
  }
  std::vector<qv_core::briefing::Candidate> run(const std::vector<Reminder>& reminders = {},
                                                const std::vector<habits::Entry>& log = {}) {
    return candidates(m_store, reminders, log, false, m_now);
  }

  store::StoreData m_store;
  // Wednesday 12 March 2025, 10:00 local
  dates::Nanos m_now = at("2025-03-12T10:00:00+01:00").instant;
};

// The reminder fell due an hour before the clock and its ticket is stored, so the missing user is
// the one thing that empties the result.
TEST_F(Candidates, nobody_signed_in_gives_none_even_with_reminders) {
  put(ticket(1));
  m_store.me.reset();
  EXPECT_TRUE(run({reminder(1, "2025-03-12T09:00:00+01:00")}).empty());
}

TEST_F(Candidates, earliest_of_several_reminders_counts_and_unstored_tickets_get_one) {
  put(ticket(1));
  // The earliest reminder stands first for ticket 1 and last for ticket 9, so taking simply the
  // first or the last one would fail here.
  const auto c = run({reminder(1, "2025-03-12T09:00:00+01:00"), reminder(9, "2025-03-13T09:00:00+01:00"),
                      reminder(1, "2025-03-20T09:00:00+01:00"), reminder(9, "2025-03-12T08:00:00+01:00")});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].reminder->instant, at("2025-03-12T09:00:00+01:00").instant);
  EXPECT_EQ(c[1].issue_id, 9u);
  EXPECT_EQ(c[1].reminder->instant, at("2025-03-12T08:00:00+01:00").instant);
  // Ticket 9 is known from its reminders alone, so there is no priority to rank and no default to
  // compare it with.
  EXPECT_EQ(c[1].priority, 0u);
  EXPECT_FALSE(c[1].default_priority);

  // the plan sees the due one
  const auto p = qv_core::briefing::plan(c, {}, {}, m_now);
  EXPECT_EQ(p.reminders, 2u);
}

TEST_F(Candidates, since_due_priority_carry_and_promise) {
  // #1: mine, Alice commented Tuesday, high priority, due Friday, my promise of "jutro" on Monday
  put(ticket(1, std::string(k_mine) + R"(, "priority": {"id": 4, "name": "Urgent"}, "due_date": "2025-03-14",)" +
                    R"( "journals": [)" + journal(10, 7, "2025-03-10T09:00:00Z", "zrobię jutro") + "," +
                    journal(11, 5, "2025-03-11T09:00:00Z", "ping") + "]"));
  // #2: mine but resolved: no due date, no carry
  put(ticket(2, std::string(k_mine) + R"(, "status": {"id": 3, "name": "Resolved"}, "due_date": "2025-03-12")"));
  // #3: someone else's, due today; picked on Tuesday
  put(ticket(3, R"(, "due_date": "2025-03-12", "priority": {"id": 99, "name": "Odd"})"));
  // #4: closed
  put(ticket(4, std::string(k_mine) + R"(, "status": {"id": 5, "name": "Closed"}, "journals": [)" +
                    journal(12, 7, "2025-03-11T09:00:00Z", "jutro") + "]"));
  // All three were picked on Tuesday, the working day before the clock, yet only ticket 3 is
  // carried: ticket 2 is resolved and ticket 4 closed.
  const std::vector<habits::Entry> log = {
      {habits::HabitKind::picked, 2, at("2025-03-11T09:00:00+01:00"), std::nullopt},
      {habits::HabitKind::picked, 3, at("2025-03-11T09:00:00+01:00"), std::nullopt},
      {habits::HabitKind::picked, 4, at("2025-03-11T09:00:00+01:00"), std::nullopt},
  };
  const auto c = run({}, log);
  ASSERT_EQ(c.size(), 4u);

  ASSERT_TRUE(c[0].since);
  // The time comes from the other user's comment 11, not from the user's own earlier comment 10.
  EXPECT_EQ(c[0].since->instant, at("2025-03-11T09:00:00Z").instant);
  EXPECT_EQ(c[0].due, day("2025-03-14"));
  // Priorities are positions in priority_order {1, 2, 3, 4}: id 4 stands at index 3 and the
  // default id 2 at index 1, so levels() gives 3 - 1 = 2. An id outside the list, such as 99
  // below, ranks 0.
  EXPECT_EQ(c[0].priority, 3u);
  EXPECT_EQ(c[0].default_priority, 1u);
  EXPECT_EQ(c[0].levels(), 2u);
  ASSERT_TRUE(c[0].promise);
  // The promised day is counted from the day of the comment, not from the clock: "jutro"
  // (tomorrow) written on Monday 10 March means Tuesday 11.
  EXPECT_EQ(c[0].promise->on, day("2025-03-11"));

  EXPECT_FALSE(c[1].due);
  EXPECT_EQ(c[1].carried, 0u);
  EXPECT_FALSE(c[1].pending);

  EXPECT_FALSE(c[2].due);  // not assigned to the user
  EXPECT_EQ(c[2].priority, 0u);
  EXPECT_EQ(c[2].carried, 1u);
  EXPECT_EQ(c[2].carried_from, day("2025-03-11"));
  EXPECT_TRUE(c[2].pending);

  EXPECT_FALSE(c[3].promise);
  EXPECT_EQ(c[3].carried, 0u);
}

// The ticket is the user's, has status New, was picked on Tuesday and holds a promise. With the
// set of closed statuses unknown it still gives a candidate, but without promise or carry, since
// nothing proves that it is open.
TEST_F(Candidates, unknown_closed_statuses_count_as_not_open) {
  m_store.lookups.closed_status_ids.reset();
  put(ticket(1, std::string(k_mine) + R"(, "journals": [)" + journal(10, 7, "2025-03-11T09:00:00Z", "jutro") + "]"));
  const std::vector<habits::Entry> log = {{habits::HabitKind::picked, 1, at("2025-03-11T09:00:00+01:00"), {}}};
  const auto c = run({}, log);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].promise);
  EXPECT_FALSE(c[0].pending);
}

}  // namespace
