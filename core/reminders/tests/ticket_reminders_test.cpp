// The ticket reminder file and its store operations.
#include "reminders/ticket_reminders.hpp"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "base/tests/test_support.hpp"

namespace {

namespace tr = qv_core::ticket_reminders;
namespace dates = qv_core::dates;
namespace json = qv_core::json;
namespace habits = qv_core::habits;
using dates::OffsetTime;
using tr::Reminder;
using tr::Reminders;
using tr::Store;

// Keeps the written offset along with the instant, since the store writes times back with the
// offset they came with.
OffsetTime at(const char* rfc3339) { return *dates::parse_rfc3339(rfc3339); }

// Keeps the list's order, so comparisons with it check the order of the reminders too.
std::vector<std::uint64_t> ids(const Reminders& list) {
  std::vector<std::uint64_t> out;
  for (const auto& r : list) out.push_back(r.issue_id);
  return out;
}

// One stored reminder as the file holds it.
std::string stored(std::uint64_t id, const char* when, const std::string& more = "") {
  // Doubled braces are literal ones for fmt. The text in more comes after the known keys and may
  // name a known key, either to fill in one that is left out here, such as "notifiedAt", or to
  // repeat one on purpose.
  return fmt::format(R"({{"issueId": {}, "at": "{}", "setAt": "2026-03-02T08:00:00+01:00", "setIn": "zedodo",
    "subject": "Ticket {}", "project": "Ops"{}}})",
                     id, when, id, more.empty() ? "" : ", " + more);
}

// store() builds a new Store on the same directory at each call, so a result seen by a later call
// must have gone through the files. The helpers read and write the raw text beside the store,
// which lets a test set up states the store itself would not produce.
class ReminderStore : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return m_dir / "reminders.json"; }
  void write(const std::string& text) { qv_test::write_text(file(), text); }
  // top is placed beside "version" and "reminders" and is meant for extra keys at the top level.
  void write_list(const std::vector<std::string>& reminders, const std::string& top = "") {
    std::string list;
    for (const auto& r : reminders) list += (list.empty() ? "" : ",") + r;
    write(fmt::format(R"({{"version": 1, "reminders": [{}]{}}})", list, top.empty() ? "" : ", " + top));
  }
  std::string text() const { return qv_test::read_text(file()); }
  json::Value read() const { return *json::parse(text()); }
  Store store() const { return Store(m_dir.path()); }
  // Loads the noted habits from the same directory. No habits file yet reads as an empty list and
  // not as an error.
  std::vector<habits::Entry> noted() const { return store().habits().load().value(); }
  std::filesystem::file_time_type mtime() const { return std::filesystem::last_write_time(file()); }

  qv_test::TempDir m_dir;
  // The three quarters of a second are there on purpose: they show which times are cut to whole
  // seconds when written and which comparisons use the full instant.
  const OffsetTime m_now = at("2026-03-02T10:00:00.750+01:00");
};

// Compares the whole text, so key order, indentation and the explicit nulls are all part of the
// file's format. "setAt" loses the .750 of m_now.
TEST_F(ReminderStore, the_first_set_creates_the_file_with_one_plain_reminder) {
  auto set = store().set_noted(7, at("2026-03-02T16:30:00+01:00"), "Fix login", "Ops", "tray", m_now);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(text(), R"({
  "version": 1,
  "reminders": [
    {
      "issueId": 7,
      "at": "2026-03-02T16:30:00+01:00",
      "setAt": "2026-03-02T10:00:00+01:00",
      "setIn": "tray",
      "subject": "Fix login",
      "project": "Ops",
      "notifiedAt": null,
      "seenAt": null
    }
  ]
})");
  // Nothing was stored for ticket 7 before, so there was no due reminder to push and no habit is
  // noted.
  EXPECT_TRUE(noted().empty());
}

// A missing version, a repeated key, an explicit null for "unlessChanged", missing fields, an
// unreadable time, trailing text and a wrong top-level type each make the load fail. The
// operations must report that before they write anything, or the user's reminders would be
// replaced by a fresh list.
TEST_F(ReminderStore, a_damaged_file_fails_every_operation_and_stays_untouched) {
  const std::vector<std::string> damaged = {
      R"({"reminders": []})",
      R"({"version": 1, "reminders": [)" + stored(1, "2026-03-02T09:00:00Z", R"("issueId": 2)") + "]}",
      R"({"version": 1, "reminders": [)" + stored(1, "2026-03-02T09:00:00Z", R"("unlessChanged": null)") + "]}",
      R"({"version": 1, "reminders": [{"issueId": 1, "at": "2026-03-02T09:00:00Z"}]})",
      R"({"version": 1, "reminders": [)" + stored(1, "soon") + "]}",
      R"({"version": 1} trailing)",
      R"([1])",
  };
  for (const auto& bad : damaged) {
    SCOPED_TRACE(bad);
    write(bad);
    EXPECT_FALSE(store().load());
    EXPECT_FALSE(store().set_noted(1, m_now, "s", "p", "tray", m_now));
    EXPECT_FALSE(store().clear_noted(1, m_now));
    EXPECT_FALSE(store().mark_seen(1, m_now));
    EXPECT_FALSE(store().take_to_notify(m_now));
    EXPECT_FALSE(store().drop_changed([](std::uint64_t) { return std::nullopt; }));
    // Checked after the operations have run: the bytes are the same, the file was not moved aside,
    // and no habit was noted for an action that failed.
    EXPECT_EQ(text(), bad);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "reminders.json.bad"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "habits.json")) << "nothing noted";
  }
  // A missing "reminders" is an empty list, in contrast to the missing "version" above.
  write(R"({"version": 1})");
  EXPECT_TRUE(store().load()->reminders.empty());
}

// Setting a ticket that has a reminder replaces it where it stands. "notifiedAt" and "seenAt" go
// back to null so that the reminder can fire again, and "unlessChanged" is removed, while keys the
// store does not know are carried over.
TEST_F(ReminderStore, setting_a_ticket_again_keeps_its_place_and_kept_keys_and_starts_it_afresh) {
  write_list({stored(1, "2026-03-02T09:00:00+01:00",
                     R"("notifiedAt": "2026-03-02T09:00:05+01:00", "seenAt": "2026-03-02T09:10:00+01:00",
                        "unlessChanged": true, "zeta": {"b": 1, "a": [2]}, "alpha": 1)"),
              stored(2, "2026-03-01T09:00:00+01:00")},
             R"("top": "kept")");
  auto set = store().set_noted(1, at("2026-03-03T09:00:00+01:00"), "New subject", "New project", "tray", m_now);
  ASSERT_TRUE(set);
  EXPECT_EQ(ids(*set), (std::vector<std::uint64_t>{1, 2}));
  const json::Value first = read()["reminders"][0];
  // The unknown keys follow the known ones in ascending order, so "alpha" comes before "zeta"
  // although the file had them the other way round. Keys inside their values are sorted as well.
  EXPECT_EQ(json::keys_of(first), (std::vector<std::string>{"issueId", "at", "setAt", "setIn", "subject", "project",
                                                            "notifiedAt", "seenAt", "alpha", "zeta"}));
  EXPECT_EQ(first["at"], "2026-03-03T09:00:00+01:00");
  EXPECT_EQ(first["setIn"], "tray");
  EXPECT_TRUE(first["notifiedAt"].is_null());
  EXPECT_TRUE(first["seenAt"].is_null());
  EXPECT_EQ(json::dump(first["zeta"]), R"({"a":[2],"b":1})");
  EXPECT_EQ(read()["top"], "kept");
  // the reminder was due, so the user pushed it
  ASSERT_EQ(noted().size(), 1u);
  EXPECT_EQ(noted()[0].kind, habits::HabitKind::snoozed);
  EXPECT_EQ(dates::format_offset_time(noted()[0].at), "2026-03-02T10:00:00+01:00");

  // A new ticket goes to the end even though its time is the earliest but one. That time is
  // already past, but what matters for a habit is the reminder replaced, and there was none.
  auto appended = store().set_noted(3, at("2026-03-01T08:00:00+01:00"), "s", "p", "tray", m_now);
  EXPECT_EQ(ids(*appended), (std::vector<std::uint64_t>{1, 2, 3})) << "appended whatever its time";
  EXPECT_EQ(noted().size(), 1u) << "no reminder of ticket 3 was due";
}

// Due includes the exact moment: a reminder at 10:00:00.750 counts at that same instant, while one
// at 10:00:01, a quarter of a second later, does not.
TEST_F(ReminderStore, set_notes_a_snooze_only_for_a_due_reminder) {
  struct Case {
    const char* reminder_at;
    bool snoozed;
  };
  const Case cases[] = {{"2026-03-02T10:00:00.750+01:00", true}, {"2026-03-02T09:59:00+01:00", true},
                        {"2026-03-02T10:00:01+01:00", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reminder_at);
    // Starts the count from zero for each case; otherwise the snoozes of earlier cases would add
    // up.
    std::filesystem::remove(m_dir / "habits.json");
    write_list({stored(5, c.reminder_at)});
    ASSERT_TRUE(store().set_noted(5, at("2026-03-04T09:00:00+01:00"), "s", "p", "tray", m_now));
    EXPECT_EQ(noted().size(), c.snoozed ? 1u : 0u);
  }
}

// Both reminders of ticket 1 lie ahead, so removing them notes nothing. Ticket 2's was due at
// 9:00, so clearing it counts as done.
TEST_F(ReminderStore, clear_notes_done_only_for_a_due_reminder_and_always_writes) {
  write_list({stored(1, "2026-03-02T11:00:00+01:00"), stored(2, "2026-03-02T09:00:00+01:00"),
              stored(1, "2026-03-05T11:00:00+01:00")});
  auto cleared = store().clear_noted(1, m_now);
  EXPECT_EQ(ids(*cleared), std::vector<std::uint64_t>{2}) << "every reminder of the ticket goes";
  EXPECT_TRUE(noted().empty());
  cleared = store().clear_noted(2, m_now);
  EXPECT_TRUE(cleared->empty());
  ASSERT_EQ(noted().size(), 1u);
  EXPECT_EQ(noted()[0].kind, habits::HabitKind::reminder_done);

  // Sets the file's time an hour back, so that a write shows up even where the file system's clock
  // is too coarse to tell two quick writes apart.
  std::filesystem::last_write_time(file(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = mtime();
  // Ticket 9 has no reminder, yet the file is written again.
  EXPECT_TRUE(store().clear_noted(9, m_now)->empty());
  EXPECT_NE(mtime(), before);
}

// Marking a reminder that is not due yet succeeds and changes nothing in it. A second call at noon
// keeps the first moment, so "seenAt" tells when the reminder was first seen.
TEST_F(ReminderStore, mark_seen_marks_the_first_due_unseen_reminder_once) {
  write_list({stored(1, "2026-03-02T11:00:00+01:00"), stored(2, "2026-03-02T09:00:00+01:00")});
  auto future = store().mark_seen(1, m_now);
  EXPECT_FALSE((*future)[0].seen_at);
  auto seen = store().mark_seen(2, m_now);
  ASSERT_TRUE((*seen)[1].seen_at);
  EXPECT_EQ(dates::format_offset_instant(*(*seen)[1].seen_at), "2026-03-02T10:00:00+01:00");
  auto again = store().mark_seen(2, at("2026-03-02T12:00:00+01:00"));
  EXPECT_EQ((*again)[1].seen_at->instant, (*seen)[1].seen_at->instant);
  EXPECT_FALSE((*again)[1].notified_at) << "seeing is not notifying";
}

// At 10:05 tickets 1, 2 and 3 are due; 4 is still ahead and 5 was notified before. Tickets 2 and 3
// name the same instant, 10:00+01:00 and 09:00Z, and stay in file order, followed by ticket 1 at
// 10:05. The sorting concerns the returned list alone: index 0 in the file is still ticket 1.
TEST_F(ReminderStore, take_to_notify_marks_the_due_ones_once_sorted_by_their_time) {
  write_list({stored(1, "2026-03-02T10:05:00+01:00"), stored(2, "2026-03-02T10:00:00+01:00"),
              stored(3, "2026-03-02T09:00:00Z"), stored(4, "2026-03-02T11:00:00+01:00"),
              stored(5, "2026-03-02T08:00:00+01:00", R"("notifiedAt": "2026-03-02T08:00:10+01:00")")});
  const OffsetTime now = at("2026-03-02T10:05:00+01:00");
  auto taken = store().take_to_notify(now);
  ASSERT_TRUE(taken);
  EXPECT_EQ(ids(*taken), (std::vector<std::uint64_t>{2, 3, 1}));
  for (const auto& r : *taken) EXPECT_EQ(dates::format_offset_instant(*r.notified_at), "2026-03-02T10:05:00+01:00");
  EXPECT_EQ(read()["reminders"][0]["notifiedAt"], "2026-03-02T10:05:00+01:00");
  EXPECT_TRUE(read()["reminders"][3]["notifiedAt"].is_null());

  std::filesystem::last_write_time(file(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = mtime();
  // The marks written by the first call are what keep the same reminders from being notified
  // twice.
  EXPECT_TRUE(store().take_to_notify(now)->empty());
  EXPECT_EQ(mtime(), before) << "nothing to take: no write";
}

// A reminder is void when it has "unlessChanged", has not been notified, and its ticket changed
// strictly after "setAt". Here "setAt" is 08:00+01:00, that is 07:00:00Z, so a change at 07:00:01Z
// voids ticket 1 and one at 07:00:00Z leaves ticket 2. An unknown ticket or an unreadable change
// time keeps the reminder.
TEST_F(ReminderStore, drop_changed_removes_only_void_reminders) {
  const std::string unless = R"("unlessChanged": true)";
  write_list({
      stored(1, "2026-03-03T09:00:00+01:00", unless),  // changed a second after setAt: void
      stored(2, "2026-03-03T09:00:00+01:00", unless),  // changed exactly at setAt
      stored(3, "2026-03-03T09:00:00+01:00", unless + R"(, "notifiedAt": "2026-03-02T09:00:00+01:00")"),
      stored(4, "2026-03-03T09:00:00+01:00", unless),  // not stored
      stored(5, "2026-03-03T09:00:00+01:00", unless),  // a text that does not parse
      stored(6, "2026-03-03T09:00:00+01:00"),          // no "unlessChanged"
  });
  const std::map<std::uint64_t, std::string> changed = {{1, "2026-03-02T07:00:01Z"}, {2, "2026-03-02T07:00:00Z"},
                                                        {3, "2026-03-02T09:00:00Z"}, {5, "yesterday"},
                                                        {6, "2026-03-02T09:00:00Z"}};
  auto look_up = [&](std::uint64_t id) -> std::optional<std::string> {
    auto it = changed.find(id);
    if (it == changed.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(store().drop_changed(look_up), 1u);
  EXPECT_EQ(ids(store().load()->reminders), (std::vector<std::uint64_t>{2, 3, 4, 5, 6}));

  // With nothing left to drop, the file must not be touched.
  std::filesystem::last_write_time(file(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = mtime();
  EXPECT_EQ(store().drop_changed(look_up), 0u);
  EXPECT_EQ(mtime(), before);
}

TEST_F(ReminderStore, unknown_keys_survive_every_change_written_after_the_known_ones_in_ascending_order) {
  // The version is 7, so the check also shows that the store writes back the number it read and
  // not its own 1.
  write(R"({"zz": 1, "version": 7, "aa": {"y": 1, "x": 2}, "reminders": [)" +
        stored(1, "2026-03-02T09:00:00+01:00", R"("unlessChanged": true, "later": 2, "early": 1)") + "]}");
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const json::Value v = read();
    EXPECT_EQ(json::keys_of(v), (std::vector<std::string>{"version", "reminders", "aa", "zz"}));
    EXPECT_EQ(v["version"], 7);
    EXPECT_EQ(json::dump(v["aa"]), R"({"x":2,"y":1})");
    const auto keys = json::keys_of(v["reminders"][0]);
    // Compares just the last two keys, because the known ones before them differ between steps:
    // "unlessChanged" is there until the ticket is set again.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()), (std::vector<std::string>{"early", "later"}));
  };
  store().mark_seen(1, m_now);
  check("mark_seen");
  // Has to come before drop_changed. Once notified, the reminder survives the change reported for
  // 2027; without this step it would be dropped and the check would find no reminder at index 0.
  store().take_to_notify(m_now);
  check("take_to_notify");
  store().drop_changed([](std::uint64_t) { return std::string("2027-01-01T00:00:00Z"); });
  check("drop_changed (notified: kept)");
  store().set_noted(1, m_now, "s", "p", "tray", m_now);
  check("set");
  EXPECT_EQ(json::dump(tr::list_json(store().load()->reminders)[0]["early"]), "1") << "the window's list too";
}

// A zero offset is written as Z, and fractions with three, six or nine digits: .5 becomes .500,
// .1234 becomes .123400, and .000 disappears. Lower-case t and z are read but written in upper
// case.
TEST_F(ReminderStore, times_are_written_back_in_their_written_form) {
  struct Case {
    const char* read;
    const char* written;
  };
  const Case cases[] = {
      {"2026-03-02T09:00:00+00:00", "2026-03-02T09:00:00Z"},
      {"2026-03-02T09:00:00.5-05:30", "2026-03-02T09:00:00.500-05:30"},
      {"2026-03-02T09:00:00.000+01:00", "2026-03-02T09:00:00+01:00"},
      {"2026-03-02T09:00:00.123456789+14:00", "2026-03-02T09:00:00.123456789+14:00"},
      {"2026-03-02T09:00:00.1234-02:00", "2026-03-02T09:00:00.123400-02:00"},
      {"2026-03-02t09:00:00z", "2026-03-02T09:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    write_list({stored(1, c.read)});
    // Ticket 9 is not in the list; the call is there to make the store write the file again, which
    // brings ticket 1's time into its written form.
    ASSERT_TRUE(store().mark_seen(9, m_now));
    EXPECT_EQ(read()["reminders"][0]["at"], c.written);
  }
  // the caller's "at" is kept exactly
  store().set_noted(2, at("2026-03-09T09:00:00.25-03:00"), "s", "p", "tray", m_now);
  EXPECT_EQ(read()["reminders"][1]["at"], "2026-03-09T09:00:00.250-03:00");
}

// These years lie outside 1677 to 2262, the span that a signed 64-bit count of nanoseconds since
// 1970 can hold. They must still read, compare correctly with now, and come back as the same text.
TEST_F(ReminderStore, a_peers_dates_of_any_year_read_and_are_written_back_unchanged) {
  struct Case {
    const char* when;
    bool due;
  };
  const Case cases[] = {
      {"1500-03-02T09:00:00+01:00", true},
      {"0000-01-01T00:00:00+01:00", true},  // the year before 0000 in UTC
      {"2300-03-02T09:00:00.500Z", false},
      {"9999-12-31T23:59:59-05:00", false},  // the year after 9999 in UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    write_list({stored(1, c.when, fmt::format(R"("notifiedAt": "{}")", c.when))});
    auto loaded = store().load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->reminders.at(0).due(m_now.instant), c.due);
    // Setting another ticket forces a rewrite, so ticket 1 goes through reading and writing
    // without being changed itself.
    ASSERT_TRUE(store().set_noted(2, m_now, "s", "p", "tray", m_now));
    EXPECT_EQ(read()["reminders"][0]["at"], c.when);
    EXPECT_EQ(read()["reminders"][0]["notifiedAt"], c.when);
  }
}

// The list returned by an operation must equal the one a later load gives, so that callers can
// compare the two to see whether anything changed. Kept values are where this could break: the
// file gets their keys sorted, and the order in which they were read must not count.
TEST_F(ReminderStore, a_changed_list_compares_equal_to_the_file_read_back) {
  // kept values as a peer may write them: object keys in any order, nested too
  const std::string kept[] = {R"("extra": {"b": 1, "a": 2})", R"("extra": [{"z": {"y": 1, "x": 2}, "c": 3}])",
                              R"("extra": {"a": 1})"};
  for (const auto& k : kept) {
    SCOPED_TRACE(k);
    write_list({stored(1, "2026-03-02T09:00:00+01:00", k)}, R"("top": {"b": 1, "a": 2})");
    const auto changed = store().set_noted(2, m_now, "s", "p", "tray", m_now);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, store().load()->reminders);
  }
}

// A reminder at exactly now is due and counts, and so does the notified one at 08:00Z, because
// notifying is not seeing. The seen one and the one a second ahead are left out, which gives 2.
TEST(TicketReminders, due_unseen_counts_due_reminders_not_yet_seen) {
  const OffsetTime now = at("2026-03-02T10:00:00+01:00");
  auto reminder = [](const char* when) {
    Reminder r;
    r.at = at(when);
    return r;
  };
  Reminders list{reminder("2026-03-02T10:00:00+01:00"), reminder("2026-03-02T08:00:00Z"),
                 reminder("2026-03-02T07:00:00Z"), reminder("2026-03-02T10:00:01+01:00")};
  list[1].notified_at = now;
  list[2].seen_at = now;
  EXPECT_EQ(tr::due_unseen(list, now.instant), 2u);
  EXPECT_EQ(tr::due_unseen({}, now.instant), 0u);
}

// 10:00+01:00 and 09:00Z are the same moment and compare equal despite their different text.
// "seenAt" and the kept unknown keys do take part in the comparison.
TEST(TicketReminders, lists_compare_times_as_instants) {
  Reminder a;
  a.at = at("2026-03-02T10:00:00+01:00");
  Reminder b = a;
  b.at = at("2026-03-02T09:00:00Z");
  EXPECT_EQ(a, b);
  b.seen_at = a.at;
  EXPECT_NE(a, b);
  b = a;
  b.extra["x"] = 1;
  EXPECT_NE(a, b);
}

}  // namespace
