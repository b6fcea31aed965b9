/*
 * Checks how Lookups is read from and written to JSON, how it answers questions about statuses,
 * users and bots, and how subtask rows are built from child tickets. The JSON tests go through
 * text, so key order, null handling and error wording are pinned along with the values. The query
 * tests fill a Lookups by hand and ask it directly, while the learning and subtask tests feed in
 * tickets from the fixture, whose bare ticket has author 5, Alice, and status 1. Each test builds
 * its own objects, so none relies on another having run.
 */
#include "model/lookups.hpp"

#include <gtest/gtest.h>

#include "base/tests/read_cases.hpp"
#include "model/tests/ticket_fixture.hpp"

namespace qv_core::model {
namespace {

std::expected<Lookups, json::Error> read(const std::string& text) { return json::read_text<Lookups>(text); }

TEST(LookupsRead, empty_object_is_the_default_and_writes_every_key) {
  auto l = read("{}");
  ASSERT_TRUE(l) << l.error().message;
  EXPECT_EQ(*l, Lookups{});
  // Compared as one whole string, so a renamed, moved or added key fails here. Absent optionals
  // are written as null, while empty maps and lists are written as {} and [].
  EXPECT_EQ(json::dump(l->to_json()),
            R"({"statuses":{},"priorities":{},"priority_order":[],"users":{},"resolved_status_id":null,)"
            R"("initial_status_id":null,"closed_status_ids":null,"default_priority_id":null,)"
            R"("learned_resolved_status_id":null,"resolved_override":null,"tracker_initial":null,)"
            R"("time_activity_id":null,"members":{},"members_at":{},"members_failed_at":{},)"
            R"("issue_people":[],"sprints":{}})");
}

TEST(LookupsRead, acceptance_table) {
  // Each row pairs a text with a piece of the expected error, or nullptr where the read must
  // succeed. Null is accepted for the optional fields but refused for maps and lists such as
  // statuses and issue_people. Map keys must be whole u64 numbers: 18446744073709551616 is 2^64,
  // one more than fits. Unknown keys are skipped whatever they hold, which is also why logins
  // passes.
  qv_test::check_reads<Lookups>({
      {R"({"statuses": null})", "invalid type: null"},
      {R"({"resolved_status_id": null})", nullptr},
      {R"({"closed_status_ids": null, "tracker_initial": null, "time_activity_id": null})", nullptr},
      {R"({"statuses": {"x": "New"}})", "expected u64"},
      {R"({"statuses": {"-1": "New"}})", "expected u64"},
      {R"({"statuses": {"18446744073709551616": "New"}})", "expected u64"},
      {R"({"statuses": {"1": 5}})", "expected a string"},
      {R"({"statuses": []})", "expected a map"},
      {R"({"statuses": {}, "statuses": {}})", "duplicate field `statuses`"},
      {R"({"priority_order": null})", "invalid type: null"},
      {R"({"priority_order": [1, -2]})", "expected u64"},
      {R"({"issue_people": null})", "invalid type: null"},
      {R"({"issue_people": {}})", "expected a sequence"},
      {R"({"members": {"1": null}})", "invalid type: null"},
      {R"({"members": {"1": [2.5]}})", "expected u64"},
      {R"({"tracker_initial": {"1": "2"}})", "expected u64"},
      {R"({"resolved_status_id": "3"})", "expected u64"},
      {R"({"default_priority_id": 1.5})", "expected u64"},
      {R"({"members_at": {"1": null}})", "invalid type: null"},
      {R"({"something_new": [1, {"x": null}], "logins": {"1": "bob"}})", nullptr},
      {"null", "expected struct Lookups"},
      {"3", "expected struct Lookups"},
      {R"("x")", "expected struct Lookups"},
      {"true", "expected struct Lookups"},
      {"[]", "expected struct Lookups"},
  });
}

TEST(LookupsRead, logins_are_never_read_or_written) {
  auto l = read(R"({"logins": {"1": "bob"}})");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->logins.empty());
  // Filled by hand because reading leaves it empty; without an entry the check below could not
  // tell whether writing leaves it out.
  l->logins[1] = "bob";
  EXPECT_EQ(json::dump(l->to_json()).find("logins"), std::string::npos);
}

TEST(LookupsWrite, maps_by_numeric_id_and_sets_ascending) {
  // The ids are out of order and partly repeated on purpose. Sorting 1, 3 and 20 as text would put
  // 20 before 3, so this input tells numeric order from text order.
  auto l = read(R"({"statuses": {"3": "Done", "1": "New", "20": "X"}, "issue_people": [5, 3, 5],
                   "priority_order": [4, 2, 3], "members": {"10": [7, 1, 7]},
                   "closed_status_ids": [], "tracker_initial": {}})");
  ASSERT_TRUE(l) << l.error().message;
  EXPECT_EQ(l->issue_people, (IdSet{3, 5}));
  const std::string out = json::dump(l->to_json());
  EXPECT_NE(out.find(R"("statuses":{"1":"New","3":"Done","20":"X"})"), std::string::npos) << out;
  // priority_order is a list whose order carries meaning, so it stays 4, 2, 3, unlike the sets,
  // where 5, 3, 5 becomes 3, 5.
  EXPECT_NE(out.find(R"("priority_order":[4,2,3])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("issue_people":[3,5])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("members":{"10":[1,7]})"), std::string::npos) << out;
  // Present but empty differs from absent.
  EXPECT_NE(out.find(R"("closed_status_ids":[])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("tracker_initial":{})"), std::string::npos) << out;
}

TEST(LookupsWrite, full_record_reads_back_equal) {
  // Sets every field that is written, so one lost on the way out or in breaks the final
  // comparison. logins stays empty because it would not survive the trip.
  Lookups l;
  l.statuses = {{1, "New"}, {5, "Closed"}};
  l.priorities = {{2, "Normal"}};
  l.priority_order = {2, 1};
  l.users = {{7, "Ann \"A\""}};
  l.resolved_status_id = 3;
  l.initial_status_id = 1;
  l.closed_status_ids = IdSet{5, 6};
  l.default_priority_id = 2;
  l.learned_resolved_status_id = 4;
  l.resolved_override = 3;
  l.tracker_initial = std::map<Id, Id>{{1, 1}, {2, 1}};
  l.time_activity_id = 9;
  // Project 11 has a member list that is empty, which must come back as a present key and not
  // vanish.
  l.members = {{10, {1, 2}}, {11, {}}};
  l.members_at = {{10, "2025-01-06T09:00:00Z"}};
  l.members_failed_at = {{11, "2025-01-06T10:00:00Z"}};
  l.issue_people = {7};
  l.sprints = {{3, "S3"}};
  auto back = read(json::dump(l.to_json()));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, l);
}

TEST(LookupsQuery, done_for_assignee) {
  struct Case {
    std::optional<IdSet> closed;
    std::optional<Id> override_, server, learned;
    Id status;
    bool done;
  };
  // A status is done if it is in the closed set, or if it equals the resolved status. That one is
  // the first value present among override, server and learned. With closed {5}, override 3 and
  // server 4, statuses 5 and 3 are done but 4 is not, because the override hides it. With server 4
  // and learned 6, status 6 is likewise hidden. With nothing set no status is done, not even 0.
  const Case cases[] = {
      {std::nullopt, {}, {}, {}, 1, false},
      {std::nullopt, {}, {}, {}, 0, false},
      {IdSet{5}, 3, 4, {}, 5, true},
      {IdSet{5}, 3, 4, {}, 3, true},
      {IdSet{5}, 3, 4, {}, 4, false},
      {IdSet{}, {}, 4, 6, 4, true},
      {IdSet{}, {}, 4, 6, 6, false},
      {std::nullopt, {}, {}, 6, 6, true},
      {IdSet{5}, {}, {}, {}, 6, false},
  };
  for (const auto& c : cases) {
    Lookups l;
    l.closed_status_ids = c.closed;
    l.resolved_override = c.override_;
    l.resolved_status_id = c.server;
    l.learned_resolved_status_id = c.learned;
    EXPECT_EQ(l.done_for_assignee(c.status), c.done) << "status " << c.status;
  }
}

TEST(LookupsQuery, bot_needs_known_members_and_no_sightings) {
  Lookups l;
  // With no member lists loaded nobody counts as a bot, since a missing list says nothing about
  // who belongs to the project.
  EXPECT_FALSE(l.bot(2, 10));
  l.members = {{10, {1}}, {11, {3}}};
  struct Case {
    Id user, project;
    bool bot;
  };
  // User 2 is a bot in project 10 because that project's list is known and no list names the user.
  // User 3 is not, although missing from project 10, because project 11 lists them.
  const Case cases[] = {
      {2, 20, false},  // no member list for project 20
      {2, 10, true},
      {1, 10, false},
      {3, 10, false},  // member of another project
  };
  for (const auto& c : cases) EXPECT_EQ(l.bot(c.user, c.project), c.bot) << c.user << "@" << c.project;
  // Being in issue_people is enough to rule a user out, even though the same question was answered
  // with true a moment ago.
  l.issue_people = {2};
  EXPECT_FALSE(l.bot(2, 10));
}

TEST(LookupsLearn, records_names_people_and_named_sprints) {
  Lookups l;
  l.users[9] = "old";
  l.statuses[1] = "kept";
  auto issue = qv_test::ticket(R"(, "assigned_to": {"id": 6, "name": "Bob"},
      "easy_sprint": {"id": 3, "name": "Sprint 3"},
      "journals": [{"id": 1, "user": {"id": 9, "name": "Carol"}, "created_on": "t"},
                   {"id": 2, "user": {"id": 6, "name": "Bobby"}, "created_on": "t"}])");
  l.learn(issue);
  // Names come from the author, the assignee and the journal users, and a later one replaces an
  // earlier one: 9 goes from old to Carol, and 6 from Bob to Bobby, as the journal is taken after
  // the assignee.
  EXPECT_EQ(l.users, (IdNames{{5, "Alice"}, {6, "Bobby"}, {9, "Carol"}}));
  // Only the assignee lands here. Author 5 and journal writer 9 give names but are not added to
  // the set.
  EXPECT_EQ(l.issue_people, (IdSet{6}));
  EXPECT_EQ(l.sprints, (IdNames{{3, "Sprint 3"}}));
  // The ticket carries status 1 as New, yet the stored name stays, so learning from a ticket
  // leaves status names alone.
  EXPECT_EQ(l.statuses, (IdNames{{1, "kept"}}));

  Lookups quiet;
  quiet.learn(qv_test::ticket(R"(, "easy_sprint": {"id": 3, "name": ""})"));
  EXPECT_TRUE(quiet.sprints.empty());
  EXPECT_TRUE(quiet.issue_people.empty());
  EXPECT_EQ(quiet.users, (IdNames{{5, "Alice"}}));
}

TEST(LookupsQuery, user_name_falls_back_to_the_id) {
  Lookups l;
  l.users[7] = "";
  EXPECT_EQ(l.user_name(42), "user #42");
  // An empty stored name is returned as it is; the fallback depends on the id being missing, not
  // on the text being blank.
  EXPECT_EQ(l.user_name(7), "");
}

TEST(Subtasks, sorted_by_id_with_done_and_assignee) {
  Lookups l;
  l.closed_status_ids = IdSet{5};
  // The assignee argument is raw JSON appended to the bare ticket, so it is either empty or starts
  // with a comma. Id, subject and status are then overwritten on the parsed issue.
  auto child = [](Id id, Id status, const char* assignee) {
    auto i = qv_test::ticket(std::string(assignee));
    i.id = id;
    i.subject = "c" + std::to_string(id);
    i.status = Named{status, status == 5 ? "Closed" : ""};
    return i;
  };
  // Given as 12, 5, 9 so that the expected 5, 9, 12 can only come from sorting.
  auto rows = subtasks({child(12, 1, ""), child(5, 5, R"(, "assigned_to": {"id": 6, "name": "Bob"})"),
                        child(9, 2, "")},
                       l);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Subtask{5, "c5", "Closed", true, Named{6, "Bob"}}));
  EXPECT_EQ(rows[1], (Subtask{9, "c9", "", false, std::nullopt}));
  EXPECT_EQ(rows[2].id, 12u);
  EXPECT_EQ(json::dump(rows[0].to_json()),
            R"({"id":5,"subject":"c5","status":"Closed","done":true,"assignee":{"id":6,"name":"Bob"}})");
  EXPECT_EQ(json::dump(rows[1].to_json()), R"({"id":9,"subject":"c9","status":"","done":false,"assignee":null})");
}

TEST(Subtasks, equal_ids_keep_their_order) {
  auto a = qv_test::ticket("");
  auto b = a;
  a.subject = "first";
  b.subject = "second";
  // Both tickets have the fixture's id 100, so only a stable sort guarantees that first stays
  // ahead of second.
  auto rows = subtasks({a, b}, Lookups{});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].subject, "first");
  EXPECT_EQ(rows[1].subject, "second");
}

}  // namespace
}  // namespace qv_core::model
