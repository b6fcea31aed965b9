#include "outbox/outbox_views.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace qv_core;
using outbox::Part;
using outbox::View;
using outbox::Waiting;

model::Lookups named_tables() {
  model::Lookups l;
  l.statuses = {{2, "In Progress"}};
  l.priorities = {{4, "Urgent"}};
  l.users = {{5, "Ann Lee"}};
  l.sprints = {{9, "Sprint 12"}};
  return l;
}

model::IssueChange read_change(std::string_view text) { return json::read_text<model::IssueChange>(text).value(); }

TEST(OutboxViews, parts_of_a_change_in_their_fixed_order) {
  struct Case {
    const char* change;  // the stored form
    std::vector<Part> parts;
  };
  const std::vector<Case> cases = {
      {R"({})", {}},
      {R"({"notes": "done", "project_id": 3, "uploads": [{"token": "t", "filename": "a", "content_type": "x"}]})", {}},
      // given out of order, listed in the fixed order
      {R"({"easy_story_points": 3.0, "easy_sprint_id": 9, "status_id": 2})",
       {{"status", "In Progress"}, {"sprint", "Sprint 12"}, {"storyPoints", "3"}}},
      {R"({"easy_story_points": 2.5})", {{"storyPoints", "2.5"}}},
      {R"({"estimated_hours": 0.25})", {{"estimate", "0.25"}}},
      {R"({"due_date": "2025-03-05"})", {{"due", "2025-03-05"}}},
      // names missing from the tables, and the parent, show as "#id"
      {R"({"status_id": 17, "assigned_to_id": 6, "priority_id": 1, "author_id": 7, "easy_sprint_id": 8, "parent_issue_id": 40})",
       {{"status", "#17"}, {"assignee", "#6"}, {"priority", "#1"}, {"author", "#7"}, {"sprint", "#8"}, {"parent", "#40"}}},
      {R"({"assigned_to_id": 5, "priority_id": 4, "author_id": 5, "subject": "New title"})",
       {{"subject", "New title"}, {"assignee", "Ann Lee"}, {"priority", "Urgent"}, {"author", "Ann Lee"}}},
      // cleared fields show as ""
      {R"({"assigned_to_id": "", "easy_sprint_id": "", "easy_story_points": "", "parent_issue_id": "", "due_date": "", "estimated_hours": ""})",
       {{"assignee", ""}, {"sprint", ""}, {"storyPoints", ""}, {"parent", ""}, {"due", ""}, {"estimate", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outbox::parts(read_change(c.change), named_tables()), c.parts) << c.change;
  }
}

TEST(OutboxViews, numbers_are_whole_or_shortest_decimal_never_exponent) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3.0, "3"},
      {-2.0, "-2"},
      {0.0, "0"},
      {2.5, "2.5"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {123456.75, "123456.75"},
      {1e20, "9223372036854775807"},
      {-1e20, "-9223372036854775808"},
      {9007199254740992.0, "9007199254740992"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(outbox::number_text(value), text) << value;
}

TEST(OutboxViews, view_takes_the_entry_over_and_writes_every_key_in_order) {
  Waiting held;
  held.id = 3;
  held.issue_id = 70;
  held.subject = "Login fails";
  held.change = read_change(R"({"notes": "Fixed in 2.1", "status_id": 2})");
  held.text = "Fixed in 2.1";
  held.hours = 1.5;
  held.activity = 9;
  held.seen = "2025-01-06T08:00:00Z";
  held.queued_at = dates::parse_rfc3339("2025-01-06T10:00:00.5+01:00")->instant;
  held.point.journal = 41;
  held.held = outbox::Held{outbox::Refused{"Status is invalid"}};

  Waiting bare;  // only hours left: its text is not shown, the comment went with the change
  bare.id = 4;
  bare.issue_id = 71;
  bare.subject = "Export";
  bare.text = "kept but hidden";
  bare.queued_at = dates::parse_rfc3339("2025-01-07T09:00:00Z")->instant;

  const auto views = outbox::views({held, bare}, named_tables());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(json::dump(outbox::views_json(views)),
            R"([{"id":3,"issueId":70,"subject":"Login fails","text":"Fixed in 2.1",)"
            R"("parts":[{"field":"status","value":"In Progress"}],"hours":1.5,)"
            R"("held":{"kind":"refused","message":"Status is invalid"},"queuedAt":"2025-01-06T09:00:00.500Z"},)"
            R"({"id":4,"issueId":71,"subject":"Export","text":"","parts":[],"hours":null,"held":null,)"
            R"("queuedAt":"2025-01-07T09:00:00Z","commentSent":true}])");
}

TEST(OutboxViews, a_comment_alone_gives_no_parts_and_its_note_as_text) {
  Waiting w;
  w.id = 1;
  w.issue_id = 2;
  w.change = read_change(R"({"notes": "Looking at it"})");
  w.text = "Looking at it";
  const auto views = outbox::views({w}, {});
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].parts.empty());
  EXPECT_EQ(views[0].text, "Looking at it");
}

// A row lists only what still waits: a note that went is said as sent, never shown to send again.
TEST(OutboxViews, a_comment_that_went_is_not_shown_as_waiting_but_said_as_sent) {
  struct Case {
    const char* name;
    std::optional<std::string> change;  // the stored form
    std::string text;                   // the entry's text
    std::string shown;
    std::vector<Part> parts;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"nothing went yet", R"({"notes": "Fixed", "status_id": 2})", "Fixed", "Fixed", {{"status", "In Progress"}}, false},
      // the sender cuts a change whose comment landed to the rest and keeps the text
      {"the rest held after its comment landed", R"({"status_id": 2})", "Fixed", "", {{"status", "In Progress"}}, true},
      {"the change went, its hours wait", std::nullopt, "Fixed", "", {}, true},
      // without a note there was no comment to send
      {"fields alone", R"({"status_id": 2})", "", "", {{"status", "In Progress"}}, false},
      {"hours alone", std::nullopt, "", "", {}, false},
  };
  for (const Case& c : cases) {
    Waiting w;
    w.id = 1;
    w.issue_id = 2;
    if (c.change) w.change = read_change(*c.change);
    w.text = c.text;
    w.hours = 1;
    const auto views = outbox::views({w}, named_tables());
    ASSERT_EQ(views.size(), 1u) << c.name;
    EXPECT_EQ(views[0].text, c.shown) << c.name;
    EXPECT_EQ(views[0].parts, c.parts) << c.name;
    EXPECT_EQ(views[0].comment_sent, c.sent) << c.name;
    // a key added after the others, only when set, so a reader of the older form reads the rest as before
    const json::Value v = views[0].to_json();
    EXPECT_EQ(v.value("commentSent", json::Value(false)), json::Value(c.sent)) << c.name;
    std::string last;
    for (const auto& [key, _] : v.items()) last = key;
    EXPECT_EQ(last, c.sent ? "commentSent" : "queuedAt") << c.name;
  }
}

}  // namespace
