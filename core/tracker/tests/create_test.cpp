// Creating a ticket once: which failures may have created it, the look-up's
// window and matching, and the POST with its look-up, against a loopback fake.
#include "tracker/create.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "base/shared.hpp"

#include "base/tests/raw_server.hpp"
#include "base/tests/test_support.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using namespace qv_core;
using qv_client::ApiError;
using qv_test::TrackerFake;

std::string issue_json(std::uint64_t id, std::uint64_t project, const std::string& subject,
                       const std::string& created_on) {
  json::Value v = {{"id", id},
                   {"project", {{"id", project}, {"name", "P"}}},
                   {"tracker", {{"id", 1}, {"name", "Bug"}}},
                   {"status", {{"id", 1}, {"name", "New"}}},
                   {"priority", {{"id", 2}, {"name", "Normal"}}},
                   {"author", {{"id", 8}, {"name", "Dave"}}},
                   {"subject", subject},
                   {"created_on", created_on},
                   {"updated_on", created_on}};
  return json::dump(v);
}

std::string newest(const std::vector<std::string>& issues) {
  std::string list;
  for (const auto& i : issues) list += (list.empty() ? "" : ",") + i;
  return R"({"issues":[)" + list + "]}";
}

dates::Nanos at(std::string_view rfc3339) { return dates::parse_rfc3339(rfc3339)->instant; }

TEST(Create, unclear_failures_are_the_ones_that_may_have_created_the_ticket) {
  struct Case {
    ApiError error;
    bool unclear;
  };
  const Case cases[] = {
      {ApiError::Network("empty reply"), true},  {ApiError::Unexpected("no issue"), true},
      {ApiError::ServerStatus(500), true},       {ApiError::ServerStatus(502), true},
      {ApiError::ServerStatus(599), true},       {ApiError::ServerStatus(499), false},
      {ApiError::ServerStatus(600), false},      {ApiError::ServerStatus(400), false},
      {ApiError::Unreachable("refused"), false}, {ApiError::ApiKeyRejected(), false},
      {ApiError::Forbidden(), false},            {ApiError::NotFound(), false},
      {ApiError::TooLarge(), false},             {ApiError::Refused("Subject cannot be blank"), false},
      {ApiError::AnswerTooLarge(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(create::unclear(c.error), c.unclear) << c.error.text();
}

TEST(Create, look_up_window_reaches_120_seconds_before_the_attempt) {
  // the attempt at 12:00:00; the cut-off 11:58:00
  TrackerFake fake([](const TrackerFake::Seen&) {
    return TrackerFake::Reply{200, newest({issue_json(5, 1, "Fix", "2025-03-01T11:57:59Z"),  // 121 s before
                                           issue_json(6, 1, "Fix", "2025-03-01T11:58:00Z"),  // exactly the cut-off
                                           issue_json(7, 1, "Fix", "2025-03-01T11:58:01Z")})};  // 119 s before
  });
  auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
  const create::Earlier earlier{at("2025-03-01T12:00:00Z"), 1, "Fix", std::nullopt};
  // newest first from the server: here the list is oldest first, so the first match is 6
  EXPECT_EQ(create::already_created(*client, 8, earlier).value(), std::optional(create::Match{6, false}));
  EXPECT_EQ(fake.targets(), std::vector<std::string>{
                                "/issues.json?set_filter=1&author_id=8&status_id=*&sort=created_on:desc&limit=25"});

  TrackerFake old([](const TrackerFake::Seen&) {
    return TrackerFake::Reply{200, newest({issue_json(5, 1, "Fix", "2025-03-01T11:57:59Z")})};
  });
  auto old_client = qv_client::QvClient::make(old.url(), "0123456789abcdef0123");
  EXPECT_EQ(create::already_created(*old_client, 8, earlier).value(), std::optional<create::Match>());
}

TEST(Create, look_up_matches_project_and_trimmed_subject_exactly_newest_first) {
  TrackerFake fake([](const TrackerFake::Seen&) {
    return TrackerFake::Reply{200, newest({issue_json(9, 1, "fix login", "2025-03-01T12:00:05Z"),   // case differs
                                           issue_json(8, 2, "Fix login", "2025-03-01T12:00:04Z"),   // other project
                                           issue_json(7, 1, " Fix login\t", "2025-03-01T12:00:03Z"),
                                           issue_json(6, 1, "Fix login", "2025-03-01T12:00:02Z"),
                                           issue_json(5, 1, "Fix login", "not a time")})};
  });
  auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
  EXPECT_EQ(create::already_created(*client, 8, {at("2025-03-01T12:00:00Z"), 1, "Fix login ", std::nullopt}).value(),
            std::optional(create::Match{7, true}));
}

// Tickets the author had before the attempt's POST are never its own, however
// alike and however close in time; a newer one that the clocks place outside
// the attempt is only probably its own, so the user is asked, not a second
// ticket made.
TEST(Create, look_up_passes_over_tickets_the_author_had_before_the_attempt) {
  struct Case {
    std::optional<std::uint64_t> after;
    const char* made;  // the newest ticket's "created_on"; the older one's is the attempt's second
    std::optional<create::Match> want;
  };
  const Case cases[] = {
      {std::nullopt, "2025-03-01T12:00:00Z", create::Match{7, true}},
      {5, "2025-03-01T12:00:00Z", create::Match{7, true}},
      {6, "2025-03-01T12:00:00Z", create::Match{7, true}},
      {7, "2025-03-01T12:00:00Z", std::nullopt},
      // a ticket host four minutes ahead: past the probable band
      {6, "2025-03-01T12:05:30Z", create::Match{7, false}},
      {std::nullopt, "2025-03-01T12:05:30Z", create::Match{6, true}},
  };
  for (const auto& c : cases) {
    TrackerFake fake([&](const TrackerFake::Seen&) {
      return TrackerFake::Reply{200, newest({issue_json(7, 1, "Fix", c.made),
                                             issue_json(6, 1, "Fix", "2025-03-01T12:00:00Z")})};
    });
    auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
    create::Earlier earlier{at("2025-03-01T12:00:00.400Z"), 1, "Fix", std::nullopt, at("2025-03-01T12:01:03Z")};
    earlier.after = c.after;
    EXPECT_EQ(create::already_created(*client, 8, earlier).value(), c.want) << c.after.value_or(0) << " " << c.made;
  }
}

// The server's clock by its "Date" header, and the ticket's words, decide
// whether a ticket is the attempt's: never one made before it. A ticket just
// outside the window is only probably ours either way, as the host that
// stamps "Date" may not be the one that stamps the ticket.
TEST(Create, look_up_never_claims_a_ticket_made_before_the_attempt_and_is_unsure_of_one_it_cannot_place) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> server_ahead;  // none: no "Date" header
    std::chrono::seconds made;                        // by the server's clock, from the attempt
    std::string description;                          // the ticket's
    std::optional<create::Match> want;
    std::optional<std::chrono::seconds> until{};      // the attempt's end, from the attempt
  };
  const Case cases[] = {
      {"after the attempt, no clock", std::nullopt, 5s, "Steps", create::Match{5, true}},
      {"a minute before, no clock: only probably ours", std::nullopt, -60s, "Steps", create::Match{5, false}},
      {"a minute before by the server's clock: only probably ours", 0s, -60s, "Steps", create::Match{5, false}},
      {"three minutes before by the server's clock", 0s, -180s, "Steps", std::nullopt},
      // "Date" stamped by a host whose clock differs from the ticket's
      {"a ticket host four seconds behind the Date host", 0s, -4s, "Steps", create::Match{5, false}},
      {"after the attempt by the server's clock", 0s, 3s, "Steps", create::Match{5, true}},
      {"a server five minutes behind", -300s, 4s, "Steps", create::Match{5, true}},
      {"the same subject with another description", 0s, 3s, "Other steps", std::nullopt},
      {"the description's line ends and blanks do not count", 0s, 3s, "Steps\r\n", create::Match{5, true}},
      // an attempt with an end claims nothing made after it
      {"before the end by the server's clock", 0s, 18s, "Steps", create::Match{5, true}, 20s},
      {"after the end by the server's clock: only probably ours", 0s, 30s, "Steps", create::Match{5, false}, 20s},
      {"four seconds after the end by another host's clock", 0s, 24s, "Steps", create::Match{5, false}, 20s},
      {"three minutes after the end by the server's clock", 0s, 200s, "Steps", std::nullopt, 20s},
      {"a week after the end by the server's clock", 0s, 7 * 86400s, "Steps", std::nullopt, 20s},
      {"a server five minutes ahead, before the end", 300s, 10s, "Steps", create::Match{5, true}, 20s},
      {"a server five minutes ahead, after the end: only probably ours", 300s, 40s, "Steps", create::Match{5, false}, 20s},
      {"a minute after the end, no clock: only probably ours", std::nullopt, 80s, "Steps", create::Match{5, false}, 20s},
      {"a week after the end, no clock", std::nullopt, 7 * 86400s, "Steps", std::nullopt, 20s},
  };
  for (const auto& c : cases) {
    const dates::Nanos since = dates::now();
    const dates::Nanos server_since = since + c.server_ahead.value_or(0s);
    qv_test::FakeServer fake;
    fake.server().Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
      json::Value issue = json::parse(issue_json(5, 1, "Fix login", dates::format_instant(dates::Instant(
                                                                         std::chrono::floor<std::chrono::seconds>(server_since + c.made))))).value();
      issue["description"] = c.description;
      res.set_content(newest({json::dump(issue)}), "application/json");
      if (c.server_ahead) {
        const auto now = std::chrono::floor<std::chrono::seconds>(dates::now() + *c.server_ahead);
        res.set_header("Date", date::format("%a, %d %b %Y %H:%M:%S GMT", now));
      }
    });
    fake.start();
    auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
    create::Earlier earlier{since, 1, "Fix login", "Steps"};
    if (c.until) earlier.until = since + *c.until;
    EXPECT_EQ(create::already_created(*client, 8, earlier).value(), c.want) << c.what;
  }
}

TEST(Create, look_up_failure_is_the_request_error) {
  TrackerFake fake([](const TrackerFake::Seen&) { return TrackerFake::Reply{403, ""}; });
  auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
  EXPECT_EQ(qv_test::error_of(create::already_created(*client, 8, {at("2025-03-01T12:00:00Z"), 1, "x", std::nullopt})), ApiError::Forbidden());
}

struct PostCase {
  int status;
  std::string body;
  std::string lookup;  // the look-up's answer; empty: fails with 500
  std::expected<std::uint64_t, create::Failed> result;
  bool looked;
};

TEST(Create, post_and_its_look_up_after_an_unclear_failure) {
  const std::string found = newest({issue_json(77, 1, "New thing", "2099-01-01T00:00:00Z")});
  const std::string nothing = newest({});
  // a minute before the attempt, and no server clock to place it
  const std::string probable = newest({issue_json(76, 1, "New thing", "2098-12-31T23:59:00Z")});
  const PostCase cases[] = {
      {201, R"({"issue":{"id":42}})", found, 42, false},
      {502, "", found, 77, true},
      {502, "", nothing, std::unexpected(create::Failed{ApiError::ServerStatus(502), create::Outcome::unsure}), true},
      {502, "", probable, std::unexpected(create::Failed{ApiError::ServerStatus(502), create::Outcome::unsure, 76}), true},
      {500, "", "", std::unexpected(create::Failed{ApiError::ServerStatus(500), create::Outcome::unchecked}), true},
      {201, R"({"nothing":1})", found, 77, true},  // an answer that does not read is unclear
      {404, "", found, std::unexpected(create::Failed{ApiError::NotFound(), create::Outcome::definite}), false},
      {403, "", found, std::unexpected(create::Failed{ApiError::Forbidden(), create::Outcome::definite}), false},
      {400, "", found, std::unexpected(create::Failed{ApiError::ServerStatus(400), create::Outcome::definite}), false},
      {422, R"({"errors":["Subject cannot be blank"]})", found,
       std::unexpected(create::Failed{ApiError::Refused("Subject cannot be blank"), create::Outcome::definite}), false},
  };
  for (const PostCase& c : cases) {
    TrackerFake fake([&c](const TrackerFake::Seen& s) {
      if (s.method == "POST") return TrackerFake::Reply{c.status, c.body};
      if (c.lookup.empty()) return TrackerFake::Reply{500, ""};
      return TrackerFake::Reply{200, c.lookup};
    });
    auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
    model::NewIssue issue;
    issue.project_id = 1;
    issue.tracker_id = 2;
    issue.subject = "New thing";
    int checking = 0;
    const auto r = create::create_once(*client, 8, issue, at("2099-01-01T00:00:00Z"), [&] { ++checking; });
    if (c.result && r) {
      EXPECT_EQ(*r, *c.result) << c.status;
    } else {
      ASSERT_EQ(r.has_value(), c.result.has_value()) << c.status;
      EXPECT_EQ(r.error().outcome, c.result.error().outcome) << c.status;
      EXPECT_EQ(r.error().candidate, c.result.error().candidate) << c.status;
      if (c.result.error().error.kind != ApiError::Kind::Refused) EXPECT_EQ(r.error().error, c.result.error().error);
      else EXPECT_NE(r.error().error.detail.find("Subject cannot be blank"), std::string::npos);
    }
    EXPECT_EQ(checking, c.looked ? 1 : 0) << c.status;
    EXPECT_EQ(fake.seen().size(), c.looked ? 2u : 1u) << c.status;
  }
}

TEST(Create, unreachable_server_is_definite) {
  auto client = qv_client::QvClient::make(qv_test::refused_url(), "0123456789abcdef0123");
  model::NewIssue issue;
  int checking = 0;
  const auto r = create::create_once(*client, 8, issue, dates::now(), [&] { ++checking; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.kind, ApiError::Kind::Unreachable);
  EXPECT_EQ(r.error().outcome, create::Outcome::definite);
  EXPECT_EQ(checking, 0);
}

TEST(Create, earlier_attempt_reads_any_offset_as_utc_and_needs_every_key) {
  auto e = create::Earlier::from_json(json::Value{{"since", "2025-03-01T13:00:00.5+01:00"}, {"projectId", 3}, {"subject", "x"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->since, at("2025-03-01T12:00:00.5Z"));
  auto array = create::Earlier::from_json(json::Value::array({"2025-03-01T12:00:00Z", 3, "x"}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->project_id, 3u);
  EXPECT_FALSE(create::Earlier::from_json(json::Value{{"since", "2025-03-01T12:00:00Z"}, {"projectId", 3}}));
  EXPECT_FALSE(create::Earlier::from_json(json::Value{{"since", "yesterday"}, {"projectId", 3}, {"subject", "x"}}));
  EXPECT_FALSE(create::Earlier::from_json(json::Value{{"since", "2025-03-01T12:00:00Z"}, {"projectId", -3}, {"subject", "x"}}));
}

// A look-up that takes its time on a loaded server: the server's "Date" is
// stamped when the answer leaves, seconds after the request went out.
TEST(Create, slow_look_up_still_finds_the_ticket_of_the_lost_answer) {
  using namespace std::chrono_literals;
  // a moment early in a second: the POST's ticket then carries the second the
  // attempt started in, before the attempt itself
  while (dates::now().time_since_epoch() % 1s < 50ms || dates::now().time_since_epoch() % 1s > 600ms) {
    std::this_thread::sleep_for(10ms);
  }
  std::mutex mutex;
  std::vector<std::string> made;  // guarded by mutex
  int posts = 0;                  // guarded by mutex
  qv_test::FakeServer fake;
  fake.server().Post(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    const auto stamp = dates::format_instant(dates::Instant(std::chrono::floor<std::chrono::seconds>(dates::now())));
    std::lock_guard lock(mutex);
    made.insert(made.begin(), issue_json(90 + ++posts, 1, "Refunds fail", stamp));
    res.status = 502;  // made, and the answer lost on the way back
  });
  fake.server().Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2500ms);
    std::lock_guard lock(mutex);
    res.set_content(newest(made), "application/json");
    res.set_header("Date", date::format("%a, %d %b %Y %H:%M:%S GMT", std::chrono::floor<std::chrono::seconds>(dates::now())));
  });
  fake.start();
  auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
  model::NewIssue issue;
  issue.project_id = 1;
  issue.tracker_id = 2;
  issue.subject = "Refunds fail";
  const auto r = create::create_once(*client, 8, issue, dates::now(), {});
  ASSERT_TRUE(r) << "outcome " << static_cast<int>(r.error().outcome);
  EXPECT_EQ(*r, 91u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(posts, 1);
}

TEST(Create, attempt_that_cannot_be_kept_sends_nothing) {
  qv_test::TempDir dir;
  qv_test::write_text(dir.path() / "file", "x");
  TrackerFake fake([](const TrackerFake::Seen&) { return TrackerFake::Reply{201, R"({"issue":{"id":42}})"}; });
  auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
  model::NewIssue issue;
  issue.project_id = 1;
  issue.subject = "New thing";
  // a data directory that is a plain file: nothing can be written under it
  const auto r = create::create_once(*client, 8, issue, dates::now(), {}, dir.path() / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outcome, create::Outcome::unkept);
  EXPECT_FALSE(r.error().unkept.empty());
  EXPECT_TRUE(fake.seen().empty());
}

// A run killed during its POST and started again much later still finds the
// attempt: only its outcome or a discarded draft ends it.
TEST(Create, kept_attempt_is_bound_to_its_server_and_user_and_outlives_its_post) {
  using namespace std::chrono_literals;
  qv_test::TempDir dir;
  TrackerFake fake([](const TrackerFake::Seen&) { return TrackerFake::Reply{201, R"({"issue":{"id":42}})"}; });
  auto client = qv_client::QvClient::make(fake.url(), "0123456789abcdef0123");
  model::NewIssue issue;
  issue.project_id = 1;
  issue.subject = "New thing";
  issue.description = "Steps";
  // whole seconds: the file keeps milliseconds
  const dates::Nanos before = std::chrono::floor<std::chrono::seconds>(dates::now());
  ASSERT_TRUE(create::create_once(*client, 8, issue, before, {}, dir.path()));
  // written before the POST and gone after it; written again to read it back
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "creating.json"));
  const auto timeout = client->http().settings().total_timeout;
  // an attempt a week old, its POST long over
  const dates::Nanos week_ago = before - std::chrono::days(7);
  create::Earlier kept{week_ago, 1, "New thing", "Steps", week_ago + timeout + create::k_creation_margin, client->base(), 8,
                       "draft-1", 41};
  ASSERT_TRUE(shared::write_record(dir.path(), create::k_kept_name, kept));
  const auto read = [&](std::string_view server, std::uint64_t user) {
    return create::kept_attempt(dir.path(), issue, server, user);
  };
  EXPECT_EQ(read(client->base(), 8), std::optional(kept)) << "a week later";
  EXPECT_EQ(read("https://other.example", 8), std::nullopt) << "another server";
  EXPECT_EQ(read(client->base(), 9), std::nullopt) << "another user";
  // a file of an earlier version names neither: never taken
  qv_test::write_text(dir.path() / "creating.json",
                      fmt::format(R"({{"since":"{}","projectId":1,"subject":"New thing","description":"Steps"}})",
                                  dates::format_instant(dates::Instant(before))));
  EXPECT_EQ(read(client->base(), 8), std::nullopt) << "no server, user or end";
  // one of the version before the draft's key is read, without it
  kept.draft.reset();
  qv_test::write_text(dir.path() / "creating.json", json::dump(kept.to_json()));
  EXPECT_EQ(read(client->base(), 8), std::optional(kept)) << "no draft";
}

}  // namespace
