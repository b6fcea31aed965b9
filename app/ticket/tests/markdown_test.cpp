// The ticket as Markdown: heading, fields, hidden names, the last ten
// history entries, note lines, times across a daylight-saving change, and the
// command with its clipboard.
#include "ticket/markdown.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analyses/changes.hpp"
#include "base/dates.hpp"
#include "commands/tests/command_fixture.hpp"
#include "shell/tests/desktop_fakes.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace {

using namespace qv_tray_lib;
namespace model = qv_core::model;

// locate_zone returns a pointer into the time zone database, so the reference outlives the call;
// an unknown zone name throws instead of giving null.
const date::time_zone& utc() { return *date::locate_zone("UTC"); }

model::Issue ticket() {
  model::Issue i;
  i.id = 42;
  i.subject = "Fix login";
  i.project = {1, "Apollo"};
  i.tracker = {2, "Bug"};
  i.status = {3, "New"};
  i.priority = {4, "High"};
  i.author = {5, "Carol Chen"};
  i.description = "<p>It fails.</p>";
  return i;
}

// An empty note leaves notes unset, which differs from a note whose markup holds only blanks; the
// history test needs both kinds.
model::Journal journal(std::uint64_t id, std::string note, std::string created_on = "2025-01-06T10:30:00Z") {
  model::Journal j;
  j.id = id;
  j.user = {6, "Bob Baker"};
  j.created_on = std::move(created_on);
  if (!note.empty()) j.notes = std::move(note);
  return j;
}

// The base address ends in a slash on purpose: the expected links have just one slash before
// "issues". With UTC as the default zone, a stored 10:30Z is printed as 10:30.
std::string copy(const model::Issue& i, bool hide = false, bool polish = false,
                 const date::time_zone& zone = utc()) {
  return markdown::copy_markdown(i, {}, "https://tracker.example/", zone, hide, polish);
}

TEST(CopyMarkdown, heading_address_fields_and_description) {
  auto i = ticket();
  i.due_date = "2025-02-01";
  EXPECT_EQ(copy(i),
            "# #42 Fix login\nhttps://tracker.example/issues/42\n\n"
            "- Project: Apollo · Tracker: Bug · Status: New · Priority: High\n"
            "- Assignee: nobody · Author: Carol Chen · Due: 2025-02-01\n\n"
            "## Description\nIt fails.\n");
  // The assignee is set before names are hidden, so the missing field below comes from hiding it
  // and not from an empty value.
  i.assigned_to = model::Named{6, "Bob Baker"};
  EXPECT_EQ(copy(i, true, true),
            "# #42 Fix login\nhttps://tracker.example/issues/42\n\n"
            "- Projekt: Apollo · Typ: Bug · Status: New · Priorytet: High\n"
            "- Termin: 2025-02-01\n\n"
            "## Opis\nIt fails.\n");
}

TEST(CopyMarkdown, description_falls_back_and_prefers_the_markdown_source) {
  struct Case {
    std::optional<std::string> html, source;
    bool polish;
    std::string text;
  };
  // In order: no text at all, markup that is blank once stripped, a source that wins over the HTML
  // and keeps its inner line break, and an attachment reference. The last one names "Shot 1.png"
  // while the file is "shot 1.png", so the match must ignore case, and the link takes the
  // attachment's content_url.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, "(no description)"},
      {"<p> </p>", std::nullopt, true, "(brak opisu)"},
      {"<p>html</p>", "**source**\r\nline", false, "**source**\r\nline"},
      {"<p>See attachment:\"Shot 1.png\"</p>", std::nullopt, false,
       "See [Shot 1.png](https://tracker.example/attachments/download/7/Shot%201.png)"},
  };
  for (const Case& c : cases) {
    auto i = ticket();
    i.description = c.html;
    i.description_source = c.source;
    model::Attachment a;
    a.id = 7;
    a.filename = "shot 1.png";
    a.content_url = "https://tracker.example/attachments/download/7/Shot%201.png";
    i.attachments = std::vector{a};
    const std::string text = copy(i, false, c.polish);
    // Finds the description heading without its words, which differ by language. The match starts
    // at a newline, so the next search begins at + 1 to reach the end of the heading line; what
    // follows must be the description alone.
    const auto at = text.find("\n## ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(text.find('\n', at + 1) + 1), c.text + "\n") << text;
  }
}

TEST(CopyMarkdown, history_keeps_the_last_ten_entries_with_a_change_or_a_note) {
  auto i = ticket();
  // Entries go in from 14 down to 1 with equal times, so the oldest-first result can't come from
  // keeping the input order. The id is unsigned: the loop has to stop at 1, as a test for >= 0
  // would never end.
  for (std::uint64_t id = 14; id >= 1; --id) i.journals.push_back(journal(id, fmt::format("<p>note {}</p>", id)));
  i.journals.push_back(journal(30, ""));         // neither change nor note
  i.journals.push_back(journal(31, "<p> </p>"));  // a blank note
  const std::string text = copy(i);
  const auto history = text.substr(text.find("## History (oldest first, last 10)\n"));
  // Fourteen notes less the last ten leaves 1 to 4 out. The newline in the pattern keeps "note 1"
  // from matching "note 10".
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(history.find(fmt::format("note {}\n", id)), std::string::npos);
  EXPECT_LT(history.find("note 5\n"), history.find("note 14\n"));
  EXPECT_NE(history.find("- 2025-01-06 10:30 · Bob Baker: commented\n  > note 14\n"), std::string::npos) << history;
  EXPECT_TRUE(history.ends_with("  > note 14\n"));
  std::size_t entries = 0;
  // Note lines begin with "  > ", so "\n- " counts entries only, and the field bullets lie before
  // the cut. The first entry counts too, through the newline that ends the heading.
  for (std::size_t at = history.find("\n- "); at != std::string::npos; at = history.find("\n- ", at + 1)) ++entries;
  EXPECT_EQ(entries, 10u);
}

TEST(CopyMarkdown, note_lines_are_quoted_without_carriage_returns) {
  auto i = ticket();
  auto j = journal(1, "<p>x</p>");
  // The source is quoted in place of the "x" in notes. Its empty middle line keeps a bare "  > ",
  // while the final line break adds no further quote line.
  j.source = "first\r\n\r\nsecond\r\n";
  i.journals.push_back(j);
  EXPECT_TRUE(copy(i).ends_with("- 2025-01-06 10:30 · Bob Baker: commented\n  > first\n  > \n  > second\n"))
      << copy(i);
}

TEST(CopyMarkdown, hidden_names_replace_the_assignee_change_and_leave_out_authors) {
  auto i = ticket();
  auto j = journal(1, "");
  j.details = {{"attr", "assigned_to_id", "5", "6"}, {"attr", "status_id", "1", "2"}};
  i.journals.push_back(j);
  // The expected status wording is taken from detail_texts, so this test doesn't fix it. Index 1
  // is the status change, second in the details above.
  const auto status = qv_core::changes::detail_texts(j, {}, false)[1].first;
  const std::string text = copy(i, true);
  EXPECT_NE(text.find("- 2025-01-06 10:30: Assignee changed; " + status + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Bob Baker"), std::string::npos);
  EXPECT_EQ(text.find("Carol Chen"), std::string::npos);
  EXPECT_NE(copy(i, true, true).find(": Zmiana przypisania; "), std::string::npos);
}

TEST(CopyMarkdown, times_use_the_zone_rules_at_each_entry) {
  // Warsaw leaves summer time on 2025-10-26 at 01:00 UTC
  auto i = ticket();
  // Noon UTC is 14:00 in Warsaw on this day (UTC+2) and 13:00 two days later (UTC+1); one offset
  // used for the whole ticket would get one of them wrong.
  i.journals.push_back(journal(1, "<p>before</p>", "2025-10-25T12:00:00Z"));
  i.journals.push_back(journal(2, "<p>after</p>", "2025-10-27T12:00:00Z"));
  // A time that can't be parsed is printed as it stands, and the entry is kept.
  i.journals.push_back(journal(3, "<p>odd</p>", "yesterday"));
  const std::string text = copy(i, false, false, *date::locate_zone("Europe/Warsaw"));
  EXPECT_NE(text.find("- 2025-10-25 14:00 · Bob Baker"), std::string::npos) << text;
  EXPECT_NE(text.find("- 2025-10-27 13:00 · Bob Baker"), std::string::npos) << text;
  EXPECT_NE(text.find("- yesterday · Bob Baker"), std::string::npos) << text;
}

// ---- The command ---------------------------------------------------------------

class CopyForChat : public ::testing::Test {
 protected:
  // The language is a global that outlives the fixture. Resetting it here also covers a test that
  // an ASSERT ends early.
  void TearDown() override { lang::POLISH = false; }
  qv_test::CommandApp m_app;
  qv_test::FakeClipboard m_clipboard;
};

TEST_F(CopyForChat, needs_a_bound_server) {
  // No server has been stored in this fixture, so the command fails before it writes to the
  // clipboard.
  EXPECT_EQ(commands::copy_for_chat(*m_app.handle, &m_clipboard, 42).error(), "Connect your API key first");
  EXPECT_EQ(m_clipboard.text(), std::nullopt);
}

TEST_F(CopyForChat, stored_ticket_reaches_the_clipboard_and_a_missing_one_leaves_it_alone) {
  qv_core::dates::set_local_zone("UTC");
  ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), "https://tracker.example",
                                              qv_core::instance::Kind::Redmine));
  {
    // The guard lives only to the end of this block, so the store is unlocked again before the
    // command runs.
    auto s = m_app.state->store.lock();
    s->base_url = "https://tracker.example";
    s->issues[42] = store::IssueRecord{ticket(), 0, 0};
  }
  auto bound = commands::copy_for_chat(*m_app.handle, &m_clipboard, 42);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_TRUE(m_clipboard.text()->starts_with("# #42 Fix login\nhttps://tracker.example/issues/42\n"));

  // The fake now fails with this text, and the command must hand it back unchanged. It is reset
  // afterwards so that the next error can only come from ticket 7, which isn't in the store.
  m_clipboard.failure = "clipboard refused";
  EXPECT_EQ(commands::copy_for_chat(*m_app.handle, &m_clipboard, 42).error(), "clipboard refused");
  m_clipboard.failure.reset();
  lang::POLISH = true;
  EXPECT_EQ(commands::copy_for_chat(*m_app.handle, &m_clipboard, 7).error(),
            "Tego zgłoszenia nie ma już na Twoich listach");
  qv_core::dates::set_local_zone("");
}

}  // namespace
