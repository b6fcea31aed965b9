/*
 * Checks how a poll round turns list answers, project states and full tickets into stored records,
 * a set of tickets that need the user and an ordered list of new ones. Most round tests build a
 * signed-in StoreData, let FakeTracker answer, run poll_once at a fixed time and compare the
 * store; two use the real client against a loopback server. Later tests change the store around a
 * round: merging, carrying over, recording own updates and syncing noted marks with a shared file.
 * Read and noted marks are journal ids, so the ids chosen in a case decide its outcome.
 */
#include "state/poll.hpp"

#include <gtest/gtest.h>

#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using namespace qv_tray_lib::poll;
using qv_tray_lib::store::IssueRecord;
namespace model = qv_core::model;
namespace dates = qv_core::dates;
using model::Issue;
using Kind = ApiError::Kind;

// The loopback server further down names user 6 as the member of project 1, so k_me has to stay 6
// for its members check.
constexpr Id k_me = 6;      // bob, the signed-in user
constexpr Id k_alice = 5;
constexpr Id k_carol = 7;
// Stored and listed copies share this time unless a test changes one of them. Equal times mean
// "unchanged", so a round keeps a full stored copy and does not fetch it.
const char* const k_updated = "2025-01-06T10:00:00Z";

std::string name_of(Id user) {
  switch (user) {
    case k_me: return "Bob Baker";
    case k_alice: return "Alice Archer";
    default: return "Carol Chen";
  }
}

model::Named person(Id user) { return {user, name_of(user)}; }

// A ticket as a list answer gives it: no attachments, children or relations.
Issue listed(Id id, std::optional<Id> assignee = k_me, Id author = k_alice) {
  Issue i;
  i.id = id;
  i.project = {1, "Apollo"};
  i.tracker = {1, "Bug"};
  i.status = {1, "New"};
  i.priority = {2, "Normal"};
  i.author = person(author);
  if (assignee) i.assigned_to = person(*assignee);
  i.subject = "Ticket " + std::to_string(id);
  i.created_on = "2025-01-06T09:00:00Z";
  i.updated_on = k_updated;
  return i;
}

// The same ticket as the full fetch gives it.
Issue full(Issue i) {
  // Empty lists are not the same as absent ones: a stored ticket without attachments counts as not
  // yet fetched in full, and the round fetches it again.
  i.attachments.emplace();
  i.children.emplace();
  i.relations.emplace();
  return i;
}

model::Journal journal(Id id, Id user, std::optional<std::string> notes = std::nullopt,
                       std::vector<model::Detail> details = {}, std::string at = "2025-01-06T11:00:00Z") {
  model::Journal j;
  j.id = id;
  j.user = person(user);
  j.notes = std::move(notes);
  j.details = std::move(details);
  j.created_on = std::move(at);
  return j;
}

model::Detail reassigned(std::optional<Id> from, std::optional<Id> to) {
  // Detail values are ids as text, and an absent value means nobody: reassigned(k_me,
  // std::nullopt) gives "6" and no new value.
  auto text = [](std::optional<Id> v) { return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt; };
  return {"attr", "assigned_to_id", text(from), text(to)};
}

// An in-process server: lists by query, project states, full tickets by id.
class FakeTracker final : public Tracker {
 public:
  // Keyed by the exact query text. A query without an entry answers with an empty list, so a test
  // sets up just the lists it is about.
  std::map<std::string, std::expected<std::vector<Issue>, ApiError>> lists;
  std::expected<std::map<Id, std::uint8_t>, ApiError> projects = std::map<Id, std::uint8_t>{{1, 1}};
  std::map<Id, FullTicket> tickets;  // missing: 404

  std::vector<std::string> queries;
  std::vector<Id> fetched;
  std::set<Id> member_projects;

  void lists_give(const std::string& query, std::vector<Issue> issues) { lists[query] = std::move(issues); }
  // The full ticket answers; an issue without attachments gets the full fetch's empty lists.
  void serves(Issue issue) {
    const Id id = issue.id;
    tickets.insert_or_assign(id, issue.attachments ? issue : full(std::move(issue)));
  }

  std::expected<std::vector<Issue>, ApiError> list_issues(std::string_view query) override {
    queries.emplace_back(query);
    auto it = lists.find(std::string(query));
    if (it == lists.end()) return std::vector<Issue>{};
    return it->second;
  }
  std::expected<std::map<Id, std::uint8_t>, ApiError> project_statuses() override { return projects; }
  void full_tickets(std::span<const Id> ids, const TakeTicket& take) override {
    // Tickets are handed to take one by one in the order asked. When take returns false the loop
    // ends at once, which is how a round stops further fetches. The id is recorded before that, so
    // a refused ticket still counts as fetched.
    for (Id id : ids) {
      fetched.push_back(id);
      auto it = tickets.find(id);
      if (!take(id, it == tickets.end() ? FullTicket(std::unexpected(ApiError::NotFound())) : it->second)) return;
    }
  }
  void refresh_members(model::Lookups&, const std::set<Id>& p, dates::Nanos) override { member_projects = p; }
};

const std::string k_assigned = "assigned_to_id=me&status_id=open";
const std::string k_authored = "author_id=me&status_id=open";
const std::string k_watched = "watcher_id=me&status_id=open";

dates::Nanos at(const char* text) { return dates::parse_rfc3339(text)->instant; }
const dates::Nanos k_now = at("2025-01-08T12:00:00Z");

StoreData signed_in_store(bool baseline_done = true) {
  // No last_sync is set, so a ticket new to the store counts as new whatever its reason's time.
  // Priorities run from low to high: 3 sorts before 1 in the news.
  StoreData s;
  s.me = model::Me{k_me, "bob", "Bob Baker"};
  s.baseline_done = baseline_done;
  s.lookups.priority_order = {1, 2, 3};
  return s;
}

// seen becomes last_seen_journal_id and noted becomes accepted_journal_id. The values follow the
// member order of IssueRecord, so swapped arguments would compile and mix up the marks.
IssueRecord record(Issue issue, Id seen = 0, Id noted = 0) { return IssueRecord{std::move(issue), seen, noted}; }

std::vector<Id> keys(const StoreData& s) {
  std::vector<Id> out;
  for (const auto& [id, r] : s.issues) out.push_back(id);
  return out;
}

std::vector<Id> ids_of(const std::vector<Newly>& list) {
  std::vector<Id> out;
  for (const auto& n : list) out.push_back(n.issue_id);
  return out;
}

// ---- Lists and filters -----------------------------------------------------------

TEST(PollLists, queries_and_labels) {
  EXPECT_EQ(List::assigned().query(), k_assigned);
  EXPECT_EQ(List::authored().query(), k_authored);
  EXPECT_EQ(List::watched().query(), k_watched);
  EXPECT_EQ(List::role(12, 3).query(), "project_id=12&status_id=3");
  EXPECT_EQ(List::role(12, 3).label(), "role list 12/3");
  EXPECT_EQ(List::watched().label(), "watched list");
  EXPECT_EQ(PollError::filter_ignored(List::assigned(), 7).text(), "filter ignored by server: assigned list returned #7");
  EXPECT_EQ(PollError::role_unreadable(12).text(), "role rule project 12 is not readable");
  EXPECT_EQ(PollError::of(ApiError::ServerStatus(502)).text(), ApiError::ServerStatus(502).text());
}

TEST(Poll, lists_are_read_in_order_with_one_per_role_rule) {
  FakeTracker server;
  StoreData copy = signed_in_store();
  // The rules are not sorted by project, so the expected queries show that the order of the
  // settings is kept: 4/2 comes before 1/3.
  copy.settings.roles = {{4, 2}, {1, 3}};
  ASSERT_TRUE(poll_once(server, copy, {}, k_now));
  EXPECT_EQ(server.queries, (std::vector<std::string>{k_assigned, k_authored, k_watched, "project_id=4&status_id=2",
                                                      "project_id=1&status_id=3"}));
}

// A list is checked against its own filter before its tickets are used, since a server that
// ignores a filter would otherwise fill the store with tickets that do not belong there.
TEST(Poll, lists_outside_their_filter_or_unreadable_fail_the_round_and_change_nothing) {
  Issue other_project = listed(8, k_carol, k_carol);
  other_project.project = {2, "Apollo Backend"};
  Issue wrong_status = listed(9, k_carol, k_carol);
  wrong_status.status = {2, "In Progress"};
  Issue in_rule = listed(10, k_carol, k_carol);

  struct Case {
    const char* label;
    std::string query;
    std::expected<std::vector<Issue>, ApiError> answer;
    std::optional<PollError> error;  // none: the round succeeds
    std::vector<Id> stored;          // after a successful round
  };
  // The error names the ticket outside the filter: on the role list #10 fits and #9 has status 2,
  // so #9 is reported. A ticket of another project is skipped without an error, so #8 is left out
  // and #10 stored. Watched tickets are taken as they come. Forbidden and missing mean an
  // unreadable role project, but on the assigned list forbidden stays a plain API error.
  const Case cases[] = {
      {"assigned to someone else", k_assigned, std::vector{listed(7, k_alice)},
       PollError::filter_ignored(List::assigned(), 7), {}},
      {"unassigned on the assigned list", k_assigned, std::vector{listed(7, std::nullopt)},
       PollError::filter_ignored(List::assigned(), 7), {}},
      {"written by someone else", k_authored, std::vector{listed(7, k_me, k_alice)},
       PollError::filter_ignored(List::authored(), 7), {}},
      {"watched lists are not checked", k_watched, std::vector{listed(7, k_carol, k_carol)}, std::nullopt, {7}},
      {"role list in another status", "project_id=1&status_id=1", std::vector{in_rule, wrong_status},
       PollError::filter_ignored(List::role(1, 1), 9), {}},
      {"role list with a subproject's ticket", "project_id=1&status_id=1", std::vector{other_project, in_rule},
       std::nullopt, {10}},
      {"role project forbidden", "project_id=1&status_id=1", std::unexpected(ApiError::Forbidden()),
       PollError::role_unreadable(1), {}},
      {"role project missing", "project_id=1&status_id=1", std::unexpected(ApiError::NotFound()),
       PollError::role_unreadable(1), {}},
      {"assigned list forbidden", k_assigned, std::unexpected(ApiError::Forbidden()), PollError::of(ApiError::Forbidden()),
       {}},
      {"watched list fails", k_watched, std::unexpected(ApiError::ServerStatus(500)),
       PollError::of(ApiError::ServerStatus(500)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTracker server;
    server.lists[c.query] = c.answer;
    for (const Issue& i : {listed(7, k_me), other_project, in_rule}) server.serves(i);
    StoreData copy = signed_in_store();
    copy.settings.roles = {{1, 1}};
    // #3 is on no list and the server has no full copy, so a successful round drops it. After a
    // failed round it must still be there with its noted mark.
    copy.issues.emplace(3, record(full(listed(3)), 0, 0));
    copy.issues[3].issue.journals.push_back(journal(40, k_alice, "note"));
    copy.issues[3].accepted_journal_id = 40;
    const StoreData before = copy;

    auto r = poll_once(server, copy, {}, k_now);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(copy, before);
      EXPECT_TRUE(server.fetched.empty());
      // a failed list ends the round: no later list is read
      EXPECT_EQ(server.queries.back(), c.query);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(keys(copy), c.stored);
    }
  }
}

// Lists are read as assigned, authored, watched, so the watched copy, updated a day later,
// replaces the assigned one. Were the first copy kept, #7 would look unchanged against the store
// and not be fetched.
TEST(Poll, a_ticket_on_two_lists_is_judged_by_the_later_lists_copy) {
  FakeTracker server;
  Issue assigned = listed(7);
  Issue watched = listed(7);
  watched.updated_on = "2025-01-07T10:00:00Z";
  server.lists_give(k_assigned, {assigned});
  server.lists_give(k_watched, {watched});
  Issue fresh = full(watched);
  fresh.subject = "fresh";
  server.serves(fresh);

  StoreData copy = signed_in_store();
  copy.issues.emplace(7, record(full(assigned)));  // unchanged by the assigned list's copy
  ASSERT_TRUE(poll_once(server, copy, {}, k_now));
  EXPECT_EQ(server.fetched, std::vector<Id>{7});
  EXPECT_EQ(copy.issues.at(7).issue.subject, "fresh");
}

// ---- Projects, fetches and what stays ---------------------------------------------

TEST(Poll, tickets_of_closed_projects_leave_unless_polled_beside_the_lists) {
  struct Case {
    const char* label;
    std::optional<std::uint8_t> project_status;  // none: not in the listing
    bool extra;
    bool stays;
  };
  // Status 1 keeps the ticket; 5, 9, 10 and 19 drop it. A project missing from the listing says
  // nothing about its state, so its ticket stays. A ticket polled beside the lists stays even in a
  // closed project.
  const Case cases[] = {
      {"active", 1, false, true},          {"closed", 5, false, false},   {"archived", 9, false, false},
      {"being deleted", 10, false, false}, {"status 19", 19, false, false}, {"not listed", std::nullopt, false, true},
      {"closed but pinned", 5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTracker server;
    Issue t = listed(7);
    t.project = {4, "Old"};
    server.lists_give(k_assigned, {t});
    server.serves(t);
    server.projects = std::map<Id, std::uint8_t>{{1, 1}};
    if (c.project_status) (*server.projects)[4] = *c.project_status;
    StoreData copy = signed_in_store();
    std::set<Id> extras;
    if (c.extra) extras.insert(7);
    ASSERT_TRUE(poll_once(server, copy, extras, k_now));
    EXPECT_EQ(copy.issues.contains(7), c.stays);
  }
}

TEST(Poll, a_failed_projects_listing_fails_the_round) {
  FakeTracker server;
  server.lists_give(k_assigned, {listed(7)});
  server.projects = std::unexpected(ApiError::Network("reset"));
  StoreData copy = signed_in_store();
  const StoreData before = copy;
  auto r = poll_once(server, copy, {}, k_now);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PollError::of(ApiError::Network("reset")));
  EXPECT_EQ(copy, before);
}

// #1 is unchanged and stored in full, so it is not fetched. #2 is newer on the list, #3 was stored
// without attachments and #4 is not stored, so these three are.
TEST(Poll, only_changed_tickets_are_fetched_in_full) {
  FakeTracker server;
  Issue same = listed(1);
  Issue newer = listed(2);
  newer.updated_on = "2025-01-07T08:00:00Z";
  Issue from_list = listed(3);
  Issue unknown = listed(4);
  server.lists_give(k_assigned, {same, newer, from_list, unknown});
  for (const Issue& i : {same, newer, from_list, unknown}) server.serves(i);

  StoreData copy = signed_in_store();
  Issue kept = full(same);
  // The subject differs from what the server would send, so a needless fetch of #1 would show in
  // the stored record.
  kept.subject = "stored copy";
  copy.issues.emplace(1, record(kept, 3, 2));
  copy.issues.emplace(2, record(full(listed(2)), 1, 0));
  copy.issues.emplace(3, record(from_list, 0, 0));  // stored from a list answer: no attachments
  ASSERT_TRUE(poll_once(server, copy, {}, k_now));
  EXPECT_EQ(server.fetched, (std::vector<Id>{2, 3, 4}));
  EXPECT_EQ(copy.issues.at(1), record(kept, 3, 2));
  EXPECT_EQ(keys(copy), (std::vector<Id>{1, 2, 3, 4}));
}

// No list gives #9 an "updated_on" to compare, so the round cannot tell whether it changed and
// fetches it again although the stored copy is the same.
TEST(Poll, pinned_tickets_on_no_list_are_fetched_every_round) {
  FakeTracker server;
  Issue pinned = listed(9, k_carol, k_carol);
  server.serves(pinned);
  StoreData copy = signed_in_store();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(poll_once(server, copy, {9}, k_now));
    EXPECT_TRUE(copy.issues.contains(9));
  }
  EXPECT_EQ(server.fetched, (std::vector<Id>{9, 9}));
}

TEST(Poll, full_fetch_failures_drop_keep_or_end_the_round) {
  struct Case {
    const char* label;
    ApiError error;
    bool fails;        // the round ends with the error
    bool stored_kept;  // the stored ticket #7 stays as it was
    bool warns;
  };
  // Forbidden and not found mean the ticket is gone for this user: it is dropped without a
  // warning. Other failures may pass, so the stored copy stays and a warning is logged. A rejected
  // key would fail the further requests too, so it ends the round.
  const Case cases[] = {
      {"forbidden", ApiError::Forbidden(), false, false, false},
      {"not found", ApiError::NotFound(), false, false, false},
      {"server error", ApiError::ServerStatus(500), false, true, true},
      {"network", ApiError::Network("timed out"), false, true, true},
      {"undecodable", ApiError::Unexpected("missing field `id`"), false, true, true},
      {"key rejected", ApiError::ApiKeyRejected(), true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    qv_test::LogCapture log;
    FakeTracker server;
    Issue changed = listed(7);
    changed.updated_on = "2025-01-07T08:00:00Z";
    Issue brand_new = listed(8);
    server.lists_give(k_assigned, {changed, brand_new, listed(9)});
    // #7 is stored and changed, #8 is new, and both fail the same way. #9 is unchanged and shows
    // that one failed ticket does not disturb another.
    server.tickets[7] = std::unexpected(c.error);
    server.tickets[8] = std::unexpected(c.error);
    server.serves(listed(9));

    StoreData copy = signed_in_store();
    Issue stored = full(listed(7));
    stored.journals.push_back(journal(30, k_alice, "hi"));
    copy.issues.emplace(7, record(stored, 30, 30));
    Issue other = full(listed(9));
    other.journals.push_back(journal(50, k_alice, "read me"));
    copy.issues.emplace(9, record(other, 50, 50));
    copy.needs_you = {7, 9};
    const StoreData before = copy;

    auto r = poll_once(server, copy, {}, k_now);
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().key_rejected());
      EXPECT_EQ(copy, before);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(copy.issues.contains(7), c.stored_kept);
    if (c.stored_kept) {
      EXPECT_EQ(copy.issues.at(7), before.issues.at(7));
    }
    EXPECT_FALSE(copy.issues.contains(8));  // never stored without its history
    EXPECT_EQ(copy.issues.at(9).last_seen_journal_id, 50u);
    EXPECT_EQ(copy.issues.at(9).accepted_journal_id, 50u);
    const std::string text = log.text();
    EXPECT_EQ(text.find("journal fetch for #7 failed: " + c.error.text()) != std::string::npos, c.warns) << text;
    EXPECT_EQ(text.find("journal fetch for #8 failed") != std::string::npos, c.warns) << text;
  }
}

TEST(Poll, tickets_that_left_the_lists_stay_only_after_a_hand_off) {
  struct Case {
    const char* label;
    std::optional<Id> stored_assignee;
    Id seen;                           // read mark of the stored record
    std::vector<model::Journal> news;  // journals of the fresh copy
    bool fetched;
    bool stays;
  };
  // The read mark decides. With mark 10, journal 11 that moves the ticket from bob to Carol is
  // unread, so the ticket stays for him to see; with mark 11 it has been read and the ticket
  // leaves. Closing is no hand-off. A record that was Carol's already, with no hand-off in it, is
  // dropped without a fetch.
  const Case cases[] = {
      {"assigned to me, handed to Carol after my read mark", k_me, 10,
       {journal(11, k_alice, std::nullopt, {reassigned(k_me, k_carol)})}, true, true},
      {"assigned to me, unassigned after my read mark", k_me, 10,
       {journal(11, k_alice, std::nullopt, {reassigned(k_me, std::nullopt)})}, true, true},
      {"assigned to me, hand-off already read", k_me, 11,
       {journal(11, k_alice, std::nullopt, {reassigned(k_me, k_carol)})}, true, false},
      {"assigned to me, simply closed", k_me, 10, {journal(11, k_alice, "done")}, true, false},
      {"someone else's, never handed off", k_carol, 0, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTracker server;
    Issue fresh = full(listed(7, k_carol));
    fresh.journals = c.news;
    server.serves(fresh);
    StoreData copy = signed_in_store();
    copy.issues.emplace(7, record(full(listed(7, c.stored_assignee)), c.seen));
    ASSERT_TRUE(poll_once(server, copy, {}, k_now));
    EXPECT_EQ(!server.fetched.empty(), c.fetched);
    ASSERT_EQ(copy.issues.contains(7), c.stays);
    if (c.stays) {
      EXPECT_EQ(copy.issues.at(7).issue.assigned_to, fresh.assigned_to);
    }
  }
}

TEST(PollHandOff, the_first_assignee_change_from_the_user_after_the_mark_decides) {
  struct Case {
    const char* label;
    std::vector<model::Journal> journals;
    Id after;
    bool handed;
  };
  // Journals up to and including the mark are skipped: mark 5 hides journal 5 but not journal 6.
  // The first detail that takes the ticket from bob settles the answer, so a change from bob to
  // bob gives false even when one from bob to Carol follows in the same journal.
  const Case cases[] = {
      {"none", {}, 0, false},
      {"to another", {journal(5, k_alice, {}, {reassigned(k_me, k_carol)})}, 0, true},
      {"to nobody", {journal(5, k_alice, {}, {reassigned(k_me, std::nullopt)})}, 0, true},
      {"not after the mark", {journal(5, k_alice, {}, {reassigned(k_me, k_carol)})}, 5, false},
      {"from someone else", {journal(5, k_alice, {}, {reassigned(k_carol, k_alice)})}, 0, false},
      {"to the user again", {journal(5, k_alice, {}, {reassigned(k_me, k_me)})}, 0, false},
      {"first matching detail decides",
       {journal(5, k_alice, {}, {reassigned(k_me, k_me), reassigned(k_me, k_carol)})}, 0, false},
      {"a later journal", {journal(4, k_alice, "x"), journal(6, k_alice, {}, {reassigned(k_me, k_carol)})}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Issue i = listed(1);
    i.journals = c.journals;
    EXPECT_EQ(handed_off(i, c.after, k_me), c.handed);
  }
}

// ---- Rebuilt records ---------------------------------------------------------------

TEST(Poll, first_round_is_silent_marks_everything_read_and_fills_the_needs) {
  FakeTracker server;
  Issue a = full(listed(1));
  a.journals = {journal(10, k_alice, "please look"), journal(12, k_carol, "me too")};
  Issue b = full(listed(2, k_carol, k_me));
  // #2 is written by bob and assigned to Carol, so the need comes from Alice's comment that
  // mentions him, not from an assignment.
  b.journals = {journal(20, k_alice, "@bob what do you think?")};
  server.lists_give(k_assigned, {listed(1)});
  server.lists_give(k_authored, {listed(2, k_carol, k_me)});
  server.serves(a);
  server.serves(b);

  // baseline_done is false, which makes this a first round: it fills the needs and sets the marks
  // but reports no ticket as new.
  StoreData copy = signed_in_store(false);
  Issue kept = full(listed(3));
  kept.journals = {journal(30, k_alice, "old news")};
  // #3 has no full copy on the server; it stays because the stored one is unchanged and no fetch
  // is made.
  server.lists_give(k_watched, {listed(3)});
  copy.issues.emplace(3, record(kept, 0));  // unchanged, never read
  auto r = poll_once(server, copy, {}, k_now);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  // Marking as read also covers a record that was not fetched: the mark goes from 0 to its newest
  // journal, 30.
  EXPECT_EQ(copy.issues.at(3).last_seen_journal_id, 30u);
  EXPECT_TRUE(copy.baseline_done);
  EXPECT_EQ(copy.last_sync, "2025-01-08T12:00:00Z");
  EXPECT_EQ(copy.issues.at(1).last_seen_journal_id, 12u);
  EXPECT_EQ(copy.issues.at(2).last_seen_journal_id, 20u);
  // Being read does not settle a need, so the three tickets need bob though their marks are at the
  // newest journal.
  EXPECT_EQ(copy.needs_you, (std::set<Id>{1, 2, 3}));
  EXPECT_EQ(server.member_projects, std::set<Id>{1});
  EXPECT_EQ(copy.lookups.users.at(k_carol), "Carol Chen");
  // These are the assignees of the stored tickets. Alice wrote tickets and comments but is
  // assigned to none, so she is missing.
  EXPECT_EQ(copy.lookups.issue_people, (std::set<Id>{k_me, k_carol}));
}

TEST(Poll, the_users_own_journal_counts_as_read) {
  FakeTracker server;
  Issue t = full(listed(1));
  // The mark starts at 3 and moves to 11, bob's own journal: whoever replies has read what came
  // before. It stops there, so journal 12 by Alice stays unread.
  t.journals = {journal(10, k_alice, "a"), journal(11, k_me, "mine"), journal(12, k_alice, "b")};
  server.lists_give(k_assigned, {listed(1)});
  server.serves(t);
  StoreData copy = signed_in_store();
  copy.issues.emplace(1, record(full(listed(1, k_me)), 3));
  copy.issues.at(1).issue.updated_on = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(poll_once(server, copy, {}, k_now));
  EXPECT_EQ(copy.issues.at(1).last_seen_journal_id, 11u);
}

// Both tickets are unchanged, so they are judged by their stored journals: #1 has journal 10 and
// mark 10, #2 has journal 20 and mark 5. A noted mark counts just while it reaches the newest
// journal.
TEST(Poll, tickets_noted_up_to_their_newest_journal_do_not_need_the_user) {
  FakeTracker server;
  server.lists_give(k_authored, {listed(1, k_carol, k_me), listed(2, k_carol, k_me)});
  StoreData copy = signed_in_store();
  for (Id id : {1, 2}) {
    Issue t = full(listed(id, k_carol, k_me));
    t.journals = {journal(10 * id, k_alice, "@bob look")};
    // #1 noted at its newest journal; #2's mark is stale
    copy.issues.emplace(id, record(t, 0, id == 1 ? 10 : 5));
  }
  auto r = poll_once(server, copy, {}, k_now);
  ASSERT_TRUE(r);
  EXPECT_EQ(copy.needs_you, std::set<Id>{2});
  EXPECT_EQ(ids_of(*r), std::vector<Id>{2});
}

// ---- Newly ---------------------------------------------------------------------------

// A ticket assigned to the user at creation by Alice: its reason's time is its creation.
Issue assigned_at(Id id, const char* created, Id priority) {
  // Without journals the creation is the one event that can explain the assignment, so created_on
  // sets the reason's time and, with it, the place in the news.
  Issue t = full(listed(id));
  t.created_on = created;
  t.priority = {priority, "P" + std::to_string(priority)};
  return t;
}

TEST(PollNewly, who_is_new_after_the_last_sync) {
  struct Case {
    const char* label;
    bool known;      // stored before the round
    bool needed;     // in the needs set before the round
    std::optional<std::string> last_sync;
    const char* reason_at;
    bool newly;
  };
  // A ticket new to the store needs a reason strictly after the last sync, and the times are
  // compared as instants: 13:30+01:00 is 12:30 UTC, which is after 12:00. A known ticket is new
  // once it starts to need the user, even for an old reason. A missing or unreadable time counts
  // as new, so a bad value does not hide a ticket.
  const Case cases[] = {
      {"new ticket, reason before the last sync", false, false, "2025-01-06T12:00:00Z", "2025-01-06T10:00:00Z", false},
      {"new ticket, reason after the last sync", false, false, "2025-01-06T12:00:00Z", "2025-01-06T13:00:00Z", true},
      {"new ticket, equal times", false, false, "2025-01-06T12:00:00Z", "2025-01-06T12:00:00Z", false},
      {"new ticket, offsets compared as instants", false, false, "2025-01-06T12:00:00Z", "2025-01-06T13:30:00+01:00",
       true},
      {"known ticket, old reason", true, false, "2025-01-06T12:00:00Z", "2025-01-06T10:00:00Z", true},
      {"needed last round too", true, true, "2025-01-06T12:00:00Z", "2025-01-06T13:00:00Z", false},
      {"no last sync", false, false, std::nullopt, "2025-01-06T10:00:00Z", true},
      {"unreadable last sync", false, false, "yesterday", "2025-01-06T10:00:00Z", true},
      {"unreadable reason time", false, false, "2025-01-06T12:00:00Z", "soon", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTracker server;
    Issue t = assigned_at(1, c.reason_at, 2);
    server.lists_give(k_assigned, {listed(1)});
    server.serves(t);
    StoreData copy = signed_in_store();
    copy.last_sync = c.last_sync;
    if (c.known) copy.issues.emplace(1, record(full(listed(1)), 0));
    if (c.needed) copy.needs_you = {1};
    auto r = poll_once(server, copy, {}, k_now);
    ASSERT_TRUE(r);
    EXPECT_EQ(copy.needs_you, std::set<Id>{1});
    EXPECT_EQ(r->size(), c.newly ? 1u : 0u);
  }
}

// No last_sync is set, so the six are new and just their order is tested. At 09:00 priority 3 puts
// #21 before #22, then come #19 and #23, whose priority 99 is not in the order and whose ids
// decide. #18 is last for its unreadable time, despite its priority 3.
TEST(PollNewly, oldest_reason_first_then_later_priority_then_lower_id) {
  FakeTracker server;
  const std::vector<Issue> tickets = {
      assigned_at(20, "2025-01-06T08:00:00Z", 1),  // oldest
      assigned_at(21, "2025-01-06T09:00:00Z", 3),  // same time: later in the priority order first
      assigned_at(22, "2025-01-06T09:00:00Z", 1),
      assigned_at(19, "2025-01-06T09:00:00Z", 99),  // priority not in the order: after those in it
      assigned_at(23, "2025-01-06T09:00:00Z", 99),
      assigned_at(18, "not a time", 3),  // unreadable times last
  };
  std::vector<Issue> list;
  for (const Issue& t : tickets) {
    list.push_back(listed(t.id));
    server.serves(t);
  }
  server.lists_give(k_assigned, list);
  StoreData copy = signed_in_store();
  copy.lookups.statuses = {{1, "New"}};
  auto r = poll_once(server, copy, {}, k_now);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(*r), (std::vector<Id>{20, 21, 22, 19, 23, 18}));
  const Newly& first = r->front();
  EXPECT_EQ(first, (Newly{20, "Ticket 20", ReasonKind::assigned, "Alice Archer", "New"}));
}

// ---- The real client against a loopback server ----------------------------------------

// Answers the lists (`count` tickets assigned to the user), projects, members
// and full tickets (with the vendor's sprint and story points); `full_status`
// gives the status of one full fetch by id (200 unless it says otherwise).
qv_test::TrackerFake::Answer loopback(Id count, std::function<int(Id)> full_status) {
  return [=](const qv_test::TrackerFake::Seen& s) -> qv_test::TrackerFake::Reply {
    namespace json = qv_core::json;
    const std::string path = qv_test::path_of(s.target);
    if (path == "/issues.json") {
      // The other lists get an empty answer, so the tickets arrive by the assigned list alone.
      json::Value list = json::Value::array();
      if (s.target.find("assigned_to_id=me") != std::string::npos)
        for (Id id = 1; id <= count; ++id) list.push_back(listed(id).to_json());
      return {200, json::dump({{"issues", list}, {"total_count", list.size()}})};
    }
    if (path == "/projects.json") return {200, R"({"projects":[{"id":1,"name":"Apollo","status":1}],"total_count":1})"};
    if (path == "/projects/1/memberships.json")
      return {200, R"({"memberships":[{"user":{"id":6,"name":"Bob Baker"}}],"total_count":1})"};
    if (path.starts_with("/issues/")) {
      // "/issues/" has 8 characters, and stoull stops at the first non-digit: "/issues/12.json"
      // gives 12.
      const Id id = std::stoull(path.substr(8));
      if (const int status = full_status(id); status != 200) return {status, "{}"};
      Issue t = full(listed(id));
      // The sprint and story points are added here and not in the list answer, so finding them in
      // the store shows that the full ticket was used.
      t.easy_sprint = model::Sprint{3, "Sprint 3", "2025-01-31"};
      t.easy_story_points = 5;
      return {200, json::dump({{"issue", t.to_json()}})};
    }
    return {404, "{}"};
  };
}

std::size_t full_fetches(qv_test::TrackerFake& server) {
  std::size_t n = 0;
  for (const auto& t : server.targets()) n += t.starts_with("/issues/") ? 1 : 0;
  return n;
}

// The ten tickets are fetched with at most four requests open at a time. #4 answers 500, which
// does not stop the rest: ten fetches are made, nine tickets stored, and #4 is logged and left out
// because it has no stored copy to keep.
TEST(PollClient, full_tickets_four_at_a_time_with_the_vendor_fields) {
  qv_test::TrackerFake server(loopback(10, [](Id id) { return id == 4 ? 500 : 200; }),
                              std::chrono::milliseconds(30));
  auto client = qv_core::qv_client::QvClient::make(server.url(), "key");
  StoreData copy = signed_in_store();
  qv_test::LogCapture log;
  auto r = poll_once(*client, copy, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(server.most_at_once(), 4);
  EXPECT_EQ(full_fetches(server), 10u);
  EXPECT_EQ(keys(copy), (std::vector<Id>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
  const Issue& t = copy.issues.at(1).issue;
  ASSERT_TRUE(t.easy_sprint);
  EXPECT_EQ(t.easy_sprint->name, "Sprint 3");
  EXPECT_EQ(t.easy_story_points, 5.0);
  EXPECT_EQ(copy.lookups.sprints.at(3), "Sprint 3");
  EXPECT_EQ(copy.lookups.members.at(1), std::set<Id>{k_me});
  EXPECT_NE(log.text().find("journal fetch for #4 failed: server error 500"), std::string::npos) << log.text();
}

// The exact number of fetches depends on which requests are already under way when #3 answers 401,
// so the test asks just for fewer than the 40 listed.
TEST(PollClient, a_key_rejected_mid_round_stops_the_fetches_and_changes_nothing) {
  qv_test::TrackerFake server(loopback(40, [](Id id) { return id == 3 ? 401 : 200; }),
                              std::chrono::milliseconds(20));
  auto client = qv_core::qv_client::QvClient::make(server.url(), "key");
  StoreData copy = signed_in_store();
  // #50 is on no list and assigned to Carol, so a successful round would drop it. That makes an
  // untouched store visible.
  copy.issues.emplace(50, record(full(listed(50, k_carol)), 2, 1));
  const StoreData before = copy;
  auto r = poll_once(*client, copy, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().key_rejected());
  EXPECT_EQ(copy, before);
  EXPECT_LT(full_fetches(server), 40u);
}

// ---- Merge and carry-over ---------------------------------------------------------

TEST(Merge, the_later_updated_ticket_wins) {
  struct Case {
    const char* label;
    const char* polled;
    const char* live;
    bool live_wins;
  };
  // A tie goes to the polled copy: 11:00+01:00 is the same instant as 10:00 UTC. 11:30+01:00 is
  // 10:30 UTC and wins. An unreadable live time loses, and a readable live time beats an
  // unreadable polled one.
  const Case cases[] = {
      {"live later", "2025-01-06T10:00:00Z", "2025-01-06T10:05:00Z", true},
      {"live later by a nanosecond", "2025-01-06T10:00:00.000000001Z", "2025-01-06T10:00:00.000000002Z", true},
      {"live later in another offset", "2025-01-06T10:00:00Z", "2025-01-06T11:30:00+01:00", true},
      {"live earlier", "2025-01-06T10:05:00Z", "2025-01-06T10:00:00Z", false},
      {"equal", "2025-01-06T10:00:00Z", "2025-01-06T11:00:00+01:00", false},
      {"live unreadable", "2025-01-06T10:00:00Z", "garbage", false},
      {"polled unreadable", "garbage", "2025-01-06T10:00:00Z", true},
      {"both unreadable", "x", "y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StoreData polled = signed_in_store();
    StoreData live = signed_in_store();
    Issue p = full(listed(1));
    p.updated_on = c.polled;
    p.subject = "polled";
    Issue l = p;
    l.updated_on = c.live;
    l.subject = "live";
    polled.issues.emplace(1, record(p));
    live.issues.emplace(1, record(l));
    merge_live(polled, live);
    EXPECT_EQ(polled.issues.at(1).issue.subject, c.live_wins ? "live" : "polled");
  }
}

// The copies have equal "updated_on" times, so the polled ticket is kept and the marks are merged
// apart from it. The higher read mark wins: 12 over 10 for #1, 4 over 1 for #2. The noted mark is
// taken from the live store as it is, so a mark taken back during the poll does not return.
TEST(Merge, marks_story_points_and_dropped_tickets) {
  StoreData polled = signed_in_store();
  StoreData live = signed_in_store();
  Issue t = full(listed(1));
  t.journals = {journal(10, k_alice, "hi"), journal(12, k_alice, "again")};
  Issue with_points = t;
  // Points known to the live store fill the gap in a polled ticket that has no sprint, so #1 gets
  // 5. #2 has a sprint and stays without points, although the live copy has 8.
  with_points.easy_story_points = 5;
  polled.issues.emplace(1, record(t, 12, 9));  // read mark higher in the poll
  live.issues.emplace(1, record(with_points, 10, 0));
  Issue sprinted = full(listed(2));
  sprinted.easy_sprint = model::Sprint{3, "S3", std::nullopt};
  Issue live_sprinted = sprinted;
  live_sprinted.easy_story_points = 8;
  polled.issues.emplace(2, record(sprinted, 1, 0));
  live.issues.emplace(2, record(live_sprinted, 4, 12));
  live.issues.emplace(3, record(full(listed(3))));  // the poll dropped it

  merge_live(polled, live);
  EXPECT_EQ(polled.issues.at(1).last_seen_journal_id, 12u);
  EXPECT_EQ(polled.issues.at(1).accepted_journal_id, 0u);  // the live mark, even 0
  EXPECT_EQ(polled.issues.at(1).issue.easy_story_points, 5.0);
  EXPECT_EQ(polled.issues.at(2).last_seen_journal_id, 4u);
  EXPECT_EQ(polled.issues.at(2).accepted_journal_id, 12u);
  EXPECT_FALSE(polled.issues.at(2).issue.easy_story_points);  // has a sprint: keeps its own
  EXPECT_EQ(keys(polled), (std::vector<Id>{1, 2}));
  EXPECT_EQ(polled.needs_you, std::set<Id>{1});  // recounted: assigned, not noted
}

TEST(CarryOver, brings_in_live_records_of_new_extras_the_poll_lacks) {
  StoreData polled = signed_in_store();
  StoreData live = signed_in_store();
  polled.issues.emplace(1, record(full(listed(1)), 0));
  polled.issues.at(1).issue.subject = "polled";
  live.issues.emplace(1, record(full(listed(1)), 0));
  live.issues.emplace(2, record(full(listed(2)), 3, 0));
  polled.needs_you = {99};  // stale on purpose: shows whether a recount ran

  // Without extras the call leaves the needs set untouched, so the stale 99 is still there.
  carry_over(polled, live, {});
  EXPECT_EQ(polled.needs_you, std::set<Id>{99});

  // #1 is in both stores and keeps the polled copy, #2 is copied from the live one, and #5 is in
  // neither and skipped. This time the needs are recounted and 99 goes.
  carry_over(polled, live, {1, 2, 5});
  EXPECT_EQ(polled.issues.at(1).issue.subject, "polled");
  EXPECT_EQ(polled.issues.at(2), live.issues.at(2));
  EXPECT_EQ(keys(polled), (std::vector<Id>{1, 2}));
  EXPECT_EQ(polled.needs_you, (std::set<Id>{1, 2}));
}

TEST(RecordOwnUpdate, reads_to_the_newest_journal_clears_the_mark_and_resolves_points) {
  struct Case {
    const char* label;
    PointsHint hint;
    bool sprint;
    std::optional<double> fresh_points;
    std::optional<double> stored_points;
    std::optional<double> expected;
  };
  // The hint fills in points just when the fresh ticket has neither a sprint nor points of its
  // own. Then no_points gives none, of(2.5) gives 2.5 and keep takes the 3 of the stored record,
  // or nothing without a record.
  const Case cases[] = {
      {"no points", PointsHint::no_points(), false, std::nullopt, 3.0, std::nullopt},
      {"points", PointsHint::of(2.5), false, std::nullopt, 3.0, 2.5},
      {"keep", PointsHint::keep(), false, std::nullopt, 3.0, 3.0},
      {"keep without a stored record", PointsHint::keep(), false, std::nullopt, std::nullopt, std::nullopt},
      {"a sprint keeps its own", PointsHint::of(2.5), true, std::nullopt, 3.0, std::nullopt},
      {"own points kept", PointsHint::of(2.5), false, 1.0, 3.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StoreData s = signed_in_store();
    if (c.stored_points) {
      Issue old = full(listed(1));
      old.easy_story_points = c.stored_points;
      // The old marks 2 and 7 make the effect visible: the read mark goes up to 9, the newest
      // journal, and the noted mark goes back to 0.
      s.issues.emplace(1, record(old, 2, 7));
    }
    Issue fresh = full(listed(1, k_carol));
    fresh.journals = {journal(7, k_alice, "x"), journal(9, k_me, "my reply")};
    fresh.easy_story_points = c.fresh_points;
    if (c.sprint) fresh.easy_sprint = model::Sprint{1, "S1", std::nullopt};
    record_own_update(s, fresh, c.hint);
    const IssueRecord& r = s.issues.at(1);
    EXPECT_EQ(r.issue.easy_story_points, c.expected);
    EXPECT_EQ(r.last_seen_journal_id, 9u);
    EXPECT_EQ(r.accepted_journal_id, 0u);
    EXPECT_EQ(s.lookups.users.at(k_carol), "Carol Chen");
  }
  // Without a signed-in user the ticket is not recorded, not even as a new record.
  StoreData anonymous;
  record_own_update(anonymous, full(listed(1)), PointsHint::keep());
  EXPECT_TRUE(anonymous.issues.empty());
}

// ---- Noted comments -----------------------------------------------------------------

// Tickets by the user: #1 assigned to the user by Alice, #2 with Alice's
// mention, #3 with a comment by Alice, #4 with nothing for the user.
StoreData noted_store() {
  StoreData s = signed_in_store();
  Issue assigned = full(listed(1));
  Issue mention = full(listed(2, k_carol, k_me));
  mention.journals = {journal(20, k_alice, "@bob can you check?")};
  // #3 is written by and assigned to bob himself, so Alice's comment is what makes it need him.
  Issue comment = full(listed(3, k_me, k_me));
  comment.journals = {journal(30, k_alice, "Looks fine to me.")};
  Issue quiet = full(listed(4, k_carol, k_carol));
  for (Issue* i : {&assigned, &mention, &comment, &quiet}) s.issues.emplace(i->id, record(*i));
  recount(s);
  return s;
}

TEST(SetAccepted, only_comments_and_mentions_can_be_marked) {
  struct Case {
    const char* label;
    Id id;
    Noted noted;
    bool signed_in;
    std::optional<AcceptError> error;
    Id mark;  // the stored mark afterwards
  };
  // The mark is set to the newest journal, 20 for #2 and 30 for #3. #1 needs bob by its assignment
  // and has no comment, so there is no journal to mark. Taking back a mark also fails for an
  // unknown ticket.
  const Case cases[] = {
      {"assigned", 1, Noted::yes, true, AcceptError::no_comment, 0},
      {"mentioned", 2, Noted::yes, true, std::nullopt, 20},
      {"commented", 3, Noted::yes, true, std::nullopt, 30},
      {"nothing for the user", 4, Noted::yes, true, AcceptError::no_comment, 0},
      {"unknown", 8, Noted::yes, true, AcceptError::unknown_ticket, 0},
      {"not signed in", 2, Noted::yes, false, AcceptError::not_signed_in, 0},
      {"unmark unknown", 8, Noted::no, true, AcceptError::unknown_ticket, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StoreData s = noted_store();
    if (!c.signed_in) s.me.reset();
    const StoreData before = s;
    auto r = set_accepted(s, c.id, c.noted);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(s, before);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(s.issues.at(c.id).accepted_journal_id, c.mark);
    EXPECT_FALSE(s.needs_you.contains(c.id));
  }
  EXPECT_EQ(accept_error_text(AcceptError::no_comment), "no comment to accept");
  EXPECT_EQ(accept_error_text(AcceptError::unknown_ticket), "unknown ticket");
  EXPECT_EQ(accept_error_text(AcceptError::not_signed_in), "not signed in");
}

TEST(SetAccepted, unmarking_without_a_user_clears_the_mark_without_a_recount) {
  StoreData s = noted_store();
  ASSERT_TRUE(set_accepted(s, 2, Noted::yes));
  s.me.reset();
  // #2 was noted, so it is not in this copy. Once its mark is cleared it could need the user
  // again, but needs cannot be counted without a user, so the set stays as it is.
  const auto needs = s.needs_you;
  ASSERT_TRUE(set_accepted(s, 2, Noted::no));
  EXPECT_EQ(s.issues.at(2).accepted_journal_id, 0u);
  EXPECT_EQ(s.needs_you, needs);
}

TEST(SetAccepted, a_newer_journal_makes_a_mark_stale) {
  StoreData s = noted_store();
  ASSERT_TRUE(set_accepted(s, 2, Noted::yes));
  // The mark was set at journal 20 and the newest is now 21, so is_noted turns false and the
  // recount brings #2 back.
  s.issues.at(2).issue.journals.push_back(journal(21, k_alice, "@bob ping"));
  recount(s);
  EXPECT_FALSE(is_noted(s.issues.at(2)));
  EXPECT_TRUE(s.needs_you.contains(2));
}

std::string file_of(const std::map<Id, Id>& marks) {
  qv_core::json::Value list = qv_core::json::Value::array();
  for (const auto& [id, j] : marks) list.push_back({{"issueId", id}, {"journalId", j}});
  return qv_core::json::dump({{"version", 1}, {"accepted", list}});
}

TEST(SyncAccepted, the_store_and_the_file_meet) {
  qv_test::TempDir dir;
  qv_core::accepted::Accepted shared(dir.path());
  StoreData s = noted_store();
  Issue more = full(listed(5, k_carol, k_me));
  more.journals = {journal(60, k_alice, "@bob fyi")};
  s.issues.emplace(5, record(more));
  Issue stale = full(listed(6, k_carol, k_me));
  stale.journals = {journal(70, k_alice, "@bob x"), journal(75, k_alice, "@bob y")};
  s.issues.emplace(6, record(stale, 0, 70));
  s.issues.at(2).accepted_journal_id = 20;  // noted here, older in the file
  // #2: file 10 < store 20 -> written; #5: the companion's mark -> taken;
  // #6: stale store mark, no entry -> 0; #900: not stored -> kept in the file
  qv_test::write_text(dir / "accepted.json", file_of({{2, 10}, {5, 60}, {900, 1}}));

  sync_accepted(s, shared);
  EXPECT_EQ(s.issues.at(2).accepted_journal_id, 20u);
  EXPECT_EQ(s.issues.at(5).accepted_journal_id, 60u);
  EXPECT_EQ(s.issues.at(6).accepted_journal_id, 0u);
  EXPECT_EQ(s.issues.at(1).accepted_journal_id, 0u);
  EXPECT_EQ(shared.map().value(), (std::map<Id, Id>{{2, 20}, {5, 60}, {900, 1}}));
  EXPECT_FALSE(s.needs_you.contains(2));
  EXPECT_FALSE(s.needs_you.contains(5));
  EXPECT_TRUE(s.needs_you.contains(6));
}

TEST(SyncAccepted, an_unreadable_file_changes_nothing) {
  qv_test::TempDir dir;
  qv_core::accepted::Accepted shared(dir.path());
  StoreData s = noted_store();
  s.issues.at(2).accepted_journal_id = 20;
  // #77 is not a stored ticket, so a recount would remove it. Its survival shows that the needs
  // were left alone too.
  s.needs_you = {77};
  // This is valid JSON, but without "version" the file counts as unreadable. It must not be taken
  // for an empty list of marks.
  qv_test::write_text(dir / "accepted.json", R"({"accepted": []})");
  const StoreData before = s;
  qv_test::LogCapture log;
  sync_accepted(s, shared);
  EXPECT_EQ(s, before);
  EXPECT_NE(log.text().find("reading shared accepts: missing field `version`"), std::string::npos) << log.text();
}

TEST(SyncAccepted, a_failed_write_keeps_the_mark_for_the_round) {
  qv_test::TempDir dir;
  qv_core::accepted::Accepted shared(dir.path());
  StoreData s = noted_store();
  s.issues.at(2).accepted_journal_id = 20;
  // Two marks are pending, so the log shows that a failed write for #2 does not stop the try for
  // #3.
  s.issues.at(3).accepted_journal_id = 30;
  qv_test::write_text(dir / "accepted.json", file_of({}));
  std::filesystem::create_directory(dir / "accepted.lock");  // the lock cannot be taken; reads still work
  qv_test::LogCapture log;
  sync_accepted(s, shared);
  // The marks survive the failed write, since at that point the file does not have them and
  // clearing them would lose what the user noted.
  EXPECT_EQ(s.issues.at(2).accepted_journal_id, 20u);
  EXPECT_EQ(s.issues.at(3).accepted_journal_id, 30u);
  EXPECT_TRUE(is_noted(s.issues.at(2)));
  EXPECT_FALSE(s.needs_you.contains(2));
  const std::string text = log.text();
  EXPECT_NE(text.find("writing accept #2 to the shared file: "), std::string::npos) << text;
  EXPECT_NE(text.find("writing accept #3 to the shared file: "), std::string::npos) << text;

  // the next round, with the file writable again, writes both
  std::filesystem::remove(dir / "accepted.lock");
  sync_accepted(s, shared);
  EXPECT_EQ(shared.map().value(), (std::map<Id, Id>{{2, 20}, {3, 30}}));
}

}  // namespace
