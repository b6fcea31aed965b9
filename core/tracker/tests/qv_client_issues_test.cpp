// Ticket endpoints: the requests they send and every answer mapped, against a
// loopback fake; then the whole road against the real Redmine.
#include <gtest/gtest.h>

#include <set>

#include "tracker/qv_client.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace qv_core::qv_client {
namespace {

using namespace std::chrono_literals;
using Kind = ApiError::Kind;
using model::Named;
using qv_test::TrackerFake;

// The bare record, without the {"issue": ...} wrapper that the server's answer has; a test that
// serves it adds the wrapper.
const std::string k_issue = R"({"id": 5, "project": {"id": 1, "name": "P"}, "tracker": {"id": 1, "name": "Bug"},
  "status": {"id": 1, "name": "New"}, "priority": {"id": 2, "name": "Normal"}, "author": {"id": 6, "name": "Bob"},
  "subject": "Stale icon", "description": "**bold**", "created_on": "2025-01-06T09:00:00Z",
  "updated_on": "2025-01-06T09:00:00Z"})";

dates::Date day(int y, unsigned m, unsigned d) { return date::year(y) / date::month(m) / date::day(d); }

// Fills in project, tracker and subject only. A test that needs more, such as uploads or a
// priority, sets those fields on the result.
model::NewIssue new_issue(std::uint64_t project, std::uint64_t tracker, std::string subject) {
  model::NewIssue i;
  i.project_id = project;
  i.tracker_id = tracker;
  i.subject = std::move(subject);
  return i;
}

// Each endpoint once, its outcome reduced to the error (none on success).
struct Endpoint {
  const char* name;
  std::function<std::optional<ApiError>(QvClient&)> call;
};

// Drops the value, so that calls with different results (a list, an id, a token) all fit the one
// signature of `Endpoint::call`.
template <class T>
std::optional<ApiError> error_of(const std::expected<T, ApiError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// The order counts: the tables below match their columns to these entries by index. A new endpoint
// needs a column in each row, a larger count in each `std::vector(5, ...)` and a body in `wrong`.
const std::vector<Endpoint> k_endpoints = {
    {"find", [](QvClient& c) { return error_of(c.find_issues(5)); }},
    {"allowed", [](QvClient& c) { return error_of(c.allowed_statuses(5)); }},
    {"create", [](QvClient& c) { return error_of(c.create_issue(new_issue(1, 1, "s"))); }},
    {"upload", [](QvClient& c) { return error_of(c.upload("a.txt", "abc")); }},
    {"log", [](QvClient& c) { return error_of(c.log_time(5, day(2024, 3, 1), 1.5, 9)); }},
};

TEST(IssueEndpoints, every_status_maps_to_its_kind_on_each_endpoint) {
  const std::optional<ApiError> ok;
  const auto status = [](std::uint16_t s) { return std::optional(ApiError::ServerStatus(s)); };
  // The server's list of errors becomes one text, joined with "; ".
  const auto refused = std::optional(ApiError::Refused("Subject cannot be blank; Tracker is invalid"));
  struct Row {
    int status;
    std::string body;
    // find, allowed, create, upload, log
    std::vector<std::optional<ApiError>> expected;
  };
  // Three rows differ by endpoint. A 404 is an empty result for find but NotFound for the rest. A
  // 413 means TooLarge for an upload only. A 422 gives its error texts for the three writes, while
  // the two reads report the bare status.
  const std::vector<Row> rows = {
      {401, "", std::vector(5, std::optional(ApiError::ApiKeyRejected()))},
      {403, "<p>no</p>", std::vector(5, std::optional(ApiError::Forbidden()))},
      {404, "", {ok, ApiError::NotFound(), ApiError::NotFound(), ApiError::NotFound(), ApiError::NotFound()}},
      {413, "", {status(413), status(413), status(413), ApiError::TooLarge(), status(413)}},
      {422, R"({"errors": ["Subject cannot be blank", "Tracker is invalid"]})",
       {status(422), status(422), refused, refused, refused}},
      {500, "", std::vector(5, status(500))},
      {302, "", std::vector(5, status(302))},
  };
  for (const auto& row : rows) {
    // The handler holds `row` by reference, which works because the fake is gone before the loop
    // moves on.
    TrackerFake fake([&](const TrackerFake::Seen&) -> TrackerFake::Reply { return {row.status, row.body}; });
    auto client = QvClient::make(fake.url(), "k");
    for (std::size_t i = 0; i < k_endpoints.size(); ++i)
      EXPECT_EQ(k_endpoints[i].call(*client), row.expected[i]) << k_endpoints[i].name << " answered " << row.status;
  }
}

TEST(IssueEndpoints, answers_that_are_not_the_record_are_unexpected) {
  // find, allowed, create, upload, log: a body each that misses its record
  const std::vector<std::string> wrong = {
      R"({"issue": null})",
      R"({"issue": {"id": 5, "allowed_statuses": null}})",
      R"({"issue": {"subject": "no id"}})",
      R"({"upload": {"id": 3}})",
      R"({"time_entry": {"id": -1}})",
  };
  // Each endpoint gets its own near miss, such as a missing token for upload or the id -1 for log,
  // which no unsigned id can hold. A null `allowed_statuses` fails too, although a missing one
  // counts as an empty list further down.
  for (std::size_t i = 0; i < k_endpoints.size(); ++i) {
    // After the near miss come two JSON values in a row, which is not one document, and then text
    // that is not JSON.
    for (const std::string& body : {wrong[i], std::string(R"({"a": 1} {"a": 1})"), std::string("<html>")}) {
      // Answers 201, so that only the body can be the cause of the error.
      TrackerFake fake([&](const TrackerFake::Seen&) -> TrackerFake::Reply { return {201, body}; });
      auto e = k_endpoints[i].call(*QvClient::make(fake.url(), "k"));
      ASSERT_TRUE(e) << k_endpoints[i].name << ": " << body;
      EXPECT_EQ(e->kind, Kind::Unexpected) << k_endpoints[i].name << ": " << body;
    }
  }
}

TEST(IssueEndpoints, a_refused_connection_is_unreachable_for_reads_and_writes_alike) {
  std::string url;
  {
    // Started only to get an address and then destroyed, so nothing listens there when the client
    // connects. The URL is copied out before that.
    qv_test::FakeServer gone;
    gone.start();
    url = gone.url();
  }
  auto client = QvClient::make(url, "k");
  for (const auto& e : k_endpoints) {
    auto error = e.call(*client);
    ASSERT_TRUE(error) << e.name;
    // Unreachable means that no connection came about; a request that connects and then runs out
    // of time is Network, as the upload time-out test shows.
    EXPECT_EQ(error->kind, Kind::Unreachable) << e.name << ": " << error->text();
  }
}

TEST(FindIssues, one_adopted_ticket_or_none) {
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.target == "/issues/5.json") return {200, R"({"issue": )" + k_issue + "}"};
    return {404, ""};
  });
  auto plain = QvClient::with_timeout(fake.url(), "k", k_total_timeout, true);
  auto found = plain->find_issues(5);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].subject, "Stale icon");
  EXPECT_EQ((*found)[0].description_source, "**bold**");
  // The fake sends only the Markdown, so the HTML is made by the client, while
  // `description_source` keeps the text as it was sent.
  EXPECT_NE((*found)[0].description->find("<strong>bold</strong>"), std::string::npos);

  auto none = plain->find_issues(6);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(CreateIssue, posts_the_new_ticket_with_keys_in_byte_order) {
  // The answer holds little more than the id, which is all that `create_issue` hands back.
  TrackerFake fake([](const TrackerFake::Seen&) -> TrackerFake::Reply {
    return {201, R"({"issue": {"id": 12, "subject": "Tray: crash"}})"};
  });
  model::NewIssue issue = new_issue(1, 3, "Tray: crash");
  issue.description = "Steps";
  issue.priority_id = 4;
  issue.uploads = {{"7.abc", "a b.png", "image/png"}};
  issue.easy_sprint_id = 9;  // the vendor's sprint field goes along as it is
  issue.custom_fields = {{2, std::string("x")}};
  auto id = QvClient::make(fake.url(), "k")->create_issue(issue);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, 12u);
  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/issues.json");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Compared as text, so the order of keys matters at each level: an upload is given as token,
  // name, type but goes out as content_type, filename, token.
  EXPECT_EQ(seen[0].body,
            R"({"issue":{"custom_fields":[{"id":2,"value":"x"}],"description":"Steps","easy_sprint_id":9,)"
            R"("priority_id":4,"project_id":1,"subject":"Tray: crash","tracker_id":3,)"
            R"("uploads":[{"content_type":"image/png","filename":"a b.png","token":"7.abc"}]}})");
}

TEST(Upload, sends_the_bytes_under_the_form_encoded_name) {
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  const std::string bytes("\x89PNG\r\n\0\xff end", 11);
  TrackerFake fake([](const TrackerFake::Seen&) -> TrackerFake::Reply {
    return {201, R"({"upload": {"id": 3, "token": "3.7f"}})"};
  });
  auto token = QvClient::make(fake.url(), "k")->upload("my file.png", bytes);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "3.7f");
  // Letters outside ASCII go out as their UTF-8 bytes, so "ż" becomes %C5%BC. A space turns into
  // '+', hence a real '+' must become %2B, and '&', '=' and '/' are escaped as well.
  token = QvClient::make(fake.url(), "k")->upload("zażółć & co/1+1=2.txt", "x");
  ASSERT_TRUE(token);
  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/uploads.json?filename=my+file.png");
  EXPECT_EQ(seen[0].content_type, "application/octet-stream");
  EXPECT_EQ(seen[0].body, bytes);
  EXPECT_EQ(seen[1].target, "/uploads.json?filename=za%C5%BC%C3%B3%C5%82%C4%87+%26+co%2F1%2B1%3D2.txt");
}

// Uploads get five minutes; the other requests keep the client's total time-out.
TEST(Upload, outlasts_the_clients_total_time_out) {
  TrackerFake fake(
      [](const TrackerFake::Seen& s) -> TrackerFake::Reply {
        if (s.target.starts_with("/uploads.json")) return {201, R"({"upload": {"token": "1.a"}})"};
        return {201, R"({"time_entry": {"id": 1}})"};
      },
      600ms);
  // The fake waits 600 ms before it answers, well past these 250 ms. The upload must still
  // succeed, and the time entry, whose answer would be a good one, must fail by the time-out
  // alone.
  auto client = QvClient::with_timeout(fake.url(), "k", 250ms);
  auto token = client->upload("a.txt", "abc");
  EXPECT_TRUE(token) << token.error().text();
  auto logged = client->log_time(5, day(2024, 3, 1), 1, 9);
  ASSERT_FALSE(logged);
  EXPECT_EQ(logged.error().kind, Kind::Network) << logged.error().text();
}

TEST(LogTime, posts_the_entry_with_the_hours_as_a_double) {
  TrackerFake fake([](const TrackerFake::Seen&) -> TrackerFake::Reply {
    return {201, R"({"time_entry": {"id": 77, "hours": 2.0}})"};
  });
  auto client = QvClient::make(fake.url(), "k");
  // The whole number 2 must go out as 2.0, and the date padded to 2024-03-01. The id returned is
  // the entry's 77, not the ticket's 42.
  auto id = client->log_time(42, day(2024, 3, 1), 2, 9);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, 77u);
  ASSERT_TRUE(client->log_time(42, day(2024, 12, 31), 0.25, 10));
  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/time_entries.json");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body, R"({"time_entry":{"activity_id":9,"hours":2.0,"issue_id":42,"spent_on":"2024-03-01"}})");
  EXPECT_EQ(seen[1].body, R"({"time_entry":{"activity_id":10,"hours":0.25,"issue_id":42,"spent_on":"2024-12-31"}})");
}

TEST(AllowedStatuses, the_tickets_list_in_server_order_or_none) {
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.target == "/issues/5.json?include=allowed_statuses")
      return {200, R"({"issue": {"id": 5, "allowed_statuses": [{"id": 4, "name": "Feedback"},
                       {"id": 2, "name": "In Progress", "is_closed": false}]}})"};
    // A ticket without the key gives an empty list, not an error.
    return {200, R"({"issue": {"id": 6}})"};
  });
  auto client = QvClient::make(fake.url(), "k");
  auto r = client->allowed_statuses(5);
  ASSERT_TRUE(r) << r.error().text();
  // Feedback (4) stays ahead of In Progress (2), so the client does not sort by id; the extra
  // `is_closed` is ignored.
  EXPECT_EQ(*r, (std::vector<Named>{{4, "Feedback"}, {2, "In Progress"}}));
  auto none = client->allowed_statuses(6);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ---- The real server ------------------------------------------------------------

std::vector<std::uint64_t> ids_of(const std::vector<Named>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& n : list) out.push_back(n.id);
  return out;
}

bool has_issue(const std::vector<model::Issue>& list, std::uint64_t id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& i) { return i.id == id; });
}

// Built from the clock, so that a search finds the ticket of this run alone, even if the server
// still holds those of earlier runs.
std::string unique_word() { return fmt::format("qvtray{}", dates::now().time_since_epoch().count()); }

// The whole road for one user: upload, create, find, search, allowed
// statuses, an update with a comment and a status, and logged time.
void create_find_search_and_log(const std::string& url, const std::string& key, std::uint64_t user) {
  auto client = QvClient::with_timeout(url, key, k_total_timeout, true);
  // Cut to whole seconds and set two seconds back, so a ticket made right away is not missed
  // through rounding or a small clock difference: 12:00:05.7 gives 12:00:03.
  const auto since = std::chrono::floor<std::chrono::seconds>(dates::now()) - 2s;
  const std::string word = unique_word();
  // 26 counts the zero byte and what follows it; the line ends and that byte show whether the file
  // comes back unchanged.
  const std::string bytes("first line\r\nsecond \0 line\n", 26);

  auto token = client->upload("tray note.txt", bytes);
  ASSERT_TRUE(token) << token.error().text();
  model::NewIssue issue_body = new_issue(1, 1, "Upload check " + word);
  issue_body.description = "Made by the **client** test";
  // The token ties the stored bytes to the new ticket.
  issue_body.uploads = {{*token, "tray note.txt", "text/plain"}};
  auto id = client->create_issue(issue_body);
  ASSERT_TRUE(id) << id.error().text();

  auto found = client->find_issues(*id);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  const model::Issue& issue = (*found)[0];
  EXPECT_EQ(issue.subject, "Upload check " + word);
  EXPECT_EQ(issue.author.id, user);
  EXPECT_EQ(issue.status.id, 1u);
  EXPECT_EQ(issue.description_source, "Made by the **client** test");

  auto whole = client->issue_with_journals(*id);
  ASSERT_TRUE(whole) << whole.error().text();
  ASSERT_TRUE(whole->attachments);
  ASSERT_EQ(whole->attachments->size(), 1u);
  EXPECT_EQ((*whole->attachments)[0].filename, "tray note.txt");
  // Fetched by the attachment's own id, which the server gave it, not by the upload token.
  auto stored = client->get_bytes(fmt::format("attachments/download/{}", (*whole->attachments)[0].id), 1000);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(*stored, bytes);

  auto searched = client->searched_issues(word);
  ASSERT_TRUE(searched) << searched.error().text();
  // Exactly one hit, as the word is in no other subject.
  ASSERT_EQ(searched->size(), 1u);
  EXPECT_EQ((*searched)[0].id, *id);
  auto mine = client->created_by_me_since(user, since);
  ASSERT_TRUE(mine) << mine.error().text();
  // The user may have made other tickets in that time, so this asks only whether the new one is
  // among them.
  EXPECT_TRUE(has_issue(*mine, *id));

  // the package's workflow lets a Developer (and the admin) move a new Bug on
  auto allowed = client->allowed_statuses(*id);
  ASSERT_TRUE(allowed) << allowed.error().text();
  const auto listed = ids_of(*allowed);
  const std::set<std::uint64_t> allowed_ids(listed.begin(), listed.end());
  // Checks that these three are offered; the workflow may allow more.
  for (std::uint64_t s : {2, 3, 4}) EXPECT_TRUE(allowed_ids.contains(s)) << s;

  // Comment and status go in one update, and the journal must show them as one entry, with the
  // text as its source and the status as its detail.
  model::IssueChange change;
  change.notes = "Picked up: **in progress** " + word;
  change.status_id = 2;
  auto updated = client->put_issue(*id, change);
  ASSERT_TRUE(updated) << updated.error().text();
  auto after = client->issue_with_journals(*id);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->status.id, 2u);
  ASSERT_FALSE(after->journals.empty());
  const model::Journal& last = after->journals.back();
  EXPECT_EQ(last.user.id, user);
  EXPECT_EQ(last.source, change.notes);
  // Old value, then new, both as text: the ticket began in status 1.
  EXPECT_EQ(last.details, (std::vector<model::Detail>{{"attr", "status_id", "1", "2"}}));

  auto activity = client->default_activity_id();
  // Two layers: the call may fail, and a call that succeeds may find no default activity. Both
  // must hold before `**activity` is read.
  ASSERT_TRUE(activity && *activity);
  // Taken once, so the date logged and the date compared agree even if midnight passes in between.
  const auto today = dates::local_date(dates::now());
  auto entry = client->log_time(*id, today, 1.25, **activity);
  ASSERT_TRUE(entry) << entry.error().text();
  auto entries = client->own_time(*id);
  ASSERT_TRUE(entries) << entries.error().text();
  // The ticket is new, so this entry is the only one on it.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].id, *entry);
  // 1.25 is exact in binary, so plain equality will do.
  EXPECT_EQ((*entries)[0].hours, 1.25);
  EXPECT_EQ((*entries)[0].spent_on, dates::format_date(today));
  EXPECT_EQ((*entries)[0].activity.id, **activity);
}

// Bob is a Developer in apollo: an ordinary, non-admin user.
TEST(RealIssues, create_with_an_upload_find_search_update_and_log_time) {
  QV_REQUIRE_REDMINE(rm);
  {
    // The same helper runs twice, and the trace tells in a failure message whose run it was.
    SCOPED_TRACE("bob");
    // The last argument is the user id that goes with the key; the two must be changed together.
    create_find_search_and_log(rm.url, rm.bob_key, 6);
  }
  {
    SCOPED_TRACE("admin");
    create_find_search_and_log(rm.url, rm.admin_key, 1);
  }
}

TEST(RealIssues, refusals_and_tickets_out_of_sight) {
  QV_REQUIRE_REDMINE(rm);
  auto carol = QvClient::make(rm.url, rm.carol_key);  // a Reporter, in apollo only
  // A ticket that exists but is hidden from Carol is an error, while a number with no ticket,
  // below, is an empty result.
  auto hidden = carol->find_issues(11);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), ApiError::Forbidden());
  auto missing = carol->find_issues(999'999);
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(missing->empty());
  // Asking for the statuses of the same missing number is NotFound, since an empty list would mean
  // a ticket with no status to move to.
  EXPECT_EQ(carol->allowed_statuses(999'999).error(), ApiError::NotFound());

  auto no_subject = carol->create_issue(new_issue(1, 1, ""));
  EXPECT_EQ(no_subject.error(), ApiError::Refused("Subject cannot be blank"));
  auto bob = QvClient::make(rm.url, rm.bob_key);
  // Here the server refuses the entry as invalid data, so the result is Refused with its text, not
  // Forbidden.
  auto elsewhere = bob->log_time(11, day(2025, 1, 6), 0.5, 9);
  EXPECT_EQ(elsewhere.error(), ApiError::Refused("Issue is invalid"));
  // Ticket 9 is accepted this time, and the activity is the only thing refused.
  auto inactive = bob->log_time(9, day(2025, 1, 6), 0.5, 11);
  EXPECT_EQ(inactive.error(), ApiError::Refused("Activity is not included in the list"));

  auto wrong_key = QvClient::make(rm.url, std::string(40, '0'));
  // The bad key must be reported as such by both kinds of write, raw bytes and JSON.
  EXPECT_EQ(wrong_key->upload("a.txt", "x").error(), ApiError::ApiKeyRejected());
  EXPECT_EQ(wrong_key->create_issue(new_issue(1, 1, "x")).error(),
            ApiError::ApiKeyRejected());
}

}  // namespace
}  // namespace qv_core::qv_client
