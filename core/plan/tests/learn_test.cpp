/*
 * Checks the learner that fills free places in a plan: turning a ticket into named features,
 * labelling past days from the habit log and booked hours, training weights on those labels, and
 * choosing between the learned order and the rules order. A Store holds the examples, weights,
 * names and day records; learn::fill and Memory::update drive it, and Memory keeps it on disk.
 * Most tests set up a Store by hand and call one step, so expected numbers can be worked out on
 * paper. The fixture fixes zone, holidays and lookups, and a context only points at tickets and
 * lookups owned by the test.
 */
#include "plan/learn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/tests/test_support.hpp"
#include "calendar/tests/calendar_fixture.hpp"

namespace {

using namespace qv_core;
using learn::Example;
using learn::Features;
using learn::Mode;
using learn::Outcome;
using habits::HabitKind;
using Ids = std::vector<std::uint64_t>;

dates::Date day(const char* s) { return *dates::parse_date(s); }
dates::Nanos instant(const char* s) { return dates::parse_rfc3339(s)->instant; }
// The last member stays empty; these tests need only the kind, the ticket and the time.
habits::Entry habit(HabitKind kind, std::uint64_t id, const char* at) {
  return {kind, id, *dates::parse_rfc3339(at), std::nullopt};
}

// The default priority 10 lies below the fixture's default 11. The status is called "Open" here
// but "In review" in the lookups under the same id 7, which shows where a name was taken from.
model::Issue ticket(std::uint64_t id, std::uint64_t priority = 10, std::string created = "2025-01-02T09:00:00+01:00") {
  model::Issue t;
  t.id = id;
  t.project = {4, "Desk"};
  t.tracker = {2, "Bug"};
  t.status = {7, "Open"};
  t.priority = {priority, "P" + std::to_string(priority)};
  t.created_on = std::move(created);
  return t;
}

class Learn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    // Lowest first: with 11 as the default, 12 counts as above it and 10 as below.
    m_lookups.priority_order = {10, 11, 12};
    m_lookups.default_priority_id = 11;
    m_lookups.statuses = {{7, "In review"}};
  }
  void TearDown() override { dates::set_local_zone(""); }
  // Stores addresses, not copies. The ticket vector must outlive the context and must not grow
  // meanwhile, and a later change to m_lookups is seen through a context already built.
  briefing::FillContext context(const std::vector<model::Issue>& tickets, std::vector<habits::Entry> log = {}) {
    briefing::FillContext c;
    for (const auto& t : tickets) c.tickets.push_back(&t);
    c.lookups = &m_lookups;
    c.habits = std::move(log);
    return c;
  }
  qv_test::ScopedHolidays m_calendar{calendar::NoHolidays{}};
  model::Lookups m_lookups;
};

TEST_F(Learn, features_of_the_worked_example) {
  // Wednesday 2025-03-12; eleven working days in status; above the default; seen Tuesday
  const auto since = habits::workdays_before(day("2025-03-12"), 11).back();
  const std::vector<model::Issue> tickets = {ticket(1, 12, dates::format_date(since) + "T09:00:00+01:00")};
  // The entry is from Tuesday, the day before now, which is what gives opened_yesterday.
  auto c = context(tickets, {habit(HabitKind::opened, 1, "2025-03-11T10:00:00+01:00")});
  const auto now = instant("2025-03-12T10:00:00+01:00");
  Features f = learn::features(tickets[0], c, now);
  // Features are keyed by name and id. In dow_project:3:4 the 3 is Wednesday and the 4 the
  // project; the age key covers the eleven working days.
  EXPECT_EQ(f, (Features{{"age:8-30", 1.0},
                         {"dow_project:3:4", 1.0},
                         {"opened_yesterday", 1.0},
                         {"prio:above_default", 1.0},
                         {"project:4", 1.0},
                         {"status:7", 1.0},
                         {"tracker:2", 1.0}}));
  // Hours are scaled by 4 and capped at 1: 2.5 gives 0.625, and 6.0 would give 1.5 but stays at
  // 1.0. Zero hours leave the key out altogether.
  c.hours[1] = {{day("2025-03-12"), 2.5}};
  EXPECT_EQ(learn::features(tickets[0], c, now).at("recent_hours"), 0.625);
  c.hours[1] = {{day("2025-03-11"), 6.0}};
  EXPECT_EQ(learn::features(tickets[0], c, now).at("recent_hours"), 1.0);
  c.hours[1] = {{day("2025-03-11"), 0.0}};
  EXPECT_FALSE(learn::features(tickets[0], c, now).contains("recent_hours"));

  // Without a default there is nothing to compare with, so neither priority key may appear.
  m_lookups.default_priority_id.reset();
  f = learn::features(tickets[0], c, now);
  EXPECT_FALSE(f.contains("prio:above_default") || f.contains("prio:default_or_below"));
}

TEST_F(Learn, age_buckets) {
  const auto now = instant("2025-03-12T10:00:00+01:00");
  // The list runs from the nearest working day backwards, so back[days - 1] is exactly that many
  // working days ago; 40 entries cover the largest case, 31.
  const auto back = habits::workdays_before(day("2025-03-12"), 40);
  // Both edges of the buckets are probed: 2 and 3, 7 and 8, 30 and 31.
  const std::vector<std::pair<std::size_t, const char*>> cases = {{2, "age:0-2"},  {3, "age:3-7"},  {7, "age:3-7"},
                                                                   {8, "age:8-30"}, {30, "age:8-30"}, {31, "age:31+"}};
  for (const auto& [days, key] : cases) {
    const std::vector<model::Issue> t = {ticket(1, 10, dates::format_date(back[days - 1]) + "T09:00:00+01:00")};
    const auto c = context(t);
    // Checks the day count itself first, so that a wrong bucket can be told apart from a wrong
    // count.
    EXPECT_EQ(briefing::signals(t[0], c, now).days_in_status, days);
    EXPECT_TRUE(learn::features(t[0], c, now).contains(key)) << days;
  }
}

TEST_F(Learn, labels_and_activity) {
  const auto d = day("2025-03-11");
  struct Case {
    std::vector<HabitKind> kinds;
    std::optional<Outcome> want;
  };
  // An outcome is whether the ticket was acted on and how much the label weighs. Opening a ticket
  // does not undo a skip, but picking it does. The last row holds kinds that say nothing about the
  // ticket, yet they still show that the user was active that day.
  const std::vector<Case> cases = {
      {{HabitKind::skipped, HabitKind::opened}, Outcome{false, 3.0}},
      {{HabitKind::skipped, HabitKind::picked}, Outcome{true, 3.0}},
      {{HabitKind::opened}, Outcome{true, 1.0}},
      {{HabitKind::acted}, Outcome{true, 3.0}},
      {{HabitKind::nudged, HabitKind::snoozed, HabitKind::hidden, HabitKind::reminder_at}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<habits::Entry> log;
    for (HabitKind k : c.kinds) log.push_back(habit(k, 5, "2025-03-11T23:30:00+01:00"));  // the 11th locally
    EXPECT_EQ(learn::outcome(log, {}, 5, d), c.want);
    EXPECT_TRUE(learn::active(log, {}, d));
  }
  // Activity is judged per day and outcomes per ticket: opening ticket 6 makes the day active but
  // gives ticket 5 no label.
  const std::vector<habits::Entry> other = {habit(HabitKind::opened, 6, "2025-03-11T08:00:00+01:00")};
  EXPECT_TRUE(learn::active(other, {}, d));
  EXPECT_FALSE(learn::outcome(other, {}, 5, d));
  // Half an hour booked outweighs the skip. An entry of 0.0 hours, below, does not even make the
  // day active.
  learn::Hours hours{{5, {{d, 0.5}}}};
  EXPECT_EQ(learn::outcome({habit(HabitKind::skipped, 5, "2025-03-11T09:00:00+01:00")}, hours, 5, d),
            (Outcome{true, 3.0}));
  EXPECT_TRUE(learn::active({}, hours, d));
  EXPECT_FALSE(learn::active({}, learn::Hours{{5, {{d, 0.0}}}}, d));
}

TEST_F(Learn, observe_keeps_one_example_per_ticket_and_day) {
  learn::Store s;
  const auto t = ticket(3);
  const Features f{{"project:4", 1.0}};
  // The last three arguments are rank, shown and row. This first call records the ticket as not
  // shown, with rank 2.
  s.observe(day("2025-03-12"), t, f, m_lookups, 2, false, 0);
  // The same ticket and day again, now shown in row 6. Only the showing is taken over; features
  // and rank stay as first seen, so the empty features and rank 9 must not get through.
  s.observe(day("2025-03-12"), t, Features{}, m_lookups, 9, true, 6);
  ASSERT_EQ(s.examples.size(), 1u);
  EXPECT_FALSE(s.examples[0].unshown);
  EXPECT_EQ(s.examples[0].row, 6u);
  EXPECT_EQ(s.examples[0].rank, 2u);
  EXPECT_EQ(s.examples[0].x, f);
  s.observe(day("2025-03-12"), t, f, m_lookups, 0, true, 1);
  EXPECT_EQ(s.examples[0].row, 6u);  // the first showing stays
  s.observe(day("2025-03-13"), t, f, m_lookups, 0, false, 0);
  EXPECT_EQ(s.examples.size(), 2u);
  // Names come from the ticket, not from the features passed in, which mention only the project.
  // For the status the lookup's name is preferred.
  EXPECT_EQ(s.names, (std::map<std::string, std::string>{{"project:4", "Desk"}, {"status:7", "In review"},
                                                         {"tracker:2", "Bug"}}));
  // With no lookup entry the ticket's own status name is used, and it replaces the one stored
  // before.
  m_lookups.statuses.clear();
  s.observe(day("2025-03-14"), t, f, m_lookups, 0, false, 0);
  EXPECT_EQ(s.names.at("status:7"), "Open");
}

TEST_F(Learn, named_features) {
  learn::Store s;
  s.names = {{"project:12", "Desk"}, {"tracker:2", "Bug"}, {"status:3", "New"}};
  using namespace briefing::fill;
  EXPECT_EQ(s.named("project:12"), briefing::Fill{Project{"Desk"}});
  // The weekday key has no name of its own; the project id at its end is looked up as project:12.
  EXPECT_EQ(s.named("dow_project:5:12"), (briefing::Fill{Weekday{5, "Desk"}}));
  EXPECT_EQ(s.named("dow_project:+5:12"), (briefing::Fill{Weekday{5, "Desk"}}));
  EXPECT_EQ(s.named("tracker:2"), briefing::Fill{Tracker{"Bug"}});
  EXPECT_EQ(s.named("status:3"), briefing::Fill{InStatus{"New"}});
  // No reason comes from a trailing part, an id without a stored name, a weekday that is no
  // number, a key without an id, or a feature that stands for no named thing.
  for (const char* none : {"status:3:x", "recent_hours", "project:13", "dow_project:x:12", "age:0-2", "project"})
    EXPECT_FALSE(s.named(none)) << none;
}

TEST_F(Learn, training_reproduces_the_worked_numbers) {
  learn::Store s;
  // Labelled as acted with weight 3, one day old on the training date, and with no rank.
  s.examples.push_back(Example{day("2025-03-11"), 1, {{"f", 1.0}}, false, {}, {}, Outcome{true, 3.0}});
  // One pass from zero: the prediction is 0.5 and the age factor is 0.5 to the power 1/14, about
  // 0.9517, so the step is 0.1 * 3 * 0.9517 * 0.5 = 0.142754. The feature has value 1 and moves by
  // the same amount.
  s.train(day("2025-03-12"), 1);
  EXPECT_NEAR(s.bias, 0.142754, 1e-6);
  EXPECT_NEAR(s.weights.at("f"), 0.142754, 1e-6);
  // The full number of passes. Bias and weight get the same push from this example, yet the weight
  // ends lower, so it is also pulled back towards zero while the bias is not.
  s.train(day("2025-03-12"));
  EXPECT_NEAR(s.bias, 1.18165, 1e-5);
  EXPECT_NEAR(s.weights.at("f"), 1.16702, 1e-5);

  // 14 days old: half the step; 28 days: a quarter
  for (const auto& [on, factor] : std::vector<std::pair<const char*, double>>{{"2025-02-26", 0.5}, {"2025-02-12", 0.25}}) {
    s.examples[0].on = day(on);
    // Gives the result of a single step although the store was trained before, so training has to
    // start again from zero.
    s.train(day("2025-03-12"), 1);
    EXPECT_NEAR(s.bias, 0.5 * 3.0 * factor * 0.1, 1e-9) << on;
  }
  // the position term: rank 3 starts from p = sigmoid(-0.5 ln 4)
  s.examples[0].on = day("2025-03-12");
  // Today's date takes the age factor out. The rank term is -0.5 ln 4, so p is 1/3 and the step
  // comes to 0.1 * 3 * 2/3 = 0.2.
  s.examples[0].rank = 3;
  s.train(day("2025-03-12"), 1);
  const double p = 1.0 / (1.0 + std::exp(0.5 * std::log(4.0)));
  EXPECT_NEAR(s.bias, 0.1 * 3.0 * (1.0 - p), 1e-12);
  EXPECT_NEAR(0.5 * std::log(4.0), 0.693, 1e-3);
  EXPECT_NEAR(s.logit({}, 3), s.bias - 0.693147, 1e-6);
  EXPECT_EQ(s.logit({}, 0), s.bias);

  // none labelled: b = 0, no weights
  s.examples[0].outcome.reset();
  // Must clear what the earlier runs left behind, not just skip the training.
  s.train(day("2025-03-12"));
  EXPECT_EQ(s.bias, 0.0);
  EXPECT_TRUE(s.weights.empty());
}

TEST_F(Learn, training_step_that_would_overflow_is_skipped) {
  learn::Store s;
  // The push on the bias, near 5e298, would still fit a double; multiplied by the feature value
  // 1e300 it no longer does.
  s.examples.push_back(Example{day("2025-03-11"), 1, {{"f", 1e300}}, false, {}, {}, Outcome{true, 1e300}});
  s.examples.push_back(Example{day("2025-03-11"), 2, {{"g", 1.0}}, false, {}, {}, Outcome{true, 1.0}});
  s.train(day("2025-03-12"));
  EXPECT_TRUE(std::isfinite(s.bias));
  for (const auto& [k, w] : s.weights) EXPECT_TRUE(std::isfinite(w)) << k;
  // The second example has to be learned from even though the first one is passed over.
  EXPECT_GT(s.weights.at("g"), 0.0);
  // what is written reads back
  EXPECT_EQ(learn::Store::from_json(*json::parse(json::dump(s.to_json()))), s);
}

TEST_F(Learn, daily_run_labels_prunes_and_keeps_names_in_use) {
  learn::Store s;
  const auto today = day("2025-03-12");
  // Adds an example without an outcome, so that start has to label or remove it. Its one feature
  // is named after the ticket, which ties each weight and name to a single example.
  const auto add = [&](const char* on, std::uint64_t id, bool unshown, std::optional<std::uint64_t> row) {
    s.examples.push_back(Example{day(on), id, {{"project:" + std::to_string(id), 1.0}}, unshown, row, 0, {}});
  };
  add("2025-03-11", 1, false, 4);   // shown in row 4, nothing done: not acted, weight 0.5
  add("2025-03-11", 2, true, {});   // unshown, nothing done: removed
  add("2025-03-11", 3, true, {});   // unshown, opened: acted, 1
  add("2025-03-10", 4, false, 0);   // a day without any activity: removed
  add("2025-03-12", 5, true, {});   // today: stays unlabelled
  s.examples.push_back(Example{day("2025-01-12"), 6, {}, false, {}, {}, Outcome{true, 1.0}});  // 59 days
  s.examples.push_back(Example{day("2025-01-11"), 7, {}, false, {}, {}, Outcome{true, 1.0}});  // 60 days
  // Day records go back 14 days: 26 February is exactly 14 days before 12 March and stays, the
  // 25th goes.
  s.days = {learn::Day{.on = day("2025-02-26")}, learn::Day{.on = day("2025-02-25")}};
  s.names = {{"project:1", "A"}, {"project:2", "B"}};
  // The only habit is on the 11th. It labels ticket 3 and makes that day active, which is why
  // doing nothing with ticket 1 counts against it while ticket 4 on the 10th gets no label.
  s.start({habit(HabitKind::opened, 3, "2025-03-11T09:00:00+01:00")}, {}, today);

  Ids left;
  for (const auto& e : s.examples) left.push_back(e.issue_id);
  EXPECT_EQ(left, (Ids{1, 3, 5, 6}));
  EXPECT_EQ(s.examples[0].outcome, (Outcome{false, 0.5}));
  EXPECT_EQ(s.examples[1].outcome, (Outcome{true, 1.0}));
  EXPECT_FALSE(s.examples[2].outcome);
  ASSERT_EQ(s.days.size(), 1u);
  EXPECT_EQ(s.days[0].on, day("2025-02-26"));
  // Project 2 loses its name together with its last example.
  EXPECT_EQ(s.names, (std::map<std::string, std::string>{{"project:1", "A"}}));
  // The run trains as well: the only labelled example with this feature was not acted on, so its
  // weight goes below zero.
  EXPECT_LT(s.weights.at("project:1"), 0.0);
}

TEST_F(Learn, bound_of_an_unseen_feature_has_width_one) {
  learn::Store s;
  // Returns the score plus its uncertainty, and the uncertainty alone. A fresh store scores 0, so
  // the bound equals the width.
  const auto [b, width] = s.bound({{"new", 1.0}}, 0, {});
  EXPECT_EQ(width, 1.0);
  EXPECT_EQ(b, 1.0);
  // Without features there is no uncertainty, and the bound falls back to the plain score at rank
  // 2.
  const auto [b2, w2] = s.bound({}, 2, {{"x", 4.0}});
  EXPECT_EQ(w2, 0.0);
  EXPECT_EQ(b2, s.logit({}, 2));
  // Value and past evidence offset each other: 2.0 against 4.0 gives the same width as a new
  // feature of value 1.
  EXPECT_EQ(s.bound({{"x", 2.0}}, 0, {{"x", 4.0}}).second, 1.0);
}

TEST_F(Learn, interleaving_and_day_numbers) {
  // An even last argument lets the model's list lead. Ticket 1 is credited to the model, 2 to the
  // rules, and 3, third in both lists, to the rules. A ticket appears once and is credited to one
  // side.
  const learn::Interleaved even = learn::interleave({1, 2, 3}, {2, 1, 3}, 0);
  EXPECT_EQ(even.order, (Ids{1, 2, 3}));
  EXPECT_EQ(even.model, Ids{1});
  EXPECT_EQ(even.rules, (Ids{2, 3}));
  const learn::Interleaved odd = learn::interleave({1, 2, 3}, {2, 1, 3}, 1);
  EXPECT_EQ(odd.order, (Ids{2, 1, 3}));
  EXPECT_EQ(odd.rules.front(), 2u);
  // When one list is empty the other supplies the whole order and gets the credit.
  const learn::Interleaved lopsided = learn::interleave({}, {4, 5}, 0);
  EXPECT_EQ(lopsided.order, (Ids{4, 5}));
  EXPECT_EQ(lopsided.rules, (Ids{4, 5}));

  // Numbers rise by one per date, starting from 1 on 0001-01-01, so even and odd alternate from
  // day to day.
  EXPECT_EQ(learn::day_number(day("2025-01-01")), 739252);
  EXPECT_EQ(learn::day_number(day("2025-01-02")), 739253);
  EXPECT_EQ(learn::day_number(day("2025-01-03")), 739254);
  EXPECT_EQ(learn::day_number(day("2025-01-04")), 739255);
  EXPECT_EQ(learn::day_number(day("0001-01-01")), 1);
}

// A learner with 20 labelled examples and one comparison day (yesterday)
// crediting `model` and `rules` hits out of the shown examples.
learn::Store compared(int model_hits, int model_seen, int rules_hits, int rules_seen,
                      std::vector<habits::Entry>& log) {
  learn::Store s;
  // Enough labels to leave cold mode, which needs 20. The ids start at 1000 so that they cannot
  // meet the credited ones below.
  for (std::uint64_t i = 0; i < 20; ++i)
    s.examples.push_back(Example{day("2025-03-01"), 1000 + i, {}, false, {}, {}, Outcome{false, 1.0}});
  learn::Day d{.on = day("2025-03-11"), .mode = Mode::model, .checked = true};
  std::uint64_t id = 1;
  // The id is captured by reference and keeps counting, so the two sides share no ticket. The
  // examples are stored without an outcome; hits are found through the picks written to the log.
  const auto side = [&](std::vector<std::uint64_t>& credits, int hits, int seen) {
    for (int i = 0; i < seen; ++i, ++id) {
      credits.push_back(id);
      s.examples.push_back(Example{day("2025-03-11"), id, {}, false, 0, 0, {}});
      if (i < hits) log.push_back(habit(HabitKind::picked, id, "2025-03-11T09:00:00+01:00"));
    }
  };
  side(d.model, model_hits, model_seen);
  side(d.rules, rules_hits, rules_seen);
  d.model.push_back(999);  // credited but never shown: passed over
  s.days.push_back(d);
  return s;
}

TEST_F(Learn, mode_boundary) {
  struct Case {
    int mh, ms, rh, rs;
    Mode want;
  };
  // The two sides are compared by their share of hits. In the first row 0.55 - 0.5 as doubles
  // comes out slightly above 0.05, so a bare subtraction checked against 0.05 would wrongly switch
  // to the rules. Ten shown tickets per side are enough and nine are not; counting the credited
  // but unshown 999 would lift the third row's model side to ten.
  const std::vector<Case> cases = {
      {10, 20, 11, 20, Mode::model},  // exactly 0.05 better keeps the model
      {5, 10, 6, 10, Mode::rules},
      {5, 9, 9, 9, Mode::model},  // too few observations
      {0, 10, 10, 10, Mode::rules},
  };
  for (const Case& c : cases) {
    std::vector<habits::Entry> log;
    const learn::Store s = compared(c.mh, c.ms, c.rh, c.rs, log);
    EXPECT_EQ(s.mode(log, {}, day("2025-03-12")), c.want) << c.mh << "/" << c.ms << " vs " << c.rh << "/" << c.rs;
  }
  // No labelled examples at all, so there is nothing to compare yet.
  learn::Store few;
  EXPECT_EQ(few.mode({}, {}, day("2025-03-12")), Mode::cold);
}

TEST_F(Learn, explore_needs_a_cut_of_three_and_more_tickets) {
  learn::Store s;
  std::vector<briefing::Entry> ranked;
  std::map<std::uint64_t, Features> features;
  learn::Scored scored;
  // Scores fall with the id, so scored and ranked are both in order from best to last and ticket 4
  // is the only one beyond a cut of three.
  for (std::uint64_t id = 1; id <= 4; ++id) {
    ranked.push_back(briefing::Entry{.issue_id = id});
    features[id] = {{"f" + std::to_string(id), 1.0}};
    scored.emplace_back(id, -static_cast<double>(id));
  }
  const auto today = day("2025-03-12");
  EXPECT_FALSE(s.explore(scored, ranked, features, 2, today));
  EXPECT_EQ(s.explore(scored, ranked, features, 3, today), 4u);
  // Three scored tickets all fit into the cut, which leaves none to explore.
  scored.pop_back();
  EXPECT_FALSE(s.explore(scored, ranked, features, 3, today));
}

TEST_F(Learn, reason_takes_the_largest_positive_product) {
  learn::Store s;
  // The largest weight belongs to a feature that makes no presentable reason: being at or below
  // the default priority. It has to be passed over, which leaves project and tracker tied at 1.0.
  s.weights = {{"prio:default_or_below", 5.0}, {"project:4", 1.0}, {"tracker:2", 1.0}, {"recent_hours", 3.0}};
  const std::vector<model::Issue> t = {ticket(1)};
  const auto c = context(t);
  const auto now = instant("2025-03-12T10:00:00+01:00");
  const Features f{{"prio:default_or_below", 1.0}, {"project:4", 1.0}, {"tracker:2", 1.0}};
  EXPECT_EQ(s.reason(t[0], f, c, now), briefing::Fill{briefing::fill::Tracker{"Bug"}});  // the later name wins
  EXPECT_FALSE(s.reason(t[0], {{"recent_hours", 1.0}}, c, now));  // no day with hours
  EXPECT_FALSE(s.reason(t[0], {{"prio:default_or_below", 1.0}}, c, now));
  // Now 2.0 beats the project's 1.0. The store has no names here, so the text comes from the
  // lookups.
  s.weights["status:7"] = 2.0;
  EXPECT_EQ(s.reason(t[0], {{"status:7", 1.0}, {"project:4", 1.0}}, c, now),
            briefing::Fill{briefing::fill::InStatus{"In review"}});
}

class LearnFill : public Learn {
 protected:
  void SetUp() override {
    // The base has to run first, as it sets the zone and the lookups.
    Learn::SetUp();
    // The tickets differ only in their id, so nothing else can influence the order.
    for (std::uint64_t id = 1; id <= 8; ++id) m_tickets.push_back(ticket(id));
  }
  std::vector<model::Issue> m_tickets;
  dates::Nanos m_now = instant("2025-03-12T10:00:00+01:00");
};

TEST_F(LearnFill, free_slots_skip_picks_and_cold_follows_the_rules_order) {
  briefing::Plan plan;
  // Picks do not use up the limit of 5. Only the two waiting tickets do, which leaves three free
  // places for tickets 6, 7 and 8.
  for (std::uint64_t id : {1, 2, 3}) plan.entries.push_back(briefing::Entry{.issue_id = id, .kind = briefing::Kind::picked});
  for (std::uint64_t id : {4, 5}) plan.entries.push_back(briefing::Entry{.issue_id = id, .kind = briefing::Kind::wait, .tier = 3});
  const auto c = context(m_tickets);
  learn::Store s;
  learn::fill(plan, c, m_now, 5, s);
  ASSERT_EQ(plan.entries.size(), 8u);
  // Recomputes the rules order from the five entries that were there before filling, since the
  // plan now holds the result as well.
  const auto rules = briefing::ranked(briefing::Plan{.entries = {plan.entries.begin(), plan.entries.begin() + 5}}, c, m_now);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(plan.entries[5 + i], rules[i]);
  ASSERT_EQ(s.days.size(), 1u);
  EXPECT_EQ(s.days[0].mode, Mode::cold);
  // In cold mode the rules alone decide, so no mixed order is recorded for a later comparison.
  EXPECT_TRUE(s.days[0].order.empty());
  ASSERT_EQ(s.examples.size(), 3u);  // tickets 6, 7, 8
  // Rows are positions in the whole plan, picks included, so the first filled ticket is in row 5.
  EXPECT_EQ(s.examples[0].row, 5u);
  EXPECT_EQ(s.examples[2].row, 7u);
}

TEST_F(LearnFill, a_full_plan_gets_nothing_but_records_every_candidate) {
  briefing::Plan plan;
  for (std::uint64_t id = 1; id <= 5; ++id)
    plan.entries.push_back(briefing::Entry{.issue_id = id, .kind = briefing::Kind::due, .tier = 4});
  learn::Store s;
  learn::fill(plan, context(m_tickets), m_now, 5, s);
  EXPECT_EQ(plan.entries.size(), 5u);
  // Nothing was filled, so no day record is made. The three tickets outside the plan are still
  // stored, marked as unshown.
  EXPECT_TRUE(s.days.empty());
  ASSERT_EQ(s.examples.size(), 3u);
  for (const auto& e : s.examples) EXPECT_TRUE(e.unshown);
}

TEST_F(LearnFill, memory_round_trips_and_sets_a_damaged_file_aside) {
  qv_test::TempDir dir;
  const learn::Memory memory(dir.path(), "tray");
  EXPECT_EQ(memory.file(), "plan_learn.tray");
  // A missing file is not an error and reads as an empty store.
  EXPECT_EQ(memory.load(), learn::Store{});
  briefing::Plan plan;
  const auto c = context(m_tickets);
  // A false result goes with success here: the plan is filled and the store is written.
  EXPECT_FALSE(memory.update(plan, c, m_now));
  EXPECT_EQ(plan.entries.size(), 5u);
  const learn::Store stored = memory.load();
  // Five tickets shown and three not shown.
  EXPECT_EQ(stored.examples.size(), 8u);
  const std::string text = qv_test::read_text(dir / "plan_learn.tray.json");
  EXPECT_EQ(learn::Store::from_json(*json::parse(text)), stored);
  // Members at their default value are left out of the file, and reading must put them back, as
  // the comparison above proves.
  EXPECT_EQ(text.find("\"checked\""), std::string::npos);
  EXPECT_EQ(text.find("\"unshown\": false"), std::string::npos);

  // damage: read as fresh, then set aside by the next update, which starts afresh
  for (const char* bad : {R"({"bias": 1})", R"({"version": 1, "bias": null})",
                          R"({"version": 1, "days": [{"on": "2025-03-12", "mode": "warm"}]})",
                          R"({"version": 1, "examples": [{"on": "2025-03-12", "issueId": 1}]})"}) {
    // One text lacks the version, one has a null where a number belongs, one names an unknown mode
    // and one holds an incomplete example.
    qv_test::write_text(dir / "plan_learn.tray.json", bad);
    EXPECT_EQ(memory.load(), learn::Store{}) << bad;
    briefing::Plan again;
    EXPECT_FALSE(memory.update(again, c, m_now)) << bad;
    // The damaged text is kept byte for byte. Each round overwrites the .bad file of the round
    // before.
    EXPECT_EQ(qv_test::read_text(dir / "plan_learn.tray.json.bad"), bad);
    EXPECT_EQ(memory.load().examples.size(), 8u);
  }
  // a store holding only the version reads as empty
  qv_test::write_text(dir / "plan_learn.tray.json", R"({"version": 1, "outcome": null})");
  EXPECT_EQ(memory.load(), learn::Store{});

  // forgetting everything removes the companion's file too
  qv_test::write_text(dir / "plan_learn.team.json", "{}");
  // Works on the directory, not just this memory's own file, so the store named team goes too.
  EXPECT_FALSE(memory.forget_all());
  EXPECT_FALSE(std::filesystem::exists(dir / "plan_learn.team.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "plan_learn.tray.json"));
  // The file is already gone at this point, and resetting must still succeed.
  EXPECT_FALSE(memory.reset());
}

TEST_F(LearnFill, summary_lists_one_reason_per_project) {
  learn::Store s;
  // The weekday feature is about project 4 again and is dropped in favour of the stronger
  // project:4. The age key has the largest weight but no name to show, tracker:9 is negative, and
  // project:5 comes fourth where three are listed.
  s.weights = {{"project:4", 3.0}, {"dow_project:3:4", 2.5}, {"tracker:2", 2.0}, {"status:7", 1.0},
               {"age:0-2", 4.0}, {"project:5", 0.5}, {"tracker:9", -1.0}};
  s.names = {{"project:4", "Desk"}, {"tracker:2", "Bug"}, {"status:7", "Open"}, {"project:5", "Ops"}};
  for (int i = 0; i < 4; ++i)
    s.examples.push_back(Example{day("2025-03-11"), 1, {{"project:4", 1}, {"dow_project:3:4", 1}, {"tracker:2", 1},
                                                         {"status:7", 1}, {"project:5", 1}}, false, 0, 0, Outcome{true, 1}});
  s.days.push_back(learn::Day{.on = day("2025-03-12"), .mode = Mode::model});  // today's mode is kept, no retraining
  // Four labels would be too few for model mode, so the mode can only come from today's record.
  learn::Summary sum = learn::summary(s, {}, m_now);
  EXPECT_EQ(sum.mode, Mode::model);
  EXPECT_EQ(sum.observations, 4u);
  using namespace briefing::fill;
  EXPECT_EQ(sum.top, (std::vector<briefing::Fill>{Project{"Desk"}, Tracker{"Bug"}, InStatus{"Open"}}));
  EXPECT_EQ(json::dump(sum.to_json()),
            R"({"observations":4,"needed":20,"mode":"model","top":[{"kind":"project","name":"Desk"},)"
            R"({"kind":"tracker","name":"Bug"},{"kind":"inStatus","name":"Open"}],"hits":null})");
  // The fifth shown and labelled example is what makes hits available; with four it was null.
  s.examples.push_back(s.examples[0]);
  sum = learn::summary(s, {}, m_now);
  EXPECT_EQ(sum.hits, (learn::Hits{5, 5}));
}

}  // namespace
