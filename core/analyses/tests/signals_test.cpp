/*
 * Exercises the log of accepted and dismissed suggestions, from the bytes on disk to the figures
 * drawn from it. `Log` changes `signals.json` under a lock file and keeps what it cannot
 * interpret, `known` picks out the entries that read as signals, and `rates`, `quiet` and `picks`
 * count those per kind. Most file tests write a file by hand, make one change and compare what is
 * left. Dates are the delicate part: trimming compares days in the offset of the new signal, while
 * counting uses the day in each signal's own offset.
 */
#include "analyses/signals.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
using signals::Feature;
using signals::Log;
using signals::Outcome;
using signals::Rate;
using signals::Signal;
namespace fs = std::filesystem;
using qv_test::maybe::read_text;
using qv_test::write_text;

// The text must be valid, since the result is dereferenced without a check. The same holds for
// `day`.
dates::OffsetTime at(std::string_view text) { return *dates::parse_rfc3339(text); }
dates::Date day(std::string_view text) { return *dates::parse_date(text); }

// `Signal::pick` makes a picker signal, so the feature is replaced afterwards to get one for any
// other feature. The issue is 9 throughout because the counts do not depend on it.
Signal signal(Feature f, std::string kind, bool accepted, std::string_view when) {
  Signal s = Signal::pick(std::move(kind), 9, accepted, at(when));
  s.feature = f;
  return s;
}

// The file must exist and hold valid JSON; both results are dereferenced unchecked. Use it only
// after a change that was asserted to succeed.
json::Value parsed(const fs::path& p) { return *json::parse(*read_text(p)); }

// ---- The file --------------------------------------------------------------------

TEST(SignalsLog, without_a_file_nothing_loads_and_an_append_creates_it) {
  // The log gets a directory that does not exist yet. Loading treats that as an empty log, not as
  // an error, and the first `note` creates the directory, the lock file and the log.
  qv_test::TempDir dir;
  Log log(dir / "shared");
  EXPECT_TRUE(log.load().value().empty());
  EXPECT_TRUE(signals::picks(log, day("2025-03-04")).empty());

  ASSERT_TRUE(log.note(Signal::pick("next:7:3", 5, true, at("2025-03-04T12:34:56.789+01:00"))));
  EXPECT_TRUE(fs::exists(dir / "shared" / "signals.lock"));
  // The whole text is compared, which fixes the key order, the indentation by two spaces and the
  // missing line break at the end. The fraction .789 is dropped, while the offset stays as given.
  EXPECT_EQ(read_text(dir / "shared" / "signals.json"),
            "{\n  \"version\": 1,\n  \"entries\": [\n    {\n      \"feature\": \"picker\",\n      \"kind\": \"next:7:3\",\n"
            "      \"outcome\": \"accepted\",\n      \"issueId\": 5,\n      \"at\": \"2025-03-04T12:34:56+01:00\"\n"
            "    }\n  ]\n}");
  const auto loaded = log.load().value();
  // Asserted rather than expected, because the next lines index the first entry.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].kind, "next:7:3");
  EXPECT_EQ(loaded[0].outcome, Outcome::accepted);
}

// The log spells a zero offset "+00:00", unlike `dates::format_with_offset`, which writes "Z". The
// fraction .999 is cut off and does not round up to the next second.
TEST(SignalsLog, an_offset_of_zero_is_written_as_a_number) {
  qv_test::TempDir dir;
  Log log(dir.path());
  ASSERT_TRUE(log.note(Signal::pick("owner:1:2", 5, false, at("2025-03-04T12:00:00.999Z"))));
  EXPECT_EQ(parsed(dir / "signals.json")["entries"][0]["at"], "2025-03-04T12:00:00+00:00");
  EXPECT_EQ(parsed(dir / "signals.json")["entries"][0]["outcome"], "dismissed");
}

// Without a version the file's format is unknown, so each change that would have to rewrite it
// fails and leaves the bytes alone. `clear_all` still works, since it removes the file and needs
// nothing from its content.
TEST(SignalsLog, a_file_without_version_neither_loads_nor_changes) {
  qv_test::TempDir dir;
  const std::string text = R"({"entries": []})";
  write_text(dir / "signals.json", text);
  Log log(dir.path());
  const auto loaded = log.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "missing field `version`");
  EXPECT_FALSE(log.note(Signal::pick("next:1:2", 1, true, at("2025-03-04T12:00:00+01:00"))));
  EXPECT_FALSE(log.clear(Feature::notice));
  EXPECT_EQ(read_text(dir / "signals.json"), text);
  // `picks` has no way to report an error: a log that fails to load counts as one without signals.
  EXPECT_TRUE(signals::picks(log, day("2025-03-04")).empty());
  EXPECT_FALSE(fs::exists(dir / "signals.json.bad"));
  // removing it is still possible
  EXPECT_TRUE(log.clear_all());
  EXPECT_FALSE(fs::exists(dir / "signals.json"));
}

// An append puts "version" and "entries" first and the other keys after them. The version stays 7
// and is not reset to 1, and the two entries that are no signals stay, which makes three with the
// new one.
TEST(SignalsLog, version_and_unknown_keys_survive_an_append_after_the_entries) {
  qv_test::TempDir dir;
  write_text(dir / "signals.json", R"({"x": {"a": 1}, "version": 7, "entries": ["word", 3]})");
  ASSERT_TRUE(Log(dir.path()).note(Signal::pick("next:1:2", 1, true, at("2025-03-04T12:00:00+01:00"))));
  const json::Value v = parsed(dir / "signals.json");
  EXPECT_EQ(json::keys_of(v), (std::vector<std::string>{"version", "entries", "x"}));
  EXPECT_EQ(v["version"], 7);
  EXPECT_EQ(v["x"], json::Value::parse(R"({"a": 1})"));
  EXPECT_EQ(v["entries"].size(), 3u);
}

// The cutoff comes from the new signal's date, not from the clock: 2025-03-04 less 56 days is
// 2025-01-07. Age is judged by "at" alone, so an entry that is no signal is dropped too if its
// date reads and is too old. Of the seven entries three go (2025-01-06, 2025-01-05 and the year
// 0001), four stay, and the new one makes five.
TEST(SignalsLog, an_append_drops_entries_of_every_feature_older_than_56_days) {
  qv_test::TempDir dir;
  write_text(dir / "signals.json", R"({"version": 1, "entries": [
      {"feature": "notice", "kind": "yourMove", "outcome": "dismissed", "issueId": 1, "at": "2025-01-06T12:00:00+01:00"},
      {"feature": "proposal", "kind": "logTime", "outcome": "accepted", "issueId": 2, "at": "2025-01-07T00:00:00+01:00"},
      {"note": "not a signal", "at": "2025-01-05T10:00:00+01:00"},
      {"note": "not a date", "at": "long ago"},
      {"note": "a number", "at": 12},
      {"feature": "picker", "kind": "k", "outcome": "accepted", "issueId": 3, "at": "2025-01-06T23:30:00-01:00"},
      {"note": "far past", "at": "0001-01-01T00:00:00Z"}
    ]})");
  ASSERT_TRUE(Log(dir.path()).note(Signal::pick("next:1:2", 4, false, at("2025-03-04T08:00:00+01:00"))));
  const json::Value entries = parsed(dir / "signals.json")["entries"];
  std::vector<json::Value> kept(entries.begin(), entries.end());
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0]["issueId"], 2);        // 2025-01-07, the 56th day before, stays
  EXPECT_EQ(kept[1]["at"], "long ago");    // never aged
  EXPECT_EQ(kept[2]["at"], 12);
  EXPECT_EQ(kept[3]["issueId"], 3);        // 2025-01-07T01:30+01:00 in the new signal's offset
  EXPECT_EQ(kept[4]["issueId"], 4);        // the new signal, last
}

// Both entries carry the date 2025-01-06 in their own offset, but the comparison is made in
// +01:00. There 23:30-01:00 becomes 01:30 on 2025-01-07 and stays, while 21:30-01:00 becomes 23:30
// on 2025-01-06 and goes.
TEST(SignalsLog, an_entry_from_the_evening_before_in_another_offset_counts_on_the_next_day) {
  // 2025-03-03T23:30:00-01:00 is 2025-03-04T01:30:00+01:00
  qv_test::TempDir dir;
  write_text(dir / "signals.json", R"({"version": 1, "entries": [
      {"feature": "picker", "kind": "k", "outcome": "accepted", "issueId": 3, "at": "2025-01-06T23:30:00-01:00"},
      {"feature": "picker", "kind": "k", "outcome": "accepted", "issueId": 4, "at": "2025-01-06T21:30:00-01:00"}]})");
  // the cutoff is 2025-01-07 for a signal of 2025-03-04 in +01:00
  ASSERT_TRUE(Log(dir.path()).note(Signal::pick("k", 5, true, at("2025-03-04T09:00:00+01:00"))));
  const json::Value entries = parsed(dir / "signals.json")["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["issueId"], 3);
}

// Only entries that read as notice signals are removed, whether written as an object or as an
// array, so 2 and 4 go. Entry 6 names the same feature but has no "at", so it is no signal and
// stays, as does 3 with its unknown feature.
TEST(SignalsLog, clearing_a_feature_keeps_the_others_and_unreadable_entries_in_order) {
  qv_test::TempDir dir;
  write_text(dir / "signals.json", R"({"version": 1, "entries": [
      {"feature": "picker", "kind": "a", "outcome": "accepted", "issueId": 1, "at": "2025-03-01T10:00:00+01:00"},
      {"feature": "notice", "kind": "yourMove", "outcome": "dismissed", "issueId": 2, "at": "2025-03-01T10:00:00+01:00"},
      {"feature": "sparkle", "kind": "b", "outcome": "accepted", "issueId": 3, "at": "2025-03-01T10:00:00+01:00"},
      ["notice", "yourMove", "accepted", 4, "2025-03-02T10:00:00+01:00"],
      {"feature": "proposal", "kind": "c", "outcome": "dismissed", "issueId": 5, "at": "2025-03-02T10:00:00+01:00"},
      {"feature": "notice", "kind": "yourMove", "outcome": "dismissed", "issueId": 6},
      {"feature": "draft", "kind": "d", "outcome": "accepted", "issueId": 7, "at": "2025-03-02T10:00:00+01:00"}
    ]})");
  ASSERT_TRUE(Log(dir.path()).clear(Feature::notice));
  const json::Value entries = parsed(dir / "signals.json")["entries"];
  std::vector<json::Value> ids;
  for (const auto& e : entries) ids.push_back(e["issueId"]);
  EXPECT_EQ(ids, (std::vector<json::Value>{1, 3, 5, 6, 7}));
}

// Clearing one feature writes a log even if there was none, whereas `clear_all` leaves no file and
// also succeeds when there is nothing to remove.
TEST(SignalsLog, clearing_without_a_file_writes_an_empty_log) {
  qv_test::TempDir dir;
  ASSERT_TRUE(Log(dir.path()).clear(Feature::notice));
  EXPECT_EQ(read_text(dir / "signals.json"), "{\n  \"version\": 1,\n  \"entries\": []\n}");
  EXPECT_TRUE(Log(dir.path()).clear_all());
  EXPECT_FALSE(fs::exists(dir / "signals.json"));
  EXPECT_TRUE(Log(dir.path()).clear_all());
}

TEST(SignalsLog, a_lock_that_cannot_be_taken_fails_the_change_and_keeps_the_file) {
  qv_test::TempDir dir;
  Log log(dir.path());
  // Puts a valid log in place first, so that the failures below can only come from the lock.
  ASSERT_TRUE(log.clear(Feature::notice));
  const std::string before = *read_text(dir / "signals.json");
  fs::remove(dir / "signals.lock");
  // A directory at the lock's path cannot be opened as a file for writing, which makes taking the
  // lock fail without a second process.
  fs::create_directory(dir / "signals.lock");
  EXPECT_FALSE(log.note(Signal::pick("k", 1, true, at("2025-03-04T12:00:00Z"))));
  EXPECT_FALSE(log.clear(Feature::picker));
  EXPECT_EQ(read_text(dir / "signals.json"), before);
}

// ---- Reading one entry ---------------------------------------------------------------

TEST(SignalsRead, entries_read_as_signals_only_in_their_exact_shape) {
  struct Case {
    const char* json;
    bool reads;
  };
  // Objects may carry unknown keys, but a known key with a value of the wrong type spoils the
  // entry, even an optional one such as "edited". Arrays go by position: the five required values,
  // then up to four optional ones, so four or ten elements do not read.
  const Case cases[] = {
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"2025-03-04T10:00:00+01:00"})", true},
      {R"({"feature":"draft","kind":"k","outcome":"dismissed","issueId":1,"at":"2025-03-04T10:00:00Z","x":[1]})", true},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"2025-03-04T10:00:00+01:00",
           "edited":true,"value":2.5,"suggested":null,"on":"2025-03-05"})", true},
      {R"(["notice","yourMove","accepted",4,"2025-03-02T10:00:00+01:00"])", true},
      {R"(["notice","yourMove","accepted",4,"2025-03-02T10:00:00+01:00",false,1,2,"2025-03-02"])", true},
      // dates a peer may write outside the years a nanosecond count reaches
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"1500-03-04T10:00:00+01:00"})", true},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"2300-03-04T10:00:00.5Z"})", true},
      {R"(["notice","yourMove","accepted",4,"0000-01-01T00:00:00+01:00"])", true},
      {R"(["notice","yourMove","accepted",4,"9999-12-31T23:59:59-05:00"])", true},
      {R"(["notice","yourMove","accepted",4])", false},
      {R"(["notice","yourMove","accepted",4,"2025-03-02T10:00:00+01:00",false,1,2,"2025-03-02",0])", false},
      {R"({"feature":"sparkle","kind":"k","outcome":"accepted","issueId":1,"at":"2025-03-04T10:00:00Z"})", false},
      {R"({"feature":"picker","kind":"k","outcome":"maybe","issueId":1,"at":"2025-03-04T10:00:00Z"})", false},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":-1,"at":"2025-03-04T10:00:00Z"})", false},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"yesterday"})", false},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1})", false},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"2025-03-04T10:00:00Z","edited":"yes"})", false},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"2025-03-04T10:00:00Z","value":"2"})", false},
      {R"({"feature":"picker","kind":"k","outcome":"accepted","issueId":1,"at":"2025-03-04T10:00:00Z","on":"May"})", false},
      {R"({"feature":"picker","kind":7,"outcome":"accepted","issueId":1,"at":"2025-03-04T10:00:00Z"})", false},
      {R"("picker")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const json::Value v = *json::parse(c.json);
    // `known` leaves out what does not read instead of failing, so a list of one entry gives a
    // size of 1 or 0.
    EXPECT_EQ(signals::known(std::vector<json::Value>{v}).size(), c.reads ? 1u : 0u);
  }
}

// ---- Counting -----------------------------------------------------------------------

TEST(SignalsRates, kinds_with_more_signals_come_first_then_by_kind) {
  // The kinds are added in the order b, a, c, ab, so the expected order can only come from
  // sorting: c leads with five signals, and the three kinds with three each follow by name. The
  // accepted count plays no part in the order, and the notice signal "d" is left out.
  std::vector<Signal> all;
  for (int i = 0; i < 3; ++i) all.push_back(signal(Feature::picker, "b", i == 0, "2025-03-04T10:00:00+01:00"));
  for (int i = 0; i < 3; ++i) all.push_back(signal(Feature::picker, "a", false, "2025-03-04T10:00:00+01:00"));
  for (int i = 0; i < 5; ++i) all.push_back(signal(Feature::picker, "c", i < 2, "2025-03-04T10:00:00+01:00"));
  all.push_back(signal(Feature::notice, "d", true, "2025-03-04T10:00:00+01:00"));
  all.push_back(signal(Feature::picker, "ab", false, "2025-03-04T10:00:00+01:00"));
  all.push_back(signal(Feature::picker, "ab", false, "2025-03-04T10:00:00+01:00"));
  all.push_back(signal(Feature::picker, "ab", true, "2025-03-04T10:00:00+01:00"));
  EXPECT_EQ(signals::rates(all, Feature::picker, day("2025-03-01")),
            (std::vector<Rate>{{"c", 5, 2}, {"a", 3, 0}, {"ab", 3, 1}, {"b", 3, 1}}));
}

TEST(SignalsRates, a_signal_counts_on_the_date_of_its_own_offset) {
  // The second signal is the later instant, 23:30 UTC against 22:30 UTC, yet only the first
  // counts, because its own calendar date is already 2025-03-04.
  const std::vector<Signal> all = {
      signal(Feature::notice, "yourMove", false, "2025-03-04T00:30:00+02:00"),  // 2025-03-03 in UTC
      signal(Feature::notice, "yourMove", false, "2025-03-03T23:30:00+00:00"),
  };
  EXPECT_EQ(signals::rates(all, Feature::notice, day("2025-03-04")), (std::vector<Rate>{{"yourMove", 1, 0}}));
}

TEST(SignalsRates, signals_of_any_year_count_from_their_day_and_write_back_whole) {
  struct Case {
    const char* read;
    const char* written;
  };
  // The years 1500, 2300 and 9999 lie outside what a nanosecond count holds. The last one even
  // falls into the year 10000 in UTC, so it can only be written back by way of its own offset.
  const Case cases[] = {
      {"1500-03-04T10:00:00+01:00", "1500-03-04T10:00:00+01:00"},
      {"2300-03-04T10:00:00.5Z", "2300-03-04T10:00:00+00:00"},
      {"9999-12-31T23:59:59-05:00", "9999-12-31T23:59:59-05:00"},
  };
  std::vector<Signal> all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    // Doubled braces are how fmt writes a single one; only the last pair takes the date.
    auto s = Signal::from_json(*json::parse(
        fmt::format(R"({{"feature":"notice","kind":"k","outcome":"accepted","issueId":1,"at":"{}"}})", c.read)));
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->to_json()["at"], c.written);
    all.push_back(std::move(*s));
  }
  // From 1400 on all three count; from 2025 on the one of 1500 drops out and two remain.
  EXPECT_EQ(signals::rates(all, Feature::notice, day("1400-01-01")), (std::vector<Rate>{{"k", 3, 3}}));
  EXPECT_EQ(signals::rates(all, Feature::notice, day("2025-01-01")), (std::vector<Rate>{{"k", 2, 2}}));
}

TEST(SignalsRates, the_quiet_rule_needs_four_signals_and_a_rate_below_a_quarter) {
  struct Case {
    std::uint64_t total, accepted;
    bool quiet;
  };
  // The rate is not simply accepted over total: 1 of 6 is below a quarter and still not quiet. The
  // cases fit (accepted + 1) / (total + 2), which gives 2/8 for 6 and 1, exactly a quarter, and
  // 2/9 for 7 and 1. Likewise 10 and 2 give 3/12, and 11 and 2 give 3/13. With 3 and 0 the rate
  // would be low enough, at 1/5, but the minimum of four signals is not met.
  const Case cases[] = {{3, 0, false}, {4, 0, true}, {6, 1, false}, {7, 1, true}, {10, 2, false}, {11, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << "/" << c.accepted);
    EXPECT_EQ((Rate{"k", c.total, c.accepted}.quiet()), c.quiet);
  }
}

TEST(SignalsRates, quiet_kinds_of_one_feature_since_a_day) {
  // Each group sits just inside the quiet rule: four signals with none accepted, or seven with
  // one. The picker group would be quiet as well and shows that the feature is filtered.
  std::vector<Signal> all;
  for (int i = 0; i < 4; ++i) all.push_back(signal(Feature::proposal, "logTime", false, "2025-03-04T10:00:00Z"));
  for (int i = 0; i < 4; ++i) all.push_back(signal(Feature::proposal, "assign", false, "2025-03-03T10:00:00Z"));
  for (int i = 0; i < 4; ++i) all.push_back(signal(Feature::picker, "next:1:2", false, "2025-03-04T10:00:00Z"));
  for (int i = 0; i < 7; ++i) all.push_back(signal(Feature::proposal, "close", i == 0, "2025-03-04T10:00:00Z"));
  EXPECT_EQ(signals::quiet(all, Feature::proposal, day("2025-03-03")),
            (std::set<std::string, std::less<>>{"assign", "close", "logTime"}));
  // One day later the four "assign" signals of 2025-03-03 no longer count, which leaves that kind
  // without any signals. The start day itself is included, as "logTime" and "close" show.
  EXPECT_EQ(signals::quiet(all, Feature::proposal, day("2025-03-04")), (std::set<std::string, std::less<>>{"close", "logTime"}));
}

TEST(SignalsRates, picks_count_the_picker_signals_of_the_last_56_days) {
  qv_test::TempDir dir;
  // Counting back 56 days from 2025-03-04 gives 2025-01-07, so of the two "next:1:2" entries only
  // the second counts. Both kinds then have one signal each and are ordered by name.
  write_text(dir / "signals.json", R"({"version": 1, "entries": [
      {"feature": "picker", "kind": "next:1:2", "outcome": "accepted", "issueId": 1, "at": "2025-01-06T12:00:00Z"},
      {"feature": "picker", "kind": "next:1:2", "outcome": "accepted", "issueId": 1, "at": "2025-01-07T12:00:00Z"},
      {"feature": "picker", "kind": "owner:1:2", "outcome": "dismissed", "issueId": 1, "at": "2025-03-04T12:00:00Z"},
      {"feature": "notice", "kind": "yourMove", "outcome": "dismissed", "issueId": 1, "at": "2025-03-04T12:00:00Z"}]})");
  EXPECT_EQ(signals::picks(Log(dir.path()), day("2025-03-04")),
            (std::vector<Rate>{{"next:1:2", 1, 1}, {"owner:1:2", 1, 0}}));
}

}  // namespace
