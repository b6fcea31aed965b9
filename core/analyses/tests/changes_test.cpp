/*
 * Checks the summary of what others changed on a ticket since the user last looked, in English and
 * Polish. Cases write journals as JSON, issue_with puts them on a ticket by the user, and unread
 * turns those past a given journal id into lines, a summary and, for changes that matter to the
 * user, a tip. Names come from the lookup tables and wording from a separate language flag, so a
 * Polish case needs both polish_tables and true. The later tests call the helpers for detail
 * texts, notes, field labels, dates and plurals directly.
 */
#include "analyses/changes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "model/tests/ticket_fixture.hpp"

namespace qv_core::changes {
namespace {

using qv_test::attr_change;

constexpr std::uint64_t k_me = 5;  // Alice, the author of the fixture tickets

// Ids left out on purpose serve as unknown ones in the cases: status 77, priority 8 and user 42.
// There are no sprint names either, so sprints fall back to their number. The priority order runs
// from lowest to highest, which makes 2 to 3 a raise.
model::Lookups english_tables() {
  model::Lookups l;
  l.statuses = {{1, "New"}, {2, "In progress"}, {3, "Resolved"}};
  l.priorities = {{1, "Low"}, {2, "Normal"}, {3, "High"}, {4, "Urgent"}};
  l.priority_order = {1, 2, 3, 4};
  l.users = {{5, "Alice"}, {7, "Bob"}, {9, "Cy Nowak"}};
  return l;
}

// Only the status and priority names differ; ids, order and users stay the same, so one journal
// can be read through either table.
model::Lookups polish_tables() {
  model::Lookups l = english_tables();
  l.statuses = {{1, "Nowy"}, {2, "W toku"}, {3, "Rozwiązany"}};
  l.priorities = {{1, "Niski"}, {2, "Normalny"}, {3, "Wysoki"}, {4, "Pilny"}};
  return l;
}

model::Me me() { return model::Me{k_me, "alice", "Alice"}; }

// One journal by Bob (7) with the given details and notes, as JSON members.
std::string journal(std::uint64_t id, const std::string& details, const std::string& notes = "",
                    std::uint64_t user = 7) {
  // Unlike the details, which are JSON objects, the notes land inside a quoted JSON string without
  // escaping, so a quote or line break in them must be escaped by the caller. The date has one
  // digit for the day, id % 9 + 1: journal 3 is dated 4 January, and journal 9 wraps to the 1st. A
  // user other than 7 or 9 is named Alice.
  return fmt::format(
      R"({{"id": {}, "user": {{"id": {}, "name": "{}"}}, "notes": "{}", "created_on": "2025-01-0{}T10:00:00Z",
          "details": [{}]}})",
      id, user, user == 7 ? "Bob" : user == 9 ? "Cy Nowak" : "Alice", notes, id % 9 + 1, details);
}

// A ticket by me, assigned as given ("" for unassigned), with these journals.
model::Issue issue_with(const std::vector<std::string>& journals, const std::string& assignee = "") {
  std::string list;
  for (const auto& j : journals) list += (list.empty() ? "" : ",") + j;
  // The assignee text is pasted after other members of the ticket object, so it has to be a JSON
  // fragment that starts with a comma, or be empty.
  return qv_test::ticket(assignee + R"(, "journals": [)" + list + "]");
}

TEST(Unread, nothing_new_by_others_gives_none) {
  struct Case {
    const char* name;
    model::Issue issue;
    std::uint64_t last_seen;
  };
  // The last seen number is a journal id and is itself counted as seen: with 4 seen, journals 3
  // and 4 leave nothing. The remaining cases have seen too much already or hold only journals that
  // say nothing, such as my own or one whose note is blank once its tags are gone.
  const Case cases[] = {
      {"seen everything", issue_with({journal(3, "", "<p>hi</p>"), journal(4, attr_change("status_id", "1", "2"))}), 4},
      {"seen beyond", issue_with({journal(3, "", "<p>hi</p>")}), 99},
      {"only mine", issue_with({journal(3, "", "<p>mine</p>", k_me), journal(4, attr_change("status_id", "1", "2"), "", k_me)}), 0},
      {"empty note, no details", issue_with({journal(3, "")}), 0},
      {"blank note", issue_with({journal(3, "", "<p> </p><br>")}), 0},
      {"no journals", issue_with({}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unread(c.issue, me(), c.last_seen, english_tables(), false), std::nullopt) << c.name;
    EXPECT_EQ(unread_json(unread(c.issue, me(), c.last_seen, english_tables(), false)), json::Value(nullptr));
  }
}

TEST(Unread, one_comment_only) {
  const auto issue = issue_with({journal(3, "", "<p>hello</p>", 9)});
  const auto en = unread(issue, me(), 0, english_tables(), false);
  ASSERT_TRUE(en);
  ASSERT_EQ(en->lines.size(), 1u);
  // The line says "new" and the summary does not; the plural table further down keeps the same
  // difference in Polish.
  EXPECT_EQ(en->lines[0].text, "1 new comment");
  EXPECT_EQ(en->lines[0].actor, "Cy Nowak");
  EXPECT_EQ(en->summary, "1 comment");
  EXPECT_FALSE(en->high);
  EXPECT_EQ(en->tip, std::nullopt);
  // A comment line leaves out field, from and to entirely, whereas a missing tip is still written
  // as null. Readers of the JSON may therefore rely on the tip key but not on the other three.
  EXPECT_EQ(json::dump(en->to_json()),
            R"({"lines":[{"text":"1 new comment","actor":"Cy Nowak","at":"2025-01-04T10:00:00Z"}],)"
            R"("summary":"1 comment","actor":"Cy Nowak","at":"2025-01-04T10:00:00Z","high":false,"tip":null})");

  const auto pl = unread(issue, me(), 0, polish_tables(), true);
  ASSERT_TRUE(pl);
  EXPECT_EQ(pl->lines[0].text, "1 nowy komentarz");
  EXPECT_EQ(pl->summary, "1 komentarz");
}

TEST(Unread, status_change_has_a_change_record) {
  const auto issue = issue_with({journal(3, attr_change("status_id", "1", "2"))});
  const auto en = unread(issue, me(), 0, english_tables(), false);
  ASSERT_TRUE(en);
  ASSERT_EQ(en->lines.size(), 1u);
  // The order is text, actor, time, field, old value and new value. The summary below drops the
  // field name and keeps only the two values.
  EXPECT_EQ(en->lines[0], (ChangeLine{"Status New → In progress", "Bob", "2025-01-04T10:00:00Z", "Status", "New",
                                      "In progress"}));
  EXPECT_EQ(en->summary, "New → In progress");
  EXPECT_FALSE(en->high);
  EXPECT_EQ(json::dump(en->lines[0].to_json()),
            R"({"text":"Status New → In progress","actor":"Bob","at":"2025-01-04T10:00:00Z",)"
            R"("field":"Status","from":"New","to":"In progress"})");

  const auto pl = unread(issue, me(), 0, polish_tables(), true);
  ASSERT_TRUE(pl);
  // Polish puts a colon after the field name where English has only a space.
  EXPECT_EQ(pl->lines[0].text, "Status: Nowy → W toku");
  EXPECT_EQ(pl->summary, "Nowy → W toku");
}

TEST(Unread, high_signals_raised_only_when_they_matter_to_me) {
  struct Case {
    const char* name;
    std::string details;
    std::string assignee;  // ticket members; the author is always me
    bool polish;
    std::string summary;
    // Absent means the change is an ordinary one; the loop derives the expected high flag from it.
    std::optional<std::string> tip;
  };
  // Fragments for issue_with, each beginning with the comma that joins it to the ticket.
  const std::string to_me = R"(, "assigned_to": {"id": 5, "name": "Alice"})";
  const std::string to_bob = R"(, "assigned_to": {"id": 7, "name": "Bob"})";
  const Case cases[] = {
      {"priority raised", attr_change("priority_id", "2", "3"), to_me, false, "higher priority: High",
       "priority raised from Normal to High"},
      {"priority raised, Polish", attr_change("priority_id", "2", "3"), to_me, true, "wyższy priorytet: Wysoki",
       "priorytet podniesiony z Normalny na Wysoki"},
      {"priority lowered", attr_change("priority_id", "2", "1"), to_me, false, "Priority Normal → Low", std::nullopt},
      {"priority not in the order", attr_change("priority_id", "2", "8"), to_me, false, "Priority Normal → none",
       std::nullopt},
      {"due earlier", attr_change("due_date", "2024-05-10", "2024-05-03"), to_me, false, "due earlier: 3 May",
       "due moved up from 10 May to 3 May"},
      {"due earlier, Polish", attr_change("due_date", "2024-05-10", "2024-05-03"), to_me, true, "termin wcześniej: 3.5",
       "termin przyspieszony z 10.5 na 3.5"},
      {"due later", attr_change("due_date", "2024-05-03", "2024-05-10"), to_me, false, "Due 3 May → 10 May", std::nullopt},
      {"due set first time", attr_change("due_date", nullptr, "2024-05-10"), to_me, false, "Due none → 10 May",
       std::nullopt},
      {"unassigned me", attr_change("assigned_to_id", "5", nullptr), "", false, "handed off: unassigned",
       "handed off: you → unassigned"},
      {"unassigned me, Polish", attr_change("assigned_to_id", "5", nullptr), "", true, "przekazane: bez przypisania",
       "przekazane: Ty → bez przypisania"},
      {"handed to a stranger", attr_change("assigned_to_id", "5", "42"), R"(, "assigned_to": {"id": 42, "name": "X"})",
       false, "handed off: user #42", "handed off: you → user #42"},
      {"handed to a stranger, Polish", attr_change("assigned_to_id", "5", "42"),
       R"(, "assigned_to": {"id": 42, "name": "X"})", true, "przekazane: user #42", "przekazane: Ty → user #42"},
      {"handed to Bob", attr_change("assigned_to_id", "5", "7"), to_bob, false, "handed off: Bob", "handed off: you → Bob"},
      {"given to me", attr_change("assigned_to_id", "7", "5"), to_me, false, "Assignee Bob → you", std::nullopt},
      {"two signals: the later detail wins",
       attr_change("assigned_to_id", "5", "7") + "," + attr_change("due_date", "2024-05-10", "2024-05-03"), to_bob, false,
       "due earlier: 3 May", "due moved up from 10 May to 3 May"},
  };
  for (const auto& c : cases) {
    const auto u = unread(issue_with({journal(3, c.details)}, c.assignee), me(), 0,
                          c.polish ? polish_tables() : english_tables(), c.polish);
    ASSERT_TRUE(u) << c.name;
    EXPECT_EQ(u->summary, c.summary) << c.name;
    EXPECT_EQ(u->tip, c.tip) << c.name;
    EXPECT_EQ(u->high, c.tip.has_value()) << c.name;
  }
}

TEST(Unread, priority_and_due_on_a_ticket_that_is_not_mine_are_ordinary) {
  // A ticket by Cy, assigned to Bob: neither mine by author nor by assignee.
  auto issue = issue_with({journal(3, attr_change("priority_id", "2", "3") + "," + attr_change("due_date", "2024-05-10", "2024-05-03"))},
                          R"(, "assigned_to": {"id": 7, "name": "Bob"})");
  // The ticket helper makes me the author, so the author is replaced after parsing. With Bob
  // assigned, nothing ties the ticket to me, and the same two changes that raise signals above
  // must not do so here.
  issue.author = model::Named{9, "Cy Nowak"};
  const auto u = unread(issue, me(), 0, english_tables(), false);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->high);
  // Without a signal the summary comes from the last line, here the due date, while the lines keep
  // the order of the details.
  EXPECT_EQ(u->summary, "Due 10 May → 3 May");
  ASSERT_EQ(u->lines.size(), 2u);
  EXPECT_EQ(u->lines[0].text, "Priority Normal → High");
}

TEST(Unread, fixture_priority_raised_then_a_comment) {
  const model::Issue issue = qv_test::ticket_file("priority_raised_then_comment.json");
  // Seen up to 9001, the raise and the comment are both new; with 9007 further down, only the
  // comment still is.
  const auto u = unread(issue, me(), 9001, english_tables(), false);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->high);
  // The raise keeps the summary and the tip although a comment follows it, while actor and time
  // come from that later comment. The two halves of the result can thus describe different
  // journals.
  EXPECT_EQ(u->summary, "higher priority: High");
  EXPECT_EQ(u->tip, "priority raised from Normal to High");
  ASSERT_EQ(u->lines.size(), 2u);
  EXPECT_EQ(u->lines[0].text, "Priority Normal → High");
  EXPECT_EQ(u->lines[0].actor, "Bob");
  EXPECT_EQ(u->lines[1], (ChangeLine{"1 new comment", "Cy Nowak", "2025-01-09T14:12:45Z", {}, {}, {}}));
  EXPECT_EQ(u->actor, "Cy Nowak");
  EXPECT_EQ(u->at, "2025-01-09T14:12:45Z");

  // Once the raise is seen, only the comment is left.
  const auto later = unread(issue, me(), 9007, english_tables(), false);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->high);
  EXPECT_EQ(later->summary, "1 comment");
}

TEST(Unread, comment_counts_take_plural_forms) {
  struct Case {
    std::uint64_t n;
    std::string english_line, polish_line, polish_summary;
  };
  // English only tells 1 from the rest. The Polish rows cover the exceptions: 2 and 22 take
  // "komentarze", but 12, 14 and 112 take "komentarzy".
  const Case cases[] = {
      {1, "1 new comment", "1 nowy komentarz", "1 komentarz"},
      {2, "2 new comments", "2 nowe komentarze", "2 komentarze"},
      {3, "3 new comments", "3 nowe komentarze", "3 komentarze"},
      {5, "5 new comments", "5 nowych komentarzy", "5 komentarzy"},
      {12, "12 new comments", "12 nowych komentarzy", "12 komentarzy"},
      {14, "14 new comments", "14 nowych komentarzy", "14 komentarzy"},
      {22, "22 new comments", "22 nowe komentarze", "22 komentarze"},
      {25, "25 new comments", "25 nowych komentarzy", "25 komentarzy"},
      {112, "112 new comments", "112 nowych komentarzy", "112 komentarzy"},
  };
  for (const auto& c : cases) {
    model::Issue issue = qv_test::ticket("");
    // Journals are filled in as structs here, with ids rising from 101. Odd numbers are by Bob and
    // even ones by Cy, so the comments come from more than one person and must still merge into a
    // single line.
    for (std::uint64_t i = 1; i <= c.n; ++i) {
      model::Journal j;
      j.id = 100 + i;
      j.user = model::Named{i % 2 ? 7u : 9u, i % 2 ? "Bob" : "Cy Nowak"};
      j.notes = fmt::format("<p>note {}</p>", i);
      // The minute wraps at 60, so with 112 comments the last one is at 10:52 while number 59 is
      // at 10:59. The expected actor is that of the last journal, Cy, and not Bob, who wrote the
      // one with the latest time.
      j.created_on = fmt::format("2025-02-01T10:{:02}:00Z", i % 60);
      issue.journals.push_back(j);
    }
    const auto en = unread(issue, me(), 0, english_tables(), false);
    const auto pl = unread(issue, me(), 0, polish_tables(), true);
    ASSERT_TRUE(en && pl) << c.n;
    ASSERT_EQ(en->lines.size(), 1u);
    EXPECT_EQ(en->lines[0].text, c.english_line);
    EXPECT_EQ(en->lines[0].actor, issue.journals.back().user.name);
    EXPECT_EQ(pl->lines[0].text, c.polish_line);
    EXPECT_EQ(pl->summary, c.polish_summary);
  }
}

TEST(Unread, detail_lines_of_every_kind) {
  struct Case {
    std::string detail;
    std::string english, polish;
  };
  // An attachment with a new value was added, and one with only an old value was removed. A sprint
  // without a known name shows its number, but "x" is no id and reads as none. An unknown user
  // keeps the number, an unknown status does not. Fields such as the start date only say that they
  // changed, without values.
  const Case cases[] = {
      {R"({"property": "cf", "name": "12", "old_value": "a", "new_value": "b"})", "Custom field changed",
       "Zmiana pola niestandardowego"},
      {R"({"property": "relation", "name": "relates", "new_value": "12"})", "Relation changed", "Zmiana powiązań"},
      {R"({"property": "attachment", "name": "33", "new_value": "log.txt"})", "Attachment added", "Nowy załącznik"},
      {R"({"property": "attachment", "name": "33", "old_value": "log.txt"})", "Attachment removed",
       "Usunięty załącznik"},
      {attr_change("subject", "a", "b"), "Subject changed", "Zmiana tematu"},
      {attr_change("description", "a", "b"), "Description changed", "Zmiana opisu"},
      {attr_change("easy_sprint_id", nullptr, "7"), "Sprint: none → Sprint 7", "Sprint: brak → Sprint 7"},
      {attr_change("easy_sprint_id", "3", "x"), "Sprint: Sprint 3 → none", "Sprint: Sprint 3 → brak"},
      {attr_change("start_date", nullptr, "2025-01-01"), "Start date changed", "Zmiana: Data rozpoczęcia"},
      {attr_change("easy_story_points", "3", "5"), "Story points changed", "Zmiana: Story points"},
      {attr_change("fixed_version_id", "1", "2"), "Fixed version changed", "Zmiana: Wersja"},
      {attr_change("assigned_to_id", "7", "42"), "Assignee Bob → user #42", "Przypisane do: Bob → użytkownik #42"},
      {attr_change("assigned_to_id", nullptr, "5"), "Assignee nobody → you", "Przypisane do: nikt → Ty"},
      {attr_change("status_id", "1", "77"), "Status New → none", "Status: Nowy → brak"},
  };
  for (const auto& c : cases) {
    const auto issue = issue_with({journal(3, c.detail)});
    const auto en = unread(issue, me(), 0, english_tables(), false);
    const auto pl = unread(issue, me(), 0, polish_tables(), true);
    ASSERT_TRUE(en && pl) << c.detail;
    EXPECT_EQ(en->lines[0].text, c.english) << c.detail;
    EXPECT_EQ(pl->lines[0].text, c.polish) << c.detail;
  }
}

TEST(Unread, a_sprint_with_a_known_name) {
  auto tables = english_tables();
  // With the name known, "Sprint 7" from the fallback gives way to it, in the text and in the new
  // value alike.
  tables.sprints = {{7, "Sprint 2025/03"}};
  const auto u = unread(issue_with({journal(3, attr_change("easy_sprint_id", nullptr, "7"))}), me(), 0, tables, false);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->lines[0], (ChangeLine{"Sprint: none → Sprint 2025/03", "Bob", "2025-01-04T10:00:00Z", "Sprint",
                                     "none", "Sprint 2025/03"}));
}

TEST(Unread, detail_texts_name_every_user_and_has_note_reads_plain_text) {
  model::Journal j;
  j.details = {{"attr", "assigned_to_id", "7", "5"}, {"attr", "status_id", "1", "2"}};
  // No user is passed in, so account 5 is called Alice here and not "you" as in unread. Each pair
  // holds the full line and its short form; for a status the short form drops the field name, for
  // an assignee both are the same.
  const auto texts = detail_texts(j, english_tables(), false);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], (std::pair<std::string, std::string>{"Assignee Bob → Alice", "Assignee Bob → Alice"}));
  EXPECT_EQ(texts[1], (std::pair<std::string, std::string>{"Status New → In progress", "New → In progress"}));

  // Tags are removed before the test, so an image alone is no note. A non-breaking space written
  // as an entity does count as text, unlike ordinary spaces and line breaks.
  const std::pair<std::optional<std::string>, bool> notes[] = {
      {std::nullopt, false}, {"", false}, {"<p>\n </p>", false}, {"<p>x</p>", true}, {"&nbsp;", true},
      {"<img src=\"a.png\">", false},
  };
  for (const auto& [n, want] : notes) {
    j.notes = n;
    EXPECT_EQ(has_note(j), want) << n.value_or("(absent)");
  }
}

TEST(Unread, field_labels_and_dates) {
  // A leading "easy_" and a trailing "_id" are cut, underscores become spaces and the first letter
  // is raised: "easy_story_points" gives "Story points". Cutting may leave nothing, as for "_id",
  // but "id" and "easy" lack the underscore and stay. The last row needs an upper case that works
  // beyond ASCII.
  const std::pair<std::string, std::string> labels[] = {
      {"fixed_version_id", "Fixed version"}, {"easy_story_points", "Story points"}, {"easy_", ""},
      {"easy", "Easy"}, {"_id", ""}, {"a_id", "A"}, {"id", "Id"}, {"", ""}, {"due_date", "Due date"},
      {"żółty_id", "Żółty"},
  };
  for (const auto& [key, want] : labels) EXPECT_EQ(pretty(key), want) << key;
  EXPECT_EQ(field_pl("tracker_id"), "Typ");
  // The subject has no label of its own here; its Polish line, "Zmiana tematu", is worded
  // separately.
  EXPECT_EQ(field_pl("subject"), std::nullopt);

  struct DateCase {
    std::string date, month_en, month_pl, dot_pl;
  };
  // Only a full date with a month from 1 to 12 is reformatted, with leading zeros dropped: 07
  // March gives "7 Mar" or "7.3". Month 13, a missing day or a trailing time gives the text back
  // unchanged.
  const DateCase dates[] = {
      {"2024-03-07", "7 Mar", "7 mar", "7.3"},
      {"2024-10-31", "31 Oct", "31 paź", "31.10"},
      {"2024-13-07", "2024-13-07", "2024-13-07", "2024-13-07"},
      {"2024-03", "2024-03", "2024-03", "2024-03"},
      {"tomorrow", "tomorrow", "tomorrow", "tomorrow"},
      {"2024-03-07T10:00", "2024-03-07T10:00", "2024-03-07T10:00", "2024-03-07T10:00"},
  };
  for (const auto& d : dates) {
    EXPECT_EQ(day_month(d.date, false), d.month_en) << d.date;
    EXPECT_EQ(day_month(d.date, true), d.month_pl) << d.date;
    EXPECT_EQ(day_dot(d.date, true), d.dot_pl) << d.date;
    // The short form with a dot is Polish only; in English both functions must agree.
    EXPECT_EQ(day_dot(d.date, false), d.month_en) << d.date;
  }
}

TEST(Unread, polish_plural_rule) {
  // Only 1 itself is singular, so 21 is "many". A last digit of 2 to 4 gives "few" unless the last
  // two digits are 12 to 14: 122 ends in 22 and is "few", 112 ends in 12 and is "many".
  const std::pair<std::uint64_t, PolishForm> cases[] = {
      {1, PolishForm::one},   {2, PolishForm::few},    {4, PolishForm::few},   {5, PolishForm::many},
      {11, PolishForm::many}, {12, PolishForm::many},  {13, PolishForm::many}, {21, PolishForm::many},
      {22, PolishForm::few},  {112, PolishForm::many}, {122, PolishForm::few}, {0, PolishForm::many},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(polish_plural(n), want) << n;
}

}  // namespace
}  // namespace qv_core::changes
