/*
 * Checks why a ticket needs the user, along with the readers of journal attributes beneath that
 * decision and the test for work in progress. Each scenario builds a ticket from JSON, World adds
 * the people, statuses, role rules and norms, and check compares the kind of reason and the person
 * behind it. A reason is raised by one event and cleared by a later one, so many cases are the
 * same ticket with one more journal. Journal ids give both order and date, and a case that wants
 * no reason must first answer the assignment made when the ticket was created. One test runs the
 * same comments through whose-move as well, to hold both analyses to the same idea of a mention.
 */
#include "analyses/classify.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "analyses/ball.hpp"
#include "markup/mention.hpp"
#include "model/tests/ticket_fixture.hpp"

namespace qv_core::classify {
namespace {

using qv_test::attr_change;

// Fixes the property to "attr", the only one the readers below accept; a custom field is written
// out in full where a case needs one.
model::Detail attr_detail(std::string name, std::optional<std::string> old_value,
                          std::optional<std::string> new_value) {
  return model::Detail{"attr", std::move(name), std::move(old_value), std::move(new_value)};
}

TEST(JournalAttributes, new_id_reads_unsigned_decimal_ids_only) {
  // The whole text must be a decimal number with at most one leading plus; spaces, a minus or
  // trailing letters fail it. The largest value that fits in 64 bits is read, and the next one up
  // gives nothing instead of wrapping to 0.
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"42a", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 4", std::nullopt},
      {"++4", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    const std::vector<model::Detail> details{attr_detail("status_id", "1", value)};
    EXPECT_EQ(new_id(details, "status_id"), want) << value.value_or("(absent)");
  }
}

TEST(JournalAttributes, only_the_first_matching_attr_detail_counts) {
  // The custom field has the right name but the wrong property and is passed over. The next detail
  // then decides, and as it has no new value the result is empty, although a third detail holds 3.
  const std::vector<model::Detail> details{
      {"cf", "status_id", std::nullopt, "9"},  // not an attribute
      attr_detail("status_id", "1", std::nullopt),
      attr_detail("status_id", "1", "3"),
      attr_detail("assigned_to_id", std::nullopt, "7"),
  };
  EXPECT_EQ(new_id(details, "status_id"), std::nullopt);
  EXPECT_EQ(new_id(details, "assigned_to_id"), 7u);
  EXPECT_EQ(new_id(details, "priority_id"), std::nullopt);

  model::Journal j;
  j.details = details;
  ASSERT_NE(attr(j, "status_id"), nullptr);
  // The pointer leads into the journal's own details, not into the vector they were copied from,
  // so it is valid only as long as the journal keeps them unchanged.
  EXPECT_EQ(attr(j, "status_id"), &j.details[1]);
  EXPECT_EQ(attr(j, "priority_id"), nullptr);
}

TEST(JournalAttributes, initial_assignee_from_the_first_reassignment) {
  struct Case {
    const char* name;
    std::string extra;
    std::optional<std::uint64_t> want;
  };
  // The old value of the first reassignment tells who held the ticket at creation; with no
  // reassignment it is the present assignee. In the twice reassigned case journal 4 comes before 8
  // despite the listing, and its "+3" gives 3. A missing or unreadable old value gives nothing and
  // does not fall back to the present assignee.
  const Case cases[] = {
      {"never reassigned", R"(, "assigned_to": {"id": 7, "name": "Bob"}, "journals": [
          {"id": 3, "user": {"id": 7, "name": "Bob"}, "created_on": "2025-01-07T09:00:00Z", "notes": "hi",
           "details": [{"property": "attr", "name": "status_id", "old_value": "1", "new_value": "2"}]}])",
       7},
      {"never assigned", "", std::nullopt},
      {"created unassigned, assigned later", R"(, "assigned_to": {"id": 7, "name": "Bob"}, "journals": [
          {"id": 3, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-07T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "new_value": "7"}]}])",
       std::nullopt},
      {"reassigned twice, journals out of order", R"(, "assigned_to": {"id": 9, "name": "Cy"}, "journals": [
          {"id": 8, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-08T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "old_value": "7", "new_value": "9"}]},
          {"id": 4, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-07T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "old_value": "+3", "new_value": "7"}]}])",
       3},
      {"unreadable old value", R"(, "assigned_to": {"id": 7, "name": "Bob"}, "journals": [
          {"id": 4, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-07T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "old_value": "x", "new_value": "7"}]}])",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const model::Issue issue = qv_test::ticket(c.extra);
    // The function takes the journals already sorted, so putting them in order is up to the
    // caller.
    EXPECT_EQ(initial_assignee(issue, qv_test::sorted_journals(issue)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qv_core::classify

namespace qv_core::classify {
namespace {

// Alice (5) is me; Bob (7) and Cy (9) are colleagues; 50 is an automatic
// account (a member nowhere, never an assignee).
struct World {
  model::Me me{5, "alice", "Alice"};
  // Empty by default, so entering a status raises nothing until a test adds a rule.
  std::vector<model::RoleRule> roles;
  model::Lookups lookups;
  norms::Norms norms;

  World() {
    // Status 6 is left out on purpose and stands for a watched status without a known name.
    lookups.statuses = {{1, "New"}, {2, "In progress"}, {3, "Resolved"}, {4, "Feedback"}};
    lookups.resolved_status_id = 3;
    lookups.members = {{1, {5, 7, 9}}};
    lookups.logins = {{5, "alice"}, {7, "bob"}, {9, "cy"}};
    // Stored in lower case with its full stop; the comments that should match begin with "Thanks
    // for the report." and then go on.
    norms.templates = {"thanks for the report."};
    // Tickets leave Feedback (4) in project 1 mostly by my hand.
    norms::StatusNorm feedback;
    feedback.samples = 10;
    feedback.by_assignee = {{7, 2}};
    feedback.by_others = {{5, 6}, {9, 1}};
    norms.by_status[{1, 4}] = feedback;
  }
  // Put together anew for each run, so changes a test makes to roles or lookups between two checks
  // take effect.
  Context context() const { return Context{me, roles, lookups, norms}; }
  std::optional<Reason> run(const model::Issue& issue) const { return needs_you(issue, context()); }
};

std::string journal(std::uint64_t id, std::uint64_t user, const std::string& notes, const std::string& details = "",
                    const std::string& reacted = "") {
  // Account 50 falls through to Robot. The reactions are a bare list of user ids such as "7, 5",
  // pasted into the array like the details.
  const char* name = user == 5 ? "Alice" : user == 7 ? "Bob" : user == 9 ? "Cy Nowak" : "Robot";
  return fmt::format(
      R"({{"id": {}, "user": {{"id": {}, "name": "{}"}}, "notes": {}, "created_on": "2025-03-{:02}T10:00:00Z",
          "private_notes": false, "details": [{}], "reacted_by": [{}]}})",
      id, user, name, notes.empty() ? std::string("\"\"") : json::dump(json::Value(notes)), id % 28 + 1, details,
      reacted);
}

// A ticket in project 1 with the given author, assignee (0: none), status and journals.
model::Issue ticket_of(std::uint64_t author, std::uint64_t assignee, std::uint64_t status,
                       const std::vector<std::string>& journals) {
  // Ids other than 5 and 7 get Cy's name, so this helper suits only the three colleagues.
  auto named = [](std::uint64_t id) {
    const char* name = id == 5 ? "Alice" : id == 7 ? "Bob" : "Cy Nowak";
    return fmt::format(R"({{"id": {}, "name": "{}"}})", id, name);
  };
  // The status carries a meaningless name: the texts expected later, such as "Entered Feedback",
  // can only come from the lookup tables.
  std::string extra = fmt::format(R"(, "author": {}, "status": {{"id": {}, "name": "s"}})", named(author), status);
  if (assignee) extra += fmt::format(R"(, "assigned_to": {})", named(assignee));
  std::string list;
  for (const auto& j : journals) list += (list.empty() ? "" : ",") + j;
  extra += R"(, "journals": [)" + list + "]";
  auto parsed = json::parse(fmt::format(
      R"({{"id": 100, "project": {{"id": 1, "name": "Apollo"}}, "tracker": {{"id": 2, "name": "Bug"}},
          "priority": {{"id": 2, "name": "Normal"}}, "subject": "Fixture",
          "created_on": "2025-03-01T09:00:00Z", "updated_on": "2025-03-01T09:00:00Z"{}}})",
      extra));
  EXPECT_TRUE(parsed) << extra;
  // A value of type Issue has to be returned, which rules out the ASSERT macros, so a failed parse
  // is reported above and an empty ticket ends the helper.
  if (!parsed) return {};
  auto read = model::Issue::from_json(*parsed);
  EXPECT_TRUE(read) << (read ? "" : read.error().message);
  return read.value_or(model::Issue{});
}

struct Want {
  // Time and text of a reason are not part of the table; tests that care about them look at the
  // result separately.
  ReasonKind kind;
  std::uint64_t actor;
};

struct Scenario {
  const char* name;
  model::Issue issue;
  std::optional<Want> want;
};

// Runs each scenario in turn. An unexpected reason is reported and the loop goes on, but a missing
// one ends the function at the assertion, since there is nothing to look into, and later scenarios
// of that table are then not run.
void check(const World& world, const std::vector<Scenario>& cases) {
  for (const auto& c : cases) {
    const auto r = world.run(c.issue);
    if (!c.want) {
      EXPECT_EQ(r, std::nullopt) << c.name << " -> " << (r ? kind_name(r->kind) : "");
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    // Compared by name so that a failure shows readable words in place of numbers.
    EXPECT_EQ(kind_name(r->kind), kind_name(c.want->kind)) << c.name;
    EXPECT_EQ(r->actor_id, c.want->actor) << c.name;
  }
}

// Goes from nobody to me, so the journal using it is an assignment by its author, whatever the
// ticket's first assignee was.
const std::string k_assign_me = attr_change("assigned_to_id", nullptr, "5");
// My first journal: it answers the assignment at creation of Bob's tickets.
const std::string k_taken = journal(1, 5, "<p>Taking it.</p>");

TEST(NeedsYou, assignment_raised_and_cleared) {
  World w;
  check(w, {
      {"created by Bob, assigned to me", ticket_of(7, 5, 1, {}), Want{ReasonKind::assigned, 7}},
      {"my journal answers it", ticket_of(7, 5, 1, {journal(3, 5, "")}), std::nullopt},
      {"created and assigned by myself", ticket_of(5, 5, 1, {}), std::nullopt},
      {"assigned later by Bob", ticket_of(5, 5, 1, {journal(3, 7, "", k_assign_me)}), Want{ReasonKind::assigned, 7}},
      {"assigned, then reassigned to Cy", ticket_of(7, 9, 1, {journal(3, 7, "", k_assign_me)}), std::nullopt},
      {"assignment and mention in one journal",
       ticket_of(7, 5, 1, {journal(3, 7, "<p>@alice yours</p>", k_assign_me)}), Want{ReasonKind::assigned, 7}},
      {"my reaction does not answer an assignment",
       ticket_of(7, 5, 1, {journal(3, 7, "<p>yours</p>", k_assign_me, "5")}), Want{ReasonKind::assigned, 7}},
  });
  const auto r = w.run(ticket_of(7, 5, 1, {}));
  ASSERT_TRUE(r);
  // No journal made this assignment, so the time is that of the ticket's creation.
  EXPECT_EQ(r->at, "2025-03-01T09:00:00Z");
  EXPECT_EQ(r->text, "Bob assigned it to you");
}

TEST(NeedsYou, fixture_mention_after_assignment) {
  World w;
  model::Issue issue = qv_test::ticket_file("mention_after_assignment.json");
  auto r = w.run(issue);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ReasonKind::mentioned);  // the later event wins; my journal 11 came before it
  EXPECT_EQ(json::dump(r->to_json()),
            R"({"kind":"mentioned","actor":"Cy Nowak","actorId":9,"at":"2025-03-05T11:40:00Z",)"
            R"("text":"Cy Nowak mentioned you"})");

  // Journal 13 is dated 14 March (13 % 28 + 1 = 14), after the mention of 5 March, so it answers
  // the mention, which journal 11 could not.
  issue.journals.push_back(*model::Journal::from_json(*json::parse(journal(13, 5, "<p>Fixed the table.</p>"))));
  EXPECT_EQ(w.run(issue), std::nullopt);
}

TEST(NeedsYou, comments_and_mentions) {
  World w;
  const std::string note = "<p>Please have a look.</p>";
  check(w, {
      {"comment on my assigned ticket", ticket_of(7, 5, 1, {journal(3, 9, note)}), Want{ReasonKind::commented, 9}},
      {"answered by me", ticket_of(7, 5, 1, {journal(3, 9, note), journal(4, 5, "<p>ok</p>")}), std::nullopt},
      {"blank comment", ticket_of(7, 5, 1, {k_taken, journal(3, 9, "<p> </p>")}), std::nullopt},
      {"template comment", ticket_of(7, 5, 1, {k_taken, journal(3, 9, "<p>Thanks for the report. We look</p>")}),
       std::nullopt},
      {"template mentioning me", ticket_of(7, 9, 1, {journal(3, 9, "<p>Thanks for the report. @alice</p>")}),
       std::nullopt},
      {"comment on a ticket neither mine nor assigned to me", ticket_of(7, 9, 1, {journal(3, 9, note)}),
       std::nullopt},
      {"mention on somebody else's ticket", ticket_of(7, 9, 1, {journal(3, 9, "<p>@Alice ideas?</p>")}),
       Want{ReasonKind::mentioned, 9}},
      {"mention inside an e-mail address", ticket_of(7, 9, 1, {journal(3, 9, "<p>mail x@alice.com</p>")}),
       std::nullopt},
      {"bot comment raises nothing", ticket_of(7, 5, 1, {k_taken, journal(3, 50, note)}), std::nullopt},
      {"bot mention still counts", ticket_of(7, 5, 1, {journal(3, 50, "<p>@alice build failed</p>")}),
       Want{ReasonKind::mentioned, 50}},
      {"my ticket, comment addressed to another", ticket_of(5, 7, 1, {journal(3, 9, "<p>@bob can you?</p>")}),
       std::nullopt},
      {"my ticket, comment without any @", ticket_of(5, 7, 1, {journal(3, 9, note)}), Want{ReasonKind::commented, 9}},
      {"my ticket, the other login only quoted",
       ticket_of(5, 7, 1, {journal(3, 9, "<blockquote>@bob said</blockquote><p>Done.</p>")}),
       Want{ReasonKind::commented, 9}},
  });
}

// A mention opening a later block is a mention to why-it-needs-you, to
// whose-move and to the plain-text test alike: the blocks' words never run
// together. An inline tag is no block boundary.
TEST(NeedsYou, mention_after_a_block_boundary_counts_in_every_analysis) {
  World w;
  struct Case {
    const char* html;  // "{}" is the login
    bool found;
  };
  // In the last row the tag vanishes without a gap and leaves "team@alice", which reads like part
  // of a word or an address and not like a mention.
  const Case cases[] = {
      {"<p>Hello team</p><p>@{} please check</p>", true},
      {"Hello team<br>@{} please check", true},
      {"Hello team<br/>@{} please check", true},
      {"Hello team<br />@{} please check", true},
      {"<ul><li>Hello team</li><li>@{} please check</li></ul>", true},
      {"<div>Hello team</div><div>@{} please check</div>", true},
      {"Hello team<b>@{}</b>", false},
  };
  for (const auto& c : cases) {
    // The pattern is a run-time value, which fmt accepts only through fmt::runtime because it
    // checks literal patterns while compiling.
    const std::string to_me = fmt::format(fmt::runtime(c.html), "alice");
    EXPECT_EQ(mention::mentions(mention::plain_text(to_me), "alice"), c.found) << to_me;
    // Cy's comment on Bob's ticket, assigned to Cy: only a mention makes it mine.
    check(w, {{c.html, ticket_of(7, 9, 1, {journal(3, 9, to_me)}),
               c.found ? std::optional(Want{ReasonKind::mentioned, 9}) : std::nullopt}});

    // My comment on the same ticket waits on Bob when it mentions him, else on Cy.
    const std::string to_bob = fmt::format(fmt::runtime(c.html), "bob");
    // The empty braces stand for no child tickets, so nothing but this one comment of mine can
    // decide the holder.
    const auto waiting = ball::waiting_on(ticket_of(7, 9, 1, {journal(3, 5, to_bob)}), {}, w.me, w.lookups,
                                          w.norms, *date::locate_zone("UTC"));
    ASSERT_TRUE(waiting) << to_bob;
    // Without a found mention the comment goes to the assignee, Cy, so both outcomes have a holder
    // and the wrong one cannot pass unnoticed.
    EXPECT_EQ(waiting->holders, std::vector<std::uint64_t>{c.found ? 7u : 9u}) << to_bob;
  }
}

TEST(NeedsYou, mention_answered_by_the_other_mentioned_person) {
  World w;
  const std::string both = journal(3, 9, "<p>@alice @bob which of you?</p>");
  // A question to several people is settled once one of them replies. Here a template text is
  // enough, though it raises no reason when it arrives as a comment. A blank note is not, even
  // with a priority change beside it, nor is a note from an account the question did not name.
  check(w, {
      {"co-mentioned Bob answers", ticket_of(7, 9, 1, {both, journal(4, 7, "<p>Mine, on it.</p>")}), std::nullopt},
      {"Bob's template answer counts too",
       ticket_of(7, 9, 1, {both, journal(4, 7, "<p>Thanks for the report. Mine</p>")}), std::nullopt},
      {"Bob's blank note does not", ticket_of(7, 9, 1, {both, journal(4, 7, "<p> </p>", attr_change("priority_id", "2", "3"))}),
       Want{ReasonKind::mentioned, 9}},
      {"a note by somebody not mentioned keeps it",
       ticket_of(7, 9, 1, {journal(3, 7, "<p>@alice @cy which of you?</p>"), journal(4, 50, "<p>ci green</p>")}),
       Want{ReasonKind::mentioned, 7}},
  });
}

TEST(NeedsYou, reactions_answer_comments) {
  World w;
  check(w, {
      {"reaction on the mention", ticket_of(7, 9, 1, {journal(3, 9, "<p>@alice?</p>", "", "7, 5")}), std::nullopt},
      {"reaction on a later journal",
       ticket_of(7, 9, 1, {journal(3, 9, "<p>@alice?</p>"), journal(4, 7, "", attr_change("priority_id", "2", "3"), "5")}),
       std::nullopt},
      {"reaction before the mention",
       ticket_of(7, 9, 1, {journal(2, 7, "<p>x</p>", "", "5"), journal(3, 9, "<p>@alice?</p>")}),
       Want{ReasonKind::mentioned, 9}},
      {"somebody else's reaction", ticket_of(7, 9, 1, {journal(3, 9, "<p>@alice?</p>", "", "7")}),
       Want{ReasonKind::mentioned, 9}},
      {"reaction on a comment", ticket_of(7, 5, 1, {journal(3, 9, "<p>news</p>", "", "5")}), std::nullopt},
  });
}

TEST(NeedsYou, resolution_of_my_ticket) {
  World w;
  const std::string resolve = journal(3, 7, "", attr_change("status_id", "2", "3"));
  // The resolution concerns only the author and only while the ticket still has that status; a
  // journal of mine afterwards settles it.
  check(w, {
      {"resolved", ticket_of(5, 7, 3, {resolve}), Want{ReasonKind::resolved, 7}},
      {"moved on from resolved", ticket_of(5, 7, 2, {resolve}), std::nullopt},
      {"not my ticket", ticket_of(9, 7, 3, {resolve}), std::nullopt},
      {"confirmed by me", ticket_of(5, 7, 3, {resolve, journal(4, 5, "<p>Thanks</p>")}), std::nullopt},
  });
  EXPECT_EQ(w.run(ticket_of(5, 7, 3, {resolve}))->text, "Bob resolved it, confirm or reopen");

  World none;
  // With neither a configured, a learned nor an overriding id, no status counts as resolved. The
  // steps below add the sources one by one to the same World, so their order matters.
  none.lookups.resolved_status_id.reset();
  check(none, {{"no resolved status known", ticket_of(5, 7, 3, {resolve}), std::nullopt}});
  none.lookups.learned_resolved_status_id = 3;
  check(none, {{"learned resolved status", ticket_of(5, 7, 3, {resolve}), Want{ReasonKind::resolved, 7}}});
  // The learned id 3 is still set, but the override now makes 4 the resolved status, and the move
  // to 3 no longer counts.
  none.lookups.resolved_override = 4;
  check(none, {{"the override wins", ticket_of(5, 7, 3, {resolve}), std::nullopt}});
}

TEST(NeedsYou, fixture_helpdesk_reaction) {
  World w;
  model::Issue issue = qv_test::ticket_file("helpdesk_reaction.json");
  auto r = w.run(issue);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ReasonKind::needs_reaction);
  EXPECT_EQ(r->text, "Needs your reaction");
  // The expected time keeps its +01:00 offset and is not turned into UTC.
  EXPECT_EQ(r->at, "2025-03-11T16:05:00+01:00");

  // Works on a copy, so each case starts from the same fixture with one journal added.
  auto add = [&](const std::string& j) {
    model::Issue copy = issue;
    copy.journals.push_back(*model::Journal::from_json(*json::parse(j)));
    return copy;
  };
  // The flag's new value is compared as a whole: "0" clears it, while "10" neither clears it nor,
  // in the last check, raises it.
  check(w, {
      {"cleared by 0", add(journal(302, 9, "", attr_change("easy_helpdesk_need_reaction", "1", "0"))), std::nullopt},
      {"10 does not clear", add(journal(302, 9, "", attr_change("easy_helpdesk_need_reaction", "1", "10"))),
       Want{ReasonKind::needs_reaction, 9}},
  });
  // Changes only the present assignee and adds no journal, which shows that the reason depends on
  // who holds the ticket now.
  issue.assigned_to = model::Named{7, "Bob"};
  EXPECT_EQ(w.run(issue), std::nullopt) << "reassigned";

  check(w, {{"10 does not raise",
             ticket_of(7, 5, 1, {k_taken, journal(3, 9, "", attr_change("easy_helpdesk_need_reaction", "0", "10"))}), std::nullopt}});
}

TEST(NeedsYou, entered_a_watched_status) {
  World w;
  // The second number is the watched status, as the later values 2 and 6 show.
  w.roles = {{1, 4}};
  const std::string to_feedback = journal(3, 7, "", attr_change("status_id", "2", "4"));
  const std::string to_progress = journal(3, 7, "", attr_change("status_id", "1", "2"));
  check(w, {
      {"unassigned ticket", ticket_of(7, 0, 4, {to_feedback}), Want{ReasonKind::entered_status, 7}},
      {"assigned to me", ticket_of(7, 5, 4, {to_feedback}), Want{ReasonKind::entered_status, 7}},
      {"assigned to Cy, the norms name me", ticket_of(7, 9, 4, {to_feedback}), Want{ReasonKind::entered_status, 7}},
      {"status moved on", ticket_of(7, 0, 2, {to_feedback}), std::nullopt},
      {"a status no rule watches", ticket_of(7, 0, 2, {to_progress}), std::nullopt},
  });
  EXPECT_EQ(w.run(ticket_of(7, 0, 4, {to_feedback}))->text, "Entered Feedback");

  // Status 2 is now watched but has no norms. On Cy's ticket nothing points to me, so only the
  // unassigned one raises a reason.
  w.roles = {{1, 2}};
  check(w, {{"assigned to Cy, no norms for the status", ticket_of(7, 9, 2, {to_progress}), std::nullopt},
            {"unassigned, watched", ticket_of(7, 0, 2, {to_progress}), Want{ReasonKind::entered_status, 7}}});

  // The lookup tables have no name for status 6, so the text falls back to a general wording
  // instead of showing the id.
  w.roles = {{1, 6}};
  const auto r = w.run(ticket_of(7, 0, 6, {journal(3, 7, "", attr_change("status_id", "2", "6"))}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "Entered a watched status");

  w.roles.clear();
  check(w, {{"no role rules", ticket_of(7, 0, 4, {to_feedback}), std::nullopt}});
}

TEST(NeedsYou, reason_texts_in_both_languages) {
  struct Case {
    ReasonKind kind;
    std::string english, polish;
  };
  // Each kind gets both the person and the status name, but only the entered status uses the
  // latter, and the reaction text uses neither.
  const Case cases[] = {
      {ReasonKind::assigned, "Bob assigned it to you", "Przypisanie do Ciebie: Bob"},
      {ReasonKind::mentioned, "Bob mentioned you", "Wzmianka o Tobie: Bob"},
      {ReasonKind::commented, "Bob commented", "Komentarz: Bob"},
      {ReasonKind::resolved, "Bob resolved it, confirm or reopen", "Rozwiązanie: Bob, potwierdź lub otwórz ponownie"},
      {ReasonKind::needs_reaction, "Needs your reaction", "Czeka na Twoją reakcję"},
      {ReasonKind::entered_status, "Entered Feedback", "Nowy status: Feedback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_text(c.kind, "Bob", "Feedback", false), c.english);
    EXPECT_EQ(reason_text(c.kind, "Bob", "Feedback", true), c.polish);
  }
  // No reason becomes JSON null, not an empty object.
  EXPECT_EQ(reason_json(std::nullopt), json::Value(nullptr));
}

TEST(InProgress, needs_known_closed_statuses) {
  model::Issue issue = qv_test::ticket("");
  struct Case {
    const char* name;
    std::uint64_t status;
    // Fills in only the tables a case needs; what it leaves alone stays unknown, which is not the
    // same as empty.
    std::function<void(model::Lookups&)> tables;
    bool want;
  };
  // Work in progress means a status that is neither closed, initial nor resolved, and it is only
  // claimed once the closed statuses are known. A missing initial status does not stand in the
  // way: the second case sets none and still gives true.
  const Case cases[] = {
      {"closed statuses unknown", 2, [](model::Lookups&) {}, false},
      {"open, not initial", 2, [](model::Lookups& l) { l.closed_status_ids = std::set<std::uint64_t>{5}; }, true},
      {"closed", 5, [](model::Lookups& l) { l.closed_status_ids = std::set<std::uint64_t>{5}; }, false},
      {"server initial", 1,
       [](model::Lookups& l) {
         l.closed_status_ids = std::set<std::uint64_t>{5};
         l.initial_status_id = 1;
       },
       false},
      {"tracker's initial overrides the server's", 1,
       [](model::Lookups& l) {
         l.closed_status_ids = std::set<std::uint64_t>{5};
         l.initial_status_id = 1;
         // The ticket's tracker is 2, and its own initial status 7 replaces the server's 1. Status
         // 1 then is no longer the starting point, and the ticket counts as in progress.
         l.tracker_initial = std::map<std::uint64_t, std::uint64_t>{{2, 7}};
       },
       true},
      {"another tracker's initial does not count", 1,
       [](model::Lookups& l) {
         l.closed_status_ids = std::set<std::uint64_t>{5};
         l.initial_status_id = 1;
         // The entry belongs to tracker 9, so for this ticket the server's initial status 1 still
         // holds.
         l.tracker_initial = std::map<std::uint64_t, std::uint64_t>{{9, 7}};
       },
       false},
      {"resolved", 3,
       [](model::Lookups& l) {
         // An empty set means the closed statuses are known and there are none, so the result can
         // only come from the learned resolved status.
         l.closed_status_ids = std::set<std::uint64_t>{};
         l.learned_resolved_status_id = 3;
       },
       false},
  };
  for (const auto& c : cases) {
    // Fresh tables for each case keep one case's ids from leaking into the next; the ticket is
    // shared, and only its status changes.
    model::Lookups l;
    c.tables(l);
    issue.status.id = c.status;
    EXPECT_EQ(in_progress(issue, l), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qv_core::classify
