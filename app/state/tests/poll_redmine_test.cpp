// Poll rounds against the loopback Redmine. Each test makes its own user and
// project, so its lists hold only what the test created; Alice (a seeded
// user) is the colleague who comments, hands off and closes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/tests/test_support.hpp"
#include "state/poll.hpp"
#include "tracker/tests/redmine_api.hpp"

namespace {

using namespace qv_tray_lib::poll;
using qv_core::qv_client::QvClient;
namespace http = qv_core::http;
namespace json = qv_core::json;
namespace model = qv_core::model;

// These ids are sent as they are, without a lookup, so they must match the seeded server: k_alice
// is a user id, k_manager and k_developer are role ids for memberships, k_new and k_closed are
// status ids.
constexpr Id k_alice = 5;
constexpr Id k_manager = 3;
constexpr Id k_developer = 4;
constexpr Id k_new = 1;
constexpr Id k_closed = 5;

// m_store lives through one test, so a second round() is judged against what the first one left
// there. The next test starts with a fresh store, user and project.
class PollRedmine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rm = qv_test::redmine();
    if (!rm) {
      // Without a server the tests are skipped, unless the run requires the services; then a
      // missing server is a failure and not a quiet skip.
      if (qv_test::services_required()) FAIL() << "REDMINE_URL is not set";
      GTEST_SKIP() << "no Redmine server (REDMINE_URL unset)";
    }
    m_admin = QvClient::make(rm->url, rm->admin_key);
    m_alice = QvClient::make(rm->url, rm->alice_key);
    const std::string name = qv_test::unique_name("qv-poll");

    auto user = post(*m_admin, "users.json",
                     {{"user",
                       {{"login", name}, {"firstname", "Poll"}, {"lastname", "Tester"},
                        {"mail", name + "@example.net"}, {"generate_password", true}}}});
    ASSERT_TRUE(user) << user.error().text();
    m_user = (*user)["user"]["id"].get<Id>();
    // The new user's own API key is read back as admin. Polling with it gives the lists from that
    // user's view.
    auto shown = m_admin->get<json::Value>(fmt::format("users/{}.json", m_user));
    ASSERT_TRUE(shown) << shown.error().text();
    m_client = QvClient::make(rm->url, (*shown)["user"]["api_key"].get<std::string>());

    // The project is not public, so both users need the memberships made below. Tracker 1, which
    // create() uses, has to be among its trackers.
    auto project = post(*m_admin, "projects.json",
                        {{"project",
                          {{"name", name}, {"identifier", name}, {"is_public", false}, {"tracker_ids", {1, 2, 3}},
                           {"enabled_module_names", {"issue_tracking"}}}}});
    ASSERT_TRUE(project) << project.error().text();
    m_project = (*project)["project"]["id"].get<Id>();
    for (auto [who, role] : {std::pair{m_user, k_developer}, std::pair{k_alice, k_manager}}) {
      auto member = post(*m_admin, fmt::format("projects/{}/memberships.json", m_project),
                         {{"membership", {{"user_id", who}, {"role_ids", {role}}}}});
      ASSERT_TRUE(member) << member.error().text();
    }

    // The store is signed in by hand here. baseline_done is left alone, so the first round of a
    // test is the baseline round.
    auto me = m_client->current_user();
    ASSERT_TRUE(me) << me.error().text();
    m_store.me = *me;
    auto lookups = m_client->lookups({});
    ASSERT_TRUE(lookups) << lookups.error().text();
    m_store.lookups = std::move(*lookups);
  }

  static std::expected<json::Value, ApiError> post(QvClient& as, const std::string& path, const json::Value& body) {
    return qv_test::api_call(as, http::Method::post, path, body);
  }

  // A new ticket in the test's project; its id, 0 on failure.
  Id create(QvClient& as, const std::string& subject, json::Value fields = json::Value::object()) {
    fields["project_id"] = m_project;
    fields["tracker_id"] = 1;
    fields["subject"] = subject;
    auto made = post(as, "issues.json", {{"issue", fields}});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // an id.
    EXPECT_TRUE(made) << made.error().text();
    return made ? (*made)["issue"]["id"].get<Id>() : 0;
  }

  void update(QvClient& as, Id issue, const json::Value& fields) {
    auto r = qv_test::api_call(as, http::Method::put, fmt::format("issues/{}.json", issue), {{"issue", fields}});
    ASSERT_TRUE(r) << r.error().text();
  }

  std::vector<Newly> round(const std::set<Id>& extras = {}) {
    auto r = poll_once(*m_client, m_store, extras);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<Newly>{});
  }

  std::shared_ptr<QvClient> m_admin, m_alice, m_client;
  Id m_user = 0;
  Id m_project = 0;
  StoreData m_store;
};

TEST_F(PollRedmine, first_round_is_silent_and_a_colleagues_comment_is_new_in_the_next) {
  const Id mine = create(*m_client, "written by the user");
  const Id handed = create(*m_alice, "assigned to the user", {{"assigned_to_id", m_user}});

  EXPECT_TRUE(round().empty());
  EXPECT_TRUE(m_store.baseline_done);
  // The user's own ticket has no assignee and no comment by others, so it is stored but does not
  // need the user yet.
  EXPECT_EQ(m_store.needs_you, std::set<Id>{handed});
  ASSERT_TRUE(m_store.issues.contains(mine));
  EXPECT_TRUE(m_store.issues.at(mine).issue.attachments.has_value());  // the full ticket is stored

  // "updated_on" has whole seconds: a change within the second of the last
  // fetch would look unchanged.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  update(*m_alice, mine, {{"notes", "I had a look at this, it needs another pass."}});
  const auto news = round();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].issue_id, mine);
  EXPECT_EQ(news[0].kind, ReasonKind::commented);
  EXPECT_EQ(news[0].actor, "Alice Archer");
  EXPECT_EQ(news[0].text, "New");
  EXPECT_TRUE(m_store.needs_you.contains(mine));
  EXPECT_TRUE(round().empty());  // still needed, not new again
}

TEST_F(PollRedmine, a_hand_off_to_the_user_needs_the_user) {
  const Id ticket = create(*m_alice, "Alice's own", {{"assigned_to_id", k_alice}});
  EXPECT_TRUE(round().empty());
  // While the ticket is written by Alice and assigned to her, it is on none of the user's lists,
  // so the first round does not store it.
  EXPECT_FALSE(m_store.issues.contains(ticket));

  // A reason of a ticket new to the store counts when it is strictly after
  // the last round's start, and both have whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  update(*m_alice, ticket, {{"assigned_to_id", m_user}});
  const auto news = round();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].issue_id, ticket);
  EXPECT_EQ(news[0].kind, ReasonKind::assigned);
  EXPECT_TRUE(m_store.needs_you.contains(ticket));
}

TEST_F(PollRedmine, a_ticket_closed_on_the_server_leaves_the_queue) {
  const Id ticket = create(*m_alice, "to be closed", {{"assigned_to_id", m_user}});
  // This ticket is the control: it shows that the round drops the closed one and does not empty
  // the store.
  const Id stays = create(*m_alice, "stays open", {{"assigned_to_id", m_user}});
  round();
  ASSERT_TRUE(m_store.issues.contains(ticket));

  // No pause is needed here: closing takes the ticket off the open lists, and that does not depend
  // on a newer "updated_on".
  update(*m_alice, ticket, {{"status_id", k_closed}, {"notes", "Closing it."}});
  round();
  EXPECT_FALSE(m_store.issues.contains(ticket));
  EXPECT_FALSE(m_store.needs_you.contains(ticket));
  EXPECT_TRUE(m_store.issues.contains(stays));
}

TEST_F(PollRedmine, a_private_ticket_the_user_cannot_see_never_appears) {
  const Id hidden = create(*m_alice, "private", {{"is_private", true}});
  const Id open = create(*m_alice, "public");
  // The role rule lists the project's tickets in status k_new, which brings in the public ticket
  // though the user neither wrote it nor is assigned to it.
  m_store.settings.roles = {{m_project, k_new}};
  // The hidden ticket is also asked for by id, so it would be stored if the server let the user
  // read it.
  round({hidden});
  EXPECT_FALSE(m_store.issues.contains(hidden));
  EXPECT_TRUE(m_store.issues.contains(open));
  EXPECT_TRUE(m_store.lookups.members.contains(m_project));
}

}  // namespace
