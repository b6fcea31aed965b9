/*
 * Tests the updater from the manifest check to the restart, against a local TLS server that hands
 * out a manifest and a package. The fixture publishes an offer and configures a loop, which
 * start_update_loop runs beside the test; the loop reports through "update" events and the status
 * in AppState, and wait_events brings the two together before a test looks. check_updates reaches
 * a running loop through that same state, either to check again or to install at once. The tests
 * at the end call install, the sweep and the restart directly on files in a temporary directory.
 */
#include "loops/update_loop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "base/tests/log_capture.hpp"
#include "base/tests/minisign_signer.hpp"
#include "base/tests/test_support.hpp"
#include "base/tests/tls_fake.hpp"

namespace app = qv_tray_lib::app;
namespace su = qv_tray_lib::self_update;
namespace json = qv_core::json;
using Kind = app::UpdateStatus::Kind;
using namespace std::chrono_literals;

namespace {

// The two programs differ in text, so reading the installed file back tells which one is in place.
const std::string k_old_program = "#!/bin/sh\necho old\n";
// the new program leaves a mark beside itself, so a test sees that it ran
const std::string k_new_program = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n";

// Puts a result into words for failure messages. What is neither an update nor a refusal can only
// be the third alternative, up to date.
std::string described(const su::Checked& c) {
  if (const auto* u = std::get_if<su::Update>(&c)) return "update " + u->version + " announced as " + u->announced;
  if (const auto* r = std::get_if<su::Refused>(&c)) return "refused " + r->version.value_or("(none)") + ": " + r->reason;
  return "up to date";
}

// The trusted comment the maker's signer writes for a package of `version`.
std::string signed_as(const std::string& version) { return "timestamp:1000\tfile:qv-tray-" + version + "\tversion:" + version; }

// `version` is just what the manifest announces. It is independent of the version inside
// `signature`, which lets tests make the two disagree.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  json::Value v = {{"version", version}, {"notes", "n"}, {"pub_date", "2026-12-01T00:00:00Z"}};
  v["platforms"] = {{"linux-x86_64", {{"url", url}, {"signature", signature}}}};
  return json::dump(v);
}

class UpdateLoopTest : public ::testing::Test {
 protected:
  // Builds the state, an installed old program and the fake server. The handlers are registered
  // before start(), so the first request already finds them.
  void SetUp() override {
    std::filesystem::create_directories(m_dir / "shared");
    std::filesystem::create_directories(m_dir / "bin");
    state = std::make_unique<app::AppState>(m_dir / "app/store.json", m_dir / "shared", qv_tray_lib::store::StoreData{});
    handle = std::make_unique<app::Handle>(app::Handle{
        *state,
        [this](std::string event, json::Value payload) {
          // The callback comes from the loop's thread, so the list is changed under the mutex that
          // wait_events and events() take. Other events wake the waiters too, which does no harm
          // as they check the count again.
          std::lock_guard lock(m_mutex);
          if (event == "update") m_events.push_back(json::dump(payload));
          m_changed.notify_all();
        },
        nullptr, {}, {}, ""});
    qv_test::write_text(exe(), k_old_program);
    // The mode is set explicitly because an install is expected to leave the program executable
    // with these same permissions.
    std::filesystem::permissions(exe(), std::filesystem::perms(0755));
    // m_manifest is read anew for each request, so a test can change the offer between two checks.
    // No lock guards it: change it only while the loop is not fetching, for instance after
    // wait_events has returned.
    m_fake.server().Get("/tray/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      m_auth = req.get_header_value("Authorization");
      res.set_content(m_manifest, "application/json");
    });
    m_fake.server().Get("/tray/pkg.bin", [this](const httplib::Request& req, httplib::Response& res) {
      m_package_auth = req.get_header_value("Authorization");
      // Counting the fetches lets tests show that a refused package was never downloaded.
      ++m_downloads;
      res.set_content(m_package, "application/octet-stream");
    });
    m_fake.start();
  }

  // The program has `bin` to itself, so counting the entries there reveals a temporary file left
  // by an install.
  std::filesystem::path exe() const { return m_dir / "bin" / "qv_tray"; }

  su::Server server() const { return {m_fake.origin(), std::string(43, 'k'), m_fake.ca_file()}; }

  // A newer version signed by the test's key as that version unless told otherwise.
  void offer(const std::string& version, std::optional<std::string> signature = std::nullopt) {
    // The package is set first because the signature is made over its bytes.
    m_package = k_new_program;
    m_manifest = manifest(version, m_fake.origin() + "tray/pkg.bin",
                          signature.value_or(m_signer.sign(m_package, false, signed_as(version))));
  }

  // No build time is given, so the signing time is not weighed. The timestamp 1000 that signed_as
  // writes would otherwise lie before nearly any build.
  su::Running running(std::string version = "1.0.0") const { return {std::move(version), std::nullopt, m_signer.public_key()}; }

  app::UpdateLoop loop() {
    app::UpdateLoop l;
    l.server = server();
    l.public_key = m_signer.public_key();
    l.running_version = "1.0.0";
    l.exe = exe();
    l.window_visible = [this] { return m_visible.load(); };
    l.restart = [this](const std::filesystem::path& p) -> std::optional<std::string> {
      // Runs the installed file as a child process instead of replacing the test. The count goes
      // up after the program has ended, so a test that sees m_restarts at 1 can rely on the
      // `started` mark being there.
      const bool ran = std::system(p.c_str()) == 0;
      ++m_restarts;
      if (!ran) return "the new program did not run";
      return std::nullopt;
    };
    l.gate_step = 50ms;
    // An hour is longer than a test runs, so a second check comes from check_updates and not from
    // the timer.
    l.long_wait = 3600s;
    return l;
  }

  // Waits until `count` "update" events came and the last one is stored
  // (the event goes out first); false after 10 s.
  bool wait_events(std::size_t count) {
    // The last event is copied and the lock released before the polling below, since the loop's
    // thread needs the mutex to deliver further events.
    std::string last;
    {
      std::unique_lock lock(m_mutex);
      if (!m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; })) return false;
      last = m_events.back();
    }
    // Compares the stored status with the event as JSON text, once a millisecond for about a
    // second, because the event is sent before the status is stored.
    for (int i = 0; i < 1000; ++i) {
      if (json::dump(state->update_status.get().to_json()) == last) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  qv_test::TempDir m_dir;
  qv_test::TlsFake m_fake;
  qv_test::Signer m_signer;
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::Handle> handle;
  // Announces the version that running() and loop() name, so by default there is no update. Its
  // url and signature are unusable, which does not matter because they are not looked at for the
  // same version.
  std::string m_manifest = R"({"version":"1.0.0","url":"x","signature":"y"})";
  std::string m_package;
  std::string m_auth, m_package_auth;
  // Atomic because the server's and the loop's threads change these counters and flags while the
  // test reads or sets them.
  std::atomic<int> m_downloads{0};
  std::atomic<int> m_restarts{0};
  std::atomic<bool> m_visible{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;  // guarded by m_mutex
};

TEST_F(UpdateLoopTest, find_update_checks_the_origin_the_version_and_where_the_package_is) {
  // The origin ends in a slash, so adding `base` gives it a path, and an address with a path is
  // not taken as an origin.
  EXPECT_EQ(app::find_update(*handle, {m_fake.origin() + "base", "t", m_fake.ca_file()}, running()).error(),
            m_fake.origin() + "base is not an https origin");

  // The package lies on a foreign host here, yet the result is up to date: the version is compared
  // before the address is judged.
  m_manifest = R"({"version":"1.0.0","url":"https://elsewhere.example/pkg","signature":"s"})";
  const auto same = app::find_update(*handle, server(), running());
  ASSERT_TRUE(same);
  EXPECT_TRUE(std::holds_alternative<su::UpToDate>(*same)) << "same version: no update";
  EXPECT_EQ(m_auth, "Bearer " + std::string(43, 'k'));

  // A proper signature for 1.1.0, so that the foreign address is the one thing wrong with the next
  // manifest.
  const std::string signature = m_signer.sign(k_new_program, false, signed_as("1.1.0"));
  m_manifest = manifest("1.1.0", "https://elsewhere.example/pkg", signature);
  EXPECT_EQ(app::find_update(*handle, server(), running()).error(), "the update download is not on " + m_fake.origin());

  const std::string port = std::to_string(m_fake.port());
  // The address is spelled out with host and port instead of taken from origin(), to show that a
  // package on the same origin is accepted.
  m_manifest = manifest("1.1.0", "https://127.0.0.1:" + port + "/tray/pkg.bin", signature);
  const auto found = app::find_update(*handle, server(), running());
  ASSERT_TRUE(found);
  const auto* update = std::get_if<su::Update>(&*found);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "1.1.0");

  m_manifest = manifest("1.1.0", "https://127.0.0.1:" + port + "/tray/pkg.bin", "s");
  EXPECT_EQ(app::find_update(*handle, server(), running()).error(), "the signature is not Base64");
  // A newer version offered for another platform alone is an error and does not count as up to
  // date.
  m_manifest = R"({"version":"1.1.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})";
  EXPECT_EQ(app::find_update(*handle, server(), running()).error(), "the update manifest has no package for linux-x86_64");
  m_manifest = "not json";
  EXPECT_EQ(app::find_update(*handle, server(), running()).error(), "the update manifest does not read");
}

// Only what the key signed says how new a package is; the manifest's version
// only says whether to look at all.
TEST_F(UpdateLoopTest, find_update_weighs_the_signed_version_and_time_not_the_manifests_version) {
  // This is 2023-11-14 22:13:20 UTC. The timestamps in the table lie around it: 1700000500 is 500
  // s later, 1699999999 one second earlier, and 1700000000 the same second, which is still
  // accepted.
  const auto built = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000));
  struct Case {
    const char* what;
    std::string announced;
    std::string comment;
    su::Checked expected;
  };
  const std::string url = m_fake.origin() + "tray/pkg.bin";
  // Each manifest announces something newer than the running 0.210.0, so each case gets past the
  // first look and is settled by the trusted comment. The signed version comes from `version:` or
  // else from the file name; with neither, the package is refused. The last row also shows that
  // `announced` loses its leading v.
  const Case cases[] = {
      {"an older signed build announced as newer", "9.9.9", "timestamp:1700000500\tfile:qv-tray-0.100.0\tversion:0.100.0",
       su::Refused{"0.100.0", "the package is signed as 0.100.0, not newer than 0.210.0 (the manifest says 9.9.9)"}},
      {"the running build again", "0.211.0", "timestamp:1700000500\tfile:qv-tray-0.210.0\tversion:0.210.0",
       su::Refused{"0.210.0", "the package is signed as 0.210.0, not newer than 0.210.0 (the manifest says 0.211.0)"}},
      {"signed before this build was made", "0.300.0", "timestamp:1699999999\tfile:qv-tray-0.300.0\tversion:0.300.0",
       su::Refused{"0.300.0", "the package 0.300.0 was signed at 2023-11-14 22:13:19 UTC, before this build was made at "
                              "2023-11-14 22:13:20 UTC"}},
      {"no version signed", "0.300.0", "timestamp:1700000500\tfile:qv-tray\thashed",
       su::Refused{std::nullopt, "the package's signature names no version (the manifest says 0.300.0)"}},
      {"minisign's own comment, the version in the file name", "0.300.0", "timestamp:1700000500\tfile:qv-tray-0.300.0\thashed",
       su::Update{"0.300.0", url, "", "0.300.0"}},
      {"the signed version holds over the manifest's", "v9.9.9", "timestamp:1700000000\tfile:qv-tray-0.300.0\tversion:0.300.0",
       su::Update{"0.300.0", url, "", "9.9.9"}},
  };
  su::Running r = running("0.210.0");
  r.built_at = built;
  for (const auto& c : cases) {
    const std::string signature = m_signer.sign(k_new_program, false, c.comment);
    m_manifest = manifest(c.announced, url, signature);
    const auto found = app::find_update(*handle, server(), r);
    ASSERT_TRUE(found) << c.what << ": " << found.error();
    // The signature depends on a key made for this run, so the table leaves it empty and it is
    // filled in here before the comparison.
    su::Checked expected = c.expected;
    if (auto* u = std::get_if<su::Update>(&expected)) u->signature = signature;
    EXPECT_TRUE(*found == expected) << c.what << ": " << described(*found);
  }
}

TEST_F(UpdateLoopTest, a_redirect_of_the_manifest_is_not_followed) {
  // Counts requests to the redirect's target. That target would offer 9.0.0, so following it could
  // not pass unnoticed.
  std::atomic<int> followed{0};
  m_fake.server().Get("/tray/moved.json", [&](const httplib::Request&, httplib::Response& res) {
    ++followed;
    res.set_content(manifest("9.0.0", m_fake.origin() + "tray/pkg.bin", "s"), "application/json");
  });
  // the manifest's own address now answers with a redirect
  m_fake.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // This handler runs before the routes, so it takes over the manifest's address and leaves the
    // other paths to their own handlers.
    if (req.path != "/tray/latest.json") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 302;
    res.set_header("Location", m_fake.origin() + "tray/moved.json");
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto r = app::find_update(*handle, server(), running());
  ASSERT_FALSE(r);
  // The redirect comes back as an error that names its status, not as up to date.
  EXPECT_NE(r.error().find("302"), std::string::npos) << r.error();
  EXPECT_EQ(followed, 0);
}

// The manifest is read to 1 MB counted unpacked (the server packs it with
// gzip, as the updater accepts): a larger one is refused, not read on.
TEST_F(UpdateLoopTest, a_manifest_past_its_cap_is_refused) {
  offer("1.1.0");
  // Pads to 1048577 bytes, one over the cap. Trailing spaces keep the JSON valid, so size is the
  // only reason to refuse it, and they pack so well that a count of the bytes sent would stay far
  // below the cap.
  m_manifest += std::string(1024 * 1024 + 1 - m_manifest.size(), ' ');
  EXPECT_EQ(app::find_update(*handle, server(), running()).error(), "the download is too large");
  // Now exactly 1048576 bytes: the cap itself is still allowed.
  m_manifest.pop_back();
  const auto found = app::find_update(*handle, server(), running());
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(std::holds_alternative<su::Update>(*found));
}

TEST_F(UpdateLoopTest, no_update_shows_up_to_date_after_checking) {
  // Before a loop has run, the status already reads as checking, so the interface has something to
  // show from the start.
  EXPECT_EQ(json::dump(state->update_status.get().to_json()), R"({"kind":"checking"})");
  auto t = app::start_update_loop(*handle, loop());
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events(), std::vector<std::string>{R"({"kind":"upToDate"})"});
  EXPECT_EQ(state->update_status.get().kind, Kind::up_to_date);
}

TEST_F(UpdateLoopTest, without_an_origin_the_updater_is_off_and_logs_no_failure) {
  // Made before the loop starts, so that anything the loop logs from its first moment is caught.
  const qv_test::LogCapture log;
  auto l = loop();
  l.server = {"", "", std::nullopt};  // a build with no update server
  auto t = app::start_update_loop(*handle, l);
  ASSERT_TRUE(wait_events(1));
  t.join();  // the loop ends by itself
  EXPECT_EQ(events(), std::vector<std::string>{R"({"kind":"off"})"});
  EXPECT_EQ(log.text(), "");
  // asking for a check changes nothing and wakes nothing
  app::check_updates(*state);
  EXPECT_EQ(state->update_status.get().kind, Kind::off);
  EXPECT_FALSE(state->update_wake.pending());
}

// A download ends in `ready`, and the install waits behind a gate that stays shut while the window
// is visible. Nothing but m_visible is changed to open it.
TEST_F(UpdateLoopTest, an_update_downloads_waits_for_an_idle_user_installs_and_restarts) {
  offer("1.2.0");
  m_visible = true;  // the user is looking: the gate holds
  auto t = app::start_update_loop(*handle, loop());
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events()[0], R"({"kind":"ready","version":"1.2.0"})");
  EXPECT_EQ(m_package_auth, "Bearer " + std::string(43, 'k'));
  // Four gate steps of 50 ms, so the loop has had several chances to install too early.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(qv_test::read_text(exe()), k_old_program) << "nothing installed while the window is open";
  m_visible = false;
  // Waits up to 2 s for the gate to be looked at again, the install to finish and the program to
  // run.
  for (int i = 0; i < 200 && m_restarts == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(m_restarts, 1);
  EXPECT_EQ(qv_test::read_text(exe()), k_new_program);
  EXPECT_EQ(std::filesystem::status(exe()).permissions(), std::filesystem::perms(0755));
  EXPECT_TRUE(std::filesystem::exists(m_dir / "bin" / "started")) << "the new program ran";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir / "bin"), {}), 2) << "no temporary file left";
}

TEST_F(UpdateLoopTest, check_updates_while_ready_installs_without_waiting_for_idle) {
  offer("1.2.0");
  m_visible = true;
  auto l = loop();
  l.gate_step = 3600s;  // only the wake-up can open the gate
  auto t = app::start_update_loop(*handle, l);
  ASSERT_TRUE(wait_events(1));
  // In the `ready` state this asks for the install itself and not for a new check, and it
  // overrides the visible window.
  app::check_updates(*state);
  for (int i = 0; i < 500 && m_restarts == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(m_restarts, 1);
  EXPECT_EQ(qv_test::read_text(exe()), k_new_program);
}

TEST_F(UpdateLoopTest, a_bad_signature_installs_nothing_and_shows_failed) {
  // The signature fits the package and names the right version, but was made with a key other than
  // the one the loop was given.
  const qv_test::Signer stranger;
  offer("1.2.0", stranger.sign(k_new_program, false, signed_as("1.2.0")));
  auto t = app::start_update_loop(*handle, loop());
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events()[0], R"({"kind":"failed"})");
  EXPECT_EQ(m_downloads, 0) << "another key's signature is told before the package is fetched";
  EXPECT_EQ(m_restarts, 0);
  EXPECT_EQ(qv_test::read_text(exe()), k_old_program);
}

TEST_F(UpdateLoopTest, check_updates_after_a_result_checks_again_at_once) {
  auto t = app::start_update_loop(*handle, loop());  // long wait of an hour
  ASSERT_TRUE(wait_events(1));
  // Published while the loop sits in its long wait, so the check that follows must have been
  // started by the call below.
  offer("1.3.0");
  // Keeps the gate shut, so the loop stays at `ready` and the second event can be checked without
  // an install running.
  m_visible = true;
  app::check_updates(*state);
  EXPECT_EQ(state->update_status.get().kind, Kind::checking) << "set at once, without an event";
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events()[1], R"({"kind":"ready","version":"1.3.0"})");
}

// The reproduction: an old build of ours, properly signed, announced as 9.9.9.
TEST_F(UpdateLoopTest, an_older_signed_build_is_refused_whatever_the_manifest_says_and_a_newer_one_still_installs) {
  const qv_test::LogCapture log;
  m_package = k_new_program;
  // Put together by hand because offer() would announce and sign the same version, and here they
  // have to differ.
  m_manifest = manifest("9.9.9", m_fake.origin() + "tray/pkg.bin",
                        m_signer.sign(m_package, false, "timestamp:1000\tfile:qv-tray-0.100.0\tversion:0.100.0"));
  auto l = loop();
  l.running_version = "0.210.0";
  auto t = app::start_update_loop(*handle, l);
  ASSERT_TRUE(wait_events(1));
  // The event names the signed version, 0.100.0, and not the 9.9.9 of the manifest.
  EXPECT_EQ(events()[0], R"({"kind":"refused","version":"0.100.0"})");
  EXPECT_NE(log.text().find("update refused: the package is signed as 0.100.0, not newer than 0.210.0 (the manifest says 9.9.9)"),
            std::string::npos)
      << log.text();

  // every later check refuses it again and never fetches it
  app::check_updates(*state);
  EXPECT_EQ(state->update_status.get().kind, Kind::checking);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events()[1], R"({"kind":"refused","version":"0.100.0"})");
  EXPECT_EQ(m_downloads, 0);
  EXPECT_EQ(m_restarts, 0);
  EXPECT_EQ(qv_test::read_text(exe()), k_old_program);

  // a newer signed build under the same lying manifest goes in, as the signature names it
  m_manifest = manifest("9.9.9", m_fake.origin() + "tray/pkg.bin", m_signer.sign(m_package, false, signed_as("0.211.0")));
  app::check_updates(*state);
  // The window is not visible in this test, so the install follows the download by itself; this
  // allows it up to 5 s.
  for (int i = 0; i < 500 && m_restarts == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(m_restarts, 1);
  // Safe to index once the restart was seen, since the loop announces `ready` before it installs.
  EXPECT_EQ(events()[2], R"({"kind":"ready","version":"0.211.0"})");
  EXPECT_EQ(m_downloads, 1);
  EXPECT_EQ(qv_test::read_text(exe()), k_new_program);
  EXPECT_NE(log.text().find("the update manifest says 9.9.9 but the package is signed as 0.211.0: going by the signature"),
            std::string::npos)
      << log.text();
}

// Calls the commands on a bare AppState with no loop running, so the status, the wake-up and the
// install flag can be read just as check_updates leaves them.
TEST(UpdateCommands, check_updates_acts_by_the_stored_status) {
  qv_test::TempDir dir;
  app::AppState state(dir / "store.json", dir / "shared", {});
  struct Case {
    app::UpdateStatus before;
    Kind after;
    bool woken;
    bool install_now;
  };
  // A finished check, whatever its result, goes back to checking and wakes the loop. `ready` stays
  // as it is but asks for the install. While a check is running or the updater is off, the call
  // has no effect.
  const Case cases[] = {
      {{Kind::up_to_date, {}}, Kind::checking, true, false}, {{Kind::failed, {}}, Kind::checking, true, false},
      {{Kind::refused, "0.1.0"}, Kind::checking, true, false},
      {{Kind::ready, "2.0.0"}, Kind::ready, true, true},     {{Kind::checking, {}}, Kind::checking, false, false},
      {{Kind::off, {}}, Kind::off, false, false},
  };
  for (const auto& c : cases) {
    state.update_status.set(c.before);
    state.install_now = false;
    EXPECT_TRUE(app::check_updates(state).is_null());
    EXPECT_EQ(state.update_status.get().kind, c.after);
    EXPECT_EQ(state.update_wake.pending(), c.woken);
    EXPECT_EQ(state.install_now.load(), c.install_now);
    // Uses up the pending wake-up without waiting. Left in place, it would make the later rows
    // that expect none fail.
    if (c.woken) state.update_wake.wait_wall(0ns, {});
  }
  state.update_status.set({Kind::ready, "2.0.0"});
  EXPECT_EQ(json::dump(app::update_status(state)), R"({"kind":"ready","version":"2.0.0"})");
  state.update_status.set({Kind::refused, {}});
  EXPECT_EQ(json::dump(app::update_status(state)), R"({"kind":"refused"})") << "a signature that names no version";
}

TEST(SelfUpdate, install_refuses_a_package_whose_signature_does_not_check) {
  qv_test::TempDir dir;
  const qv_test::Signer signer;
  const qv_test::Signer stranger;
  qv_test::write_text(dir / "prog", k_old_program);
  struct Case {
    const char* what;
    std::string signature;
  };
  // The second row signs the package with one more space at its end, so a difference of a single
  // byte must be enough to refuse it.
  const Case cases[] = {
      {"another key", stranger.sign(k_new_program)},
      {"another package", signer.sign(k_new_program + " ")},
      {"not a signature", "bm90IGEgc2lnbmF0dXJl"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(su::install(dir / "prog", k_new_program, c.signature, signer.public_key())) << c.what;
    EXPECT_EQ(qv_test::read_text(dir / "prog"), k_old_program) << c.what;
    // The program is still the one entry in the directory, so a refused install leaves no
    // temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.what;
  }
}

TEST(SelfUpdate, a_sweep_takes_old_leftovers_of_an_install_beside_the_program_only) {
  qv_test::TempDir dir;
  // A leftover is a dot, the program's name, `:update-` or `.update-`, and exactly six letters or
  // digits. The rows not swept each miss one part of this: five or seven characters, a dash among
  // them, another program's name, no leading dot or no `update-`. The program itself must stay as
  // well.
  const qv_test::SweepCase cases[] = {
      {".prog:update-a1B2c3", true, true},
      {".prog:update-Zz9yY8", true, true},
      {".prog:update-a1B2c4", false, false},  // an install may still be at it
      {".prog.update-Qq7wW6", true, true},    // named by an older version
      {"prog", true, false},
      {".prog:update-a1B2c", true, false},
      {".other:update-a1B2c3", true, false},
      {".prog.update-a1B2c", true, false},
      {".prog.update-a1B2c3d", true, false},
      {".prog.update-a1-2c3", true, false},
      {".other.update-a1B2c3", true, false},
      {"prog.update-a1B2c3", true, false},
      {".prog.a1B2c3", true, false},
  };
  qv_test::make_sweep_files(dir.path(), cases);
  EXPECT_EQ(su::sweep_temporaries(dir / "prog"), 3u);
  // Checks each file by itself, since the count of 3 alone would not show that the right ones were
  // taken.
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.path), !c.swept) << c.path;
}

// The real restart: the installed file replaces the process image.
TEST(SelfUpdate, restart_runs_the_installed_program_in_place_of_the_process) {
  qv_test::TempDir dir;
  const qv_test::Signer signer;
  qv_test::write_text(dir / "prog", k_old_program);
  std::filesystem::permissions(dir / "prog", std::filesystem::perms(0755));
  ASSERT_TRUE(su::install(dir / "prog", k_new_program, signer.sign(k_new_program), signer.public_key()));
  // A restart that works never returns, so it is tried in a child process and the test run itself
  // goes on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    su::restart(dir / "prog");
    ::_exit(99);  // only when the restart failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // On success the child's exit status is that of the new program, whose last command gives 0. A
  // failed restart would show as 99.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "started"));
  // With no file to run, restart returns to its caller with a message, so it can be called here in
  // the test's own process.
  EXPECT_NE(su::restart(dir / "missing"), "");
}

}  // namespace
