// The sync loop's waits and one sync round against a loopback tracker fake.
// The loop's tests read the API key from the real keyring (desktop-session).
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

#include "base/tests/fake_clock.hpp"
#include "base/tests/log_capture.hpp"
#include "loops/sync.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "tracker/secret.hpp"

namespace {

using namespace qv_tray_lib::app;
using std::chrono::seconds;
namespace snapshot = qv_tray_lib::snapshot;
using qv_test::SyncApp;
using qv_test::TrackerFake;

// Checks syncing in three layers: the arithmetic of waits and lateness, a single round through
// sync_once, and pass or run_loop with a key from the keyring. SyncRound hands its own client to
// sync_once and so needs no keyring, while SyncLoop stores a key and lets pass find it. Tests
// steer a round by replacing answers of the tracker fake, then read the outcome from the store,
// sync_state, the recorded snapshots and the list of requests. LoopState carries the failure count
// and the wake flag from one pass to the next.
constexpr auto k_max = std::numeric_limits<std::uint32_t>::max();

// ---- Waits ------------------------------------------------------------------

TEST(SyncWaits, back_off_and_poll_interval) {
  struct Case {
    std::uint32_t failures;
    seconds wait;
  };
  // The wait is 60 seconds doubled per further failure: 1 gives 60, 4 gives 480. The fifth would
  // give 960 and is cut to 900. The largest count checks that the doubling itself cannot overflow.
  for (const Case& c : {Case{1, seconds(60)}, {2, seconds(120)}, {3, seconds(240)}, {4, seconds(480)},
                        {5, seconds(900)}, {6, seconds(900)}, {100, seconds(900)}, {k_max, seconds(900)}}) {
    EXPECT_EQ(backoff(c.failures), c.wait) << c.failures;
  }
  struct Poll {
    std::uint32_t minutes;
    seconds wait;
  };
  // Interval 0 is treated as one minute. 153,722,867 minutes are 9,223,372,020 seconds, the last
  // whole minute that fits a signed 64-bit count of nanoseconds (about 9,223,372,036 seconds).
  for (const Poll& c : {Poll{0, seconds(60)}, {1, seconds(60)}, {3, seconds(180)}, {60, seconds(3600)},
                        {153'722'867, seconds(std::int64_t{153'722'867} * 60)}}) {
    EXPECT_EQ(poll_wait(c.minutes), c.wait) << c.minutes;
  }
  // a stored interval too long for a wait in nanoseconds is cut, never wrapped
  for (std::uint32_t minutes : {153'722'868u, k_max}) {
    const qv_core::runtime::Duration wait = poll_wait(minutes);
    // The 64-bit limit is about 292 years, so a cut wait stays above 290 years, whereas a wrapped
    // one would come out negative or far too short.
    EXPECT_GT(wait, qv_core::runtime::Duration(std::chrono::hours(24 * 365 * 290))) << minutes;
    // A longer interval must never give a shorter wait, also across the point where the cut
    // begins.
    EXPECT_GE(poll_wait(minutes), poll_wait(minutes - 1)) << minutes;
  }
}

// A round is late once more than twice the interval has passed since the last good one: for 3
// minutes, 360,000 ms is still in time and 360,001 ms is late. A last time of 0 stands for no good
// round and is late at once. With the clock set back, now minus last would wrap in unsigned
// arithmetic, yet the answer must be "not late". Twice the largest interval is 515,396,075,400,000
// ms, which needs 64-bit multiplication.
TEST(SyncWaits, lateness_boundaries) {
  struct Case {
    const char* label;
    bool after_failure;
    std::uint64_t now_ms;
    std::uint64_t last_ms;
    std::uint32_t minutes;
    bool late;
  };
  constexpr std::uint64_t t = 1'772'442'000'000;
  const Case cases[] = {
      {"twice the interval is not late", false, t + 360'000, t, 3, false},
      {"a millisecond more is late", false, t + 360'001, t, 3, true},
      {"interval 0 counts as 1 minute", false, t + 120'000, t, 0, false},
      {"interval 0, one millisecond more", false, t + 120'001, t, 0, true},
      {"right after a failed round", true, t + 1, t, 3, true},
      {"clock set back", false, t, t + 3'600'000, 3, false},
      {"no good round yet", false, t, 0, 3, true},
      {"largest interval, not late", false, std::uint64_t{k_max} * 120'000 + 1, 1, k_max, false},
      {"largest interval, late", false, std::uint64_t{k_max} * 120'000 + 2, 1, k_max, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_late(c.after_failure, c.now_ms, c.last_ms, c.minutes), c.late) << c.label;
}

// ---- One round -----------------------------------------------------------------

class SyncRound : public ::testing::Test {
 protected:
  void SetUp() override {
    m_app.state->store.lock()->settings.reminders.on = false;
    m_client = qv_core::qv_client::QvClient::make(m_app.url(), "key");
    // Binds the application to the address from the instance file before any round; the client
    // above talks to the same address.
    ASSERT_EQ(bind(*m_app.handle), m_app.url());
  }

  // Calls sync_once directly, so a failure comes back as a PollError instead of turning into a
  // back-off wait.
  std::expected<void, qv_tray_lib::poll::PollError> round() { return sync_once(*m_app.handle, *m_client, false); }

  qv_test::ScopedLocale m_locale{"C"};
  SyncApp m_app;
  std::shared_ptr<qv_core::qv_client::QvClient> m_client;
};

TEST_F(SyncRound, a_good_round_stores_saves_and_emits_once_and_the_feed_is_asked_once_a_day) {
  ASSERT_TRUE(round());
  {
    // The block ends the store guard's life before the checks and the next round, which need the
    // lock themselves.
    auto store = m_app.state->store.lock();
    ASSERT_TRUE(store->me);
    EXPECT_EQ(store->me->login, "bob");
    EXPECT_TRUE(store->baseline_done);
  }
  EXPECT_TRUE(std::filesystem::exists(m_app.store_path()));
  EXPECT_NE(m_app.state->last_round_ms.load(), 0u);
  EXPECT_TRUE(std::holds_alternative<snapshot::Ok>(m_app.state->sync_state.get()));
  EXPECT_EQ(m_app.snapshots(), 1u);
  EXPECT_GE(m_app.tray_refreshes.load(), 1);
  // The quiet account answers this path with 404, so even a feed that does not exist counts as
  // asked for the day.
  EXPECT_EQ(m_app.asked("/easy_calendar/feed.json"), 1u);

  m_app.clear_events();
  ASSERT_TRUE(round());
  EXPECT_EQ(m_app.snapshots(), 1u);
  EXPECT_EQ(m_app.asked("/easy_calendar/feed.json"), 1u);  // not again the same day
  EXPECT_EQ(m_app.asked("/users/current.json"), 2u);       // the user once, the daily refresh once
}

TEST_F(SyncRound, a_calendar_changed_by_the_feed_emits_a_second_snapshot) {
  m_app.route([](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
    if (qv_test::path_of(s.target) == "/easy_calendar/feed.json")
      return TrackerFake::Reply{200, R"([{"start":"2026-03-10","allDay":true}])"};
    return std::nullopt;
  });
  ASSERT_TRUE(round());
  // One snapshot comes from the poll and one from the calendar that the feed changed. The second
  // round does not ask the feed again that day, so it emits only its own.
  EXPECT_EQ(m_app.snapshots(), 2u);
  m_app.clear_events();
  ASSERT_TRUE(round());
  EXPECT_EQ(m_app.snapshots(), 1u);
}

TEST_F(SyncRound, trackers_refused_count_as_known_trackers_failing_are_asked_again) {
  struct Case {
    int status;
    bool known;
    std::size_t asked_after_two;
  };
  for (const Case& c : {Case{403, true, 1}, Case{404, true, 1}, Case{500, false, 2}}) {
    // A new application per case, so that request counts and stored lookups start from nothing.
    SyncApp app;
    app.state->store.lock()->settings.reminders.on = false;
    app.route([&](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
      if (qv_test::path_of(s.target) == "/trackers.json") return TrackerFake::Reply{c.status, "{}"};
      return std::nullopt;
    });
    auto client = qv_core::qv_client::QvClient::make(app.url(), "key");
    bind(*app.handle);
    ASSERT_TRUE(sync_once(*app.handle, *client, false)) << c.status;
    // Copied out under a lock that ends with the statement, so the next sync_once can take the
    // store.
    const auto initial = app.state->store.lock()->lookups.tracker_initial;
    // An empty map and no map differ: 403 and 404 leave an empty one, which counts as known, while
    // 500 leaves none, so the next round asks again.
    EXPECT_EQ(initial.has_value(), c.known) << c.status;
    if (initial) {
      EXPECT_TRUE(initial->empty());
    }
    ASSERT_TRUE(sync_once(*app.handle, *client, false)) << c.status;
    EXPECT_EQ(app.asked("/trackers.json"), c.asked_after_two) << c.status;
    // The statuses answered well each time, yet they are asked again along with the failed
    // trackers: the lookups are fetched as a set.
    EXPECT_EQ(app.asked("/issue_statuses.json"), c.asked_after_two) << c.status;
  }
}

TEST_F(SyncRound, a_failed_user_fetch_changes_nothing) {
  m_app.route([](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
    if (qv_test::path_of(s.target) == "/users/current.json") return TrackerFake::Reply{503, "{}"};
    return std::nullopt;
  });
  // A full copy of the store, so the comparison after the round covers every field and not just
  // the user.
  const auto before = m_app.state->store.get();
  auto r = round();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "server error 503");
  EXPECT_EQ(m_app.state->store.get(), before);
  EXPECT_EQ(m_app.state->last_round_ms.load(), 0u);
  EXPECT_EQ(m_app.snapshots(), 0u);
}

TEST_F(SyncRound, a_server_reset_during_the_poll_drops_the_round_and_nothing_more_is_asked) {
  std::atomic<bool> reset{false};
  m_app.route([&](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
    // A round asks /issues.json several times; exchange lets only the first request trigger the
    // reset.
    if (qv_test::path_of(s.target) == "/issues.json" && !reset.exchange(true)) {
      // Taken while the round is waiting for this very answer, so it works only as long as
      // sync_once does not hold the store's lock during requests.
      auto store = m_app.state->store.lock();
      m_app.state->reset_server(*store, {});
    }
    return std::nullopt;
  });
  // A dropped round is not an error: it returns success but leaves no trace in the store, the
  // events or the time of the last good round.
  ASSERT_TRUE(round());
  const auto asked = m_app.server().targets().size();
  EXPECT_FALSE(m_app.state->store.lock()->me);  // the reset store stays
  EXPECT_EQ(m_app.snapshots(), 0u);
  EXPECT_EQ(m_app.tray_refreshes.load(), 0);
  EXPECT_EQ(m_app.state->last_round_ms.load(), 0u);
  EXPECT_TRUE(std::holds_alternative<snapshot::Syncing>(m_app.state->sync_state.get()));
  // after the list requests nothing else went out with the old key
  for (const auto& t : m_app.server().targets()) {
    const auto path = qv_test::path_of(t);
    EXPECT_TRUE(path != "/time_entries.json" && path != "/easy_calendar/feed.json") << t;
  }
  EXPECT_EQ(m_app.server().targets().size(), asked);
}

// ---- The loop --------------------------------------------------------------------

// Loop tests keep their key under an account of their own in the keyring.
class SyncLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      if (qv_test::services_required()) FAIL() << "no session bus";
      GTEST_SKIP() << "no session bus (run under desktop-session)";
    }
    setenv("USER", ("qv-sync-test-" + std::to_string(getpid())).c_str(), 1);
    qv_core::secret::forget_key();
    // The guard is a temporary, so the store is free again before the test body starts.
    m_app.state->store.lock()->settings.reminders.on = false;
  }
  void TearDown() override {
    (void)qv_core::secret::delete_key();
    qv_core::secret::forget_key();
  }

  // The assertion returns only from this helper; after a failed store the calling test goes on and
  // is reported as failed.
  void store_key(const std::string& key) { ASSERT_TRUE(qv_core::secret::set_key(m_app.url(), key)); }

  std::size_t notices() { return m_app.notifier.shown().size(); }

  qv_test::ScopedLocale m_locale{"C"};
  SyncApp m_app;
  // Kept across the passes of one test, so failures and rejected keys add up as they would in the
  // running loop.
  LoopState m_loop;
};

TEST_F(SyncLoop, without_a_key_the_window_asks_for_one_and_only_a_wake_ends_the_wait) {
  (void)qv_core::secret::delete_key();
  // A Wait without a duration has no deadline, so only a wake can end it.
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{});
  EXPECT_TRUE(std::holds_alternative<snapshot::NeedsKey>(m_app.state->sync_state.get()));
  EXPECT_EQ(m_app.snapshots(), 1u);
  EXPECT_TRUE(m_app.server().targets().empty());
}

TEST_F(SyncLoop, failed_rounds_back_off_and_a_good_round_resets_the_count) {
  store_key("key-one");
  std::atomic<bool> failing{true};
  m_app.route([&](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
    // Only the ticket lists fail; the user and the lookups still answer, so the failure happens in
    // the middle of the round.
    if (failing && qv_test::path_of(s.target) == "/issues.json") return TrackerFake::Reply{502, "{}"};
    return std::nullopt;
  });
  qv_test::LogCapture log;
  for (seconds expected : {seconds(60), seconds(120), seconds(240), seconds(480), seconds(900), seconds(900)}) {
    EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{expected});
    // Stands for a wait that ran out on its own, since no loop is there to set the flag.
    m_loop.woken = false;
  }
  const auto offline = std::get<snapshot::Offline>(m_app.state->sync_state.get());
  EXPECT_FALSE(offline.updated);  // no good round yet
  EXPECT_NE(log.text().find("poll failed: server error 502"), std::string::npos) << log.text();

  failing = false;
  m_app.state->store.lock()->settings.poll_minutes = 0;
  // Poll interval 0 counts as one minute, so these 60 seconds are a normal poll wait and not the
  // first back-off step; the failure count checked next tells them apart.
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(60)});
  EXPECT_EQ(m_loop.failures, 0u);
  failing = true;
  // Back to the first step of 60 seconds; without the reset this seventh failure would wait 900.
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(60)});
  EXPECT_TRUE(std::get<snapshot::Offline>(m_app.state->sync_state.get()).updated);
}

// A list whose answer passes the client's cap fails the round as any failed
// round does: the loop backs off and the store keeps what it had, without the
// tickets the other lists brought in that round.
TEST_F(SyncLoop, an_answer_past_the_cap_fails_the_round_backs_off_and_merges_nothing) {
  store_key("key-one");
  // A good round first, so the store holds a user and a baseline that the failed round could
  // damage.
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(180)});
  const auto before = m_app.state->store.get();
  ASSERT_TRUE(before.me);

  // One byte more than the cap, the smallest answer that has to be refused.
  const std::string huge(qv_core::qv_client::k_answer_cap + 1, ' ');
  m_app.route([&](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
    if (qv_test::path_of(s.target) != "/issues.json") return std::nullopt;
    // Only the watcher list is too large. The other lists bring in ticket 5, which must not reach
    // the store although their answers were fine.
    if (s.target.find("watcher_id=me") != std::string::npos) return TrackerFake::Reply{200, huge};
    return TrackerFake::Reply{200, R"({"total_count": 1, "issues": [{"id": 5, "project": {"id": 1, "name": "P"},
        "tracker": {"id": 1, "name": "Bug"}, "status": {"id": 1, "name": "New"}, "priority": {"id": 2, "name": "Normal"},
        "author": {"id": 6, "name": "Bob"}, "assigned_to": {"id": 6, "name": "Bob"}, "subject": "s",
        "created_on": "2025-01-06T09:00:00Z", "updated_on": "2025-01-06T10:00:00Z"}]})"};
  });
  qv_test::LogCapture log;
  m_loop.woken = false;
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(60)});
  EXPECT_EQ(m_loop.failures, 1u);
  EXPECT_NE(log.text().find("poll failed: answer is too large"), std::string::npos) << log.text();
  EXPECT_TRUE(std::holds_alternative<snapshot::Offline>(m_app.state->sync_state.get()));
  // Compares the whole store, so a merged ticket 5 or any other changed field would show.
  EXPECT_EQ(m_app.state->store.get(), before);
}

TEST_F(SyncLoop, a_rejected_key_gives_one_notice_per_key_and_no_polling_until_woken) {
  store_key("key-one");
  m_app.route([](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
    if (qv_test::path_of(s.target) == "/users/current.json") return TrackerFake::Reply{401, ""};
    return std::nullopt;
  });
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(300)});
  EXPECT_TRUE(std::holds_alternative<snapshot::KeyRejected>(m_app.state->sync_state.get()));
  EXPECT_EQ(notices(), 1u);
  EXPECT_EQ(m_app.notifier.shown()[0].body, "Your Redmine API key was rejected. Open Brimwick Tray to enter a new one.");

  // the pause ran out: the same key is not tried again
  m_loop.woken = false;
  // The count before the pass; the same number afterwards proves that the rejected key was not
  // sent again.
  const auto asked = m_app.server().targets().size();
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(300)});
  EXPECT_EQ(m_app.server().targets().size(), asked);

  // woken: tried again, rejected again, no second notice
  m_loop.woken = true;
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(300)});
  EXPECT_GT(m_app.server().targets().size(), asked);
  EXPECT_EQ(notices(), 1u);

  store_key("key-two");
  EXPECT_EQ(pass(*m_app.handle, m_loop), Wait{seconds(300)});
  // The notice is tied to the key, so a second rejected key gets a notice of its own.
  EXPECT_EQ(notices(), 2u);
}

TEST_F(SyncLoop, the_loop_waits_on_the_wall_clock_between_rounds) {
  store_key("key-one");
  qv_test::FakeClock clock;
  qv_core::runtime::ScopedClock scoped(clock);
  // Guards rounds, which the route fills while the fake answers and the wait callback reads on the
  // loop's side.
  std::mutex mutex;
  std::vector<qv_core::runtime::WallTime> rounds;
  std::atomic<bool> failing{true};
  m_app.route([&](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
    // A round sends several /issues.json requests; counting only the one for assigned tickets
    // gives one entry per round.
    if (qv_test::path_of(s.target) != "/issues.json" || s.target.find("assigned_to_id=me") == std::string::npos)
      return std::nullopt;
    std::lock_guard lock(mutex);
    rounds.push_back(clock.now());
    // Cleared before the check below, so the seventh round is already a good one after six
    // failures.
    if (rounds.size() == 7) failing = false;
    if (failing) return TrackerFake::Reply{500, "{}"};
    return std::nullopt;
  });
  std::stop_source stop;
  clock.on_wait([&](qv_core::runtime::Duration) {
    std::lock_guard lock(mutex);
    // Nine rounds give the eight gaps compared below.
    if (rounds.size() >= 9) stop.request_stop();
  });
  run_loop(*m_app.handle, stop.get_token());

  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < rounds.size(); ++i)
    gaps.push_back(std::chrono::duration_cast<seconds>(rounds[i] - rounds[i - 1]).count());
  // The first six gaps follow the failed rounds: 60 doubled up to 480, then 900 twice. The last
  // two follow good rounds and are the poll interval of three minutes.
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{60, 120, 240, 480, 900, 900, 180, 180}));
  // Even a 900-second wait is made of steps no longer than k_wall_step instead of one long sleep.
  for (auto step : clock.steps()) EXPECT_LE(step, qv_core::runtime::k_wall_step);
}

}  // namespace
