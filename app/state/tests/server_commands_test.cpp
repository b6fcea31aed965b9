// The connect and settings commands: rejections before anything is stored,
// binding the real Redmine with the real keyring (run under desktop-session),
// another user's key resetting the state, disconnecting, settings with their
// clamps and order, and launch at login in a temporary XDG config directory.
#include "state/server_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <variant>

#include "base/tests/log_capture.hpp"
#include "commands/tests/command_fixture.hpp"
#include "shell/autostart.hpp"
#include "state/ui_lang.hpp"
#include "tracker/secret.hpp"

namespace {

using namespace qv_tray_lib;
using qv_core::instance::Field;
using qv_core::instance::Rejected;
namespace json = qv_core::json;
namespace secret = qv_core::secret;
namespace fs = std::filesystem;

// A tracker that answers every request with one status and counts them.
class AnswerAll {
 public:
  // The route is registered before the server starts, so no request can arrive without a handler.
  // It matches any path but only GET. The handler captures `this`, so the object has to stay where
  // it was built.
  explicit AnswerAll(int status) {
    m_fake.server().Get(".*", [this, status](const httplib::Request&, httplib::Response& res) {
      ++m_requests;
      res.status = status;
      // A 401 carries the challenge header that HTTP requires with it, here with a realm naming
      // the Redmine API.
      if (status == 401) res.set_header("WWW-Authenticate", R"(Basic realm="Redmine API")");
      res.set_content("", "application/json");
    });
    m_fake.start();
  }
  std::string url() const { return m_fake.url(); }
  // Host with port, the form in which the rejection messages quote the server.
  std::string host() const { return "127.0.0.1:" + std::to_string(m_fake.port()); }
  int requests() const { return m_requests; }

 private:
  qv_test::FakeServer m_fake;
  // Raised on the server's thread and read on the test's, hence atomic.
  std::atomic<int> m_requests{0};
};

// Gives each test a fresh application and restores the language afterwards, so a test may switch
// to Polish and simply end there.
class ServerCommands : public ::testing::Test {
 protected:
  void TearDown() override { lang::POLISH = false; }

  // Calls the command directly and not through the dispatcher, so a failure arrives as a typed
  // `Rejected` with its field. The dispatcher turns the same failure into JSON text, which the
  // last test checks.
  std::expected<json::Value, Rejected> connect(const std::string& url, const std::string& key) {
    return commands::set_api_key(*m_app.handle, url, key);
  }
  qv_test::CommandApp m_app;
};

TEST_F(ServerCommands, rejections_name_the_field_and_change_nothing) {
  AnswerAll login_required(401), forbidden(403);
  struct Case {
    std::string url, key;
    Rejected en;
    std::string pl;
  };
  // Each case is a different reason to refuse: an address that can't be parsed, a blank key, a
  // 401, a 403 and a host that isn't found. The last uses the reserved `.invalid` domain, which
  // never resolves. The blank key goes to a server that would answer 401, so getting the paste
  // text shows that blankness is noticed first.
  const Case cases[] = {
      {"not an address", "k", {Field::Address, "Check the server address"}, "Sprawdź adres serwera"},
      {login_required.url(), "   ", {Field::Key, "Paste your API key"}, "Wklej klucz API"},
      // a wrong key where the server wants a login for everything
      {login_required.url(), "0000000000000000000000000000000000000000", {Field::Key, "That key was rejected"}, "Serwer odrzuca ten klucz"},
      {forbidden.url(), "abc",
       {Field::Key, forbidden.host() + " refused the key. Ask the admin to turn on Enable REST web service (Administration > Settings > API)."},
       forbidden.host() + " odrzuca klucz. Poproś administratora o zaznaczenie „Uaktywnij usługę sieciową REST” (Administracja > Ustawienia > API)."},
      {"http://no-such-host.invalid", "abc", {Field::Address, "Couldn't reach no-such-host.invalid. Check the address."},
       "Nie udało się połączyć z no-such-host.invalid. Sprawdź adres."},
  };
  for (const Case& c : cases) {
    for (bool polish : {false, true}) {
      lang::POLISH = polish;
      auto r = connect(c.url, c.key);
      ASSERT_FALSE(r.has_value()) << c.url;
      // Only the message follows the language. The field stays the same, so the window can mark
      // the right input in both.
      EXPECT_EQ(r.error(), (Rejected{c.en.field, polish ? c.pl : c.en.message})) << c.url;
    }
  }
  lang::POLISH = false;
  // After ten refusals there must be no trace anywhere: no shared address, none in memory, no
  // event to the window and no store file on disk.
  EXPECT_EQ(qv_core::instance::load(m_app.shared_dir()), std::nullopt);
  EXPECT_FALSE(m_app.state->store.lock()->base_url.has_value());
  EXPECT_TRUE(m_app.events().empty());
  EXPECT_FALSE(fs::exists(m_app.store_path()));
}

TEST_F(ServerCommands, a_key_that_cannot_go_into_a_header_is_rejected_without_asking_the_server) {
  AnswerAll server(200);
  // Covers line breaks, other control characters, letters outside ASCII and a byte that isn't
  // valid UTF-8. The key with a zero byte needs its explicit length of 5, or it would end after
  // `ab`. The literal with `\x7f` is split because the `b` after it would be read as another hex
  // digit.
  const std::vector<std::string> keys = {"abc\ndef", "abc\rX-Other: 1", std::string("ab\0cd", 5), "a\x7f" "b", "a\x01z",
                                         "klücz", "key\xff", "ключ"};
  for (const std::string& key : keys) {
    for (bool polish : {false, true}) {
      lang::POLISH = polish;
      auto r = connect(server.url(), key);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(),
                (Rejected{Field::Key, polish ? "Klucz API składa się tylko z liter, cyfr i znaków interpunkcyjnych; ten ma inne znaki"
                                             : "An API key holds only letters, digits and punctuation; this one has other characters"}))
          << key;
    }
  }
  // The server would have answered 200 to each GET, so a count of zero shows that the keys are
  // checked before any request goes out.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(ServerCommands, an_address_of_any_length_is_quoted_by_its_start) {
  // Ten million characters, so a message that quoted the host in full would be just as long. The
  // expected text keeps the first 40 and an ellipsis, and the `.invalid` ending is cut off with
  // the rest.
  const std::string host(10'000'000, 'a');
  auto r = connect("http://" + host + ".invalid", "abc");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (Rejected{Field::Address, "Couldn't reach " + std::string(40, 'a') + "…. Check the address."}));
}

TEST_F(ServerCommands, server_bound_commands_need_a_connected_server) {
  auto b = commands::base(*m_app.handle);
  EXPECT_EQ(b, std::unexpected(std::string("Connect your API key first")));
  // The error is worded at the time of the call, so the same unconnected state answers in Polish
  // once the flag is set. `TearDown` switches it back.
  lang::POLISH = true;
  EXPECT_EQ(commands::base(*m_app.handle), std::unexpected(std::string("Najpierw podłącz klucz API")));
}

// ---- Settings ----------------------------------------------------------------------

TEST_F(ServerCommands, poll_minutes_are_kept_between_one_and_sixty) {
  // Pairs of given and kept minutes around both limits: 0 rises to 1, 61 and 90 fall to 60, and 1
  // and 60 stay as they are. The type is unsigned, so there are no negative values to cover.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {10, 10}, {60, 60}, {61, 60}, {90, 60}};
  // Each save needs a higher number than the one before it; a save with a lower number than the
  // last doesn't land.
  std::uint64_t call = 0;
  for (auto [given, kept] : cases) {
    store::Settings s;
    s.poll_minutes = given;
    commands::save_settings(*m_app.handle, s, ++call, m_app.context->settings_applied, nullptr);
    // The limit applies before the value is kept, so memory and the file on disk agree on it.
    EXPECT_EQ(commands::get_settings(*m_app.handle)["pollMinutes"], kept) << given;
    EXPECT_EQ(store::load(m_app.store_path()).settings.poll_minutes, kept) << "saved";
    EXPECT_TRUE(m_app.state->sync_wake.pending());
  }
}

TEST_F(ServerCommands, a_store_that_cannot_be_written_answers_the_failure_and_keeps_the_settings_in_memory) {
  // a folder where the store file belongs: every write of it fails
  std::filesystem::remove(m_app.store_path());
  // A folder can't be replaced by a regular file, so this makes the write fail without touching
  // permissions, which wouldn't stop a test run as root.
  std::filesystem::create_directories(m_app.store_path());
  qv_test::LogCapture log;
  const auto answer = m_app.call("save_settings", json::Value{{"settings", {{"pollMinutes", 15}}}});
  ASSERT_FALSE(answer);
  // a code the window says in words; the system's text with the path only in the log
  EXPECT_EQ(answer.error(), "save-failed");
  EXPECT_NE(log.text().find(m_app.store_path().string()), std::string::npos) << log.text();
  // Memory already holds 15 although the command answered with a failure, so the running tray goes
  // on with the new value even though the file doesn't have it.
  EXPECT_EQ(commands::get_settings(*m_app.handle)["pollMinutes"], 15);

  // Removing the folder clears the way, and the next save has to succeed. `remove` deletes only an
  // empty folder, so this also relies on the failed write having left nothing inside it.
  std::filesystem::remove(m_app.store_path());
  EXPECT_EQ(m_app.call("save_settings", json::Value{{"settings", {{"pollMinutes", 20}}}}), json::Value(nullptr));
  EXPECT_EQ(store::load(m_app.store_path()).settings.poll_minutes, 20u);
}

TEST_F(ServerCommands, launch_at_login_is_applied_only_when_it_changes) {
  std::vector<bool> applied;
  auto apply = [&](bool on) { applied.push_back(on); };
  store::Settings s;  // launch at login is on by default
  s.notifications = false;
  // This save changes only the notifications, so the callback must stay silent. The next two flip
  // the setting off and on, which gives exactly one call each, in that order.
  commands::save_settings(*m_app.handle, s, 1, m_app.context->settings_applied, apply);
  EXPECT_TRUE(applied.empty());
  s.launch_at_login = false;
  commands::save_settings(*m_app.handle, s, 2, m_app.context->settings_applied, apply);
  s.launch_at_login = true;
  commands::save_settings(*m_app.handle, s, 3, m_app.context->settings_applied, apply);
  EXPECT_EQ(applied, (std::vector<bool>{false, true}));
}

TEST_F(ServerCommands, a_save_that_arrives_behind_a_later_one_does_not_land) {
  store::Settings earlier, later;
  earlier.poll_minutes = 5;
  later.poll_minutes = 20;
  // the page saved `earlier` first, but its task reached the store last
  commands::save_settings(*m_app.handle, later, 2, m_app.context->settings_applied, nullptr);
  // Number 1 arrives after number 2 and is dropped, so the 20 minutes stay. What decides is the
  // order in which the page saved, not the order in which the tasks got to the store.
  commands::save_settings(*m_app.handle, earlier, 1, m_app.context->settings_applied, nullptr);
  EXPECT_EQ(store::load(m_app.store_path()).settings.poll_minutes, 20u);

  // through the dispatcher, both tasks run at once on the pool: the last call wins
  m_app.context->desktop.spawn = nullptr;
  // Replaced so that the saves running on the pool don't touch the login entries.
  m_app.context->desktop.apply_autostart = [](bool) {};
  // The order in which the pool runs the tasks differs from run to run, so the race is repeated to
  // give a wrong order a chance to show.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::future<commands::Result>> answers;
    for (int minutes : {7, 8, 9}) {
      // Shared with the callback, which may run after this pass of the loop has ended. The future
      // is taken before the dispatch, so an early answer isn't lost.
      auto p = std::make_shared<std::promise<commands::Result>>();
      answers.push_back(p->get_future());
      commands::dispatch(*m_app.context, commands::table(), "save_settings",
                         json::Value{{"settings", {{"pollMinutes", minutes}}}},
                         [p](commands::Result r) { p->set_value(std::move(r)); });
    }
    // Waits for all three before the store is read. A save that was overtaken still answers null
    // like the others, since for the page it didn't fail.
    for (auto& a : answers) EXPECT_EQ(a.get(), json::Value(nullptr));
    // 9 was dispatched last, so it has to win both in memory and on disk, whichever task finished
    // last.
    EXPECT_EQ(m_app.state->store.lock()->settings.poll_minutes, 9u);
    EXPECT_EQ(store::load(m_app.store_path()).settings.poll_minutes, 9u);
  }
}

// ---- Launch at login ---------------------------------------------------------------

class Autostart : public ::testing::Test {
 protected:
  // Points the config directory at a temporary folder, so these tests never touch the login
  // entries of the user who runs them. The old value is copied into a string, because a pointer
  // from `getenv` may not survive the `setenv`.
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) m_old = old;
    setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again rather than set to an empty string.
    if (m_old) {
      setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path entry(const std::string& name) { return m_dir.path() / "autostart" / (name + ".desktop"); }

  qv_test::TempDir m_dir;
  std::optional<std::string> m_old;
};

TEST_F(Autostart, the_entry_appears_and_disappears_and_older_entries_go) {
  const fs::path exe = "/opt/brimwick/qv_tray";
  fs::create_directories(m_dir.path() / "autostart");
  // Two entries under other names lie in the folder beforehand. Turning launch at login on must
  // write the current entry and remove both.
  qv_test::write_text(entry("ZO Zozu"), "[Desktop Entry]\n");
  qv_test::write_text(entry("Z6 Irar"), "[Desktop Entry]\n");

  app::apply_autostart(true, exe);
  ASSERT_TRUE(fs::exists(entry("Brimwick Tray")));
  const std::string text = qv_test::read_text(entry("Brimwick Tray"));
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Brimwick Tray\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/opt/brimwick/qv_tray\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(entry("ZO Zozu")));
  EXPECT_FALSE(fs::exists(entry("Z6 Irar")));
  EXPECT_TRUE(autostart::enabled(autostart::k_entry));

  app::apply_autostart(false, exe);
  EXPECT_FALSE(fs::exists(entry("Brimwick Tray")));
  EXPECT_FALSE(autostart::enabled(autostart::k_entry));
  app::apply_autostart(false, exe);  // already off: nothing to do, no failure
  // The folder stays, but it has to be empty, so neither the entry nor anything used while writing
  // it is left.
  EXPECT_TRUE(fs::is_empty(m_dir.path() / "autostart")) << "no temporary file left behind";
}

TEST_F(Autostart, an_executable_path_is_quoted_for_the_exec_line) {
  // Two layers of escaping meet here. Inside quotes a `$`, a quote or a backslash gets a backslash
  // in front, and then each backslash is doubled because the line is a desktop entry string. So
  // `$` ends up behind two backslashes in the file, and one backslash becomes four. A percent sign
  // is doubled, since a single one starts a field code. A space needs only the quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/qv_tray", "Exec=/usr/bin/qv_tray\n"},
      {"/home/a b/qv_tray", "Exec=\"/home/a b/qv_tray\"\n"},
      {"/home/x$y/50%/q\"t", "Exec=\"/home/x\\\\$y/50%%/q\\\\\"t\"\n"},
      {"/home/back\\slash", "Exec=\"/home/back\\\\\\\\slash\"\n"},
  };
  for (auto [path, line] : cases) {
    auto text = autostart::desktop_entry("Brimwick Tray", path);
    ASSERT_TRUE(text.has_value()) << path;
    EXPECT_NE(text->find(line), std::string::npos) << path << "\n" << *text;
  }
  // A line break in the path would begin a new line in the entry with an Exec of its own, so no
  // text is produced at all.
  EXPECT_FALSE(autostart::desktop_entry("Brimwick Tray", "/tmp/a\nExec=evil").has_value());
}

TEST_F(Autostart, the_settings_command_follows_the_launch_at_login_setting) {
  qv_test::CommandApp app;
  app.context->desktop.spawn = nullptr;
  // the running test program stands in for the tray's executable
  auto save = [&](bool on) {
    return app.call("save_settings", json::Value{{"settings", {{"launchAtLogin", on}}}});
  };
  // Launch at login is on by default, so this first save is already a change to off, with no entry
  // there to remove. The next one creates the file and the last removes it.
  EXPECT_EQ(save(false), json::Value(nullptr));
  EXPECT_FALSE(fs::exists(entry("Brimwick Tray")));
  EXPECT_EQ(save(true), json::Value(nullptr));
  ASSERT_TRUE(fs::exists(entry("Brimwick Tray")));
  EXPECT_NE(qv_test::read_text(entry("Brimwick Tray")).find("Exec=" + autostart::executable()->string()), std::string::npos);
  EXPECT_EQ(save(false), json::Value(nullptr));
  EXPECT_FALSE(fs::exists(entry("Brimwick Tray")));
}

// ---- The real Redmine and the keyring ----------------------------------------------

class Connect : public ServerCommands {
 protected:
  void SetUp() override {
    // Both FAIL and GTEST_SKIP return from `SetUp`, and googletest then leaves out the test body.
    // Where the services are required, a missing session bus is a failure and not a silent skip.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      if (qv_test::services_required()) FAIL() << "no session bus";
      GTEST_SKIP() << "no session bus (run under desktop-session)";
    }
    // a keyring account of this test's own
    setenv("USER", ("qv-commands-test-" + std::to_string(getpid())).c_str(), 1);
    secret::forget_key();
  }
  void TearDown() override {
    (void)secret::delete_key();
    secret::forget_key();
    // This override replaces the one in the base class, so the language is reset only because it
    // is called here.
    ServerCommands::TearDown();
  }
};

TEST_F(Connect, a_good_key_binds_the_server_and_lands_in_the_keyring) {
  QV_REQUIRE_REDMINE(redmine);
  EXPECT_EQ(commands::key_hint(), json::Value(nullptr));
  // The address has a page path and the key has blanks and a line break around it, as when both
  // are pasted from a browser. The expected address below is the normalized form of the plain url,
  // so the path has to go, and the key must be stored trimmed.
  auto me = connect(redmine.url + "/my/page", "  " + redmine.bob_key + "\n");
  ASSERT_TRUE(me.has_value()) << me.error().message;
  EXPECT_EQ(*me, (json::Value{{"id", 6}, {"login", "bob"}, {"name", "Bob Baker"}}));

  const std::string address = *qv_core::instance::normalize(redmine.url);
  EXPECT_EQ(secret::read_key(), redmine.bob_key) << "stored trimmed in the keyring";
  // The hint is just the last four characters of the key, enough to recognise it without showing
  // it.
  EXPECT_EQ(commands::key_hint(), json::Value(redmine.bob_key.substr(redmine.bob_key.size() - 4)));
  EXPECT_EQ(qv_core::instance::load(m_app.shared_dir()), address);
  EXPECT_TRUE(qv_core::instance::current()) << "plain Redmine";
  // Loaded from disk again, so the address and the user are known to be saved and not just held in
  // memory.
  const auto stored = store::load(m_app.store_path());
  EXPECT_EQ(stored.base_url, address);
  ASSERT_TRUE(stored.me.has_value());
  EXPECT_EQ(stored.me->login, "bob");
  EXPECT_TRUE(std::holds_alternative<snapshot::Syncing>(m_app.state->sync_state.get()));
  EXPECT_EQ(m_app.events(), std::vector<std::string>{"snapshot"});
  EXPECT_TRUE(m_app.state->sync_wake.pending());
  EXPECT_EQ(commands::base(*m_app.handle), address);

  // a wrong key on the same server: rejected, and the good key stays
  auto wrong = connect(redmine.url, "0000000000000000000000000000000000000000");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), (Rejected{Field::Key, "That key was rejected"}));
  // The new key is tried before it replaces the old one, so a refused key costs the user nothing.
  EXPECT_EQ(secret::read_key(), redmine.bob_key);

  // a blank key on the same server reuses the stored one
  auto again = connect(redmine.url, "");
  // A blank key is accepted here because one is stored. The rejection test, with nothing stored,
  // is told to paste one.
  ASSERT_TRUE(again.has_value()) << again.error().message;

  // disconnecting blanks the key and asks for a new one
  EXPECT_EQ(commands::change_server(*m_app.handle), json::Value(nullptr));
  EXPECT_EQ(secret::read_key(), std::nullopt);
  EXPECT_EQ(commands::key_hint(), json::Value(nullptr));
  EXPECT_TRUE(qv_core::instance::forgotten(m_app.shared_dir()));
  EXPECT_TRUE(std::holds_alternative<snapshot::NeedsKey>(m_app.state->sync_state.get()));
  EXPECT_FALSE(store::load(m_app.store_path()).base_url.has_value());
  EXPECT_EQ(commands::base(*m_app.handle), std::unexpected(std::string("Connect your API key first")));
}

TEST_F(Connect, another_users_key_resets_the_state_and_the_same_user_keeps_it) {
  QV_REQUIRE_REDMINE(redmine);
  ASSERT_TRUE(connect(redmine.url, redmine.bob_key).has_value());

  // what bob's rounds left behind
  auto fill = [&] {
    // The guard lives until the lambda returns. `connect` works on the same store, so it must be
    // released first; the braces around the later checks do the same.
    auto store = m_app.state->store.lock();
    store->issues[1].issue.id = 1;
    store->needs_you = {1};
    store->last_sync = "2026-12-17T08:00:00Z";
    store->widget = store::Widget{10, 20};
    store->settings.poll_minutes = 7;
    store->settings.roles.emplace_back();
    m_app.state->pinned_ids.set({1});
    m_app.state->opened_ids.set({1});
  };
  fill();

  // bob again with the same key: everything stays
  ASSERT_TRUE(connect(redmine.url, redmine.bob_key).has_value());
  {
    // Reconnecting as the same user must not look like a change of user, so the issue, the sync
    // time and the pinned ids all survive.
    auto store = m_app.state->store.lock();
    EXPECT_EQ(store->issues.size(), 1u);
    EXPECT_EQ(store->last_sync, "2026-12-17T08:00:00Z");
  }
  EXPECT_EQ(m_app.state->pinned_ids.get(), std::set<std::uint64_t>{1});

  // alice on the same server: bob's data goes, the settings stay
  const auto generation = m_app.state->server_generation.load();
  auto alice = connect(redmine.url, redmine.alice_key);
  ASSERT_TRUE(alice.has_value()) << alice.error().message;
  EXPECT_EQ((*alice)["login"], "alice");
  {
    auto store = m_app.state->store.lock();
    // What came from bob's account or belongs to his screen goes: issues, needs-you list, sync
    // time and widget spot. The settings stay, with the 7 minutes and the one role put in by
    // `fill`.
    EXPECT_TRUE(store->issues.empty());
    EXPECT_TRUE(store->needs_you.empty());
    EXPECT_FALSE(store->last_sync.has_value());
    EXPECT_FALSE(store->widget.has_value());
    EXPECT_EQ(store->settings.poll_minutes, 7u);
    EXPECT_EQ(store->settings.roles.size(), 1u);
    EXPECT_EQ(store->base_url, *qv_core::instance::normalize(redmine.url));
    ASSERT_TRUE(store->me.has_value());
    EXPECT_EQ(store->me->login, "alice");
  }
  EXPECT_TRUE(m_app.state->pinned_ids.get().empty());
  EXPECT_TRUE(m_app.state->opened_ids.get().empty());
  // Only growth is checked, not by how much, so the change may raise the number more than once.
  EXPECT_GT(m_app.state->server_generation.load(), generation);
  EXPECT_EQ(secret::read_key(), redmine.alice_key);
  EXPECT_EQ(store::load(m_app.store_path()).me->login, "alice");
}

TEST_F(Connect, another_users_key_turns_desk_mode_off_with_the_spot) {
  QV_REQUIRE_REDMINE(redmine);
  std::vector<bool> window;
  // Plays the window's part: it notes each request and sets `widget_mode` as asked, so the test
  // sees both the call and its effect. `window` is captured by reference and has to outlive the
  // calls.
  m_app.context->desktop.set_widget = [&](bool on) {
    window.push_back(on);
    m_app.state->widget_mode = on;
    return true;
  };
  // Sets both halves of desk mode, the saved spot and the running flag, because the two must
  // disappear together when the user changes.
  auto desk = [&] {
    m_app.state->store.lock()->widget = store::Widget{10, 20};
    m_app.state->widget_mode = true;
  };
  // Goes through the dispatcher and not through `connect`, because the window callback belongs to
  // the context, and `connect` passes on only the handle.
  ASSERT_TRUE(m_app.call("set_api_key", json::Value{{"url", redmine.url}, {"key", redmine.bob_key}}));
  desk();
  // the same user keeps the widget where it is
  ASSERT_TRUE(m_app.call("set_api_key", json::Value{{"url", redmine.url}, {"key", redmine.bob_key}}));
  EXPECT_TRUE(m_app.state->widget_mode);
  EXPECT_TRUE(window.empty());
  // another user: the spot goes, and the window leaves desk mode with it
  ASSERT_TRUE(m_app.call("set_api_key", json::Value{{"url", redmine.url}, {"key", redmine.alice_key}}));
  EXPECT_FALSE(m_app.state->store.lock()->widget.has_value());
  EXPECT_FALSE(m_app.state->widget_mode);
  // Exactly one request to leave desk mode, and none to enter it.
  EXPECT_EQ(window, std::vector<bool>{false});
  const auto events = m_app.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "widget"), events.end());
  EXPECT_FALSE(store::load(m_app.store_path()).widget.has_value());
}

TEST_F(Connect, a_change_of_user_or_server_empties_the_queue_and_tells_the_window) {
  QV_REQUIRE_REDMINE(redmine);
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"another user's key", [&] { ASSERT_TRUE(connect(redmine.url, redmine.alice_key).has_value()); }},
      {"change server", [&] { EXPECT_EQ(commands::change_server(*m_app.handle), json::Value(nullptr)); }},
  };
  for (const auto& c : cases) {
    // Each case starts as bob again. In the second pass this is itself a change of user, from
    // alice back to bob, so it must come before the entry is queued.
    ASSERT_TRUE(connect(redmine.url, redmine.bob_key).has_value()) << c.what;
    qv_core::outbox::New waiting;
    waiting.issue_id = 1;
    waiting.subject = "bob's";
    waiting.hours = 1;
    ASSERT_TRUE(m_app.state->outbox.add(waiting)) << c.what;
    const auto told = [&] { return std::ranges::count(m_app.events(), std::string("outbox-changed")); };
    // Taken after connecting and queueing, since the events add up over the whole test and only
    // the one sent by the change should be measured.
    const auto before = told();
    c.change();
    EXPECT_TRUE(m_app.state->outbox.list().empty()) << c.what;
    // One more event, not merely some, so the window reloads its rows once per change.
    EXPECT_EQ(told(), before + 1) << c.what << ": the window's rows of the old queue are stale";
  }
}

TEST_F(Connect, the_dispatcher_sends_a_rejection_as_the_records_json_text) {
  QV_REQUIRE_REDMINE(redmine);
  m_app.context->desktop.spawn = nullptr;
  auto r = m_app.call("set_api_key", json::Value{{"url", redmine.url}, {"key", "0000000000000000000000000000000000000000"}});
  ASSERT_FALSE(r.has_value());
  // The dispatcher's errors are plain strings, so the record travels as JSON text, with the field
  // written as the word `key` for the window to parse.
  EXPECT_EQ(r.error(), R"({"field":"key","message":"That key was rejected"})");
}

}  // namespace
