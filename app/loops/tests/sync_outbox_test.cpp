// The sync loop's outbox round: after a good poll only, with the poll's
// client, telling the window and waking the loop. The key comes from the real
// keyring (desktop-session).
#include <gtest/gtest.h>

#include <unistd.h>

#include "loops/sync.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "tracker/secret.hpp"

namespace {

using namespace qv_tray_lib::app;
using qv_test::SyncApp;
using qv_test::TrackerFake;
namespace outbox = qv_core::outbox;

// Checks that pass() sends queued ticket changes after a successful poll and leaves them alone
// after a failed one. SetUp stores a key for the fake's address and routes /issues/5.json, plus
// /issues.json while m_failing is set, ahead of the quiet account's answers. The tests then queue
// a change, run one pass and look at the requests, the remaining queue and the outbox-changed
// events. The last test works on the state alone and needs no key.
std::string ticket_answer(std::uint64_t id) {
  return fmt::format(
      R"({{"issue": {{"id": {}, "project": {{"id": 1, "name": "P"}}, "tracker": {{"id": 1, "name": "Bug"}},
          "status": {{"id": 1, "name": "New"}}, "priority": {{"id": 2, "name": "Normal"}},
          "author": {{"id": 6, "name": "Bob"}}, "subject": "s", "created_on": "2025-01-06T09:00:00Z",
          "updated_on": "2025-01-06T10:00:00Z", "journals": []}}}})",
      id);
}

// The note is copied into the change before it is moved into text; the other way round the change
// would carry a moved-from string.
outbox::New queued(std::uint64_t issue, std::string note) {
  outbox::New n;
  n.issue_id = issue;
  n.subject = "s";
  qv_core::model::IssueChange change;
  change.notes = note;
  n.change = change;
  n.text = std::move(note);
  n.queued_at = qv_core::dates::now();
  return n;
}

class SyncOutbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a session bus the tests are skipped, except where services are required: there a
    // silent skip would hide that nothing ran.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      if (qv_test::services_required()) FAIL() << "no session bus";
      GTEST_SKIP() << "no session bus (run under desktop-session)";
    }
    // Set before set_key, so the test's key goes under a user name unique to this process.
    setenv("USER", ("qv-outbox-test-" + std::to_string(getpid())).c_str(), 1);
    qv_core::secret::forget_key();
    m_app.state->store.lock()->settings.reminders.on = false;
    ASSERT_TRUE(qv_core::secret::set_key(m_app.url(), "key-one"));
    m_app.route([this](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
      const auto path = qv_test::path_of(s.target);
      // Read on each request, so a test can make polls fail after SetUp has installed the route.
      if (m_failing && path == "/issues.json") return TrackerFake::Reply{502, "{}"};
      if (s.method == "GET" && path == "/issues/5.json") return TrackerFake::Reply{200, ticket_answer(5)};
      if (s.method == "PUT" && path == "/issues/5.json") return TrackerFake::Reply{204, ""};
      // An empty result hands the request on to quiet_answer.
      return std::nullopt;
    });
  }
  void TearDown() override {
    (void)qv_core::secret::delete_key();
    qv_core::secret::forget_key();
  }

  std::size_t outbox_events() {
    std::size_t n = 0;
    // Counts an event only if its payload is null, so one sent with data would show up as missing.
    for (const auto& e : m_app.events()) n += e.event == "outbox-changed" && e.payload.is_null() ? 1 : 0;
    return n;
  }

  qv_test::ScopedLocale m_locale{"C"};
  SyncApp m_app;
  LoopState m_loop;
  std::atomic<bool> m_failing{false};
};

TEST_F(SyncOutbox, a_good_round_sends_the_queue_tells_the_window_and_wakes_the_loop) {
  ASSERT_TRUE(m_app.state->outbox.add(queued(5, "sent after the poll")));
  EXPECT_EQ(m_app.state->outbox.dir(), m_app.store_path().parent_path());
  pass(*m_app.handle, m_loop);
  EXPECT_EQ(m_app.asked("/issues/5.json"), 2u);  // the check and the update
  EXPECT_TRUE(m_app.state->outbox.list().empty());
  EXPECT_EQ(outbox_events(), 1u);
  EXPECT_TRUE(m_app.state->sync_wake.pending());
}

TEST_F(SyncOutbox, a_failed_poll_sends_nothing) {
  ASSERT_TRUE(m_app.state->outbox.add(queued(5, "waits")));
  m_failing = true;
  pass(*m_app.handle, m_loop);
  // Not even the check of the ticket went out, so the failed poll stopped the round before the
  // queue was touched.
  EXPECT_EQ(m_app.asked("/issues/5.json"), 0u);
  EXPECT_EQ(m_app.state->outbox.list().size(), 1u);
  EXPECT_EQ(outbox_events(), 0u);
}

TEST_F(SyncOutbox, an_empty_queue_tells_the_window_nothing) {
  pass(*m_app.handle, m_loop);
  EXPECT_EQ(outbox_events(), 0u);
  EXPECT_FALSE(m_app.state->sync_wake.pending());
}

TEST(AppStateOutbox, a_server_reset_clears_the_queue_and_its_damaged_copies) {
  SyncApp app(false);
  auto& state = *app.state;
  ASSERT_TRUE(state.outbox.add(queued(5, "for the old server")));
  qv_test::write_text(state.outbox.dir() / "outbox.json.bad", "{");
  // The temporary store guard lives until the end of the full expression, so the whole reset runs
  // under the store's lock.
  state.reset_server(*state.store.lock(), {});
  EXPECT_FALSE(std::filesystem::exists(state.outbox.dir() / "outbox.json"));
  EXPECT_FALSE(std::filesystem::exists(state.outbox.dir() / "outbox.json.bad"));
  // Numbering starts over at 1, so nothing of the old queue is left to count on from.
  EXPECT_EQ(state.outbox.add(queued(6, "new")).value().id, 1u);
}

}  // namespace
