/*
 * Checks how a ticket comment that says "tomorrow" or "monday", in Polish or English, becomes a
 * concrete day. Tests build an issue with two journals, pass it to promised with a user id and
 * time zone, and compare the day, matched phrase and timestamp. Two further tests call resolve and
 * contains directly, covering date arithmetic and phrase matching without an issue. Working days
 * depend on the calendar set through calendar::set, which is shared state, so the fixture resets
 * it around each test.
 */
#include "analyses/promises.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "model/tests/ticket_fixture.hpp"

namespace qv_core::promises {
namespace {

using namespace date::literals;

// Must equal the user id of journal 20 below; with an id that wrote no journal, promised returns
// nullopt.
constexpr std::uint64_t k_me = 5;

// The zone decides which local day a UTC timestamp falls on, and so the day that phrases count
// from.
const date::time_zone& warsaw() { return *date::locate_zone("Europe/Warsaw"); }

// My journal 20 with these notes, written at `at`; Bob's journal 10 before it.
model::Issue my_comment(const std::string& notes, const std::string& at) {
  // The notes go through json::dump, which adds the quotes and escapes, so HTML and Polish letters
  // are fine. The timestamp is pasted raw between quotes and must hold no quote or backslash.
  // Doubled braces are fmt's escape for literal ones.
  return qv_test::ticket(fmt::format(
      R"(, "journals": [
        {{"id": 10, "user": {{"id": 7, "name": "Bob"}}, "notes": "<p>When?</p>", "created_on": "2025-03-03T08:00:00Z", "details": []}},
        {{"id": 20, "user": {{"id": 5, "name": "Alice"}}, "notes": {}, "created_on": "{}", "details": []}}])",
      json::dump(json::Value(notes)), at));
}

class Promises : public ::testing::Test {
 protected:
  // The calendar outlives a test, so it is reset both before and after; otherwise a day off set in
  // one test would shift working days in the next.
  void SetUp() override { calendar::set(calendar::Calendar{}); }  // built-in Polish holidays
  void TearDown() override { calendar::set(calendar::Calendar{}); }
};

TEST_F(Promises, phrases_resolve_to_days) {
  // 2025-03-06 is a Thursday; 2025-04-18 the Friday before Easter Monday.
  const std::string thursday = "2025-03-06T09:00:00Z";
  const std::string friday = "2025-03-07T09:00:00Z";
  const std::string monday = "2025-03-10T09:00:00Z";
  // An empty want means that no promise may be found; otherwise it holds the day and the phrase in
  // lower case.
  struct Case {
    std::string notes, at;
    std::optional<std::pair<date::year_month_day, std::string>> want;
  };
  // When several phrases match, the earliest day wins: on Thursday "tomorrow or next week" gives
  // Friday the 7th. From Friday both give Monday the 10th, and the tie reports "next week". Quoted
  // text, whether in a blockquote or after "&gt;", is ignored, and a non-breaking space matches a
  // plain one.
  const Case cases[] = {
      {"<p>Zrobię to jutro.</p>", thursday, {{2025_y / 3 / 7, "jutro"}}},
      {"<p>jutro</p>", friday, {{2025_y / 3 / 10, "jutro"}}},
      {"<p>Poprawię jutro.</p>", "2025-04-18T09:00:00Z", {{2025_y / 4 / 22, "jutro"}}},
      {"<p>Będzie pojutrze</p>", thursday, {{2025_y / 3 / 10, "pojutrze"}}},
      {"<p>JUTRO!</p>", thursday, {{2025_y / 3 / 7, "jutro"}}},
      {"<p>Do jutra</p>", thursday, {{2025_y / 3 / 7, "do jutra"}}},
      {"<p>jutrzejszy build</p>", thursday, std::nullopt},
      {"<p>od jutra</p>", thursday, std::nullopt},
      {"<p>all mondays</p>", thursday, std::nullopt},
      {"<p>monday, then</p>", thursday, {{2025_y / 3 / 10, "monday"}}},
      {"<p>(monday)</p>", thursday, {{2025_y / 3 / 10, "monday"}}},
      {"<p>on Monday</p>", thursday, {{2025_y / 3 / 10, "on monday"}}},
      {"<p>tomorrow or next week</p>", thursday, {{2025_y / 3 / 7, "tomorrow"}}},
      {"<p>tomorrow or next week</p>", friday, {{2025_y / 3 / 10, "next week"}}},
      {"<p>friday</p>", friday, {{2025_y / 3 / 14, "friday"}}},
      {"<p>po weekendzie</p>", monday, {{2025_y / 3 / 17, "po weekendzie"}}},
      {"<p>w środę albo do środy</p>", thursday, {{2025_y / 3 / 12, "w środę"}}},
      {"<p>do piątku</p>", thursday, {{2025_y / 3 / 7, "do piątku"}}},
      {"<p>we wtorek lub jutro</p>", thursday, {{2025_y / 3 / 7, "jutro"}}},
      {"<p>w przyszłym tygodniu</p>", "2025-03-09T09:00:00Z", {{2025_y / 3 / 10, "w przyszłym tygodniu"}}},
      {"<blockquote><p>jutro</p></blockquote><p>ok</p>", thursday, std::nullopt},
      {"&gt; jutro<br>ok", thursday, std::nullopt},
      {"  &gt; jutro<br>ok", thursday, std::nullopt},
      {"<p>next&nbsp;week</p>", thursday, {{2025_y / 3 / 10, "next week"}}},
      {"<p>next\u00A0week</p>", thursday, {{2025_y / 3 / 10, "next week"}}},
      {"<p>Thanks, all done.</p>", thursday, std::nullopt},
      // 23:30 UTC is already Friday in Warsaw.
      {"<p>jutro</p>", "2025-03-06T23:30:00Z", {{2025_y / 3 / 10, "jutro"}}},
      {"<p>jutro</p>", "not a time", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = promised(my_comment(c.notes, c.at), k_me, warsaw());
    // The continue keeps the checks below from dereferencing an empty optional.
    if (!c.want) {
      EXPECT_EQ(p, std::nullopt) << c.notes << " @ " << c.at;
      continue;
    }
    // ASSERT_TRUE leaves the whole test on failure, so rows after a missing promise are not run.
    ASSERT_TRUE(p) << c.notes << " @ " << c.at;
    EXPECT_EQ(p->on, c.want->first) << c.notes << " @ " << c.at;
    EXPECT_EQ(p->word, c.want->second) << c.notes << " @ " << c.at;
    // The timestamp comes back exactly as written in the journal, not converted to the zone.
    EXPECT_EQ(p->at, c.at);
  }
}

// From Friday the 7th, "tomorrow" skips the weekend and the day off on Monday the 10th, landing on
// Tuesday the 11th.
TEST_F(Promises, friday_before_a_day_off_counts_to_the_next_working_day) {
  calendar::Calendar with_day_off;
  with_day_off.holidays = calendar::Days{{2025_y / 3 / 10}};
  calendar::set(with_day_off);
  const auto p = promised(my_comment("<p>tomorrow</p>", "2025-03-07T15:00:00+01:00"), k_me, warsaw());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->on, 2025_y / 3 / 11);
  EXPECT_EQ(json::dump(p->to_json()), R"({"on":"2025-03-11","word":"tomorrow","at":"2025-03-07T15:00:00+01:00"})");

  // "next week" still means Monday, holiday or not: here it is the earlier date.
  const auto both = promised(my_comment("<p>tomorrow, or next week</p>", "2025-03-07T15:00:00+01:00"), k_me, warsaw());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->on, 2025_y / 3 / 10);
  EXPECT_EQ(both->word, "next week");
}

TEST_F(Promises, only_my_latest_journal_counts) {
  model::Issue issue = my_comment("<p>jutro</p>", "2025-03-06T09:00:00Z");
  ASSERT_TRUE(promised(issue, k_me, warsaw()));

  model::Issue later = issue;
  // A journal without notes still counts as my latest, so it hides the "jutro" in journal 20
  // instead of letting the search fall back to it.
  model::Journal status_only;
  status_only.id = 30;
  status_only.user = model::Named{k_me, "Alice"};
  status_only.created_on = "2025-03-06T10:00:00Z";
  status_only.details = {{"attr", "status_id", "1", "2"}};
  later.journals.push_back(status_only);
  EXPECT_EQ(promised(later, k_me, warsaw()), std::nullopt);

  model::Issue answered = issue;
  // The copy keeps Bob's user id 7, so journal 20 remains my latest.
  model::Journal bob = issue.journals[0];
  bob.id = 40;
  bob.notes = "<p>I'll do it tomorrow</p>";
  answered.journals.push_back(bob);
  EXPECT_TRUE(promised(answered, k_me, warsaw())) << "somebody else's later journal is not read";

  EXPECT_EQ(promised(issue, 99, warsaw()), std::nullopt) << "never wrote on it";
}

TEST_F(Promises, resolve_counts_from_the_given_day) {
  struct Case {
    date::year_month_day day;
    When when;
    date::year_month_day want;
  };
  // Zero workdays returns the day itself, and three from Friday the 7th count the 10th, 11th and
  // 12th. A weekday is strictly later, so Thursday asked on a Thursday is seven days on. NextWeek
  // is the following Monday: Sunday the 9th gives the 10th, but Monday the 10th gives the 17th.
  const Case cases[] = {
      {2025_y / 3 / 6, InWorkdays{0}, 2025_y / 3 / 6},
      {2025_y / 3 / 8, InWorkdays{1}, 2025_y / 3 / 10},  // from a Saturday
      {2025_y / 3 / 7, InWorkdays{3}, 2025_y / 3 / 12},
      {2025_y / 3 / 6, Weekday{date::Thursday}, 2025_y / 3 / 13},
      {2025_y / 3 / 6, Weekday{date::Friday}, 2025_y / 3 / 7},
      {2025_y / 3 / 6, Weekday{date::Monday}, 2025_y / 3 / 10},
      {2025_y / 4 / 18, Weekday{date::Monday}, 2025_y / 4 / 21},  // weekday phrases do not skip holidays
      {2025_y / 3 / 9, NextWeek{}, 2025_y / 3 / 10},
      {2025_y / 3 / 10, NextWeek{}, 2025_y / 3 / 17},
      {2025_y / 3 / 15, NextWeek{}, 2025_y / 3 / 17},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.day, c.when), c.want) << dates::format_date(c.day);
}

TEST_F(Promises, contains_needs_word_boundaries) {
  // Letters, including multi-byte ones such as "ż", and digits block a match on either side, while
  // underscore, hyphen and the ends of the text do not. A rejected hit does not end the search:
  // "xjutro jutro" matches on its second word. An empty phrase matches nothing.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"jutro", "jutro", true},          {"xjutro jutro", "jutro", true}, {"żjutro", "jutro", false},
      {"jutro_", "jutro", true},         {"-jutro-", "jutro", true},      {"jutro2", "jutro", false},
      {"jutrojutro", "jutro", false},    {"w środę.", "w środę", true},   {"w środęx", "w środę", false},
      {"", "jutro", false},              {"jutro", "", false},
  };
  for (const auto& [text, phrase, want] : cases) EXPECT_EQ(contains(text, phrase), want) << text << " / " << phrase;
}

}  // namespace
}  // namespace qv_core::promises
