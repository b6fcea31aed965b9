/*
 * Checks how ticket moves between statuses are turned into norms and what is then read from them:
 * usual next status, owner, receiver, length of stay, reply templates and the resolved status. The
 * first group builds Norms by hand from lists of exits and probes the thresholds on both sides.
 * The second feeds whole ticket histories through norms::compute, which replays the journals, so
 * its results depend on the Warsaw time zone and the installed holiday calendar. The last group
 * writes move counts straight into by_status and checks which status is learned as resolved. Norms
 * are keyed by project and status, owners by project and tracker, and the same ids reappear in the
 * mute keys.
 */
#include "analyses/norms.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.hpp"
#include "calendar/tests/calendar_fixture.hpp"

namespace {

using namespace qv_core;
using norms::Count;
using norms::Drive;
using norms::Exit;
using norms::Id;
using norms::Norms;
using norms::Ranked;
using norms::Share;
using norms::StatusNorm;

// These values are spelled out in the expected mute keys, such as "owner:1:3" and
// "receiver:1:2:9", so changing one means changing those strings too.
constexpr Id k_project = 1;
constexpr Id k_status = 2;
constexpr Id k_tracker = 3;

// The parameters are in another order than Exit's fields: next and mover come first because each
// call needs them. They are all ids, so the compiler won't notice two that are swapped.
Exit move(Id next, Id mover, std::optional<Id> assignee = std::nullopt, std::optional<Id> handed = std::nullopt,
          std::uint32_t days = 1) {
  return Exit{assignee, handed, next, mover, days};
}

// `n` exits to `next`, each moved by 100 with no assignee.
std::vector<Exit> moves_to(Id next, int n) { return std::vector<Exit>(n, move(next, 100)); }

std::vector<Exit> concat(std::initializer_list<std::vector<Exit>> parts) {
  std::vector<Exit> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fills a single key, the project and status that ticket() carries, and leaves owners and
// templates empty.
Norms with_exits(const std::vector<Exit>& exits) {
  Norms n;
  n.by_status[{k_project, k_status}] = norms::norm(exits);
  return n;
}

model::Issue ticket(std::optional<Id> assignee = std::nullopt) {
  model::Issue t;
  t.id = 50;
  t.project = {k_project, "P"};
  t.status = {k_status, "In progress"};
  t.tracker = {k_tracker, "Bug"};
  if (assignee) t.assigned_to = model::Named{*assignee, "someone"};
  return t;
}

TEST(Norms, sample_threshold_is_eight_moves) {
  // The moves all go to status 5, so the sample count alone decides: 7 moves give no answer and 8
  // give all three. At 8 drive has a value although no move had an assignee.
  for (int n : {7, 8}) {
    Norms norms = with_exits(moves_to(5, n));
    const bool enough = n == 8;
    EXPECT_EQ(norms.stay(k_project, k_status) != nullptr, enough) << n;
    EXPECT_EQ(norms.usual_next(k_project, k_status).has_value(), enough) << n;
    EXPECT_EQ(norms.drive(k_project, k_status).has_value(), enough) << n;
  }
}

// With 8 moves, 4 against 4 names no next status and 5 against 3 does. A Share holds the id, its
// count and the total, so the second case reads "5 of 8 went to status 5".
TEST(Norms, usual_next_needs_a_clear_majority) {
  struct Case {
    int first, second;
    std::optional<Share> want;
  } cases[] = {
      {4, 4, std::nullopt},
      {5, 3, Share{5, 5, 8}},
      {8, 0, Share{5, 8, 8}},
  };
  for (const auto& c : cases) {
    Norms norms = with_exits(concat({moves_to(5, c.first), moves_to(6, c.second)}));
    EXPECT_EQ(norms.usual_next(k_project, k_status), c.want) << c.first << "," << c.second;
  }
}

// The total counts each listed assignee: 4 + 3 + 1 gives 8, which is enough, while 4 + 3 stops at
// 7. Half is sufficient for an owner as long as nobody ties: 4 of 8 wins against 3 and 1, but not
// against another 4.
TEST(Norms, usual_owner_counts_all_first_assignees) {
  struct Case {
    Ranked owners;
    std::optional<Share> want;
  } cases[] = {
      {{{7, 4}, {8, 3}, {9, 1}}, Share{7, 4, 8}},
      {{{7, 4}, {8, 3}}, std::nullopt},
      {{{7, 4}, {8, 4}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Norms norms;
    norms.owners[{k_project, k_tracker}] = c.owners;
    EXPECT_EQ(norms.usual_owner(k_project, k_tracker), c.want);
  }
  EXPECT_EQ(Norms{}.usual_owner(k_project, k_tracker), std::nullopt);
}

// The assignee is tried first and needs a clear share: 6 of 10 is enough, 5 of 10 is not. Then a
// single other person may take the place, as 30 does with 5 of 10. Five moves spread over five
// people leave the status to anyone, for which the person id is 0.
TEST(Norms, drive_by_who_made_the_moves) {
  auto by = [](Id mover, Id assignee, int n) { return std::vector<Exit>(n, move(9, mover, assignee)); };
  struct Case {
    const char* what;
    std::vector<Exit> exits;
    Drive want;
  } cases[] = {
      {"6 of 10 by the assignee", concat({by(20, 20, 6), by(30, 20, 4)}), {Drive::Kind::assignee, 0}},
      {"5 by the assignee, 5 by one other", concat({by(20, 20, 5), by(30, 20, 5)}), {Drive::Kind::person, 30}},
      {"5 by the assignee, 5 spread",
       concat({by(20, 20, 5), by(31, 20, 1), by(32, 20, 1), by(33, 20, 1), by(34, 20, 1), by(35, 20, 1)}),
       {Drive::Kind::anyone, 0}},
      {"moves without an assignee count in neither", concat({by(20, 20, 4), moves_to(9, 6)}),
       {Drive::Kind::anyone, 0}},
      {"a person needs at least 3 moves", concat({by(30, 20, 2), by(31, 20, 2), moves_to(9, 4)}),
       {Drive::Kind::anyone, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(with_exits(c.exits).drive(k_project, k_status), c.want) << c.what;
}

TEST(Norms, no_owner_hint_for_an_assigned_ticket) {
  Norms norms;
  norms.owners[{k_project, k_tracker}] = {{7, 8}};
  EXPECT_TRUE(norms.steps_with(ticket(), {}, {}).owner.has_value());
  EXPECT_FALSE(norms.steps_with(ticket(40), {}, {}).owner.has_value());
  // The fields are the id, its count, the total and the key under which the user can mute the
  // hint, here made of project 1 and tracker 3.
  EXPECT_EQ(norms.steps_with(ticket(), {}, {}).owner,
            (norms::Usually{7, 8, 8, "owner:1:3"}));
}

// 5 of 8 moves to status 9 handed to 40, the runner-up `second` times to 41.
Norms receiver_pattern(int second) {
  auto handed = [](Id person, int n) { return std::vector<Exit>(n, move(9, 100, 20, person)); };
  // Plain moves fill the total up to 8, so changing the runner-up doesn't shift the sample size.
  // `second` must not exceed 3: a negative count would turn into a huge vector size.
  return with_exits(concat({handed(40, 5), handed(41, second), moves_to(9, 3 - second)}));
}

TEST(Norms, receivers_give_the_runner_up_from_two_hand_offs) {
  auto with_two = receiver_pattern(2).steps_with(ticket(20), {}, {});
  ASSERT_EQ(with_two.receivers.size(), 1u);
  const norms::HandOff& h = with_two.receivers.at(9);
  // The total is the 8 moves to status 9, including the one that was handed to nobody, and not
  // just the 7 hand-offs.
  EXPECT_EQ(h.person, (Share{40, 5, 8}));
  EXPECT_EQ(h.mute, "receiver:1:2:9");
  EXPECT_EQ(h.also, (Share{41, 2, 8}));
  EXPECT_EQ(json::dump(h.to_json()),
            R"({"person":{"id":40,"count":5,"of":8},"mute":"receiver:1:2:9","also":{"id":41,"count":2,"of":8}})");

  auto with_one = receiver_pattern(1).steps_with(ticket(20), {}, {});
  ASSERT_EQ(with_one.receivers.size(), 1u);
  // A single hand-off is too little for a runner-up. The leader's share is unaffected, and the
  // JSON leaves "also" out instead of writing null.
  EXPECT_EQ(with_one.receivers.at(9).also, std::nullopt);
  EXPECT_EQ(json::dump(with_one.receivers.at(9).to_json()),
            R"({"person":{"id":40,"count":5,"of":8},"mute":"receiver:1:2:9"})");
}

// Half of the moves is enough for a receiver, 4 of 8, unless a second person has as many. With 7
// moves even 5 hand-offs don't count, and 3 of 8 is too small a share.
TEST(Norms, receivers_need_eight_moves_and_a_leader) {
  auto handed = [](Id person, int n) { return std::vector<Exit>(n, move(9, 100, 20, person)); };
  struct Case {
    const char* what;
    std::vector<Exit> exits;
    bool kept;
  } cases[] = {
      {"7 moves", concat({handed(40, 5), moves_to(9, 2)}), false},
      {"3 of 8", concat({handed(40, 3), moves_to(9, 5)}), false},
      {"4 of 8 alone", concat({handed(40, 4), moves_to(9, 4)}), true},
      {"4 and 4 of 8", concat({handed(40, 4), handed(41, 4)}), false},
      {"no hand-off", moves_to(9, 8), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_exits(c.exits).steps_with(ticket(20), {}, {}).receivers.contains(9), c.kept) << c.what;
}

// The pattern's own share, 5 of 8, counts like four earlier answers, so a first refusal doesn't
// remove a suggestion. One refusal gives 2.5 / 5 and stays, a second gives 2.5 / 6 and drops it.
// Six accepted out of ten give 8.5 / 14.
TEST(Norms, suggestion_filter_smooths_the_users_answers) {
  // (4 * 5/8 + accepted) / (4 + total) must reach one half.
  struct Case {
    std::uint64_t total, accepted;
    bool kept;
  } cases[] = {
      {6, 1, false},  // 0.35
      {0, 0, true},   // 0.625
      {1, 0, true},   // 0.5 exactly passes
      {2, 0, false},  // 0.4166
      {10, 6, true},  // 0.607
  };
  for (const auto& c : cases) {
    // The first row belongs to status 99 and has been refused a hundred times. It must not touch
    // the suggestion for 9, so rows have to be matched by the whole key.
    std::vector<signals::Rate> rates{{"receiver:1:2:99", 100, 0}, {"receiver:1:2:9", c.total, c.accepted}};
    EXPECT_EQ(receiver_pattern(2).steps_with(ticket(20), {}, rates).receivers.contains(9), c.kept)
        << c.total << "/" << c.accepted;
  }
  // Only the first row of a kind counts.
  std::vector<signals::Rate> twice{{"receiver:1:2:9", 0, 0}, {"receiver:1:2:9", 6, 1}};
  // The first row gives 2.5 / 4 and passes. Using the second row, or the sum of both, would give
  // 3.5 / 10 and drop the suggestion.
  EXPECT_TRUE(receiver_pattern(2).steps_with(ticket(20), {}, twice).receivers.contains(9));
}

TEST(Norms, muted_keys_drop_their_suggestions) {
  Norms norms = receiver_pattern(2);
  norms.owners[{k_project, k_tracker}] = {{7, 8}};
  std::vector<signals::Rate> eager{{"next:1:2", 100, 100}};
  auto all = norms.steps_with(ticket(), {}, eager);
  // The ticket has no assignee, which the owner hint needs. The receiver suggestion doesn't depend
  // on that and appears as well.
  EXPECT_TRUE(all.next && all.owner && all.receivers.contains(9));
  EXPECT_EQ(all.next, (norms::Usually{9, 8, 8, "next:1:2"}));

  // Muting beats the user's answers: "next:1:2" was accepted 100 times out of 100 and still
  // disappears.
  auto none = norms.steps_with(ticket(), {"next:1:2", "owner:1:3", "receiver:1:2:9"}, eager);
  EXPECT_EQ(none, norms::Steps{});
}

TEST(Norms, handed_to_has_no_sample_threshold) {
  Norms norms = with_exits({move(9, 100, 20, 40), move(8, 100, 20)});
  auto h = norms.handed_to(k_project, k_status, 9);
  ASSERT_TRUE(h);
  // Two moves are enough here, since the raw ranking is wanted and not a suggestion. The second
  // value is 1 and not 2, because the move to status 8 is left out of it.
  EXPECT_EQ(h->first, (Ranked{{40, 1}}));
  EXPECT_EQ(h->second, 1u);
  EXPECT_FALSE(norms.handed_to(k_project, k_status, 8));  // moved there, never handed
  EXPECT_FALSE(norms.handed_to(k_project, k_status, 7));  // never moved there
  EXPECT_FALSE(norms.handed_to(k_project, 99, 9));
}

TEST(Norms, stay_note_only_when_longer_or_asked) {
  // The values are the median 3, the slow limit 7, 12 samples and the days spent so far. A stay of
  // exactly 7 days is not yet longer than usual; 8 is.
  auto usual = [](std::uint32_t now) { return norms::Usual{"Review", 3, 7, 12, now}; };
  using norms::StayNote;
  using norms::UpTo;
  EXPECT_EQ(norms::Usual::note(usual(7), UpTo::no), std::nullopt);
  // With UpTo::yes a stay within the limit is reported too, under its own kind. Otherwise it
  // yields no note, which becomes null in JSON.
  EXPECT_EQ(norms::Usual::note(usual(7), UpTo::yes), (StayNote{StayNote::Kind::up_to, usual(7)}));
  EXPECT_EQ(norms::Usual::note(usual(8), UpTo::no), (StayNote{StayNote::Kind::longer, usual(8)}));
  EXPECT_EQ(json::dump(norms::note_json(norms::Usual::note(usual(8), UpTo::no))),
            R"({"kind":"longer","status":"Review","median":3,"slow":7,"samples":12,"now":8})");
  EXPECT_EQ(json::dump(norms::note_json(norms::Usual::note(usual(1), UpTo::yes))),
            R"({"kind":"upTo","status":"Review","median":3,"slow":7,"samples":12,"now":1})");
  EXPECT_EQ(json::dump(norms::note_json(std::nullopt)), "null");
}

// Finds the shortest length at which the share still staying has fallen to the level or below. For
// 1, 2, 3, 4 the share goes 0.75, 0.5, so level 0.5 gives 2. Four open stays of 5 days raise the
// number at risk to 8, and the share reaches 0.5 only after day 4. It never gets to 0.2, hence no
// value.
TEST(Norms, survival_estimates) {
  using V = std::vector<std::uint32_t>;
  struct Case {
    V completed, open;
    double level;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {{1, 2, 3, 4}, {}, 0.5, 2},
      {{1, 2, 3, 4}, {}, 0.2, 4},
      {{1, 2, 3, 4}, {5, 5, 5, 5}, 0.5, 4},
      {{1, 2, 3, 4}, {5, 5, 5, 5}, 0.2, std::nullopt},
      {{}, {1, 2}, 0.5, std::nullopt},
      {{2, 2, 2, 9}, {}, 0.5, 2},
      // an open stay of length 3 is still at risk at 3
      {{1, 3}, {3}, 0.5, 3},
  };
  // In the last case one of three leaves on day 1, which leaves 2/3. On day 3 two are at risk and
  // one leaves, so the share drops to 1/3 and the answer is 3.
  for (const auto& c : cases)
    EXPECT_EQ(norms::survival(c.completed, c.open, c.level), c.want)
        << c.completed.size() << " completed, " << c.open.size() << " open, level " << c.level;
}

// A tag becomes a space, so the comma after </b> turns into a word of its own. A tag ends at the
// first ">", even inside quotes, and a stray ">" vanishes without leaving a space: "a>b" becomes
// "ab". Non-breaking spaces separate words, and lower-casing covers letters beyond ASCII, where
// one letter may become two code points. Fewer than four words give no opening.
TEST(Norms, opening_is_four_lower_cased_words_without_tags) {
  struct Case {
    std::optional<std::string> notes;
    std::optional<std::string> want;
  } cases[] = {
      {"Hi <b>Team</b>, please check this", "hi team , please"},
      {"one", std::nullopt},
      {"a>b c d e", "ab c d e"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  Dzień\u00a0DOBRY\tWszystkim\n\nCZEŚĆ reszta", "dzień dobry wszystkim cześć"},
      {"<p>one</p><p>two</p><p>three</p><p>four</p>", "one two three four"},
      {"x<a href=\"a>b\">y z w", "x b\"y z w"},
      {"Thanks for the ticket", "thanks for the ticket"},
      {"İstanbul is far away", "i\u0307stanbul is far away"},
  };
  for (const auto& c : cases) {
    model::Journal j;
    j.notes = c.notes;
    EXPECT_EQ(norms::opening(j), c.want) << c.notes.value_or("(none)");
  }
}

TEST(Norms, template_is_a_known_opening) {
  Norms norms;
  // Templates are stored in the form that opening() returns, lower-cased and joined by single
  // spaces. A comment is a template when its own opening is in this set.
  norms.templates = {"thanks for the ticket"};
  model::Journal j;
  j.notes = "<p>Thanks for the <i>ticket</i>, we will look</p>";
  EXPECT_TRUE(norms.is_template(j));  // the closing tag ends "ticket" before the comma
  j.notes = "THANKS for the ticket. Looking.";
  EXPECT_FALSE(norms.is_template(j));  // "ticket." keeps its point
  j.notes = "Thanks  for the\nticket we look";
  // Runs of spaces and line breaks count as one separator, so the different spacing doesn't
  // matter.
  EXPECT_TRUE(norms.is_template(j));
}

TEST(Norms, status_since_is_the_latest_change_into_the_current_status) {
  auto change = [](Id id, std::string when, std::string from, std::string to) {
    model::Journal j;
    j.id = id;
    j.created_on = std::move(when);
    // The last two values are the old and the new status, as text.
    j.details.push_back({"attr", "status_id", std::move(from), std::move(to)});
    return j;
  };
  model::Issue t = ticket();
  t.status.id = 5;
  t.created_on = "2025-01-01T08:00:00Z";
  // Without a change into the status, the ticket has been in it since it was created.
  EXPECT_EQ(norms::status_since(t), "2025-01-01T08:00:00Z");

  t.journals = {change(10, "2025-01-02T08:00:00Z", "1", "5"), change(30, "2025-01-04T08:00:00Z", "6", "5"),
                change(20, "2025-01-03T08:00:00Z", "5", "6")};
  // Journal 20 stands last in the list but leaves status 5, so it can't be the start. Of the two
  // changes into 5, the one with the higher id counts.
  EXPECT_EQ(norms::status_since(t), "2025-01-04T08:00:00Z");

  // Equal ids: the later one in the list.
  t.journals.push_back(change(30, "2025-01-05T08:00:00Z", "6", "5"));
  EXPECT_EQ(norms::status_since(t), "2025-01-05T08:00:00Z");

  // "+5" is not the text "5".
  t.journals = {change(10, "2025-01-02T08:00:00Z", "1", "+5")};
  // The new value is compared as text here, although id_of would read a leading plus as part of a
  // number. No change matches, so the creation time is used again.
  EXPECT_EQ(norms::status_since(t), "2025-01-01T08:00:00Z");
}

TEST(Norms, norm_ranks_and_counts_exits) {
  std::vector<Exit> exits{
      move(7, 20, 20, std::nullopt, 3), move(8, 30, 20, 40, 1),  move(8, 30, 21, 41, 5),
      move(8, 31, 21, 40, 2),           move(7, 50, std::nullopt, 40, 0),
  };
  // Worked by hand from the five exits. The stays are sorted, and the rankings run from the
  // highest count down. Mover 50 is missing from by_others because that ticket had no assignee to
  // compare with, but the exit still counts as a sample and as a hand-off to 40. The assignees are
  // 20 and 21, counted once each.
  StatusNorm n = norms::norm(exits);
  EXPECT_EQ(n.stays, (std::vector<std::uint32_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(n.next, (Ranked{{8, 3}, {7, 2}}));
  EXPECT_EQ(n.by_assignee, (Ranked{{20, 1}}));
  EXPECT_EQ(n.by_others, (Ranked{{30, 2}, {31, 1}}));
  EXPECT_EQ(n.handed, (std::map<Id, Ranked>{{8, {{40, 2}, {41, 1}}}, {7, {{40, 1}}}}));
  EXPECT_EQ(n.samples, 5u);
  EXPECT_EQ(n.assignees, 2u);
  // Exits say nothing about tickets still in the status; open stays are added when whole histories
  // are read.
  EXPECT_TRUE(n.open.empty());
}

TEST(Norms, ranked_sorts_by_count_then_id) {
  // Equal counts are ordered by the smaller id, so 3 precedes 5, and an id with a count of 0 is
  // dropped.
  EXPECT_EQ(norms::ranked({{5, 2}, {3, 2}, {9, 7}, {1, 0}}), (Ranked{{9, 7}, {3, 2}, {5, 2}}));
}

// A leading plus and leading zeros are accepted, while a minus sign, a space or trailing letters
// are not. The largest 64-bit value is still read, and one more gives no id instead of wrapping
// around to 0.
TEST(Norms, id_of_reads_unsigned_decimal_only) {
  struct Case {
    std::optional<std::string> text;
    std::optional<Id> want;
  } cases[] = {
      {"42", 42},       {"+42", 42},        {"007", 7},       {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"42a", std::nullopt}, {"-1", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(norms::id_of(c.text), c.want) << c.text.value_or("(none)");
}

}  // namespace

// ---- Learning from ticket histories ------------------------------------------------------

namespace {

using dates::Nanos;

// The parse result is used unchecked, so the text must be a valid RFC 3339 time.
Nanos at(const std::string& text) { return dates::parse_rfc3339(text)->instant; }

// Old value first, then new. For an assignment, an empty old value means that nobody was assigned
// before.
model::Detail status_change(std::optional<std::string> from, std::optional<std::string> to) {
  return {"attr", "status_id", std::move(from), std::move(to)};
}
model::Detail assignment(std::optional<std::string> from, std::optional<std::string> to) {
  return {"attr", "assigned_to_id", std::move(from), std::move(to)};
}

model::Journal entry(Id id, Id user, std::string when, std::vector<model::Detail> details = {},
                     std::optional<std::string> notes = std::nullopt) {
  model::Journal j;
  j.id = id;
  j.user = {user, "user"};
  j.created_on = std::move(when);
  j.details = std::move(details);
  j.notes = std::move(notes);
  return j;
}

// Status and assignee are those the ticket has now, after its journals. What it started with has
// to be worked out from the old values in the journals, so a test must keep both ends consistent.
model::Issue history(Id id, Id status, std::optional<Id> assignee, std::string created,
                     std::vector<model::Journal> journals, Id project = k_project) {
  model::Issue t = ticket(assignee);
  t.id = id;
  t.project.id = project;
  t.status = {status, "status " + std::to_string(status)};
  t.created_on = std::move(created);
  t.journals = std::move(journals);
  return t;
}

// Passes pointers into `tickets`, which outlives the call. The fixed time zone keeps the results
// the same on machines set to another one.
Norms learn(const std::vector<model::Issue>& tickets) {
  std::vector<const model::Issue*> refs;
  for (const auto& t : tickets) refs.push_back(&t);
  return norms::compute(refs, *date::locate_zone("Europe/Warsaw"));
}

// Stays are measured in working days, so the tests start from a calendar without holidays, where
// weekends alone are skipped.
class NormsLearning : public ::testing::Test {
 protected:
  qv_test::ScopedHolidays m_holidays{calendar::NoHolidays{}};
};

// Monday 3 March 2025 and the days after it, 10:00 in Warsaw.
std::string day(int n) { return fmt::format("2025-03-{:02}T09:00:00Z", 3 + n); }

TEST_F(NormsLearning, a_move_gives_an_exit_and_the_new_status_an_open_stay) {
  Norms n = learn({history(1, 2, 20, day(0), {entry(10, 20, day(2), {status_change("1", "2")})})});
  ASSERT_EQ(n.by_status.size(), 1u);
  const StatusNorm& s = n.by_status.at({k_project, 1});
  EXPECT_EQ(s.stays, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(s.next, (Ranked{{2, 1}}));
  EXPECT_EQ(s.by_assignee, (Ranked{{20, 1}}));
  EXPECT_TRUE(s.open.empty());
  // The open stay of status 2 has no exit, so it is dropped with its key.
  EXPECT_FALSE(n.by_status.contains({k_project, 2}));

  // A second ticket leaving status 2 keeps the first one's open start.
  Norms both = learn({history(1, 2, 20, day(0), {entry(10, 20, day(2), {status_change("1", "2")})}),
                      history(2, 3, 20, day(0), {entry(11, 20, day(1), {status_change("2", "3")})})});
  // An open stay is kept as the moment it began, not as a length, because its length depends on
  // the day on which the norms are asked.
  EXPECT_EQ(both.by_status.at({k_project, 2}).open, (std::vector<Nanos>{at(day(2))}));
  EXPECT_EQ(both.by_status.at({k_project, 2}).stays, (std::vector<std::uint32_t>{1}));
}

TEST_F(NormsLearning, stays_count_working_days_of_the_installed_calendar) {
  auto ticket_moved = [](std::string from, std::string to) {
    return history(1, 2, 20, std::move(from), {entry(10, 20, std::move(to), {status_change("1", "2")})});
  };
  // The start day is not counted, so Friday to Monday is 1 and Monday to Monday is 5. In the last
  // case the stay starts at 00:30 on Tuesday in Warsaw and ends on Wednesday, which is 1 day; by
  // UTC dates it would be 2.
  struct Case {
    const char* what;
    std::string from, to;
    std::uint32_t days;
  } cases[] = {
      {"same day", day(0), "2025-03-03T20:00:00Z", 0},
      {"Friday to Monday", day(4), day(7), 1},
      {"a week", day(0), day(7), 5},
      // 23:30 UTC on Monday is already Tuesday in Warsaw.
      {"local dates", "2025-03-03T23:30:00Z", day(2), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(learn({ticket_moved(c.from, c.to)}).by_status.at({k_project, 1}).stays,
              (std::vector<std::uint32_t>{c.days}))
        << c.what;

  // Makes Tuesday 4 March a holiday, so Monday to Wednesday shrinks from 2 working days to 1.
  qv_test::install_holidays(calendar::Days{{*dates::parse_date("2025-03-04")}});
  EXPECT_EQ(learn({ticket_moved(day(0), day(2))}).by_status.at({k_project, 1}).stays,
            (std::vector<std::uint32_t>{1}));
}

TEST_F(NormsLearning, setting_the_same_status_is_no_move) {
  Norms n = learn({history(1, 3, 20, day(0),
                           {entry(10, 20, day(1), {status_change("1", "1")}),
                            entry(11, 20, day(3), {status_change("1", "3")})})});
  // The change from 1 to 1 doesn't restart the clock either: the stay runs 3 days from creation,
  // not 2 from that journal.
  EXPECT_EQ(n.by_status.at({k_project, 1}).stays, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(n.by_status.at({k_project, 1}).samples, 1u);
}

TEST_F(NormsLearning, an_unreadable_time_leaves_the_stay_and_the_next_unmeasured) {
  Norms n = learn({history(1, 4, 20, day(0),
                           {entry(10, 20, "yesterday", {status_change("1", "2")}),
                            entry(11, 20, day(2), {status_change("2", "3")}),
                            entry(12, 20, day(4), {status_change("3", "4")})})});
  // The unreadable time is both the end of the stay in status 1 and the start of the one in status
  // 2, so both are left out. Measuring resumes with the move on day 2.
  EXPECT_FALSE(n.by_status.contains({k_project, 1}));
  EXPECT_FALSE(n.by_status.contains({k_project, 2}));
  EXPECT_EQ(n.by_status.at({k_project, 3}).stays, (std::vector<std::uint32_t>{2}));

  // An unreadable creation time: no first stay, no open stay.
  Norms unread = learn({history(1, 1, 20, "soon", {}), history(2, 2, 20, "soon", {entry(10, 20, day(1),
                                                                                            {status_change("1", "2")})})});
  // Ticket 2 left status 1 at a known time, but the start of that stay is unknown. Its stay in
  // status 2 has a known start, yet no exit from 2 exists to keep the key.
  EXPECT_TRUE(unread.by_status.empty());
}

TEST_F(NormsLearning, a_move_that_assigns_someone_new_is_a_hand_off) {
  Norms n = learn({history(1, 3, 30, day(0),
                           {entry(10, 20, day(1), {status_change("1", "2"), assignment("20", "30")}),
                            entry(11, 30, day(2), {assignment("30", "30"), status_change("2", "3")})})});
  const StatusNorm& first = n.by_status.at({k_project, 1});
  // Hand-offs are filed under the status being left, then under the one being entered: out of 1,
  // into 2, to person 30.
  EXPECT_EQ(first.handed, (std::map<Id, Ranked>{{2, {{30, 1}}}}));
  // The mover is compared with the assignee from before the journal. User 20 made the move while
  // giving the ticket away and still counts as its assignee.
  EXPECT_EQ(first.by_assignee, (Ranked{{20, 1}}));
  const StatusNorm& second = n.by_status.at({k_project, 2});
  EXPECT_TRUE(second.handed.empty());  // re-assigned to the same person
  EXPECT_EQ(second.by_assignee, (Ranked{{30, 1}}));

  // An assignment without a move is no hand-off, but changes the next stay's assignee.
  Norms quiet = learn({history(1, 2, 40, day(0),
                               {entry(10, 20, day(1), {assignment("20", "40")}),
                                entry(11, 50, day(2), {status_change("1", "2")})})});
  const StatusNorm& s = quiet.by_status.at({k_project, 1});
  EXPECT_TRUE(s.handed.empty());
  EXPECT_EQ(s.by_others, (Ranked{{50, 1}}));
  // The stay began with 20 assigned, as the old value in the first journal shows, but the assignee
  // at the time of the move, 40, is the one counted.
  EXPECT_EQ(s.assignees, 1u);
}

TEST_F(NormsLearning, a_ticket_created_unassigned_owns_its_first_named_assignee) {
  Norms n = learn({history(1, 2, 30, day(0),
                           {entry(10, 20, day(1), {assignment(std::nullopt, "bad")}),
                            entry(11, 20, day(1), {assignment(std::nullopt, "30")}),
                            entry(12, 30, day(3), {status_change("1", "2")})})});
  // "bad" is no id and is passed over, so the first assignee that can be read becomes the owner.
  EXPECT_EQ(n.owners.at({k_project, k_tracker}), (Ranked{{30, 1}}));
  const StatusNorm& s = n.by_status.at({k_project, 1});
  // Walked with no assignee first, then 30 from journal 11.
  EXPECT_EQ(s.by_assignee, (Ranked{{30, 1}}));

  Norms unassigned_move = learn({history(1, 2, 30, day(0),
                                         {entry(10, 20, day(1), {status_change("1", "2")}),
                                          entry(11, 20, day(2), {assignment(std::nullopt, "30")})})});
  const StatusNorm& u = unassigned_move.by_status.at({k_project, 1});
  // Nobody was assigned when the ticket moved, so the mover can't be placed in either group. The
  // move is still a sample, and the later assignment still decides the owner.
  EXPECT_TRUE(u.by_assignee.empty());
  EXPECT_TRUE(u.by_others.empty());
  EXPECT_EQ(u.samples, 1u);
  EXPECT_EQ(unassigned_move.owners.at({k_project, k_tracker}), (Ranked{{30, 1}}));

  // Never assigned: no owner; assigned from the start and never changed: its assignee.
  Norms never = learn({history(1, 1, std::nullopt, day(0), {}), history(2, 1, 40, day(0), {})});
  // The ticket that was never assigned adds nothing to the ranking, not even to its total.
  EXPECT_EQ(never.owners.at({k_project, k_tracker}), (Ranked{{40, 1}}));
}

TEST_F(NormsLearning, the_first_stay_is_in_the_status_the_first_move_left) {
  // Journals out of order: id 10 comes first whatever the list says.
  Norms n = learn({history(1, 3, 20, day(0),
                           {entry(11, 20, day(3), {status_change("2", "3")}),
                            entry(10, 20, day(1), {status_change("7", "2")})})});
  // The ticket itself only knows its present status 3. That it began in 7 comes from the old value
  // of the move with the lowest id, and the stay in 2 then runs from day 1 to day 3.
  EXPECT_EQ(n.by_status.at({k_project, 7}).stays, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(n.by_status.at({k_project, 2}).stays, (std::vector<std::uint32_t>{2}));
}

TEST_F(NormsLearning, templates_need_ten_tickets_and_three_people) {
  // The authors cycle through 50, 51 and so on, so `people` sets how many different users wrote
  // the same opening. Each ticket carries one such comment.
  auto tickets_with = [](int tickets, int people) {
    std::vector<model::Issue> out;
    for (int i = 0; i < tickets; ++i)
      out.push_back(history(100 + i, 1, 20, day(0),
                            {entry(1000 + i, 50 + i % people, day(1), {}, "Thanks for the ticket, looking")}));
    return out;
  };
  // Both limits are reached exactly here, and each of the next two lines falls one short of one of
  // them. The comma belongs to the fourth word, since no tag separates it.
  EXPECT_TRUE(learn(tickets_with(10, 3)).templates.contains("thanks for the ticket,"));
  EXPECT_TRUE(learn(tickets_with(10, 2)).templates.empty());
  EXPECT_TRUE(learn(tickets_with(9, 3)).templates.empty());
}

TEST_F(NormsLearning, usual_stay_counts_open_stays_up_to_today) {
  // Eight tickets left status 1 after 1, 1, 2, 2, 3, 3, 4 and 9 working days;
  // three more entered it on Monday 3 March and are still there.
  std::vector<model::Issue> tickets;
  const int stays[] = {1, 1, 2, 2, 3, 3, 4, 9};
  for (int i = 0; i < 8; ++i) {
    // Leaving after 9 working days means Friday 14 March, 11 calendar days on. The added 2 fits
    // stays of 5 to 9 days; a longer one would cross a second weekend.
    const int leave = stays[i] + (stays[i] >= 5 ? 2 : 0);  // weekend inside the 9
    tickets.push_back(history(10 + i, 2, 20, day(0), {entry(100 + i, 20, day(leave), {status_change("1", "2")})}));
  }
  for (int i = 0; i < 3; ++i) tickets.push_back(history(30 + i, 1, 20, day(0), {}));
  Norms n = learn(tickets);
  const StatusNorm* s = n.stay(k_project, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->open.size(), 3u);

  model::Issue mine = history(40, 1, 20, "2025-03-05T08:00:00Z", {});
  // Friday 7 March: the open stays are 4 days long.
  auto usual = n.usual(mine, at("2025-03-07T12:00:00Z"), *date::locate_zone("Europe/Warsaw"));
  ASSERT_TRUE(usual);
  // Of 11 stays 9 outlast day 1, 7 outlast day 2 and 5 outlast day 3, which is under half, so the
  // median is 3. The open stays drop out of the risk set after day 4, and the last completed one
  // ends at 9. The 8 samples are the completed stays, and 2 is the ticket's own stay since
  // Wednesday.
  EXPECT_EQ(*usual, (norms::Usual{"status 1", 3, 9, 8, 2}));

  // Far later: the open stays outlast the completed ones, so no slow quantile;
  // "slow" is the longest stay seen, open ones included.
  auto later = n.usual(mine, at("2025-04-04T12:00:00Z"), *date::locate_zone("Europe/Warsaw"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->median, 3u);
  // The open stays now run 24 working days, from 3 March to 4 April. More than a quarter of the
  // stays outlast day 9, too many for the slow level to be reached.
  EXPECT_EQ(later->slow, 24u);
  EXPECT_EQ(later->now, 22u);

  // Below eight samples there is no usual stay.
  tickets.erase(tickets.begin());
  // Seven completed stays and three open ones remain. Open stays don't help to reach the eight.
  EXPECT_FALSE(learn(tickets).usual(mine, at("2025-03-07T12:00:00Z"), *date::locate_zone("Europe/Warsaw")));
}

TEST_F(NormsLearning, no_tickets_learn_nothing) {
  Norms n = learn({});
  EXPECT_EQ(n, Norms{});
  EXPECT_FALSE(n.drive(k_project, k_status));
  EXPECT_FALSE(n.usual_next(k_project, k_status));
  EXPECT_EQ(n.steps_with(ticket(), {}, {}), norms::Steps{});
}

}  // namespace

// ---- The learned resolved status -------------------------------------------------------------

namespace {

constexpr Id k_new = 1, k_work = 2, k_resolved = 3, k_closed = 5, k_rejected = 6;

// `n` moves from `from` to `to` in project `project`.
void moves(Norms& norms, Id from, Id to, int n, Id project = k_project) {
  // Adds to what is there, so repeated calls build up one workflow. Each target has a single entry
  // in `next`, and `samples` stays equal to the sum of their counts. New targets go to the end, so
  // the list is not sorted as ranked() would leave it.
  StatusNorm& s = norms.by_status[{project, from}];
  auto it = std::ranges::find(s.next, to, &Count::id);
  if (it == s.next.end())
    s.next.push_back({to, static_cast<std::uint64_t>(n)});
  else
    it->count += n;
  s.samples += n;
}

model::Lookups tables() {
  model::Lookups l;
  l.closed_status_ids = model::IdSet{k_closed, k_rejected};
  l.initial_status_id = k_new;
  return l;
}

// New -> work -> resolved -> closed, with the usual noise.
Norms workflow() {
  Norms n;
  moves(n, k_new, k_work, 10);
  moves(n, k_work, k_resolved, 9);
  moves(n, k_work, k_new, 1);
  moves(n, k_resolved, k_closed, 6);
  moves(n, k_resolved, k_work, 2, 7);  // another project counts too
  return n;
}

TEST(ResolvedStatus, learned_from_the_moves_into_closed_statuses) {
  // Over both projects, status 3 has 8 moves out, of which 6, or 75 %, go to a closed status, and
  // its 9 moves in come from ongoing work. Status 2 sends none of its 10 moves to a closed one.
  EXPECT_EQ(workflow().resolved_status(tables()), k_resolved);

  model::Lookups unknown = tables();
  unknown.closed_status_ids.reset();
  // Without the set of closed statuses there is nothing to measure the moves against, so no status
  // is guessed.
  EXPECT_EQ(workflow().resolved_status(unknown), std::nullopt);
}

// Each case bends one fact of the same workflow. Seven extra moves into status 3, from the initial
// or from a closed status, leave 9 of 16 coming from ongoing work, and that is already too small a
// share.
TEST(ResolvedStatus, candidate_rules) {
  struct Case {
    const char* what;
    std::function<void(Norms&, model::Lookups&)> change;
    std::optional<Id> want;
  } cases[] = {
      {"7 moves out are too few",
       [](Norms& n, model::Lookups&) {
         // Both projects' entries have to go, because the counts are added up across projects. The
         // 7 new moves all end in a closed status, so just the number is too small.
         n.by_status.erase({k_project, k_resolved});
         n.by_status.erase({7, k_resolved});
         moves(n, k_resolved, k_closed, 7);
       },
       std::nullopt},
      {"below 60 % into closed statuses",
       [](Norms& n, model::Lookups&) { moves(n, k_resolved, k_work, 3); }, std::nullopt},  // 6 of 11
      {"the initial status is never resolved",
       [](Norms& n, model::Lookups& l) {
         l.initial_status_id = k_resolved;
         (void)n;
       },
       std::nullopt},
      {"entered mostly from the initial status",
       [](Norms& n, model::Lookups&) { moves(n, k_new, k_resolved, 7); }, std::nullopt},
      {"entered mostly from closed statuses",
       [](Norms& n, model::Lookups&) { moves(n, k_closed, k_resolved, 7); }, std::nullopt},
      {"never entered",
       [](Norms& n, model::Lookups&) {
         // Drops the 9 moves into status 3 and replaces them with moves back to the initial
         // status, so 3 still has its exits but no way in.
         n.by_status[{k_project, k_work}] = {};
         moves(n, k_work, k_new, 9);
       },
       std::nullopt},
      {"without an initial status every open source counts",
       [](Norms& n, model::Lookups& l) {
         // The same 7 moves rule the status out while 1 is known as the initial status. With that
         // unknown, all 16 moves in come from statuses that count as open.
         moves(n, k_new, k_resolved, 7);
         l.initial_status_id.reset();
       },
       k_resolved},
  };
  for (const auto& c : cases) {
    Norms n = workflow();
    model::Lookups l = tables();
    c.change(n, l);
    EXPECT_EQ(n.resolved_status(l), c.want) << c.what;
  }
}

TEST(ResolvedStatus, ties_go_to_the_larger_total_then_the_smaller_id) {
  Norms n;
  moves(n, k_work, 8, 10);
  moves(n, k_work, 9, 10);
  moves(n, 9, k_closed, 8);
  moves(n, 8, k_closed, 8);
  // Statuses 8 and 9 both send 8 of 8 moves to a closed status, so share and total are equal and
  // the smaller id decides.
  EXPECT_EQ(n.resolved_status(tables()), 8u);
  moves(n, 9, k_rejected, 2);  // 10 of 10 beats 8 of 8 only by the total
  EXPECT_EQ(n.resolved_status(tables()), 9u);
  moves(n, 8, k_work, 1);  // 8 of 9 falls behind
  EXPECT_EQ(n.resolved_status(tables()), 9u);
}

TEST(ResolvedStatus, learn_keeps_the_learned_status_until_one_is_named) {
  model::Lookups l = tables();
  l.closed_status_ids.reset();
  EXPECT_EQ(workflow().learn_resolved(l), std::nullopt);
  // The result is also stored in the look-ups, which are changed by the call. With nothing learned
  // the field stays empty.
  EXPECT_EQ(l.learned_resolved_status_id, std::nullopt);

  l.closed_status_ids = model::IdSet{k_closed};
  EXPECT_EQ(workflow().learn_resolved(l), k_resolved);
  EXPECT_EQ(l.learned_resolved_status_id, k_resolved);
  // Kept even when the norms say otherwise now.
  EXPECT_EQ(Norms{}.learn_resolved(l), k_resolved);

  l.resolved_status_id = 4;
  EXPECT_EQ(workflow().learn_resolved(l), std::nullopt);
  // A status named in the look-ups takes over, and the learned one is erased rather than kept in
  // reserve.
  EXPECT_EQ(l.learned_resolved_status_id, std::nullopt);

  l.resolved_status_id.reset();
  l.resolved_override = 4;
  // Put back by hand, since the previous step erased it. The named status is cleared as well, so
  // the override alone has to cause the erasing.
  l.learned_resolved_status_id = k_resolved;
  EXPECT_EQ(workflow().learn_resolved(l), std::nullopt);
  EXPECT_EQ(l.learned_resolved_status_id, std::nullopt);
}

}  // namespace
