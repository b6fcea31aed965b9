// The queue snapshot of a rich store, built again and again while the store,
// the look-up tables, the calendar, the day and the language change, written
// byte for byte as recorded in data/snapshot_golden.txt (one snapshot a line).
#include "state/snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "calendar/calendar.hpp"
#include "state/store.hpp"

namespace {

using namespace qv_tray_lib::snapshot;
namespace store = qv_tray_lib::store;
namespace model = qv_core::model;
namespace dates = qv_core::dates;
namespace calendar = qv_core::calendar;
using Id = std::uint64_t;

constexpr Id k_me = 7;

// A small fixed generator: the same store on every platform.
struct Dice {
  // Must not be zero: shifting and xoring zero gives zero for ever. Every recorded line depends on
  // this seed and on the order and number of draws, so adding, dropping or moving a draw in
  // make_store or note_for changes what follows it.
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // n must not be 0, since the remainder would then be undefined.
  Id pick(Id n) { return 1 + next() % n; }  // 1..n
  // Spends one draw whatever the answer: chance(25) holds for remainders 0 to 24 out of 100.
  bool chance(int percent) { return next() % 100 < static_cast<std::uint64_t>(percent); }
};

// Users 3 and 4 carry quotes, non-ASCII letters and a backslash, so that names too go through the
// JSON escaping.
std::string person(Id id) {
  switch (id) {
    case k_me: return "Jan Nowak";
    case 3: return "Zoë \"Zed\" Łukasiewicz";
    case 4: return "Back\\slash Bot";
    default: return fmt::format("Person {}", id);
  }
}

// The login of user 3 has to stay equal to the "@zoë" mention written by note_for, just as "jan"
// and "user5" match the mentions there.
std::string login(Id id) { return id == k_me ? "jan" : id == 3 ? "zoë" : fmt::format("user{}", id); }

model::Named named(Id id) { return {id, person(id)}; }

model::Detail attr(std::string name, std::optional<std::string> from, std::optional<std::string> to) {
  return {"attr", std::move(name), std::move(from), std::move(to)};
}

model::Journal journal(Id id, Id user, std::string notes, std::string created) {
  model::Journal j;
  j.id = id;
  j.user = named(user);
  j.notes = std::move(notes);
  j.created_on = std::move(created);
  return j;
}

model::Lookups lookups() {
  model::Lookups l;
  l.statuses = {{1, "New"}, {2, "In Progress"}, {3, "Resolved"}, {4, "Feedback"}, {5, "Closed"}, {6, "Rejected"}};
  // Statuses 5 and 6 count as closed; make_store draws statuses from 1 to 6, so closed tickets
  // turn up among the open ones.
  l.closed_status_ids = model::IdSet{5, 6};
  l.initial_status_id = 1;
  l.resolved_status_id = 3;
  l.tracker_initial = std::map<Id, Id>{{3, 4}};
  l.priorities = {{1, "Low"}, {2, "Normal"}, {3, "High"}, {4, "Urgent"}};
  l.priority_order = {1, 2, 3, 4};
  l.sprints = {{11, "Sprint 11"}, {12, "Sprint 12"}};
  // Runs to 12 although the member list of project 1 stops at 11: make_store picks journal writers
  // up to 12 but authors and assignees only up to 11, so user 12 writes without ever being
  // assigned.
  for (Id p = 1; p <= 12; ++p) {
    l.users[p] = person(p);
    l.logins[p] = login(p);
  }
  // user 12 is nobody's member: an automatic account on project 1
  l.members = {{1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
  return l;
}

// Notes of every kind the analyses read: plain, mentions, quotes, promises,
// boilerplate openings, entities and text the JSON writer must escape.
std::string note_for(Dice& dice, Id ticket, Id who) {
  // One draw picks the kind; 9, 10 and 11 fall to the default, so a quarter of the draws give the
  // plain note. Cases 3 and 4 choose by writer without a further draw.
  switch (dice.next() % 12) {
    case 0: return "<p>@jan could you have a look at this before the release?</p>";
    case 1: return fmt::format("<p>Thanks for the report. Ticket {} is on our list.</p>", ticket);
    case 2: return "<blockquote><p>@jan said so</p></blockquote><p>Not for you, @user5.</p>";
    case 3: return who == k_me ? "<p>I will fix it jutro.</p>" : "<p>Any news?</p>";
    case 4: return who == k_me ? "<p>Done on friday&nbsp;hopefully, @user8 please check.</p>" : "<p>@zoë look</p>";
    // The comma and the full stop after the hex escapes matter: a hex escape swallows every hex
    // digit that follows it, so a letter such as "a" placed there would change the byte.
    case 5: return "<p>Tab\there, quote \" and back\\slash, bell \x07, DEL \x7f.</p>";
    case 6: return "<p>   </p>";
    case 7: return "<p>Zażółć gęślą jaźń, w przyszłym tygodniu.</p>";
    case 8: return "<p>@user3 and @jan: both of you.</p>";
    default: return fmt::format("<p>I checked it on the test server, ticket {} still fails.</p>", ticket);
  }
}

// Each call starts its own Dice from the same seed and so returns the same store, which both tests
// rely on. For each of 40 tickets it draws the fields first and then plays a history of journals,
// keeping status and assignee in step with the changes it records.
store::StoreData make_store() {
  Dice dice;
  store::StoreData s;
  s.me = model::Me{k_me, "jan", "Jan Nowak"};
  s.lookups = lookups();
  s.settings.roles = {model::RoleRule{2, 4}};
  s.settings.reminders.on = true;
  s.time.earlier = {qv_core::reminders::ShortDay{*dates::parse_date("2025-03-10"), 4.5, 3.5}};
  s.time.today = {qv_core::reminders::ShortDay{*dates::parse_date("2025-03-12"), 1.0, 7.0}};

  const dates::Seconds start =
      std::chrono::floor<std::chrono::seconds>(dates::parse_rfc3339("2024-12-02T08:00:00Z")->instant);
  // Counts on across tickets, so journal ids are unique in the store. With at most 11 journals on
  // 40 tickets the highest possible is 1440, below the 9001 and 99999 that the test uses later.
  Id journal_id = 1000;
  for (Id i = 0; i < 40; ++i) {
    model::Issue t;
    t.id = 500 + i;
    const Id project = 1 + i % 2;
    t.project = {project, project == 1 ? "Apollo" : "Gemini \"Two\""};
    t.tracker = {dice.pick(3), "Bug"};
    t.priority = {dice.pick(4), ""};
    t.priority.name = s.lookups.priorities[t.priority.id];
    // The second draw happens only when the first says no, so a changed percentage shifts the
    // later draws as well.
    t.author = named(dice.chance(25) ? k_me : dice.pick(11));
    if (!dice.chance(10)) t.assigned_to = named(dice.chance(40) ? k_me : dice.pick(11));
    t.subject = i % 7 == 3 ? fmt::format("Ticket {} with a \"quote\", a tab\t and ünïcödé", t.id)
                           : fmt::format("Ticket number {} about something that broke", t.id);
    t.description = "<p>Steps to reproduce.</p>";
    // Between 1 and 960 hours after the start, so no later than 2025-01-11T08:00Z. Eleven journals
    // at most 50 hours apart then end by 2025-02-03T06:00Z, before the moment of any build.
    dates::Seconds when = start + std::chrono::hours(dice.pick(24 * 40));
    t.created_on = dates::format_utc(when);
    if (dice.chance(30))
      t.due_date = dates::format_date(dates::Date{date::floor<date::days>(when) + date::days{dice.pick(110)}});
    if (dice.chance(30)) t.easy_sprint = model::Sprint{11 + dice.next() % 2, "Sprint", "2025-03-13"};
    if (dice.chance(20)) t.easy_story_points = static_cast<double>(dice.pick(8)) / 2;
    if (dice.chance(10)) t.estimated_hours = 1.25;
    // The parent is one of the tickets made before this one: for i = 5 its id lies between 500 and
    // 504. That rules out a ticket being its own parent or a loop of parents, and the parent is in
    // the store already.
    if (i > 2 && dice.chance(25)) t.parent = model::Named{500 + dice.next() % i, ""};

    Id status = 1;
    const int count = 3 + static_cast<int>(dice.next() % 9);
    for (int j = 0; j < count; ++j) {
      model::Journal jr;
      jr.id = ++journal_id;
      const Id who = dice.chance(30) ? k_me : dice.pick(12);
      jr.user = named(who);
      // At least one minute is added each time, so the journals of a ticket stand in strictly
      // rising time order.
      when += std::chrono::minutes(dice.pick(60 * 50));
      jr.created_on = dates::format_utc(when);
      if (dice.chance(65)) jr.notes = note_for(dice, t.id, who);
      if (dice.chance(35)) {
        // May equal the present status, which records a change from a status to itself.
        const Id next = 1 + dice.next() % 6;
        jr.details.push_back(attr("status_id", std::to_string(status), std::to_string(next)));
        status = next;
      }
      if (dice.chance(12)) {
        const Id to = dice.chance(40) ? k_me : dice.pick(11);
        // The old assignee is read here, before the line below replaces it; a ticket without one
        // gives an empty old value.
        jr.details.push_back(attr("assigned_to_id",
                                  t.assigned_to ? std::optional(std::to_string(t.assigned_to->id)) : std::nullopt,
                                  std::to_string(to)));
        t.assigned_to = named(to);
      }
      // Draws 9 to 13 add nothing. The details added here are history only: a change of priority
      // from 1 to 4 leaves the ticket's own priority as it was drawn.
      switch (dice.next() % 14) {
        case 0: jr.details.push_back(attr("priority_id", "1", "4")); break;
        case 1: jr.details.push_back(attr("due_date", "2025-04-30", "2025-03-14")); break;
        case 2: jr.details.push_back(attr("easy_sprint_id", "11", "12")); break;
        case 3: jr.details.push_back({"cf", "5", "a", "b"}); break;
        case 4: jr.details.push_back({"attachment", "9", std::nullopt, "shot.png"}); break;
        case 5: jr.details.push_back(attr("done_ratio", "10", "50")); break;
        case 6: jr.details.push_back(attr("easy_helpdesk_need_reaction", "0", "1")); break;
        case 7: jr.details.push_back(attr("subject", "old", "new")); break;
        case 8: jr.reacted_by = {k_me}; break;
        default: break;
      }
      t.journals.push_back(std::move(jr));
    }
    t.status = {status, s.lookups.statuses[status]};
    // There are at least three journals, so back() and the remainder on the next line are always
    // defined.
    t.updated_on = t.journals.back().created_on;
    // The read mark and the accepted mark are taken from the ticket before it is moved into its
    // record. The read mark may be any of its journals, so some tickets have unread ones and
    // others have none.
    const Id seen = t.journals[dice.next() % t.journals.size()].id;
    const Id accepted = dice.chance(8) ? model::max_journal(t) : 0;
    s.issues[t.id] = store::IssueRecord{std::move(t), seen, accepted};
  }
  // Comes last because it works from the store as it stands, with the tickets in it.
  store::learn(s);
  return s;
}

// The text must be a valid time, as the result is used without a check.
dates::Nanos at(const char* text) { return dates::parse_rfc3339(text)->instant; }

// A missing file gives an empty list, which then fails the comparison of sizes in the test. Since
// a line is a snapshot, the recorded text can hold no raw line break.
std::vector<std::string> golden_lines() {
  const char* dir = std::getenv("QV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : ".") + "/snapshot_golden.txt", std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The time zone and the calendar are set for the whole process, so they are put back after each
// test; otherwise one test's settings would leak into the next.
class SnapshotGolden : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw")); }
  void TearDown() override {
    dates::set_local_zone("");
    calendar::set(calendar::Calendar{});
  }

  // Builds, checks the text against the tree's, and keeps the text.
  Snapshot take(const store::StoreData& s, SyncState state, bool polish, dates::Nanos now, std::uint32_t threshold) {
    Snapshot snap = build(s, std::move(state), polish, now, threshold);
    snap.base_url = "https://tracker.example.com";
    const std::string text = write(snap);
    // Two routes to the same JSON, the direct writer and the dumped tree, must agree to the byte.
    // A mismatch does not stop the test, and the text is kept anyway, so that later builds still
    // line up with their recorded lines.
    EXPECT_EQ(text, qv_core::json::dump(snap.to_json())) << "build " << m_written.size();
    m_written.push_back(text);
    return snap;
  }

  std::vector<std::string> m_written;
};

// Each take adds one text, 18 in all, and the n-th is compared with the n-th recorded line, so a
// new build in the middle shifts the ones after it. Changes pile up on the same store unless a
// step undoes them.
TEST_F(SnapshotGolden, every_build_of_a_changing_store_is_written_as_recorded) {
  calendar::set(calendar::Calendar{});  // the built-in Polish holidays
  store::StoreData s = make_store();
  const dates::Nanos wednesday = at("2025-03-12T10:00:00Z");

  take(s, Ok{"2025-03-12T09:59:00Z"}, false, wednesday, 2);
  take(s, Ok{"2025-03-12T09:59:00Z"}, false, wednesday, 2);  // the same again
  take(s, Syncing{}, true, wednesday, 2);                     // Polish
  // Warsaw is one hour ahead of UTC in March: 22:30Z is 23:30 on the 12th, while the 23:30Z of the
  // next build is already 00:30 on the 13th.
  take(s, Offline{"2025-03-12T09:00:00Z"}, false, at("2025-03-12T22:30:00Z"), 2);  // later, same local day
  take(s, Ok{"x"}, false, at("2025-03-12T23:30:00Z"), 2);    // past local midnight
  take(s, Ok{"x"}, false, at("2025-04-22T07:00:00Z"), 1);    // the day after Easter Monday
  take(s, Ok{"x"}, false, at("2025-12-23T12:00:00Z"), 3);    // before the Christmas days

  // a ticket gains a journal by someone else, another is read, a third noted
  auto& first = s.issues.begin()->second;
  first.issue.journals.push_back(journal(9001, 5, "<p>@jan one more thing</p>", "2025-03-12T08:00:00Z"));
  first.issue.updated_on = "2025-03-12T08:00:00Z";
  // Higher than any journal id in the store, so nothing on this ticket is left unread.
  std::next(s.issues.begin(), 5)->second.last_seen_journal_id = 99999;
  auto& noted = std::next(s.issues.begin(), 9)->second;
  noted.accepted_journal_id = model::max_journal(noted.issue);
  const Snapshot changed = take(s, Ok{"x"}, false, wednesday, 2);

  // a parent is renamed; a ticket the user waits on gets a child on which
  // everybody else writes, which ends the wait though the ticket is unchanged
  for (auto& [id, rec] : s.issues) {
    if (!rec.issue.parent) continue;
    // The parent is known to be in the store, so the brackets find its record and do not add an
    // empty one.
    s.issues[rec.issue.parent->id].issue.subject = "Renamed parent";
    break;
  }
  // Stops the test here if nothing is waited on, because front() on an empty list is undefined.
  ASSERT_FALSE(changed.waiting.empty());
  const Id waited = changed.waiting.front().issue_id;
  for (auto& [id, rec] : s.issues) {
    if (id == waited || rec.issue.parent) continue;
    rec.issue.parent = model::Named{waited, ""};
    // Ten journals, ids 9101 to 9111 without 9107, which would be the user's own.
    for (Id who = 1; who <= 11; ++who)
      if (who != k_me) rec.issue.journals.push_back(journal(9100 + who, who, "<p>Done here.</p>", "2025-03-12T08:30:00Z"));
    break;
  }
  take(s, Ok{"x"}, false, wednesday, 2);

  // the tables change: a status renamed, a user renamed, the resolved status overridden
  s.lookups.statuses[2] = "Doing";
  // Only the tables change: a ticket in status 2 still carries "In Progress" in its own status
  // field, and journals keep the old name of user 5.
  s.lookups.users[5] = "Alice Renamed";
  s.lookups.resolved_override = 4;
  take(s, Ok{"x"}, false, wednesday, 2);

  // the norms are learned again after a ticket left, and a role rule is added
  s.issues.erase(std::next(s.issues.begin(), 2));
  // Until now the norms were those learned in make_store; the edits above did not refresh them.
  store::learn(s);
  s.settings.roles.push_back(model::RoleRule{1, 2});
  take(s, Ok{"x"}, false, wednesday, 2);

  // another user signs in
  s.me = model::Me{5, "user5", "Person 5"};
  take(s, Ok{"x"}, false, wednesday, 2);
  // Signed back in so that the builds below differ by calendar and zone, not by user.
  s.me = model::Me{k_me, "jan", "Jan Nowak"};

  // other calendars: fixed days, none, a country with one downloaded year
  calendar::Calendar days;
  days.holidays = calendar::Days{{*dates::parse_date("2025-03-11"), *dates::parse_date("2025-03-07")}};
  calendar::set(days);
  take(s, Ok{"x"}, false, wednesday, 2);
  calendar::Calendar none;
  none.holidays = calendar::NoHolidays{};
  calendar::set(none);
  take(s, Ok{"x"}, false, wednesday, 2);
  calendar::Calendar country;
  country.holidays = calendar::Country{.code = "PL",
                                       .region = std::nullopt,
                                       .dates = {*dates::parse_date("2025-03-10")},
                                       .years = {2025}};
  calendar::set(country);
  take(s, Ok{"x"}, false, wednesday, 2);

  // another time zone
  ASSERT_TRUE(dates::set_local_zone("America/New_York"));
  // 10:00Z is 06:00 in New York and 11:00 in Warsaw, so the local day is the same but the hour is
  // not. The country calendar set above is still in force.
  take(s, Ok{"x"}, false, wednesday, 2);
  ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));

  // reminders off, nobody signed in
  s.settings.reminders.on = false;
  take(s, Ok{"x"}, false, wednesday, 2);
  s.me.reset();
  take(s, KeyRejected{}, false, wednesday, 2);

  const std::vector<std::string> want = golden_lines();
  // Must stop the test when the counts differ, since the loop indexes both lists by the same
  // number.
  ASSERT_EQ(m_written.size(), want.size()) << "the recorded file holds another number of builds";
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (m_written[i] == want[i]) continue;
    std::size_t at = 0;
    while (at < want[i].size() && at < m_written[i].size() && want[i][at] == m_written[i][at]) ++at;
    // Shows 200 bytes from 80 before the difference: one at byte 500 prints 420 to 619. If one
    // text is merely the start of the other, the difference sits at the end of the shorter one, so
    // the start never passes the end of either.
    const std::size_t from = at < 80 ? 0 : at - 80;
    ADD_FAILURE() << "build " << i << " differs at byte " << at << "\nwant: " << want[i].substr(from, 200)
                  << "\ngot:  " << m_written[i].substr(from, 200);
  }
}

// The rows kept between builds are shared by the whole process: builds of two
// stores on two threads each get their own store's queue.
TEST_F(SnapshotGolden, builds_on_two_threads_each_give_their_own_store) {
  calendar::set(calendar::Calendar{});
  const store::StoreData first = make_store();
  // The same ticket ids as in the first store but another user, other read marks and, below,
  // another language, so a row taken from the wrong store would show in the text.
  store::StoreData second = make_store();
  second.me = model::Me{5, "user5", "Person 5"};
  for (auto& [id, rec] : second.issues) rec.last_seen_journal_id = 0;
  const dates::Nanos now = at("2025-03-12T10:00:00Z");
  // The expected texts are built one after the other, before the second thread exists.
  const std::string want_first = write(build(first, Ok{"x"}, false, now, 2));
  const std::string want_second = write(build(second, Ok{"x"}, true, now, 2));
  // If both texts were equal, a mix-up between the stores could not be noticed.
  ASSERT_NE(want_first, want_second);

  auto run = [&](const store::StoreData& s, bool polish, const std::string& want, int& wrong) {
    for (int i = 0; i < 20; ++i)
      if (write(build(s, Ok{"x"}, polish, now, 2)) != want) ++wrong;
  };
  // One counter for each thread, so they need no lock; they are read only after the join.
  int wrong_first = 0, wrong_second = 0;
  std::thread other([&] { run(second, true, want_second, wrong_second); });
  // Runs on the test's own thread while the other is working, which is what makes the builds
  // overlap.
  run(first, false, want_first, wrong_first);
  other.join();
  EXPECT_EQ(wrong_first, 0);
  EXPECT_EQ(wrong_second, 0);
}

}  // namespace
