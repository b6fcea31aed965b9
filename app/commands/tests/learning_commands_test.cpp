// The learning commands through the dispatcher on a temporary shared
// directory: suggestion picks, habits, the notice limit, mutes and forgetting
// everything; and the bodies with a fixed clock where the time matters.
#include "commands/learning_commands.hpp"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyses/signals.hpp"
#include "commands/commands.hpp"
#include "commands/tests/command_fixture.hpp"
#include "plan/mutes.hpp"
#include "reminders/habits.hpp"
#include "tracker/instance.hpp"

namespace {

using namespace qv_tray_lib;
using qv_core::json::Value;
namespace fs = std::filesystem;
namespace signals = qv_core::signals;
using qv_test::maybe::read_text;

class LearningCommands : public testing::Test {
 protected:
  qv_test::CommandApp app;

  fs::path shared() const { return app.shared_dir(); }

  // The call's one answer, after any task it started ran.
  commands::Result call(std::string_view name, Value args = Value::object()) {
    qv_test::Answers a;
    EXPECT_TRUE(commands::dispatch(*app.context, commands::table(), name, args, a.respond())) << name;
    app.run_tasks();
    EXPECT_EQ(a.got.size(), 1u) << name;
    if (a.got.empty()) return std::unexpected(std::string("no answer"));
    return a.got.front();
  }

  std::vector<signals::Signal> signals_in_file() const { return signals::Log(shared()).load().value(); }

  void note(signals::Feature feature, std::string kind, bool accepted, qv_core::dates::OffsetTime at) const {
    auto s = signals::Signal::pick(std::move(kind), 1, accepted, at);
    s.feature = feature;
    ASSERT_TRUE(signals::Log(shared()).note(s));
  }
};

qv_core::dates::OffsetTime at(std::string_view text) { return *qv_core::dates::parse_rfc3339(text); }

TEST_F(LearningCommands, picks_are_logged_in_order_with_one_time_for_the_ticket) {
  const Value args = Value::parse(R"({"id": 42, "picks": [{"key": "next:7:3", "accepted": true, "x": 1}, ["owner:7:2", false]]})");
  ASSERT_EQ(call("note_picks", args), Value(nullptr));
  const auto logged = signals_in_file();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].feature, signals::Feature::picker);
  EXPECT_EQ(logged[0].kind, "next:7:3");
  EXPECT_EQ(logged[0].outcome, signals::Outcome::accepted);
  EXPECT_EQ(logged[1].kind, "owner:7:2");
  EXPECT_EQ(logged[1].outcome, signals::Outcome::dismissed);
  for (const auto& s : logged) EXPECT_EQ(s.issue_id, 42u);
  EXPECT_EQ(logged[0].at.instant, logged[1].at.instant);
}

TEST_F(LearningCommands, no_picks_write_nothing) {
  EXPECT_EQ(call("note_picks", Value::parse(R"({"id": 1, "picks": []})")), Value(nullptr));
  EXPECT_FALSE(fs::exists(shared() / "signals.json"));
}

TEST_F(LearningCommands, wrong_arguments_are_refused_before_anything_is_written) {
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"note_picks", R"({"id": "1", "picks": []})"},
      {"note_picks", R"({"id": 1, "picks": [{"key": "a"}]})"},
      {"note_picks", R"({"id": 1, "picks": [{"accepted": true}]})"},
      {"note_picks", R"({"id": 1, "picks": [["a", true, 1]]})"},
      {"note_picks", R"({"id": 1, "picks": {"key": "a", "accepted": true}})"},
      {"note_picks", R"({"id": 1})"},
      {"note_habit", R"({"kind": "dozed", "issueId": 1})"},
      {"note_habit", R"({"kind": "picked", "issueId": -1})"},
      {"note_habit", R"({"kind": "picked", "issueId": 1, "extra": 5})"},
      {"mute_suggestion", R"({"key": 7})"},
      {"forget_suggestion", R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto r = call(c.name, Value::parse(c.args));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args") || r.error().starts_with("command ")) << r.error();
  }
  EXPECT_TRUE(fs::is_empty(shared()));
}

TEST_F(LearningCommands, a_habit_is_noted_with_or_without_extra_text_and_listed) {
  ASSERT_EQ(call("note_habit", Value::parse(R"({"kind": "picked", "issueId": 5})")), Value(nullptr));
  ASSERT_EQ(call("note_habit", Value::parse(R"({"kind": "reminderAt", "issueId": 6, "extra": null})")), Value(nullptr));
  ASSERT_EQ(call("note_habit", Value::parse(R"({"kind": "reminderAt", "issueId": 7, "extra": "9:00"})")), Value(nullptr));
  const auto listed = call("get_habits");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0]["kind"], "picked");
  EXPECT_EQ((*listed)[0]["issueId"], 5);
  EXPECT_FALSE((*listed)[1].contains("extra") && !(*listed)[1]["extra"].is_null());
  EXPECT_EQ((*listed)[2]["extra"], "9:00");
}

TEST_F(LearningCommands, unreadable_habits_list_as_empty) {
  qv_test::write_text(shared() / "habits.json", "{");
  EXPECT_EQ(call("get_habits"), Value::array());
  // a note does not reset the damaged log
  const auto r = call("note_habit", Value::parse(R"({"kind": "picked", "issueId": 5})"));
  EXPECT_FALSE(r);
  EXPECT_EQ(read_text(shared() / "habits.json"), "{");
}

TEST_F(LearningCommands, a_mute_is_listed_renewed_and_forgotten) {
  ASSERT_EQ(call("mute_suggestion", Value::parse(R"({"key": "next:7:3"})")), Value(nullptr));
  ASSERT_EQ(call("mute_suggestion", Value::parse(R"({"key": "owner:7:2"})")), Value(nullptr));
  ASSERT_EQ(call("mute_suggestion", Value::parse(R"({"key": "next:7:3"})")), Value(nullptr));
  const auto listed = call("muted_suggestions");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["key"], "owner:7:2");
  EXPECT_EQ((*listed)[1]["key"], "next:7:3");
  EXPECT_TRUE(std::regex_match((*listed)[1]["at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  EXPECT_EQ(call("forget_suggestion", Value::parse(R"({"key": "never"})")), Value(nullptr));
  EXPECT_EQ(call("forget_suggestion", Value::parse(R"({"key": "next:7:3"})")), Value(nullptr));
  EXPECT_EQ(call("muted_suggestions"), Value::parse(R"([{"key": "owner:7:2", "at": )" +
                                                    (*listed)[0]["at"].dump() + "}]"));
}

TEST_F(LearningCommands, a_mute_is_stamped_in_whole_utc_seconds_and_lasts_90_days) {
  const auto now = at("2025-03-05T09:41:07.900+01:00").instant;
  ASSERT_TRUE(commands::mute_suggestion(*app.state, "next:7:3", now));
  EXPECT_EQ(commands::muted_suggestions(*app.state, now),
            Value::parse(R"([{"key": "next:7:3", "at": "2025-03-05T08:41:07Z"}])"));
  EXPECT_EQ(commands::muted_suggestions(*app.state, at("2025-06-03T08:41:07Z").instant)->size(), 1u);
  EXPECT_EQ(commands::muted_suggestions(*app.state, at("2025-06-03T08:41:08Z").instant), Value::array());
}

TEST_F(LearningCommands, file_errors_are_answered_with_their_text) {
  fs::create_directory(shared() / "mutes.json");
  for (const char* name : {"muted_suggestions", "learned_suggestions"}) {
    const auto r = call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("mutes.json"), std::string::npos) << r.error();
  }
  EXPECT_FALSE(call("mute_suggestion", Value::parse(R"({"key": "a"})")));
}

TEST_F(LearningCommands, learned_suggestions_name_what_the_store_knows) {
  {
    auto store = app.state->store.lock();
    store::IssueRecord record;
    record.issue.id = 3;
    record.issue.project = {7, "Apollo"};
    record.issue.tracker = {2, "Bug"};
    store->issues[3] = record;
    store->lookups.statuses = {{3, "In progress"}};
  }
  qv_core::mutes::Mutes(shared()).mute("next:7:3", "a while ago");
  qv_core::mutes::Mutes(shared()).mute("owner:8:2", "just now");
  const auto described = call("learned_suggestions");
  ASSERT_TRUE(described);
  EXPECT_EQ(*described, Value::parse(R"([
      {"key": "next:7:3", "at": "a while ago", "kind": "next", "project": "Apollo", "names": ["In progress"]},
      {"key": "owner:8:2", "at": "just now", "kind": "owner", "project": "#8", "names": ["Bug"]}])"))
      << described->dump();
}

TEST_F(LearningCommands, the_notice_limit_follows_ignored_notices_and_starts_afresh) {
  const auto now = qv_core::dates::now();
  const qv_core::dates::OffsetTime today{now, qv_core::dates::local_offset(now)};
  EXPECT_EQ(call("notice_limit"), Value(nullptr));
  note(signals::Feature::picker, "next:7:3", false, today);
  note(signals::Feature::proposal, "logTime", false, today);
  note(signals::Feature::draft, "reply", true, today);
  for (int i = 0; i < 4; ++i) note(signals::Feature::notice, "yourMove", false, today);
  EXPECT_EQ(call("notice_limit"), Value::parse(R"({"perDay": 2, "ignored": 4, "total": 4, "days": 14})"));

  ASSERT_EQ(call("reset_notice_limit"), Value(nullptr));
  EXPECT_EQ(call("notice_limit"), Value(nullptr));
  std::vector<signals::Feature> left;
  for (const auto& s : signals_in_file()) left.push_back(s.feature);
  EXPECT_EQ(left, (std::vector{signals::Feature::picker, signals::Feature::proposal, signals::Feature::draft}));
}

TEST_F(LearningCommands, an_unreadable_signals_log_suggests_no_limit) {
  qv_test::write_text(shared() / "signals.json", R"({"entries": []})");
  EXPECT_EQ(call("notice_limit"), Value(nullptr));
  const auto r = call("reset_notice_limit");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `version`");
}

TEST_F(LearningCommands, the_plan_learner_is_summed_up_and_reset_without_a_file) {
  const auto fresh = call("plan_learning");
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["observations"], 0);
  EXPECT_EQ((*fresh)["hits"], Value(nullptr));
  EXPECT_EQ(call("reset_plan_learning"), fresh);

  qv_test::write_text(shared() / "plan_learn.tray.json", "{}");
  qv_test::write_text(shared() / "plan_learn.team.json", "{}");
  EXPECT_EQ(call("reset_plan_learning"), fresh);
  EXPECT_FALSE(fs::exists(shared() / "plan_learn.tray.json"));
  EXPECT_TRUE(fs::exists(shared() / "plan_learn.team.json"));
}

TEST_F(LearningCommands, forgetting_everything_clears_habits_mutes_learners_and_signals) {
  qv_test::write_text(shared() / "plan_learn.tray.json", "{}");
  qv_test::write_text(shared() / "plan_learn.team.json", "{}");
  ASSERT_TRUE(call("note_habit", Value::parse(R"({"kind": "picked", "issueId": 5})")));
  ASSERT_TRUE(call("mute_suggestion", Value::parse(R"({"key": "next:7:3"})")));
  ASSERT_TRUE(call("note_picks", Value::parse(R"({"id": 1, "picks": [["next:7:3", false]]})")));
  ASSERT_TRUE(fs::exists(shared() / "signals.json"));

  EXPECT_EQ(call("forget_learned"), Value::array());
  EXPECT_EQ(call("get_habits"), Value::array());
  EXPECT_EQ(call("muted_suggestions"), Value::array());
  EXPECT_EQ(call("notice_limit"), Value(nullptr));
  EXPECT_EQ((*call("plan_learning"))["observations"], 0);
  EXPECT_FALSE(fs::exists(shared() / "signals.json"));
  EXPECT_FALSE(fs::exists(shared() / "plan_learn.tray.json"));
  EXPECT_FALSE(fs::exists(shared() / "plan_learn.team.json"));
}

TEST_F(LearningCommands, forgetting_stops_at_the_first_failure_and_keeps_what_it_cleared) {
  ASSERT_TRUE(call("note_habit", Value::parse(R"({"kind": "picked", "issueId": 5})")));
  ASSERT_TRUE(call("note_picks", Value::parse(R"({"id": 1, "picks": [["next:7:3", false]]})")));
  qv_test::write_text(shared() / "plan_learn.tray.json", "{}");
  fs::create_directory(shared() / "mutes.lock");  // the mutes cannot be changed

  const auto r = call("forget_learned");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("mutes.lock"), std::string::npos) << r.error();
  EXPECT_EQ(call("get_habits"), Value::array());
  EXPECT_EQ(signals_in_file().size(), 1u);
  EXPECT_TRUE(fs::exists(shared() / "plan_learn.tray.json"));
}

// Commands that wait for a shared file's lock run on the worker pool, so a
// companion holding the lock never freezes the window; reads stay at once.
TEST_F(LearningCommands, commands_that_take_a_file_lock_answer_from_the_pool) {
  struct Case {
    const char* name;
    const char* args;
    bool task;
  };
  const Case cases[] = {
      {"reset_notice_limit", "{}", true},
      {"notice_limit", "{}", false},
      {"reset_plan_learning", "{}", true},
      {"note_picks", R"({"id": 1, "picks": [["a", true]]})", true},
      {"plan_learning", "{}", false},
      {"forget_learned", "{}", true},
      {"learned_suggestions", "{}", true},
      {"note_habit", R"({"kind": "opened", "issueId": 1})", true},
      {"get_habits", "{}", false},
      {"muted_suggestions", "{}", false},
      {"forget_suggestion", R"({"key": "a"})", true},
      {"mute_suggestion", R"({"key": "a"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::Answers a;
    ASSERT_TRUE(commands::dispatch(*app.context, commands::table(), c.name, Value::parse(c.args), a.respond()));
    EXPECT_EQ(a.got.size(), c.task ? 0u : 1u);
    app.run_tasks();
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.got[0]) << a.got[0].error();
  }
}

// The page's calls in a row, with no task run in between: a read answers only
// after the writes asked for before it, and with what they wrote.
TEST_F(LearningCommands, a_read_sees_every_write_called_before_it) {
  struct Step {
    const char* name;
    const char* args;
  };
  struct Case {
    const char* what;
    std::vector<Step> writes;
    Step read;
    const char* expected;  // the read's answer, with times left out
  };
  const Case cases[] = {
      {"a noted habit", {{"note_habit", R"({"kind": "picked", "issueId": 5})"}}, {"get_habits", "{}"},
       R"([{"kind":"picked","issueId":5}])"},
      {"a mute", {{"mute_suggestion", R"({"key": "next:7:3"})"}}, {"muted_suggestions", "{}"}, R"(["next:7:3"])"},
      {"a mute, then forgotten",
       {{"mute_suggestion", R"({"key": "next:7:3"})"}, {"forget_suggestion", R"({"key": "next:7:3"})"}},
       {"muted_suggestions", "{}"},
       "[]"},
      {"a habit, then everything forgotten",
       {{"note_habit", R"({"kind": "picked", "issueId": 5})"}, {"forget_learned", "{}"}},
       {"get_habits", "{}"},
       "[]"},
      {"a plan pick", {{"pick_plan", R"({"id": 5})"}}, {"get_habits", "{}"}, R"([{"kind":"picked","issueId":5}])"},
      {"a plan skip", {{"skip_plan", R"({"id": 5})"}}, {"get_habits", "{}"}, R"([{"kind":"skipped","issueId":5}])"},
      {"a plan pick, then taken back",
       {{"pick_plan", R"({"id": 5})"}, {"unpick_plan", R"({"id": 5})"}},
       {"get_habits", "{}"},
       "[]"},
      {"a plan skip, then taken back",
       {{"skip_plan", R"({"id": 5})"}, {"unskip_plan", R"({"id": 5})"}},
       {"get_habits", "{}"},
       "[]"},
      {"everything forgotten, then a plan pick",
       {{"forget_learned", "{}"}, {"pick_plan", R"({"id": 5})"}},
       {"get_habits", "{}"},
       R"([{"kind":"picked","issueId":5}])"},
      {"a plan shown", {{"get_plan", "{}"}}, {"plan_learning", "{}"},
       R"({"observations":0,"needed":20,"mode":"cold","top":[],"hits":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_test::CommandApp fresh;
    // the plan commands answer only with a tracker bound
    ASSERT_TRUE(qv_core::instance::store_server(fresh.shared_dir(), "https://tracker.example.com",
                                                qv_core::instance::Kind::Redmine));
    std::vector<qv_test::Answers> answers(c.writes.size() + 1);
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      ASSERT_TRUE(commands::dispatch(*fresh.context, commands::table(), c.writes[i].name, Value::parse(c.writes[i].args),
                                     answers[i].respond()));
    }
    ASSERT_TRUE(commands::dispatch(*fresh.context, commands::table(), c.read.name, Value::parse(c.read.args),
                                   answers.back().respond()));
    EXPECT_TRUE(answers.back().got.empty()) << "answered before the writes ran";
    fresh.run_tasks();
    for (auto& a : answers) {
      ASSERT_EQ(a.got.size(), 1u);
      ASSERT_TRUE(a.got[0]) << a.got[0].error();
    }
    Value read = *answers.back().got[0];
    for (auto& entry : read) {
      if (!entry.is_object()) continue;
      if (entry.contains("key")) {
        entry = entry["key"];
        continue;
      }
      for (const char* changing : {"at", "extra"}) entry.erase(changing);
    }
    EXPECT_EQ(read.dump(), c.expected);
  }
  // with nothing of them waiting, a read still answers at once
  qv_test::Answers now;
  ASSERT_TRUE(commands::dispatch(*app.context, commands::table(), "get_habits", Value::object(), now.respond()));
  EXPECT_EQ(now.got.size(), 1u);
}

}  // namespace
