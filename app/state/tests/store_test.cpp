/*
 * Checks that the store and the window's state survive a trip through disk, and that damaged input
 * ends in defaults instead of a crash or half-read data. Most tests write a text into a fresh
 * temporary directory, load it, and compare the result with a whole StoreData, so an unexpected
 * change in a field they do not name also shows. Tickets are built as JSON by issue_json and go
 * through the real reader in record. The later tests work on a StoreData in memory: forgetting the
 * server, moving the read marks and learning the norms. LogCapture swaps the log sinks, so it has
 * to exist before the load whose messages a test inspects.
 */
#include "state/store.hpp"

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/log.hpp"
#include "base/tests/test_support.hpp"

namespace {

using namespace qv_tray_lib::store;
namespace json = qv_core::json;
namespace model = qv_core::model;

using qv_test::maybe::read_text;
using qv_test::write_text;

// A stored ticket as the store writes it, with journals of the given ids.
std::string issue_json(Id id, std::vector<Id> journals = {}) {
  std::string js;
  for (Id j : journals) {
    // The comma goes in front of the second and later entries, so {7, 3} gives two objects with
    // one comma and an empty list gives "journals":[].
    if (!js.empty()) js += ",";
    js += R"({"id":)" + std::to_string(j) + R"(,"user":{"id":5,"name":"Alice"},"created_on":"2025-01-06T09:00:00Z"})";
  }
  return R"({"id":)" + std::to_string(id) +
         R"(,"project":{"id":1,"name":"P"},"tracker":{"id":2,"name":"Bug"},"status":{"id":1,"name":"New"},)"
         R"("priority":{"id":2,"name":"Normal"},"author":{"id":5,"name":"Alice"},"subject":"S",)"
         R"("created_on":"2025-01-06T09:00:00Z","updated_on":"2025-01-06T10:00:00Z","journals":[)" +
         js + "]}";
}

// A text that does not read marks the test as failed but still returns a record with an empty
// issue, because a function that returns a value cannot use ASSERT_TRUE.
IssueRecord record(Id id, std::vector<Id> journals = {}, Id seen = 0) {
  auto issue = model::read_issue(issue_json(id, journals));
  EXPECT_TRUE(issue) << issue.error().message;
  return IssueRecord{issue.value_or(model::Issue{}), seen, 0};
}

// Collects what the store logs.
struct LogCapture {
  std::ostringstream out;
  LogCapture() { qv_core::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(out)}); }
  // The sink writes into out by reference, so it has to be gone before out is destroyed. Members
  // die after this body has run, which gives that order.
  ~LogCapture() { qv_core::log::set_sinks({}); }
};

TEST(Store, missing_file_loads_the_defaults_and_creates_nothing) {
  qv_test::TempDir dir;
  const StoreData s = load(dir / "store.json");
  EXPECT_EQ(s.settings.poll_minutes, 3u);
  EXPECT_TRUE(s.settings.notifications && s.settings.launch_at_login && s.settings.hide_names && s.settings.plan);
  EXPECT_TRUE(s.settings.roles.empty());
  EXPECT_TRUE(s.settings.reminders.on);
  EXPECT_EQ(s.settings.reminders.times, std::vector<std::string>{"16:30"});
  EXPECT_TRUE(s.issues.empty());
  EXPECT_FALSE(s.baseline_done);
  // Covers the fields not named above as well.
  EXPECT_EQ(s, StoreData{});
  // Loading writes neither a store nor a .bad copy when there was nothing to read.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct LoadCase {
  const char* label;
  std::string text;
  bool is_default;  // loads as the default store (a damaged file when not "{}")
};

TEST(Store, files_that_do_not_read_load_as_the_default_store_and_are_kept_aside) {
  // The interval of 10 is not the default of 3, so a load that kept the good part of a damaged
  // file would differ from StoreData{}.
  const std::string good_settings = R"("settings": {"pollMinutes": 10})";
  const LoadCase cases[] = {
      {"empty object", "{}", true},
      {"empty file", "", true},
      {"cut short", R"({"settings": {"pollMinutes": 10)", true},
      {"trailing text", "{" + good_settings + "} x", true},
      {"ticket without last seen", "{" + good_settings + R"(, "issues": {"1": {"issue": )" + issue_json(1) + "}}}", true},
      {"widget without y", "{" + good_settings + R"(, "widget": {"x": 10}})", true},
      {"settings null", R"({"settings": null})", true},
      {"issues null", "{" + good_settings + R"(, "issues": null})", true},
      {"baseline null", "{" + good_settings + R"(, "baseline_done": null})", true},
      {"id key not a number", "{" + good_settings + R"(, "issues": {"x": {"issue": )" + issue_json(1) +
                                  R"(, "last_seen_journal_id": 0}}})", true},
      {"repeated key", "{" + good_settings + ", " + good_settings + "}", true},
      // a wrong reminder value alone resets only itself (StoreMend); beside other damage the store is damaged
      {"bad reminder time type beside a bad interval",
       R"({"settings": {"reminders": {"times": "16:30"}, "pollMinutes": "ten"}})", true},
      {"top-level array", "[]", true},
      {"trailing white space", "{" + good_settings + "} \n\t ", false},
      {"unlisted key", "{" + good_settings + R"(, "future": [1, 2])" + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qv_test::TempDir dir;
    write_text(dir / "store.json", c.text);
    LogCapture log;
    const StoreData s = load(dir / "store.json");
    EXPECT_EQ(read_text(dir / "store.json"), c.text);  // the file itself is left alone
    if (c.is_default) {
      EXPECT_EQ(s, StoreData{});
    } else {
      EXPECT_EQ(s.settings.poll_minutes, 10u);
      EXPECT_TRUE(s.settings.notifications);
    }
    // "{}" is a valid store that names no values: it loads as the default store too, but without a
    // copy and without a log line.
    const bool damaged = c.is_default && c.text != "{}";
    EXPECT_EQ(fs::exists(dir / "store.json.bad"), damaged);
    if (damaged) {
      EXPECT_EQ(read_text(dir / "store.json.bad"), c.text);
      EXPECT_NE(log.out.str().find("error qv_tray_lib::store: reading store failed, kept a copy as"), std::string::npos)
          << log.out.str();
    } else {
      EXPECT_EQ(log.out.str(), "");
    }
  }
}

// What a hostile hand or a broken disk can leave in the store: it loads as the
// default store (kept aside), or as what it holds, at once and without a crash.
TEST(Store, hostile_files_load_quickly_as_good_data_or_as_damaged) {
  // Brackets nested 100,000 deep and properly closed, so only the depth is unusual; a reader that
  // recurses per level could run out of stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  std::string users;
  // Yields "1":"u","2":"u" and so on up to 100000, with no key repeated, so this large object has
  // to load as good data.
  for (int i = 1; i <= 100'000; ++i) users += (i > 1 ? ",\"" : "\"") + std::to_string(i) + "\":\"u\"";
  const LoadCase cases[] = {
      {"100,000 levels, last member", R"({"settings": {"pollMinutes": 10}, "x": )" + deep + "}", true},
      {"100,000 levels, sibling after", R"({"x": )" + deep + R"(, "settings": {"pollMinutes": 10}})", true},
      {"NUL before trailing garbage", std::string("{\"settings\":{\"pollMinutes\":9}}\0garbage", 38), true},
      {"100,000 keys", R"({"settings": {"pollMinutes": 10}, "lookups": {"users": {)" + users + "}}}", false},
      {"old marker spelling hides no repeat",
       R"({"settings": {"pollMinutes": 10}, "settings": {"pollMinutes": 10}, "\u0000dup": []})", true},
      {"old marker spelling invents no repeat", R"({"\u0000dup": ["settings"], "settings": {"pollMinutes": 10}})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qv_test::TempDir dir;
    write_text(dir / "store.json", c.text);
    LogCapture log;
    // The clock covers the load and the save together, so slow work in either one breaks the
    // limit.
    const auto start = std::chrono::steady_clock::now();
    const StoreData s = load(dir / "store.json");
    // Runs for damaged files too: the default store they load as must itself be savable.
    ASSERT_TRUE(save(dir / "saved.json", s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // quadratic: 20-30 s
    EXPECT_EQ(fs::exists(dir / "store.json.bad"), c.is_default);
    if (c.is_default) {
      EXPECT_EQ(s, StoreData{});
      continue;
    }
    EXPECT_EQ(s.settings.poll_minutes, 10u);
    EXPECT_EQ(load(dir / "saved.json"), s);
  }
  qv_test::TempDir dir;
  // Index 3 is the case with 100,000 keys, so a case inserted before it has to move this index.
  // The size shows that no key was lost.
  write_text(dir / "store.json", cases[3].text);
  EXPECT_EQ(load(dir / "store.json").lookups.users.size(), 100'000u);
}

// The window's state is sorted at every depth on its way in and out.
TEST(Store, hostile_ui_state_loads_quickly_as_itself_or_as_empty) {
  qv_test::TempDir dir;
  const std::pair<std::string, bool> cases[] = {
      {"{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
      {std::string("{\"a\":\"1\"}\0{\"b\":2}", 16), false},
      {"{\"\\u0000dup\":[\"a\"],\"a\":\"1\"}", true},
  };
  // The second member says whether the text reads. One that does not comes back as an empty value,
  // not as an error.
  for (const auto& [text, reads] : cases) {
    write_text(dir / "ui-tray.json", text);
    const json::Value state = load_ui_state(dir.path());
    EXPECT_EQ(state.empty(), !reads) << text.substr(0, 40);
  }
  std::string keys = "{";
  // Keys are written from k100000 down to k1, the reverse of what is wanted, so sorting has real
  // work to do.
  for (int i = 100'000; i > 0; --i) keys += (i < 100'000 ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  write_text(dir / "ui-tray.json", keys + "}");
  const auto start = std::chrono::steady_clock::now();
  const json::Value state = load_ui_state(dir.path());
  ASSERT_TRUE(save_ui_state(dir.path(), state));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // quadratic: 20-30 s
  EXPECT_EQ(state.size(), 100'000u);
  // Keys sort as text, not by number; k1 comes first because it is a prefix of k10, k100 and the
  // others that start with it.
  EXPECT_EQ(state.begin().key(), "k1");
}

TEST(Store, null_optional_values_load_as_absent) {
  qv_test::TempDir dir;
  write_text(dir / "store.json", R"({"me": null, "last_sync": null, "base_url": null, "widget": null,
                                     "settings": {"plan": false}})");
  const StoreData s = load(dir / "store.json");
  // The default is true, so false proves the file was read and that the nulls did not send it to
  // the default store. Null is allowed for these four, while for settings, issues and
  // baseline_done it makes the file damaged.
  EXPECT_FALSE(s.settings.plan);
  EXPECT_FALSE(s.me || s.last_sync || s.base_url || s.widget);
}

TEST(Store, reminder_times_and_end_of_day_read_through_their_own_rules) {
  qv_test::TempDir dir;
  write_text(dir / "store.json",
             R"({"settings": {"reminders": {"times": ["08:00", "16:30", "08:00", "soon"]}},
                 "time": {"sent": {"endOfDay": "2024-05-06"}}})");
  StoreData s = load(dir / "store.json");
  // The second "08:00" and the unreadable "soon" are dropped one by one; the rest of the list
  // stays and is not reset to 16:30.
  EXPECT_EQ(s.settings.reminders.times, (std::vector<std::string>{"08:00", "16:30"}));
  ASSERT_TRUE(save(dir / "store.json", s));
  const std::string text = read_text(dir / "store.json").value();
  // A bare date stands for the last second of that day, so 2024-05-06 is read as a moment and
  // saved as 2024-05-06T23:59:59.
  EXPECT_NE(text.find(R"("sent":{"gaps":null,"endOfDay":"2024-05-06T23:59:59"})"), std::string::npos) << text;
}

TEST(Store, save_writes_every_key_compactly_and_round_trips) {
  qv_test::TempDir dir;
  // Neither app nor data exists yet, so the save has to create both directories.
  const fs::path path = dir / "app" / "data" / "store.json";
  StoreData s;
  ASSERT_TRUE(save(path, s));
  const std::string empty = read_text(path).value();
  EXPECT_TRUE(empty.starts_with(
      R"({"settings":{"pollMinutes":3,"notifications":true,"launchAtLogin":true,"hideNames":true,"roles":[],)"
      R"("reminders":{"on":true,"times":["16:30"]},"plan":true},"me":null,"lookups":{)"))
      << empty;
  // Absent values are written as null and empty ones as [] or {}, so every key is in the file even
  // for a default store.
  EXPECT_TRUE(empty.ends_with(
      R"("issues":{},"needs_you":[],"baseline_done":false,"last_sync":null,)"
      R"("time":{"sent":{"gaps":null,"endOfDay":null},"earlier":[],"today":[]},"base_url":null,"widget":null})"))
      << empty;

  s.settings.poll_minutes = 10;
  s.settings.roles = {model::RoleRule{3, 4}};
  s.me = model::Me{5, "alice", "Alice"};
  // Ticket 10 goes in before 9 to show that the written order does not depend on the order of
  // insertion.
  s.issues[10] = record(10, {7, 3}, 3);
  s.issues[9] = record(9);
  s.issues[10].accepted_journal_id = 7;
  s.needs_you = {10, 9};
  s.baseline_done = true;
  s.last_sync = "2025-01-06T10:00:00Z";
  s.base_url = "https://t.example";
  s.widget = Widget{10.5, -3};
  s.time.earlier.push_back({qv_core::dates::parse_date("2025-01-03").value(), 4.0, 4.0});
  ASSERT_TRUE(save(path, s));
  const std::string text = read_text(path).value();
  // Ids are ordered as numbers; ordered as text, "10" would come before "9".
  EXPECT_LT(text.find(R"("9":{"issue")"), text.find(R"("10":{"issue")"));
  EXPECT_NE(text.find(R"("needs_you":[9,10])"), std::string::npos);
  // The position holds floating-point numbers, so the whole number -3 is written as -3.0.
  EXPECT_NE(text.find(R"("widget":{"x":10.5,"y":-3.0})"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(load(path), s);
  EXPECT_FALSE(fs::exists(dir / "app" / "data" / "store.json.tmp"));
}

TEST(Store, unlisted_keys_are_gone_after_the_next_save) {
  qv_test::TempDir dir;
  write_text(dir / "store.json", R"({"future": 1})");
  // load ignores the unknown key and save writes only what StoreData holds, so "future" has
  // nowhere to survive.
  ASSERT_TRUE(save(dir / "store.json", load(dir / "store.json")));
  EXPECT_EQ(read_text(dir / "store.json").value().find("future"), std::string::npos);
}

TEST(Store, failed_save_keeps_the_old_file_and_leaves_no_temporary_file) {
  qv_test::TempDir dir;
  fs::create_directories(dir / "store.json" / "inside");  // the rename cannot replace it
  auto r = save(dir / "store.json", StoreData{});
  ASSERT_FALSE(r);
  // The caller gets a text to show or log, not just a failed result.
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_FALSE(fs::exists(dir / "store.json.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "store.json" / "inside"));

  // A plain file stands where the directory should be, so this save fails before there is a place
  // to write to, unlike the one above, which fails at the rename.
  write_text(dir / "plain", "a file");
  EXPECT_FALSE(save(dir / "plain" / "store.json", StoreData{}));  // directory cannot be made
}

TEST(Store, forget_server_keeps_only_settings_without_roles_and_the_widget) {
  StoreData s;
  s.settings.poll_minutes = 10;
  s.settings.reminders.on = false;
  s.settings.roles = {model::RoleRule{1, 2}, model::RoleRule{3, 4}};
  s.widget = Widget{100, 200};
  // Fifty tickets with a journal each, so that leaving any one behind shows in the comparison.
  for (Id id = 1; id <= 50; ++id) s.issues[id] = record(id, {id * 10});
  s.me = model::Me{5, "alice", "Alice"};
  s.base_url = "https://old.example";
  s.baseline_done = true;
  s.needs_you = {1, 2};
  s.last_sync = "2025-01-06T10:00:00Z";
  s.lookups.statuses[1] = "New";
  s.time.sent.gaps = qv_core::dates::parse_date("2025-01-06");

  forget_server(s);

  // Starts as a default store and gets back only what may survive. The roles are missing on
  // purpose: they are the one part of the settings filled above that is cleared.
  StoreData expected;
  expected.settings.poll_minutes = 10;
  expected.settings.reminders.on = false;
  expected.widget = Widget{100, 200};
  EXPECT_EQ(s, expected);
}

TEST(Store, marks_follow_the_newest_journal) {
  StoreData s;
  // The newest journal, 9, is in the middle, so the mark has to come from the highest id and not
  // from the first or last entry.
  s.issues[1] = record(1, {4, 9, 2}, 2);
  s.issues[2] = record(2, {}, 5);  // no journals: the mark is set, not raised
  const StoreData before = s;
  // No ticket has id 3: an unknown id changes nothing and adds no empty record.
  mark_read(s, 3);
  EXPECT_EQ(s, before);
  mark_read(s, 1);
  EXPECT_EQ(s.issues[1].last_seen_journal_id, 9u);
  EXPECT_EQ(s.issues[2].last_seen_journal_id, 5u);
  mark_all_read(s);
  // Without journals the newest id counts as 0, so the mark falls from 5 to 0.
  EXPECT_EQ(s.issues[2].last_seen_journal_id, 0u);

  StoreData empty;
  mark_all_read(empty);
  EXPECT_EQ(empty, StoreData{});
}

TEST(Store, learn_builds_the_norms_and_forget_server_empties_them) {
  StoreData s;
  // One ticket whose status went from 1 to 2 about two days after it was created, which is enough
  // history for a norm by status.
  auto issue = model::read_issue(
      R"({"id":1,"project":{"id":1,"name":"P"},"tracker":{"id":2,"name":"Bug"},"status":{"id":2,"name":"Open"},)"
      R"("priority":{"id":2,"name":"Normal"},"author":{"id":5,"name":"Alice"},"subject":"S",)"
      R"("created_on":"2025-01-06T09:00:00Z","updated_on":"2025-01-08T10:00:00Z","journals":[)"
      R"({"id":3,"user":{"id":5,"name":"Alice"},"created_on":"2025-01-08T10:00:00Z",)"
      R"("details":[{"property":"attr","name":"status_id","old_value":"1","new_value":"2"}]}]})");
  ASSERT_TRUE(issue) << issue.error().message;
  s.issues[1] = IssueRecord{*issue, 0, 0};
  // With a resolved status given as 3, learn has to clear the learned 7 and not keep both.
  s.lookups.resolved_status_id = 3;
  s.lookups.learned_resolved_status_id = 7;  // a status named by the server wins

  learn(s);
  EXPECT_FALSE(s.norms.by_status.empty());
  EXPECT_FALSE(s.lookups.learned_resolved_status_id);

  forget_server(s);
  // Norms are derived from the tickets, so they have to go together with them.
  EXPECT_EQ(s.norms, qv_core::norms::Norms{});
}

TEST(Store, ui_state_is_an_object_with_sorted_keys) {
  qv_test::TempDir dir;
  // No file has been written yet; a missing one reads as an empty object, the same as the unusable
  // texts below.
  EXPECT_EQ(load_ui_state(dir.path()), json::Value::object());
  for (const char* text : {"[1, 2]", "not json", "", "\"text\""}) {
    write_text(dir / "ui-tray.json", text);
    EXPECT_EQ(load_ui_state(dir.path()), json::Value::object()) << text;
  }

  // The directory shared does not exist yet, so the save creates it. The keys go in as b, a and
  // are written as a, b.
  ASSERT_TRUE(save_ui_state(dir / "shared", json::parse(R"({"b": "1", "a": "2"})").value()));
  EXPECT_EQ(read_text(dir / "shared" / "ui-tray.json"), R"({"a":"2","b":"1"})");
  EXPECT_FALSE(fs::exists(dir / "shared" / "ui-tray.json.tmp"));

  // Here a repeated key is not damage as it is in the store: the last value wins, so k becomes
  // "2". Sorting also reaches the object inside the array, turning d, c into c, d.
  write_text(dir / "shared" / "ui-tray.json", R"({"z": {"y": 1, "x": [{"d": 1, "c": 2}]}, "k": "1", "k": "2"})");
  const json::Value state = load_ui_state(dir / "shared");
  EXPECT_EQ(json::dump(state), R"({"k":"2","z":{"x":[{"c":2,"d":1}],"y":1}})");
  ASSERT_TRUE(save_ui_state(dir / "shared", state));
  EXPECT_EQ(read_text(dir / "shared" / "ui-tray.json"), R"({"k":"2","z":{"x":[{"c":2,"d":1}],"y":1}})");
}

}  // namespace
