// The issue update against canned answers: the request and the look-up of a
// comment that landed.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/raw_server.hpp"
#include "tracker/qv_client.hpp"
#include "tracker/tests/canned_server.hpp"

namespace qv_core::qv_client {
namespace {

using Kind = ApiError::Kind;

constexpr const char* k_put = "/issues/5.json";
constexpr const char* k_read = "/issues/5.json?include=journals,attachments,relations,children";

using qv_test::LogCapture;

json::Value journal(std::uint64_t user, const std::string& created_on, const std::string& notes) {
  return {{"id", 1}, {"user", {{"id", user}, {"name", "u"}}}, {"created_on", created_on}, {"notes", notes}};
}

std::string issue_with(const std::vector<json::Value>& journals) {
  json::Value named = {{"id", 1}, {"name", "x"}};
  json::Value list = json::Value::array();
  for (const auto& j : journals) list.push_back(j);
  json::Value issue = {{"id", 5},          {"project", named},  {"tracker", named}, {"status", named},
                       {"priority", named}, {"author", named},   {"subject", "s"},
                       {"created_on", "2025-01-06T09:00:00Z"},   {"updated_on", "2025-01-06T09:00:00Z"},
                       {"journals", list}};
  return json::Value{{"issue", issue}}.dump();
}

std::string now_text() { return dates::format_utc(std::chrono::floor<std::chrono::seconds>(dates::now())); }

struct Tracker {
  qv_test::CannedServer server;
  std::shared_ptr<QvClient> client = QvClient::make(server.url(), "k");
  Tracker() { server.answer("/users/current.json", R"({"user": {"id": 6, "login": "bob"}})"); }
};

model::IssueChange comment(std::string text) {
  model::IssueChange c;
  c.notes = std::move(text);
  return c;
}

// A server whose answers to the update may go astray: each PUT is recorded and
// answered by `status`, given how many arrived so far (this one included); the
// signed-in user is 6, and the ticket's one journal is what `journal` makes
// when the ticket is read.
class UpdateServer {
 public:
  using Status = std::function<int(std::size_t puts)>;
  UpdateServer(Status status, std::function<json::Value()> journal)
      : m_status(std::move(status)), m_journal(std::move(journal)) {
    m_fake.server().Put(k_put, [this](const httplib::Request& req, httplib::Response& res) {
      std::size_t count = 0;
      {
        std::lock_guard lock(m_mutex);
        m_puts.push_back(req.body);
        count = m_puts.size();
      }
      res.status = m_status(count);
    });
    m_fake.server().Get("/users/current.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"user": {"id": 6, "login": "bob"}})", "application/json");
    });
    m_fake.server().Get("/issues/5.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(issue_with({m_journal()}), "application/json");
    });
    m_fake.start();
  }
  std::string url() const { return m_fake.url(); }
  // The bodies of the PUTs, in the order they came.
  std::vector<std::string> puts() {
    std::lock_guard lock(m_mutex);
    return m_puts;
  }

 private:
  Status m_status;
  std::function<json::Value()> m_journal;
  std::mutex m_mutex;
  std::vector<std::string> m_puts;  // guarded by m_mutex
  qv_test::FakeServer m_fake;       // last: stops before the rest goes
};

TEST(PutIssue, writes_the_change_under_issue_and_takes_any_success) {
  Tracker t;
  t.server.answer(k_put, "", 204);
  model::IssueChange c = comment("Fixed");
  c.status_id = 3;
  ASSERT_TRUE(t.client->put_issue(5, c));
  EXPECT_EQ(t.server.bodies().back(), R"({"issue":{"notes":"Fixed","status_id":3}})");
  EXPECT_EQ(t.server.targets().back(), std::string("PUT ") + k_put);
  t.server.answer(k_put, R"({"ignored": true})", 200);
  EXPECT_TRUE(t.client->put_issue(5, c));
  t.server.answer(k_put, R"({"errors": ["Due date must be greater than start date"]})", 422);
  EXPECT_EQ(qv_test::error_of(t.client->put_issue(5, c)), ApiError::Refused("Due date must be greater than start date"));
}

TEST(PutIssue, forbidden_logs_the_answer_body_with_its_path) {
  Tracker t;
  t.server.answer(k_put, "<p>two     words</p>", 403);
  LogCapture log;
  EXPECT_EQ(qv_test::error_of(t.client->put_issue(5, comment("x"))), ApiError::Forbidden());
  EXPECT_NE(log.text().find("warning qv_core::qv_client: 403 from /issues/5.json: two words\n"), std::string::npos)
      << log.text();
}

TEST(NoteLanded, looks_for_the_users_own_recent_journal) {
  Tracker t;
  const auto sent = dates::parse_rfc3339("2025-01-06T12:10:00Z")->instant;
  struct Case {
    json::Value journal;
    bool landed;
  };
  const std::vector<Case> cases = {
      {journal(6, "2025-01-06T12:00:00Z", "<p>Done  now</p>"), true},
      {journal(6, "2025-01-06T14:00:00+02:00", "Done now"), true},
      {journal(6, "2025-01-07T09:00:00Z", "Done now"), true},
      {journal(6, "2025-01-06T11:59:59Z", "Done now"), false},
      {journal(7, "2025-01-06T12:05:00Z", "Done now"), false},
      {journal(6, "yesterday", "Done now"), false},
      {journal(6, "2025-01-06T12:05:00Z", "done now"), false},
  };
  for (const auto& c : cases) {
    t.server.answer(k_read, issue_with({c.journal}));
    auto r = t.client->note_landed(5, "Done now", sent);
    ASSERT_TRUE(r) << c.journal.dump();
    EXPECT_EQ(*r, c.landed) << c.journal.dump();
  }
  t.server.answer(k_read, "", 404);
  EXPECT_EQ(qv_test::error_of(t.client->note_landed(5, "Done now", sent)), ApiError::NotFound());
}

// On plain Redmine the comment is compared as the server stored it, never as
// the plain text of its rendering.
TEST(NoteLanded, plain_redmine_compares_the_stored_source) {
  Tracker t;
  auto plain = QvClient::with_timeout(t.server.url(), "k", k_total_timeout, true);
  const auto sent = dates::now();
  t.server.answer(k_read, issue_with({journal(6, now_text(), "two  words")}));
  EXPECT_TRUE(plain->note_landed(5, "two words", sent).value());
  t.server.answer(k_read, issue_with({journal(6, now_text(), "**two** words")}));
  EXPECT_FALSE(plain->note_landed(5, "two words", sent).value());
  EXPECT_TRUE(plain->note_landed(5, "**two** words", sent).value());
}

// The comment as typed and as the vendor renders it meet at white space, so a
// comment of several paragraphs is recognised once it has landed.
TEST(NoteLanded, comment_of_several_paragraphs_is_found) {
  Tracker t;
  const auto sent = dates::now();
  const std::string typed[] = {"Hello team\n\n@jan please check", "<p>Hello team</p><p>@jan please check</p>"};
  const std::string landed[] = {
      "<p>Hello team</p><p>@jan please check</p>",
      "<p>Hello team</p>\n<p><span class=\"mention\" data-mention=\"@jan\">@jan</span> please check</p>",
      "<div>Hello team</div><div>@jan please check</div>",
      "Hello team<br>@jan please check",
  };
  for (const auto& l : landed) {
    t.server.answer(k_read, issue_with({journal(6, now_text(), l)}));
    for (const auto& s : typed) EXPECT_TRUE(t.client->note_landed(5, plain_note(s), sent).value()) << s << " / " << l;
  }
}

// A time-out after the request went out is a lost answer, not an unreachable
// server: the sender then looks for what landed before anything goes again.
TEST(PutIssue, a_time_out_after_sending_is_a_lost_answer) {
  UpdateServer server(
      [](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return 204;
      },
      [] { return journal(6, now_text(), "Fixed"); });
  auto client = QvClient::with_timeout(server.url(), "k", std::chrono::milliseconds(250));
  const auto sent = client->put_issue(5, comment("Fixed"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, Kind::Network) << sent.error().text();
  EXPECT_EQ(server.puts().size(), 1u);
}

TEST(PutIssue, clear_failures_keep_their_kinds) {
  const std::vector<std::pair<int, Kind>> cases = {
      {401, Kind::ApiKeyRejected}, {403, Kind::Forbidden}, {404, Kind::NotFound}, {422, Kind::Refused},
      {502, Kind::ServerStatus}};
  for (const auto& [status, kind] : cases) {
    Tracker t;
    t.server.answer(k_put, "", status);
    const auto sent = t.client->put_issue(5, comment("Fixed"));
    ASSERT_FALSE(sent) << status;
    EXPECT_EQ(sent.error().kind, kind) << status;
    EXPECT_EQ(t.server.targets(), std::vector<std::string>{"PUT /issues/5.json"}) << status;
  }
  auto unreachable = QvClient::make(qv_test::refused_url(), "k");
  const auto away = unreachable->put_issue(5, comment("Fixed"));
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, Kind::Unreachable);
}

}  // namespace
}  // namespace qv_core::qv_client
