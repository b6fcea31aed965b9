/*
 * Checks the commands of the daily plan by calling them directly with a fixed time instead of
 * through the command table. The fixture pins the time zone and the calendar and stores three open
 * tickets and one resolved ticket of the user. Tests then bind a server, pick, skip and undo, and
 * look at the answer, at the files in the shared folder and at the application's state. A pick
 * keeps what is needed to undo it in a single slot, so the order of picks decides what an unpick
 * can restore. Learning and the tray dot are checked on the same fixture.
 */
#include "commands/plan_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/tests/fake_clock.hpp"
#include "calendar/calendar.hpp"
#include "commands/learning_commands.hpp"
#include "commands/tests/command_fixture.hpp"
#include "tracker/instance.hpp"

namespace {

using namespace qv_tray_lib;
namespace dates = qv_core::dates;
namespace model = qv_core::model;
namespace json = qv_core::json;
using Ids = std::vector<std::uint64_t>;

// The result is used without a check, so this is for literals known to be valid times.
dates::Nanos instant(const char* s) { return dates::parse_rfc3339(s)->instant; }

model::Issue ticket(std::uint64_t id, std::uint64_t status = 1) {
  model::Issue t;
  t.id = id;
  t.project = {1, "Apollo"};
  t.tracker = {2, "Bug"};
  // Status 3 is the one the fixture declares as resolved; any other id is named "New" here.
  t.status = {status, status == 3 ? "Resolved" : "New"};
  t.priority = {2, "Normal"};
  t.author = {5, "Alice"};
  t.assigned_to = model::Named{7, "Jan"};
  t.subject = "Ticket " + std::to_string(id);
  t.created_on = "2025-03-03T09:00:00Z";
  t.updated_on = t.created_on;
  // the user wrote last, so nothing waits on them
  model::Journal j;
  // Keeps journal ids apart between tickets: ticket 9 gets journal 109.
  j.id = 100 + id;
  j.user = {7, "Jan"};
  j.notes = "ok";
  j.created_on = "2025-03-10T09:00:00Z";
  t.journals.push_back(j);
  return t;
}

class PlanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Today" and "until" are local dates, so the zone must be fixed for the expected 2025-03-13
    // to hold on any machine.
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    qv_core::calendar::Calendar cal;
    // Without holidays, no day in these tests is free because of the country's calendar.
    cal.holidays = qv_core::calendar::NoHolidays{};
    qv_core::calendar::set(cal);
    auto store = m_app.state->store.lock();
    store->me = model::Me{7, "jan", "Jan"};
    store->lookups.statuses = {{1, "New"}, {3, "Resolved"}, {5, "Closed"}};
    store->lookups.closed_status_ids = model::IdSet{5};
    // Makes ticket 9, with status 3, count as finished although 3 is not among the closed
    // statuses.
    store->lookups.resolved_status_id = 3;
    store->lookups.priority_order = {1, 2, 3};
    for (std::uint64_t id : {1, 2, 3}) store->issues[id] = store::IssueRecord{ticket(id), 0, 0};
    store->issues[9] = store::IssueRecord{ticket(9, 3), 0, 0};  // resolved: done for the user
  }
  void TearDown() override {
    // Zone and calendar are global and outlive the fixture, so they are replaced here for the
    // tests that follow.
    dates::set_local_zone("");
    qv_core::calendar::set(qv_core::calendar::Calendar{});
  }
  void bind() {
    ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), "https://tracker.example.com",
                                                qv_core::instance::Kind::Redmine));
  }
  std::string file(const char* name) { return qv_test::read_text(m_app.shared_dir() / name); }
  void write(const char* name, const std::string& text) { qv_test::write_text(m_app.shared_dir() / name, text); }

  // The entries of a plan answer by kind: (id, kind).
  static std::vector<std::pair<std::uint64_t, std::string>> lines(const json::Value& plan) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& e : plan["entries"]) out.emplace_back(e["issueId"].get<std::uint64_t>(), e["kind"].get<std::string>());
    return out;
  }
  // Dereferenced without a check, so call it only while the picks can be read.
  Ids picked_today() { return *m_app.state->skips.picked(dates::local_date(m_now)); }

  qv_test::CommandApp m_app;
  const app::Handle& handle() { return *m_app.handle; }
  // Wednesday 12 March 2025, 10:00 local
  dates::Nanos m_now = instant("2025-03-12T10:00:00+01:00");
};

TEST_F(PlanCommands, without_a_key_every_command_refuses_and_writes_nothing) {
  // bind() has not been called, so all five commands must stop at the missing server, before a
  // skip, a pick or a habit reaches a file.
  const std::vector<commands::PlanAnswer> answers = {
      commands::get_plan(handle(), m_now), commands::pick_plan(handle(), 1, m_now),
      commands::skip_plan(handle(), 1, m_now), commands::unpick_plan(handle(), 1, m_now),
      commands::unskip_plan(handle(), 1, m_now)};
  for (const auto& a : answers) {
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Connect your API key first");
  }
  EXPECT_FALSE(std::filesystem::exists(m_app.shared_dir() / "briefing.json"));
  EXPECT_FALSE(std::filesystem::exists(m_app.shared_dir() / "habits.json"));
}

TEST_F(PlanCommands, plan_off_answers_null_but_stores_the_pick) {
  bind();
  m_app.state->store.lock()->settings.plan = false;
  // The star unwraps the result and what is inside is JSON null: having no plan is a success, not
  // an error.
  EXPECT_EQ(*commands::get_plan(handle(), m_now), nullptr);
  EXPECT_EQ(*commands::pick_plan(handle(), 2, m_now), nullptr);
  EXPECT_EQ(picked_today(), Ids{2});
  EXPECT_NE(file("habits.json").find("\"picked\""), std::string::npos);
  // A skip answers with an object around the plan, so `until` is reported even when the plan is
  // off. Skipping on 12 March lasts until the 13th.
  EXPECT_EQ(json::dump(*commands::skip_plan(handle(), 3, m_now)), R"({"until":"2025-03-13","plan":null})");
  EXPECT_FALSE(std::filesystem::exists(m_app.shared_dir() / "plan_learn.tray.json"));  // nothing learned
}

TEST_F(PlanCommands, plan_shows_picks_and_learner_fill) {
  bind();
  const auto plan = commands::pick_plan(handle(), 2, m_now);
  ASSERT_TRUE(plan) << plan.error();
  const auto l = lines(*plan);
  ASSERT_GE(l.size(), 1u);
  EXPECT_EQ(l[0], (std::pair<std::uint64_t, std::string>{2, "picked"}));
  // the other open tickets assigned to the user fill the rest
  EXPECT_EQ(l.size(), 3u);
  for (std::size_t i = 1; i < l.size(); ++i) EXPECT_EQ(l[i].second, "fill");
  EXPECT_TRUE(std::filesystem::exists(m_app.shared_dir() / "plan_learn.tray.json"));

  // picks of a finished or unknown ticket are kept but not shown
  (void)commands::pick_plan(handle(), 9, m_now);
  // Ticket 77 is not in the store at all, yet picking it succeeds and is remembered.
  const auto more = commands::pick_plan(handle(), 77, m_now);
  ASSERT_TRUE(more);
  EXPECT_EQ(picked_today(), (Ids{2, 9, 77}));
  // Tickets 9 and 77 may not appear as picked, so 2 must be the sole id with that kind.
  for (const auto& [id, kind] : lines(*more)) EXPECT_TRUE(kind != "picked" || id == 2) << id;

  // skipping a picked ticket lists it as skipped and out of the entries
  const auto skipped = commands::skip_plan(handle(), 2, m_now);
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["until"], "2025-03-13");
  EXPECT_EQ((*skipped)["plan"]["skipped"][0]["issueId"], 2);
  for (const auto& [id, kind] : lines((*skipped)["plan"])) EXPECT_NE(id, 2u);
}

TEST_F(PlanCommands, unpick_takes_back_only_the_last_pick_of_that_ticket) {
  bind();
  ASSERT_TRUE(commands::skip_plan(handle(), 1, m_now));
  ASSERT_TRUE(commands::skip_plan(handle(), 2, m_now));
  ASSERT_TRUE(commands::pick_plan(handle(), 1, m_now));  // replaces #1's skip
  ASSERT_TRUE(commands::pick_plan(handle(), 2, m_now));  // the slot now holds #2's
  // The first pick put the skip of ticket 1 in the slot and the second replaced it with the skip
  // of ticket 2. This unpick removes the pick of ticket 1, finds no skip of its own to restore,
  // and empties the slot all the same.
  ASSERT_TRUE(commands::unpick_plan(handle(), 1, m_now));
  EXPECT_TRUE(m_app.state->skips.active_skips(dates::local_date(m_now))->empty());  // #1's skip not restored
  EXPECT_FALSE(m_app.state->unpick.get());
  ASSERT_TRUE(commands::unpick_plan(handle(), 2, m_now));  // empty: #2's skip stays gone
  EXPECT_TRUE(m_app.state->skips.active_skips(dates::local_date(m_now))->empty());
  EXPECT_TRUE(picked_today().empty());
}

TEST_F(PlanCommands, unpick_restores_the_skip_with_its_keys_and_withdraws_the_habit) {
  bind();
  // Written by hand because the skip needs a `by` of "team" and its own `at`. Had it been rebuilt
  // from the id and date at the undo, the comparison below would fail.
  write("briefing.json", R"({"version": 1, "skips": [{"issueId": 3, "until": "2025-03-13",)"
                         R"( "at": "2025-03-12T08:00:00+01:00", "by": "team"}], "picks": []})");
  const std::string before = file("briefing.json");
  ASSERT_TRUE(commands::pick_plan(handle(), 3, m_now));
  EXPECT_EQ(picked_today(), Ids{3});
  const auto plan = commands::unpick_plan(handle(), 3, m_now);
  ASSERT_TRUE(plan) << plan.error();
  // Both sides are parsed, so spacing may differ but no key or value may be lost.
  EXPECT_EQ(*json::parse(file("briefing.json")), *json::parse(before));
  EXPECT_EQ((*plan)["skipped"][0]["by"], "team");
  EXPECT_EQ(file("habits.json").find("\"picked\""), std::string::npos);
}

TEST_F(PlanCommands, failed_unpick_keeps_the_undo_pair) {
  bind();
  ASSERT_TRUE(commands::skip_plan(handle(), 3, m_now));
  ASSERT_TRUE(commands::pick_plan(handle(), 3, m_now));
  // Taken after the pick, so that putting it back later returns the file to the state the undo
  // expects.
  const std::string good = file("briefing.json");
  write("briefing.json", "{broken");
  const auto failed = commands::unpick_plan(handle(), 3, m_now);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("line 1"), std::string::npos) << failed.error();
  // The slot is emptied only by an undo that went through. After a failed one it must stay filled,
  // or the retry below could not bring the skip back.
  ASSERT_TRUE(m_app.state->unpick.get());
  write("briefing.json", good);
  ASSERT_TRUE(commands::unpick_plan(handle(), 3, m_now));
  const auto skips = *m_app.state->skips.active_skips(dates::local_date(m_now));
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0].issue_id, 3u);
}

TEST_F(PlanCommands, unskip_and_file_failures) {
  bind();
  ASSERT_TRUE(commands::skip_plan(handle(), 1, m_now));
  const auto back = commands::unskip_plan(handle(), 1, m_now);
  ASSERT_TRUE(back);
  // With nothing skipped the key is left out of the plan altogether, not given as an empty list.
  EXPECT_FALSE(back->contains("skipped"));
  EXPECT_EQ(file("habits.json").find("\"skipped\""), std::string::npos);

  // a damaged habits log never fails a command
  write("habits.json", "not json");
  EXPECT_TRUE(commands::pick_plan(handle(), 1, m_now));
  // a damaged reminders file fails the plan, after the change was saved
  write("reminders.json", "[");
  // The skip is saved first and the plan is built afterwards, so the command answers with an error
  // although its change stands. The one active skip is ticket 2's, since ticket 1 was taken back
  // above.
  const auto failed = commands::skip_plan(handle(), 2, m_now);
  ASSERT_FALSE(failed);
  EXPECT_EQ(m_app.state->skips.active_skips(dates::local_date(m_now))->size(), 1u);
  EXPECT_FALSE(commands::get_plan(handle(), m_now));
  // a damaged briefing file fails before anything is noted
  write("reminders.json", R"({"version": 1})");
  // Valid JSON of the wrong shape, an array where an object is expected, so the error names the
  // type and not a position.
  write("briefing.json", "[]");
  const auto refused = commands::pick_plan(handle(), 3, m_now);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("struct SkipFile"), std::string::npos) << refused.error();
}

TEST_F(PlanCommands, learning_summary_reset_and_forgetting_remove_the_learn_files) {
  bind();
  // Asking for a plan is enough to create the learning file, though the summary below still counts
  // no observation.
  ASSERT_TRUE(commands::get_plan(handle(), m_now));
  ASSERT_TRUE(std::filesystem::exists(m_app.shared_dir() / "plan_learn.tray.json"));
  EXPECT_EQ(json::dump(*commands::plan_learning(*m_app.state, m_now)),
            R"({"observations":0,"needed":20,"mode":"cold","top":[],"hits":null})");
  ASSERT_TRUE(commands::reset_plan_learning(*m_app.state, m_now));
  EXPECT_FALSE(std::filesystem::exists(m_app.shared_dir() / "plan_learn.tray.json"));

  ASSERT_TRUE(commands::get_plan(handle(), m_now));
  // A second learning file beside the tray's own: forgetting must remove both.
  write("plan_learn.team.json", "{}");
  ASSERT_TRUE(commands::forget_learned(*m_app.state));
  EXPECT_FALSE(std::filesystem::exists(m_app.shared_dir() / "plan_learn.team.json"));
  EXPECT_FALSE(std::filesystem::exists(m_app.shared_dir() / "plan_learn.tray.json"));
}

TEST_F(PlanCommands, tray_dot_leaves_out_tickets_skipped_today) {
  // Code that reads the runtime clock, and is not handed m_now, then sees 12 March too, so the
  // skip counts as today's. The clock is declared before the scope that installs it and therefore
  // outlives it.
  qv_test::FakeClock clock(m_now);
  const qv_core::runtime::ScopedClock installed(clock);
  bind();
  // Ticket 1 is the sole ticket that needs the user, so skipping it must clear the dot and taking
  // the skip back must light it again.
  m_app.state->store.lock()->needs_you = {1};
  ASSERT_TRUE(commands::skip_plan(handle(), 1, m_now));
  EXPECT_FALSE(m_app.state->your_move_dot);
  ASSERT_TRUE(commands::unskip_plan(handle(), 1, m_now));
  EXPECT_TRUE(m_app.state->your_move_dot);
}

}  // namespace
