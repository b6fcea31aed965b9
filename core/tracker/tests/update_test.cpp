/*
 * Tests who counts as involved in a ticket, whom to suggest for a handover, whom a note can
 * mention and whose logins to look up. Each test builds a ticket from journals with the helpers
 * below and compares whole lists, so the order of the people is checked as well as who they are.
 * The ticket from handed_around serves both the order tests and the mention test.
 */
#include "tracker/update.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qv_core;
using update::Id;
using update::Suggested;

constexpr Id k_me = 1;
// The journal details carry these ids as text, so "11" in a reassign is B and "12" is C.
constexpr Id A = 10, B = 11, C = 12, D = 13;

// The name is made from the id, which lets a test tell a name taken from the ticket, such as "User
// 12", from one in the people or member lists.
model::Journal entry(Id id, Id user, std::optional<std::string> notes = std::nullopt,
                     std::vector<model::Detail> details = {}) {
  model::Journal j;
  j.id = id;
  j.user = {user, "User " + std::to_string(user)};
  j.notes = std::move(notes);
  j.details = std::move(details);
  return j;
}

// Only the old value matters to the functions under test; the new one makes the detail realistic.
model::Detail reassign(std::optional<std::string> from, std::optional<std::string> to) {
  return {"attr", "assigned_to_id", std::move(from), std::move(to)};
}

model::Issue ticket(Id author, std::optional<Id> assignee, std::vector<model::Journal> journals) {
  model::Issue t;
  t.id = 7;
  t.author = {author, "User " + std::to_string(author)};
  if (assignee) t.assigned_to = model::Named{*assignee, "User " + std::to_string(*assignee)};
  t.journals = std::move(journals);
  return t;
}

// By A, reassigned from B to C, then from C to me; D and A commented.
model::Issue handed_around() {
  // The blank note of entry 5 does not count as a comment, so C is known as a former assignee and
  // as a journal writer.
  return ticket(A, k_me,
                {entry(1, A, std::nullopt, {reassign("11", "12")}), entry(2, D, "<p>looks odd</p>"),
                 entry(3, B, std::nullopt, {reassign("12", "1")}), entry(4, A, "see above"),
                 entry(5, C, "   ")});
}

// The author is also me, so the only entry is the closing "you".
TEST(Update, untouched_own_ticket_suggests_only_me) {
  model::Issue mine = ticket(k_me, std::nullopt, {});
  EXPECT_EQ(update::on_ticket(mine), (std::vector<Id>{k_me}));
  EXPECT_EQ(update::suggested(mine, k_me), (std::vector<Suggested>{{k_me, "you"}}));
}

TEST(Update, people_in_order_of_involvement) {
  model::Issue t = handed_around();
  // Author, assignee, earlier assignees newest first, note writers, other writers.
  EXPECT_EQ(update::on_ticket(t), (std::vector<Id>{A, k_me, C, B, D}));
  EXPECT_EQ(update::suggested(t, k_me),
            (std::vector<Suggested>{{A, "author"}, {C, "was assignee"}, {B, "was assignee"}, {D, "commented"},
                                    {k_me, "you"}}));
}

TEST(Update, at_most_five_suggestions_before_me) {
  std::vector<model::Journal> journals;
  // Higher journal ids count as newer, so user 27 with journal 8 comes first.
  for (Id i = 0; i < 8; ++i) journals.push_back(entry(i + 1, 20 + i, "a comment"));
  auto s = update::suggested(ticket(A, std::nullopt, journals), k_me);
  // The author takes one of the five places, which leaves four for the commenters 27 to 24; me
  // comes on top as the sixth entry.
  EXPECT_EQ(s, (std::vector<Suggested>{{A, "author"}, {27, "commented"}, {26, "commented"}, {25, "commented"},
                                       {24, "commented"}, {k_me, "you"}}));
}

// The missing, empty and "x" values add nobody. C can only come from "+12", so a leading plus is
// still read as the number 12.
TEST(Update, empty_or_unreadable_old_assignee_adds_nobody) {
  model::Issue t = ticket(A, B,
                          {entry(1, A, std::nullopt, {reassign(std::nullopt, "11")}),
                           entry(2, A, std::nullopt, {reassign("", "11"), reassign("x", "11"), reassign("+12", "11")})});
  EXPECT_EQ(update::on_ticket(t), (std::vector<Id>{A, B, C}));
}

TEST(Update, my_own_comments_never_suggest_me_twice) {
  model::Issue t = ticket(A, std::nullopt, {entry(1, k_me, "on it"), entry(2, k_me, std::nullopt, {reassign("1", "")})});
  EXPECT_EQ(update::suggested(t, k_me), (std::vector<Suggested>{{A, "author"}, {k_me, "you"}}));
}

TEST(Update, mentionable_people_with_their_logins) {
  model::Issue t = handed_around();
  std::vector<model::Me> people{{D, "dora", "Dora"}, {40, "", "Empty"}, {41, "eve", "Eve"}};
  std::vector<model::Named> members{{50, "Member"}, {51, "Spaced"}, {52, "Clash"}, {A, "A as member"}};
  // 51 is left out because its login has a space, and 52 because Eve already holds "eve". D keeps
  // "dora" from the people list over the entry here.
  std::map<Id, std::string> known{{A, "anna"}, {C, "carl"}, {51, "has space"}, {52, "eve"}, {D, "ignored"}};
  auto list = update::mentionable(t, k_me, people, members, known);
  EXPECT_EQ(list, (std::vector<model::Me>{{A, "anna", "A as member"},  // a member before the ticket
                                          {C, "carl", "User 12"},
                                          {B, "", "User 11"},
                                          {D, "dora", "Dora"},
                                          {40, "", "Empty"},
                                          {41, "eve", "Eve"},
                                          {50, "", "Member"}}));
}

TEST(Update, person_without_login_takes_the_directory_one) {
  model::Issue t = ticket(A, std::nullopt, {});
  std::vector<model::Me> people{{A, "", "Anna"}, {30, "ann", "Other Ann"}};
  // Anna's empty login in the people list is filled from the known ones.
  const auto anna = update::mentionable(t, k_me, people, {}, {{A, "anna"}});
  ASSERT_FALSE(anna.empty());
  EXPECT_EQ(anna[0], (model::Me{A, "anna", "Anna"}));
  // ... unless someone else in the people file holds that login.
  auto list = update::mentionable(t, k_me, people, {}, {{A, "ann"}});
  // Being the author does not help: A would get "ann", which belongs to person 30, so A is
  // dropped.
  EXPECT_EQ(list, (std::vector<model::Me>{{30, "ann", "Other Ann"}}));
}

TEST(Update, logins_to_fetch_skip_known_and_cap_at_five) {
  std::vector<model::Journal> journals;
  for (Id i = 0; i < 7; ++i) journals.push_back(entry(i + 1, 20 + i, "note"));
  model::Issue t = ticket(A, k_me, journals);
  // On the ticket: A, me, 26, 25, 24, 23, 22, 21, 20.
  EXPECT_EQ(update::logins_to_fetch(t, k_me, {}, {}, {}), (std::vector<Id>{A, 26, 25, 24, 23}));
  std::vector<model::Me> people{{25, "p", "P"}};
  // 25 is in people, A is known and 26 is in the no-mail set. Skipped people use up no place, so
  // the five go on down to 20.
  EXPECT_EQ(update::logins_to_fetch(t, k_me, people, {{A, "anna"}}, {26}), (std::vector<Id>{24, 23, 22, 21, 20}));
}

}  // namespace
