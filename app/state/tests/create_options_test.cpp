// The new-ticket form's options: the project chosen, trackers with their
// fields, a refused project, the cache's ten minutes and its clearing, and
// late answers of an old server dropped.
#include "state/create_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "commands/tests/command_fixture.hpp"
#include "ticket/ticket_create.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using namespace qv_tray_lib;
using qv_test::TrackerFake;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace json = qv_core::json;

constexpr const char* k_memberships = "/users/current.json?include=memberships";
constexpr const char* k_trackers = "/trackers.json";
constexpr const char* k_project_1 = "/projects/1.json?include=trackers,issue_categories";
constexpr const char* k_members_1 = "/projects/1/memberships.json?limit=100&offset=0";

// A server whose answers can be swapped per path; anything else is 404.
struct Server {
  // Keys are whole request targets with their query, so a changed parameter or another page misses
  // the map and gets the 404. Two details of the data matter to the tests: Beta is listed before
  // alpha, and project 1 offers tracker 9, which the tracker list does not know.
  std::map<std::string, TrackerFake::Reply> replies = {
      {k_memberships,
       {200, R"({"user":{"memberships":[{"project":{"id":2,"name":"Beta"}},{"project":{"id":1,"name":"alpha"}}]}})"}},
      {k_trackers,
       {200, R"({"trackers":[{"id":1,"name":"Bug","enabled_standard_fields":["assigned_to_id","description"]},
                             {"id":2,"name":"Feature","enabled_standard_fields":[]}]})"}},
      {k_project_1,
       {200, R"({"project":{"id":1,"name":"alpha","identifier":"al","trackers":[{"id":1,"name":"Bug"},{"id":9,"name":"Ghost"}]}})"}},
      {k_members_1, {200, R"({"memberships":[{"user":{"id":5,"name":"Alice"}}],"total_count":1})"}},
  };
  // Guards replies, which the handler reads while serving and set() changes from the test. The
  // handler below captures this, so the map and the mutex are declared ahead of the fake: they
  // exist before it starts and outlive it on destruction.
  std::mutex mutex;
  TrackerFake fake{[this](const TrackerFake::Seen& s) {
    std::lock_guard lock(mutex);
    auto it = replies.find(s.target);
    return it == replies.end() ? TrackerFake::Reply{404, ""} : it->second;
  }};
  // Needs the fake's address, so it has to stay declared after the fake.
  std::shared_ptr<qv_core::qv_client::QvClient> client = qv_core::qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");

  void set(const std::string& path, TrackerFake::Reply r) {
    std::lock_guard lock(mutex);
    replies[path] = std::move(r);
  }
  // Counts exact matches of the whole target, query included. Tests tell a cached answer from a
  // fetched one by this number.
  std::size_t count(const std::string& target) { return std::ranges::count(fake.targets(), target); }
};

class CreateOptions : public ::testing::Test {
 protected:
  // The moment is passed in rather than read from the clock, so a test can age the caches by
  // adding to m_t0 instead of waiting.
  std::expected<create::NewTicketOptions, qv_core::qv_client::ApiError> ask(std::optional<std::uint64_t> project,
                                                                           create::Instant start) {
    return create::options(m_server.client, m_cache, m_members, project, start);
  }
  Server m_server;
  create::CreateCache m_cache;
  options::Members m_members;
  create::Instant m_t0 = std::chrono::steady_clock::now();
};

// With no project asked for, the first of the sorted list is used. Sorting ignores case: by bytes
// "Beta" would come before "alpha", yet alpha with id 1 comes first and is chosen. Tracker 1 takes
// its fields from the tracker list, and tracker 9, absent there, stays in the form with no fields.
TEST_F(CreateOptions, first_project_of_the_sorted_list_with_trackers_fields_and_members) {
  const auto r = ask(std::nullopt, m_t0);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(json::dump(r->to_json()),
            R"({"projects":[{"id":1,"name":"alpha"},{"id":2,"name":"Beta"}],)"
            R"("project":{"id":1,"name":"alpha","identifier":"al","trackers":[)"
            R"({"id":1,"name":"Bug","fields":["assigned_to_id","description"]},{"id":9,"name":"Ghost","fields":[]}],)"
            R"("members":[{"id":5,"name":"Alice"}]},"failedProject":null})");
}

TEST_F(CreateOptions, user_without_projects_gets_an_empty_form_after_one_request) {
  m_server.set(k_memberships, {200, R"({"user":{"memberships":[]}})"});
  const auto r = ask(std::nullopt, m_t0);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::dump(r->to_json()), R"({"projects":[],"project":null,"failedProject":null})");
  EXPECT_EQ(m_server.fake.targets(), std::vector<std::string>{k_memberships});
}

TEST_F(CreateOptions, refused_project_is_named_and_other_failures_fail) {
  // not among the user's projects, and the server says it does not exist
  auto r = ask(77, m_t0);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->project, std::nullopt);
  EXPECT_EQ(r->failed_project, std::optional<std::uint64_t>(77));

  m_server.set(k_members_1, {500, ""});
  r = ask(1, m_t0);
  EXPECT_EQ(r.error(), qv_core::qv_client::ApiError::ServerStatus(500));

  m_server.set(k_memberships, {401, ""});
  // m_cache already holds the project list for m_t0 and would serve it without a request, so the
  // 401 is seen only through an empty cache.
  create::CreateCache fresh;
  EXPECT_EQ(create::options(m_server.client, fresh, m_members, 1, m_t0).error(),
            qv_core::qv_client::ApiError::ApiKeyRejected());
}

TEST_F(CreateOptions, answers_serve_for_ten_minutes_and_the_tracker_list_until_cleared) {
  ASSERT_TRUE(ask(1, m_t0));
  // 599.9 seconds is still fresh. The four requests are the project list, the tracker list, the
  // project's details and its members, one each from the first call.
  ASSERT_TRUE(ask(1, m_t0 + milliseconds(599'900)));
  EXPECT_EQ(m_server.fake.seen().size(), 4u) << "everything came from the cache";

  // At exactly 600 seconds an entry is already too old, so the limit itself does not count as
  // fresh.
  ASSERT_TRUE(ask(1, m_t0 + seconds(600)));
  EXPECT_EQ(m_server.count(k_memberships), 2u);
  EXPECT_EQ(m_server.count(k_project_1), 2u);
  EXPECT_EQ(m_server.count(k_members_1), 2u);
  EXPECT_EQ(m_server.count(k_trackers), 1u) << "the tracker list has no age";

  // Only 601 seconds after the start, the entries renewed at 600 would still be fresh, so the new
  // requests come from the clearing alone. Members live in m_members, which this call does not
  // touch, and so no third fetch of them is expected.
  m_cache.clear();
  ASSERT_TRUE(ask(1, m_t0 + seconds(601)));
  EXPECT_EQ(m_server.count(k_memberships), 3u);
  EXPECT_EQ(m_server.count(k_trackers), 2u);
  EXPECT_EQ(m_server.count(k_project_1), 3u);
}

TEST_F(CreateOptions, two_projects_keep_separate_entries) {
  m_server.set("/projects/2.json?include=trackers,issue_categories",
               {200, R"({"project":{"id":2,"name":"Beta","identifier":"b","trackers":[]}})"});
  m_server.set("/projects/2/memberships.json?limit=100&offset=0", {200, R"({"memberships":[],"total_count":0})"});
  ASSERT_TRUE(ask(1, m_t0));
  ASSERT_TRUE(ask(2, m_t0 + seconds(1)));
  // Had project 2 overwritten a single shared slot, this third call would have to fetch project 1
  // again.
  ASSERT_TRUE(ask(1, m_t0 + seconds(2)));
  EXPECT_EQ(m_server.count(k_project_1), 1u);
}

TEST_F(CreateOptions, failed_tracker_list_drops_look_ups_still_under_way) {
  // Atomic because the fake's handler reads it while the test changes it.
  std::atomic<bool> trackers_fail{true};
  TrackerFake fake([&](const TrackerFake::Seen& s) {
    if (s.target == k_trackers) {
      return trackers_fail ? TrackerFake::Reply{403, ""} : TrackerFake::Reply{200, R"({"trackers":[]})"};
    }
    // the details and members arrive well after the tracker list failed
    std::this_thread::sleep_for(milliseconds(300));
    if (s.target == k_project_1) return TrackerFake::Reply{200, R"({"project":{"id":1,"name":"a","identifier":"a","trackers":[]}})"};
    return TrackerFake::Reply{200, R"({"memberships":[],"total_count":0})"};
  });
  auto client = qv_core::qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
  // project_options skips the project list, so just three look-ups are involved. The 403 comes at
  // once while the other two still sleep for 300 ms, and the call returns before they are done.
  auto r = create::project_options(client, m_cache, m_members, 1, m_t0);
  EXPECT_EQ(r.error(), qv_core::qv_client::ApiError::Forbidden());
  EXPECT_EQ(m_members.fresh(1, m_t0), std::nullopt);

  trackers_fail = false;
  // One second later any kept answer would still be fresh, so a second request for the details and
  // the members proves that the late ones were dropped.
  ASSERT_TRUE(create::project_options(client, m_cache, m_members, 1, m_t0 + seconds(1)));
  EXPECT_EQ(std::ranges::count(fake.targets(), std::string(k_project_1)), 2) << "the late details were not kept";
  EXPECT_EQ(std::ranges::count(fake.targets(), std::string(k_members_1)), 2) << "nor the late members";
}

TEST_F(CreateOptions, the_first_failure_answers_at_once_and_what_finished_is_kept) {
  using qv_core::qv_client::ApiError;
  struct Case {
    const char* fails;  // after `done` has answered
    int status;
    ApiError error;
    const char* slow;  // held until the call has answered
    const char* done;  // answers at once
  };
  // Across the three rows each look-up fails once, is slow once and finishes first once, so the
  // result cannot depend on the order in which project_options starts or collects them.
  const Case cases[] = {
      {k_trackers, 403, ApiError::Forbidden(), k_members_1, k_project_1},
      {k_project_1, 404, ApiError::NotFound(), k_trackers, k_members_1},
      {k_members_1, 500, ApiError::ServerStatus(500), k_project_1, k_trackers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    create::CreateCache cache;
    options::Members members;
    std::atomic<bool> done_served{false}, release{false};
    TrackerFake fake([&](const TrackerFake::Seen& s) {
      if (s.target == c.fails) {
        while (!done_served) std::this_thread::sleep_for(milliseconds(5));
        // done_served is set just before the reply is returned, not once the client has it. The
        // pause gives that answer time to arrive and be stored before the failure ends the call.
        std::this_thread::sleep_for(milliseconds(300));  // the answer of `done` has arrived
        return TrackerFake::Reply{c.status, ""};
      }
      if (s.target == c.slow) {
        // Gives up after 1000 rounds of 10 ms, about ten seconds. A call that wrongly waited for
        // this answer then fails the five-second check below instead of hanging the test.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(milliseconds(10));
      }
      // Taken only after the waiting loops. Holding it while waiting would block the handler of
      // the look-up that sets done_served.
      std::lock_guard lock(m_server.mutex);
      if (s.target == c.done) done_served = true;
      return m_server.replies.at(s.target);
    });
    auto client = qv_core::qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(create::project_options(client, cache, members, 1, m_t0).error(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(5)) << "no wait for the slow look-up";
    // Must come before the second call, whose own slow request would otherwise be held as well.
    // That call fails again and its result is ignored; only the request counts matter.
    release = true;
    (void)create::project_options(client, cache, members, 1, m_t0 + seconds(1));
    EXPECT_EQ(std::ranges::count(fake.targets(), std::string(c.done)), 1) << "what finished was kept";
    EXPECT_EQ(std::ranges::count(fake.targets(), std::string(c.slow)), 2) << "what was abandoned was not";
  }
}

TEST_F(CreateOptions, answers_of_a_server_forgotten_meanwhile_are_not_kept) {
  // the project list arrives after the server was changed
  std::atomic<bool> cleared{false};
  TrackerFake slow([&](const TrackerFake::Seen&) {
    // The exchange lets only the first request clear the cache, and it does so while that request
    // is still being answered. The second answer is served without a clearing.
    if (!cleared.exchange(true)) m_cache.clear();
    return TrackerFake::Reply{200, R"({"user":{"memberships":[{"project":{"id":3,"name":"Old"}}]}})"};
  });
  auto client = qv_core::qv_client::QvClient::make(slow.url(), "0123456789abcdef0123");
  // The caller still gets the answer; only storing it is refused. Both calls use m_t0, so age
  // cannot explain the second request.
  ASSERT_TRUE(m_cache.memberships(*client, m_t0));
  ASSERT_TRUE(m_cache.memberships(*client, m_t0));
  EXPECT_EQ(slow.seen().size(), 2u) << "the first answer was dropped, so the second call asked again";
}

TEST(NewTicketOptionsCommand, asks_for_a_key_first) {
  qv_test::CommandApp app;
  EXPECT_EQ(commands::new_ticket_options(*app.handle, std::nullopt).error(), "Connect your API key first");
}

TEST(NewTicketOptionsCommand, server_change_empties_the_cache) {
  qv_test::CommandApp app;
  Server server;
  ASSERT_TRUE(create::options(server.client, app.state->create_cache, app.state->members, 1, std::chrono::steady_clock::now()));
  {
    // The lock lives only in this block, so the store is free again before the options are asked
    // for.
    auto store = app.state->store.lock();
    store->base_url = "https://old.example";
    app.state->reset_server(*store, {});
  }
  // Same client and project moments later, so every second request comes from the reset. The
  // members are fetched again too, so reset_server empties both caches, unlike CreateCache::clear.
  ASSERT_TRUE(create::options(server.client, app.state->create_cache, app.state->members, 1, std::chrono::steady_clock::now()));
  EXPECT_EQ(server.count(k_trackers), 2u);
  EXPECT_EQ(server.count(k_project_1), 2u);
  EXPECT_EQ(server.count(k_members_1), 2u);
}

}  // namespace
