// The forms' member cache: one fetch per project in 600 seconds, nothing kept
// from a failed fetch, and everything but the guessing verdict forgotten with
// the server.
#include <gtest/gtest.h>

#include <atomic>

#include "base/tests/test_support.hpp"
#include "state/app.hpp"
#include "state/members.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using namespace std::chrono_literals;
using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using qv_test::TrackerFake;
using qv_tray_lib::options::Instant;
using qv_tray_lib::options::Members;

// A fixed moment instead of the clock's, so that every age in these tests is an exact offset from
// it.
const Instant k_t0{std::chrono::hours(1000)};

// The handler ignores the target and gives the same one-person list for any project, so the tests
// tell cached from fetched by the number of requests.
class MembersCache : public ::testing::Test {
 protected:
  TrackerFake m_fake{[this](const TrackerFake::Seen&) -> TrackerFake::Reply {
    if (m_failing) return {503, ""};
    return {200, R"({"memberships": [{"id": 1, "user": {"id": 5, "name": "Alice"}}], "total_count": 1})"};
  }};
  std::shared_ptr<QvClient> m_client = QvClient::make(m_fake.url(), "k");
  std::atomic<bool> m_failing{false};
  Members m_members;
};

TEST_F(MembersCache, a_project_is_fetched_once_in_600_seconds_and_again_after) {
  const struct {
    std::chrono::seconds after;
    // Counted from the start of the test, not per step.
    std::size_t requests;
  } steps[] = {{0s, 1}, {1s, 1}, {599s, 1}, {600s, 2}, {1199s, 2}, {1200s, 3}};
  for (const auto& s : steps) {
    auto got = m_members.get(*m_client, 1, k_t0 + s.after);
    ASSERT_TRUE(got) << s.after.count();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, "Alice");
    EXPECT_EQ(m_fake.seen().size(), s.requests) << "at " << s.after.count() << " s";
  }
  // another project has its own entry
  ASSERT_TRUE(m_members.get(*m_client, 2, k_t0 + 1200s));
  EXPECT_EQ(m_fake.seen().size(), 4u);
}

TEST_F(MembersCache, a_failed_fetch_keeps_nothing_and_leaves_a_stale_entry_in_place) {
  m_failing = true;
  EXPECT_EQ(m_members.get(*m_client, 1, k_t0).error(), ApiError::ServerStatus(503));
  EXPECT_EQ(m_members.fresh(1, k_t0), std::nullopt);
  m_failing = false;
  ASSERT_TRUE(m_members.get(*m_client, 1, k_t0));
  m_failing = true;
  // At 700 seconds the entry is past its 600, so get has to ask the server and passes on its
  // failure instead of the old list.
  EXPECT_FALSE(m_members.get(*m_client, 1, k_t0 + 700s)) << "stale: fetched again, and that failed";
  // Asks as of ten seconds after the first fetch, when that list was fresh. It can answer only if
  // the failed fetch did not remove the entry.
  EXPECT_TRUE(m_members.fresh(1, k_t0 + 10s)) << "the earlier list stays";
}

TEST_F(MembersCache, clearing_forgets_the_lists_and_the_users_without_mail_but_not_the_verdict) {
  m_members.put(1, k_t0, {{5, "Alice"}});
  m_members.no_mail.add(9);
  // Sets the verdict without a request, so a request seen at the end could only come from
  // guessing() having lost it.
  m_members.no_mail.set_guessing(false);
  m_members.clear();
  EXPECT_EQ(m_members.fresh(1, k_t0), std::nullopt);
  EXPECT_FALSE(m_members.no_mail.contains(9));
  EXPECT_FALSE(m_members.no_mail.guessing(*m_client));
  EXPECT_TRUE(m_fake.seen().empty()) << "the verdict was kept, so nobody was asked";
}

TEST(MembersState, a_server_change_empties_the_member_cache) {
  qv_test::TempDir dir;
  qv_tray_lib::app::AppState state(dir.path() / "app" / "store.json", dir.path() / "shared", {});
  state.members.put(1, k_t0, {{5, "Alice"}});
  state.members.no_mail.add(9);
  auto store = state.store.lock();
  // Takes the store already locked by the caller. The member cache lies outside the store, yet the
  // reset has to empty it as well.
  state.reset_server(*store, {});
  EXPECT_EQ(state.members.fresh(1, k_t0), std::nullopt);
  EXPECT_FALSE(state.members.no_mail.contains(9));
}

}  // namespace
