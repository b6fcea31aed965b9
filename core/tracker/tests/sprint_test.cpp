/*
 * Tests the sprint functions that find a sprint's last working day, the sprint ending soon,
 * current sprints, the choices for a project and its story point values. Tickets are built in
 * memory by in_sprint and sprint_due, and refs turns them into the pointer lists that most of
 * these functions take. Today is passed in as a date, so no result here hangs on the clock. The
 * working day rules also depend on the installed holidays, which the fixture resets for each test.
 */
#include "tracker/sprint.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "calendar/tests/calendar_fixture.hpp"

namespace {

using namespace qv_core;
using sprint::Id;

// Dereferences the parse result unchecked, so pass only valid dates in the form 2025-03-10.
dates::Date day(const char* text) { return *dates::parse_date(text); }

class Sprints : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one starts from an empty holiday set
  // whatever an earlier test passed to holidays().
  qv_test::ScopedHolidays m_holidays{calendar::Days{}};
  static void holidays(std::set<dates::Date> days) {
    qv_test::install_holidays(calendar::Days{std::move(days)});
  }
};

// Without an assignee the ticket stays unassigned, which is what unassigned_in looks for.
model::Issue in_sprint(Id id, Id project, std::optional<model::Sprint> s, std::optional<Id> assignee = std::nullopt) {
  model::Issue t;
  t.id = id;
  t.project = {project, "P"};
  t.easy_sprint = std::move(s);
  if (assignee) t.assigned_to = model::Named{*assignee, "X"};
  return t;
}

// The due date stays text, so a test can also pass a missing or unreadable one.
model::Sprint sprint_due(Id id, std::optional<std::string> due) { return {id, "Sprint " + std::to_string(id), due}; }

// The pointers lead into the caller's vector, which must outlive them and must not grow meanwhile.
std::vector<const model::Issue*> refs(const std::vector<model::Issue>& tickets) {
  std::vector<const model::Issue*> out;
  for (const auto& t : tickets) out.push_back(&t);
  return out;
}

TEST_F(Sprints, last_working_day_and_ending_soon) {
  // Saturday 8 March 2025.
  EXPECT_EQ(sprint::last_workday(day("2025-03-08")), day("2025-03-07"));
  // A Monday that is no holiday is its own last working day.
  EXPECT_EQ(sprint::last_workday(day("2025-03-10")), day("2025-03-10"));
  // A sprint ends soon when its last working day is today or the next working day.
  struct Case {
    const char* due;
    const char* today;
    bool soon;
  } cases[] = {
      {"2025-03-08", "2025-03-06", true},   // Thursday: Friday is the next working day
      {"2025-03-08", "2025-03-07", true},   // Friday itself
      {"2025-03-08", "2025-03-10", false},  // the Monday after: already past
      {"2025-03-08", "2025-03-05", false},  // Wednesday: two days ahead
      {"2025-03-10", "2025-03-07", true},   // Friday, sprint ends on Monday
  };
  for (const auto& c : cases) EXPECT_EQ(sprint::ends_soon(day(c.due), day(c.today)), c.soon) << c.due << " " << c.today;

  // With that Monday a holiday the sprint's last working day is Friday: today.
  holidays({day("2025-03-10")});
  // Stepping back from the Monday holiday also skips the weekend, from the 10th to the 7th.
  EXPECT_EQ(sprint::last_workday(day("2025-03-10")), day("2025-03-07"));
  EXPECT_TRUE(sprint::ends_soon(day("2025-03-10"), day("2025-03-07")));
  // ... and from Thursday the next working day is Friday, so it ends soon too.
  EXPECT_TRUE(sprint::ends_soon(day("2025-03-11"), day("2025-03-07")));
}

// Sprint 12 ends on the 10th and beats sprint 9, which ends on the 11th. Sprints 14 and 15 have no
// readable date and cannot be picked.
TEST_F(Sprints, ending_picks_the_earliest_then_the_lowest_id) {
  const dates::Date monday = day("2025-03-10");
  std::vector<model::Issue> tickets{
      in_sprint(5, 1, sprint_due(9, "2025-03-11")), in_sprint(3, 1, sprint_due(12, "2025-03-10")),
      in_sprint(1, 2, sprint_due(12, "2025-03-10")), in_sprint(2, 1, sprint_due(14, std::nullopt)),
      in_sprint(4, 1, sprint_due(15, "not a date"))};
  auto e = sprint::ending(refs(tickets), monday);
  ASSERT_TRUE(e);
  // The issue ids come from both projects and are sorted, though ticket 3 was passed before ticket
  // 1.
  EXPECT_EQ(*e, (sprint::Ending{12, "Sprint 12", monday, {1, 3}}));
  EXPECT_EQ(json::dump(e->to_json()), R"({"id":12,"name":"Sprint 12","ends":"2025-03-10","issueIds":[1,3]})");

  // With equal dates the lower id wins, here 7, even though sprint 9 comes first in the list.
  std::vector<model::Issue> same_day{in_sprint(5, 1, sprint_due(9, "2025-03-10")),
                                     in_sprint(3, 1, sprint_due(7, "2025-03-10"))};
  EXPECT_EQ(sprint::ending(refs(same_day), monday)->id, 7u);

  std::vector<model::Issue> none{in_sprint(2, 1, sprint_due(14, std::nullopt)), in_sprint(3, 1, std::nullopt)};
  EXPECT_EQ(sprint::ending(refs(none), monday), std::nullopt);
}

// Current sprints are grouped by project. Sprint 9 ends today and still counts, sprint 14 counts
// without a date, sprint 4 ended on the 7th and drops out, and ticket 4 has no sprint to add.
TEST_F(Sprints, current_sprints_and_their_unassigned_tickets) {
  std::vector<model::Issue> mine{in_sprint(1, 1, sprint_due(9, "2025-03-10")),
                                 in_sprint(2, 1, sprint_due(4, "2025-03-07")),
                                 in_sprint(3, 2, sprint_due(14, std::nullopt)), in_sprint(4, 2, std::nullopt)};
  auto current = sprint::current(refs(mine), day("2025-03-10"));
  EXPECT_EQ(current, (sprint::Current{{1, {9}}, {2, {14}}}));

  // Only 21 and 25 stay: 20 has an assignee, 22 is in sprint 9 but project 2 has only 14 as
  // current, 23 is in a past sprint and 24 in none.
  std::vector<model::Issue> open{in_sprint(20, 1, sprint_due(9, "2025-03-10"), 5),
                                 in_sprint(21, 1, sprint_due(9, "2025-03-10")),
                                 in_sprint(22, 2, sprint_due(9, "2025-03-10")),
                                 in_sprint(23, 1, sprint_due(4, "2025-03-07")),
                                 in_sprint(24, 1, std::nullopt),
                                 in_sprint(25, 2, sprint_due(14, std::nullopt))};
  auto kept = sprint::unassigned_in(open, current);
  std::vector<Id> ids;
  for (const auto& t : kept) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<Id>{21, 25}));
}

TEST_F(Sprints, options_list_upcoming_then_past) {
  const dates::Date today = day("2025-03-10");
  // Sprint 8 appears twice under different names, and sprint 30 belongs to project 2, so it must
  // not show up for project 1.
  std::vector<model::Issue> tickets{
      in_sprint(1, 1, sprint_due(3, "2025-03-09")), in_sprint(2, 1, sprint_due(5, "2025-03-20")),
      in_sprint(3, 1, sprint_due(8, "2025-03-12")), in_sprint(4, 1, sprint_due(2, std::nullopt)),
      in_sprint(5, 1, model::Sprint{8, "renamed", "2025-03-12"}), in_sprint(6, 1, sprint_due(1, "2025-02-01")),
      in_sprint(7, 1, sprint_due(6, "2025-03-10")), in_sprint(8, 2, sprint_due(30, "2025-03-11"))};
  auto opts = sprint::options(refs(tickets), 1, today);
  ASSERT_TRUE(opts);
  std::vector<Id> ids;
  for (const auto& n : *opts) ids.push_back(n.id);
  // Upcoming sprints run from the nearest date: 6 today, 8 on the 12th, 5 on the 20th. The undated
  // 2 follows, then the past ones from the latest back: 3, then 1.
  EXPECT_EQ(ids, (std::vector<Id>{6, 8, 5, 2, 3, 1}));
  EXPECT_EQ((*opts)[1].name, "Sprint 8");  // the first ticket's name wins

  // A project without tickets gets an empty list as long as other tickets have sprints; nullopt is
  // the answer when no ticket has one.
  EXPECT_EQ(sprint::options(refs(tickets), 9, today), std::vector<model::Named>{});
  std::vector<model::Issue> plain{in_sprint(1, 1, std::nullopt)};
  EXPECT_EQ(sprint::options(refs(plain), 1, today), std::nullopt);
}

TEST_F(Sprints, story_points_add_the_projects_values_to_the_scale) {
  auto points = [](Id id, Id project, std::optional<double> p) {
    model::Issue t = in_sprint(id, project, std::nullopt);
    t.easy_story_points = p;
    return t;
  };
  std::vector<model::Issue> tickets{points(1, 1, 3), points(2, 1, 0.5), points(3, 1, 40), points(4, 2, 100),
                                    points(5, 1, std::nullopt)};
  // Project 1 adds 0.5 and 40 to the scale in sorted order. Its 3 is already there and is not
  // repeated, and the 100 belongs to project 2.
  EXPECT_EQ(sprint::story_points(refs(tickets), 1), (std::vector<double>{0.5, 1, 2, 3, 5, 8, 13, 21, 40}));
  EXPECT_EQ(sprint::story_points(refs(tickets), 3), (std::vector<double>{1, 2, 3, 5, 8, 13, 21}));

  // A ticket with a sprint but no points is enough to get the plain scale, even for another
  // project.
  std::vector<model::Issue> sprint_only{in_sprint(1, 2, sprint_due(3, std::nullopt))};
  EXPECT_EQ(sprint::story_points(refs(sprint_only), 1), (std::vector<double>{1, 2, 3, 5, 8, 13, 21}));

  // With neither points nor a sprint on any ticket there is no list at all.
  std::vector<model::Issue> nothing{points(1, 1, std::nullopt)};
  EXPECT_EQ(sprint::story_points(refs(nothing), 1), std::nullopt);
}

}  // namespace
