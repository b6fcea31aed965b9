// The proposals as the window lists them, the tray counts them and the
// companion opens them.
#include "state/proposal_commands.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analyses/signals.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "commands/tests/command_fixture.hpp"
#include "state/app.hpp"
#include "state/ui_lang.hpp"

namespace {

using namespace qv_tray_lib;
namespace json = qv_core::json;
namespace dates = qv_core::dates;
namespace signals = qv_core::signals;

// Fills one list entry with fixed shared fields and splices `kind_keys` in unchecked. It has to be
// bare key and value text without outer braces, because the doubled braces in the format already
// open and close the object. Each entry carries issue 7, which the dismissal test matches with its
// own `issue_id`.
std::string element(int id, const std::string& kind_keys) {
  return fmt::format(R"({{"id": {}, "createdAt": "2025-03-04T08:00:00Z", "source": "planner", "issueId": 7,)"
                     R"( "subject": "Login fails", "why": "It waits", {}}})",
                     id, kind_keys);
}

// One proposal of each of the fifteen kinds, ids 1 to 15 in kind order; the
// "logTime" one is for `spent_on`.
std::string all_kinds(const std::string& spent_on = "2025-03-12") {
  // The position in this vector decides the id, so a kind inserted in the middle shifts the ids
  // after it. The expected text of the listing test depends on freeNote being 9, quiet 10, and
  // roadmap, readAttachment and relation 13 to 15.
  const std::vector<std::string> kinds = {
      R"("kind": "logTime", "hours": 1.5, "spentOn": ")" + spent_on + R"(", "comment": "Review")",
      R"("kind": "estimate", "hours": 4, "current": 2)",
      R"("kind": "points", "points": 3)",
      R"("kind": "handOff", "assigneeId": 8, "assignee": "Bob", "note": "Yours")",
      R"("kind": "comment", "text": "Done?")",
      R"("kind": "nudge", "personId": 8, "person": "Bob", "text": "Any news?")",
      R"("kind": "reminder", "at": "2025-03-13T09:00:00")",
      R"("kind": "note", "text": "Check logs")",
      R"("kind": "freeNote", "text": "Later")",
      R"("kind": "quiet")",
      R"("kind": "newIssue", "projectId": 1, "project": "Apollo", "title": "Split", "description": "", "parent": true)",
      R"("kind": "set", "field": "due", "value": "2025-03-20", "label": "20 Mar", "revisedAt": "2025-03-05T08:00:00Z")",
      R"("kind": "roadmap", "rowId": "r1", "row": "Row", "change": {"kind": "move"})",
      R"("kind": "readAttachment", "attachmentId": 5, "filename": "a.png", "filesize": 10)",
      R"("kind": "relation", "otherId": 2, "other": "#2", "relation": "blocks", "remove": false)",
  };
  // `next` is one past the highest id below. Tests that build their own list leave it out, and
  // such a file still reads: the tray test gets its dot from one.
  std::string out = R"({"next": 16, "list": [)";
  // Ids start at 1 while `i` starts at 0, and the separator goes before each element but the
  // first, so the list has no trailing comma.
  for (std::size_t i = 0; i < kinds.size(); ++i) out += (i ? ", " : "") + element(static_cast<int>(i + 1), kinds[i]);
  return out + "]}";
}

// The same day as the default `spent_on`, so the logTime proposal sits exactly on the boundary and
// is counted unless a test moves one of the two dates.
const dates::Date k_today = *dates::parse_date("2025-03-12");

// Stands in for the desktop: it keeps each address it was asked to open and, depending on `works`,
// succeeds or fails. The two file methods succeed without recording anything.
class Opener final : public desktop::Opener {
 public:
  explicit Opener(bool works) : m_works(works) {}
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    // This text must not reach the user. The open_proposals test expects a sentence of the
    // command's own in its place.
    if (!m_works) return std::unexpected(std::string("no handler for zedodo"));
    return {};
  }
  std::expected<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
  std::vector<std::string> opened;

 private:
  bool m_works;
};

// A temporary shared folder for one test. Listing and counting both get only its path, so what
// they know of the proposals comes from the file that `put` last wrote.
struct Shared {
  qv_test::TempDir dir;
  void put(const std::string& text) { qv_test::write_text(dir / "proposals.json", text); }
  // The day is passed in rather than taken from the clock, so the counts don't change with the
  // date on which the tests run.
  std::size_t count(dates::Date today = k_today) { return app::proposals_today(dir.path(), today); }
};

// Compares dumped text rather than values, so key order and number form are part of the check. An
// hours value of 4 comes out as 4.0, and an optional key the file leaves out, such as `current` of
// the points entry, comes out as null.
TEST(ProposalCommands, the_window_gets_the_ten_listed_kinds_byte_for_byte) {
  Shared s;
  s.put(all_kinds());
  const std::string head =
      R"("createdAt":"2025-03-04T08:00:00Z","source":"planner","issueId":7,"subject":"Login fails","why":"It waits",)";
  // Ids run 1 to 8 and then 11 and 12. The gap is freeNote and quiet, and the three kinds after 12
  // are left out as well, which makes ten of fifteen.
  const std::string want =
      "[{\"id\":1," + head + R"("kind":"logTime","hours":1.5,"spentOn":"2025-03-12","comment":"Review"},)" +
      "{\"id\":2," + head + R"("kind":"estimate","hours":4.0,"current":2.0},)" +
      "{\"id\":3," + head + R"("kind":"points","points":3.0,"current":null},)" +
      "{\"id\":4," + head + R"("kind":"handOff","assigneeId":8,"assignee":"Bob","statusId":null,"status":null,"note":"Yours"},)" +
      "{\"id\":5," + head + R"("kind":"comment","text":"Done?"},)" +
      "{\"id\":6," + head + R"("kind":"nudge","personId":8,"person":"Bob","text":"Any news?"},)" +
      "{\"id\":7," + head + R"("kind":"reminder","at":"2025-03-13T09:00:00"},)" +
      "{\"id\":8," + head + R"("kind":"note","text":"Check logs"},)" +
      "{\"id\":11," + head +
      R"("kind":"newIssue","projectId":1,"project":"Apollo","title":"Split","description":"","assigneeId":null,"assignee":null,"parent":true},)" +
      "{\"id\":12," + head +
      R"("kind":"set","field":"due","value":"2025-03-20","label":"20 Mar","current":null,"currentLabel":null,"revisedAt":"2025-03-05T08:00:00Z"}])";
  EXPECT_EQ(json::dump(commands::proposals(s.dir.path())), want);
  // Count and list agree here only because the logged time is for `k_today` and the folder has no
  // signals file. The next tests pull the two apart.
  EXPECT_EQ(s.count(), 10u);
}

TEST(ProposalCommands, the_five_hidden_kinds_are_never_listed_nor_counted) {
  Shared s;
  // The hidden kinds appear in other shapes than in `all_kinds`: a roadmap link with `was`, an
  // attachment of zero bytes, a relation that is removed. Hiding must not depend on those details.
  s.put(R"({"list": [)" + element(9, R"("kind": "freeNote", "text": "x")") + ", " + element(10, R"("kind": 9)") + ", " +
        element(13, R"("kind": "roadmap", "rowId": "r", "row": "R", "change": {"kind": "link", "was": 4})") + ", " +
        element(14, R"("kind": "readAttachment", "attachmentId": 5, "filename": "a", "filesize": 0)") + ", " +
        element(15, R"("kind": "relation", "otherId": 2, "other": "#2", "relation": "relates", "remove": true)") + "]}");
  EXPECT_EQ(commands::proposals(s.dir.path()), json::Value::array());
  EXPECT_EQ(s.count(), 0u);
}

TEST(ProposalCommands, time_for_a_later_day_is_listed_but_counted_only_from_that_day) {
  struct Case {
    const char* spent_on;
    std::size_t counted;
  };
  // With today at 12 March, time for the 13th drops out and leaves 9 of 10, time for the 12th
  // already counts, and so does time for the 1st. The comparison includes the day itself, and past
  // days stay counted.
  for (const Case& c : {Case{"2025-03-13", 9}, Case{"2025-03-12", 10}, Case{"2025-03-01", 10}}) {
    Shared s;
    s.put(all_kinds(c.spent_on));
    // Listing takes no day at all, so it stays at ten in each case.
    EXPECT_EQ(commands::proposals(s.dir.path()).size(), 10u) << c.spent_on;
    EXPECT_EQ(s.count(), c.counted) << c.spent_on;
  }
}

TEST(ProposalCommands, a_kind_the_user_keeps_dismissing_is_listed_but_not_counted) {
  Shared s;
  s.put(all_kinds());
  const signals::Log log(s.dir.path());
  const auto at = *dates::parse_rfc3339("2025-03-10T09:00:00+01:00");
  signals::Signal dismissed;
  // Feature, kind and issue together point at the comment proposal of `all_kinds`, id 5 on issue
  // 7. The other nine kinds have no answers in the log and stay counted.
  dismissed.feature = signals::Feature::proposal;
  dismissed.kind = "comment";
  dismissed.outcome = signals::Outcome::dismissed;
  dismissed.issue_id = 7;
  dismissed.at = at;
  // Four dismissals are enough to quiet the kind. The test doesn't pin down the smallest number
  // that would do.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(log.note(dismissed));
  EXPECT_EQ(commands::proposals(s.dir.path()).size(), 10u);
  EXPECT_EQ(s.count(), 9u);
  // answers older than 56 days no longer count
  EXPECT_EQ(s.count(*dates::parse_date("2025-06-01")), 10u);
  // an unreadable signals file makes nothing quiet
  qv_test::write_text(s.dir / "signals.json", "{");
  // Counted for `k_today` again, only two days after the dismissals, so the tenth proposal is back
  // because the log can't be read and not because the answers are old.
  EXPECT_EQ(s.count(), 10u);
}

TEST(ProposalCommands, a_damaged_file_lists_and_counts_nothing_logs_nothing_and_is_left_as_it_is) {
  struct Case {
    const char* label;
    std::string file;
  };
  // Reading is all or nothing. The first case holds a complete valid list and fails on one
  // trailing letter, and the last has a single element that lacks `why`.
  const Case cases[] = {
      {"text after the JSON", all_kinds() + "x"},
      {"not JSON", "{\"list\": ["},
      {"a number for an element", R"({"list": [1]})"},
      {"an element without its reason", R"({"list": [{"id": 1, "createdAt": "x", "source": "s", "issueId": 7,)"
                                        R"( "subject": "s", "kind": "note", "text": "x"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Capturing starts before the folder exists and covers each read in the pass, the good one
    // included, so the empty text checked below speaks for them all.
    qv_test::LogCapture log;
    Shared s;
    s.put(c.file);
    EXPECT_EQ(commands::proposals(s.dir.path()), json::Value::array());
    EXPECT_EQ(s.count(), 0u);
    // a good read in between changes nothing about the next bad one
    s.put(all_kinds());
    EXPECT_EQ(s.count(), 10u);
    s.put(c.file);
    // Expecting 0 again shows that the ten from the good read were not kept and handed out when
    // the file went bad.
    EXPECT_EQ(s.count(), 0u);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(qv_test::read_text(s.dir / "proposals.json"), c.file);
    // Reading must neither rewrite the file nor set it aside under another name.
    EXPECT_FALSE(std::filesystem::exists(s.dir / "proposals.json.bad"));
  }
}

TEST(ProposalCommands, open_proposals_opens_the_companions_page_or_says_it_is_missing) {
  // The language is one flag for the whole process, so it is set before the English texts are
  // compared and put back at the end for the tests that follow.
  lang::POLISH = false;
  Opener works(true);
  // Without an id the bare page address is opened; with one, `?id=` is appended. Success is
  // answered with JSON null.
  EXPECT_EQ(commands::open_proposals(&works, std::nullopt), json::Value(nullptr));
  EXPECT_EQ(commands::open_proposals(&works, 42), json::Value(nullptr));
  EXPECT_EQ(works.opened, (std::vector<std::string>{"zedodo://proposals", "zedodo://proposals?id=42"}));

  Opener missing(false);
  EXPECT_EQ(commands::open_proposals(&missing, 1),
            std::unexpected(std::string("Could not open Brimwick. Is it installed?")));
  lang::POLISH = true;
  EXPECT_EQ(commands::open_proposals(&missing, std::nullopt),
            std::unexpected(std::string("Nie udało się otworzyć Brimwicka. Sprawdź, czy aplikacja jest zainstalowana.")));
  lang::POLISH = false;
}

}  // namespace

namespace {

TEST(ProposalCommands, the_tray_dot_shows_for_a_proposal_counted_today) {
  struct Case {
    const char* label;
    std::string file;
    bool dot;
  };
  const std::string note = element(1, R"("kind": "note", "text": "x")");
  const std::string later = element(2, R"("kind": "logTime", "hours": 1, "spentOn": "2025-03-13", "comment": "")");
  const Case cases[] = {
      {"none", "", false},
      {"a note", R"({"list": [)" + note + "]}", true},
      {"time for tomorrow", R"({"list": [)" + later + "]}", false},
      {"a damaged file", R"({"list": [)", false},
  };
  // An empty `file` means that none is written, so the first case covers a missing proposals file
  // and not an empty one.
  for (const Case& c : cases) {
    qv_test::TempDir dir;
    std::filesystem::create_directories(dir / "shared");
    if (!c.file.empty()) qv_test::write_text(dir / "shared" / "proposals.json", c.file);
    app::AppState state(dir / "app" / "store.json", dir / "shared", store::StoreData{});
    // Half an hour before midnight at +01:00, and 22:30 in UTC, so it is still the 12th in both
    // and time for the 13th shows no dot.
    const auto now = *dates::parse_rfc3339("2025-03-12T23:30:00+01:00");
    EXPECT_EQ(state.tray_dot(now), c.dot) << c.label;
  }
}

}  // namespace

namespace {

TEST(ProposalCommands, the_dispatcher_runs_both_commands_without_a_server) {
  qv_test::CommandApp app;
  auto opener = std::make_shared<Opener>(true);
  app.context->desktop.opener = opener;
  qv_test::write_text(app.shared_dir() / "proposals.json", all_kinds());
  // Runs one command the way the window does: parse the arguments, dispatch, then run the queued
  // tasks, since the answer is read only after them. It also checks that the name was accepted and
  // that exactly one answer came.
  const auto call = [&](std::string_view name, std::string_view args) {
    qv_test::Answers a;
    EXPECT_TRUE(commands::dispatch(*app.context, commands::table(), name, json::parse(args).value(), a.respond()));
    app.run_tasks();
    EXPECT_EQ(a.got.size(), 1u);
    // EXPECT doesn't stop the test, so a missing answer must not lead to `front()` on an empty
    // vector.
    return a.got.empty() ? commands::Result{} : a.got.front();
  };
  EXPECT_EQ(call("open_proposals", "{}"), json::Value(nullptr));
  // A null id means the same as no id, so both open the bare address.
  EXPECT_EQ(call("open_proposals", R"({"id": null})"), json::Value(nullptr));
  EXPECT_EQ(call("open_proposals", R"({"id": 42})"), json::Value(nullptr));
  EXPECT_EQ(opener->opened,
            (std::vector<std::string>{"zedodo://proposals", "zedodo://proposals", "zedodo://proposals?id=42"}));
  // A number written as a string is refused and not converted to 42.
  EXPECT_FALSE(call("open_proposals", R"({"id": "42"})"));
  const auto listed = call("proposals", "{}");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 10u);
}

}  // namespace
