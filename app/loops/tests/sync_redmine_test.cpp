// The sync loop against the loopback Redmine, with the key in the keyring.
// The application is bound to a forwarding port in front of the server, so
// the test can take "the server" away without stopping the Redmine that other
// suites share.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "base/tests/fake_clock.hpp"
#include "loops/sync.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "tracker/secret.hpp"
#include "tracker/tests/redmine_api.hpp"

namespace {

using namespace qv_tray_lib::app;
using qv_core::qv_client::QvClient;
using std::chrono::seconds;
namespace http = qv_core::http;
namespace json = qv_core::json;
namespace snapshot = qv_tray_lib::snapshot;

// Runs sync rounds against a real Redmine and checks the notices they raise and the waits they
// return. SetUp creates a fresh user and a private project through the admin client, then makes
// that user and k_alice members. The application polls with the new user's key while m_alice
// changes tickets, so her edits arrive as a colleague's. Once the forwarder is stopped, a fake
// clock takes over and the growing waits cost no real time.
constexpr std::uint64_t k_alice = 5;
constexpr std::uint64_t k_manager = 3;
constexpr std::uint64_t k_developer = 4;

// Forwards GET requests to `upstream` until stopped; then connects are refused.
class Forwarder {
 public:
  // The handler captures this, so a Forwarder has to stay where it was built. It passes on the key
  // and Accept headers and returns the status, body and content type of the upstream answer.
  explicit Forwarder(std::string upstream) : m_upstream(std::move(upstream)) {
    m_server.server().Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      httplib::Client client(m_upstream);
      httplib::Headers headers;
      for (const char* name : {"X-Redmine-API-Key", "Accept"})
        if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
      // The target includes the query string, which the list requests depend on.
      auto answer = client.Get(req.target, headers);
      // An empty result means that no answer came from upstream at all; an HTTP error status is an
      // answer and is passed on below.
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      res.set_content(answer->body, answer->get_header_value("Content-Type"));
    });
    m_server.start();
  }
  std::string url() const { return m_server.url(); }
  void stop() { m_server.stop(); }

 private:
  // Declared before m_server, so it is destroyed after the server whose handler reads it.
  std::string m_upstream;
  qv_test::FakeServer m_server;
};

class SyncRedmine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rm = qv_test::redmine();
    // Both service checks come before anything is created on the shared server.
    if (!rm) {
      if (qv_test::services_required()) FAIL() << "REDMINE_URL is not set";
      GTEST_SKIP() << "no Redmine server (REDMINE_URL unset)";
    }
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      if (qv_test::services_required()) FAIL() << "no session bus";
      GTEST_SKIP() << "no session bus (run under desktop-session)";
    }
    m_redmine = *rm;
    setenv("USER", ("qv-sync-redmine-" + std::to_string(getpid())).c_str(), 1);
    qv_core::secret::forget_key();
    m_admin = QvClient::make(rm->url, rm->admin_key);
    m_alice = QvClient::make(rm->url, rm->alice_key);
    // One unique name serves as login, mail prefix, project name and identifier, so repeated runs
    // on the same server do not collide.
    const std::string name = qv_test::unique_name("qv-sync");
    auto user = qv_test::api_call(*m_admin, http::Method::post, "users.json",
                     {{"user",
                       {{"login", name}, {"firstname", "Sync"}, {"lastname", "Tester"},
                        {"mail", name + "@example.net"}, {"generate_password", true}}}});
    ASSERT_TRUE(user) << user.error().text();
    m_user = (*user)["user"]["id"].get<std::uint64_t>();
    // Asked for as admin: this is the key the application will poll with.
    auto shown = m_admin->get<json::Value>(fmt::format("users/{}.json", m_user));
    ASSERT_TRUE(shown) << shown.error().text();
    m_key = (*shown)["user"]["api_key"].get<std::string>();
    auto project = qv_test::api_call(*m_admin, http::Method::post, "projects.json",
                        {{"project",
                          {{"name", name}, {"identifier", name}, {"is_public", false}, {"tracker_ids", {1, 2, 3}},
                           {"enabled_module_names", {"issue_tracking", "time_tracking"}}}}});
    ASSERT_TRUE(project) << project.error().text();
    m_project = (*project)["project"]["id"].get<std::uint64_t>();
    // The project is private, so both users need a membership to work with its tickets.
    for (auto [who, role] : {std::pair{m_user, k_developer}, std::pair{k_alice, k_manager}}) {
      auto member = qv_test::api_call(*m_admin, http::Method::post, fmt::format("projects/{}/memberships.json", m_project),
                         {{"membership", {{"user_id", who}, {"role_ids", {role}}}}});
      ASSERT_TRUE(member) << member.error().text();
    }
  }
  void TearDown() override {
    (void)qv_core::secret::delete_key();
    qv_core::secret::forget_key();
  }

  qv_test::RedmineEnv m_redmine;
  std::shared_ptr<QvClient> m_admin, m_alice;
  std::uint64_t m_user = 0, m_project = 0;
  std::string m_key;
};

TEST_F(SyncRedmine, rounds_report_a_colleagues_hand_over_then_back_off_when_the_server_goes) {
  Forwarder server(m_redmine.url);
  qv_test::SyncApp app(false);
  app.point_at(server.url());
  app.state->store.lock()->settings.reminders.on = false;
  // Stored for the forwarder's address, not Redmine's own, because that is the address the
  // application is bound to.
  ASSERT_TRUE(qv_core::secret::set_key(server.url(), m_key));

  // Alice keeps the ticket and the test user only watches it. The first round therefore already
  // knows it, and the later hand-over is a change rather than a new ticket.
  auto made = qv_test::api_call(*m_alice, http::Method::post, "issues.json",
                   {{"issue", {{"project_id", m_project}, {"tracker_id", 1}, {"subject", "Stale tray icon"},
                               {"assigned_to_id", k_alice}, {"watcher_user_ids", {m_user}}}}});
  ASSERT_TRUE(made) << made.error().text();
  const std::uint64_t ticket = (*made)["issue"]["id"].get<std::uint64_t>();

  // first round: a silent baseline
  LoopState loop;
  // 180 seconds is a poll interval of three minutes.
  EXPECT_EQ(pass(*app.handle, loop), Wait{seconds(180)});
  EXPECT_TRUE(std::holds_alternative<snapshot::Ok>(app.state->sync_state.get()));
  EXPECT_TRUE(app.notifier.shown().empty());
  EXPECT_TRUE(app.state->store.lock()->issues.contains(ticket));

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // "updated_on" has whole seconds
  auto handed = qv_test::api_call(*m_alice, http::Method::put, fmt::format("issues/{}.json", ticket),
                     {{"issue", {{"assigned_to_id", m_user}, {"notes", "Could you take this one?"}}}});
  ASSERT_TRUE(handed) << handed.error().text();

  // a wake-up ends the poll interval's wait at once
  app.state->sync_wake.wake();
  ASSERT_EQ(app.state->sync_wake.wait_wall(seconds(180), {}), qv_core::runtime::Waited::woken);
  // pass() is called directly here, so the test itself reports that a wake ended the wait.
  loop.woken = true;
  // From here on the recorded events belong to the second round only.
  app.clear_events();
  EXPECT_EQ(pass(*app.handle, loop), Wait{seconds(180)});
  const auto shown = app.notifier.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].title.find("Stale tray icon"), std::string::npos) << shown[0].title;
  EXPECT_TRUE(app.state->store.lock()->needs_you.contains(ticket));

  // the store on disk gives the snapshot that was emitted
  const auto events = app.events();
  ASSERT_FALSE(events.empty());
  const auto loaded = qv_tray_lib::store::load(app.store_path());
  EXPECT_EQ(loaded.issues, app.state->store.lock()->issues);
  // Rebuilding the snapshot from the file and comparing it with the last payload shows that what
  // was saved and what the window got are the same state.
  EXPECT_EQ(current_snapshot(*app.handle, loaded, server.url()).to_json(), events.back().payload);
  bool listed = false;
  for (const auto& item : events.back().payload["items"]) listed = listed || item["id"] == ticket;
  EXPECT_TRUE(listed);

  // the server goes away: the waits grow on the wall clock
  server.stop();
  qv_test::FakeClock clock;
  qv_core::runtime::ScopedClock scoped(clock);
  std::vector<qv_core::runtime::WallTime> waits_start;
  // A copy of the handle with its own refresh_tray, which notes the clock; the tray refresh of
  // each failed round thus marks when that round ran.
  Handle timed = *app.handle;
  timed.refresh_tray = [&] { waits_start.push_back(clock.now()); };
  std::stop_source stop;
  clock.on_wait([&](qv_core::runtime::Duration) {
    // Seven recorded times give the six gaps compared below.
    if (waits_start.size() >= 7) stop.request_stop();
  });
  run_loop(timed, stop.get_token());
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < waits_start.size(); ++i)
    gaps.push_back(std::chrono::duration_cast<seconds>(waits_start[i] - waits_start[i - 1]).count());
  // The wait doubles from 60 to 480 seconds; the next doubling, 960, is cut to 900 and stays
  // there.
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{60, 120, 240, 480, 900, 900}));
  const auto offline = std::get<snapshot::Offline>(app.state->sync_state.get());
  EXPECT_TRUE(offline.updated);  // the time of the last good round
}

TEST_F(SyncRedmine, a_wrong_key_gives_one_notice_and_the_pause) {
  qv_test::SyncApp app(false);
  app.point_at(m_redmine.url);
  app.state->store.lock()->settings.reminders.on = false;
  // The key is stored under the normalized address, while point_at gets the address as configured.
  ASSERT_TRUE(qv_core::secret::set_key(*qv_core::instance::normalize(m_redmine.url), std::string(40, '0')));
  LoopState loop;
  EXPECT_EQ(pass(*app.handle, loop), Wait{seconds(300)});
  EXPECT_TRUE(std::holds_alternative<snapshot::KeyRejected>(app.state->sync_state.get()));
  loop.woken = false;
  // Not woken, so the rejected key is not tried again. This pass sends nothing and emits no
  // snapshot, which is why three passes give two snapshots.
  EXPECT_EQ(pass(*app.handle, loop), Wait{seconds(300)});
  loop.woken = true;
  EXPECT_EQ(pass(*app.handle, loop), Wait{seconds(300)});
  EXPECT_EQ(app.notifier.shown().size(), 1u);
  EXPECT_EQ(app.snapshots(), 2u);  // one per round the server answered
}

}  // namespace
