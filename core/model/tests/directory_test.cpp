/*
 * Checks the strict reading and the key order in writing of people, role rules, trackers, projects
 * and time entries, and how last_entry picks one user's newest time entry. The acceptance tables
 * pair a JSON text with nullptr when it must be read, or with text expected in the error. The
 * tests after them look at the values read, the written form and the choice among several entries.
 */
#include "model/directory.hpp"

#include <gtest/gtest.h>

#include "base/tests/read_cases.hpp"

namespace qv_core::model {
namespace {

// Parses and decodes in one step, so a test sees a single error whether the text or the record is
// at fault.
template <class T>
std::expected<T, json::Error> read(const std::string& text) {
  return json::read_text<T>(text);
}

// A null login is a type error rather than a missing field, and a second "name" is refused instead
// of replacing the first.
TEST(MeRead, acceptance_table) {
  qv_test::check_reads<Me>({
      {R"({"id": 1, "login": "ann", "name": "Ann"})", nullptr},
      {R"({"id": 1, "login": "ann"})", "missing field `name`"},
      {R"({"id": 1, "name": "Ann"})", "missing field `login`"},
      {R"({"id": 1, "login": null, "name": "Ann"})", "invalid type: null"},
      {R"({"id": -1, "login": "ann", "name": "Ann"})", "expected u64"},
      {R"({"id": 1, "login": "ann", "name": "Ann", "name": "B"})", "duplicate field `name`"},
      {R"([])", "expected struct Me"},
  });
}

// The input has its keys in another order and an extra "mail", so the output shows that to_json
// sets the order and that only known fields survive.
TEST(MeWrite, writes_three_keys_in_order_and_drops_unknown_ones) {
  auto me = read<Me>(R"({"name": "Ann", "mail": "a@x", "login": "ann", "id": 3})");
  ASSERT_TRUE(me);
  EXPECT_EQ(json::dump(me->to_json()), R"({"id":3,"login":"ann","name":"Ann"})");
}

// The first entry is valid in both lists; one bad entry makes the read return an error instead of
// a shorter list.
TEST(MeRead, people_file_fails_whole_when_one_entry_lacks_its_login) {
  EXPECT_TRUE(read<std::vector<Me>>(R"([{"id": 1, "login": "a", "name": "A"}])"));
  EXPECT_FALSE(read<std::vector<Me>>(R"([{"id": 1, "login": "a", "name": "A"}, {"id": 2, "name": "B"}])"));
}

// The keys are camelCase: "project_id" counts as unknown and is passed over, so the error is about
// the missing "projectId". A negative integer is an invalid value, a fraction an invalid type.
TEST(RoleRuleRead, acceptance_table) {
  qv_test::check_reads<RoleRule>({
      {R"({"statusId": 3, "projectId": 5})", nullptr},
      {R"({"projectId": 5})", "missing field `statusId`"},
      {R"({"projectId": -1, "statusId": 3})", "invalid value: integer `-1`, expected u64"},
      {R"({"projectId": 2.5, "statusId": 3})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"projectId": "5", "statusId": 3})", "invalid type: string"},
      {R"({"project_id": 5, "statusId": 3})", "missing field `projectId`"},
  });
}

// The text gives the status first and the two numbers differ, so swapped fields would show in the
// comparison.
TEST(RoleRuleWrite, project_first_whatever_the_order_read) {
  auto rule = read<RoleRule>(R"({"statusId": 3, "projectId": 5})");
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, (RoleRule{5, 3}));
  EXPECT_EQ(json::dump(rule->to_json()), R"({"projectId":5,"statusId":3})");
}

TEST(RoleRuleRead, parsed_settings_argument_follows_the_same_rules) {
  // Built from C++ int literals instead of parsed text, so a signed 5 must be accepted as u64 too.
  json::Value arg = json::Value::array();
  arg.push_back({{"projectId", 5}, {"statusId", 3}});
  EXPECT_TRUE(json::decode<std::vector<RoleRule>>(arg));
  // The array still holds the valid first rule, so the failure comes from the -1 alone.
  arg.push_back({{"projectId", -1}, {"statusId", 3}});
  EXPECT_FALSE(json::decode<std::vector<RoleRule>>(arg));
  EXPECT_FALSE(RoleRule::from_json(json::Value{{"projectId", 2.5}, {"statusId", 3}}));
}

// The two optional fields differ: null is fine for "default_status" but an error for
// "enabled_standard_fields", which may only be left out. A fault inside the nested status fails
// the whole tracker.
TEST(TrackerRead, acceptance_table) {
  qv_test::check_reads<Tracker>({
      {R"({"id": 1, "name": "Bug"})", nullptr},
      {R"({"id": 1, "name": "Bug", "default_status": null})", nullptr},
      {R"({"id": 1, "name": "Bug", "enabled_standard_fields": null})", "invalid type: null"},
      {R"({"id": 1})", "missing field `name`"},
      {R"({"id": 1, "name": "Bug", "default_status": {"name": "New"}})", "missing field `id`"},
  });
  auto t = read<Tracker>(
      R"({"id": 1, "name": "Bug", "default_status": {"id": 2, "name": "New"},
          "enabled_standard_fields": ["assigned_to_id", "due_date"], "description": "x"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->default_status, (Named{2, "New"}));
  EXPECT_EQ(t->enabled_standard_fields, (std::vector<std::string>{"assigned_to_id", "due_date"}));
  // Left-out fields give no status and an empty list.
  auto bare = read<Tracker>(R"({"id": 1, "name": "Bug"})");
  EXPECT_FALSE(bare->default_status);
  EXPECT_TRUE(bare->enabled_standard_fields.empty());
}

// The lists follow the same rule as the tracker's field list: they may be left out but not be
// null.
TEST(ProjectMetaRead, acceptance_table) {
  qv_test::check_reads<ProjectMeta>({
      {R"({"id": 1, "name": "Apollo", "identifier": "apollo"})", nullptr},
      {R"({"id": 1, "name": "Apollo"})", "missing field `identifier`"},
      {R"({"id": 1, "name": "Apollo", "identifier": "apollo", "trackers": null})", "invalid type: null"},
      {R"({"id": 1, "name": "Apollo", "identifier": "apollo", "issue_categories": null})", "invalid type: null"},
      {R"({"id": 1, "name": "Apollo", "identifier": "apollo", "issue_custom_fields": [{"name": "x"}]})",
       "missing field `id`"},
  });
  // The ids come as 2, then 1, to show that the list keeps the order sent and is not sorted.
  auto p = read<ProjectMeta>(R"({"id": 1, "name": "Apollo", "identifier": "apollo",
                                 "trackers": [{"id": 2, "name": "Bug"}, {"id": 1, "name": "Feature"}]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->trackers, (std::vector<Named>{{2, "Bug"}, {1, "Feature"}}));
  EXPECT_TRUE(p->issue_categories.empty());
}

// Stops right after "hours": on purpose; a test appends the value, any further keys and the
// closing brace, as in e + "2}".
const char* k_entry = R"({"id": 1, "project": {"id": 1, "name": "P"}, "activity": {"id": 9, "name": "Dev"},
                          "spent_on": "2025-01-06", "hours": )";

// Hours must be a JSON number here, so "2" in quotes fails, unlike with the ticket's
// lenient_hours. Issue, user and comments may be null.
TEST(TimeEntryRead, acceptance_table) {
  const std::string e = k_entry;
  qv_test::check_reads<TimeEntry>({
      {(e + "2}"), nullptr},
      {(e + "0.25, \"issue\": null, \"user\": null, \"comments\": null}"), nullptr},
      {(e + "\"2\"}"), "invalid type: string \"2\", expected f64"},
      {(e + "null}"), "invalid type: null"},
      {R"({"id": 1, "project": {"id": 1}, "spent_on": "2025-01-06", "hours": 1})", "missing field `activity`"},
      {(e + "1, \"spent_on\": \"x\"}"), "duplicate field `spent_on`"},
  });
  auto t = read<TimeEntry>(e + "2, \"issue\": null}");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->hours, 2.0);
  EXPECT_FALSE(t->issue);
}

// The hours repeat the id, so the hours of a result tell which entry was picked: entry(4, ...)
// comes back with 4.0.
TimeEntry entry(std::uint64_t id, std::optional<std::uint64_t> user, std::string spent_on,
                std::optional<std::string> comments = std::nullopt) {
  TimeEntry e;
  e.id = id;
  if (user) e.user = Named{*user, "u"};
  e.hours = static_cast<double>(id);
  e.spent_on = std::move(spent_on);
  e.comments = std::move(comments);
  return e;
}

// The user asked for is 7. In the row with three entries, entry 2 has the latest date but belongs
// to user 2, so entry 3 of the 7th beats entry 1 of the 6th. The same-day pair is given in both
// orders to show that the id decides and not the position.
TEST(LastEntryQuery, picks_the_users_newest_by_date_then_id) {
  struct Case {
    std::vector<TimeEntry> entries;
    std::optional<double> want_hours;  // the picked entry's id, as hours
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{entry(1, 2, "2025-01-09")}, std::nullopt},                  // another user
      {{entry(1, std::nullopt, "2025-01-09")}, std::nullopt},       // no user never matches
      {{entry(1, 7, "2025-01-06"), entry(2, 2, "2025-01-09"), entry(3, 7, "2025-01-07")}, 3},
      {{entry(4, 7, "2025-01-06"), entry(3, 7, "2025-01-06")}, 4},  // same day: greater id
      {{entry(3, 7, "2025-01-06"), entry(4, 7, "2025-01-06")}, 4},
      {{entry(5, 7, "2025-01-10"), entry(9, 7, "2025-01-09")}, 5},  // date before id
  };
  for (const auto& c : cases) {
    auto got = last_entry(c.entries, 7);
    // An empty result becomes nullopt, so one comparison covers both a missing pick and a wrong
    // one.
    EXPECT_EQ(got ? std::optional<double>(got->hours) : std::nullopt, c.want_hours);
  }
}

// User, date and id are all equal, so only the position is left to decide; the comments tell the
// two apart.
TEST(LastEntryQuery, full_tie_takes_the_later_entry) {
  auto a = entry(3, 7, "2025-01-06", "first");
  auto b = entry(3, 7, "2025-01-06", "second");
  EXPECT_EQ(last_entry({a, b}, 7)->comments, "second");
}

// A no-break space counts as white space too. Text with anything else in it keeps its outer
// spaces, so the blank test must not trim what it returns.
TEST(LastEntryQuery, comments_of_white_space_are_none_others_kept_unchanged) {
  struct Case {
    std::optional<std::string> comments;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u00a0", std::nullopt},
      {"  fixed it ", "  fixed it "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_entry({entry(1, 7, "2025-01-06", c.comments)}, 7)->comments, c.want);
}

// Hours keep a decimal point even when whole (2.0), and absent comments are written as null
// instead of being left out.
TEST(LastEntryQuery, window_form) {
  auto got = last_entry({entry(2, 7, "2025-01-06", "x")}, 7);
  EXPECT_EQ(json::dump(got->to_json()), R"({"hours":2.0,"spentOn":"2025-01-06","comments":"x"})");
  got->comments.reset();
  got->hours = 0.25;
  EXPECT_EQ(json::dump(got->to_json()), R"({"hours":0.25,"spentOn":"2025-01-06","comments":null})");
}

}  // namespace
}  // namespace qv_core::model
