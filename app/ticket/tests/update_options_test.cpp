// The update sheet's options: what comes from the server (allowed statuses,
// members through the cache), what from the stored ticket and tables, and
// how the learned steps and sprint choices are laid over them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/tests/test_support.hpp"
#include "ticket/update_options.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using namespace std::chrono_literals;
using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using qv_test::TrackerFake;
namespace json = qv_core::json;
namespace model = qv_core::model;
namespace norms = qv_core::norms;
namespace options = qv_tray_lib::options;

// A fixed starting instant. The member cache measures its age by the `now` handed in, so a test
// moves time on by adding seconds to this and need not wait.
const options::Instant k_t0{std::chrono::hours(1000)};
// Bob's id 6 is absent from `k_members`, so his place among the suggestions comes from being the
// user, not from membership.
const model::Me k_me{6, "bob", "Bob Baker"};

// #5 by carol (7), once assigned to dave (8), commented by alice (5) and by
// erin (9), who is no member; unassigned unless `assignee` says.
model::Issue ticket(std::string_view assignee = "null") {
  // The text goes through `fmt::format`: doubled braces come out as single ones, and the one bare
  // pair takes `assignee` as raw JSON, so it must be `null` or a whole object.
  return json::read_text<model::Issue>(fmt::format(R"({{
      "id": 5, "project": {{"id": 1, "name": "Apollo"}}, "tracker": {{"id": 2, "name": "Feature"}},
      "status": {{"id": 2, "name": "In Progress"}}, "priority": {{"id": 3, "name": "High"}},
      "author": {{"id": 7, "name": "Carol"}}, "assigned_to": {}, "subject": "s",
      "created_on": "2025-01-06T09:00:00Z", "updated_on": "2025-01-07T09:00:00Z",
      "journals": [
        {{"id": 1, "user": {{"id": 5, "name": "Alice"}}, "notes": "", "created_on": "2025-01-06T10:00:00Z",
          "details": [{{"property": "attr", "name": "assigned_to_id", "old_value": "8", "new_value": null}}]}},
        {{"id": 2, "user": {{"id": 9, "name": "Erin"}}, "notes": "a word", "created_on": "2025-01-06T11:00:00Z"}},
        {{"id": 3, "user": {{"id": 5, "name": "Alice"}}, "notes": "another", "created_on": "2025-01-06T12:00:00Z"}}]}})",
                                                   assignee))
      .value();
}

const char* k_members = R"({"memberships": [
    {"id": 1, "user": {"id": 5, "name": "Alice"}}, {"id": 2, "user": {"id": 7, "name": "Carol"}},
    {"id": 3, "user": {"id": 8, "name": "Dave"}}], "total_count": 3})";

// Member order matters here. The handler inside `m_fake` runs on the server's thread and reads the
// fields above it, so they are built before it and destroyed after it; `m_client` needs the fake's
// url and so follows it. What a test body changes while the server runs is atomic or guarded.
class Options : public ::testing::Test {
 protected:
  // The ticket is parsed afresh for each call, while `m_members` and `m_lookups` live as long as
  // the fixture. A second `run` in one test therefore shows what the first left in the caches.
  std::expected<options::UpdateOptions, ApiError> run(options::Instant now = k_t0,
                                                      std::optional<qv_core::dates::Date> time_day = std::nullopt) {
    return options::update_options(m_client, m_members, ticket(), k_me, m_lookups, m_dir.path(), now, time_day);
  }
  // Counts requests by path with the query left out, whatever status was answered, so a failed
  // fetch counts too.
  std::size_t asked(std::string_view path) {
    std::size_t n = 0;
    for (const auto& t : m_fake.targets()) n += qv_test::path_of(t) == path ? 1 : 0;
    return n;
  }

  qv_test::TempDir m_dir;
  // The HTTP status each endpoint answers with; anything but 200 comes with an empty body.
  std::atomic<int> m_statuses{200}, m_member_status{200}, m_user_status{200}, m_time_status{200};
  std::atomic<bool> m_statuses_after_members{false}, m_members_served{false};
  // read by the fake server's handler thread while a test body changes it
  qv_core::runtime::Guarded<std::string> m_allowed{
      std::string(R"({"issue": {"id": 5, "allowed_statuses": [{"id": 3, "name": "Resolved"}, {"id": 2, "name": "In Progress"}]}})")};
  TrackerFake m_fake{[this](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    const auto path = qv_test::path_of(s.target);
    if (path == "/issues/5.json") {
      // This holds back the statuses until the members have been requested. It relies on
      // `update_options` having both requests under way at once: if it waited for the statuses
      // before asking for members, this loop would never end.
      if (m_statuses_after_members) {
        while (!m_members_served) std::this_thread::sleep_for(5ms);
        // The flag is set before the member reply is returned, so the flag alone does not mean the
        // client has the list; the pause gives the reply time to get there.
        std::this_thread::sleep_for(300ms);  // the member list has arrived
      }
      return {m_statuses.load(), m_statuses == 200 ? m_allowed.get() : ""};
    }
    // bob's entries on #5 that day, and one of alice's the server should not have sent
    if (path == "/time_entries.json") {
      if (m_time_status != 200) return {m_time_status.load(), ""};
      // The ids are chosen to tell wrong answers apart: 44 is the highest of all but belongs to
      // user 5, 40 is bob's first, and 41 is the highest of bob's own.
      return {200, R"({"time_entries": [)"
                   R"({"id": 40, "hours": 1, "issue": {"id": 5}, "user": {"id": 6}, "spent_on": "2025-01-06"},)"
                   R"({"id": 44, "hours": 1, "issue": {"id": 5}, "user": {"id": 5}, "spent_on": "2025-01-06"},)"
                   R"({"id": 41, "hours": 2, "issue": {"id": 5}, "user": {"id": 6}, "spent_on": "2025-01-06"}]})"};
    }
    if (path == "/projects/1/memberships.json") {
      m_members_served = true;
      return {m_member_status.load(), m_member_status == 200 ? k_members : ""};
    }
    // the guessing verdict: bob's login is not his mail's local part
    if (path == "/users/current.json") {
      if (m_user_status != 200) return {m_user_status.load(), ""};
      // The login "bob" differs from "robert", the part of the mail before the @, which settles
      // the verdict against guessing logins.
      return {200, R"({"user": {"id": 6, "login": "bob", "firstname": "Bob", "lastname": "Baker", "mail": "robert@x.org"}})"};
    }
    return {404, ""};
  }};
  std::shared_ptr<QvClient> m_client = QvClient::make(m_fake.url(), "k");
  options::Members m_members;
  model::Lookups m_lookups;
};

TEST_F(Options, the_sheet_gets_statuses_members_suggestions_and_the_tickets_own_values) {
  auto got = run();
  ASSERT_TRUE(got) << got.error().text();
  // The server's order is kept: 3 stands before 2, so sorting by id would fail here.
  EXPECT_EQ(got->statuses, (std::vector<model::Named>{{3, "Resolved"}, {2, "In Progress"}}));
  EXPECT_EQ(got->status_id, 2u);
  EXPECT_EQ(got->assignee_id, std::nullopt);
  EXPECT_EQ(got->priority_id, 3u);
  EXPECT_EQ(got->author_id, 7u);
  EXPECT_EQ(got->tracker, "Feature");
  EXPECT_EQ(got->members.size(), 3u);
  // the author, the earlier assignee, the commenter who is a member, then the user; erin is no member
  std::vector<std::pair<std::uint64_t, std::string>> suggested;
  for (const auto& s : got->suggested) suggested.emplace_back(s.id, s.why + "/" + s.name);
  // Dave is known to the journal only as the old value "8", so his name has to come from the
  // member list. Alice has two journal entries but is suggested once.
  EXPECT_EQ(suggested, (std::vector<std::pair<std::uint64_t, std::string>>{
                           {7, "author/Carol"}, {8, "was assignee/Dave"}, {5, "commented/Alice"}, {6, "you/Bob Baker"}}));

  const json::Value v = got->to_json();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // The comparison covers key order as well as names. `time`, `sprints` and `storyPoints` are
  // absent because nothing asked for them.
  EXPECT_EQ(keys, (std::vector<std::string>{"statuses", "statusId", "assigneeId", "members", "suggested", "priorities",
                                            "priorityId", "authorId", "mentions", "tracker", "usualNext", "receivers"}));
  // Two kinds of nothing: an unset assignee or usual step is written as null, while a suggestion
  // without a usual owner has no `usual` key at all.
  EXPECT_TRUE(v["assigneeId"].is_null());
  EXPECT_TRUE(v["usualNext"].is_null());
  EXPECT_EQ(v["receivers"], json::Value::object());
  EXPECT_FALSE(v["suggested"][0].contains("usual"));
}

// What a reply's hours handed over that day are later looked for above.
TEST_F(Options, the_users_time_entries_on_the_ticket_that_day_are_named_by_their_highest_id) {
  const auto day = *qv_core::dates::parse_date("2025-01-06");
  auto got = run(k_t0, day);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->time, (options::KnownTime{day, 41}));
  const json::Value v = got->to_json();
  std::string last;
  // After the loop `last` holds the final key, which shows that `time` is added behind the fixed
  // keys.
  for (const auto& [k, _] : v.items()) last = k;
  EXPECT_EQ(last, "time");
  EXPECT_EQ(v["time"], json::read_text<json::Value>(R"({"day": "2025-01-06", "highest": 41})").value());
  bool asked_for_the_day = false;
  for (const auto& t : m_fake.targets()) {
    // The request has to name both the ticket and a range of one day, with `from` equal to `to`.
    asked_for_the_day |= qv_test::path_of(t) == "/time_entries.json" && t.find("issue_id=5") != std::string::npos &&
                         t.find("from=2025-01-06&to=2025-01-06") != std::string::npos;
  }
  EXPECT_TRUE(asked_for_the_day);

  // a role that may not list time: the options come all the same, without it
  m_time_status = 403;
  got = run(k_t0, day);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->time, std::nullopt);
  EXPECT_FALSE(got->to_json().contains("time"));
  // not asked for: not read
  const auto reads = asked("/time_entries.json");
  // The count is taken before this call, so an unchanged count proves that no day means no
  // request, not merely that a result was dropped.
  got = run(k_t0);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->time, std::nullopt);
  EXPECT_EQ(asked("/time_entries.json"), reads);
}

TEST_F(Options, a_server_without_allowed_statuses_gives_an_empty_list) {
  *m_allowed.lock() = R"({"issue": {"id": 5}})";
  auto got = run();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->statuses.empty());
  EXPECT_EQ(got->to_json()["statuses"], json::Value::array());
}

// The member requests add up like this: the 503 is the first and is not kept, the next run makes
// the second, 599 seconds later the list is still used, and at exactly 600 it counts as too old
// and the third is made.
TEST_F(Options, members_are_fetched_once_in_600_seconds_and_a_failure_fails_and_keeps_nothing) {
  m_member_status = 503;
  EXPECT_EQ(qv_test::error_of(run()), ApiError::ServerStatus(503));
  m_member_status = 200;
  ASSERT_TRUE(run());
  ASSERT_TRUE(run(k_t0 + 599s));
  EXPECT_EQ(asked("/projects/1/memberships.json"), 2u) << "the failed fetch, then one";
  ASSERT_TRUE(run(k_t0 + 600s));
  EXPECT_EQ(asked("/projects/1/memberships.json"), 3u);

  m_statuses = 403;
  // The list fetched at 600 seconds is one second old here, so the error can come only from the
  // statuses.
  EXPECT_EQ(qv_test::error_of(run(k_t0 + 601s)), ApiError::Forbidden()) << "the statuses' failure";
}

TEST_F(Options, a_member_list_that_came_is_kept_when_the_statuses_fail) {
  m_statuses_after_members = true;
  m_statuses = 403;
  EXPECT_EQ(qv_test::error_of(run()), ApiError::Forbidden());
  m_statuses = 200;
  // The statuses are still told to wait for the members, but `m_members_served` stays true from
  // the first run, so this one does not hang although no member request is made.
  ASSERT_TRUE(run(k_t0 + 1s));
  EXPECT_EQ(asked("/projects/1/memberships.json"), 1u);
}

TEST_F(Options, the_users_own_record_is_asked_once_per_opening_for_all_the_logins) {
  // The 503 also shows that a failed look-up of the user does not fail the options: both runs
  // below must succeed.
  m_user_status = 503;  // the verdict stays open: each opening asks again, once
  ASSERT_TRUE(run());
  EXPECT_EQ(asked("/users/current.json"), 1u);
  ASSERT_TRUE(run(k_t0 + 1s));
  EXPECT_EQ(asked("/users/current.json"), 2u);
  for (const auto& t : m_fake.targets()) EXPECT_FALSE(t.starts_with("/users/") && !t.starts_with("/users/current.json")) << t;
}

TEST_F(Options, unknown_logins_of_the_ticket_are_looked_up_once_the_verdict_allows_it) {
  ASSERT_TRUE(run());
  EXPECT_EQ(asked("/users/current.json"), 1u) << "the verdict: no guessing here";
  const auto before = m_fake.targets().size();
  // Same instant and same caches as the first run, so a single new request is expected.
  ASSERT_TRUE(run());
  EXPECT_EQ(m_fake.targets().size(), before + 1) << "only the statuses: the verdict and the members are kept";
  for (const auto& t : m_fake.targets()) EXPECT_FALSE(t.starts_with("/users/") && t != "/users/current.json") << t;
}

TEST(OptionsPriorities, listed_priorities_follow_the_order_and_unlisted_ones_come_last_by_id) {
  model::Lookups l;
  l.priorities = {{1, "Low"}, {2, "Normal"}, {3, "High"}, {4, "Urgent"}, {9, "Odd"}};
  // With no order given every priority is unlisted, so they come by id alone.
  EXPECT_EQ(options::priorities(l), (std::vector<model::Named>{{1, "Low"}, {2, "Normal"}, {3, "High"}, {4, "Urgent"}, {9, "Odd"}}));
  l.priority_order = {4, 2, 1};
  // 4, 2 and 1 come as listed; 3 and 9 are not in the order and follow by id.
  EXPECT_EQ(options::priorities(l), (std::vector<model::Named>{{4, "Urgent"}, {2, "Normal"}, {1, "Low"}, {3, "High"}, {9, "Odd"}}));
}

TEST(OptionsSteps, a_usual_owner_who_is_a_member_comes_first_once_and_others_add_nothing) {
  options::UpdateOptions base;
  // Carol (7) is suggested as author without being a member here: membership is asked of the usual
  // owner, not of suggestions already there.
  base.members = {{5, "Alice"}, {6, "Bob Baker"}, {8, "Dave"}};
  base.suggested = {{7, "Carol", "author", {}}, {8, "Dave", "was assignee", {}}, {6, "Bob Baker", "you", {}}};
  const auto ids = [](const options::UpdateOptions& o) {
    std::vector<std::string> out;
    for (const auto& s : o.suggested) out.push_back(fmt::format("{}:{}", s.id, s.why));
    return out;
  };
  struct Case {
    std::uint64_t owner;
    std::vector<std::string> want;
  };
  // Owner 8 moves from second place to first and loses "was assignee"; owner 5 was not suggested
  // and is added; owner 42 leaves the list as it was.
  const Case cases[] = {
      {8, {"8:usual owner", "7:author", "6:you"}},
      {6, {"6:usual owner", "7:author", "8:was assignee"}},  // the user: in place of "you"
      {5, {"5:usual owner", "7:author", "8:was assignee", "6:you"}},
      {42, {"7:author", "8:was assignee", "6:you"}},  // not a member
  };
  for (const auto& c : cases) {
    norms::Steps steps;
    steps.owner = norms::Usually{c.owner, 5, 6, "owner:1:2"};
    steps.next = norms::Usually{3, 7, 9, "next:1:2"};
    steps.receivers[3] = norms::HandOff{{5, 4, 6}, "receiver:1:2:3", std::nullopt};
    // `base` is used again in each round, so the call has to leave it unchanged.
    auto got = options::with_steps(base, steps);
    EXPECT_EQ(ids(got), c.want) << c.owner;
    EXPECT_EQ(got.usual_next, steps.next);
    EXPECT_EQ(got.receivers, steps.receivers);
  }
  auto owned = options::with_steps(base, {std::nullopt, norms::Usually{8, 5, 6, "owner:1:2"}, {}});
  const json::Value first = owned.to_json()["suggested"][0];
  // The numbers given to `Usually` come back under `usual` in the same order: 8 as `id`, 5 as
  // `count`, 6 as `of`, then the mute key.
  EXPECT_EQ(json::dump(first), R"({"id":8,"name":"Dave","why":"usual owner","usual":{"id":8,"count":5,"of":6,"mute":"owner:1:2"}})");
}

TEST(OptionsSprints, sprints_and_points_are_left_out_without_any_and_empty_for_another_projects) {
  const auto today = qv_core::dates::parse_date("2025-01-08").value();
  model::Issue plain = ticket();
  model::Issue elsewhere = ticket();
  elsewhere.id = 6;
  elsewhere.project.id = 2;
  // The sprint sits on a ticket of project 2, while the calls below ask for project 1.
  elsewhere.easy_sprint = model::Sprint{4, "Sprint 4", std::nullopt};

  const model::Issue* none[] = {&plain};
  auto bare = options::with_sprints({}, none, 1, today);
  // Unset and empty differ: with no sprint on any ticket both fields stay unset and their keys are
  // left out of the JSON.
  EXPECT_FALSE(bare.sprints);
  EXPECT_FALSE(bare.story_points);
  const json::Value v = bare.to_json();
  EXPECT_FALSE(v.contains("sprints"));
  EXPECT_FALSE(v.contains("storyPoints"));

  const model::Issue* other[] = {&plain, &elsewhere};
  auto empty = options::with_sprints({}, other, 1, today);
  // One ticket with a sprint, even in another project, is enough to set both fields. Sprint 4
  // itself is not offered to project 1, so the list is empty while the points are filled.
  ASSERT_TRUE(empty.sprints);
  EXPECT_TRUE(empty.sprints->empty());
  EXPECT_EQ(empty.to_json()["sprints"], json::Value::array());
  EXPECT_EQ(empty.to_json()["storyPoints"], json::parse("[1, 2, 3, 5, 8, 13, 21]").value());
}

}  // namespace
