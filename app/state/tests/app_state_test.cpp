/*
 * Checks the application state and its helper functions against real files in a temporary
 * directory. Most tests build an AppState from a hand-made store, change its guarded members or
 * call a method with a separate StoreData, and then look at the members, the log or the files left
 * behind. Files under "shared" are written before the state is built wherever a test is about what
 * it reads at start. Times are fixed around k_now, so no result depends on the clock.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "state/app.hpp"

namespace app = qv_tray_lib::app;
using namespace std::chrono_literals;
using qv_tray_lib::store::StoreData;

namespace {

const qv_core::dates::Nanos k_now{std::chrono::seconds(1772442000)};  // 2026-03-02T09:00:00Z

// Each ticket has one journal, 10, which is also its seen mark, so it starts out fully read. The
// map key and the issue's own id agree.
StoreData with_tickets(std::initializer_list<std::uint64_t> ids) {
  StoreData s;
  for (auto id : ids) {
    qv_tray_lib::store::IssueRecord r;
    r.issue.id = id;
    r.issue.journals.push_back({});
    r.issue.journals.back().id = 10;
    r.last_seen_journal_id = 10;
    s.issues[id] = r;
  }
  return s;
}

// A ticket reminder for `at` (a day after k_now unless given).
qv_core::ticket_reminders::Reminder reminder(std::uint64_t id, qv_core::dates::Nanos at = k_now + 24h) {
  qv_core::ticket_reminders::Reminder r;
  r.issue_id = id;
  // The 60min equals the one the tests pass to tray_dot along with k_now.
  r.at = {at, 60min};
  return r;
}

class AppStateTest : public ::testing::Test {
 protected:
  // The store is handed over directly and not read from store.json. Neither directory is created
  // here; a test that needs files there makes the folder first. Calling this twice in one test
  // gives two states over the same paths.
  std::unique_ptr<app::AppState> make(StoreData loaded = {}) {
    return std::make_unique<app::AppState>(m_dir / "data/store.json", m_dir / "shared", std::move(loaded));
  }
  // googletest builds a new fixture for each test, so every test starts with an empty directory.
  // States made in a test body are destroyed before it.
  qv_test::TempDir m_dir;
};

TEST_F(AppStateTest, starts_syncing_with_nothing_held_and_the_flags_from_the_store) {
  // A non-empty needs_you set and a stored widget are what should turn the two flags on. The
  // default store at the end shows that they are off otherwise.
  StoreData loaded = with_tickets({7});
  loaded.needs_you = {7};
  loaded.widget = qv_tray_lib::store::Widget{10, 20};
  const auto state = make(loaded);
  EXPECT_EQ(state->sync_state.get(), qv_tray_lib::snapshot::SyncState(qv_tray_lib::snapshot::Syncing{}));
  EXPECT_TRUE(state->your_move_dot);
  EXPECT_TRUE(state->widget_mode);
  EXPECT_EQ(state->held.get(), app::Held{});
  EXPECT_FALSE(state->presence.get().away());
  EXPECT_EQ(state->server_generation, 0u);
  EXPECT_EQ(state->last_round_ms, 0u) << "no last_sync: the first show of the window wakes the sync loop";
  EXPECT_FALSE(state->sync_wake.pending());

  const auto quiet = make();
  EXPECT_FALSE(quiet->your_move_dot);
  EXPECT_FALSE(quiet->widget_mode);
}

TEST_F(AppStateTest, last_round_time_comes_from_last_sync_in_milliseconds) {
  struct Case {
    const char* last_sync;
    std::uint64_t ms;
  };
  // The first case is 09:00:00.2509 in UTC; its 250.9 ms become 250, so the fraction is cut and
  // not rounded. Text that is no time gives 0, and so does a time before 1970, which the unsigned
  // count could not hold.
  for (const Case c : {Case{"2026-03-02T10:00:00.2509+01:00", 1772442000250}, Case{"2026-03-02T09:00:00Z", 1772442000000},
                       Case{"yesterday", 0}, Case{"1969-12-31T23:59:59Z", 0}, Case{"", 0}}) {
    StoreData loaded;
    loaded.last_sync = c.last_sync;
    EXPECT_EQ(make(loaded)->last_round_ms, c.ms) << c.last_sync;
  }
}

TEST_F(AppStateTest, the_store_takes_the_noted_marks_of_the_shared_file_at_start) {
  std::filesystem::create_directories(m_dir / "shared");
  // Written before make, as the marks are taken over during construction. Ticket 8 is not in the
  // file and keeps 0.
  qv_test::write_text(m_dir / "shared/accepted.json",
                      R"({"version": 1, "accepted": [{"issueId": 7, "journalId": 10}]})");
  const auto state = make(with_tickets({7, 8}));
  const auto store = state->store.get();
  EXPECT_EQ(store.issues.at(7).accepted_journal_id, 10u);
  EXPECT_EQ(store.issues.at(8).accepted_journal_id, 0u);
}

TEST_F(AppStateTest, adopting_a_server_resets_only_when_another_one_was_stored) {
  const auto state = make();
  const auto attachments = m_dir / "cache/attachments";
  // The store passed to adopt_server is this local one, not the one inside the state, so the
  // checks on `s` show what the call did to its argument.
  StoreData s = with_tickets({7});
  s.settings.poll_minutes = 9;

  EXPECT_FALSE(state->adopt_server(s, "https://a.example", attachments)) << "first server";
  EXPECT_EQ(s.base_url, "https://a.example");
  EXPECT_FALSE(state->adopt_server(s, "https://a.example", attachments)) << "same server";
  EXPECT_EQ(s.issues.size(), 1u);
  EXPECT_EQ(state->server_generation, 0u);

  std::filesystem::create_directories(attachments / "7");
  qv_test::write_text(attachments / "7/shot.png", "png");
  // Every member that the reset should empty is filled first; otherwise the checks below would
  // pass without any reset.
  state->pinned_ids.set({1, 2});
  state->opened_ids.set({3});
  state->reminders.set({reminder(4)});
  state->held.set(app::Held{{{7, "Seven", {}, "Ann", "New"}}, std::nullopt, 2, k_now, true, true});

  // Only the trailing slash differs, which shows that addresses are compared as plain text without
  // normalising. The generation goes from 0 to 1 here, while the first adoption and the repeated
  // one left it at 0.
  EXPECT_TRUE(state->adopt_server(s, "https://a.example/", attachments)) << "other bytes, other server";
  EXPECT_EQ(s.base_url, "https://a.example/");
  EXPECT_TRUE(s.issues.empty());
  EXPECT_EQ(s.settings.poll_minutes, 9u) << "settings stay";
  EXPECT_EQ(state->server_generation, 1u);
  EXPECT_TRUE(state->extras().empty());
  EXPECT_EQ(state->held.get(), app::Held{});
  EXPECT_FALSE(std::filesystem::exists(attachments));
}

TEST_F(AppStateTest, reset_removes_the_creation_attempt_kept_for_the_old_server) {
  const auto state = make();
  const auto kept = state->outbox.dir() / "creating.json";
  std::filesystem::create_directories(kept.parent_path());
  qv_test::write_text(kept, R"({"since":"2025-03-01T12:00:00Z","projectId":2,"subject":"S"})");
  StoreData s = with_tickets({7});
  // The empty path stands for an unknown cache directory, so this test is only about the file in
  // the outbox directory.
  state->reset_server(s, {});
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(AppStateTest, reset_logs_only_a_real_failure_to_remove_the_attachments_cache) {
  const auto state = make();
  struct Case {
    const char* name;
    std::filesystem::path attachments;
    bool logged;
  };
  qv_test::write_text(m_dir / "plain-file", "x");
  // A cache that is missing or unknown leaves nothing to remove, so it must stay quiet. In the
  // last case the path runs through a regular file, which makes the removal itself fail.
  const Case cases[] = {
      {"missing directory", m_dir / "no-cache/attachments", false},
      {"unknown cache directory", std::filesystem::path{}, false},
      {"a file in the way", m_dir / "plain-file/attachments", true},
  };
  std::uint64_t generation = 0;
  for (const auto& c : cases) {
    // Created inside the loop, so each case sees only its own log lines. The state is shared by
    // all cases, which is why the expected generation climbs to 1, 2 and 3.
    qv_test::LogCapture log;
    StoreData s = with_tickets({7});
    state->reset_server(s, c.attachments);
    EXPECT_EQ(log.text().find("removing cached attachments failed: ") != std::string::npos, c.logged)
        << c.name << ": " << log.text();
    EXPECT_EQ(state->server_generation, ++generation) << c.name << ": the reset completes";
    EXPECT_TRUE(s.issues.empty()) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(m_dir / "plain-file"));
}

TEST_F(AppStateTest, extras_join_pinned_opened_and_reminded_tickets_once_in_order) {
  const auto state = make();
  // Ticket 3 is both pinned and opened, and 5 both opened and reminded; each may appear only once
  // in the result.
  state->pinned_ids.set({9, 3});
  state->opened_ids.set({3, 5});
  state->reminders.set({reminder(7), reminder(5), reminder(1)});
  EXPECT_EQ(state->extras(), (std::set<std::uint64_t>{1, 3, 5, 7, 9}));
}

TEST_F(AppStateTest, the_tray_dot_answers_from_the_your_move_flag_without_taking_a_lock) {
  const auto state = make();
  state->your_move_dot = true;
  auto held = state->reminders.lock();  // a lock held elsewhere cannot delay it
  // The call runs on another thread because this one holds the reminders lock. With the flag set,
  // the answer has to come while that lock is still held, and readiness is asserted before get,
  // which would wait without limit.
  auto dot = std::async(std::launch::async, [&] { return state->tray_dot({k_now, 60min}); });
  ASSERT_EQ(dot.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(dot.get());
}

TEST_F(AppStateTest, without_the_flag_the_tray_dot_stays_off_while_nothing_else_is_due) {
  const auto state = make();
  // The reminder falls 24 hours after the moment asked about, so it must not light the dot yet.
  state->reminders.set({reminder(7)});
  EXPECT_FALSE(state->tray_dot({k_now, 60min}));
  EXPECT_EQ(state->proposal_count(qv_core::dates::Date{date::year(2026), date::month(3), date::day(2)}), 0u);
}

TEST_F(AppStateTest, a_due_reminder_not_yet_seen_lights_the_tray_dot) {
  const auto state = make();
  // Due exactly at the moment asked about: the boundary counts as due. Setting seen_at to the same
  // time then puts the dot out, although the reminder is still in the list.
  auto due = reminder(7, k_now);
  state->reminders.set({due});
  EXPECT_TRUE(state->tray_dot({k_now, 60min}));
  due.seen_at = due.at;
  state->reminders.set({due});
  EXPECT_FALSE(state->tray_dot({k_now, 60min}));
}

TEST_F(AppStateTest, the_reminders_are_read_from_their_file_at_start_and_an_unreadable_file_gives_none) {
  std::filesystem::create_directories(m_dir / "shared");
  qv_test::write_text(m_dir / "shared/reminders.json", R"({"version": 1, "reminders": [{"issueId": 4,
    "at": "2026-03-02T10:00:00+01:00", "setAt": "2026-03-01T10:00:00+01:00", "setIn": "tray", "subject": "s",
    "project": "p"}]})");
  // Each make builds a new state because the file is read at construction. The second one shows
  // that a reminder read from disk also reaches extras.
  EXPECT_EQ(make()->reminders.get().size(), 1u);
  EXPECT_EQ(make()->extras(), std::set<std::uint64_t>{4});
  qv_test::write_text(m_dir / "shared/reminders.json", "{");
  EXPECT_TRUE(make()->reminders.get().empty());
}

TEST_F(AppStateTest, your_move_follows_the_stores_needs_you_set) {
  const auto state = make();
  // The state's own store stays empty throughout, so the answers can only come from the store
  // passed in. Turning the day plan off must not change them.
  StoreData s = with_tickets({7});
  EXPECT_FALSE(state->your_move(s));
  s.needs_you = {7};
  EXPECT_TRUE(state->your_move(s));
  s.settings.plan = false;
  EXPECT_TRUE(state->your_move(s));
}

TEST_F(AppStateTest, a_failed_save_is_logged_and_a_good_one_reads_back) {
  qv_test::write_text(m_dir / "plain-file", "x");
  {
    qv_test::LogCapture log;
    // The parent of this path is a regular file, so nothing can be written below it. The failure
    // is looked for in the log, where save_logged reports it.
    app::save_logged(m_dir / "plain-file/store.json", with_tickets({7}));
    EXPECT_NE(log.text().find("saving store failed: "), std::string::npos) << log.text();
  }
  // The "data" directory does not exist yet; saving has to create it.
  app::save_logged(m_dir / "data/store.json", with_tickets({7}));
  EXPECT_EQ(qv_tray_lib::store::load(m_dir / "data/store.json").issues.size(), 1u);
}

TEST_F(AppStateTest, set_sync_replaces_the_sync_state) {
  const auto state = make();
  app::set_sync(*state, qv_tray_lib::snapshot::Ok{"2026-03-02T09:00:00Z"});
  EXPECT_EQ(state->sync_state.get(), qv_tray_lib::snapshot::SyncState(qv_tray_lib::snapshot::Ok{"2026-03-02T09:00:00Z"}));
}

TEST(AppHelpers, put_off_reads_nothing_while_the_day_plan_is_off) {
  EXPECT_TRUE(app::put_off("/nonexistent", false).empty());
}

TEST(AppHelpers, attachments_live_in_the_cache_directory_or_nowhere) {
  EXPECT_EQ(app::attachments_dir(std::filesystem::path("/home/u/.cache/app")), "/home/u/.cache/app/attachments");
  // Without a cache directory the result is an empty path, the same value the reset test above
  // passes as an unknown cache directory.
  EXPECT_EQ(app::attachments_dir(std::nullopt), std::filesystem::path{});
}

TEST(AppHelpers, which_proposals_are_listed_and_counted_today) {
  const qv_core::dates::Date today{date::year(2026), date::month(3), date::day(2)};
  const qv_core::dates::Date tomorrow{date::year(2026), date::month(3), date::day(3)};
  for (const char* kind : {"freeNote", "quiet", "roadmap", "readAttachment", "relation"}) {
    EXPECT_FALSE(app::listed_kind(kind)) << kind;
  }
  for (const char* kind : {"logTime", "estimate", "points", "handOff", "comment", "nudge", "reminder", "note",
                           "newIssue", "set"}) {
    EXPECT_TRUE(app::listed_kind(kind)) << kind;
  }
  // The last argument names the kinds that are kept out of the count. "logTime" counts only if its
  // day is today and the set does not name it; having no day is not enough. "comment" counts
  // without a day, and a set naming only "logTime" does not affect it.
  const std::set<std::string, std::less<>> none, quiet_log{"logTime"};
  EXPECT_FALSE(app::counts_today("logTime", tomorrow, today, none));
  EXPECT_TRUE(app::counts_today("logTime", today, today, none));
  EXPECT_FALSE(app::counts_today("logTime", today, today, quiet_log));
  EXPECT_FALSE(app::counts_today("logTime", std::nullopt, today, none));
  EXPECT_TRUE(app::counts_today("comment", std::nullopt, today, quiet_log));
}

}  // namespace
