// The ticket update against the loopback Redmine, as bob, in a project of the
// test's own. The application is bound to a forwarding port in front of the
// server, which counts requests and can lose answers or go away, so the test
// never disturbs the Redmine other suites share.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "commands/tests/connected_app.hpp"
#include "commands/update_commands.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "state/ui_lang.hpp"
#include "ticket/options.hpp"
#include "tracker/secret.hpp"
#include "tracker/tests/redmine_api.hpp"

namespace {

using qv_core::qv_client::QvClient;
using qv_tray_lib::options::TicketUpdate;
namespace commands = qv_tray_lib::commands;
namespace http = qv_core::http;
namespace json = qv_core::json;
namespace model = qv_core::model;

// User and role ids that the Redmine under test must already have: they are sent as user_id and
// role_ids and compared with the ids read back.
constexpr std::uint64_t k_alice = 5;
constexpr std::uint64_t k_bob = 6;
constexpr std::uint64_t k_manager = 3;
constexpr std::uint64_t k_developer = 4;

// Passes every request on to `upstream` and counts them. While `lose` is set,
// a PUT reaches the server but its answer is lost (502), and reads after it fail.
class Forwarder {
 public:
  // The handler captures this, so a Forwarder has to stay where it was built; the mutex member
  // enforces that by making it immovable. The routes are registered before start, so no request
  // can arrive ahead of its handler.
  explicit Forwarder(std::string upstream) : m_upstream(std::move(upstream)) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_mutex);
        // A PUT is recorded with its body, other methods as method and path alone; the tests count
        // by the method and space at the front. The lock ends before the request is forwarded, so
        // a slow upstream does not block seen().
        m_seen.push_back(req.method + " " + req.path + (req.method == "PUT" ? " " + req.body : ""));
      }
      // Both flags are needed: reads before the PUT still pass, so the application can look at the
      // ticket first, and reads that could reveal the saved change fail.
      if (lose && lost_put && req.method == "GET") {
        res.status = 502;
        return;
      }
      // A client for each request, so requests handled at the same time share no connection.
      httplib::Client client(m_upstream);
      httplib::Headers headers;
      // The API key tells the server who is acting, so it must go along. Content-Type is passed
      // separately, as an argument of Put and Post.
      for (const char* name : {"X-Redmine-API-Key", "Accept"})
        if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
      const std::string type = req.get_header_value("Content-Type");
      // The target keeps the query string, which path lacks. The last branch can only be a POST,
      // since no other method is routed here.
      httplib::Result answer = req.method == "GET"    ? client.Get(req.target, headers)
                               : req.method == "PUT"  ? client.Put(req.target, headers, req.body, type)
                                                      : client.Post(req.target, headers, req.body, type);
      // Two cases end in 502: upstream gave no answer, or it answered a PUT that is to be lost.
      // Only the second sets lost_put, because only then is it certain that the server handled the
      // request.
      if (!answer || (lose && req.method == "PUT")) {
        if (answer) lost_put = true;
        res.status = 502;
        return;
      }
      res.status = answer->status;
      // An answer without a body, such as Redmine's 204 to a successful PUT, passes on its status
      // alone.
      if (!answer->body.empty()) res.set_content(answer->body, answer->get_header_value("Content-Type"));
    };
    m_server.server().Get(R"(.*)", pass);
    m_server.server().Put(R"(.*)", pass);
    m_server.server().Post(R"(.*)", pass);
    m_server.start();
  }
  std::string url() const { return m_server.url(); }
  void stop() { m_server.stop(); }
  // Returns a copy made under the lock, so the caller can walk it while further requests come in.
  std::vector<std::string> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

  std::atomic<bool> lose{false};
  std::atomic<bool> lost_put{false};

 private:
  // What the handler uses is declared before the server, so it is destroyed after the server and
  // not under a running request.
  std::string m_upstream;
  std::mutex m_mutex;
  std::vector<std::string> m_seen;  // guarded by m_mutex
  qv_test::FakeServer m_server;
};

// There are two ways to Redmine here: the application goes through the forwarder, while m_admin
// and m_bob go straight to the server. Setting up and reading back therefore never show in seen(),
// and they work while answers are lost or the forwarder is stopped.
class UpdateRedmine : public ::testing::Test {
 protected:
  // The order matters: the test's keyring must exist before set_key writes to it, and the
  // forwarder must run before the application is pointed at its address.
  void SetUp() override {
    auto rm = qv_test::redmine();
    if (!rm) {
      if (qv_test::services_required()) FAIL() << "REDMINE_URL is not set";
      GTEST_SKIP() << "no Redmine server (REDMINE_URL unset)";
    }
    QV_REQUIRE_KEYRING();
    m_keyring.emplace();
    m_admin = QvClient::make(rm->url, rm->admin_key);
    m_bob = QvClient::make(rm->url, rm->bob_key);
    m_project = make_project({k_bob, k_alice});
    m_forwarder.emplace(rm->url);
    m_app.point_at(m_forwarder->url());
    // The key is filed under the forwarder's address, not Redmine's, because that is the server
    // the application believes it talks to.
    ASSERT_TRUE(qv_core::secret::set_key(m_forwarder->url(), rm->bob_key));
    m_app.state->store.lock()->me = model::Me{k_bob, "bob", "Bob Baker"};
  }

  // Letting the process's last client go closes its connections, so the
  // forwarder stops at once.
  void TearDown() override { (void)qv_core::qv_client::shared("http://127.0.0.1:9", "", false); }

  // A private project of this test with `members` (bob a developer, anyone else a manager).
  std::uint64_t make_project(std::vector<std::uint64_t> members) {
    // The name doubles as the identifier, which Redmine wants unique, so projects left by earlier
    // runs do not clash.
    const std::string name = qv_test::unique_name("qv-update");
    auto project = qv_test::api_call(*m_admin, http::Method::post, "projects.json",
                                     {{"project",
                                       {{"name", name}, {"identifier", name}, {"is_public", false},
                                        {"tracker_ids", {1, 2, 3}},
                                        {"enabled_module_names", {"issue_tracking", "time_tracking"}}}}});
    EXPECT_TRUE(project) << project.error().text();
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // above and 0 stands for "no project".
    if (!project) return 0;
    const auto id = (*project)["project"]["id"].get<std::uint64_t>();
    for (auto who : members) {
      auto member = qv_test::api_call(*m_admin, http::Method::post, fmt::format("projects/{}/memberships.json", id),
                                      {{"membership", {{"user_id", who}, {"role_ids", {who == k_bob ? k_developer : k_manager}}}}});
      EXPECT_TRUE(member) << member.error().text();
    }
    return id;
  }

  // A ticket of the project made by `as`; a stored one is assigned to bob and
  // stored as the sync round would.
  std::uint64_t make_ticket(QvClient& as, std::uint64_t project, bool store = true) {
    json::Value issue = {{"project_id", project}, {"tracker_id", 1}, {"subject", "Stale tray icon"}};
    if (store) issue["assigned_to_id"] = k_bob;
    auto made = qv_test::api_call(as, http::Method::post, "issues.json", {{"issue", issue}});
    EXPECT_TRUE(made) << made.error().text();
    if (!made) return 0;
    const auto id = (*made)["issue"]["id"].get<std::uint64_t>();
    if (store) {
      // Fetched as bob, so the store holds the ticket as he is allowed to see it.
      auto fetched = m_bob->issue_with_journals(id);
      EXPECT_TRUE(fetched);
      if (fetched) m_app.state->store.lock()->issues[id] = {*fetched, 0, 0};
    }
    return id;
  }

  commands::Answer run(std::uint64_t id, const TicketUpdate& u) {
    return commands::update_ticket(*m_app.handle, id, u, true);
  }

  // Counts whatever is not a GET, so a file upload or a time entry counts as a write just as a PUT
  // does.
  std::size_t writes() {
    std::size_t n = 0;
    for (const auto& s : m_forwarder->seen()) n += s.starts_with("GET ") ? 0 : 1;
    return n;
  }

  qv_test::ScopedLocale m_locale{"C"};
  // Empty until SetUp is past its skip checks, so a skipped test sets up no keyring.
  std::optional<qv_test::OwnKeyring> m_keyring;
  qv_test::SyncApp m_app{false};
  std::shared_ptr<QvClient> m_admin, m_bob;
  std::uint64_t m_project = 0;
  // The last member, so it is destroyed first, before the application that points at it.
  std::optional<Forwarder> m_forwarder;
};

// Checks one update from both ends: the command's answer first, then the ticket, file and hours as
// Redmine returns them to clients that bypass the application.
TEST_F(UpdateRedmine, a_reply_with_status_assignee_hours_and_a_file_lands_and_reads_back) {
  const auto ticket = make_ticket(*m_bob, m_project);
  const auto file = m_app.state->pending_files.lock()->add_bytes("trace.txt", "resume signal trace\n").value().id;
  TicketUpdate u;
  u.note = "  Reproduced after a suspend; handing over.  ";
  u.status_id = 2;
  u.assignee_id = k_alice;
  u.hours = 1.5;
  u.files = {file};
  auto got = run(ticket, u);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["queued"], false);
  EXPECT_TRUE((*got)["timeError"].is_null());
  EXPECT_EQ((*got)["detail"]["item"]["status"], "In Progress");
  // A sent file leaves the pending list, so it cannot be attached a second time.
  EXPECT_TRUE(m_app.state->pending_files.lock()->list().empty());

  auto back = m_admin->issue_with_journals(ticket);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->status.id, 2u);
  ASSERT_TRUE(back->assigned_to);
  EXPECT_EQ(back->assigned_to->id, k_alice);
  // A single journal shows that note, status, assignee and file went out as one change, not as
  // several.
  ASSERT_EQ(back->journals.size(), 1u);
  const model::Journal& j = back->journals[0];
  EXPECT_EQ(j.user.id, k_bob);
  EXPECT_EQ(qv_core::qv_client::plain_note(j.notes.value_or("")), "Reproduced after a suspend; handing over.");
  std::vector<std::string> changed;
  for (const auto& d : j.details) changed.push_back(d.property + ":" + d.name);
  std::ranges::sort(changed);
  // Two details are matched by name below. The third belongs to the attachment, and Redmine names
  // that detail by the attachment's id, which is not known beforehand.
  EXPECT_EQ(changed.size(), 3u);
  EXPECT_NE(std::ranges::find(changed, "attr:status_id"), changed.end());
  EXPECT_NE(std::ranges::find(changed, "attr:assigned_to_id"), changed.end());

  ASSERT_TRUE(back->attachments);
  ASSERT_EQ(back->attachments->size(), 1u);
  EXPECT_EQ((*back->attachments)[0].filename, "trace.txt");
  auto bytes = m_bob->get_bytes(fmt::format("attachments/download/{}/trace.txt", (*back->attachments)[0].id), 1000);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, "resume signal trace\n");

  auto entries = m_admin->time_entry_pages(fmt::format("issue_id={}", ticket), 1);
  ASSERT_TRUE(entries) << entries.error().text();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].hours, 1.5);
  ASSERT_TRUE((*entries)[0].user);
  EXPECT_EQ((*entries)[0].user->id, k_bob);
}

TEST_F(UpdateRedmine, a_change_with_nothing_to_send_sends_nothing) {
  const auto ticket = make_ticket(*m_bob, m_project);
  TicketUpdate blank;
  // Not empty, but nothing is left of it once the blanks are trimmed, and no other field is set.
  blank.note = " \n ";
  ASSERT_TRUE(run(ticket, blank));
  // Compares writes, not seen(), so reading the ticket remains allowed.
  EXPECT_EQ(writes(), 0u);
  EXPECT_TRUE(m_admin->issue_with_journals(ticket)->journals.empty());
}

// The server saved the change but its answer was lost and could not be
// checked: the window hears "checking", never "not sent", and the outbox's
// next round finds it on the server instead of sending it again.
TEST_F(UpdateRedmine, a_change_whose_answer_was_lost_is_recorded_and_found_by_the_next_round) {
  const auto ticket = make_ticket(*m_bob, m_project);
  TicketUpdate u;
  u.note = "Sent once, answered never";
  u.status_id = 2;
  u.hours = 0.5;
  m_forwarder->lose = true;
  // The PUT reaches Redmine and comes back as 502, which sets lost_put; from then on reads get 502
  // too. The command cannot tell whether the change was saved, hence "checking".
  auto got = run(ticket, u);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["checking"], true);
  EXPECT_EQ((*got)["queued"], false);
  // lost_put stays true, but the handler tests lose first, so the next round's reads go through.
  m_forwarder->lose = false;
  ASSERT_EQ(m_app.state->outbox.list().size(), 1u) << "recorded while it is checked";

  auto client = qv_core::qv_client::shared(m_forwarder->url(), qv_test::redmine()->bob_key, false);
  const auto round = m_app.state->outbox.send(*client, qv_tray_lib::options::log_time);
  EXPECT_EQ(round.sent, (std::vector<std::uint64_t>{ticket}));
  EXPECT_TRUE(m_app.state->outbox.list().empty());
  // Counts PUTs instead of using writes(), because logging the hours is a write of its own in this
  // round.
  std::size_t puts = 0;
  for (const auto& s : m_forwarder->seen()) puts += s.starts_with("PUT ") ? 1 : 0;
  EXPECT_EQ(puts, 1u);

  auto back = m_admin->issue_with_journals(ticket);
  ASSERT_TRUE(back);
  std::size_t with_note = 0;
  for (const auto& j : back->journals) with_note += j.notes && !j.notes->empty() ? 1 : 0;
  EXPECT_EQ(with_note, 1u) << "the comment is on the ticket once";
  EXPECT_EQ(back->status.id, 2u);
  auto entries = m_admin->time_entry_pages(fmt::format("issue_id={}", ticket), 1);
  ASSERT_TRUE(entries) << entries.error().text();
  EXPECT_EQ(entries->size(), 1u) << "the hours once, after the change was found";
}

TEST_F(UpdateRedmine, offline_the_change_waits_without_a_request_and_a_refused_connection_queues_it_too) {
  const auto ticket = make_ticket(*m_bob, m_project);
  qv_tray_lib::app::set_sync(*m_app.state, qv_tray_lib::snapshot::Offline{});
  TicketUpdate u;
  u.note = "Written on the train";
  u.hours = 0.5;
  auto got = run(ticket, u);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["queued"], true);
  // Known to be offline, the command does not even try a read.
  EXPECT_TRUE(m_forwarder->seen().empty());

  qv_tray_lib::app::set_sync(*m_app.state, qv_tray_lib::snapshot::Syncing{});
  // The state now claims a connection that the stopped forwarder refuses, so the second change is
  // queued because its request failed.
  m_forwarder->stop();
  TicketUpdate later;
  later.note = "Written in the tunnel";
  ASSERT_TRUE(run(ticket, later));
  // The same note with a file gets an error instead of a place in the queue, which is why two
  // items are expected below and not three.
  later.files = {m_app.state->pending_files.lock()->add_bytes("a.txt", "a").value().id};
  EXPECT_TRUE(run(ticket, later).error().starts_with("a.txt: can't reach Redmine")) << "files never wait";
  const auto items = m_app.state->outbox.list();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "Written on the train");
  EXPECT_EQ(items[0].hours, 0.5);
  EXPECT_EQ(items[1].text, "Written in the tunnel");
  EXPECT_TRUE(m_admin->issue_with_journals(ticket)->journals.empty());
}

TEST_F(UpdateRedmine, forbidden_missing_and_refused_changes_are_worded_in_both_languages) {
  const auto other = make_project({k_alice});  // bob is no member
  // Made by the admin and not stored, since bob cannot read a ticket of a private project he does
  // not belong to.
  const auto hidden = make_ticket(*m_admin, other, false);
  const auto ticket = make_ticket(*m_bob, m_project);
  TicketUpdate status;
  status.status_id = 2;
  TicketUpdate early;
  // The test sets no start date; the refusal expected below shows that the new ticket has one
  // later than this.
  early.due_date = std::optional(qv_core::dates::parse_date("2020-01-01").value());
  struct Case {
    std::uint64_t id;
    TicketUpdate update;
    std::string en, pl;
  };
  // The first two errors are worded by the application and so follow its language. The third is
  // Redmine's own validation message, passed on unchanged in both.
  const Case cases[] = {
      {hidden, status, "forbidden", "Redmine zwraca błąd (forbidden)"},
      {999'999'999, status, "not found", "Redmine zwraca błąd (not found)"},
      {ticket, early, "Due date must be greater than start date", "Due date must be greater than start date"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.id, c.update).error(), c.en) << c.id;
    // A process-wide flag. The checks in this loop are EXPECTs, which do not leave the test, so
    // the reset below is reached after a mismatch too.
    qv_tray_lib::lang::POLISH = true;
    EXPECT_EQ(run(c.id, c.update).error(), c.pl) << c.id;
    qv_tray_lib::lang::POLISH = false;
  }
}

}  // namespace
