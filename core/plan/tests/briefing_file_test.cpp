/*
 * Checks the stored skips and picks of the briefing through a real briefing.json in a temporary
 * directory, and the lenient reading of standing.json beside it. Tests either drive the store by
 * its own calls or write raw text first, then compare what it returns, or the exact text it leaves
 * on disk. The fixture fixes the time zone and a calendar without holidays, because the end of a
 * skip depends on working days and its time is written with the local offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/test_support.hpp"
#include "calendar/tests/calendar_fixture.hpp"
#include "plan/briefing.hpp"

namespace {

using namespace qv_core;
using briefing::Skips;
using briefing::Unpick;
using Ids = std::vector<std::uint64_t>;

// Both helpers dereference the parse result unchecked, so they may only be given text that parses.
dates::Date day(const char* s) { return *dates::parse_date(s); }
dates::Nanos instant(const char* s) { return dates::parse_rfc3339(s)->instant; }

class BriefingFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw")); }
  // The zone is set by a free function and not held by the fixture, so it has to be set back after
  // each test.
  void TearDown() override { dates::set_local_zone(""); }

  std::string file() const { return qv_test::read_text(m_dir / "briefing.json"); }
  void write(const std::string& text) const { qv_test::write_text(m_dir / "briefing.json", text); }
  // Keeps order and repeats, so a test can see two skips of one ticket.
  Ids ids(const std::vector<briefing::Skip>& skips) const {
    Ids out;
    for (const auto& s : skips) out.push_back(s.issue_id);
    return out;
  }

  qv_test::ScopedHolidays m_calendar{calendar::NoHolidays{}};
  // Declared before `m_skips`, whose initializer reads its path; members are built in declaration
  // order.
  qv_test::TempDir m_dir;
  Skips m_skips{m_dir.path()};
};

TEST_F(BriefingFile, missing_file_reads_empty_and_first_edit_creates_version_1) {
  EXPECT_TRUE(m_skips.active_skips(day("2025-03-12"))->empty());
  EXPECT_TRUE(m_skips.picked(day("2025-03-12"))->empty());
  // Nothing is there to remove, yet the call still writes the file, with both lists present though
  // empty.
  ASSERT_TRUE(m_skips.unskip(5, day("2025-03-12")));
  EXPECT_EQ(file(), "{\n  \"version\": 1,\n  \"skips\": [],\n  \"picks\": []\n}");
}

// 14 March 2025 is a Friday. `until` is the first day the ticket is back, so the skip holds on the
// 14th, 15th and 16th but not on Monday the 17th.
TEST_F(BriefingFile, friday_skip_lasts_until_monday) {
  const auto until = m_skips.skip(7, instant("2025-03-14T16:20:30.750+01:00"));
  ASSERT_TRUE(until);
  EXPECT_EQ(*until, day("2025-03-17"));
  for (const char* d : {"2025-03-14", "2025-03-15", "2025-03-16"})
    EXPECT_EQ(ids(*m_skips.active_skips(day(d))), Ids{7}) << d;
  EXPECT_TRUE(m_skips.active_skips(day("2025-03-17"))->empty());
  // whole seconds, local offset
  EXPECT_NE(file().find(R"("at": "2025-03-14T16:20:30+01:00")"), std::string::npos) << file();

  // With Monday a holiday, the next working day after Friday is Tuesday the 18th.
  qv_test::ScopedHolidays monday_off{calendar::Days{{day("2025-03-17")}}};
  EXPECT_EQ(*m_skips.skip(7, instant("2025-03-14T16:20:30+01:00")), day("2025-03-18"));
}

TEST_F(BriefingFile, pick_and_skip_exclude_each_other_and_unpick_restores_exactly) {
  // Ticket 3 has both a skip in force and a pick for the same day, so one pick call displaces two
  // records. The unusual version and the unknown members, nested and top-level, show what an edit
  // must keep.
  write(R"({"version": 7, "skips": [{"issueId": 3, "until": "2025-03-13", "at": "2025-03-11T09:00:00+01:00",)"
        R"( "note": "kept"}, {"issueId": 4, "until": "2025-03-12"}], "picks": [{"issueId": 3, "on": "2025-03-12",)"
        R"( "src": 1}, {"issueId": 8, "on": "2025-03-11"}], "zz": true, "aa": [1]})");
  // The result holds the records the call displaced, with their unknown members, which is what
  // unpick needs to put them back.
  const auto undo = m_skips.pick(3, day("2025-03-12"));
  ASSERT_TRUE(undo);
  ASSERT_TRUE(undo->skip);
  EXPECT_EQ(undo->skip->other.at("note"), "kept");
  ASSERT_TRUE(undo->pick);
  EXPECT_EQ(undo->pick->other.at("src"), 1);
  // the ran-out skip of #4 and the old pick of #8 are gone; #3's pick keeps its keys
  EXPECT_EQ(file(), R"({
  "version": 7,
  "skips": [],
  "picks": [
    {
      "issueId": 3,
      "on": "2025-03-12",
      "src": 1
    }
  ],
  "aa": [
    1
  ],
  "zz": true
})");
  // Afterwards ticket 3 is both picked and skipped again, exactly as in the text written at the
  // start.
  ASSERT_TRUE(m_skips.unpick(3, day("2025-03-12"), *undo));
  EXPECT_EQ(*m_skips.picked(day("2025-03-12")), Ids{3});
  const auto skips = *m_skips.active_skips(day("2025-03-12"));
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0], *undo->skip);

  // skipping a picked ticket drops its pick
  ASSERT_TRUE(m_skips.skip(3, instant("2025-03-12T11:00:00+01:00")));
  EXPECT_TRUE(m_skips.picked(day("2025-03-12"))->empty());
  const auto again = *m_skips.active_skips(day("2025-03-12"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].at, "2025-03-12T11:00:00+01:00");
  EXPECT_EQ(again[0].other.at("note"), "kept");  // the replaced skip's keys stay
}

// The first pick displaces nothing and returns an empty Unpick; the second displaces the first.
// Undoing with the second result therefore leaves the ticket picked, and only the empty one clears
// it.
TEST_F(BriefingFile, second_pick_undoes_to_the_first) {
  const auto first = m_skips.pick(5, day("2025-03-12"));
  const auto second = m_skips.pick(5, day("2025-03-12"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, Unpick{});
  ASSERT_TRUE(second->pick);
  ASSERT_TRUE(m_skips.unpick(5, day("2025-03-12"), *second));
  EXPECT_EQ(*m_skips.picked(day("2025-03-12")), Ids{5});
  ASSERT_TRUE(m_skips.unpick(5, day("2025-03-12"), Unpick{}));
  EXPECT_TRUE(m_skips.picked(day("2025-03-12"))->empty());
}

TEST_F(BriefingFile, unpick_on_a_later_day_restores_only_a_skip_still_in_force) {
  write(R"({"version": 1, "skips": [{"issueId": 5, "until": "2025-03-13"}], "picks": []})");
  const auto undo = *m_skips.pick(5, day("2025-03-12"));
  ASSERT_TRUE(m_skips.unpick(5, day("2025-03-13"), undo));
  // Asks about the 12th, a day the skip would cover if it were stored, so an empty answer shows it
  // was not put back and not merely filtered out.
  EXPECT_TRUE(m_skips.active_skips(day("2025-03-12"))->empty());

  Unpick with_pick = undo;
  with_pick.pick = briefing::Pick{5, day("2025-03-12"), {}};
  ASSERT_TRUE(m_skips.unpick(5, day("2025-03-13"), with_pick));
  EXPECT_EQ(*m_skips.picked(day("2025-03-12")), Ids{5});  // as saved, old day included
}

TEST_F(BriefingFile, unskip_removes_every_skip_of_the_ticket_and_ran_out_ones) {
  write(R"({"version": 1, "skips": [{"issueId": 5, "until": "2025-03-13"}, {"issueId": 6, "until": "2025-03-12"},)"
        R"( {"issueId": 5, "until": "2025-03-14", "at": null}, {"issueId": 7, "until": "2025-03-13"}],)"
        R"( "picks": [{"issueId": 1, "on": "2025-03-01"}]})");
  // Ticket 6 is missing because its `until` is the day asked about; both skips of ticket 5 are
  // listed.
  EXPECT_EQ(ids(*m_skips.active_skips(day("2025-03-12"))), (Ids{5, 5, 7}));
  EXPECT_EQ(m_skips.pick(5, day("2025-03-12"))->skip->until, day("2025-03-13"));  // the first one in force
  // The pick above changed the file, so the same text is written again before unskip is tried.
  write(R"({"version": 1, "skips": [{"issueId": 5, "until": "2025-03-13"}, {"issueId": 6, "until": "2025-03-12"},)"
        R"( {"issueId": 5, "until": "2025-03-14", "at": null}, {"issueId": 7, "until": "2025-03-13"}],)"
        R"( "picks": [{"issueId": 1, "on": "2025-03-01"}]})");
  // Both skips of ticket 5 go, with the ran-out one of ticket 6. The old pick of ticket 1 stays:
  // unskip does not prune picks, while pick does.
  ASSERT_TRUE(m_skips.unskip(5, day("2025-03-12")));
  EXPECT_EQ(file(), R"({
  "version": 1,
  "skips": [
    {
      "issueId": 7,
      "until": "2025-03-13"
    }
  ],
  "picks": [
    {
      "issueId": 1,
      "on": "2025-03-01"
    }
  ]
})");
}

// Each text breaks the file in one way: syntax, a missing or repeated member, a bad date or time,
// or a wrong type. Reads and edits must all fail, so that an edit cannot overwrite data it could
// not read.
TEST_F(BriefingFile, damaged_file_fails_every_call_and_stays) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"not json", "invalid literal"},
      {R"({"skips": []})", "missing field `version`"},
      {R"({"version": 1, "skips": [{"until": "2025-03-13"}]})", "missing field `issueId`"},
      {R"({"version": 1, "picks": [{"issueId": 1}]})", "missing field `on`"},
      {R"({"version": 1, "skips": [{"issueId": 1, "until": "13.03.2025"}]})", "invalid"},
      {R"({"version": 1, "skips": [{"issueId": 1, "until": "2025-03-13", "at": "noon"}]})", "invalid"},
      {R"({"version": 1, "skips": [3]})", "struct Skip"},
      {R"({"version": 1, "picks": ["x"]})", "struct Pick"},
      {R"([1])", "struct SkipFile"},
      {R"({"version": 1, "version": 2})", "duplicate field `version`"},
  };
  for (const Case& c : cases) {
    write(c.text);
    const auto active = m_skips.active_skips(day("2025-03-12"));
    ASSERT_FALSE(active) << c.text;
    // Only the first call's message is compared; for the others it is enough that they fail.
    EXPECT_NE(active.error().text().find(c.message_part), std::string::npos) << c.text << ": " << active.error().text();
    EXPECT_FALSE(m_skips.picked(day("2025-03-12"))) << c.text;
    EXPECT_FALSE(m_skips.pick(1, day("2025-03-12"))) << c.text;
    EXPECT_FALSE(m_skips.skip(1, instant("2025-03-12T10:00:00+01:00"))) << c.text;
    EXPECT_FALSE(m_skips.unpick(1, day("2025-03-12"), Unpick{})) << c.text;
    EXPECT_FALSE(m_skips.unskip(1, day("2025-03-12"))) << c.text;
    // The text must be unchanged and no .bad copy may appear: here a damaged file is left in place
    // and not moved aside.
    EXPECT_EQ(file(), c.text);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "briefing.json.bad"));
  }
}

// Text that does not parse, a wrong type or a missing member gives an empty set instead of an
// error. Repeated ids collapse, and a record written as an array is read by position, so [[3, 4]]
// gives 3 and 4.
TEST_F(BriefingFile, standing_ids_never_fail) {
  const std::vector<std::pair<const char*, std::set<std::uint64_t>>> cases = {
      {"", {}},
      {"not json", {}},
      {R"({"ids": "5"})", {}},
      {R"({"note": 1})", {}},
      {R"({"ids": [5, 5, 7], "note": 1})", {5, 7}},
      {R"([[3, 4]])", {3, 4}},
  };
  // Runs before the loop creates standing.json, so it covers the missing file.
  EXPECT_TRUE(briefing::standing_ids(m_dir.path()).empty());
  for (const auto& [text, want] : cases) {
    qv_test::write_text(m_dir / "standing.json", text);
    EXPECT_EQ(briefing::standing_ids(m_dir.path()), want) << text;
  }
}

}  // namespace
