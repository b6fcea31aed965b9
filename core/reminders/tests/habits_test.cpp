// The habits log file and the queries over its entries.
#include "reminders/habits.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/tests/test_support.hpp"
#include "calendar/calendar.hpp"
#include "model/model.hpp"

namespace {

namespace habits = qv_core::habits;
namespace dates = qv_core::dates;
namespace json = qv_core::json;
using habits::Entry;
using habits::HabitKind;
using habits::Log;
using dates::Date;
using dates::OffsetTime;

// Dereferences the result unchecked, so the literal must be a valid date.
Date day(const char* iso) { return *dates::parse_date(iso); }

OffsetTime at(const char* rfc3339) { return *dates::parse_rfc3339(rfc3339); }

Entry entry(HabitKind kind, std::uint64_t id, const char* when, std::optional<std::string> extra = {}) {
  return Entry{kind, id, at(when), std::move(extra)};
}

// Local dates in Warsaw, and a calendar without holidays, for the scope.
class Zone : public ::testing::Test {
 protected:
  // Both settings are made through free functions, not passed to the queries, so they must be in
  // place before a test body asks for a local date or a working day.
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    install({});
  }
  // The zone and the calendar outlive the fixture object; without this, Warsaw or a test's
  // holidays would still apply in whichever test runs next.
  void TearDown() override {
    dates::set_local_zone("");
    qv_core::calendar::set(qv_core::calendar::Calendar{});
  }
  // Starts from a new Calendar each time, so a second call replaces the earlier holidays and does
  // not add to them.
  static void install(std::set<Date> holidays) {
    qv_core::calendar::Calendar c;
    c.holidays = qv_core::calendar::Days{std::move(holidays)};
    qv_core::calendar::set(std::move(c));
  }
};

// Tests of the log on a real file in a temporary directory. Each call of log() builds a new Log on
// that directory, so what one operation leaves for the next has to travel through habits.json, not
// through a member of a reused object.
class HabitsFile : public Zone {
 protected:
  std::filesystem::path file() const { return m_dir / "habits.json"; }
  void write(const std::string& text) { qv_test::write_text(file(), text); }
  // Dereferences the parse result, so it suits only a file that holds valid JSON.
  json::Value read() const { return *json::parse(qv_test::read_text(file())); }
  Log log() const { return Log(m_dir.path()); }

  qv_test::TempDir m_dir;
};

std::vector<HabitKind> kinds(const std::vector<Entry>& entries) {
  std::vector<HabitKind> out;
  for (const auto& e : entries) out.push_back(e.kind);
  return out;
}

TEST_F(HabitsFile, a_missing_file_reads_empty_and_the_first_note_creates_it) {
  EXPECT_EQ(log().load()->size(), 0u);
  // The quarter second is there to be lost: the file text and the reloaded entry below both show
  // whole seconds, with the offset kept.
  auto noted = log().note(HabitKind::picked, 7, {}, at("2025-03-31T10:15:30.250+02:00"));
  ASSERT_TRUE(noted) << noted.error().text();
  // Compares the exact text, which pins the two-space indent, the key order, the absence of a
  // final newline and that an entry without extra text has no "extra" key.
  EXPECT_EQ(qv_test::read_text(file()),
            "{\n  \"version\": 1,\n  \"entries\": [\n    {\n      \"kind\": \"picked\",\n      \"issueId\": 7,\n"
            "      \"at\": \"2025-03-31T10:15:30+02:00\"\n    }\n  ]\n}");
  EXPECT_EQ(*log().load(), std::vector{entry(HabitKind::picked, 7, "2025-03-31T10:15:30+02:00")});
}

TEST_F(HabitsFile, an_unreadable_file_fails_every_operation_and_stays_as_it_is) {
  // One fault per text: no version, a negative version, entries that are no array, a repeated key
  // at either place, and no JSON at all.
  const std::vector<std::string> damaged = {
      R"({"entries": []})",           R"({"version": -1, "entries": []})", R"({"version": 1, "entries": {}})",
      R"({"version": 1, "version": 1})", R"({"version": 1, "entries": [], "entries": []})", "not json",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_FALSE(log().load());
    EXPECT_FALSE(log().note(HabitKind::picked, 7, {}, at("2025-03-31T10:00:00+02:00")));
    EXPECT_FALSE(log().undo(HabitKind::picked, 7, at("2025-03-31T10:00:00+02:00")));
    EXPECT_FALSE(log().forget_time("9:00"));
    EXPECT_FALSE(log().clear());
    // Read after all five operations, so a write by one of them, clear included, would show up
    // here.
    EXPECT_EQ(qv_test::read_text(file()), text);
  }
}

TEST_F(HabitsFile, a_note_keeps_the_last_56_days_and_drops_older_raw_values_with_a_time) {
  // Counting 56 days back from 2025-03-31 gives 2025-02-03, so issue 1 lies on the last day kept
  // and issue 2 one day outside. The three "weird" values test raw entries: too old, without a
  // time, and recent.
  write(R"({"version": 1, "entries": [
    {"kind": "picked", "issueId": 1, "at": "2025-02-03T09:00:00+01:00"},
    {"kind": "picked", "issueId": 2, "at": "2025-02-02T09:00:00+01:00"},
    {"kind": "weird", "issueId": 3, "at": "2025-02-02T09:00:00+01:00"},
    {"kind": "weird", "issueId": 4},
    {"kind": "weird", "issueId": 5, "at": "2025-03-30T09:00:00+01:00"},
    "text"
  ]})");
  auto noted = log().note(HabitKind::skipped, 9, {}, at("2025-03-31T08:00:00+02:00"));
  ASSERT_TRUE(noted);
  // Issue 1 and the new note; the raw values are not part of the returned list.
  EXPECT_EQ(noted->size(), 2u);
  EXPECT_EQ(noted->front().issue_id, 1u);
  const json::Value entries = read()["entries"];
  // Two readable entries come first, then the three surviving raw values in their old order. Only
  // issue 3 left the raw ones, because its time could be read and was too old.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2], json::parse(R"({"issueId": 4, "kind": "weird"})").value());
  EXPECT_EQ(entries[3]["issueId"], 5);
  EXPECT_EQ(entries[4], "text");
}

TEST_F(HabitsFile, the_dates_of_a_note_follow_the_offset_of_now) {
  // 2025-02-02T23:30:00Z is already 2025-02-03 at +01:00, the cut-off day
  write(R"({"version": 1, "entries": [{"kind": "picked", "issueId": 1, "at": "2025-02-02T23:30:00Z"}]})");
  EXPECT_EQ(log().note(HabitKind::skipped, 9, {}, at("2025-03-31T08:00:00+01:00"))->size(), 2u);
  // Written again because the first note has already changed the file.
  write(R"({"version": 1, "entries": [{"kind": "picked", "issueId": 1, "at": "2025-02-02T23:30:00Z"}]})");
  // With now in UTC the same entry falls on 2025-02-02, a day before the cut-off, and only the new
  // note is left.
  EXPECT_EQ(log().note(HabitKind::skipped, 9, {}, at("2025-03-31T08:00:00Z"))->size(), 1u);
}

TEST_F(HabitsFile, opened_and_acted_are_noted_once_a_day_per_ticket_and_the_rest_every_time) {
  const OffsetTime now = at("2025-03-31T10:00:00+02:00");
  const OffsetTime later = at("2025-03-31T15:00:00+02:00");
  // These results are dropped on purpose; the list returned by the last note shows what all seven
  // calls left behind.
  log().note(HabitKind::opened, 7, {}, now);
  log().note(HabitKind::opened, 7, {}, later);
  log().note(HabitKind::opened, 8, {}, later);
  log().note(HabitKind::acted, 7, {}, now);
  log().note(HabitKind::acted, 7, {}, later);
  log().note(HabitKind::picked, 7, {}, now);
  auto all = log().note(HabitKind::picked, 7, {}, later);
  // Seven notes leave five entries: the second opened and the second acted for ticket 7 add
  // nothing, while both picks stay.
  EXPECT_EQ(kinds(*all), (std::vector{HabitKind::opened, HabitKind::opened, HabitKind::acted, HabitKind::picked,
                                      HabitKind::picked}));
  EXPECT_EQ((*all)[1].issue_id, 8u);
  // the next day counts anew
  EXPECT_EQ(log().note(HabitKind::opened, 7, {}, at("2025-04-01T09:00:00+02:00"))->size(), 6u);
}

TEST_F(HabitsFile, undo_removes_only_todays_latest_matching_entry) {
  // Apart from the two matching rows, each row misses by one condition: yesterday's date, another
  // kind, another ticket. The two matches stand in the file against their clock order, 09:00
  // before 08:00, so that position and time give different answers.
  write(R"({"version": 1, "entries": [
    {"kind": "picked", "issueId": 7, "at": "2025-03-30T09:00:00+02:00"},
    {"kind": "picked", "issueId": 7, "at": "2025-03-31T09:00:00+02:00", "extra": "first"},
    {"kind": "skipped", "issueId": 7, "at": "2025-03-31T09:30:00+02:00"},
    {"kind": "picked", "issueId": 7, "at": "2025-03-31T08:00:00+02:00", "extra": "second"},
    {"kind": "picked", "issueId": 8, "at": "2025-03-31T10:00:00+02:00"}
  ]})");
  const OffsetTime now = at("2025-03-31T12:00:00+02:00");
  auto once = log().undo(HabitKind::picked, 7, now);
  ASSERT_TRUE(once);
  ASSERT_EQ(once->size(), 4u);
  EXPECT_EQ((*once)[1].extra, "first") << "the later one in file order goes";
  // Takes the remaining match of today, "first", leaving yesterday's pick, the skip and ticket 8.
  auto twice = log().undo(HabitKind::picked, 7, now);
  EXPECT_EQ(twice->size(), 3u);
  // With nothing left to remove, undo still succeeds and returns the unchanged list.
  auto none = log().undo(HabitKind::picked, 7, now);
  EXPECT_EQ(*none, *twice) << "yesterday's pick stays";
  EXPECT_EQ(none->front().at.instant, at("2025-03-30T09:00:00+02:00").instant);
}

TEST_F(HabitsFile, forget_time_compares_the_text_exactly) {
  // Only issue 1 has both the kind and the text. The others differ by a leading zero, by having no
  // text, and by kind, so each must survive.
  write(R"({"version": 1, "entries": [
    {"kind": "reminderAt", "issueId": 1, "at": "2025-03-31T09:00:00+02:00", "extra": "9:00"},
    {"kind": "reminderAt", "issueId": 2, "at": "2025-03-31T09:00:00+02:00", "extra": "09:00"},
    {"kind": "reminderAt", "issueId": 3, "at": "2025-03-31T09:00:00+02:00"},
    {"kind": "picked", "issueId": 4, "at": "2025-03-31T09:00:00+02:00", "extra": "9:00"}
  ]})");
  auto left = log().forget_time("9:00");
  ASSERT_TRUE(left);
  std::vector<std::uint64_t> ids;
  for (const auto& e : *left) ids.push_back(e.issue_id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST_F(HabitsFile, unknown_entries_move_to_the_end_and_a_clear_keeps_only_nudged_values_as_they_were) {
  // The file mixes top-level keys the log does not use, an unknown kind in the middle, an entry in
  // array form and an explicit null, to show what one rewrite does to each.
  write(R"({"version": 3, "zeta": {"b": 1, "a": 2}, "entries": [
    {"kind": "nudged", "issueId": 1, "at": "2025-03-31T09:00:00+02:00", "note": "kept by a clear"},
    {"kind": "later", "issueId": 2, "at": "2025-03-31T09:00:00+02:00"},
    ["picked", 3, "2025-03-31T09:00:00+02:00", null],
    {"kind": "opened", "issueId": 4, "at": "2025-03-31T09:00:00+02:00", "extra": null}
  ], "alpha": true})");
  ASSERT_TRUE(log().note(HabitKind::acted, 5, {}, at("2025-03-31T10:00:00+02:00")));
  json::Value after = read();
  // Version and entries lead and the other keys follow alphabetically; the nested object is sorted
  // too, from b, a to a, b.
  EXPECT_EQ(json::keys_of(after), (std::vector<std::string>{"version", "entries", "alpha", "zeta"}));
  EXPECT_EQ(after["version"], 3);
  EXPECT_EQ(json::keys_of(after["zeta"]), (std::vector<std::string>{"a", "b"}));
  const json::Value& entries = after["entries"];
  // Issues 1, 3, 4 and the new 5 come first, and the unknown "later" value moves behind them.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_FALSE(entries[0].contains("note")) << "an entry is written from its four fields";
  // The array form is rewritten as an object, and its null fourth element leaves no "extra" key.
  EXPECT_EQ(entries[1], json::parse(R"({"kind": "picked", "issueId": 3, "at": "2025-03-31T09:00:00+02:00"})").value());
  EXPECT_FALSE(entries[2].contains("extra"));
  EXPECT_EQ(entries[4]["kind"], "later") << "the raw value stands last";

  write(R"({"version": 1, "entries": [
    {"kind": "nudged", "issueId": 1, "at": "2025-03-31T09:00:00+02:00", "note": "kept"},
    {"kind": "later", "issueId": 2, "at": "2025-03-31T09:00:00+02:00"},
    {"kind": "picked", "issueId": 3, "at": "2025-03-31T09:00:00+02:00"}
  ], "other": 1})");
  // Unlike a note, a clear also discards the raw "later" value, so a single entry is left below.
  auto cleared = log().clear();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(kinds(*cleared), std::vector{HabitKind::nudged});
  after = read();
  ASSERT_EQ(after["entries"].size(), 1u);
  // The extra key survives here although a note dropped it above: clear passes the stored value on
  // and does not rebuild it from the four fields.
  EXPECT_EQ(after["entries"][0]["note"], "kept");
  EXPECT_EQ(after["other"], 1);
}

TEST(Habits, entries_read_as_objects_arrays_and_tagged_kinds_and_anything_else_is_raw) {
  const auto parts = habits::split(json::parse(R"([
    {"kind": "picked", "issueId": 1, "at": "2025-03-31T09:00:00Z", "extra": "x"},
    ["reminderAt", 2, "2025-03-31T09:00:00+02:00", "9:00"],
    {"kind": {"acted": null}, "issueId": 3, "at": "2025-03-31T09:00:00Z"},
    {"kind": "picked", "issueId": -1, "at": "2025-03-31T09:00:00Z"},
    {"kind": "picked", "issueId": 1, "at": "yesterday"},
    {"kind": "picked", "issueId": 1, "at": "2025-03-31T09:00:00Z", "extra": 5},
    {"kind": "picked", "at": "2025-03-31T09:00:00Z"},
    ["picked", 1],
    7, "picked", null
  ])").value());
  // The first three values are readable: an object, an array in field order, and a kind written as
  // an object with a null value.
  EXPECT_EQ(kinds(parts.entries), (std::vector{HabitKind::picked, HabitKind::reminder_at, HabitKind::acted}));
  EXPECT_EQ(parts.entries[1].extra, "9:00");
  // The other eight each break one rule, such as a negative or absent issueId, a time that does
  // not parse, a numeric extra or an array that is too short. They are set aside, and the split
  // itself does not fail.
  EXPECT_EQ(parts.raw.size(), 8u);
  EXPECT_EQ(habits::read_kind(json::Value("later")).error().message,
            "unknown variant `later`, expected one of `skipped`, `picked`, `nudged`, `snoozed`, `reminderDone`, "
            "`reminderAt`, `opened`, `hidden`, `acted`");
}

// ---- Queries -----------------------------------------------------------------------

TEST(HabitQueries, usual_times_orders_by_count_then_text) {
  std::vector<Entry> entries;
  auto add = [&](const char* time, int times) {
    for (int i = 0; i < times; ++i) entries.push_back(entry(HabitKind::reminder_at, 1, "2025-03-31T09:00:00Z", time));
  };
  add("9:00", 3);
  add("14:30", 3);
  add("8:00", 5);
  add("09:00", 2);
  entries.push_back(entry(HabitKind::reminder_at, 1, "2025-03-31T09:00:00Z"));
  entries.push_back(entry(HabitKind::picked, 1, "2025-03-31T09:00:00Z", "9:00"));
  // The counts are 5 for "8:00" and 3 each for "14:30" and "9:00"; the tie is settled as text,
  // where "1" sorts before "9". "09:00" has only 2 and is not merged with "9:00". Had the picked
  // entry counted, "9:00" would have 4 and come second.
  EXPECT_EQ(habits::usual_times(entries, 3), (std::vector<std::string>{"8:00", "14:30", "9:00"}));
  // No time reaches 6, the highest count being 5.
  EXPECT_TRUE(habits::usual_times(entries, 6).empty());
}

TEST(HabitQueries, pushed_counts_the_snoozes_after_the_latest_done) {
  std::vector<Entry> entries = {
      entry(HabitKind::snoozed, 4, "2025-03-31T09:00:00Z"),
      entry(HabitKind::snoozed, 4, "2025-03-31T11:00:00Z"),
      entry(HabitKind::snoozed, 5, "2025-03-31T11:00:00Z"),
  };
  EXPECT_EQ(habits::pushed(entries, 4), 2u);
  // Appended last but dated between the two snoozes, so list order cannot decide: only the 11:00
  // snooze is later than this done.
  entries.push_back(entry(HabitKind::reminder_done, 4, "2025-03-31T10:00:00Z"));
  EXPECT_EQ(habits::pushed(entries, 4), 1u);
  // 12:00 at +02:00 is 10:00Z. A snooze must be strictly later than the done to count, so the
  // result stays 1.
  entries.push_back(entry(HabitKind::snoozed, 4, "2025-03-31T12:00:00+02:00"));  // the same instant as the done
  entries.push_back(entry(HabitKind::reminder_done, 4, "2025-03-31T10:00:00Z"));
  EXPECT_EQ(habits::pushed(entries, 4), 1u);
  EXPECT_EQ(habits::pushed(entries, 6), 0u);
}

TEST(HabitQueries, last_takes_the_latest_instant_and_the_later_in_the_list_on_a_tie) {
  const std::vector<Entry> entries = {
      entry(HabitKind::picked, 1, "2025-03-31T09:00:00Z", "a"),
      entry(HabitKind::picked, 1, "2025-03-31T11:00:00+02:00", "b"),
      entry(HabitKind::picked, 1, "2025-03-31T08:00:00Z", "c"),
      entry(HabitKind::picked, 2, "2025-03-31T12:00:00Z", "d"),
  };
  // Entries a and b are both 09:00Z, and b wins by standing later. Entry c stands later still but
  // is an hour older, and d belongs to another ticket.
  EXPECT_EQ(habits::last(entries, HabitKind::picked, 1)->extra, "b");
  EXPECT_FALSE(habits::last(entries, HabitKind::skipped, 1));
}

TEST(HabitQueries, last_journal_by_passes_over_times_that_do_not_parse) {
  qv_core::model::Issue issue;
  auto journal = [](std::uint64_t user, const char* created) {
    qv_core::model::Journal j;
    j.user.id = user;
    j.created_on = created;
    return j;
  };
  // User 6 has the newest journal of all, and the garbled one stands between two valid ones, so
  // neither a wrong user nor an early stop would give the expected answer.
  issue.journals = {journal(5, "2025-03-01T10:00:00Z"), journal(5, "garbled"), journal(6, "2025-03-09T10:00:00Z"),
                    journal(5, "2025-03-02T10:00:00+02:00")};
  // 10:00 at +02:00 is 08:00Z on 2 March, later than the journal of 1 March.
  EXPECT_EQ(habits::last_journal_by(issue, 5), at("2025-03-02T08:00:00Z").instant);
  EXPECT_FALSE(habits::last_journal_by(issue, 7));
}

TEST_F(Zone, workdays_before_skips_weekends_and_holidays) {
  // A Wednesday inside the range, which pushes the tenth working day back by one.
  install({day("2026-02-25")});
  const auto ten = habits::workdays_before(day("2026-03-02"));  // a Monday
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten.front(), day("2026-02-27"));
  // Newest first: 27, 26, 24 and 23 February, then 20 down to 16, then Friday the 13th.
  EXPECT_EQ(ten.back(), day("2026-02-13"));
  EXPECT_EQ(std::ranges::find(ten, day("2026-02-25")), ten.end());
  EXPECT_EQ(habits::workdays_before(day("2026-03-02"), 1), std::vector{day("2026-02-27")});
}

TEST_F(Zone, a_calendar_where_every_weekday_is_a_holiday_ends_the_walk_after_a_year) {
  std::set<Date> all;
  // Steps through sys_days because it counts single days; the set covers every date from
  // 2020-01-01 to the day before the start.
  for (auto d = date::sys_days{day("2020-01-01")}; d < date::sys_days{day("2026-03-02")}; d += date::days{1})
    all.insert(Date{d});
  install(all);
  // An empty answer shows that the walk gives up inside the holidays; going on, it would find
  // Tuesday 2019-12-31.
  EXPECT_TRUE(habits::workdays_before(day("2026-03-02")).empty());
  // The pick lies on a Friday, but with no working day to look at, carry returns its default
  // value.
  EXPECT_EQ(habits::carry({entry(HabitKind::picked, 1, "2026-02-27T09:00:00+01:00")}, 1, {},
                          at("2026-03-03T09:00:00+01:00")),
            habits::Carry{});
}

// Tuesday 2026-03-03 in Warsaw (+01:00); Monday the 2nd, Friday the 27th.
TEST_F(Zone, carry_counts_recent_working_days_and_pending_picks) {
  const OffsetTime tuesday = at("2026-03-03T09:00:00+01:00");
  const std::vector<Entry> picks = {entry(HabitKind::picked, 1, "2026-02-27T10:00:00+01:00"),
                                    entry(HabitKind::picked, 1, "2026-03-02T10:00:00+01:00")};
  const auto thursday = at("2026-02-26T12:00:00+01:00").instant;
  // My own journal entry of Thursday is older than both picks, so Friday and Monday count, with
  // Friday as the first day.
  EXPECT_EQ(habits::carry(picks, 1, thursday, tuesday), (habits::Carry{2, day("2026-02-27"), true}));
  const auto after_monday = at("2026-03-02T11:00:00+01:00").instant;
  // A journal entry an hour after Monday's pick cancels both picks, not only the latest.
  EXPECT_EQ(habits::carry(picks, 1, after_monday, tuesday), habits::Carry{});

  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<dates::Nanos> mine;
    habits::Carry want;
  };
  // Each row gives the entries, the instant of my latest journal if there is one, and the expected
  // Carry. In the row with both kinds on one day the pick comes after the skip and the last value
  // is still false, so a later pick alone does not make it true.
  const Case cases[] = {
      {"picked on Monday", {entry(HabitKind::picked, 1, "2026-03-02T10:00:00+01:00")}, {}, {1, day("2026-03-02"), true}},
      {"skipped after the pick",
       {entry(HabitKind::picked, 1, "2026-03-02T10:00:00+01:00"), entry(HabitKind::skipped, 1, "2026-03-02T11:00:00+01:00")},
       {},
       {1, day("2026-03-02"), false}},
      {"picked before my journal",
       {entry(HabitKind::picked, 1, "2026-03-02T10:00:00+01:00")},
       at("2026-03-02T10:30:00+01:00").instant,
       {}},
      {"today, a weekend and a holiday do not count",
       {entry(HabitKind::picked, 1, "2026-03-03T08:00:00+01:00"), entry(HabitKind::skipped, 1, "2026-03-01T10:00:00+01:00"),
        entry(HabitKind::picked, 1, "2026-02-25T10:00:00+01:00"), entry(HabitKind::picked, 2, "2026-03-02T10:00:00+01:00")},
       {},
       {}},
      {"picked and skipped on one day count once",
       {entry(HabitKind::skipped, 1, "2026-02-27T10:00:00+01:00"), entry(HabitKind::picked, 1, "2026-02-27T11:00:00+01:00")},
       {},
       {1, day("2026-02-27"), false}},
      {"a local date, not the date in UTC",
       {entry(HabitKind::picked, 1, "2026-03-01T23:30:00Z")},  // Monday 00:30 in Warsaw
       {},
       {1, day("2026-03-02"), true}},
  };
  // Needed by the row with the pick of 25 February, which would otherwise fall on a working day;
  // the two checks before the table ran without holidays.
  install({day("2026-02-25")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(habits::carry(c.entries, 1, c.mine, tuesday), c.want);
  }
}

TEST_F(Zone, kinds_on_a_day_and_skips_of_a_ticket) {
  const std::vector<Entry> entries = {
      entry(HabitKind::opened, 1, "2026-03-02T10:00:00+01:00"), entry(HabitKind::skipped, 1, "2026-03-01T23:30:00Z"),
      entry(HabitKind::acted, 1, "2026-03-03T10:00:00+01:00"), entry(HabitKind::skipped, 2, "2026-03-02T10:00:00+01:00"),
      entry(HabitKind::opened, 1, "2026-03-02T11:00:00+01:00"),
  };
  // 23:30Z on the 1st is 00:30 on the 2nd in Warsaw, so that skip belongs to the day. The result
  // follows list order, not time, and keeps the repeated opened; the acted of the 3rd and the
  // entry of ticket 2 are left out.
  EXPECT_EQ(habits::kinds_on(entries, 1, day("2026-03-02")),
            (std::vector{HabitKind::opened, HabitKind::skipped, HabitKind::opened}));
  // Skips takes no day and returns instants, here the single skip of ticket 1.
  EXPECT_EQ(habits::skips(entries, 1), std::vector{at("2026-03-01T23:30:00Z").instant});
}

}  // namespace
