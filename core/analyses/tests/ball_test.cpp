/*
 * Checks whose move a ticket is by building small tickets from JSON text, running waiting_on over
 * them and comparing the holders and the start of the wait. A case states its history through
 * journal, ticket_of turns that into a parsed issue, and World supplies the user, the project
 * members and the norms the decision reads. Journal dates are derived from journal ids, so
 * choosing an id also chooses when something happened. The last tests pass child tickets, whose
 * journals can end a wait on the parent, and group tickets by parent.
 */
#include "analyses/ball.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "model/tests/ticket_fixture.hpp"

namespace qv_core::ball {

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Waiting
// itself; inside the unnamed namespace below it would not be found and a failure would not use
// this text. Two holders print as "holders [7 9 ] since ...".
void PrintTo(const Waiting& w, std::ostream* os) {
  *os << "holders [";
  for (auto h : w.holders) *os << h << " ";
  *os << "] since " << w.since;
}

namespace {

using qv_test::attr_change;

// Alice (5) is me; Bob (7) and Cy (9) are colleagues; 50 is an automatic account.
struct World {
  model::Me me{5, "alice", "Alice"};
  model::Lookups lookups;
  norms::Norms norms;

  World() {
    // Account 50 is missing from the members and the logins, and the cases expect its comments not
    // to end a wait.
    lookups.members = {{1, {5, 7, 9}}};
    lookups.logins = {{5, "alice"}, {7, "bob"}, {9, "cy"}};
    norms.templates = {"thanks for the report."};
    // Cy usually moves tickets on from Feedback (4).
    norms::StatusNorm feedback;
    feedback.samples = 10;
    // Pairs of user and count: with 10 samples Cy made 7 of the moves and Bob 1. Status 3 gets no
    // entry, which the case without a usual mover depends on.
    feedback.by_others = {{9, 7}, {7, 1}};
    norms.by_status[{1, 4}] = feedback;
  }
  std::optional<Waiting> run(const model::Issue& issue, std::span<const model::Issue* const> related = {}) const {
    return waiting_on(issue, related, me, lookups, norms, *date::locate_zone("Europe/Warsaw"));
  }
};

// The notes go through json::dump, so quotes in HTML are escaped, while details are pasted as they
// stand and must already be JSON objects joined by commas. The day is id % 28 + 1: journal 3 falls
// on 4 March and journal 30 on 3 March, so dates follow ids only within one run of 28.
std::string journal(std::uint64_t id, std::uint64_t user, const std::string& notes, const std::string& details = "") {
  return fmt::format(
      R"({{"id": {}, "user": {{"id": {}, "name": "u{}"}}, "notes": {}, "created_on": "2025-03-{:02}T10:00:00Z",
          "details": [{}]}})",
      id, user, user, json::dump(json::Value(notes)), id % 28 + 1, details);
}

// A ticket of project 1 by `author`, assigned to `assignee` (0: nobody).
model::Issue ticket_of(std::uint64_t author, std::uint64_t assignee, const std::vector<std::string>& journals,
                       std::optional<std::uint64_t> parent = std::nullopt) {
  std::string list;
  for (const auto& j : journals) list += (list.empty() ? "" : ",") + j;
  // Nobody assigned and no parent are written as JSON null. The issue id is fixed at 100, so
  // tickets built here differ in content but not in id.
  auto parsed = json::parse(fmt::format(
      R"({{"id": 100, "project": {{"id": 1, "name": "Apollo"}}, "tracker": {{"id": 2, "name": "Bug"}},
          "status": {{"id": 2, "name": "In progress"}}, "priority": {{"id": 2, "name": "Normal"}},
          "author": {{"id": {}, "name": "u{}"}}, "assigned_to": {}, "subject": "Fixture",
          "created_on": "2025-03-01T09:00:00Z", "updated_on": "2025-03-01T09:00:00Z", "parent": {},
          "journals": [{}]}})",
      author, author, assignee ? fmt::format(R"({{"id": {}, "name": "u{}"}})", assignee, assignee) : "null",
      parent ? fmt::format(R"({{"id": {}}})", *parent) : "null", list));
  // ASSERT_TRUE returns void and cannot be used in a function with a result, so a failed parse is
  // reported here and an empty value carries on.
  EXPECT_TRUE(parsed);
  auto issue = model::Issue::from_json(parsed.value_or(json::Value{}));
  EXPECT_TRUE(issue) << (issue ? "" : issue.error().message);
  return issue.value_or(model::Issue{});
}

struct Scenario {
  const char* name;
  model::Issue issue;
  std::optional<Waiting> want;
};

class Ball : public ::testing::Test {
 protected:
  // The calendar is set through a free function rather than held in World, so each test begins by
  // putting a default one in place.
  void SetUp() override { calendar::set(calendar::Calendar{}); }
  World world;
  void check(const std::vector<Scenario>& cases) {
    for (const auto& c : cases) EXPECT_EQ(world.run(c.issue), c.want) << c.name;
  }
};

// Must equal the created_on text in ticket_of: a ticket without journals is waited on since its
// creation.
const std::string k_created = "2025-03-01T09:00:00Z";

TEST_F(Ball, who_holds_the_ticket) {
  const std::string ask = journal(3, 5, "<p>Please check.</p>");
  // The cases fix which holder wins. Logins mentioned outside quotes come before a reassignment,
  // the usual mover of a newly entered status comes before the assignee, and a plain comment goes
  // to the assignee or, with nobody assigned, to the author. A priority change is neither a move
  // of mine nor a restart of the wait. Holders compare in order, so "@Cy and @bob" must give 7
  // before 9.
  check({
      {"created by me for Bob", ticket_of(5, 7, {}), Waiting{{7}, k_created}},
      {"created by me, nobody assigned", ticket_of(5, 0, {}), std::nullopt},
      {"Bob's ticket, I never wrote", ticket_of(7, 9, {}), std::nullopt},
      {"Bob's ticket, I only changed the priority", ticket_of(7, 9, {journal(3, 5, "", attr_change("priority_id", "2", "3"))}),
       std::nullopt},
      {"my comment on Bob's ticket for Cy", ticket_of(7, 9, {ask}), Waiting{{9}, "2025-03-04T10:00:00Z"}},
      {"my comment on an unassigned ticket goes to the author", ticket_of(7, 0, {ask}),
       Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"a later priority change of mine is no move",
       ticket_of(5, 7, {ask, journal(5, 5, "", attr_change("priority_id", "2", "3"))}), Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"a colleague's comment after my real move",
       ticket_of(5, 7, {ask, journal(4, 9, "<p>seen</p>"), journal(5, 5, "", attr_change("priority_id", "2", "3"))}),
       std::nullopt},
      {"a colleague's status change answers too", ticket_of(5, 7, {ask, journal(4, 7, "", attr_change("status_id", "2", "3"))}),
       std::nullopt},
      {"a bot's comment does not", ticket_of(5, 7, {ask, journal(4, 50, "<p>build ok</p>")}),
       Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"a colleague's blank note does not", ticket_of(5, 7, {ask, journal(4, 9, "<p> </p>")}),
       Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"my template comment is no move", ticket_of(7, 9, {journal(3, 5, "<p>Thanks for the report. Checking</p>")}),
       std::nullopt},
      {"mentions win over a reassignment",
       ticket_of(5, 7, {journal(3, 5, "<p>@Cy and @bob, please</p>", attr_change("assigned_to_id", "5", "7"))}),
       Waiting{{7, 9}, "2025-03-04T10:00:00Z"}},
      {"a quoted mention does not count",
       ticket_of(5, 7, {journal(3, 5, "<blockquote>@cy said so</blockquote><p>ok</p>")}),
       Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"a quoted line does not count", ticket_of(5, 7, {journal(3, 5, "&gt; @cy said so<br>ok")}),
       Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"a reassignment hands it on", ticket_of(7, 9, {journal(3, 5, "", attr_change("assigned_to_id", "5", "9"))}),
       Waiting{{9}, "2025-03-04T10:00:00Z"}},
      {"only the first reassignment detail is read",
       ticket_of(7, 9, {journal(3, 5, "", attr_change("assigned_to_id", "5", "7") + "," + attr_change("assigned_to_id", "7", "9"))}),
       Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"taken by myself, nobody mentioned", ticket_of(7, 5, {journal(3, 5, "", attr_change("assigned_to_id", "7", "5"))}),
       std::nullopt},
      {"a status that Cy usually moves on", ticket_of(7, 7, {journal(3, 5, "", attr_change("status_id", "2", "4"))}),
       Waiting{{9}, "2025-03-04T10:00:00Z"}},
      {"a status without a usual mover", ticket_of(7, 7, {journal(3, 5, "", attr_change("status_id", "2", "3"))}),
       Waiting{{7}, "2025-03-04T10:00:00Z"}},
      {"my promise keeps it my move", ticket_of(5, 7, {journal(3, 5, "<p>I'll finish it tomorrow.</p>")}),
       std::nullopt},
  });
}

TEST_F(Ball, the_usual_mover_is_never_me) {
  world.norms.by_status[{1, 4}].by_others = {{5, 7}, {7, 1}};
  check({{"falls back to the assignee", ticket_of(7, 7, {journal(3, 5, "", attr_change("status_id", "2", "4"))}),
          Waiting{{7}, "2025-03-04T10:00:00Z"}}});
}

TEST_F(Ball, fixture_handed_to_review) {
  const model::Issue issue = qv_test::ticket_file("handed_to_review.json");
  // My last real move is journal 622 (the priority change after the robot's
  // note is none); it mentions Bob and Cy outside the quote.
  EXPECT_EQ(world.run(issue), (Waiting{{7, 9}, "2025-03-05T10:00:00Z"}));

  model::Issue answered = issue;
  // Journal 640 is newer than 622 and dated 25 March (640 % 28 + 1 = 25), after the wait began on
  // 5 March, so Cy's comment counts as an answer.
  answered.journals.push_back(
      *model::Journal::from_json(*json::parse(journal(640, 9, "<p>Agreed, Bob takes it.</p>"))));
  EXPECT_EQ(world.run(answered), std::nullopt);
}

TEST_F(Ball, a_holder_moving_on_a_child_ends_the_wait) {
  // Journal 30 dates the wait from 3 March. Child journal 31 falls on 4 March and 29 on 2 March,
  // which makes them later and earlier by id and by date alike.
  const model::Issue parent = ticket_of(5, 7, {journal(30, 5, "<p>Please split the work.</p>")});
  const Waiting waiting{{7}, "2025-03-03T10:00:00Z"};
  struct Child {
    const char* name;
    model::Issue child;
    bool ends;
  };
  const Child cases[] = {
      {"holder comments later", ticket_of(7, 7, {journal(31, 7, "<p>Child started.</p>")}, 100), true},
      {"holder comments earlier", ticket_of(7, 7, {journal(29, 7, "<p>Child started.</p>")}, 100), false},
      {"holder changes only the priority", ticket_of(7, 7, {journal(31, 7, "", attr_change("priority_id", "2", "3"))}, 100),
       false},
      {"someone else comments", ticket_of(7, 9, {journal(31, 9, "<p>Child started.</p>")}, 100), false},
  };
  for (const auto& c : cases) {
    const model::Issue* related[] = {&c.child};
    // The explicit optional is needed because std::nullopt and a bare Waiting have no common type
    // for the conditional operator.
    EXPECT_EQ(world.run(parent, related), c.ends ? std::nullopt : std::optional<Waiting>(waiting)) << c.name;
  }
}

TEST_F(Ball, subtasks_by_parent_in_input_order) {
  const model::Issue a = ticket_of(5, 0, {}, 100), b = ticket_of(5, 0, {}), c = ticket_of(5, 0, {}, 100),
                     d = ticket_of(5, 0, {}, 200);
  // The map hands back these same pointers, so the tickets must outlive it. Ticket b has no parent
  // and lands in no group, while 200 gets a group although no ticket here has that id.
  const model::Issue* all[] = {&a, &b, &c, &d};
  const auto children = subtasks(all);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children.at(100), (std::vector<const model::Issue*>{&a, &c}));
  EXPECT_EQ(children.at(200), (std::vector<const model::Issue*>{&d}));
}

}  // namespace
}  // namespace qv_core::ball
