// The reminder loop's tick and wait, against reminders.json in a temporary
// shared directory, with a recording notifier and, for the wait, a fake clock.
#include "loops/reminder_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "base/shared.hpp"
#include "base/tests/fake_clock.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "calendar/calendar.hpp"
#include "loops/tests/recording_notifier.hpp"
#include "state/app.hpp"
#include "state/ui_lang.hpp"

namespace {

namespace app = qv_tray_lib::app;
namespace tr = qv_core::ticket_reminders;
namespace json = qv_core::json;
using qv_test::FakeClock;

// 2026-03-02T09:00:00Z, a Monday: 10:00 in Warsaw.
constexpr const char* k_start = "2026-03-02T10:00:00+01:00";

// Drives remind_tickets and reminder_loop against an AppState whose reminders come from a
// reminders.json written by the test. The fixture's Handle sends events into a locked vector,
// notices into a RecordingNotifier and tray refreshes into a counter. Time comes from a FakeClock
// installed through ScopedClock, so a test either sets the time and ticks once or lets the loop's
// own waits move it. Tickets and file go in first, then the tick runs, then the recorders and the
// state are compared.
std::string reminder(std::uint64_t id, const char* at, const std::string& more = "") {
  return fmt::format(R"({{"issueId": {}, "at": "{}", "setAt": "2026-03-01T08:00:00+01:00", "setIn": "tray",
    "subject": "[Ops] Ticket {}", "project": "Ops"{}}})",
                     id, at, id, more.empty() ? "" : ", " + more);
}

class ReminderLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected texts such as "Reminder for 9:05" are local times, so the zone is pinned to the one
    // whose +01:00 offset the timestamps use.
    ASSERT_TRUE(qv_core::dates::set_local_zone("Europe/Warsaw"));
    std::filesystem::create_directories(shared_dir());
    // The Handle is built from *state, so the state has to exist first.
    state = std::make_unique<app::AppState>(m_dir / "app" / "store.json", shared_dir(), qv_tray_lib::store::StoreData{});
    handle = std::make_unique<app::Handle>(app::Handle{
        *state,
        [this](std::string event, json::Value payload) {
          // A tick may run on a std::async thread while the test thread reads the events.
          std::lock_guard lock(m_mutex);
          m_events.emplace_back(std::move(event), std::move(payload));
        },
        &m_notifier, [this] { ++m_tray; }, {}, {}});
  }
  // Zone, calendar and language are process-wide, so whatever a test changed would leak into the
  // tests after it.
  void TearDown() override {
    qv_core::dates::set_local_zone("");
    qv_core::calendar::set(qv_core::calendar::Calendar{});
    qv_tray_lib::lang::POLISH = false;
  }

  std::filesystem::path shared_dir() const { return m_dir / "shared"; }
  std::filesystem::path file() const { return shared_dir() / "reminders.json"; }
  // Joins ready-made JSON objects with commas; an empty vector gives an empty list. The "version"
  // field has to be there, since the reader rejects a file without it.
  void write(const std::vector<std::string>& reminders) {
    std::string list;
    for (const auto& r : reminders) list += (list.empty() ? "" : ",") + r;
    qv_test::write_text(file(), R"({"version": 1, "reminders": [)" + list + "]}");
  }
  // The subject says "Stored 7" where reminder() says "Ticket 7", so a notice shows which source
  // its text came from. The update time of 1 February lies before reminder()'s setAt of 1 March,
  // so a stored ticket counts as unchanged until a test moves that time.
  void store_ticket(std::uint64_t id, const char* status, std::optional<const char*> assignee) {
    auto store = state->store.lock();
    auto& issue = store->issues[id].issue;
    issue.id = id;
    issue.subject = "[Ops] Stored " + std::to_string(id);
    issue.status = {1, status};
    if (assignee) issue.assigned_to = qv_core::model::Named{2, *assignee};
    issue.created_on = issue.updated_on = "2026-02-01T08:00:00Z";
  }
  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // Ticks once with the clock at `when`.
  void tick_at(const char* when) {
    // The parse result is dereferenced unchecked, so `when` must be valid RFC 3339. The clock is
    // set, not advanced, and can jump by days.
    m_clock.set(qv_core::dates::parse_rfc3339(when)->instant);
    app::remind_tickets(*handle);
  }

  qv_test::TempDir m_dir;
  FakeClock m_clock{qv_core::dates::parse_rfc3339(k_start)->instant};
  // Declared after m_clock, so it is destroyed first and the fake clock outlives its installation.
  qv_core::runtime::ScopedClock m_scoped{m_clock};
  qv_test::RecordingNotifier m_notifier;
  std::atomic<int> m_tray{0};
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::Handle> handle;

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, json::Value>> m_events;  // guarded by m_mutex
};

TEST_F(ReminderLoop, a_due_reminder_fires_once_and_the_window_gets_the_new_list) {
  store_ticket(7, "In progress", "Support Desk");
  // At 9:05:20 ticket 7 (9:05) is due and ticket 8 (11:00) is not.
  write({reminder(7, "2026-03-02T09:05:00+01:00"), reminder(8, "2026-03-02T11:00:00+01:00")});
  tick_at("2026-03-02T09:05:20+01:00");
  using Shown = qv_test::RecordingNotifier::Shown;
  // The stored subject "[Ops] Stored 7" wins over the reminder's own, with its leading tag moved
  // to the end; status and assignee come from the stored ticket too.
  EXPECT_EQ(m_notifier.shown(), (std::vector<Shown>{{"Stored 7 [Ops]", "Reminder for 9:05. In progress, Support Desk"}}));
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "reminders");
  // The mark holds the time of the tick, 9:05:20, not the due time 9:05:00. It is what keeps the
  // next tick from firing the reminder again.
  EXPECT_EQ(sent[0].second[0]["notifiedAt"], "2026-03-02T09:05:20+01:00");
  EXPECT_EQ(sent[0].second, tr::list_json(state->reminders.get()));
  EXPECT_TRUE(state->sync_wake.pending()) << "ticket 8 is not stored";
  EXPECT_TRUE(state->tray_dot(qv_core::dates::local_offset_time(m_clock.now())));

  const int tray = m_tray;
  tick_at("2026-03-02T09:05:50+01:00");
  EXPECT_EQ(m_notifier.shown().size(), 1u);
  EXPECT_EQ(events().size(), 1u) << "nothing changed";
  EXPECT_EQ(m_tray, tray + 1) << "the dot is drawn anyway";
}

TEST_F(ReminderLoop, ten_due_reminders_make_one_digest_and_one_event) {
  std::vector<std::string> ten;
  for (std::uint64_t id = 1; id <= 10; ++id) ten.push_back(reminder(id, "2026-03-02T09:00:00+01:00"));
  write(ten);
  qv_tray_lib::lang::POLISH = true;
  tick_at(k_start);
  ASSERT_EQ(m_notifier.shown().size(), 1u);
  EXPECT_EQ(m_notifier.shown()[0].title, "Przypomnienia: 10 zgłoszeń");
  // None of the ten tickets is stored, so the lines use the reminders' own subjects. Three are
  // listed and 10 - 3 = 7 are only counted.
  EXPECT_EQ(m_notifier.shown()[0].body, "#1 Ticket 1 [Ops]\n#2 Ticket 2 [Ops]\n#3 Ticket 3 [Ops]\ni jeszcze 7");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ReminderLoop, with_notifications_off_or_the_user_away_nothing_fires_until_it_ends) {
  // Ticket 9's reminder is void if the ticket changed after setAt (1 March, 08:00). The update
  // stored below is from 2 March, so the reminder is dropped long before its due time of 12:00.
  write({reminder(7, "2026-03-02T09:05:00+01:00"),
         reminder(9, "2026-03-02T12:00:00+01:00", R"("unlessChanged": true)")});
  store_ticket(9, "New", std::nullopt);
  state->store.lock()->issues[9].issue.updated_on = "2026-03-02T09:00:00Z";  // after its setAt
  state->store.lock()->settings.notifications = false;
  tick_at(k_start);
  EXPECT_TRUE(m_notifier.shown().empty());
  EXPECT_EQ(tr::list_json(state->reminders.get()).size(), 1u) << "the void one is dropped all the same";
  // Held back means not marked as notified, which is what lets it fire once the hold ends.
  EXPECT_FALSE(state->reminders.get()[0].notified_at);
  EXPECT_TRUE(state->tray_dot(qv_core::dates::local_offset_time(m_clock.now())));
  // Later checks compare with this count, because the first tick already changed the list by
  // dropping ticket 9.
  const auto sent = events().size();

  state->store.lock()->settings.notifications = true;
  state->presence.lock()->apply(qv_core::presence::Signal::of(qv_core::presence::Signal::Kind::begin1));
  tick_at("2026-03-04T10:00:00+01:00");
  EXPECT_TRUE(m_notifier.shown().empty()) << "away";
  EXPECT_EQ(events().size(), sent);

  state->presence.lock()->apply(qv_core::presence::Signal::of(qv_core::presence::Signal::Kind::end1));
  tick_at("2026-03-04T10:00:30+01:00");
  ASSERT_EQ(m_notifier.shown().size(), 1u);
  // Due on Monday 2 March but shown on Wednesday 4 March, so the weekday is added. Ticket 7 is not
  // stored, so no status follows.
  EXPECT_EQ(m_notifier.shown()[0].body, "Reminder for 9:05 on Monday.");
  EXPECT_EQ(events().size(), sent + 1);
}

TEST_F(ReminderLoop, a_damaged_file_is_logged_every_tick_and_left_untouched) {
  const std::string damaged = R"({"reminders": []})";
  qv_test::write_text(file(), damaged);
  qv_test::LogCapture log;
  tick_at(k_start);
  const std::string text = log.text();
  // One tick logs two messages for the same cause, one from the check and one from reading the
  // list.
  EXPECT_NE(text.find("ticket reminder check failed: missing field `version`"), std::string::npos) << text;
  EXPECT_NE(text.find("reading ticket reminders failed: missing field `version`"), std::string::npos) << text;
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(qv_test::read_text(file()), damaged);
}

TEST_F(ReminderLoop, remember_reminders_wakes_the_sync_loop_only_for_a_ticket_not_stored) {
  store_ticket(7, "New", std::nullopt);
  tr::Reminder stored;
  stored.issue_id = 7;
  // The first call turns an empty list into one entry, so it reports a change and refreshes the
  // tray. Ticket 7 is stored already, so the sync loop has nothing to fetch.
  EXPECT_TRUE(app::remember_reminders(*handle, {stored}));
  EXPECT_FALSE(state->sync_wake.pending());
  EXPECT_EQ(m_tray, 1);
  EXPECT_FALSE(app::remember_reminders(*handle, {stored}));
  EXPECT_EQ(m_tray, 1) << "no change, no redraw";
  tr::Reminder other = stored;
  other.issue_id = 8;
  EXPECT_TRUE(app::remember_reminders(*handle, {stored, other}));
  EXPECT_TRUE(state->sync_wake.pending());
  // The extras name every ticket with a reminder, stored (7) or not (8).
  EXPECT_EQ(state->extras(), (std::set<std::uint64_t>{7, 8}));
}

TEST_F(ReminderLoop, the_store_is_free_while_the_check_waits_for_the_reminders_lock) {
  write({reminder(7, "2026-03-02T09:05:00+01:00")});
  auto held = qv_core::shared::locked(shared_dir(), "reminders");  // a stuck companion application
  ASSERT_TRUE(held);
  // The tick needs a thread of its own, because it blocks on the lock this thread holds.
  auto tick = std::async(std::launch::async, [this] { app::remind_tickets(*handle); });
  EXPECT_EQ(tick.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the check waits";
  auto store = std::async(std::launch::async, [this] { return state->store.lock()->settings.notifications; });
  // If the check held the store's lock while waiting, this read would hang as well and run into
  // the five seconds.
  EXPECT_EQ(store.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the store's lock is not held";
  *held = qv_core::shared::LockGuard(-1);  // the companion lets go
  // Comes after the release above: called earlier, it would wait for a tick that waits for this
  // thread.
  tick.get();
  EXPECT_EQ(m_notifier.shown().size(), 1u);
}

TEST_F(ReminderLoop, the_loop_ticks_first_after_30_seconds_and_reloads_the_calendar) {
  write({reminder(7, k_start)});
  qv_core::calendar::Calendar short_days;
  // Any value other than the expected 8.0 works here; it shows that the loop replaced the
  // installed calendar.
  short_days.hours = 5.0;
  qv_core::calendar::set(short_days);
  std::stop_source stop;
  std::vector<qv_core::runtime::WallTime> fired;
  m_clock.on_wait([&](qv_core::runtime::Duration) {
    // The first wait after the notice still sees the time of the tick that showed it, which gives
    // the firing time.
    if (!m_notifier.shown().empty() && fired.empty()) fired.push_back(m_clock.now());
    if (m_clock.now() >= qv_core::dates::parse_rfc3339(k_start)->instant + std::chrono::seconds(90)) stop.request_stop();
  });
  app::reminder_loop(*handle, stop.get_token());
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0] - qv_core::dates::parse_rfc3339(k_start)->instant, std::chrono::seconds(30));
  EXPECT_EQ(qv_core::calendar::day_hours(), 8.0) << "the calendar file was read again";
  for (auto step : m_clock.steps()) EXPECT_EQ(step, std::chrono::seconds(30));
}

TEST_F(ReminderLoop, a_wake_ends_the_wait_at_once) {
  write({reminder(7, k_start)});
  std::stop_source stop;
  // The wake is set before the loop starts, so the first wait finds it pending and returns without
  // moving the clock; the callback then stops the loop at the next real wait.
  state->reminder_wake.wake();
  m_clock.on_wait([&](qv_core::runtime::Duration) { stop.request_stop(); });
  app::reminder_loop(*handle, stop.get_token());
  EXPECT_EQ(m_notifier.shown().size(), 1u);
  EXPECT_EQ(m_clock.now(), qv_core::dates::parse_rfc3339(k_start)->instant) << "no time passed";
}

TEST_F(ReminderLoop, a_damaged_file_warns_on_every_tick_of_the_loop) {
  qv_test::write_text(file(), "{");
  qv_test::LogCapture log;
  std::stop_source stop;
  m_clock.on_wait([&](qv_core::runtime::Duration) {
    // By the third wait step two ticks have run, hence the two warnings expected below.
    if (m_clock.steps().size() > 2) stop.request_stop();
  });
  app::reminder_loop(*handle, stop.get_token());
  const std::string text = log.text();
  std::size_t warnings = 0;
  for (auto at = text.find("reading ticket reminders failed"); at != std::string::npos;
       at = text.find("reading ticket reminders failed", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << text;
}

}  // namespace
