/*
 * Exercises a small JSON store of stopped waits, each a ticket id with the start of its wait. Each
 * test builds its own Dir, changes the store through stop() or resume(), or plants raw text with
 * put(), and then checks the exact file text or the list that load() returns. Together the tests
 * fix two contracts: starts are compared as instants but written in one strict UTC form, and a
 * damaged file reads as an empty list while edits to it fail and leave it alone.
 */
#include "outbox/stopped_waits.hpp"

#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
using stopped_waits::StoppedList;
using stopped_waits::StoppedWaits;
namespace fs = std::filesystem;
using qv_test::read_text;
using qv_test::write_text;

// Members initialise in declaration order, and each needs the one before it: tmp gives the path
// for shared, and shared is passed to waits. The shared directory is not created here, so a test
// can check whether the store itself created it.
struct Dir {
  qv_test::TempDir tmp;
  fs::path shared = tmp / "shared";
  StoppedWaits waits{shared};
  fs::path file() const { return shared / "stopped-waits.json"; }
  void put(const std::string& text) {
    fs::create_directories(shared);
    write_text(file(), text);
  }
};

// The offset is folded into the time: 08:00 at -01:30 is stored as 09:30Z. Fractions are written
// in groups of three digits and dropped when zero, so .5 becomes .500 and .000 disappears. The
// comparison covers the whole file, so indentation and the lack of a final newline are part of the
// format too.
TEST(StoppedWaits, stop_stores_the_start_in_utc_and_still_holds_the_offset_form) {
  struct Case {
    const char* start;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"2024-05-02T10:00:00+02:00", "2024-05-02T08:00:00Z"},
      {"2024-05-02T08:00:00.5Z", "2024-05-02T08:00:00.500Z"},
      {"2024-05-02T08:00:00.000Z", "2024-05-02T08:00:00Z"},
      {"2024-05-02T08:00:00.123456Z", "2024-05-02T08:00:00.123456Z"},
      {"2024-05-02T08:00:00.000000001-01:30", "2024-05-02T09:30:00.000000001Z"},
  };
  for (const Case& c : cases) {
    Dir d;
    ASSERT_TRUE(d.waits.stop(7, c.start)) << c.start;
    EXPECT_EQ(read_text(d.file()),
              std::string("{\n  \"waits\": [\n    {\n      \"issueId\": 7,\n      \"since\": \"") + c.stored +
                  "\"\n    }\n  ]\n}")
        << c.start;
    const StoppedList list = d.waits.load().value();
    // Both spellings must match, since a caller may still hold the start with its original offset
    // after the file has stored the UTC form.
    EXPECT_TRUE(list.holds(7, c.start)) << c.start;
    EXPECT_TRUE(list.holds(7, c.stored)) << c.start;
    EXPECT_FALSE(list.holds(8, c.start)) << c.start;
  }
}

// A start that cannot be read strictly is simply not held; holds() returns false rather than
// reporting an error. One second of difference is enough to make it another wait.
TEST(StoppedWaits, holds_only_the_same_instant_read_strictly) {
  Dir d;
  ASSERT_TRUE(d.waits.stop(7, "2024-05-02T08:00:00Z"));
  const StoppedList list = d.waits.load().value();
  const std::vector<std::pair<const char*, bool>> cases = {
      {"2024-05-02T08:00:00Z", true},
      {"2024-05-02T10:00:00+02:00", true},
      {"2024-05-02T08:00:01Z", false},     // a moved episode
      {"2024-05-02 08:00:00Z", false},     // not strict RFC 3339
      {"yesterday", false},
      {"", false},
  };
  for (const auto& [start, held] : cases) EXPECT_EQ(list.holds(7, start), held) << start;
}

TEST(StoppedWaits, a_second_stop_of_a_ticket_keeps_one_entry_at_the_end) {
  Dir d;
  ASSERT_TRUE(d.waits.stop(7, "2024-05-02T08:00:00Z"));
  ASSERT_TRUE(d.waits.stop(9, "2024-05-03T08:00:00Z"));
  // Stopping 7 again removes its old entry and appends a new one, so the order changes from 7, 9
  // to 9, 7. The earlier start is then no longer held.
  ASSERT_TRUE(d.waits.stop(7, "2024-05-06T08:00:00Z"));
  const StoppedList list = d.waits.load().value();
  ASSERT_EQ(list.waits.size(), 2u);
  EXPECT_EQ(list.waits[0].issue_id, 9u);
  EXPECT_EQ(list.waits[1].issue_id, 7u);
  EXPECT_FALSE(list.holds(7, "2024-05-02T08:00:00Z"));
  EXPECT_TRUE(list.holds(7, "2024-05-06T08:00:00Z"));
}

TEST(StoppedWaits, a_bad_start_fails_before_anything_is_touched) {
  Dir d;
  const auto r = d.waits.stop(7, "2024-05-02 08:00:00Z");
  ASSERT_FALSE(r);
  EXPECT_EQ(stopped_waits::error_text(r.error()), "bad time 2024-05-02 08:00:00Z");
  // The start has to be parsed before the store creates its directory, otherwise a rejected call
  // would leave an empty directory behind.
  EXPECT_FALSE(fs::exists(d.shared));
}

TEST(StoppedWaits, resume_drops_the_ticket_and_always_writes) {
  Dir d;
  ASSERT_TRUE(d.waits.resume(7));  // never stopped: the file is created empty
  EXPECT_EQ(read_text(d.file()), "{\n  \"waits\": []\n}");

  // The second record has a space instead of the T and trailing blanks, a form that stop() refuses
  // as an argument. Reading the file is more lenient: 09:00 at +01:00 is accepted and comes back
  // as 08:00Z.
  d.put(R"({"waits": [{"issueId": 7, "since": "2024-05-02T08:00:00Z", "note": "x"},
                      {"issueId": 9, "since": "2024-05-02 09:00:00+01:00  "}], "version": 3})");
  ASSERT_TRUE(d.waits.resume(7));
  // unknown keys go; the relaxed start is written in the strict UTC form
  EXPECT_EQ(read_text(d.file()),
            "{\n  \"waits\": [\n    {\n      \"issueId\": 9,\n      \"since\": \"2024-05-02T08:00:00Z\"\n    }\n  ]\n}");
}

// Reading and editing treat damage differently. load() still succeeds with an empty list, so no
// wait is hidden, but an edit built on that empty list would wipe the damaged text, so resume()
// and stop() must fail instead.
TEST(StoppedWaits, a_damaged_file_shows_every_wait_and_fails_the_edits_unchanged) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"waits": [{"issueId": 7}]})", "missing field `since`"},
      {R"({"waits": [{"since": "2024-05-02T08:00:00Z"}]})", "missing field `issueId`"},
      {R"({"waits": [{"issueId": 7, "issueId": 8, "since": "2024-05-02T08:00:00Z"}]})", "duplicate field `issueId`"},
      {R"({"waits": [], "waits": []})", "duplicate field `waits`"},
      {R"({"waits": [{"issueId": 7, "since": "soon"}]})", "soon"},
      {R"({"waits": [{"issueId": -7, "since": "2024-05-02T08:00:00Z"}]})", "-7"},
      {R"([1])", "invalid type"},
      {R"({"waits": [)", ""},
      {R"("waits")", "struct StoppedList"},
      {R"({"waits": ["x"]})", "struct Stopped"},
  };
  for (const auto& [text, message] : cases) {
    Dir d;
    d.put(text);
    EXPECT_EQ(d.waits.load().value(), StoppedList{}) << text;
    const auto resumed = d.waits.resume(7);
    ASSERT_FALSE(resumed) << text;
    EXPECT_NE(resumed.error().text().find(message), std::string::npos) << text << " gave " << resumed.error().text();
    // The start given here is valid, so the failure can only come from the file, and its text must
    // equal the one resume() gave.
    const auto stopped = d.waits.stop(7, "2024-05-02T08:00:00Z");
    ASSERT_FALSE(stopped) << text;
    EXPECT_EQ(stopped_waits::error_text(stopped.error()), resumed.error().text());
    // The bytes stay as they were, and no copy under a .bad name appears beside them.
    EXPECT_EQ(read_text(d.file()), text);
    EXPECT_FALSE(fs::exists(d.shared / "stopped-waits.json.bad"));
  }
}

TEST(StoppedWaits, records_also_read_as_arrays_of_their_values) {
  Dir d;
  // The outer array stands for the list record, its single value is the waits array, and the first
  // element there is a record given as id then start. Array and object forms may be mixed in one
  // file.
  d.put(R"([[[7, "2024-05-02T08:00:00Z"], {"issueId": 9, "since": "2024-05-03T08:00:00Z"}]])");
  const StoppedList list = d.waits.load().value();
  ASSERT_EQ(list.waits.size(), 2u);
  EXPECT_TRUE(list.holds(7, "2024-05-02T08:00:00Z"));
  EXPECT_TRUE(list.holds(9, "2024-05-03T08:00:00Z"));

  // The array form needs exactly two values: one is too few and three are too many.
  EXPECT_FALSE(json::decode<stopped_waits::Stopped>(json::parse("[7]").value()));
  EXPECT_FALSE(json::decode<stopped_waits::Stopped>(json::parse(R"([7, "2024-05-02T08:00:00Z", 1])").value()));
}

TEST(StoppedWaits, a_missing_file_holds_nothing) {
  Dir d;
  EXPECT_EQ(d.waits.load().value(), StoppedList{});
  // The waits field may be absent, unlike the two fields of a record, which are required.
  EXPECT_EQ(json::decode<StoppedList>(json::parse("{}").value()).value(), StoppedList{});
}

}  // namespace
