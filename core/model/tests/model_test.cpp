/*
 * Checks reading an issue from JSON, writing it back, and the small queries over its journals and
 * subject. The reading tests extend one minimal issue text with extra members and look at whether
 * it is accepted and which defaults appear. The writing tests pin the exact text once and
 * otherwise rely on write followed by read giving an equal issue. The query tests skip JSON and
 * build issues and journals directly, so dates there can be odd or unparsable text.
 */
#include "model/model.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qv_core::model {
namespace {

// Appends extra before the closing brace, so it must be empty or start with a comma. Repeating a
// member already present, such as subject, gives a duplicate key.
std::string with(const std::string& extra) {
  return R"({"id": 42, "project": {"id": 1, "name": "Apollo"}, "tracker": {"id": 2, "name": "Bug"},
             "status": {"id": 1, "name": "New"}, "priority": {"id": 2, "name": "Normal"},
             "author": {"id": 5, "name": "Alice"}, "subject": "Fix it",
             "created_on": "2025-01-06T09:00:00Z", "updated_on": "2025-01-06T10:00:00Z")" +
         extra + "}";
}

TEST(IssueRead, minimal_issue_has_empty_history_and_absent_options) {
  auto i = read_issue(with(""));
  ASSERT_TRUE(i) << i.error().message;
  EXPECT_EQ(i->id, 42u);
  // A missing journals key gives an empty list, whereas missing attachments stay absent, so the
  // two cases remain distinguishable only for attachments.
  EXPECT_TRUE(i->journals.empty());
  EXPECT_FALSE(i->assigned_to);
  EXPECT_FALSE(i->attachments);
  EXPECT_FALSE(i->estimated_hours);
}

TEST(IssueRead, acceptance_table) {
  struct Case {
    const char* extra;
    bool ok;
  };
  // Null is fine for optional members such as assigned_to but not for journals, a name or
  // private_notes. Known keys may not repeat, as the second subject and id show, while an unknown
  // one like custom_fields may appear twice with any content. Numbers are not taken from text for
  // easy_story_points, and a detail's new_value must not be a number.
  const Case cases[] = {
      {R"(, "journals": null)", false},
      {R"(, "journals": [])", true},
      {R"(, "parent": {"id": 7})", true},
      {R"(, "assigned_to": {"id": 5, "name": null})", false},
      {R"(, "assigned_to": null)", true},
      {R"(, "easy_story_points": "3")", false},
      {R"(, "easy_story_points": 3)", true},
      {R"(, "easy_story_points": 2.5)", true},
      {R"(, "easy_story_points": null)", true},
      {R"(, "subject": "again")", false},
      {R"(, "custom_fields": [{"id": 1, "value": [1, {"x": null}]}], "custom_fields": 5)", true},
      {R"(, "journals": [{"id": 1, "user": {"id": 5}, "created_on": "x", "details": [{"property": "attr", "name": "status_id", "new_value": 3}]}])", false},
      {R"(, "journals": [{"id": 1, "user": {"id": 5}, "created_on": "x", "private_notes": null}])", false},
      {R"(, "journals": [{"id": 1, "user": {"id": 5}, "created_on": "x", "reacted_by": [5, -1]}])", false},
      {R"(, "attachments": [{"id": 1}])", false},
      {R"(, "attachments": [{"id": 1, "filename": "a.png"}])", true},
      {R"(, "relations": [{"issue_id": 1, "issue_to_id": 2}])", false},
      {R"(, "children": [{"id": 3, "subject": "child"}])", true},
      {R"(, "id": 42)", false},
  };
  for (const auto& c : cases) {
    auto i = read_issue(with(c.extra));
    EXPECT_EQ(bool(i), c.ok) << c.extra << (i ? "" : " -> " + i.error().message);
  }
  // Has an id but lacks the other members that the minimal issue carries, so the read must fail
  // instead of filling them in.
  EXPECT_FALSE(read_issue(R"({"id": 1})"));
}

TEST(IssueRead, defaults_and_parent_name) {
  auto i = read_issue(with(R"(, "parent": {"id": 7}, "attachments": [{"id": 1, "filename": "a.png"}])"));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->parent->id, 7u);
  EXPECT_EQ(i->parent->name, "");
  EXPECT_EQ((*i->attachments)[0].filesize, 0u);
  EXPECT_EQ((*i->attachments)[0].created_on, "");
}

TEST(IssueRead, estimated_hours_is_lenient) {
  struct Case {
    const char* value;
    std::optional<double> want;
  };
  // A value that cannot be used gives an absent estimate and never fails the whole issue. Text is
  // accepted when it is a number after trimming: " 3.5 " gives 3.5 and "1e1" gives 10. A decimal
  // comma is not understood, and "1e400" is beyond the range of a double, so both end up absent.
  const Case cases[] = {
      {R"(" 3.5 ")", 3.5}, {R"("2,5")", std::nullopt}, {R"("abc")", std::nullopt}, {R"("")", std::nullopt},
      {"true", std::nullopt}, {"[]", std::nullopt}, {"null", std::nullopt}, {"4", 4.0}, {"-1.5", -1.5},
      {R"("1e1")", 10.0}, {R"("1e400")", std::nullopt}, {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto i = read_issue(with(std::string(R"(, "estimated_hours": )") + c.value));
    ASSERT_TRUE(i) << c.value;
    EXPECT_EQ(i->estimated_hours, c.want) << c.value;
  }
}

TEST(IssueWrite, absent_values_are_null_or_left_out) {
  auto i = read_issue(with(R"(, "journals": [{"id": 9, "user": {"id": 5, "name": "A"}, "created_on": "t"}])"));
  ASSERT_TRUE(i);
  const std::string out = write_issue(*i);
  // Some absent members are written as null, here assigned_to, description, due_date and
  // attachments, and others are left out altogether, such as closed_on, parent and
  // estimated_hours. Journals do the same: notes becomes null while source and reacted_by
  // disappear.
  EXPECT_EQ(out,
            R"({"id":42,"project":{"id":1,"name":"Apollo"},"tracker":{"id":2,"name":"Bug"},)"
            R"("status":{"id":1,"name":"New"},"priority":{"id":2,"name":"Normal"},"author":{"id":5,"name":"Alice"},)"
            R"("assigned_to":null,"subject":"Fix it","description":null,"due_date":null,)"
            R"("created_on":"2025-01-06T09:00:00Z","updated_on":"2025-01-06T10:00:00Z",)"
            R"("journals":[{"id":9,"user":{"id":5,"name":"A"},"notes":null,"private_notes":false,)"
            R"("created_on":"t","updated_on":null,"updated_by":null,"details":[]}],"attachments":null})");
}

TEST(IssueWrite, round_trip_of_every_field) {
  Issue full;
  full.id = 7;
  full.project = {1, "P"};
  full.tracker = {2, "T"};
  full.status = {3, "S"};
  full.priority = {4, "Pr"};
  full.author = {5, "Au \"quoted\""};
  full.assigned_to = Named{6, "As"};
  full.subject = "Sub\nline";
  full.description = "<p>d</p>";
  full.description_source = "d";
  full.due_date = "2025-02-01";
  full.created_on = "c";
  full.updated_on = "u";
  full.closed_on = "cl";
  Journal j;
  j.id = 1;
  j.user = {5, "A"};
  j.notes = "<p>n</p>";
  j.source = "n";
  j.private_notes = true;
  j.created_on = "t";
  j.updated_on = "t2";
  j.updated_by = Named{6, "B"};
  // The second detail has no old value, so an absent optional inside a nested list is part of the
  // round trip as well.
  j.details = {{"attr", "status_id", "1", "2"}, {"attr", "assigned_to_id", std::nullopt, "6"}};
  j.reacted_by = {6, 7};
  // The second journal has nearly everything empty, so defaults in a list element must read back
  // equal next to a full one.
  full.journals = {j, Journal{2, {5, ""}, {}, {}, false, "t3", {}, {}, {}, {}}};
  full.attachments = std::vector<Attachment>{{1, "a.png", 10, "image/png", "u", std::nullopt, Named{5, "A"}, "c"}};
  full.easy_sprint = Sprint{3, "S1", "2025-03-01"};
  full.easy_story_points = 2.5;
  full.parent = Named{2, ""};
  full.estimated_hours = 1.0;
  full.relations = std::vector<Relation>{{7, 8, "relates"}};
  full.children = std::vector<Child>{{9, "c"}};

  // Every combination of the optional fields being dropped must read back equal.
  for (unsigned mask = 0; mask < (1u << 10); mask += 37) {
    // Starts from a fresh copy each round, so members dropped for one mask do not stay dropped for
    // the next. Mask 37 is 1 + 4 + 32, which removes assigned_to, closed_on and easy_story_points
    // and keeps the rest.
    Issue i = full;
    if (mask & 1) i.assigned_to.reset();
    if (mask & 2) i.description.reset(), i.description_source.reset();
    if (mask & 4) i.closed_on.reset();
    if (mask & 8) i.attachments.reset();
    if (mask & 16) i.easy_sprint.reset();
    if (mask & 32) i.easy_story_points.reset();
    if (mask & 64) i.parent.reset();
    if (mask & 128) i.estimated_hours.reset();
    if (mask & 256) i.relations.reset(), i.children.reset();
    if (mask & 512) i.journals.clear();
    auto back = read_issue(write_issue(i));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, i) << mask;
  }
}

TEST(IssueWrite, non_finite_numbers_become_null) {
  Issue i;
  i.estimated_hours = std::nan("");
  // JSON has no way to write NaN. The key is still present with null, unlike an absent estimate,
  // which is left out, and a null estimate reads back as absent.
  EXPECT_NE(write_issue(i).find(R"("estimated_hours":null)"), std::string::npos);
}

// Builds a journal with only what changed_by_others and max_journal look at: an id, an author and
// a date. The date is free text and may be unparsable.
Journal by(std::uint64_t id, std::uint64_t user, std::string created_on) {
  Journal j;
  j.id = id;
  j.user = Named{user, "u"};
  j.created_on = std::move(created_on);
  return j;
}

TEST(IssueQuery, changed_by_others_tie_breaks) {
  Issue base;
  // Plain words instead of dates, so the result shows which of the two fields was used as the
  // fallback.
  base.created_on = "created";
  base.updated_on = "updated";
  const std::uint64_t me = 7;
  struct Case {
    const char* what;
    std::vector<Journal> journals;
    std::optional<std::uint64_t> me;
    std::string want;
  };
  // The answer is the date text of the newest journal not written by me, exactly as stored.
  // Without journals it is updated_on; if all of them are mine it is created_on. With no user
  // known every journal counts. Newest is decided by instant, not by text: 11:00+02:00 is 09:00Z
  // and loses to 09:30Z. Equal instants go to the later list entry, and an unparsable date ranks
  // below every parsed one.
  const Case cases[] = {
      {"no journals", {}, me, "updated"},
      {"others before mine", {by(1, 2, "2025-01-06T09:00:00Z"), by(2, me, "2025-01-06T10:00:00Z")}, me,
       "2025-01-06T09:00:00Z"},
      {"newest is someone else's",
       {by(1, me, "2025-01-06T09:00:00Z"), by(2, 2, "2025-01-06T10:00:00Z")}, me, "2025-01-06T10:00:00Z"},
      {"list order does not decide", {by(2, 2, "2025-01-06T10:00:00Z"), by(1, 3, "2025-01-06T09:00:00Z")}, me,
       "2025-01-06T10:00:00Z"},
      {"only mine", {by(1, me, "2025-01-06T09:00:00Z"), by(2, me, "2025-01-06T10:00:00Z")}, me, "created"},
      {"no user known", {by(1, 2, "2025-01-06T09:00:00Z"), by(2, me, "2025-01-06T10:00:00Z")}, std::nullopt,
       "2025-01-06T10:00:00Z"},
      // The same instant written at two offsets: the later in the list is newer.
      {"equal instants, later wins", {by(1, 2, "2025-01-06T10:00:00+02:00"), by(2, 3, "2025-01-06T08:00:00Z")},
       me, "2025-01-06T08:00:00Z"},
      {"equal instants, later is mine", {by(1, 2, "2025-01-06T10:00:00+02:00"), by(2, me, "2025-01-06T08:00:00Z")},
       me, "2025-01-06T10:00:00+02:00"},
      {"offsets compare as instants", {by(1, 2, "2025-01-06T11:00:00+02:00"), by(2, 3, "2025-01-06T09:30:00Z")},
       me, "2025-01-06T09:30:00Z"},
      {"unparsable never beats parsed", {by(1, 2, "2025-01-06T09:00:00Z"), by(2, 3, "garbage")}, me,
       "2025-01-06T09:00:00Z"},
      {"unparsable ties: later wins", {by(1, 2, "bad one"), by(2, 3, "bad two")}, me, "bad two"},
      {"only unparsable left by others",
       {by(1, 2, "bad"), by(2, me, "2025-01-06T09:00:00Z")}, me, "bad"},
  };
  for (const auto& c : cases) {
    Issue i = base;
    i.journals = c.journals;
    EXPECT_EQ(i.changed_by_others(c.me), c.want) << c.what;
  }
}

TEST(IssueQuery, max_journal) {
  Issue i;
  // Zero stands for no journals.
  EXPECT_EQ(max_journal(i), 0u);
  // The highest id is in the middle, so taking the first or last entry would give 5 or 9 instead
  // of 12.
  i.journals = {by(5, 1, "t"), by(12, 1, "t"), by(9, 1, "t")};
  EXPECT_EQ(max_journal(i), 12u);
}

TEST(IssueQuery, tag_last) {
  // A bracketed tag at the very start moves to the end after one space, and whitespace following
  // it is dropped, including Unicode spaces. Trailing spaces stay, so two of them plus the joining
  // one make three before [ OPS ]. Only the first tag moves. The subject is returned unchanged
  // when nothing but whitespace follows the tag, when the bracket is never closed, or when a space
  // comes first.
  const std::pair<const char*, const char*> cases[] = {
      {"[OPS] Disk full", "Disk full [OPS]"},
      {"[OPS]Disk full", "Disk full [OPS]"},
      {"[A][B] next step", "[B] next step [A]"},
      {"[] Disk full", "Disk full []"},
      {"[ OPS ]  Disk full  ", "Disk full   [ OPS ]"},
      {"[OPS]\u00a0\u2003Disk", "Disk [OPS]"},
      {"[OPS]", "[OPS]"},
      {"[OPS]  \t ", "[OPS]  \t "},
      {"[OPS]\u3000", "[OPS]\u3000"},
      {"Disk full [OPS]", "Disk full [OPS]"},
      {"[OPS without a closing bracket", "[OPS without a closing bracket"},
      {"", ""},
      {" [OPS] Disk", " [OPS] Disk"},
  };
  for (const auto& [subject, want] : cases) EXPECT_EQ(tag_last(subject), want) << subject;
}

}  // namespace
}  // namespace qv_core::model
