// The outbox's decision as a table: an entry and the ticket as read, and the
// answer for the step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outbox/decide.hpp"

namespace qv_core::outbox {
namespace {

constexpr Id k_me = 1;
constexpr Id k_colleague = 2;
// One fixed present for the whole table. The ages of marks are counted back from it, so no result
// depends on the real clock.
const dates::Nanos k_now = dates::parse_rfc3339("2025-01-06T10:00:00Z")->instant;
// The time after which an unanswered request counts as over. Marks in the tables are either 1
// second old, well inside it, or 10 minutes old, well past it.
constexpr std::chrono::minutes k_resend{2};

// A journal in short form, written by position: {4, k_me, "a", 3} is journal 4 by the user with
// note "a", setting status 3.
struct J {
  Id id;
  Id user;
  std::string notes = "";
  std::optional<Id> status = std::nullopt;  // the status it sets
  int files = 0;
};

// A ticket showing `status`, with these journals and "updated_on" `updated`.
model::Issue ticket(const std::vector<J>& journals, Id status = 1, std::string updated = "2025-01-06T09:00:00Z") {
  // The status the ticket shows is given apart from what its journals set, so a case can have a
  // journal without a status change on a ticket that shows the new status anyway.
  model::Issue t;
  t.id = 5;
  t.status.id = status;
  t.updated_on = std::move(updated);
  for (const auto& j : journals) {
    model::Journal out;
    out.id = j.id;
    out.user.id = j.user;
    if (!j.notes.empty()) out.notes = j.notes;
    out.created_on = "2025-01-06T09:30:00Z";
    // The old value is fixed at "1", whatever status the ticket had before; only the new one
    // varies.
    if (j.status) out.details.push_back({"attr", "status_id", "1", std::to_string(*j.status)});
    for (int i = 0; i < j.files; ++i) out.details.push_back({"attachment", "9", std::nullopt, "a.txt"});
    t.journals.push_back(std::move(out));
  }
  return t;
}

model::IssueChange change(std::string notes, std::optional<Id> status = std::nullopt) {
  model::IssueChange c;
  // An empty text leaves the note unset rather than set to "", so change("", 3) is a change of
  // status alone.
  if (!notes.empty()) c.notes = std::move(notes);
  c.status_id = status;
  return c;
}

// An entry for ticket 5, the same id that ticket() gives. Without a mark no request has been sent
// for it yet; with hours and no change only the hours step is left.
Waiting entry(std::optional<model::IssueChange> c, Point point, std::optional<Sending> mark = std::nullopt,
              std::optional<double> hours = std::nullopt) {
  Waiting w;
  w.id = 1;
  w.issue_id = 5;
  w.change = std::move(c);
  w.point = std::move(point);
  w.sending = std::move(mark);
  w.hours = hours;
  w.queued_at = k_now - std::chrono::hours(1);
  return w;
}

// An empty list of logged hours and a missing one differ: the default says the look-up worked and
// found nothing, while std::nullopt says there is no look-up result to go by.
Read read(model::Issue t, std::optional<std::vector<Logged>> logged = std::vector<Logged>{}) {
  Read r;
  r.ticket = std::move(t);
  r.me = k_me;
  r.logged = std::move(logged);
  r.now = k_now;
  return r;
}

// A mark of the change step, set when the ticket's newest journal was `after`. Only journals above
// that number can come from the marked request.
Sending change_mark(Id after, bool answered = false, std::chrono::seconds age = std::chrono::seconds(1)) {
  Sending m{Step::change, k_now - age, after};
  m.answered = answered;
  return m;
}

// The ticket as the user saw it up to journal `journal`.
Point at(Id journal) { return Point{journal, std::nullopt}; }

// The two reasons for holding that the tables expect: someone else changed the ticket, or the
// server took the request but left the status as it was.
const Held k_changed{Changed{}};
const Held k_kept_status{Refused{"not changed by the server: status", {"status"}}};

TEST(Decide, the_changes_step) {
  // `held` is compared in every case, so leaving it out asserts that nothing is held. `left` is
  // compared only where a case gives it, so leaving it out asserts nothing.
  struct Case {
    const char* what;
    Waiting entry;
    model::Issue ticket;
    bool answered;
    Then then;
    std::optional<Held> held = std::nullopt;
    std::optional<model::IssueChange> left = std::nullopt;
  };
  const auto old = std::chrono::minutes(10);
  // The cases vary the point (what the user had seen), the mark (what may have been sent) and the
  // ticket as read now. For a partial landing, take note "a" with status 3 sent after journal 3:
  // journal 4 carries the note but the ticket still shows 1, so the entry is held and only status
  // 3 is left. If the ticket shows 3, nothing is left and the step is done.
  const std::vector<Case> cases = {
      // the point
      {"P2: the \"updated_on\" the user saw is gone", entry(change("a"), {std::nullopt, "2025-01-05T00:00:00Z"}),
       ticket({}), false, Then::hold, k_changed},
      {"P2: as the user saw it", entry(change("a"), {std::nullopt, "2025-01-06T09:00:00Z"}),
       ticket({{3, k_colleague}}), false, Then::send},
      {"P3: the user has the ticket before them", entry(change("a"), {}), ticket({{3, k_colleague}}), false,
       Then::send},
      // unmarked
      {"C4: a colleague above the point", entry(change("a"), at(3)), ticket({{3, k_colleague}, {4, k_colleague}}),
       false, Then::hold, k_changed},
      {"C4: a colleague at the point was seen", entry(change("a"), at(4)), ticket({{4, k_colleague}}), false,
       Then::send},
      {"the user's own journal above the point is no change", entry(change("a", 3), at(3)),
       ticket({{4, k_me, "earlier"}}), false, Then::send},
      {"the user's own status since, whatever it sets, is no change", entry(change("", 3), at(3)),
       ticket({{4, k_me, "", 5}}), false, Then::send},
      // marked
      {"C1: comment and status above the mark", entry(change("a", 3), at(3), change_mark(3)),
       ticket({{4, k_me, "a", 3}}, 3), false, Then::done},
      {"C1: an older twin below the mark is not ours", entry(change("a"), at(3), change_mark(4)),
       ticket({{4, k_me, "a"}}), false, Then::look_again},
      {"C1: the files with the comment", entry([] {
         // A request with an upload is recognised by its note together with the file: the journal
         // below carries "a" and one attachment detail.
         auto c = change("a");
         c.uploads.push_back({"1.x", "a.txt", std::nullopt});
         return c;
       }(), at(3), change_mark(3)),
       ticket({{4, k_me, "a", std::nullopt, 1}}), false, Then::done},
      {"C2: the comment without the status the ticket lacks", entry(change("a", 3), at(3), change_mark(3)),
       ticket({{4, k_me, "a"}}), false, Then::hold, k_kept_status, change("", 3)},
      {"C2: the comment, the status shown as sent", entry(change("a", 3), at(3), change_mark(3)),
       ticket({{4, k_me, "a"}}, 3), false, Then::done, std::nullopt, model::IssueChange{}},
      {"C2: a colleague's change since is told first", entry(change("a", 3), at(3), change_mark(3)),
       ticket({{4, k_me, "a"}, {5, k_colleague}}), false, Then::hold, k_changed, change("", 3)},
      {"C2: its own journal sets another status", entry(change("a", 3), at(3), change_mark(3)),
       ticket({{4, k_me, "a", 5}}, 5), false, Then::hold, k_kept_status, change("", 3)},
      {"C2: answered 2xx, no journal, status kept", entry(change("", 3), at(3), change_mark(3)), ticket({}), true,
       Then::hold, k_kept_status, change("", 3)},
      {"C2: answered 2xx, status applied", entry(change("", 3), at(3), change_mark(3)), ticket({}, 3), true,
       Then::done, std::nullopt, model::IssueChange{}},
      {"C3: not there, may still land", entry(change("a"), at(3), change_mark(3)), ticket({}), false,
       Then::look_again},
      {"C3: a colleague since does not tell yet", entry(change("a"), at(3), change_mark(3)),
       ticket({{4, k_colleague}}), false, Then::look_again},
      {"C5: not there and over by time", entry(change("a"), at(3), change_mark(3, false, old)), ticket({}), false,
       Then::send},
      {"C5: not there, answered", entry(change("a"), at(3), change_mark(3, true)), ticket({}), false, Then::send},
      {"C4 under a mark", entry(change("a"), at(3), change_mark(3, false, old)), ticket({{4, k_colleague}}), false,
       Then::hold, k_changed},
      {"the point from the mark: the check passed before it", entry(change("a"), {}, change_mark(3, false, old)),
       ticket({{3, k_colleague}}), false, Then::send},
      {"the request's own journal above the mark is no newer word", entry(change("", 3), at(2), change_mark(3, true)),
       ticket({{4, k_me, "", 5}}, 5), false, Then::hold, k_kept_status, change("", 3)},
  };
  // The label is printed with each failure and the checks do not stop the loop, so one run shows
  // every case that breaks.
  for (const auto& c : cases) {
    const Decision d = decide_change(c.entry, read(c.ticket), k_resend, c.answered);
    EXPECT_EQ(d.then, c.then) << c.what;
    EXPECT_EQ(d.held, c.held) << c.what;
    if (c.left) {
      EXPECT_EQ(d.left, c.left) << c.what;
    }
  }
}

// What a decision leaves for the sender to store.
TEST(Decide, marks_and_points_it_leaves) {
  // a first request: a new mark naming the ticket before it, the point this read
  auto d = decide_change(entry(change("a"), {}), read(ticket({{7, k_colleague}}, 1, "2025-01-06T09:30:00Z")), k_resend);
  ASSERT_EQ(d.then, Then::send);
  ASSERT_TRUE(d.mark);
  EXPECT_TRUE(d.new_mark);
  // The new mark takes the newest journal read, 7, as its lower bound. A later read can then tell
  // the request's own journal, which must be above 7, from older ones.
  EXPECT_EQ(d.mark->after, Id{7});
  EXPECT_EQ(d.mark->updated, "2025-01-06T09:30:00Z");
  EXPECT_EQ(d.point.journal, Id{7});

  // a resend: the same mark, its time again, an earlier unanswered request taken as possibly landed
  const Sending earlier = change_mark(3, false, std::chrono::minutes(10));
  d = decide_change(entry(change("a"), at(3), earlier), read(ticket({})), k_resend);
  ASSERT_EQ(d.then, Then::send);
  // The entry had a mark already, so this is the same request again and not a new one.
  EXPECT_FALSE(d.new_mark);
  // The bound stays at 3 on a resend. Raising it could hide a journal that the earlier request
  // made.
  EXPECT_EQ(d.mark->after, Id{3});
  // The waiting time starts over from the resend; the ten minutes of the first try no longer
  // count.
  EXPECT_EQ(d.mark->since, k_now);
  // The first request was never answered, so it may still have been applied, and the mark has to
  // remember that after the resend.
  EXPECT_TRUE(d.mark->lost);
  EXPECT_FALSE(d.mark->answered);

  // a refused request answered the mark: sent again, nothing of it may have landed
  d = decide_change(entry(change("a"), at(3), change_mark(3, true)), read(ticket({})), k_resend);
  // Here the earlier request was answered, so its outcome is known and no doubt is carried over.
  EXPECT_FALSE(d.mark->lost);

  // the comment found: the request is answered, so a release sends the rest at once
  d = decide_change(entry(change("a", 3), at(3), change_mark(3)), read(ticket({{4, k_me, "a"}})), k_resend);
  // Journal 4 has the note, but the ticket shows status 1 instead of 3, so the entry waits for the
  // user rather than being finished.
  ASSERT_EQ(d.then, Then::hold);
  EXPECT_TRUE(d.comment_landed && d.taken);
  ASSERT_TRUE(d.mark);
  EXPECT_TRUE(d.mark->answered);
}

TEST(Decide, the_hours_step) {
  // Builds a mark of the hours step. `after` is the highest time entry known before the request,
  // and `blind` says that the entries could not be read then, so there is no such bound.
  const auto hours_mark = [](std::optional<Id> after, bool blind, bool answered, std::chrono::seconds age) {
    Sending m{Step::hours, k_now - age, after, 3};
    m.blind = blind;
    m.answered = answered;
    return m;
  };
  const auto old = std::chrono::seconds(600);
  const auto fresh = std::chrono::seconds(1);
  struct Case {
    const char* what;
    Waiting entry;
    Read read;
    Then then;
    std::optional<Held> held = std::nullopt;
    // Whether the held entry keeps its mark; looked at only for cases that end in a hold.
    bool mark_stays = true;
  };
  // Two entries the user has logged, 0.5 hours and 2.0 hours. The cases send 2.0, so only entry
  // 101 can match.
  const std::vector<Logged> ours = {{100, 0.5, std::nullopt}, {101, 2.0, std::nullopt}};
  // Entry 101 counts as the request's own only above the mark. With a bound of 100 it is above and
  // the step is done. With a bound of 101 it is an older twin: a mark 1 second old means looking
  // again, one 600 seconds old means sending again. Without a look-up, an unanswered request
  // leaves it unknown whether the hours were logged, so the entry is held rather than risk logging
  // them twice.
  const std::vector<Case> cases = {
      {"H5: unmarked", entry(std::nullopt, {}, std::nullopt, 2.0), read(ticket({})), Then::send},
      {"H4: a colleague above the point", entry(std::nullopt, at(3), std::nullopt, 2.0),
       read(ticket({{4, k_colleague}})), Then::hold, k_changed, false},
      {"H1: blind and maybe logged", entry(std::nullopt, at(3), hours_mark(std::nullopt, true, false, old), 2.0),
       read(ticket({}), std::nullopt), Then::hold, Held{Unsure{true}}, false},
      {"blind, every request answered", entry(std::nullopt, at(3), hours_mark(std::nullopt, true, true, old), 2.0),
       read(ticket({}), std::nullopt), Then::send},
      {"H1: the look-up refused", entry(std::nullopt, at(3), hours_mark(100, false, false, old), 2.0),
       read(ticket({}), std::nullopt), Then::hold, Held{Unsure{true}}, false},
      {"H2: logged above the mark", entry(std::nullopt, at(3), hours_mark(100, false, false, fresh), 2.0),
       read(ticket({}), ours), Then::done},
      {"H3: only a twin below the mark, may still land",
       entry(std::nullopt, at(3), hours_mark(101, false, false, fresh), 2.0), read(ticket({}), ours),
       Then::look_again},
      {"H4 under a mark", entry(std::nullopt, at(3), hours_mark(101, false, false, old), 2.0),
       read(ticket({{4, k_colleague}}), ours), Then::hold, k_changed},
      {"H5 under a mark", entry(std::nullopt, at(3), hours_mark(101, false, false, old), 2.0), read(ticket({}), ours),
       Then::send},
  };
  for (const auto& c : cases) {
    const Decision d = decide_hours(c.entry, c.read, k_resend);
    EXPECT_EQ(d.then, c.then) << c.what;
    EXPECT_EQ(d.held, c.held) << c.what;
    // When the doubt is handed to the user, or nothing was sent, no mark remains. A hold for a
    // colleague's change keeps the mark of a request already made.
    if (c.then == Then::hold) {
      EXPECT_EQ(d.mark.has_value(), c.mark_stays) << c.what;
    }
  }
  // a first request names the user's highest entry of the day, or goes blind
  auto d = decide_hours(entry(std::nullopt, {}, std::nullopt, 2.0), read(ticket({{3, k_me}}), ours),
                        k_resend);
  ASSERT_TRUE(d.mark);
  // The highest id in the list is taken, 101 of 100 and 101, and beside it the ticket's newest
  // journal, 3.
  EXPECT_EQ(d.mark->after, Id{101});
  EXPECT_EQ(d.mark->journal, Id{3});
  EXPECT_FALSE(d.mark->blind);
  d = decide_hours(entry(std::nullopt, {}, std::nullopt, 2.0), read(ticket({}), std::nullopt), k_resend);
  // No list means no bound to compare with later, so the mark records that instead of naming an
  // entry.
  EXPECT_TRUE(d.mark->blind);
}

}  // namespace
}  // namespace qv_core::outbox
