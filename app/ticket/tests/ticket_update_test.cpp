// The update sheet's request as the window sends it, and the partial change
// the server receives from it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ticket/ticket_update.hpp"

namespace {

namespace json = qv_core::json;
namespace model = qv_core::model;
using qv_tray_lib::options::TicketUpdate;
namespace options = qv_tray_lib::options;

// Returns the parse result unopened, so a test can check either the value or the refusal; the
// caller must test it before using `*`.
std::expected<TicketUpdate, json::Error> read(std::string_view text) {
  return json::read_text<TicketUpdate>(text);
}

const qv_core::dates::Date k_day = qv_core::dates::parse_date("2025-02-07").value();

// Null has two meanings here. For the four ids and hours it reads the same as a missing key. For
// sprintId, storyPoints, dueDate and estimatedHours it is kept apart from a missing key: the outer
// optional is set and holds an empty inner one, which means "clear this".
TEST(TicketUpdateRead, each_field_reads_absent_null_and_value_as_its_kind_allows) {
  struct Case {
    std::string extra;  // members added to {"note": ""}
    TicketUpdate want;
  };
  // Starts from a default update, so a case also requires every field its lambda leaves alone to
  // still equal the default after reading.
  const auto with = [](auto set) {
    TicketUpdate u;
    set(u);
    return u;
  };
  // The empty inner optionals are spelled out with their type because assigning a bare
  // `std::nullopt` would empty the outer optional instead, turning "clear" into "not given".
  const Case cases[] = {
      {"", {}},
      {R"("statusId": 3)", with([](TicketUpdate& u) { u.status_id = 3; })},
      {R"("statusId": null, "assigneeId": null, "priorityId": null, "authorId": null)", {}},
      {R"("assigneeId": 5, "priorityId": 2, "authorId": 7)", with([](TicketUpdate& u) {
         u.assignee_id = 5;
         u.priority_id = 2;
         u.author_id = 7;
       })},
      {R"("hours": null)", {}},
      {R"("hours": 1.5)", with([](TicketUpdate& u) { u.hours = 1.5; })},
      {R"("hours": 2)", with([](TicketUpdate& u) { u.hours = 2.0; })},
      {R"("files": [3, 1, 3])", with([](TicketUpdate& u) { u.files = {3, 1, 3}; })},
      {R"("files": [])", {}},
      {R"("sprintId": null)", with([](TicketUpdate& u) { u.sprint_id = std::optional<std::uint64_t>{}; })},
      {R"("sprintId": 12)", with([](TicketUpdate& u) { u.sprint_id = std::optional<std::uint64_t>{12}; })},
      {R"("storyPoints": null)", with([](TicketUpdate& u) { u.story_points = std::optional<double>{}; })},
      {R"("storyPoints": 2.5)", with([](TicketUpdate& u) { u.story_points = std::optional<double>{2.5}; })},
      {R"("dueDate": null)", with([](TicketUpdate& u) { u.due_date = std::optional<qv_core::dates::Date>{}; })},
      {R"("dueDate": "2025-02-07")", with([](TicketUpdate& u) { u.due_date = std::optional{k_day}; })},
      {R"("estimatedHours": null)", with([](TicketUpdate& u) { u.estimated_hours = std::optional<double>{}; })},
      {R"("estimatedHours": 4)", with([](TicketUpdate& u) { u.estimated_hours = std::optional<double>{4.0}; })},
      {R"("later": {"x": 1}, "later": 2)", {}},  // unknown keys, even repeated, are ignored
  };
  for (const auto& c : cases) {
    // The empty case needs its own text, since the format would leave a trailing comma, `{"note":
    // "", }`. Doubled braces are fmt's escape for one brace, so an extra of `"hours": 2` gives
    // `{"note": "", "hours": 2}`.
    const std::string text = c.extra.empty() ? R"({"note": ""})" : fmt::format(R"({{"note": "", {}}})", c.extra);
    auto got = read(text);
    // Stops the test on a refused text, because dereferencing an `expected` that holds an error is
    // undefined.
    ASSERT_TRUE(got) << text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << text;
  }
}

// The object cases about other keys carry a valid note, so a refusal can't be put down to a
// missing one. The last array has twelve entries, one more than the form has places, and the one
// before it stops at five, short of hours.
TEST(TicketUpdateRead, requests_the_window_cannot_mean_are_rejected) {
  const std::string_view bad[] = {
      R"({})",                                            // no note
      R"({"note": null})",                                // note must be text
      R"({"note": 5})",
      R"({"note": "", "files": null})",                   // files may be left out, never null
      R"({"note": "", "files": [1.5]})",
      R"({"note": "", "statusId": 3.5})",                 // ids are whole
      R"({"note": "", "statusId": -1})",                  // and not negative
      R"({"note": "", "assigneeId": "5"})",
      R"({"note": "", "sprintId": -1})",
      R"({"note": "", "dueDate": "2025-02-30"})",         // not a calendar date
      R"({"note": "", "dueDate": "07.02.2025"})",
      R"({"note": "", "dueDate": ""})",
      R"({"note": "", "dueDate": 20250207})",
      R"({"note": "", "storyPoints": "3"})",
      R"({"note": "", "hours": "1"})",
      R"({"note": "", "statusId": 3, "statusId": 4})",    // a listed key twice
      R"({"note": "a", "note": "b"})",
      R"("note")",
      R"([3, null, null, null, ""])",                     // array: the first six are required
      R"([null, null, null, null, "", null, [], null, null, null, null, 1])",
  };
  for (std::string_view text : bad) EXPECT_FALSE(read(text)) << text;
}

// Position alone decides the field: status first, assignee second, note fifth, hours sixth, then
// files, sprint, story points, due date and estimated hours. Moving a field in the reader's order
// breaks requests in this form.
TEST(TicketUpdateRead, the_array_form_lists_the_values_in_order_and_may_leave_off_the_last_five) {
  auto short_form = read(R"([3, 5, null, null, " hi ", 1.5])");
  ASSERT_TRUE(short_form) << short_form.error().message;
  TicketUpdate want;
  want.status_id = 3;
  want.assignee_id = 5;
  // Reading keeps the surrounding spaces; trimming happens later, in `change`.
  want.note = " hi ";
  want.hours = 1.5;
  EXPECT_EQ(*short_form, want);

  // A null in a late place differs from leaving the place off: here the eighth entry clears the
  // sprint, while the six-entry form above leaves it untouched.
  auto full = read(R"([null, null, null, null, "", null, [4], null, 3, "2025-02-07", null])");
  ASSERT_TRUE(full) << full.error().message;
  TicketUpdate cleared;
  cleared.files = {4};
  cleared.sprint_id = std::optional<std::uint64_t>{};
  cleared.story_points = std::optional<double>{3.0};
  cleared.due_date = std::optional{k_day};
  cleared.estimated_hours = std::optional<double>{};
  EXPECT_EQ(*full, cleared);
}

TEST(UpdateChange, an_update_that_gives_nothing_is_no_change_but_any_field_or_upload_is_one) {
  TicketUpdate blank;
  // The no-break space counts as blank too; trimming only ASCII whitespace would leave a note
  // behind and make this a change.
  blank.note = " \n\t\u00a0 ";
  blank.hours = 2.0;  // a time entry is not part of the change
  EXPECT_EQ(options::change(blank, {}, {}, true), std::nullopt);

  // Copied from the blank update, so the cleared sprint is the only thing that can turn the result
  // into a change.
  TicketUpdate clear_sprint = blank;
  clear_sprint.sprint_id = std::optional<std::uint64_t>{};
  auto c = options::change(clear_sprint, {}, {}, true);
  ASSERT_TRUE(c);
  // Clearing is sent as an empty string rather than null. The exact body also shows that the blank
  // note and the 2.0 hours stay out of it.
  EXPECT_EQ(json::dump(c->to_body()), R"({"easy_sprint_id":""})") << "cleared, and nothing else";

  auto uploads_only = options::change(blank, {{"t.1", "a.txt", std::nullopt}}, {}, true);
  ASSERT_TRUE(uploads_only);
  EXPECT_EQ(uploads_only->uploads.size(), 1u);
  EXPECT_EQ(uploads_only->uploads[0].token, "t.1");
}

TEST(UpdateChange, fields_go_out_as_given_and_an_assignee_is_set_never_cleared) {
  // In a raw string `\n` is a backslash and an n, which the JSON reader turns into a newline;
  // `change` then trims `"  done \n"` to `"done"`.
  auto u = read(R"({"note": "  done \n", "statusId": 3, "assigneeId": null, "priorityId": 4, "authorId": 7,
                    "storyPoints": 5, "dueDate": null, "estimatedHours": 1.5, "sprintId": 9})");
  ASSERT_TRUE(u);
  auto c = options::change(*u, {}, {}, true);
  ASSERT_TRUE(c);
  model::IssueChange want;
  want.status_id = 3;
  want.priority_id = 4;
  want.author_id = 7;
  want.notes = "done";
  want.easy_sprint_id = std::optional<std::uint64_t>{9};
  want.easy_story_points = std::optional<double>{5.0};
  want.due_date = std::optional<qv_core::dates::Date>{};
  want.estimated_hours = std::optional<double>{1.5};
  // Compares the whole change, so a field set without being asked for fails as well.
  EXPECT_EQ(*c, want);
  EXPECT_FALSE(c->assigned_to_id) << "null does not unassign";

  // Same update with a real id in place of the null: now the assignee goes out, with both optional
  // levels set.
  u->assignee_id = 5;
  EXPECT_EQ(options::change(*u, {}, {}, true)->assigned_to_id, std::optional<std::optional<std::uint64_t>>(5u));
}

// The last argument picks the form: true leaves the note's text plain, false wraps a mention in a
// span. The login list is what separates bob from eve, who stays plain even when wrapping is on.
// Both forms are trimmed.
TEST(UpdateChange, mentions_are_wrapped_only_for_the_vendor_server_and_only_for_known_logins) {
  TicketUpdate u;
  u.note = " @bob and @eve, please look ";
  const std::vector<std::string> logins = {"bob"};
  EXPECT_EQ(options::change(u, {}, logins, true)->notes, "@bob and @eve, please look");
  EXPECT_EQ(options::change(u, {}, logins, false)->notes,
            R"(<span class="mention" data-mention="@bob">@bob</span> and @eve, please look)");
}

TEST(UpdateResult, time_error_is_always_written_null_when_there_is_none) {
  qv_tray_lib::commands::UpdateResult r;
  EXPECT_TRUE(r.to_json()["detail"].is_null()) << "sent, not reloaded";
  // `detail` starts empty and is written as null, so it must be created before its item can be
  // filled in.
  r.detail.emplace();
  r.detail->item.id = 5;
  json::Value v = r.to_json();
  ASSERT_TRUE(v.contains("timeError"));
  EXPECT_TRUE(v["timeError"].is_null());
  EXPECT_EQ(v["queued"], false);
  EXPECT_EQ(v["detail"]["item"]["id"], 5);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // Compares names and order together, so adding, dropping or moving a key in `to_json` means
  // updating this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"detail", "timeError", "queued", "checking", "hoursWaiting", "wait",
                                            "restError", "restHeld"}));
  EXPECT_EQ(v["checking"], false);
  EXPECT_EQ(v["hoursWaiting"], false);
  EXPECT_TRUE(v["wait"].is_null());
  EXPECT_TRUE(v["restError"].is_null());
  EXPECT_TRUE(v["restHeld"].is_null());

  r.time_error = "forbidden";
  r.queued = true;
  // Written again because `v` was made before the two fields were set.
  v = r.to_json();
  EXPECT_EQ(v["timeError"], "forbidden");
  EXPECT_EQ(v["queued"], true);
}

TEST(UpdateResult, says_why_a_queued_change_waits_and_when_sent_hours_wait) {
  using qv_core::outbox::Wait;
  // The strings are what the receiver of the JSON sees, so renaming an enumerator must not alter
  // them.
  const std::pair<Wait, const char*> cases[] = {
      {Wait::connection, "connection"}, {Wait::sender, "sender"}, {Wait::earlier, "earlier"}, {Wait::saving, "saving"}};
  for (const auto& [wait, name] : cases) {
    qv_tray_lib::commands::UpdateResult r;
    r.queued = true;
    r.wait = wait;
    EXPECT_EQ(r.to_json()["wait"], name);
  }
  qv_tray_lib::commands::UpdateResult sent;
  // `queued` is left at its default of false here: waiting hours are reported for a change that
  // itself went out.
  sent.hours_waiting = true;
  EXPECT_EQ(sent.to_json()["hoursWaiting"], true);
  sent.rest_error = "Status is invalid";
  EXPECT_EQ(sent.to_json()["restError"], "Status is invalid");
}

}  // namespace

#include "commands/tests/command_fixture.hpp"

namespace {

// `dispatch` returns true even for unreadable arguments; the refusal arrives through the
// responder, at once and without running any task.
TEST(UpdateDispatch, a_request_that_does_not_read_is_rejected_before_the_body_runs) {
  qv_test::CommandApp app;
  const std::string_view bad[] = {
      R"({"id": 5, "update": {"statusId": 3}})",
      R"({"id": 5, "update": {"note": "", "files": null}})",
      R"({"id": 5, "update": {"note": "", "statusId": 3.5}})",
      R"({"id": 5, "update": {"note": "", "assigneeId": -1}})",
      R"({"id": 5, "update": {"note": "", "dueDate": "2025-13-01"}})",
      R"({"id": 5, "update": {"note": ""}, "queue": "yes"})",
      R"({"id": 5})",
  };
  for (std::string_view text : bad) {
    // Fresh for each request, so a size of one means this request was answered exactly once.
    qv_test::Answers answers;
    ASSERT_TRUE(qv_tray_lib::commands::dispatch(*app.context, qv_tray_lib::commands::table(), "update_ticket",
                                                json::parse(text).value(), answers.respond()));
    ASSERT_EQ(answers.got.size(), 1u) << text;
    EXPECT_FALSE(answers.got[0]) << text;
    EXPECT_TRUE(answers.got[0].error().starts_with("invalid args `") ||
                answers.got[0].error().starts_with("command update_ticket missing required key"))
        << answers.got[0].error();
  }
  // The app is shared by the whole loop and its tasks are not run until here, so a body queued by
  // any of the bad requests would be counted.
  EXPECT_EQ(app.run_tasks(), 0u) << "no body ran";

  // a readable one, "queue" left out, goes to the body
  qv_test::Answers answers;
  // The update uses the array form at its shortest, six entries, showing that a command's
  // arguments accept it too.
  ASSERT_TRUE(qv_tray_lib::commands::dispatch(*app.context, qv_tray_lib::commands::table(), "update_ticket",
                                              json::parse(R"({"id": 5, "update": [null, null, null, null, "hi", null]})").value(),
                                              answers.respond()));
  // Reading succeeded, but the body is only queued; the answer comes once `run_tasks` has run it.
  EXPECT_TRUE(answers.got.empty());
  EXPECT_EQ(app.run_tasks(), 1u);
  ASSERT_EQ(answers.got.size(), 1u);
  // This error comes from the body, not from argument reading, which proves that the request got
  // through.
  EXPECT_EQ(answers.got[0].error(), "Connect your API key first") << "no server is bound here";
}

}  // namespace
