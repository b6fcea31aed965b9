/*
 * Tests the store of muted keys against real files in temporary directories, and the step that
 * turns such keys into readable names. The store tests mostly write a mutes.json by hand, run
 * operations through Mutes, then compare the listed result and often the file left on disk. The
 * current time is passed in as a fixed instant, so expiry does not depend on the clock. The
 * describing test touches no file: it hands muted keys, tickets and lookups straight to
 * mutes::describe.
 */
#include "plan/mutes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
using mutes::LearnedKind;
using mutes::Mute;
using mutes::Mutes;
namespace fs = std::filesystem;
using qv_test::maybe::read_text;
using qv_test::write_text;

// The parse result is dereferenced unchecked, so pass only valid RFC 3339 text.
dates::Nanos utc(std::string_view text) { return dates::parse_rfc3339(text)->instant; }
// Ninety days before this instant is 2025-03-04T12:00:00Z, the boundary that the expiry test is
// built around.
const dates::Nanos k_now = utc("2025-06-02T12:00:00Z");

// Needs a file that exists and holds valid JSON, since both results are dereferenced unchecked.
json::Value parsed(const fs::path& p) { return *json::parse(*read_text(p)); }

TEST(Mutes, without_a_file_nothing_is_listed_and_a_forget_creates_it) {
  qv_test::TempDir dir;
  Mutes m(dir / "shared");
  EXPECT_TRUE(m.list(k_now).value().empty());
  EXPECT_TRUE(m.keys(k_now).value().empty());
  // Forgetting a key that was never muted still succeeds and still writes, which is what brings
  // the directory, the lock file and an empty list into being.
  ASSERT_TRUE(m.forget("next:1:2"));
  EXPECT_TRUE(fs::exists(dir / "shared" / "mutes.lock"));
  EXPECT_EQ(read_text(dir / "shared" / "mutes.json"), "{\n  \"version\": 1,\n  \"mutes\": []\n}");
}

TEST(Mutes, muting_again_moves_the_key_to_the_end_with_the_new_time_and_its_old_extras) {
  qv_test::TempDir dir;
  // The key to be muted stands here twice with different extras, which shows which entry's extras
  // survive: those of the first ("z" and "by") do, while "lost" from the second is dropped.
  write_text(dir / "mutes.json", R"({"version": 3, "mutes": [
      {"key": "next:1:2", "at": "2025-05-01T10:00:00Z", "z": 1, "by": "team"},
      {"key": "owner:1:4", "at": "2025-05-02T10:00:00Z"},
      {"key": "next:1:2", "at": "2025-05-03T10:00:00Z", "lost": true}], "a": [1]})");
  Mutes m(dir.path());
  ASSERT_TRUE(m.mute("next:1:2", "2025-06-01T09:41:07Z"));
  EXPECT_EQ(m.list(k_now).value(),
            (std::vector<Mute>{{"owner:1:4", "2025-05-02T10:00:00Z"}, {"next:1:2", "2025-06-01T09:41:07Z"}}));
  const json::Value v = parsed(dir / "mutes.json");
  // Unknown top-level keys such as "a" survive a rewrite, after the two known ones.
  EXPECT_EQ(json::keys_of(v), (std::vector<std::string>{"version", "mutes", "a"}));
  // A version above 1 is kept as found, not reset to 1.
  EXPECT_EQ(v["version"], 3);
  // The extras follow "key" and "at" in key order, so "by" comes before "z" although the input had
  // them the other way round.
  EXPECT_EQ(json::dump(v["mutes"][1]), R"({"key":"next:1:2","at":"2025-06-01T09:41:07Z","by":"team","z":1})");
}

TEST(Mutes, forgetting_one_or_all_keeps_the_rest_of_the_file) {
  qv_test::TempDir dir;
  // "a" is listed twice, so a single forget has to remove both entries to leave only "b".
  write_text(dir / "mutes.json", R"({"version": 1, "x": "kept", "mutes": [
      {"key": "a", "at": "2025-05-01T10:00:00Z"}, {"key": "b", "at": "2025-05-01T10:00:00Z"},
      {"key": "a", "at": "2025-05-02T10:00:00Z"}]})");
  Mutes m(dir.path());
  ASSERT_TRUE(m.forget("a"));
  EXPECT_EQ(m.list(k_now).value(), (std::vector<Mute>{{"b", "2025-05-01T10:00:00Z"}}));
  ASSERT_TRUE(m.forget("never muted"));
  ASSERT_TRUE(m.forget_all());
  // "x" stood before "mutes" in the input but is written after it: the known keys come first.
  EXPECT_EQ(read_text(dir / "mutes.json"), "{\n  \"version\": 1,\n  \"mutes\": [],\n  \"x\": \"kept\"\n}");
}

TEST(Mutes, a_damaged_file_lists_as_empty_and_the_next_mute_sets_it_aside) {
  // Each text breaks one expectation: an entry without "at", an "at" that is no string, no
  // version, a negative version, "mutes" as an object, and text that is not JSON at all.
  const char* damaged[] = {
      R"({"version": 1, "mutes": [{"key": "a"}]})",
      R"({"version": 1, "mutes": [{"key": "a", "at": 5}]})",
      R"({"mutes": []})",
      R"({"version": -1, "mutes": []})",
      R"({"version": 1, "mutes": {}})",
      "not json",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    qv_test::TempDir dir;
    write_text(dir / "mutes.json", text);
    Mutes m(dir.path());
    EXPECT_TRUE(m.list(k_now).value().empty());
    // Listing must leave the damaged file untouched; only the mute below moves it to
    // mutes.json.bad, with its text unchanged, and starts a new file at version 1.
    EXPECT_EQ(read_text(dir / "mutes.json"), text);
    ASSERT_TRUE(m.mute("next:1:2", "2025-06-01T00:00:00Z"));
    EXPECT_EQ(read_text(dir / "mutes.json.bad"), text);
    EXPECT_EQ(m.list(k_now).value(), (std::vector<Mute>{{"next:1:2", "2025-06-01T00:00:00Z"}}));
    EXPECT_EQ(parsed(dir / "mutes.json")["version"], 1);
  }
}

TEST(Mutes, another_read_error_is_returned_by_every_operation) {
  qv_test::TempDir dir;
  // A directory in the file's place makes reading fail in a way that is neither a missing file nor
  // damaged content, so the error has to surface and nothing may be set aside.
  fs::create_directory(dir / "mutes.json");
  Mutes m(dir.path());
  EXPECT_FALSE(m.list(k_now));
  EXPECT_FALSE(m.keys(k_now));
  EXPECT_FALSE(m.mute("a", "t"));
  EXPECT_FALSE(m.forget("a"));
  EXPECT_FALSE(m.forget_all());
  EXPECT_TRUE(fs::is_directory(dir / "mutes.json"));
}

TEST(Mutes, a_mute_lasts_90_days_to_the_second) {
  qv_test::TempDir dir;
  // Measured from k_now, "exactly" is 90 days old and stays, while one second more drops out.
  // 13:00 at +01:00 is the same instant as 12:00Z, so it stays too. A time that cannot be parsed
  // never expires, and neither does a future one yet.
  write_text(dir / "mutes.json", R"({"version": 1, "mutes": [
      {"key": "exactly", "at": "2025-03-04T12:00:00Z"},
      {"key": "a second older", "at": "2025-03-04T11:59:59Z"},
      {"key": "in another offset", "at": "2025-03-04T13:00:00+01:00"},
      {"key": "word", "at": "someday"},
      {"key": "future", "at": "2026-01-01T00:00:00Z"}]})");
  const auto listed = Mutes(dir.path()).list(k_now);
  ASSERT_TRUE(listed);
  std::vector<std::string> keys;
  for (const Mute& m : *listed) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"exactly", "in another offset", "word", "future"}));
  // listing never writes
  EXPECT_EQ(parsed(dir / "mutes.json")["mutes"].size(), 5u);
}

TEST(Mutes, keys_are_each_listed_key_once_in_byte_order) {
  qv_test::TempDir dir;
  // "b" appears twice and must come out once; "old" is far past 90 days and must not come out at
  // all.
  write_text(dir / "mutes.json", R"({"version": 1, "mutes": [
      {"key": "b", "at": "2025-06-01T00:00:00Z"}, {"key": "a", "at": "2025-06-01T00:00:00Z"},
      {"key": "b", "at": "2025-06-01T00:00:00Z"}, {"key": "old", "at": "2024-01-01T00:00:00Z"}]})");
  EXPECT_EQ(Mutes(dir.path()).keys(k_now).value(), (std::set<std::string, std::less<>>{"a", "b"}));
}

// ---- Describing ---------------------------------------------------------------------

model::Issue ticket(std::uint64_t id, model::Named project, model::Named tracker) {
  model::Issue t;
  t.id = id;
  t.project = std::move(project);
  t.tracker = std::move(tracker);
  return t;
}

TEST(MutesDescribe, keys_become_names_of_projects_statuses_trackers_and_users) {
  // Both tickets carry project 7 under different names; the expected "Apollo" is that of the
  // second ticket. Tracker names also come from the tickets, while statuses and users come from
  // the lookups.
  const model::Issue t1 = ticket(1, {7, "Old name"}, {2, "Bug"});
  const model::Issue t2 = ticket(2, {7, "Apollo"}, {4, "Feature"});
  const std::vector<const model::Issue*> tickets = {&t1, &t2};
  model::Lookups lookups;
  lookups.statuses = {{3, "In progress"}, {5, "Resolved"}};
  lookups.users = {{8, "Ann Lee"}};

  struct Case {
    const char* key;
    LearnedKind kind;
    const char* project;
    std::vector<std::string> names;
  };
  // Ids that are not found fall back to "#9" or "user #5". A key with the wrong number of parts, a
  // bad number or an unknown prefix becomes `other`, with the whole key as its only name. A
  // leading plus is accepted, a minus is not, and 18446744073709551616 is 2^64, one more than 64
  // bits can hold.
  const Case cases[] = {
      {"next:7:3", LearnedKind::next, "Apollo", {"In progress"}},
      {"next:+7:3", LearnedKind::next, "Apollo", {"In progress"}},
      {"next:9:4", LearnedKind::next, "#9", {"#4"}},
      {"receiver:7:3:5", LearnedKind::receiver, "Apollo", {"In progress", "Resolved"}},
      {"owner:7:4", LearnedKind::owner, "Apollo", {"Feature"}},
      {"owner:7:6", LearnedKind::owner, "Apollo", {"#6"}},
      {"role:8:7:3", LearnedKind::role, "Apollo", {"Ann Lee", "In progress"}},
      {"role:5:7:3", LearnedKind::role, "Apollo", {"user #5", "In progress"}},
      {"next:7", LearnedKind::other, "", {"next:7"}},
      {"next:7:3:1", LearnedKind::other, "", {"next:7:3:1"}},
      {"next:7:x", LearnedKind::other, "", {"next:7:x"}},
      {"next:-7:3", LearnedKind::other, "", {"next:-7:3"}},
      {"next:7:", LearnedKind::other, "", {"next:7:"}},
      {"next:+:3", LearnedKind::other, "", {"next:+:3"}},
      {"next:7:18446744073709551616", LearnedKind::other, "", {"next:7:18446744073709551616"}},
      {"snooze:1:2", LearnedKind::other, "", {"snooze:1:2"}},
      {"next", LearnedKind::other, "", {"next"}},
  };
  std::vector<Mute> muted;
  // "t" is no valid time, which shows that describing passes "at" through without parsing it.
  for (const Case& c : cases) muted.push_back({c.key, "t"});
  const auto described = mutes::describe(muted, tickets, lookups);
  ASSERT_EQ(described.size(), std::size(cases));
  for (std::size_t i = 0; i < described.size(); ++i) {
    SCOPED_TRACE(cases[i].key);
    EXPECT_EQ(described[i].key, cases[i].key);
    EXPECT_EQ(described[i].at, "t");
    EXPECT_EQ(described[i].kind, cases[i].kind);
    EXPECT_EQ(described[i].project, cases[i].project);
    EXPECT_EQ(described[i].names, cases[i].names);
  }
  // Index 3 is the "receiver:7:3:5" row, so this check depends on the order of `cases`.
  EXPECT_EQ(json::dump(described[3].to_json()),
            R"({"key":"receiver:7:3:5","at":"t","kind":"receiver","project":"Apollo","names":["In progress","Resolved"]})");
}

}  // namespace
