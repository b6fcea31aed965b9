/*
 * Pins what the snapshot functions make of a store: the rows, waits, sprint, short days and days
 * off that build() gathers, the exact JSON that write() produces, and the answers of found,
 * your_move, assigned_open and the ticket detail. Tickets start as JSON text, pass through
 * Issue::from_json and are put into a StoreData with a seen and an accepted journal mark. User 7
 * is the one signed in throughout. Day counts depend on the process-wide zone and calendar, which
 * the Snapshot fixture sets before each of its tests and resets afterwards, while the clock is
 * handed to each call.
 */
#include "state/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "calendar/calendar.hpp"
#include "markup/mention.hpp"
#include "markup/sanitize.hpp"
#include "plan/briefing.hpp"
#include "state/poll.hpp"

namespace {

using namespace qv_tray_lib::snapshot;
namespace store = qv_tray_lib::store;
namespace model = qv_core::model;
namespace dates = qv_core::dates;
namespace calendar = qv_core::calendar;
namespace json = qv_core::json;

// The detail of the stored ticket `id` in one go, as a command builds it.
std::optional<IssueDetail> detail(const store::StoreData& store, Id id, std::string_view base_url, bool polish,
                                  Nanos now) {
  // The work is split in two: detail_copy needs the store and the clock, while the second step
  // needs just the copy and the server address. An empty copy means that there is no user or that
  // the ticket is not stored.
  auto copy = detail_copy(store, id, polish, now);
  if (!copy) return std::nullopt;
  // The qualified name selects the library function; this helper has the same name.
  return qv_tray_lib::snapshot::detail(*copy, base_url);
}

// A literal that does not parse fails the test and names the text, then goes on with a default
// value instead of dereferencing an empty result. day() works the same way.
dates::Nanos at(std::string_view text) {
  const auto t = dates::parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t ? t->instant : dates::Nanos{};
}

dates::Date day(std::string_view text) {
  const auto d = dates::parse_date(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(dates::Date{});
}

// A ticket as the server sends it: the fixed members below, replaced or
// completed by the members of `extra` (text starting with ",").
model::Issue ticket(std::uint64_t id, const std::string& extra) {
  auto base = json::parse(fmt::format(
      R"({{"id": {}, "project": {{"id": 1, "name": "Apollo"}}, "tracker": {{"id": 2, "name": "Bug"}},)"
      R"( "status": {{"id": 1, "name": "New"}}, "priority": {{"id": 2, "name": "Normal"}},)"
      R"( "author": {{"id": 5, "name": "Alice"}}, "subject": "Ticket {}",)"
      R"( "created_on": "2025-03-03T09:00:00Z", "updated_on": "2025-03-03T09:00:00Z"}})",
      id, id));
  // Drops the leading comma so that the members form an object of their own. The comma is there
  // because callers join several fragments, such as an assignee followed by a status.
  const std::string more_text = extra.empty() ? "{}" : "{" + extra.substr(1) + "}";
  auto more = json::parse(more_text);
  EXPECT_TRUE(base && more) << more_text;
  // EXPECT_TRUE does not stop the function, so without this return a failed parse would be
  // dereferenced below.
  if (!base || !more) return {};
  // Members are replaced whole and at the top level only: an assignee or status in extra must
  // bring both its id and its name.
  for (auto it = more->begin(); it != more->end(); ++it) (*base)[it.key()] = it.value();
  auto issue = model::Issue::from_json(*base);
  EXPECT_TRUE(issue) << (issue ? "" : issue.error().message) << "\n" << more_text;
  return issue.value_or(model::Issue{});
}

// A journal as the server sends it.
std::string journal(std::uint64_t id, std::uint64_t user, const char* name, const char* created, const char* notes,
                    const std::string& details = "") {
  // A null pointer writes the JSON value null, while an empty string writes empty notes; the two
  // are different inputs for the code under test. Notes are not escaped, so a line break has to be
  // passed as a backslash and an n. Several details may be given in one string, joined by commas.
  return fmt::format(R"({{"id": {}, "user": {{"id": {}, "name": "{}"}}, "notes": {}, "created_on": "{}",)"
                     R"( "details": [{}]}})",
                     id, user, name, notes ? fmt::format("\"{}\"", notes) : "null", created, details);
}

// The ids are sent as strings and carry no names; the names shown to the user come from the status
// table in lookups().
std::string status_change(int from, int to) {
  return fmt::format(R"({{"property": "attr", "name": "status_id", "old_value": "{}", "new_value": "{}"}})", from, to);
}

// Fixtures make a ticket the user's by giving it assignee or author 7, and address the user in a
// note by the login, as @jan.
const model::Me k_jan{7, "jan", "Jan Nowak"};

// The server's look-up tables of the fixtures: New 1 (initial), In Progress 2,
// Resolved 3, Closed 5.
model::Lookups lookups() {
  // Resolved is kept out of closed_status_ids on purpose of the checks that treat it separately: a
  // resolved ticket counts as finished through resolved_status_id alone. In priority_order Normal
  // comes before High, so a change from 2 to 3 is a raise.
  model::Lookups l;
  l.statuses = {{1, "New"}, {2, "In Progress"}, {3, "Resolved"}, {5, "Closed"}};
  l.closed_status_ids = model::IdSet{5};
  l.initial_status_id = 1;
  l.resolved_status_id = 3;
  l.priorities = {{2, "Normal"}, {3, "High"}};
  l.priority_order = {2, 3};
  l.users = {{5, "Alice"}, {7, "Jan Nowak"}, {8, "Bob"}};
  l.logins = {{5, "alice"}, {7, "jan"}, {8, "bob"}};
  return l;
}

// A user and look-up tables but no tickets, no role rules and no marks, so a test adds just what
// it examines.
store::StoreData signed_in() {
  store::StoreData s;
  s.me = k_jan;
  s.lookups = lookups();
  return s;
}

// The marks are journal ids: news up to seen is read, and a reason up to accepted is noted. Zero
// means that no mark is set. Putting the same id again replaces the record, marks included.
void put(store::StoreData& s, model::Issue issue, std::uint64_t seen = 0, std::uint64_t accepted = 0) {
  const auto id = issue.id;
  s.issues[id] = store::IssueRecord{std::move(issue), seen, accepted};
}

// Keeps the order of the rows, which is what the comparisons check.
std::vector<std::uint64_t> ids(const std::vector<Item>& items) {
  std::vector<std::uint64_t> out;
  for (const Item& i : items) out.push_back(i.id);
  return out;
}

// Warsaw time and a calendar whose only holiday is Friday 2025-03-14; the
// clock of most tests is Wednesday 2025-03-12 11:00 local.
class Snapshot : public ::testing::Test {
 protected:
  // Both settings hold for the whole process. Without the zone, today could be another date;
  // without the holiday, each count across 14 March would be one higher.
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    calendar::Calendar cal;
    cal.holidays = calendar::Days{{day("2025-03-14")}};
    calendar::set(cal);
  }
  void TearDown() override {
    dates::set_local_zone("");
    calendar::set(calendar::Calendar{});
  }

  // This runs before SetUp has set the zone, which does no harm because the text carries its own
  // offset.
  const dates::Nanos m_now = at("2025-03-12T10:00:00Z");
};

// ---- The golden queue -------------------------------------------------------------

// One of each: a move (stalled, due soon), an update by someone else, the
// user's work in progress with a sprint ending, and three rest rows, one a
// noted closed child with every optional key, whose parent the user waits on.
store::StoreData golden_store() {
  store::StoreData s = signed_in();
  // The short days below appear in the snapshot only while this reminder is on.
  s.settings.reminders.on = true;
  s.time.earlier = {qv_core::reminders::ShortDay{day("2025-03-10"), 4.5, 3.5}};
  s.needs_you = {101};

  put(s, ticket(101, R"(, "subject": "Login page crashes", "priority": {"id": 3, "name": "High"},
                        "assigned_to": {"id": 7, "name": "Jan Nowak"}, "due_date": "2025-03-17",
                        "created_on": "2025-03-07T09:00:00Z", "updated_on": "2025-03-10T08:00:00Z",
                        "journals": [)" + journal(1001, 5, "Alice", "2025-03-10T08:00:00Z", "<p>Please look at this</p>") +
                        "]"));
  put(s, ticket(102, R"(, "subject": "Export to CSV", "author": {"id": 7, "name": "Jan Nowak"},
                        "assigned_to": {"id": 8, "name": "Bob"}, "status": {"id": 2, "name": "In Progress"},
                        "updated_on": "2025-03-11T12:00:00Z", "journals": [)" +
                        journal(1002, 8, "Bob", "2025-03-11T12:00:00Z", nullptr, status_change(1, 2)) + "]"));
  // The user's own journal is marked as seen, so the row has no unread part and can reach the
  // progress bucket.
  put(s,
      ticket(103, R"(, "subject": "Refactor session store", "author": {"id": 7, "name": "Jan Nowak"},
                     "assigned_to": {"id": 7, "name": "Jan Nowak"}, "status": {"id": 2, "name": "In Progress"},
                     "easy_sprint": {"id": 12, "name": "Sprint 12", "due_date": "2025-03-13"},
                     "updated_on": "2025-03-11T15:00:00Z", "journals": [)" +
                     journal(1003, 7, "Jan Nowak", "2025-03-11T15:00:00Z", "<p>Started</p>", status_change(1, 2)) + "]"),
      1003);
  // The note's time carries a +01:00 offset, unlike the others, so that the expected text can
  // prove the conversion to UTC.
  put(s,
      ticket(104, R"(, "subject": "Server certificate renewal", "assigned_to": {"id": 8, "name": "Bob"},
                     "updated_on": "2025-03-06T10:00:00Z", "journals": [)" +
                     journal(1004, 7, "Jan Nowak", "2025-03-06T11:00:00+01:00", "<p>Bob, can you renew it?</p>") + "]"),
      1004);
  // Both marks stand at the newest journal, which makes the row noted and read. The status change
  // on this child is by user 5, while the parent is held by user 8, so it does not end the wait on
  // ticket 104.
  put(s,
      ticket(105, R"(, "subject": "Renew staging certificate", "parent": {"id": 104},
                     "assigned_to": {"id": 5, "name": "Alice"}, "status": {"id": 5, "name": "Closed"},
                     "easy_sprint": {"id": 12, "name": "Sprint 12", "due_date": "2025-03-13"},
                     "easy_story_points": 3, "estimated_hours": 2.5, "updated_on": "2025-03-07T09:00:00Z",
                     "journals": [)" +
                     journal(1006, 5, "Alice", "2025-03-07T09:00:00Z", nullptr, status_change(1, 5)) + "]"),
      1006, 1006);
  // No assignee and no journals: this row covers the null assignee, reason and unread values.
  put(s, ticket(106, R"(, "subject": "Old question", "author": {"id": 8, "name": "Bob"})"));
  return s;
}

TEST_F(Snapshot, golden_queue_is_written_byte_for_byte) {
  const store::StoreData s = golden_store();
  qv_tray_lib::snapshot::Snapshot snap = build(s, Ok{"2025-03-12T09:59:00Z"}, false, m_now, 2);
  // build() does not fill in these two; the signed-out test below shows what they hold when nobody
  // sets them.
  snap.base_url = "https://tracker.example.com";
  snap.server = qv_core::instance::Kind::Redmine;

  // The comparison is on text, so the order of the keys counts as well as their values. The four
  // optional keys follow norm and are missing where unset, while dueDate, needsYou and unread are
  // written as null. The sprint lists ticket 103 alone although 105 is in it too, because 105 is
  // closed and assigned to someone else. The wait of 4 days is Friday, Monday, Tuesday and
  // Wednesday after Thursday 6 March.
  const std::string want =
      R"({"state":{"kind":"ok","at":"2025-03-12T09:59:00Z"},)"
      R"("me":{"id":7,"login":"jan","name":"Jan Nowak"},"items":[)"
      // move: commented two working days ago, due on the horizon (Monday, the Friday is off)
      R"({"id":101,"subject":"Login page crashes","project":"Apollo","tracker":"Bug","status":"New",)"
      R"("priority":"High","assignee":"Jan Nowak","assigneeIsMe":true,"author":"Alice","dueDate":"2025-03-17",)"
      R"("dueNear":true,"doneForMe":false,"updatedOn":"2025-03-10T08:00:00Z",)"
      R"("needsYou":{"kind":"commented","actor":"Alice","actorId":5,"at":"2025-03-10T08:00:00Z",)"
      R"("text":"Alice commented"},"stalled":true,)"
      R"("unread":{"lines":[{"text":"1 new comment","actor":"Alice","at":"2025-03-10T08:00:00Z"}],)"
      R"("summary":"1 comment","actor":"Alice","at":"2025-03-10T08:00:00Z","high":false,"tip":null},)"
      R"("bucket":"move","accepted":false,"norm":null},)"
      // updated: Bob moved the user's ticket on
      R"({"id":102,"subject":"Export to CSV","project":"Apollo","tracker":"Bug","status":"In Progress",)"
      R"("priority":"Normal","assignee":"Bob","assigneeIsMe":false,"author":"Jan Nowak","dueDate":null,)"
      R"("dueNear":false,"doneForMe":false,"updatedOn":"2025-03-11T12:00:00Z","needsYou":null,"stalled":false,)"
      R"("unread":{"lines":[{"text":"Status New → In Progress","actor":"Bob","at":"2025-03-11T12:00:00Z",)"
      R"("field":"Status","from":"New","to":"In Progress"}],"summary":"New → In Progress","actor":"Bob",)"
      R"("at":"2025-03-11T12:00:00Z","high":false,"tip":null},"bucket":"updated","accepted":false,"norm":null},)"
      // progress: the user's own ticket in its sprint
      R"({"id":103,"subject":"Refactor session store","project":"Apollo","tracker":"Bug","status":"In Progress",)"
      R"("priority":"Normal","assignee":"Jan Nowak","assigneeIsMe":true,"author":"Jan Nowak","dueDate":null,)"
      R"("dueNear":false,"doneForMe":false,"updatedOn":"2025-03-11T15:00:00Z","needsYou":null,"stalled":false,)"
      R"("unread":null,"bucket":"progress","accepted":false,"norm":null,"sprint":{"id":12,"name":"Sprint 12"}},)"
      // rest: by status name, then by id descending
      R"({"id":105,"subject":"Renew staging certificate","project":"Apollo","tracker":"Bug","status":"Closed",)"
      R"("priority":"Normal","assignee":"Alice","assigneeIsMe":false,"author":"Alice","dueDate":null,)"
      R"("dueNear":false,"doneForMe":false,"updatedOn":"2025-03-07T09:00:00Z","needsYou":null,"stalled":false,)"
      R"("unread":null,"bucket":"rest","accepted":true,"norm":null,)"
      R"("parent":{"id":104,"name":"Server certificate renewal"},"sprint":{"id":12,"name":"Sprint 12"},)"
      R"("storyPoints":3.0,"estimatedHours":2.5},)"
      R"({"id":106,"subject":"Old question","project":"Apollo","tracker":"Bug","status":"New",)"
      R"("priority":"Normal","assignee":null,"assigneeIsMe":false,"author":"Bob","dueDate":null,)"
      R"("dueNear":false,"doneForMe":false,"updatedOn":"2025-03-03T09:00:00Z","needsYou":null,"stalled":false,)"
      R"("unread":null,"bucket":"rest","accepted":false,"norm":null},)"
      R"({"id":104,"subject":"Server certificate renewal","project":"Apollo","tracker":"Bug","status":"New",)"
      R"("priority":"Normal","assignee":"Bob","assigneeIsMe":false,"author":"Alice","dueDate":null,)"
      R"("dueNear":false,"doneForMe":false,"updatedOn":"2025-03-06T10:00:00Z","needsYou":null,"stalled":false,)"
      R"("unread":null,"bucket":"rest","accepted":false,"norm":null}],)"
      R"("time":[{"day":"2025-03-10","logged":4.5,"missing":3.5}],)"
      R"("sprint":{"id":12,"name":"Sprint 12","ends":"2025-03-13","issueIds":[103]},)"
      R"("offDays":["2025-03-14"],)"
      // the wait began at 11:00 Warsaw time, written in UTC
      R"("waiting":[{"issueId":104,"since":"2025-03-06T10:00:00Z","days":4}],)"
      R"("baseUrl":"https://tracker.example.com","server":"redmine"})";
  EXPECT_EQ(write(snap), want);
}

// Every analysis of every build reads a comment's text; it is worked out once
// per comment, kept with the journal and shared by copies of the store.
TEST_F(Snapshot, each_comment_is_read_once_for_all_analyses_and_builds) {
  store::StoreData s = golden_store();
  // comments no earlier build has seen (the builds keep rows of unchanged tickets)
  static int run = 0;
  // The counter survives when the test is repeated in one process, so each run appends a text of
  // its own and the notes are new again.
  ++run;
  for (auto& [id, rec] : s.issues)
    for (model::Journal& j : rec.issue.journals)
      if (j.notes) *j.notes += fmt::format("<p>run {}</p>", run);
  const Ok state{"2025-03-12T09:59:00Z"};
  // The count of texts made runs on across tests, so only the difference from this point means
  // anything.
  const std::size_t before = qv_core::mention::note_texts_made();
  const std::string first = write(build(s, state, false, m_now, 2));
  // Journals 1001, 1003 and 1004 have notes; 1002 and 1006 hold status changes with null notes and
  // cost no reading.
  EXPECT_EQ(qv_core::mention::note_texts_made() - before, 3u) << "the three journals with notes";

  // Copied after the first build, so the copy must bring along the texts already worked out.
  const store::StoreData copy = s;
  const store::StoreData& same = s;
  // Store, copy, then store again: a text kept for only one of them would raise the count on one
  // of the rounds.
  for (const store::StoreData* round : {&same, &copy, &same}) {
    EXPECT_EQ(write(build(*round, state, false, m_now, 2)), first);
    // One candidate for each stored ticket, closed ones included, even with no reminders and an
    // empty log.
    EXPECT_EQ(candidates(*round, {}, {}, false, m_now).size(), round->issues.size());
  }
  // recount() goes through the same comments for its own purpose and must find the kept texts too.
  qv_tray_lib::poll::recount(s);
  EXPECT_EQ(qv_core::mention::note_texts_made() - before, 3u) << "nothing read again";

  // a comment edited in place is read again, once, and what it says now counts
  *s.issues.at(101).issue.journals[0].notes += "<p>@jan please look at this</p>";
  const qv_tray_lib::snapshot::Snapshot edited = build(s, state, false, m_now, 2);
  EXPECT_EQ(qv_core::mention::note_texts_made() - before, 4u);
  // These two checks stop the test, since the next lines index the list and dereference the
  // reason.
  ASSERT_FALSE(edited.items.empty());
  ASSERT_TRUE(edited.items[0].needs_you.has_value());
  EXPECT_EQ(edited.items[0].needs_you->kind, qv_core::classify::ReasonKind::mentioned);
}

TEST_F(Snapshot, nobody_signed_in_gives_all_nine_keys_with_days_off_only) {
  store::StoreData s = golden_store();
  s.me.reset();
  // The store is still full of tickets, waits and short days. Without a user the keys stay present
  // but empty, and the days off remain because they come from the calendar and not from the user's
  // tickets.
  qv_tray_lib::snapshot::Snapshot snap = build(s, Offline{}, false, m_now, 2);
  EXPECT_EQ(write(snap),
            R"({"state":{"kind":"offline","updated":null},"me":null,"items":[],"time":[],"sprint":null,)"
            R"("offDays":["2025-03-14"],"waiting":[],"baseUrl":null,"server":"velmo"})");
}

TEST(SnapshotJson, sync_states_are_written_with_their_kind_first) {
  const std::pair<SyncState, std::string> cases[] = {
      {NeedsKey{}, R"({"kind":"needsKey"})"},
      {Syncing{}, R"({"kind":"syncing"})"},
      {Ok{"2025-03-12T10:00:00Z"}, R"({"kind":"ok","at":"2025-03-12T10:00:00Z"})"},
      {Offline{}, R"({"kind":"offline","updated":null})"},
      {Offline{"2025-03-12T09:00:00Z"}, R"({"kind":"offline","updated":"2025-03-12T09:00:00Z"})"},
      {KeyRejected{}, R"({"kind":"keyRejected"})"},
      {RoleUnavailable{}, R"({"kind":"roleUnavailable"})"},
  };
  // Comparing the dumped text fixes the key order. An Offline state without a time writes updated
  // as null instead of leaving the key out.
  for (const auto& [state, want] : cases) EXPECT_EQ(json::dump(sync_state_json(state)), want);
}

TEST(SnapshotJson, optional_item_keys_are_left_out_and_non_finite_numbers_are_null) {
  Item bare;
  // The 19 keys that each item has, whatever is unset; parent, sprint, storyPoints and
  // estimatedHours bring the full item below to 23.
  EXPECT_EQ(bare.to_json().size(), 19u);

  Item full;
  full.parent = model::Named{1, "P"};
  full.sprint = model::Named{2, "S"};
  full.story_points = 5;
  full.estimated_hours = 1.5;
  EXPECT_EQ(full.to_json().size(), 23u);

  Item points;
  points.story_points = 8;
  const json::Value v = points.to_json();
  // Points are held as a double, so a whole number is written with its decimal part.
  EXPECT_EQ(json::dump(v["storyPoints"]), "8.0");
  EXPECT_FALSE(v.contains("estimatedHours"));

  // JSON has no NaN or infinity. The value was set, so the key stays and carries null, unlike an
  // unset value, whose key is missing.
  Item odd;
  odd.story_points = std::numeric_limits<double>::quiet_NaN();
  odd.estimated_hours = std::numeric_limits<double>::infinity();
  const std::string text = json::dump(odd.to_json());
  EXPECT_NE(text.find(R"("storyPoints":null,"estimatedHours":null)"), std::string::npos) << text;
}

// ---- Buckets and flags ----------------------------------------------------------------------

TEST_F(Snapshot, buckets_follow_reason_then_own_work_then_news) {
  // Both journals have id 1001, so a mark of 1001 in the table covers the newest journal whichever
  // of them a case uses.
  const std::string by_alice = journal(1001, 5, "Alice", "2025-03-11T08:00:00Z", "<p>Any news?</p>");
  const std::string status_by_bob =
      journal(1001, 8, "Bob", "2025-03-11T08:00:00Z", nullptr, status_change(1, 2));
  const std::string mine = R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"})";
  const std::string bobs = R"(, "assigned_to": {"id": 8, "name": "Bob"})";
  const std::string in_progress = R"(, "status": {"id": 2, "name": "In Progress"})";
  struct Case {
    const char* name;
    std::string extra;
    std::uint64_t seen;
    std::uint64_t accepted;
    Bucket want;
  };
  // The rules apply in turn: an open reason gives move, otherwise unread news gives updated,
  // otherwise the user's own ticket in progress gives progress, and what is left is rest. The
  // accepted mark silences the reason but not the news, so the noted comment falls to updated
  // until it is seen as well. The user's own tickets also have author 7, because being assigned by
  // someone else is itself a reason and would lead to move.
  const Case cases[] = {
      {"comment on my ticket", mine + R"(, "journals": [)" + by_alice + "]", 0, 0, Bucket::move},
      {"the same comment noted", mine + R"(, "journals": [)" + by_alice + "]", 0, 1001, Bucket::updated},
      {"the same comment noted and seen", mine + R"(, "journals": [)" + by_alice + "]", 1001, 1001, Bucket::rest},
      {"my ticket in progress with news", mine + in_progress + R"(, "author": {"id": 7, "name": "Jan Nowak"},)"
                                                             R"( "journals": [)" + status_by_bob + "]",
       0, 0, Bucket::updated},
      {"my ticket in progress, seen", mine + in_progress + R"(, "author": {"id": 7, "name": "Jan Nowak"},)"
                                                         R"( "journals": [)" + status_by_bob + "]",
       1001, 0, Bucket::progress},
      {"my new ticket, seen", mine + R"(, "author": {"id": 7, "name": "Jan Nowak"})", 0, 0, Bucket::rest},
      {"someone else's ticket in progress", bobs + in_progress, 0, 0, Bucket::rest},
      {"news on someone else's ticket", bobs + R"(, "journals": [)" + status_by_bob + "]", 0, 0, Bucket::updated},
  };
  for (const Case& c : cases) {
    store::StoreData s = signed_in();
    put(s, ticket(100, c.extra), c.seen, c.accepted);
    // item() makes a single row without a whole build; it still takes the store, from which it
    // reads the look-up tables and the parent.
    const Item it = item(s.issues.at(100), s, k_jan, false, m_now);
    EXPECT_EQ(it.bucket, c.want) << c.name;
    EXPECT_EQ(it.accepted, c.accepted == 1001) << c.name;
    // A noted ticket must not show a reason any more, whatever its bucket.
    if (it.accepted) {
      EXPECT_FALSE(it.needs_you) << c.name;
    }
  }
}

TEST_F(Snapshot, a_ticket_is_noted_only_when_the_mark_covers_its_newest_journal) {
  const std::string journals = R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "journals": [)" +
                               journal(1001, 5, "Alice", "2025-03-11T08:00:00Z", "<p>One</p>") + "," +
                               journal(1002, 5, "Alice", "2025-03-11T09:00:00Z", "<p>Two</p>") + "]";
  // The mark counts when it is at or above the newest journal id, here 1002: 1002 and 1003 pass,
  // 1001 does not. The last case has neither journals nor mark, and zero against nothing must not
  // pass as noted.
  const std::tuple<std::string, std::uint64_t, bool> cases[] = {
      {journals, 1002, true},
      {journals, 1003, true},
      {journals, 1001, false},  // stale: news since the mark
      {journals, 0, false},
      {"", 0, false},  // no journals and no mark
  };
  for (const auto& [extra, accepted, want] : cases) {
    store::StoreData s = signed_in();
    put(s, ticket(100, extra), 0, accepted);
    const Item it = item(s.issues.at(100), s, k_jan, false, m_now);
    EXPECT_EQ(it.accepted, want) << accepted;
    // The last ticket has no assignee and no comment, so it has no reason to begin with and would
    // say nothing about the mark.
    if (!extra.empty()) {
      EXPECT_EQ(it.needs_you.has_value(), !want) << accepted;
    }
  }
}

TEST_F(Snapshot, done_for_me_needs_my_ticket_in_a_closed_or_resolved_status) {
  // Both halves are needed: status 3 or 5, and assignee 7. A closed ticket without an assignee is
  // not done for the user.
  const std::tuple<std::string, bool> cases[] = {
      {R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "status": {"id": 3, "name": "Resolved"})", true},
      {R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "status": {"id": 5, "name": "Closed"})", true},
      {R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "status": {"id": 2, "name": "In Progress"})", false},
      {R"(, "assigned_to": {"id": 8, "name": "Bob"}, "status": {"id": 5, "name": "Closed"})", false},
      {R"(, "status": {"id": 5, "name": "Closed"})", false},
  };
  for (const auto& [extra, want] : cases) {
    store::StoreData s = signed_in();
    put(s, ticket(100, extra));
    EXPECT_EQ(item(s.issues.at(100), s, k_jan, false, m_now).done_for_me, want) << extra;
  }
}

TEST_F(Snapshot, reason_text_follows_the_language_and_names_the_ticket_status) {
  store::StoreData s = signed_in();
  // Ticket 100 has no assignee, so its reason can come only from this rule together with the
  // status change into 2.
  s.settings.roles = {model::RoleRule{1, 2}};
  put(s, ticket(100, R"(, "status": {"id": 2, "name": "Review"}, "journals": [)" +
                         journal(1001, 5, "Alice", "2025-03-11T08:00:00Z", nullptr, status_change(1, 2)) + "]"));
  put(s, ticket(101, R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"})"));
  // The look-up table calls status 2 "In Progress", but the text takes the name the ticket itself
  // carries. The language flag changes the wording and leaves the name as it is.
  EXPECT_EQ(item(s.issues.at(100), s, k_jan, false, m_now).needs_you->text, "Entered Review");
  EXPECT_EQ(item(s.issues.at(100), s, k_jan, true, m_now).needs_you->text, "Nowy status: Review");
  // Without a journal that records the assignment, the ticket's author is named as the one who
  // made it.
  EXPECT_EQ(item(s.issues.at(101), s, k_jan, true, m_now).needs_you->text, "Przypisanie do Ciebie: Alice");
}

TEST_F(Snapshot, parent_is_named_by_the_stored_parent_or_left_nameless) {
  store::StoreData s = signed_in();
  put(s, ticket(50, R"(, "subject": "Epic")"));
  put(s, ticket(100, R"(, "parent": {"id": 50})"));
  // Parent 77 is not in the store: the link keeps its id, and the empty name tells the reader that
  // the title is not known.
  put(s, ticket(101, R"(, "parent": {"id": 77})"));
  EXPECT_EQ(item(s.issues.at(100), s, k_jan, false, m_now).parent, (model::Named{50, "Epic"}));
  EXPECT_EQ(item(s.issues.at(101), s, k_jan, false, m_now).parent, (model::Named{77, ""}));
}

// ---- Order --------------------------------------------------------------------------------

TEST_F(Snapshot, list_order_within_each_bucket_and_its_tie_breaks) {
  store::StoreData s = signed_in();
  // The comment sits on a ticket of the user's, so it is a reason, and its time is the sort key in
  // the move bucket.
  const auto comment_at = [](std::uint64_t j, const char* when) {
    return R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "journals": [)" +
           journal(j, 5, "Alice", when, "<p>Please check</p>") + "]";
  };
  // move: oldest reason first; equal reasons keep ascending id
  put(s, ticket(10, comment_at(110, "2025-03-11T08:00:00Z")));
  put(s, ticket(11, comment_at(111, "2025-03-10T08:00:00Z")));
  put(s, ticket(12, comment_at(112, "2025-03-11T08:00:00Z")));
  // updated: high-signal first, then newest news first
  const auto news = [](std::uint64_t j, const char* when, const std::string& detail) {
    return R"(, "author": {"id": 7, "name": "Jan Nowak"}, "assigned_to": {"id": 8, "name": "Bob"}, "journals": [)" +
           journal(j, 8, "Bob", when, nullptr, detail) + "]";
  };
  // A raised priority is high-signal, a plain status change is not. That is why ticket 22 leads
  // its bucket although its news is the oldest.
  const std::string raised =
      R"({"property": "attr", "name": "priority_id", "old_value": "2", "new_value": "3"})";
  put(s, ticket(20, news(120, "2025-03-10T08:00:00Z", status_change(1, 2))));
  put(s, ticket(21, news(121, "2025-03-11T08:00:00Z", status_change(1, 2))));
  put(s, ticket(22, news(122, "2025-03-09T08:00:00Z", raised)));
  // progress: latest update first
  const auto working = [](const char* updated) {
    // Author and assignee are both the user, which leaves no reason and no news, so the tickets
    // stay in progress.
    return fmt::format(R"(, "author": {{"id": 7, "name": "Jan Nowak"}}, "assigned_to": {{"id": 7, "name": "Jan Nowak"}},)"
                       R"( "status": {{"id": 2, "name": "In Progress"}}, "updated_on": "{}")",
                       updated);
  };
  put(s, ticket(30, working("2025-03-10T08:00:00Z")));
  put(s, ticket(31, working("2025-03-11T08:00:00Z")));
  // rest: status names by bytes (upper case before lower case), then id descending
  put(s, ticket(40, R"(, "status": {"id": 1, "name": "new"})"));
  put(s, ticket(41, R"(, "status": {"id": 1, "name": "New"})"));
  put(s, ticket(42, R"(, "status": {"id": 1, "name": "New"})"));
  put(s, ticket(43, R"(, "status": {"id": 1, "name": "Ne"})"));
  put(s, ticket(44, R"(, "status": {"id": 1, "name": "Ärger"})"));  // a lead byte above any ASCII letter

  const auto snap = build(s, Syncing{}, false, m_now, 2);
  // In the last bucket "Ne" comes before the longer "New", whose two tickets stand as 42 then 41,
  // followed by "new" and "Ärger". A comparison by the rules of a language would move the last one
  // to the front, and one that ignores case would mix 40 with 41 and 42.
  EXPECT_EQ(ids(snap.items),
            (std::vector<std::uint64_t>{11, 10, 12, 22, 21, 20, 31, 30, 43, 42, 41, 40, 44}));
}

// ---- Clock-dependent flags -----------------------------------------------------------------------

TEST_F(Snapshot, stalled_from_two_working_days) {
  // now: Wednesday 12 March; Friday 14 is a day off
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"2025-03-10T08:00:00Z", "2025-03-12T10:00:00Z", true},   // Monday -> Wednesday: 2
      {"2025-03-11T08:00:00Z", "2025-03-12T10:00:00Z", false},  // Tuesday: 1
      {"2025-03-12T08:00:00Z", "2025-03-12T10:00:00Z", false},  // today: 0
      {"2025-03-13T08:00:00Z", "2025-03-17T10:00:00Z", false},  // Thursday -> Monday, Friday off: 1
      {"2025-03-13T08:00:00Z", "2025-03-18T10:00:00Z", true},   // -> Tuesday: 2
      {"2025-03-08T08:00:00Z", "2025-03-11T10:00:00Z", true},   // Saturday -> Tuesday: 2
  };
  for (const auto& [raised, now, want] : cases) {
    store::StoreData s = signed_in();
    put(s, ticket(100, R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "journals": [)" +
                           journal(1001, 5, "Alice", raised, "<p>Ping</p>") + "]"));
    // Each case brings its own clock in place of m_now.
    const Item it = item(s.issues.at(100), s, k_jan, false, at(now));
    ASSERT_TRUE(it.needs_you) << raised;
    EXPECT_EQ(it.stalled, want) << raised << " -> " << now;
  }
}

TEST_F(Snapshot, a_reason_time_that_does_not_read_is_not_stalled) {
  store::StoreData s = signed_in();
  // The created_on text is kept as it came, so a ticket can hold a time that does not parse. The
  // reason must survive that; only the count of days falls back to not stalled.
  put(s, ticket(100, R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "journals": [)" +
                         journal(1001, 5, "Alice", "last Monday", "<p>Ping</p>") + "]"));
  const Item it = item(s.issues.at(100), s, k_jan, false, m_now);
  ASSERT_TRUE(it.needs_you);
  EXPECT_FALSE(it.stalled);
}

TEST_F(Snapshot, due_horizon_is_the_second_working_day_after) {
  // The start day itself is not counted. From Wednesday 12 March the first working day is Thursday
  // 13; Friday is off and the weekend follows, so the second is Monday 17. From Saturday 15 they
  // are Monday 17 and Tuesday 18.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-12", "2025-03-17"},  // Wednesday; Friday is off
      {"2025-03-10", "2025-03-12"},  // Monday
      {"2025-03-06", "2025-03-10"},  // Thursday before an ordinary weekend
      {"2025-03-07", "2025-03-11"},  // Friday before an ordinary week
      {"2025-03-15", "2025-03-18"},  // Saturday
  };
  for (const auto& [from, want] : cases)
    EXPECT_EQ(dates::format_date(qv_core::briefing::due_horizon(day(from))), want) << from;
}

TEST_F(Snapshot, due_near_up_to_the_horizon_for_my_open_tickets) {
  // today Wednesday 12 March: the horizon is Monday 17 (Friday is off)
  const std::string mine = R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"})";
  // The user wrote this ticket but someone else holds it; for the due date it still counts as the
  // user's.
  const std::string authored = R"(, "author": {"id": 7, "name": "Jan Nowak"}, "assigned_to": {"id": 8, "name": "Bob"})";
  const std::string others = R"(, "assigned_to": {"id": 8, "name": "Bob"})";
  const std::string closed = R"(, "status": {"id": 5, "name": "Closed"})";
  // The last two dates do not read, one by its form and one because February has no day 30. Such a
  // ticket is not near, and it is not an error either.
  const std::tuple<std::string, const char*, bool> cases[] = {
      {mine, "2025-03-17", true},
      {mine, "2025-03-18", false},
      {mine, "2025-03-01", true},  // overdue counts as near
      {authored, "2025-03-13", true},
      {others, "2025-03-13", false},
      {mine + closed, "2025-03-13", false},
      {mine, "17.03.2025", false},
      {mine, "2025-02-30", false},
  };
  for (const auto& [who, due, want] : cases) {
    store::StoreData s = signed_in();
    put(s, ticket(100, who + fmt::format(R"(, "due_date": "{}")", due)));
    EXPECT_EQ(item(s.issues.at(100), s, k_jan, false, m_now).due_near, want) << who << " " << due;
  }
  // Unknown closed statuses exclude nothing.
  store::StoreData s = signed_in();
  // With the set unknown, status 5 can't be told from an open one, so the warning is shown.
  // assigned_open takes the opposite side and returns nothing in that case.
  s.lookups.closed_status_ids.reset();
  put(s, ticket(100, mine + closed + R"(, "due_date": "2025-03-13")"));
  EXPECT_TRUE(item(s.issues.at(100), s, k_jan, false, m_now).due_near);
}

// The same instant is Wednesday morning in Warsaw and still Tuesday evening
// in Los Angeles: today, the horizon and every working-day count follow.
TEST_F(Snapshot, a_fixed_clock_reads_in_the_local_time_zone) {
  // At 06:30 UTC it is 07:30 on Wednesday 12 March in Warsaw and 23:30 on Tuesday 11 in Los
  // Angeles. From Tuesday the horizon is Thursday 13, so a due date of 17 March is not near; the
  // comment of Monday is one working day old, not two; and the wait since Friday 7 counts Monday
  // and Tuesday, without Wednesday.
  struct Case {
    const char* zone;
    bool due_near;
    bool stalled;
    std::uint32_t waited;
  };
  const Case cases[] = {
      {"Europe/Warsaw", true, true, 3},
      {"America/Los_Angeles", false, false, 2},
  };
  for (const Case& c : cases) {
    // Replaces the zone that SetUp chose; TearDown resets it after the last case.
    ASSERT_TRUE(dates::set_local_zone(c.zone));
    store::StoreData s = signed_in();
    put(s, ticket(100, R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "due_date": "2025-03-17", "journals": [)" +
                           journal(1001, 5, "Alice", "2025-03-10T08:00:00Z", "<p>Ping</p>") + "]"));
    put(s, ticket(101, R"(, "assigned_to": {"id": 8, "name": "Bob"}, "journals": [)" +
                           journal(1002, 7, "Jan Nowak", "2025-03-07T10:00:00Z", "<p>Over to you</p>") + "]"),
        1002);
    // The threshold of 1 keeps the wait in the list in both zones, so that its length can be
    // compared.
    const auto snap = build(s, Syncing{}, false, at("2025-03-12T06:30:00Z"), 1);
    ASSERT_EQ(snap.items.size(), 2u) << c.zone;
    EXPECT_EQ(snap.items[0].due_near, c.due_near) << c.zone;
    EXPECT_EQ(snap.items[0].stalled, c.stalled) << c.zone;
    ASSERT_EQ(snap.waiting.size(), 1u) << c.zone;
    EXPECT_EQ(snap.waiting[0].days, c.waited) << c.zone;
    // The start is an instant written in UTC, so it stays the same while the count of days changes
    // with the zone.
    EXPECT_EQ(snap.waiting[0].since, "2025-03-07T10:00:00Z") << c.zone;
  }
}

// ---- Waiting rows ---------------------------------------------------------------------------------

TEST_F(Snapshot, waits_from_the_threshold_on_longest_first) {
  store::StoreData s = signed_in();
  // The user's own comment on a ticket held by user 8 starts the wait. The records below mark that
  // comment as seen.
  const auto asked = [](std::uint64_t j, const char* when) {
    return R"(, "assigned_to": {"id": 8, "name": "Bob"}, "journals": [)" +
           journal(j, 7, "Jan Nowak", when, "<p>Over to you</p>") + "]";
  };
  put(s, ticket(30, asked(130, "2025-03-10T08:00:00Z")), 130);  // 2 working days
  put(s, ticket(31, asked(131, "2025-03-11T08:00:00Z")), 131);  // 1
  put(s, ticket(32, asked(132, "2025-03-06T08:00:00Z")), 132);  // 4
  put(s, ticket(20, asked(120, "2025-03-10T08:00:00Z")), 120);  // 2
  // At 5 working days this would be the longest wait; being closed keeps it out at each threshold.
  put(s, ticket(33, asked(133, "2025-03-05T08:00:00Z") + R"(, "status": {"id": 5, "name": "Closed"})"), 133);

  const auto snap = build(s, Syncing{}, false, m_now, 2);
  // The threshold is inclusive, so the waits of 2 days are in and the one of 1 day is out. Equal
  // waits go by ascending id, which puts 20 before 30.
  EXPECT_EQ(snap.waiting, (std::vector<WaitingRow>{{32, "2025-03-06T08:00:00Z", 4},
                                                   {20, "2025-03-10T08:00:00Z", 2},
                                                   {30, "2025-03-10T08:00:00Z", 2}}));
  // A threshold of 3 leaves just ticket 32 with its 4 days; a threshold of 1 adds ticket 31 to the
  // three above.
  EXPECT_EQ(build(s, Syncing{}, false, m_now, 3).waiting.size(), 1u);
  EXPECT_EQ(build(s, Syncing{}, false, m_now, 1).waiting.size(), 4u);
}

TEST_F(Snapshot, a_ticket_that_needs_the_user_never_gives_a_wait) {
  store::StoreData s = signed_in();
  // I asked Bob long ago; since then Alice mentioned me.
  put(s, ticket(30, R"(, "assigned_to": {"id": 8, "name": "Bob"}, "journals": [)" +
                        journal(130, 7, "Jan Nowak", "2025-03-03T08:00:00Z", "<p>Over to you</p>") + "," +
                        journal(131, 5, "Alice", "2025-03-04T08:00:00Z", "<p>@jan see above</p>") + "]"));
  // The threshold is at 1 and the question is more than a week old, so a wait would show up if the
  // mention did not rule it out.
  const auto snap = build(s, Syncing{}, false, m_now, 1);
  ASSERT_EQ(snap.items.size(), 1u);
  ASSERT_TRUE(snap.items[0].needs_you);
  EXPECT_TRUE(snap.waiting.empty());
}

TEST_F(Snapshot, a_holders_move_on_a_child_ends_the_wait) {
  store::StoreData s = signed_in();
  put(s, ticket(30, R"(, "assigned_to": {"id": 8, "name": "Bob"}, "journals": [)" +
                        journal(130, 7, "Jan Nowak", "2025-03-03T08:00:00Z", "<p>Over to you</p>") + "]"),
      130);
  // Shows that the wait exists before the child is stored; the empty list at the end would
  // otherwise prove nothing.
  EXPECT_EQ(build(s, Syncing{}, false, m_now, 1).waiting.size(), 1u);
  // The child's comment is by user 8, who holds the parent, and later than the question. Both
  // matter: in the golden store a child changed by someone other than the holder leaves the wait
  // standing.
  put(s, ticket(31, R"(, "parent": {"id": 30}, "assigned_to": {"id": 8, "name": "Bob"}, "journals": [)" +
                        journal(131, 8, "Bob", "2025-03-04T08:00:00Z", "<p>Done on the child</p>") + "]"),
      131);
  EXPECT_TRUE(build(s, Syncing{}, false, m_now, 1).waiting.empty());
}

// ---- Time, sprint ----------------------------------------------------------------------------------

TEST_F(Snapshot, short_days_only_while_the_time_reminder_is_on) {
  store::StoreData s = signed_in();
  s.time.earlier = {{day("2025-03-10"), 4, 4}};
  s.time.today = {{day("2025-03-12"), 1, 7}};
  s.settings.reminders.on = true;
  // Earlier days and today are stored apart and joined here, with the earlier days first.
  EXPECT_EQ(build(s, Syncing{}, false, m_now, 2).time,
            (std::vector<qv_core::reminders::ShortDay>{{day("2025-03-10"), 4, 4}, {day("2025-03-12"), 1, 7}}));
  // The stored days are untouched, so the empty list comes from the setting alone.
  s.settings.reminders.on = false;
  EXPECT_TRUE(build(s, Syncing{}, false, m_now, 2).time.empty());
}

TEST_F(Snapshot, the_ending_sprint_counts_only_my_unfinished_tickets) {
  store::StoreData s = signed_in();
  // The sprint ends on Thursday 13 March, the day after the clock.
  const std::string sprint = R"(, "easy_sprint": {"id": 12, "name": "Sprint 12", "due_date": "2025-03-13"})";
  put(s, ticket(1, sprint + R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"})"));
  put(s, ticket(2, sprint + R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "status": {"id": 3, "name": "Resolved"})"));
  put(s, ticket(3, sprint + R"(, "assigned_to": {"id": 8, "name": "Bob"})"));
  const auto snap = build(s, Syncing{}, false, m_now, 2);
  ASSERT_TRUE(snap.sprint);
  // Ticket 2 is the user's but resolved, which already counts as finished here, and ticket 3
  // belongs to someone else.
  EXPECT_EQ(snap.sprint->issue_ids, (std::vector<std::uint64_t>{1}));
}

// ---- found ------------------------------------------------------------------------------------------

TEST_F(Snapshot, found_leaves_out_stored_tickets_and_counts_the_rest_as_read) {
  store::StoreData s = signed_in();
  put(s, ticket(2, ""));
  const std::string news = R"(, "journals": [)" +
                           journal(1001, 5, "Alice", "2025-03-11T08:00:00Z", nullptr, status_change(1, 2)) + "]";
  // The stored ticket stands in the middle and the ids run downwards, so the result 3, 1 shows
  // that the order given is kept and not sorted.
  const std::vector<model::Issue> tickets{ticket(3, news), ticket(2, ""), ticket(1, news)};
  const auto items = found(s, tickets, false, m_now);
  EXPECT_EQ(ids(items), (std::vector<std::uint64_t>{3, 1}));
  // These tickets have no record and so no marks. Their status change would otherwise show as
  // unread, but tickets that are not stored count as read, and still not as noted.
  for (const Item& i : items) {
    EXPECT_FALSE(i.unread) << i.id;
    EXPECT_FALSE(i.accepted) << i.id;
  }
  s.me.reset();
  EXPECT_TRUE(found(s, tickets, false, m_now).empty());
}

// ---- your_move ---------------------------------------------------------------------------------------

TEST_F(Snapshot, your_move_leaves_out_tickets_whose_skip_still_holds) {
  store::StoreData s = signed_in();
  // #1: Alice commented on Tuesday 11 March at 08:00 UTC; #2: stored, no reason now
  put(s, ticket(1, R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"}, "journals": [)" +
                       journal(1001, 5, "Alice", "2025-03-11T08:00:00Z", "<p>Ping</p>") + "]"));
  put(s, ticket(2, ""));
  // Makes a skip with a fixed day; the cases differ in the ticket and in the time at which it was
  // skipped, which may be missing or unreadable.
  const auto skip = [](std::uint64_t id, std::optional<std::string> when) {
    return qv_core::briefing::Skip{id, day("2025-03-13"), std::move(when)};
  };
  using Skips = std::vector<qv_core::briefing::Skip>;
  struct Case {
    const char* name;
    std::set<std::uint64_t> needs;
    Skips skips;
    bool want;
  };
  // A timed skip ends only when the reason is newer than it. The reason is at 08:00 UTC, which is
  // 09:00+01:00: a skip at that moment or later holds, one a second earlier does not. Where the
  // times can't be compared, because the skip has none, its text does not read, or the ticket has
  // no reason or is not stored, the skip holds too. One ticket without a holding skip is enough
  // for true.
  const Case cases[] = {
      {"empty set", {}, {}, false},
      {"no skips", {2}, {}, true},
      {"skip without a time", {1}, {skip(1, std::nullopt)}, false},
      {"skip of another ticket", {1}, {skip(2, std::nullopt)}, true},
      {"skipped after the reason", {1}, {skip(1, "2025-03-11T10:00:00+01:00")}, false},
      {"skipped at the reason", {1}, {skip(1, "2025-03-11T09:00:00+01:00")}, false},
      {"skipped before the reason", {1}, {skip(1, "2025-03-11T08:59:59+01:00")}, true},
      {"skip time unreadable", {1}, {skip(1, "yesterday")}, false},
      {"no current reason", {2}, {skip(2, "2025-01-01T00:00:00Z")}, false},
      {"not stored", {9}, {skip(9, "2025-01-01T00:00:00Z")}, false},
      {"one held, one not", {1, 2}, {skip(1, std::nullopt)}, true},
      {"every one held", {1, 2}, {skip(1, std::nullopt), skip(2, std::nullopt)}, false},
  };
  for (const Case& c : cases) {
    // The set is written directly instead of being worked out, so it can name tickets that have no
    // reason or are not stored.
    s.needs_you = c.needs;
    EXPECT_EQ(your_move(s, c.skips), c.want) << c.name;
  }
  // Without a user no reason can be current, so a timed skip holds.
  s.me.reset();
  s.needs_you = {1};
  // The same early skip would have ended with a user signed in, since the comment on ticket 1 is
  // much later.
  EXPECT_FALSE(your_move(s, Skips{skip(1, "2025-01-01T00:00:00Z")}));
}

// ---- assigned_open ---------------------------------------------------------------------------------

TEST_F(Snapshot, assigned_open_lists_my_unfinished_tickets_in_id_order) {
  store::StoreData s = signed_in();
  const std::string mine = R"(, "assigned_to": {"id": 7, "name": "Jan Nowak"})";
  put(s, ticket(5, mine));
  put(s, ticket(1, mine + R"(, "status": {"id": 2, "name": "In Progress"})"));
  put(s, ticket(2, mine + R"(, "status": {"id": 5, "name": "Closed"})"));
  put(s, ticket(3, mine + R"(, "status": {"id": 3, "name": "Resolved"})"));
  put(s, ticket(4, R"(, "assigned_to": {"id": 8, "name": "Bob"})"));
  // The accepted mark stands at the newest journal, so the ticket is noted and left out, although
  // it is open and the user's.
  put(s, ticket(6, mine + R"(, "journals": [)" + journal(1006, 5, "Alice", "2025-03-11T08:00:00Z", "<p>x</p>") + "]"),
      0, 1006);
  std::vector<std::uint64_t> got;
  for (const store::IssueRecord* r : assigned_open(s, k_jan)) got.push_back(r->issue.id);
  // Ticket 5 was put before ticket 1, so the order comes from the ids and not from the order of
  // storing.
  EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 5}));

  // An unknown set is not an empty one: with nothing to tell open from closed, no ticket is
  // claimed to be open.
  s.lookups.closed_status_ids.reset();
  EXPECT_TRUE(assigned_open(s, k_jan).empty());
}

// ---- Ticket detail ---------------------------------------------------------------------------------

class Detail : public Snapshot {};

TEST_F(Detail, none_without_a_user_or_a_stored_ticket) {
  store::StoreData s = signed_in();
  // Ticket 100 is stored, so the second check below fails to give a detail for lack of a user
  // alone, and the first for lack of ticket 101.
  put(s, ticket(100, ""));
  EXPECT_FALSE(detail(s, 101, "https://t.example", false, m_now));
  s.me.reset();
  EXPECT_FALSE(detail(s, 100, "https://t.example", false, m_now));
}

TEST_F(Detail, golden_detail_with_comments_in_id_order_and_attachments) {
  store::StoreData s = signed_in();
  // The second attachment has just an id and a file name, which shows the values used for what is
  // left out: size 0, a null content type, empty author and time, and no image.
  const std::string atts =
      R"(, "attachments": [{"id": 31, "filename": "screen.png", "filesize": 2048, "content_type": "image/png",)"
      R"( "thumbnail_url": "https://t.example/attachments/thumbnail/31", "author": {"id": 5, "name": "Alice"},)"
      R"( "created_on": "2025-03-10T08:00:00Z"}, {"id": 32, "filename": "log.txt"}])";
  // The journals are given out of id order on purpose. Number 1002 has notes of white space and
  // 1004 has none, so neither becomes a comment, and the comments come out as 1001, 1003.
  put(s,
      ticket(100, R"(, "description": "<p>See attachment:\"screen.png\"</p>")" + atts +
                      R"(, "children": [{"id": 101, "subject": "Part one"}], "journals": [)" +
                      journal(1003, 7, "Jan Nowak", "2025-03-11T08:00:00Z", "<p>Mine, see #5</p>") + "," +
                      journal(1001, 5, "Alice", "2025-03-10T08:00:00Z", "<p>First</p><script>x()</script>") + "," +
                      journal(1002, 8, "Bob", "2025-03-10T09:00:00Z", " \\n\\t ", status_change(1, 2)) + "," +
                      journal(1004, 8, "Bob", "2025-03-11T09:00:00Z", nullptr, status_change(2, 1)) + "]"),
      1004);
  const auto d = detail(s, 100, "https://t.example/", false, m_now);
  ASSERT_TRUE(d);
  json::Value v = d->to_json();
  // The item part is compared with what item() gives and then removed, so the text below can be
  // exact without repeating a whole row.
  EXPECT_EQ(json::dump(v["item"]), json::dump(item(s.issues.at(100), s, k_jan, false, m_now).to_json()));
  v.erase("item");
  // The attachment named in the description becomes an image that refers to id 31, the script
  // disappears along with its content, and #5 becomes a link. Only one slash joins the address,
  // although the base ends with one. lastJournal is 1004 even though that journal gives no
  // comment, so it covers field changes too.
  EXPECT_EQ(json::dump(v),
            R"({"descriptionHtml":"<p>See <img data-att=\"31\" alt=\"screen.png\"></p>",)"
            R"("comments":[{"id":1001,"author":"Alice","at":"2025-03-10T08:00:00Z","html":"<p>First</p>","mine":false},)"
            R"({"id":1003,"author":"Jan Nowak","at":"2025-03-11T08:00:00Z",)"
            R"("html":"<p>Mine, see <a href=\"https://t.example/issues/5\">#5</a></p>","mine":true}],)"
            R"("url":"https://t.example/issues/100",)"
            R"("attachments":[{"id":31,"filename":"screen.png","size":2048,"contentType":"image/png",)"
            R"("author":"Alice","createdOn":"2025-03-10T08:00:00Z","image":true},)"
            R"({"id":32,"filename":"log.txt","size":0,"contentType":null,"author":"","createdOn":"","image":false}],)"
            R"("children":[{"id":101,"subject":"Part one"}],"lastJournal":1004})");
}

TEST_F(Detail, blank_notes_give_no_comment_and_field_changes_do_not_hide_a_note) {
  // The escapes reach the JSON parser as such and become real white space. Each case also carries
  // a status change, which neither makes a comment out of blank notes nor suppresses a real one.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false},
      {"", false},
      {" ", false},
      {" \\r\\n\\t ", false},
      {"<p>Done</p>", true},
      {" x ", true},
  };
  for (const auto& [notes, want] : cases) {
    store::StoreData s = signed_in();
    put(s, ticket(100, R"(, "journals": [)" +
                           journal(1001, 5, "Alice", "2025-03-11T08:00:00Z", notes, status_change(1, 2)) + "]"));
    const auto d = detail(s, 100, "https://t.example", false, m_now);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->comments.size(), want ? 1u : 0u) << (notes ? notes : "(no notes)");
  }
}

TEST_F(Detail, the_address_ignores_trailing_slashes_and_empty_parts_stay_empty) {
  store::StoreData s = signed_in();
  put(s, ticket(100, ""));
  // None, one or three slashes at the end must give the same address, and the path part of the
  // base has to stay.
  for (const char* base : {"https://t.example/rm", "https://t.example/rm/", "https://t.example/rm///"}) {
    const auto d = detail(s, 100, base, false, m_now);
    ASSERT_TRUE(d) << base;
    EXPECT_EQ(d->url, "https://t.example/rm/issues/100") << base;
    EXPECT_EQ(d->description_html, qv_core::sanitize::sanitize("", base)) << base;
    EXPECT_TRUE(d->comments.empty());
    EXPECT_TRUE(d->attachments.empty());
    EXPECT_TRUE(d->children.empty());
  }
}

}  // namespace
