// The signed-in user, users' mail, the look-up tables and time entries
// against canned answers.
#include <gtest/gtest.h>

#include <cmath>

#include "tracker/qv_client.hpp"
#include "tracker/tests/canned_server.hpp"

namespace qv_core::qv_client {
namespace {

using Kind = ApiError::Kind;

// Takes the bare members of the user object, without braces, so that a case lists only the fields
// it is about.
std::string user(const std::string& fields) { return R"({"user": {)" + fields + "}}"; }

// First and last name are joined with one space and only the outer blanks are trimmed: "Bob " and
// "de  Vries" give "Bob  de  Vries", with both inner gaps kept. Without either name the result is
// empty; the login does not stand in for it. A blank mail counts as none, but a real one keeps its
// leading space.
TEST(CurrentUser, composes_the_name_and_keeps_a_real_mail) {
  struct Case {
    std::string fields;
    std::string name;
    std::optional<std::string> mail;
  };
  const std::vector<Case> cases = {
      {R"("id": 5, "login": "bob")", "", std::nullopt},
      {R"("id": 5, "login": "bob", "firstname": "  Bob ", "lastname": "")", "Bob", std::nullopt},
      {R"("id": 5, "login": "bob", "firstname": "Bob ", "lastname": "de  Vries")", "Bob  de  Vries", std::nullopt},
      {R"("id": 5, "login": "bob", "mail": "   ")", "", std::nullopt},
      {R"("id": 5, "login": "bob", "mail": "")", "", std::nullopt},
      {R"("id": 5, "login": "bob", "mail": null)", "", std::nullopt},
      {R"("id": 5, "login": "bob", "mail": " b@x.org")", "", " b@x.org"},
  };
  qv_test::CannedServer server;
  auto client = QvClient::make(server.url(), "k");
  for (const auto& c : cases) {
    // Setting an answer for the same path replaces the one before, so one server and one client
    // serve all the cases.
    server.answer("/users/current.json", user(c.fields));
    auto r = client->current_user_record();
    ASSERT_TRUE(r) << c.fields << " " << r.error().text();
    EXPECT_EQ(r->me, (model::Me{5, "bob", c.name})) << c.fields;
    EXPECT_EQ(r->mail, c.mail) << c.fields;
    EXPECT_FALSE(r->calendar);
  }
  // A missing firstname is fine but a null one is not, while a null mail is accepted and a numeric
  // one refused. A missing login or a negative id also makes the answer unusable.
  for (std::string bad : {R"("id": 5, "login": "bob", "firstname": null)", R"("id": 5)", R"("id": -1, "login": "b")",
                          R"("id": 5, "login": "bob", "mail": 3)"}) {
    server.answer("/users/current.json", user(bad));
    EXPECT_EQ(client->current_user().error().kind, Kind::Unexpected) << bad;
  }
  server.answer("/users/current.json", "{}");
  EXPECT_EQ(client->current_user().error().kind, Kind::Unexpected);
  // The status decides here: a 401 becomes ApiKeyRejected, not Unexpected, although its JSON body
  // has no user.
  server.answer("/users/current.json", R"({"error": "x"})", 401);
  EXPECT_EQ(client->current_user().error(), ApiError::ApiKeyRejected());
}

// Only a JSON object yields a calendar, and it does so even when none of its fields can be used.
// Hours may be a number or a string with blanks around it, but must be finite and above zero. The
// whole string has to parse, so "8h" does not become 8. A bad field is dropped alone: with the
// name 3, time_from is still kept.
TEST(WorkingTime, reads_only_usable_fields) {
  using WTC = model::WorkingTimeCalendar;
  struct Case {
    std::string value;
    std::optional<WTC> calendar;
  };
  const std::vector<Case> cases = {
      {"null", std::nullopt},
      {"8", std::nullopt},
      {"[]", std::nullopt},
      {"{}", WTC{}},
      {R"({"default_working_hours": 8})", WTC{8.0, {}, {}}},
      {R"({"default_working_hours": 7.5})", WTC{7.5, {}, {}}},
      {R"({"default_working_hours": "8"})", WTC{8.0, {}, {}}},
      {R"({"default_working_hours": " 7.5 "})", WTC{7.5, {}, {}}},
      {R"({"default_working_hours": 0})", WTC{}},
      {R"({"default_working_hours": -2})", WTC{}},
      {R"({"default_working_hours": "0"})", WTC{}},
      {R"({"default_working_hours": ""})", WTC{}},
      {R"({"default_working_hours": "8h"})", WTC{}},
      {R"({"default_working_hours": "7,5"})", WTC{}},
      {R"({"default_working_hours": "1e999"})", WTC{}},
      {R"({"default_working_hours": true})", WTC{}},
      {R"({"default_working_hours": null})", WTC{}},
      {R"({"name": 3, "time_from": "08:00"})", WTC{{}, {}, "08:00"}},
      {R"({"name": "Standard", "time_from": null})", WTC{{}, "Standard", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(working_time(json::parse(c.value).value()), c.calendar) << c.value;

  qv_test::CannedServer server;
  server.answer("/users/current.json",
                user(R"("id": 5, "login": "b", "working_time_calendar": {"default_working_hours": "6.5"})"));
  auto r = QvClient::make(server.url(), "k")->current_user_with_calendar();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->calendar, (WTC{6.5, {}, {}}));
}

// "Bob.Smith" in lower case equals the part of the mail before the @, so the login follows the
// mail. Without a mail the answer is false, not an error.
TEST(CurrentUserFollowingMail, compares_the_lower_cased_login_with_the_mail) {
  struct Case {
    std::string fields;
    bool follows;
  };
  const std::vector<Case> cases = {
      {R"("id": 5, "login": "Bob.Smith", "mail": "bob.smith@example.org")", true},
      {R"("id": 5, "login": "bob", "mail": "robert@example.org")", false},
      {R"("id": 5, "login": "bob")", false},
  };
  qv_test::CannedServer server;
  auto client = QvClient::make(server.url(), "k");
  for (const auto& c : cases) {
    server.answer("/users/current.json", user(c.fields));
    auto r = client->current_user_following_mail();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->login_follows_mail, c.follows) << c.fields;
  }
}

// Unlike the signed-in user's record, which drops a blank mail, this call returns the three spaces
// unchanged. A missing or empty mail is a success without a value.
TEST(UserMail, returns_a_non_empty_mail_as_it_stands) {
  qv_test::CannedServer server;
  auto client = QvClient::make(server.url(), "k");
  server.answer("/users/7.json", user(R"("id": 7, "mail": "   ")"));
  EXPECT_EQ(client->user_mail(7).value(), "   ");
  server.answer("/users/7.json", user(R"("mail": "")"));
  EXPECT_EQ(client->user_mail(7).value(), std::nullopt);
  server.answer("/users/7.json", user(R"("login": "c")"));
  EXPECT_EQ(client->user_mail(7).value(), std::nullopt);
  // No answer is set for user 8, which the client reports as NotFound; a user without a mail stays
  // distinct from an unknown one.
  EXPECT_EQ(client->user_mail(8).error(), ApiError::NotFound());
}

// The tables are deliberately awkward: ids out of order, two spellings of resolved, a repeated
// priority id, two default priorities, a null default status and an inactive activity. Each test
// builds its own copy, so changed answers do not leak into the next.
struct LookupServer {
  qv_test::CannedServer server;
  LookupServer() {
    server.answer("/issue_statuses.json", R"({"issue_statuses": [
        {"id": 5, "name": "Closed", "is_closed": true}, {"id": 1, "name": "New"},
        {"id": 3, "name": "ReSolved"}, {"id": 6, "name": "Rejected", "is_closed": true},
        {"id": 7, "name": "resolved"}]})");
    server.answer("/enumerations/issue_priorities.json", R"({"issue_priorities": [
        {"id": 2, "name": "Normal"}, {"id": 4, "name": "Urgent", "is_default": true},
        {"id": 2, "name": "Normal again"}, {"id": 9, "name": "Later", "is_default": true}]})");
    server.answer("/trackers.json", R"({"trackers": [
        {"id": 1, "name": "Bug", "default_status": {"id": 1, "name": "New"}},
        {"id": 2, "name": "Feature"}, {"id": 3, "name": "Support", "default_status": null}]})");
    server.answer("/enumerations/time_entry_activities.json",
                  R"({"time_entry_activities": [{"id": 8, "active": false}, {"id": 9}]})");
  }
};

// Earlier lookups with values the server does not send, so a test can tell what was carried over
// from what was read. Status 99 must disappear, as statuses come from the server alone.
model::Lookups previous() {
  model::Lookups p;
  p.users = {{5, "Alice"}};
  p.members = {{1, {5, 6}}};
  p.members_at = {{1, "2025-01-06T09:00:00Z"}};
  p.members_failed_at = {{2, "2025-01-06T10:00:00Z"}};
  p.issue_people = {7};
  p.learned_resolved_status_id = 4;
  p.sprints = {{3, "Sprint 3"}};
  p.resolved_override = 2;
  p.logins = {{5, "alice"}};
  p.statuses = {{99, "Old"}};
  return p;
}

TEST(Lookups, builds_the_server_tables_and_keeps_what_was_learned) {
  LookupServer s;
  auto r = QvClient::make(s.server.url(), "k")->lookups(previous());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->statuses, (model::IdNames{{1, "New"}, {3, "ReSolved"}, {5, "Closed"}, {6, "Rejected"}, {7, "resolved"}}));
  EXPECT_EQ(r->priorities, (model::IdNames{{2, "Normal again"}, {4, "Urgent"}, {9, "Later"}}));
  // The order list repeats id 2 just as the server sent it, while the name table above holds it
  // once, under its last name.
  EXPECT_EQ(r->priority_order, (std::vector<model::Id>{2, 4, 2, 9}));
  // Statuses 3 and 7 both match when case is ignored; 3 wins, being the earlier in the list.
  EXPECT_EQ(r->resolved_status_id, 3u);
  // The first status in the server's list is taken, although 5 is closed and 1 is the lowest id.
  EXPECT_EQ(r->initial_status_id, 5u);
  EXPECT_EQ(r->closed_status_ids, (model::IdSet{5, 6}));
  // Priorities 4 and 9 both claim to be the default, and the first one listed wins.
  EXPECT_EQ(r->default_priority_id, 4u);
  // Trackers 2 and 3 have no default status, one by omission and one by null, so neither gets an
  // entry.
  EXPECT_EQ(r->tracker_initial, (std::map<model::Id, model::Id>{{1, 1}}));
  // Activity 8 is marked inactive and skipped. Activity 9 has no active field, which counts as
  // active.
  EXPECT_EQ(r->time_activity_id, 9u);
  EXPECT_EQ(r->users, previous().users);
  EXPECT_EQ(r->members, previous().members);
  EXPECT_EQ(r->members_at, previous().members_at);
  EXPECT_EQ(r->members_failed_at, previous().members_failed_at);
  EXPECT_EQ(r->issue_people, previous().issue_people);
  EXPECT_EQ(r->learned_resolved_status_id, 4u);
  // Sprints, the resolved override and the logins are not carried over from the earlier lookups,
  // unlike the fields checked above.
  EXPECT_TRUE(r->sprints.empty());
  EXPECT_FALSE(r->resolved_override);
  EXPECT_TRUE(r->logins.empty());
}

// An empty tracker list gives an empty map, meaning known to have none, which differs from the
// missing map after a failed request. The only priority is not marked as default, so it is not
// chosen as one.
TEST(Lookups, empty_lists_still_give_known_tables) {
  qv_test::CannedServer server;
  server.answer("/issue_statuses.json", R"({"issue_statuses": []})");
  server.answer("/enumerations/issue_priorities.json", R"({"issue_priorities": [{"id": 2, "name": "Normal"}]})");
  server.answer("/trackers.json", R"({"trackers": []})");
  server.answer("/enumerations/time_entry_activities.json", R"({"time_entry_activities": []})");
  auto r = QvClient::make(server.url(), "k")->lookups({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->statuses.empty());
  EXPECT_FALSE(r->initial_status_id);
  EXPECT_FALSE(r->resolved_status_id);
  EXPECT_EQ(r->closed_status_ids, model::IdSet{});
  EXPECT_FALSE(r->default_priority_id);
  EXPECT_EQ(r->tracker_initial, (std::map<model::Id, model::Id>{}));
  EXPECT_FALSE(r->time_activity_id);
}

// Statuses and priorities are required, and a status failure is reported ahead of the others.
// Trackers and activities may fail without failing the lookups, except on a 401, which means the
// key itself was rejected. For trackers, 403 and 404 give an empty map, while 500 leaves the map
// unset.
TEST(Lookups, failures_follow_their_precedence) {
  struct Case {
    std::string name;
    std::map<std::string, int> statuses;  // path -> status
    std::optional<ApiError> error;
    std::optional<std::map<model::Id, model::Id>> tracker_initial;
    std::optional<model::Id> activity;
  };
  const std::map<model::Id, model::Id> trackers{{1, 1}};
  const std::vector<Case> cases = {
      {"statuses first", {{"/issue_statuses.json", 500}, {"/enumerations/issue_priorities.json", 404}, {"/trackers.json", 401}},
       ApiError::ServerStatus(500), {}, {}},
      {"then priorities", {{"/enumerations/issue_priorities.json", 404}, {"/trackers.json", 401}},
       ApiError::NotFound(), {}, {}},
      {"rejected key from trackers", {{"/trackers.json", 401}}, ApiError::ApiKeyRejected(), {}, {}},
      {"rejected key from activities", {{"/enumerations/time_entry_activities.json", 401}},
       ApiError::ApiKeyRejected(), {}, {}},
      {"trackers forbidden", {{"/trackers.json", 403}}, {}, std::map<model::Id, model::Id>{}, 9},
      {"trackers missing", {{"/trackers.json", 404}}, {}, std::map<model::Id, model::Id>{}, 9},
      {"trackers broken", {{"/trackers.json", 500}}, {}, std::nullopt, 9},
      {"activities broken", {{"/enumerations/time_entry_activities.json", 503}}, {}, trackers, std::nullopt},
  };
  for (const auto& c : cases) {
    LookupServer s;
    for (const auto& [path, status] : c.statuses) s.server.answer(path, "", status);
    // Each case needs a new client, because a client remembers its activity and would then not
    // meet the failing activities answer.
    auto r = QvClient::make(s.server.url(), "k")->lookups(previous());
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->tracker_initial, c.tracker_initial) << c.name;
    EXPECT_EQ(r->time_activity_id, c.activity) << c.name;
    EXPECT_FALSE(r->statuses.empty()) << c.name;
  }
  LookupServer s;
  // An answer without the expected key is an error; it must not pass for an empty status table.
  s.server.answer("/issue_statuses.json", R"({"statuses": []})");
  EXPECT_EQ(QvClient::make(s.server.url(), "k")->lookups({}).error().kind, Kind::Unexpected);
}

TEST(Lookups, a_known_activity_is_not_asked_again) {
  LookupServer s;
  auto client = QvClient::make(s.server.url(), "k");
  ASSERT_TRUE(client->default_activity_id());
  // Clears the recorded requests; the answers stay, since the lookups below still succeed. The
  // three requests counted afterwards are statuses, priorities and trackers.
  s.server.clear();
  auto r = client->lookups({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time_activity_id, 9u);
  EXPECT_EQ(s.server.targets().size(), 3u);
}

TEST(Trackers, lists_the_server_trackers_in_order) {
  LookupServer s;
  auto r = QvClient::make(s.server.url(), "k")->trackers();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].name, "Feature");
  EXPECT_FALSE((*r)[2].default_status);
}

// The first page holds only 40 entries despite the limit of 100, so a short page must not end the
// reading. The total of 150 calls for a second page, asked for at offset 100 and not 40. That adds
// one entry, giving 41, and its id 100 shows that pages are appended in order.
TEST(TimeEntries, ask_for_the_user_range_and_read_every_page) {
  qv_test::CannedServer server;
  auto entry = [](int id) {
    return json::Value{{"id", id},
                       {"project", {{"id", 1}, {"name", "p"}}},
                       {"activity", {{"id", 9}, {"name", "Dev"}}},
                       {"hours", 1.5},
                       {"spent_on", "2024-03-01"}};
  };
  json::Value first = json::Value::array(), second = json::Value::array();
  for (int i = 0; i < 40; ++i) first.push_back(entry(i));
  second.push_back(entry(100));
  server.answer("/time_entries.json?user_id=me&from=2024-03-01&to=2024-03-31&limit=100&offset=0",
                json::Value{{"time_entries", first}, {"total_count", 150}}.dump());
  server.answer("/time_entries.json?user_id=me&from=2024-03-01&to=2024-03-31&limit=100&offset=100",
                json::Value{{"time_entries", second}, {"total_count", 150}}.dump());
  auto client = QvClient::make(server.url(), "k");
  auto r = client->time_entries(dates::Date{date::year{2024} / 3 / 1}, dates::Date{date::year{2024} / 3 / 31});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->size(), 41u);
  EXPECT_EQ(r->back().id, 100u);

  // This answer has no total_count, and only offset 0 is set up, so the reading has to end after
  // one page.
  server.answer("/time_entries.json?user_id=me&issue_id=42&limit=100&offset=0",
                json::Value{{"time_entries", json::Value::array({entry(1)})}}.dump());
  auto own = client->own_time(42);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->size(), 1u);
}

}  // namespace
}  // namespace qv_core::qv_client
