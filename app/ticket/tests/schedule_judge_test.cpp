// The schedules' judge on small records made by hand: each rule of
// schedule_judge.hpp finds what it names, and lets pass the same record
// with what excuses it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ticket/tests/schedule_judge.hpp"

namespace qv_test::schedules {
namespace {

using std::chrono::milliseconds;
using Logged = FakeRedmine::Logged;

constexpr Id k_ticket = 1;
// A fixed base instead of the real clock: each request's time is this plus an offset, so only the
// gaps between requests count and a run gives the same result on any machine.
const auto k_start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

// One queued change of the ticket: a comment and a status, allowed at event 1.
Intent change_with_status() {
  Intent in;
  in.k = 1;
  in.step = 1;
  in.ticket = k_ticket;
  in.note = "the note";
  in.status = 101;
  // Event 1 comes before every request and journal in the cases, the earliest being at 2, so a
  // colleague's change at 2 is news the user had not seen when allowing this one.
  in.shown.event = 1;
  in.look = 1;
  in.made = 1;
  return in;
}

// A PUT of the ticket by the program's own user. The arrival number orders it among journals,
// reads and words, while the offset only sets its clock time. An answer of 0 means none reached
// the program; the server may still have applied it, as put(3, 0, true, 1, ...) says with its
// journal 1.
Logged put(std::uint64_t arrived, int answer, bool processed, std::optional<Id> journal, std::string body,
           milliseconds at = milliseconds(0)) {
  Logged r;
  r.arrived = arrived;
  r.at = k_start + at;
  r.method = "PUT";
  r.path = r.target = "/issues/1.json";
  r.body = std::move(body);
  r.user = FakeRedmine::k_me;
  r.answer = answer;
  r.processed = processed;
  r.journal = journal;
  return r;
}

// Its arrival number decides what the program could know: a journal applied at 2 is seen by
// read(3), one applied at 3 is missed by read(2).
Logged read(std::uint64_t arrived) {
  Logged r;
  r.arrived = arrived;
  r.at = k_start;
  r.method = "GET";
  r.path = "/issues/1.json";
  r.target = "/issues/1.json?include=journals";
  r.user = FakeRedmine::k_me;
  r.answer = 200;
  return r;
}

FakeRedmine::Journal journal(Id id, Id user, std::uint64_t applied, std::string notes,
                             std::vector<FakeRedmine::Detail> details = {}) {
  FakeRedmine::Journal j;
  j.id = id;
  j.user = user;
  j.notes = std::move(notes);
  j.details = std::move(details);
  // One number serves for both, so a journal lands at the very event of its request: journal(1, 1,
  // 3, ...) belongs to the PUT that arrived at 3.
  j.arrived = j.applied = applied;
  return j;
}

// The two bodies the change can go out with: whole, or only the status once the comment is on the
// ticket. Their values must stay those of change_with_status().
const std::string k_both = R"({"issue":{"notes":"the note","status_id":101}})";
const std::string k_status = R"({"issue":{"status_id":101}})";

// The record of one ticket with the change on it as it ended.
Record landed(std::vector<FakeRedmine::Journal> journals, std::vector<Logged> requests) {
  Record r;
  r.intents = {change_with_status()};
  FakeRedmine::Ticket t;
  t.id = k_ticket;
  t.journals = std::move(journals);
  r.tickets[k_ticket] = t;
  r.requests = std::move(requests);
  // A single run spans all the events used; cases with a killed program replace it.
  r.runs = {{0, 1000}};
  // The wait that the 500 ms and 1500 ms resends fall on either side of.
  r.resend_after = milliseconds(1000);
  return r;
}

// Runs the judge and keeps only the names of the broken rules. As a set, the order and repeats of
// findings drop out.
std::set<std::string> findings(const Record& record) {
  Figures fig;
  Judge(record, fig).run();
  std::set<std::string> out;
  for (const auto& v : fig.found) out.insert(v.invariant);
  return out;
}

const FakeRedmine::Detail k_set_status{"status_id", "1", "101"};

// The wanted set is compared whole, so a rule that fires without cause fails a case just as a
// silent one does. A title starting with dots varies the case before it.
TEST(ScheduleJudge, each_rule_finds_what_it_names_and_passes_what_excuses_it) {
  struct Case {
    const char* what;
    std::function<Record()> record;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one request, answered: nothing to find",
       [] { return landed({journal(1, 1, 3, "the note", {k_set_status})}, {read(2), put(3, 204, true, 1, k_both)}); },
       {}},
      {"the status sent again after the server answered with the comment's journal",
       [] {
         // The first PUT got no answer, but its journal holds the comment without the status, and
         // the read at 5 shows that. This counts as the server's answer, so the PUT at 6 needed
         // the user's word.
         return landed({journal(1, 1, 3, "the note"), journal(2, 1, 6, "", {k_set_status})},
                       {read(2), put(3, 0, true, 1, k_both), read(5), put(6, 204, true, 2, k_status)});
       },
       {"sent again after an answer"}},
      {"... the same with the user's word in between",
       [] {
         Record r = landed({journal(1, 1, 3, "the note"), journal(2, 1, 6, "", {k_set_status})},
                           {read(2), put(3, 0, true, 1, k_both), read(5), put(6, 204, true, 2, k_status)});
         // Event 4 lies between the PUTs at 3 and 6; the word excuses only what is sent after it.
         r.intents[0].words.push_back({4, R"({"kind":"refused"})", std::nullopt});
         return r;
       },
       {}},
      {"sent again before an unanswered request could no longer land",
       [] {
         // The second PUT goes out 500 ms after the first, within the 1000 ms wait. The first
         // could still land then and put the comment on the ticket twice.
         return landed({journal(1, 1, 6, "the note", {k_set_status})},
                       {read(2), put(3, 0, false, std::nullopt, k_both), read(5),
                        put(6, 204, true, 1, k_both, milliseconds(500))});
       },
       {"sent again too soon"}},
      {"... and once it could no longer land",
       [] {
         return landed({journal(1, 1, 6, "the note", {k_set_status})},
                       {read(2), put(3, 0, false, std::nullopt, k_both), read(5),
                        put(6, 204, true, 1, k_both, milliseconds(1500))});
       },
       {}},
      {"sent again after a refusal the program was killed before storing: as after no answer",
       [] {
         Record r = landed({journal(1, 1, 9, "the note", {k_set_status})},
                           {read(2), put(3, 422, false, std::nullopt, k_both), read(8),
                            put(9, 204, true, 1, k_both, milliseconds(1500))});
         // The first run dies at 4, just after the 422 at 3, and the next starts at 6. What that
         // one knows of the refusal depends on the mark below.
         r.runs = {{0, 4, true}, {6, 1000}};
         r.marks[1] = {{outbox::Step::change, 5, false}};
         return r;
       },
       {}},
      {"... and one it stored before it died",
       [] {
         Record r = landed({journal(1, 1, 9, "the note", {k_set_status})},
                           {read(2), put(3, 422, false, std::nullopt, k_both), read(8),
                            put(9, 204, true, 1, k_both, milliseconds(1500))});
         r.runs = {{0, 4, true}, {6, 1000}};
         // Only this flag differs from the case before. With the refusal stored, the 1500 ms gap
         // no longer excuses the resend.
         r.marks[1] = {{outbox::Step::change, 5, true}};
         return r;
       },
       {"sent again after an answer"}},
      {"a status the workflow refused on an answered request is the server's word",
       [] {
         Record r = landed({journal(1, 1, 3, "the note")}, {read(2), put(3, 204, true, 1, k_both)});
         // Index 1 is the PUT, as the read comes first; a request added before it would shift
         // this.
         r.requests[1].status_refused = true;
         return r;
       },
       {}},
      {"... on an unanswered one, its journal showed it: lost",
       [] {
         // With no answer, and no outbox entry still holding the status, nothing is left to tell
         // the user that it was not set.
         Record r = landed({journal(1, 1, 3, "the note")}, {read(2), put(3, 0, true, 1, k_both)});
         r.requests[1].status_refused = true;
         return r;
       },
       {"lost"}},
      {"a colleague's change the program read before sending over it",
       [] {
         // The colleague's 500 lands at 2, the read at 3 shows it, and the PUT at 4 still replaces
         // it with 101.
         return landed({journal(1, 2, 2, "", {{"status_id", "1", "500"}}), journal(2, 1, 4, "the note", {{"status_id", "500", "101"}})},
                       {read(3), put(4, 204, true, 2, k_both)});
       },
       {"colleague overwritten"}},
      {"... one that came after the program's last read is a race",
       [] {
         return landed({journal(1, 2, 3, "", {{"status_id", "1", "500"}}), journal(2, 1, 4, "the note", {{"status_id", "500", "101"}})},
                       {read(2), put(4, 204, true, 2, k_both)});
       },
       {}},
      {"... and one the user allowed by Send anyway",
       [] {
         Record r = landed({journal(1, 2, 2, "", {{"status_id", "1", "500"}}), journal(2, 1, 6, "the note", {{"status_id", "500", "101"}})},
                           {read(5), put(6, 204, true, 2, k_both)});
         // The word at 4 follows the colleague's change at 2 and precedes the PUT at 6.
         r.intents[0].words.push_back({4, R"({"kind":"changed"})", Shown{"", 1, 3}});
         return r;
       },
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(findings(c.record()), c.want) << c.what;
}

TEST(ScheduleJudge, holds_and_rows_are_weighed_against_what_came_and_what_the_entry_holds) {
  // The comment landed at 3 though its PUT went unanswered; the calls vary only why the entry is
  // held and what it still holds.
  auto held = [](outbox::Held hold, std::optional<qv_core::model::IssueChange> change) {
    Record r = landed({journal(1, 1, 3, "the note")}, {read(2), put(3, 0, true, 1, k_both)});
    outbox::Waiting w;
    w.subject = "intent 1";
    w.issue_id = k_ticket;
    w.change = change;
    w.text = "the note";
    w.held = hold;
    r.outbox = {w};
    // the row as a list that kept the comment showed it: the judge weighs the row, not `views`
    auto rows = outbox::views({w}, {});
    rows[0].text = w.text;
    r.glances = {{10, rows, {w}}};
    return r;
  };
  qv_core::model::IssueChange rest;
  rest.status_id = 101;
  // a colleague's change held for: only the user's own journal came
  EXPECT_TRUE(findings(held(outbox::Changed{}, rest)).contains("held changed for its own journal"));
  // the rest the server kept, its row without the comment that went
  const auto kept = findings(held(outbox::Refused{"not changed by the server: status", {"status"}}, rest));
  EXPECT_TRUE(kept.contains("a row lists a comment already sent"));
  EXPECT_FALSE(kept.contains("lost")) << "the status the entry still holds is not lost";
  // the whole change still held after the lost answer: the comment is only unsure
  qv_core::model::IssueChange both = rest;
  // With the comment still in the entry, the same row is in order, though the journal is on the
  // ticket.
  both.notes = "the note";
  EXPECT_FALSE(findings(held(outbox::Unsure{}, both)).contains("a row lists a comment already sent"));
  // the user's Send anyway on the kept status: held the same again, with nothing sent since, or sent again
  const outbox::Refused kept_status{"not changed by the server: status", {"status"}};
  // Made from the same hold as the entry's, so that the word's text matches it exactly.
  const std::string kept_text = qv_core::json::dump(outbox::held_to_json(outbox::Held{kept_status}));
  Record ignored = held(kept_status, rest);
  ignored.intents[0].words.push_back({4, kept_text, Shown{"", 1, 3}});
  EXPECT_TRUE(findings(ignored).contains("word not heeded"));
  Record heeded = ignored;
  // Sending after the word at 4 is enough to heed it, even though this PUT changed nothing and the
  // entry is held as before.
  heeded.requests.push_back(put(5, 204, false, std::nullopt, k_status));
  EXPECT_FALSE(findings(heeded).contains("word not heeded"));
}

TEST(ScheduleJudge, the_time_may_be_logged_only_after_a_request_without_an_answer) {
  // Only 422 settles that no time was logged; 503 counts like 0, as leaving it open.
  for (const int answer : {422, 0, 503}) {
    Record r = landed({}, {});
    Intent in;
    in.k = 1;
    in.ticket = k_ticket;
    in.hours = 1.5;
    r.intents = {in};
    Logged post;
    post.arrived = 3;
    post.at = k_start;
    post.method = "POST";
    post.path = post.target = "/time_entries.json";
    post.body = R"({"time_entry":{"activity_id":9,"hours":1.5,"issue_id":1,"spent_on":"2026-01-01"}})";
    post.user = FakeRedmine::k_me;
    post.answer = answer;
    r.requests = {post};
    r.time_reads = FakeRedmine::TimeReads::hidden;
    outbox::Waiting w;
    w.subject = "intent 1";
    w.issue_id = k_ticket;
    w.hours = 1.5;
    w.held = outbox::Unsure{true};
    r.outbox = {w};
    EXPECT_EQ(findings(r).contains("told the time may be logged, though every request was answered"), answer == 422)
        << answer;
  }
}

}  // namespace
}  // namespace qv_test::schedules
