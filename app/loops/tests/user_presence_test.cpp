/*
 * Checks how signals about the user turn into away and back, and which loops that wakes. feed
 * drives app::sense alone with a chosen time, while on_presence also takes an idle sample from a
 * probe and may schedule a delayed wake on the pool. The results are read from the shared
 * AppState: presence, absence, held notices and the two wake flags. Tests of the delay replace the
 * clock first and wait for the pool before they look at the delayed wake.
 */
#include "loops/user_presence.hpp"

#include <gtest/gtest.h>

#include <latch>

#include "base/tests/fake_clock.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"

namespace app = qv_tray_lib::app;
using namespace std::chrono_literals;
using app::Change;
using app::Signal;
using Kind = app::Signal::Kind;

namespace {

const qv_core::dates::Nanos k_now{std::chrono::seconds(1772442000)};

class UserPresence : public ::testing::Test {
 protected:
  UserPresence() : m_state(m_dir / "store.json", m_dir / "shared", {}) {}
  // Delayed wakes run on the pool and use m_state, so they must finish before the members are
  // destroyed.
  ~UserPresence() override { qv_core::runtime::pool().wait_idle(); }

  std::vector<Change> feed(std::initializer_list<Signal> signals, qv_core::dates::Nanos now = k_now) {
    return app::sense(m_state, std::vector<Signal>(signals), now);
  }
  void hold_a_notice() { m_state.held.lock()->list.push_back({7, "Seven", {}, "Ann", "New"}); }

  qv_test::TempDir m_dir;
  app::AppState m_state;
  // Reports a user who is not idle, so on_presence adds no idleness of its own; 5s is the delay
  // before the sync loop is woken.
  app::PresenceProbe m_probe{[] { return std::uint64_t{0}; }, 5s};
};

// The limit is inclusive: 599 changes nothing and 600 gives away. The absence is dated back by the
// sample, to k_now - 600s, not to the moment it was noticed.
TEST_F(UserPresence, an_idle_sample_from_600_seconds_makes_the_user_away_since_that_long_ago) {
  qv_test::LogCapture log;
  EXPECT_TRUE(feed({Signal::idle(599)}).empty());
  EXPECT_FALSE(m_state.presence.get().away());
  EXPECT_EQ(feed({Signal::idle(600)}), (std::vector<Change>{Change::away}));
  EXPECT_TRUE(m_state.presence.get().away());
  EXPECT_EQ(m_state.absence.get().since, k_now - 600s);
  EXPECT_NE(log.text().find("presence: Away"), std::string::npos) << log.text();
}

// Conditions are tracked separately: 2 and 3 begin as one change to away, ending 2 leaves 3
// holding, and ending 3 brings the user back.
TEST_F(UserPresence, the_user_is_back_only_when_the_last_condition_ends) {
  qv_test::LogCapture log;
  EXPECT_EQ(feed({Signal::of(Kind::begin2), Signal::of(Kind::begin3)}), (std::vector<Change>{Change::away}));
  EXPECT_TRUE(feed({Signal::of(Kind::end2)}).empty());
  EXPECT_TRUE(feed({Signal::of(Kind::begin3)}).empty()) << "a condition that already holds changes nothing";
  EXPECT_EQ(feed({Signal::of(Kind::end3)}), (std::vector<Change>{Change::back}));
  EXPECT_NE(log.text().find("presence: Back"), std::string::npos) << log.text();
  EXPECT_TRUE(m_state.held.get().came_back);
}

TEST_F(UserPresence, a_long_absence_is_reported_once_at_the_next_show) {
  struct Case {
    std::chrono::seconds away;
    bool reported;
  };
  // The limit is 2700 s, inclusive: an absence of 2699 s is not reported, one second more is. The
  // answer is the time the absence began, here k_now. Both rounds share one state, so the first
  // must leave nothing behind for the second.
  for (const Case c : {Case{2699s, false}, Case{2700s, true}}) {
    feed({Signal::of(Kind::begin1)}, k_now);
    feed({Signal::of(Kind::end1)}, k_now + c.away);
    const auto first = app::shown(m_state, m_probe, k_now + c.away + 1s);
    EXPECT_EQ(first, c.reported ? std::optional(k_now) : std::nullopt) << c.away.count();
    EXPECT_EQ(app::shown(m_state, m_probe, k_now + c.away + 2s), std::nullopt) << "reported once";
  }
}

TEST_F(UserPresence, an_end_of_condition_one_wakes_the_sync_loop_five_seconds_later_and_not_at_once) {
  qv_test::FakeClock clock;
  qv_core::runtime::ScopedClock use(clock);
  // The two latches stop the pool task inside its wait: sleeping tells the test that the wait has
  // begun, go_on lets it end. Without them the fake wait could be over before the "not at once"
  // check.
  std::latch sleeping(1), go_on(1);
  clock.on_wait([&](qv_core::runtime::Duration) {
    sleeping.count_down();
    go_on.wait();
  });
  feed({Signal::of(Kind::begin1)});
  app::on_presence(m_state, Signal::of(Kind::end1), m_probe, k_now + 10s);
  EXPECT_TRUE(m_state.reminder_wake.pending()) << "back: the reminder loop at once";
  sleeping.wait();
  EXPECT_FALSE(m_state.sync_wake.pending()) << "not at once";
  go_on.count_down();
  qv_core::runtime::pool().wait_idle();
  EXPECT_TRUE(m_state.sync_wake.pending());
  EXPECT_EQ(clock.slept(), 5s);
}

TEST_F(UserPresence, an_end_of_condition_one_that_changes_nothing_still_wakes_the_sync_loop_later) {
  qv_test::FakeClock clock;
  qv_core::runtime::ScopedClock use(clock);
  // Condition 2 outlasts the end of condition 1, so the user stays away and the held notice causes
  // no immediate wake; the sync loop is still woken through the delay.
  feed({Signal::of(Kind::begin1), Signal::of(Kind::begin2)});
  hold_a_notice();
  app::on_presence(m_state, Signal::of(Kind::end1), m_probe, k_now);
  EXPECT_FALSE(m_state.reminder_wake.pending()) << "still away";
  qv_core::runtime::pool().wait_idle();
  EXPECT_TRUE(m_state.sync_wake.pending());
}

TEST_F(UserPresence, coming_back_while_notices_are_held_wakes_the_sync_loop_at_once) {
  feed({Signal::of(Kind::begin2)});
  hold_a_notice();
  app::on_presence(m_state, Signal::of(Kind::end2), m_probe, k_now + 60s);
  // Checked without waiting for the pool, so the wake must have been set within the call itself.
  EXPECT_TRUE(m_state.sync_wake.pending());
  EXPECT_TRUE(m_state.reminder_wake.pending());
  EXPECT_TRUE(m_state.held.get().came_back);
}

TEST_F(UserPresence, coming_back_with_a_pending_time_notice_wakes_the_sync_loop_and_with_nothing_waiting_does_not) {
  feed({Signal::of(Kind::begin2)});
  feed({Signal::of(Kind::end2)});
  EXPECT_FALSE(m_state.sync_wake.pending()) << "nothing waits";
  feed({Signal::of(Kind::begin2)});
  m_state.held.lock()->time_pending = true;
  feed({Signal::of(Kind::end2)});
  EXPECT_TRUE(m_state.sync_wake.pending());
}

TEST_F(UserPresence, an_end_signal_comes_after_a_fresh_idle_sample) {
  feed({Signal::of(Kind::begin2)});
  // The probe is read before the end signal is applied: 900 s is past the limit of 600, so
  // idleness already holds when condition 2 ends and there is no moment of being back.
  const app::PresenceProbe idle_900{[] { return std::uint64_t{900}; }, 5s};
  app::on_presence(m_state, Signal::of(Kind::end2), idle_900, k_now);
  EXPECT_TRUE(m_state.presence.get().away()) << "idle for 900 s: still away";
  EXPECT_FALSE(m_state.reminder_wake.pending());
}

TEST_F(UserPresence, showing_the_window_clears_idleness_and_drops_held_notices) {
  feed({Signal::idle(900)});
  hold_a_notice();
  m_state.held.lock()->since = k_now;
  // The absence runs from k_now - 900s to k_now + 60s, 960 s in all and below the 2700 s that are
  // reported.
  EXPECT_EQ(app::shown(m_state, m_probe, k_now + 60s), std::nullopt);
  EXPECT_FALSE(m_state.presence.get().away());
  EXPECT_TRUE(m_state.reminder_wake.pending()) << "back";
  const auto held = m_state.held.get();
  EXPECT_TRUE(held.list.empty());
  EXPECT_EQ(held.since, std::nullopt);
  EXPECT_TRUE(held.came_back);
}

TEST_F(UserPresence, an_update_waits_while_the_window_is_visible_or_a_form_is_open) {
  EXPECT_TRUE(app::idle(m_state, false));
  EXPECT_FALSE(app::idle(m_state, true));
  // The flag alone is enough to make idle answer false, even with the window hidden.
  m_state.updating = true;
  EXPECT_FALSE(app::idle(m_state, false));
}

}  // namespace
