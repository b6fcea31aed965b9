// The ticket reminder commands, the presets and forgetting a learned time.
#include "commands/reminder_commands.hpp"

#include <gtest/gtest.h>

#include "base/tests/fake_clock.hpp"
#include "calendar/calendar.hpp"
#include "commands/tests/command_fixture.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace {

namespace commands = qv_tray_lib::commands;
namespace json = qv_core::json;
namespace habits = qv_core::habits;

// Times and presets depend on the local zone, the calendar and the clock, so the fixture fixes all
// three. The expected offsets and dates then hold on any machine and on any day.
class ReminderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qv_core::dates::set_local_zone("Europe/Warsaw"));
    qv_core::calendar::Calendar plain;
    // With no holidays, the expected days follow from the weekday alone. Tuesday 15 December 2026
    // gives Wednesday the 16th for the morning preset and Monday the 21st for next week.
    plain.holidays = qv_core::calendar::Days{};
    qv_core::calendar::set(plain);
  }
  // The zone, the calendar and the language live outside the fixture and would carry over into the
  // next test if they were left set.
  void TearDown() override {
    qv_core::dates::set_local_zone("");
    qv_core::calendar::set(qv_core::calendar::Calendar{});
    qv_tray_lib::lang::POLISH = false;
  }

  // Names a server in the shared directory and in the store, as a connected program has.
  void bind() {
    // No server has to answer here and no key is stored. Naming the server is enough for the
    // reminder commands to go on to their file.
    const std::string url = "http://127.0.0.1:9";
    ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), url, qv_core::instance::Kind::Redmine));
    m_app.state->store.lock()->base_url = url;
  }
  std::filesystem::path file() const { return m_app.shared_dir() / "reminders.json"; }
  // The text must be a valid RFC 3339 time, because the parse result is dereferenced without a
  // check.
  void set_clock(const char* rfc3339) { m_clock.set(qv_core::dates::parse_rfc3339(rfc3339)->instant); }

  qv_test::CommandApp m_app;
  qv_test::FakeClock m_clock;
  // Declared after m_clock because it is built from it. Members are destroyed in reverse order, so
  // the scoped clock goes first, while the fake one still exists.
  qv_core::runtime::ScopedClock m_scoped{m_clock};
};

TEST_F(ReminderCommands, without_a_server_every_reminder_command_asks_for_the_key_and_touches_nothing) {
  const auto& app = *m_app.handle;
  for (bool polish : {false, true}) {
    qv_tray_lib::lang::POLISH = polish;
    const std::string want = polish ? "Najpierw podłącz klucz API" : "Connect your API key first";
    EXPECT_EQ(commands::get_reminders(app).error(), want);
    EXPECT_EQ(commands::set_reminder(app, 7, "2026-03-02T16:30:00+01:00", "s", "p").error(), want);
    EXPECT_EQ(commands::clear_reminder(app, 7).error(), want);
    EXPECT_EQ(commands::mark_reminder_seen(app, 7).error(), want);
  }
  // The refused set above had a valid time, so only the missing server can have stopped it from
  // writing the file.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ReminderCommands, set_answers_the_list_remembers_it_and_redraws_the_tray_without_an_event) {
  bind();
  int redraws = 0;
  m_app.handle->refresh_tray = [&] { ++redraws; };
  // The 400 ms are there on purpose: setAt comes back in whole seconds, while the chosen time
  // keeps its fraction, .25 being written as .250.
  set_clock("2026-03-02T10:00:00.400+01:00");
  auto set = commands::set_reminder(*m_app.handle, 7, "2026-03-02T16:30:00.25+01:00", "Fix login", "Ops");
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->size(), 1u);
  EXPECT_EQ((*set)[0]["at"], "2026-03-02T16:30:00.250+01:00");
  EXPECT_EQ((*set)[0]["setAt"], "2026-03-02T10:00:00+01:00");
  EXPECT_EQ((*set)[0]["setIn"], "tray");
  // The list kept in the state must match the one answered, and the tray is redrawn once for the
  // change.
  EXPECT_EQ(qv_core::ticket_reminders::list_json(m_app.state->reminders.get()), *set);
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(m_app.events().empty());
  EXPECT_EQ(*commands::get_reminders(*m_app.handle), *set);

  // due by now: seen, then pushed (noted) and cleared (noted)
  set_clock("2026-03-02T17:00:00+01:00");
  auto seen = commands::mark_reminder_seen(*m_app.handle, 7);
  EXPECT_EQ((*seen)[0]["seenAt"], "2026-03-02T17:00:00+01:00");
  // Setting a reminder that was already due is logged as a snooze. The clock stands at 17:00, so
  // the new time of 16:45 is due at once, and the clear after it is logged as done.
  commands::set_reminder(*m_app.handle, 7, "2026-03-02T16:45:00+01:00", "Fix login", "Ops");
  auto cleared = commands::clear_reminder(*m_app.handle, 7);
  EXPECT_EQ(*cleared, json::Value::array());
  EXPECT_TRUE(m_app.state->reminders.get().empty());
  std::vector<habits::HabitKind> noted;
  const auto entries = m_app.state->habits.load();
  for (const auto& e : entries.value()) noted.push_back(e.kind);
  // The whole log is compared, in order: neither the first set nor marking the reminder seen left
  // an entry.
  EXPECT_EQ(noted, (std::vector{habits::HabitKind::snoozed, habits::HabitKind::reminder_done}));
}

TEST_F(ReminderCommands, a_file_error_answers_its_own_text_and_leaves_the_remembered_list) {
  bind();
  // A remembered reminder for ticket 3, which the file does not hold, shows whether a failing
  // command replaces the list.
  qv_core::ticket_reminders::Reminder kept;
  kept.issue_id = 3;
  m_app.state->reminders.set({kept});
  qv_test::write_text(file(), R"({"reminders": []})");
  // Polish is on to show that the file's error text comes through untranslated, unlike the request
  // for a key.
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(commands::get_reminders(*m_app.handle).error(), "missing field `version`");
  EXPECT_EQ(commands::set_reminder(*m_app.handle, 1, "2026-03-02T16:30:00Z", "s", "p").error(), "missing field `version`");
  EXPECT_EQ(commands::clear_reminder(*m_app.handle, 1).error(), "missing field `version`");
  EXPECT_EQ(commands::mark_reminder_seen(*m_app.handle, 1).error(), "missing field `version`");
  EXPECT_EQ(m_app.state->reminders.get().size(), 1u);
  // A file that does not parse is left exactly as it was, even by the commands that would write to
  // it.
  EXPECT_EQ(qv_test::read_text(file()), R"({"reminders": []})");
}

TEST_F(ReminderCommands, an_at_that_does_not_read_fails_before_anything_else) {
  // No server is bound in this test, so getting the parse error instead of the request for a key
  // proves that the time is read first.
  EXPECT_EQ(commands::set_reminder(*m_app.handle, 1, "tomorrow", "s", "p").error(),
            "invalid args `at` for command `set_reminder`: input contains invalid characters");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ReminderCommands, presets_put_the_learned_time_first_and_forgetting_it_removes_it) {
  set_clock("2026-12-15T10:17:00+01:00");
  const habits::Log log(m_app.shared_dir());
  const auto noted_at = qv_core::dates::local_offset_time(m_clock.now());
  // Three choices are enough for 16:30 to be offered as learned. The two for 13:15 are not, as the
  // check after forgetting 16:30 shows.
  for (int i = 0; i < 3; ++i) log.note(habits::HabitKind::reminder_at, 1, "16:30", noted_at);
  for (int i = 0; i < 2; ++i) log.note(habits::HabitKind::reminder_at, 2, "13:15", noted_at);
  // Comparing the dumped text also fixes the order of the presets and of their keys. One hour from
  // 10:17 is 11:17, and 16:30 is still ahead, so the learned time falls on the same day.
  EXPECT_EQ(json::dump(commands::reminder_presets(*m_app.state)),
            R"([{"kind":"learned","at":"2026-12-15T16:30:00+01:00"},{"kind":"inHour","at":"2026-12-15T11:17:00+01:00"},)"
            R"({"kind":"afternoon","at":"2026-12-15T15:00:00+01:00"},)"
            R"({"kind":"morning","monday":false,"at":"2026-12-16T09:00:00+01:00"},)"
            R"({"kind":"nextWeek","at":"2026-12-21T09:00:00+01:00"}])");

  auto left = commands::forget_reminder_time(*m_app.state, "16:30");
  ASSERT_TRUE(left);
  // Forgetting 16:30 drops all three of its entries and leaves the two for 13:15.
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0]["extra"], "13:15");
  EXPECT_EQ(commands::reminder_presets(*m_app.state)[0]["kind"], "inHour") << "13:15 was chosen only twice";

  // A lone brace is not valid JSON. Forgetting must report that, while the presets fall back to
  // the four that need no log.
  qv_test::write_text(m_app.shared_dir() / "habits.json", "{");
  EXPECT_FALSE(commands::forget_reminder_time(*m_app.state, "13:15"));
  EXPECT_EQ(commands::reminder_presets(*m_app.state).size(), 4u) << "an unreadable log only loses the learned one";
}

// The presets and forgetting a time read and change the habits log, which may
// wait for its lock: they answer from the worker pool, never the window's thread.
TEST_F(ReminderCommands, the_dispatcher_runs_every_reminder_command_as_a_task) {
  bind();
  auto& ctx = *m_app.context;
  // The order matters: set_reminder has to come before the two commands that work on reminder 7.
  const std::pair<const char*, json::Value> calls[] = {
      {"reminder_presets", json::Value::object()},
      {"forget_reminder_time", {{"time", "9:00"}}},
      {"get_reminders", json::Value::object()},
      {"set_reminder", {{"id", 7}, {"at", "2026-03-02T16:30:00+01:00"}, {"subject", "s"}, {"project", "p"}}},
      {"mark_reminder_seen", {{"id", 7}}},
      {"clear_reminder", {{"id", 7}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    qv_test::Answers answers;
    ASSERT_TRUE(commands::dispatch(ctx, commands::table(), name, args, answers.respond()));
    // The answer may arrive only once run_tasks has run the single queued task, so nothing may be
    // there yet.
    EXPECT_TRUE(answers.got.empty()) << "not answered on the calling thread";
    EXPECT_EQ(m_app.run_tasks(), 1u);
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_TRUE(answers.got[0]) << answers.got[0].error();
  }
  qv_test::Answers missing;
  // A missing argument is answered straight away: the error is there although run_tasks is not
  // called.
  commands::dispatch(ctx, commands::table(), "set_reminder", {{"id", 7}, {"subject", "s"}, {"project", "p"}},
                     missing.respond());
  ASSERT_EQ(missing.got.size(), 1u);
  EXPECT_EQ(missing.got[0].error(), "command set_reminder missing required key at");
}

}  // namespace
