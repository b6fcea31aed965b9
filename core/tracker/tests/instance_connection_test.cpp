// The connection to a server: address normalisation, the instance file's
// readers and edits, the wipe of server-bound shared files, the key choice,
// connect and disconnect.
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"
#include "calendar/calendar_file.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"

namespace {

using namespace qv_core;
using instance::Field;
using instance::Rejected;
namespace fs = std::filesystem;

using qv_test::read_text;
using qv_test::write_text;

// value() throws when the text does not parse, so a damaged file ends the test here instead of
// being compared as an empty value.
json::Value read_json(const fs::path& path) { return json::parse(read_text(path)).value(); }

std::string english(std::string_view en, std::string_view) { return std::string(en); }
std::string polish(std::string_view, std::string_view pl) { return std::string(pl); }

TEST(Normalize, follows_browser_rules_and_cuts_at_route_segments) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {" \t\u00a0 ", std::nullopt},
      {"ftp://tracker.example", std::nullopt},
      {"javascript://tracker.example", std::nullopt},
      {"https://", std::nullopt},
      {"tracker.example:99999", std::nullopt},
      {"HTTPS://TRACKER.Example.COM", "https://tracker.example.com"},
      {"tracker.example", "https://tracker.example"},
      {"http://tracker.example", "http://tracker.example"},
      {"  me:secret@tracker.example/sub/issues/12?set_filter=1#note-3 ", "https://tracker.example/sub"},
      {"https://tracker.example/sub/", "https://tracker.example/sub"},
      {"https://tracker.example/sub///", "https://tracker.example/sub"},
      {"https://tracker.example/my/page", "https://tracker.example"},
      {"https://tracker.example/Issues/5", "https://tracker.example/Issues/5"},
      {"https://tracker.example:443/projects/x/issues", "https://tracker.example"},
      {"https://tracker.example:8443/redmine/login", "https://tracker.example:8443/redmine"},
      {"http://127.0.0.1:3000/time_entries?user_id=me", "http://127.0.0.1:3000"},
      {"https://tracker.example/a b/easy_timesheets", "https://tracker.example/a%20b"},
      {"https://tracker.example/x/../search?q=1", "https://tracker.example"},
      {"b\xc3\xbc" "cher.example/redmine", "https://xn--bcher-kva.example/redmine"},
      {"[::1]:3000/issues", "https://[::1]:3000"},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(instance::normalize(typed), expected) << typed;
}

TEST(Host, names_the_port_only_when_it_is_not_the_default) {
  // The scheme sets the default port: 443 goes for https, 8080 stays for http. Text without a
  // scheme is not a full address and comes back unchanged, so there is always something to show.
  const std::pair<const char*, const char*> cases[] = {
      {"https://tracker.example", "tracker.example"},
      {"https://tracker.example:443/sub", "tracker.example"},
      {"http://tracker.example:8080/sub", "tracker.example:8080"},
      {"http://[::1]:3000", "[::1]:3000"},
      {"not an address", "not an address"},
      {"tracker.example", "tracker.example"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(instance::host(address), expected) << address;
}

// Each test gets a fresh directory that stands for the shared one, with instance.json directly in
// it.
class InstanceDir : public ::testing::Test {
 protected:
  fs::path dir() const { return m_tmp.path(); }
  fs::path file() const { return m_tmp / "instance.json"; }
  void write_instance(const std::string& text) { write_text(file(), text); }

  // instance::current() takes no directory, so its flag belongs to the whole process. Without this
  // reset a test that sets it would hand it on to the next one.
  void TearDown() override { instance::set_current(false); }

 private:
  qv_test::TempDir m_tmp;
};

TEST_F(InstanceDir, readers_follow_the_file) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    // Comes from "kind" alone: the row with the refused ftp address still reads as true.
    bool redmine;
    std::optional<std::string> address;
    // True when there is no file, or when the file parses but holds no usable address. False for
    // text that does not parse, as such a file may still name a server.
    bool forgotten;
    // Only a whole JSON number from zero up to the largest 64-bit value counts:
    // 18446744073709551615 is read, while -3, 2.5, 7.0 and the string "7" give none.
    std::optional<std::uint64_t> resolved;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, true, std::nullopt},
      {R"({"url": "HTTPS://A.example/issues", "kind": "redmine", "resolvedStatusId": 7})", true, "https://a.example",
       false, 7},
      {R"({"url": "https://a.example"})", false, "https://a.example", false, std::nullopt},
      {R"({"url": "ftp://a.example", "kind": "redmine"})", true, std::nullopt, true, std::nullopt},
      {R"({"url": null, "resolvedStatusId": 18446744073709551615})", false, std::nullopt, true,
       18446744073709551615ull},
      {R"({"url": "https://a.example", "kind": "redmine",)", false, std::nullopt, false, std::nullopt},
      {R"({"resolvedStatusId": -3})", false, std::nullopt, true, std::nullopt},
      {R"({"resolvedStatusId": 2.5})", false, std::nullopt, true, std::nullopt},
      {R"({"resolvedStatusId": 7.0})", false, std::nullopt, true, std::nullopt},
      {R"({"resolvedStatusId": "7"})", false, std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file, so that a row without content really runs without one. On
    // the first pass there is nothing to remove, which is not an error.
    fs::remove(file());
    if (c.content) write_instance(*c.content);
    const std::string label = c.content.value_or("<none>");
    EXPECT_EQ(instance::kind(dir()), c.redmine) << label;
    EXPECT_EQ(instance::load(dir()), c.address) << label;
    EXPECT_EQ(instance::forgotten(dir()), c.forgotten) << label;
    EXPECT_EQ(instance::resolved_override(dir()), c.resolved) << label;
  }
}

TEST_F(InstanceDir, unreadable_file_reads_as_nothing_and_not_forgotten) {
  // A directory under the file's name exists but cannot be read as text, which differs from a
  // missing file: the readers find nothing, yet the server does not count as forgotten.
  fs::create_directory(file());
  EXPECT_FALSE(instance::kind(dir()));
  EXPECT_EQ(instance::load(dir()), std::nullopt);
  EXPECT_FALSE(instance::forgotten(dir()));
  EXPECT_EQ(instance::resolved_override(dir()), std::nullopt);
  // Removing an override that was never seen still has to fail. The content is unknown, so neither
  // edit may report success or write over it.
  EXPECT_FALSE(instance::set_resolved_override(dir(), std::nullopt));
  EXPECT_FALSE(instance::forget(dir()));
}

TEST_F(InstanceDir, forget_unbinds_and_keeps_other_keys) {
  write_instance(R"({"url": "https://a.example", "kind": "redmine", "zeta": [1], "resolvedStatusId": 3})");
  // Set first, so that the check for false below shows that forget cleared the flag and not that
  // it was never on.
  instance::set_current(true);
  ASSERT_TRUE(instance::forget(dir()));
  EXPECT_FALSE(instance::current());
  // Only "url" and "kind" go. The resolved status stays here, unlike after disconnect, which drops
  // it too.
  EXPECT_EQ(read_json(file()), json::parse(R"({"resolvedStatusId": 3, "zeta": [1]})").value());
  EXPECT_TRUE(instance::forgotten(dir()));
}

TEST_F(InstanceDir, forget_of_an_unbound_file_writes_nothing) {
  // A "kind" without an address does not bind the file. The uneven spacing is deliberate: writing
  // the JSON out again would change it, so the comparison of the raw text shows that no write took
  // place.
  const std::string odd = R"({ "zeta" : 1, "kind": "velmo" })";
  write_instance(odd);
  ASSERT_TRUE(instance::forget(dir()));
  EXPECT_EQ(read_text(file()), odd);
}

TEST_F(InstanceDir, resolved_override_is_set_and_removed) {
  write_instance(R"({"url": "https://a.example", "other": true})");
  // Setting and removing the override must leave the other keys alone. The last check also shows
  // that removal takes the key out instead of leaving a null behind.
  ASSERT_TRUE(instance::set_resolved_override(dir(), 9));
  EXPECT_EQ(instance::resolved_override(dir()), 9u);
  ASSERT_TRUE(instance::set_resolved_override(dir(), std::nullopt));
  EXPECT_EQ(read_json(file()), json::parse(R"({"url": "https://a.example", "other": true})").value());
}

// A shared directory as the old server left it.
struct ServerData {
  // Names without their ending: each stands for a ".json" file and its ".json.bad" copy. The order
  // matters to the test of a wipe that stops half-way, which expects "accepted" to go before
  // "briefing" and "reminders" after it.
  static constexpr const char* k_bound[] = {"accepted", "briefing", "reminders",      "habits",
                                            "mutes",    "people",   "proposals",      "logins",
                                            "signals",  "away",     "fetch-requests", "fetch-results",
                                            "standing", "replies",  "plan_learn.tray", "plan_learn.team"};
  // Files a wipe must leave, among them near misses of the plan_learn names: one without the
  // ".json" ending, one that goes on after it, and one with something before "plan_learn".
  static constexpr const char* k_kept[] = {"instance.json", "stopped-waits.json", "other.json",
                                           "plan_learn.txt", "plan_learn.tray.json.tmp", "my-plan_learn.x.json"};

  // Also writes "{}" to instance.json, so a test that needs its own binding must write it after
  // this call. calendar.json mixes keys that came with the server, "j6" and "workingTime", with
  // others that must outlive it, so it has to be edited and cannot simply be deleted.
  static void fill(const fs::path& dir) {
    for (const char* name : k_bound) {
      write_text(dir / (std::string(name) + ".json"), "{}");
      // Broken JSON on purpose: a wipe has to remove these copies without being able to parse
      // them.
      write_text(dir / (std::string(name) + ".json.bad"), "{");
    }
    for (const char* name : k_kept) write_text(dir / name, "{}");
    write_text(dir / "calendar.json",
               R"({"holidays": "days", "days": ["2026-01-02"], "j6": {"days": ["2026-01-06"], "fetchedOn": "2026-01-01"},)"
               R"( "workingTime": {"hours": 7.5}, "zzz": 1})");
  }

  static void expect_wiped(const fs::path& dir) {
    for (const char* name : k_bound) {
      EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".json"))) << name;
      EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".json.bad"))) << name;
    }
    // Only that the file exists is checked, because the content of instance.json differs from test
    // to test.
    for (const char* name : k_kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    const json::Value calendar = read_json(dir / "calendar.json");
    EXPECT_FALSE(calendar.contains("j6"));
    EXPECT_FALSE(calendar.contains("workingTime"));
    // The defaults differ from the expected values, so a key that was lost fails the check as
    // surely as a changed one.
    EXPECT_EQ(calendar.value("holidays", ""), "days");
    EXPECT_EQ(calendar.value("zzz", 0), 1);
  }

  static void expect_untouched(const fs::path& dir) {
    for (const char* name : k_bound) EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".json"))) << name;
    // A wipe takes "j6" out of calendar.json, so finding it there shows that the file was not
    // edited.
    EXPECT_TRUE(read_json(dir / "calendar.json").contains("j6"));
  }
};

TEST_F(InstanceDir, wipe_removes_server_files_their_bad_copies_and_the_feed) {
  ServerData::fill(dir());
  ASSERT_TRUE(instance::wipe_shared(dir()));
  ServerData::expect_wiped(dir());
}

TEST_F(InstanceDir, wipe_of_a_missing_directory_succeeds_and_creates_nothing) {
  // No directory means nothing to remove, which is success. A wipe that first created the
  // directory would leave an empty one behind.
  const fs::path missing = dir() / "nowhere";
  ASSERT_TRUE(instance::wipe_shared(missing));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(InstanceDir, wipe_stops_at_the_first_failure) {
  ServerData::fill(dir());
  fs::remove(dir() / "briefing.json");
  fs::create_directory(dir() / "briefing.json");
  // The inner directory is what makes the removal fail: an empty directory can be removed like a
  // file, one with content cannot.
  fs::create_directory(dir() / "briefing.json" / "inside");
  auto r = instance::wipe_shared(dir());
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir() / "accepted.json"));
  // Files after the failing one stay, and so does the calendar, since the error ends the wipe at
  // once. The caller gets the error and a partly wiped directory.
  EXPECT_TRUE(fs::exists(dir() / "reminders.json"));
  EXPECT_TRUE(read_json(dir() / "calendar.json").contains("j6"));
}

TEST_F(InstanceDir, key_to_use_reuses_the_stored_key_only_for_its_own_server) {
  struct Case {
    const char* typed;
    std::optional<std::string> typed_key;
    std::optional<std::string> bound;
    // Written to instance.json, and decides only when no address is bound. With neither of the
    // two, the stored key belongs to no known server and is not reused.
    std::optional<std::string> stored_address;
    std::optional<std::string> stored_key;
    std::expected<std::string, Rejected> expected;
  };
  const Rejected bad_address{Field::Address, "Check the server address"};
  const Rejected paste{Field::Key, "Paste your API key"};
  const Case cases[] = {
      {"ftp://a.example", "typed", std::nullopt, std::nullopt, "stored", std::unexpected(bad_address)},
      {"", std::nullopt, std::nullopt, std::nullopt, "stored", std::unexpected(bad_address)},
      {"b.example", "typed", "https://a.example", "https://a.example", "stored", "typed"},
      {"A.example/issues", std::nullopt, "https://a.example", std::nullopt, "stored", "stored"},
      {"a.example", std::nullopt, std::nullopt, "https://a.example", "stored", "stored"},
      {"a.example", std::nullopt, "https://a.example", "https://b.example", "stored", "stored"},
      {"a.example", std::nullopt, "https://a.example", std::nullopt, std::nullopt, std::unexpected(paste)},
      {"b.example", std::nullopt, "https://a.example", "https://b.example", "stored", std::unexpected(paste)},
      {"b.example", std::nullopt, std::nullopt, "https://a.example", "stored", std::unexpected(paste)},
      {"b.example", std::nullopt, std::nullopt, std::nullopt, "stored", std::unexpected(paste)},
      {"http://a.example", std::nullopt, "https://a.example", std::nullopt, "stored", std::unexpected(paste)},
  };
  for (const auto& c : cases) {
    fs::remove(file());
    if (c.stored_address) write_instance(fmt::format(R"({{"url": "{}"}})", *c.stored_address));
    int reads = 0;
    // The store is passed as a function and not as a value, which lets the test count whether it
    // was read at all.
    auto r = instance::key_to_use(dir(), c.typed, c.typed_key, c.bound, english, [&] {
      ++reads;
      return c.stored_key;
    });
    EXPECT_EQ(r, c.expected) << c.typed << " bound " << c.bound.value_or("-");
    // The store is not even read for an address the stored key does not belong to.
    if (!r && r.error().field == Field::Key && c.stored_key) {
      // The row without a stored key is left out: its address does match, and only a read can show
      // that no key is there.
      EXPECT_EQ(reads, 0) << c.typed;
    }
  }
}

TEST_F(InstanceDir, rejections_speak_the_chosen_language) {
  auto address = instance::key_to_use(dir(), " ", std::nullopt, std::nullopt, polish, [] { return std::nullopt; });
  EXPECT_EQ(address, std::unexpected(Rejected{Field::Address, "Sprawdź adres serwera"}));
  auto key = instance::key_to_use(dir(), "a.example", std::nullopt, std::nullopt, polish, [] { return std::nullopt; });
  EXPECT_EQ(key, std::unexpected(Rejected{Field::Key, "Wklej klucz API"}));
  // The field goes out as a lower-case word beside the message, in the chosen language.
  EXPECT_EQ(json::dump(key.error().to_json()), R"({"field":"key","message":"Wklej klucz API"})");
}

// Records the key steps that connect and disconnect run.
struct Keys {
  // Stands in for the key store. Each step below keeps a pointer to this object, so it must
  // outlive the connect or disconnect call that runs them.
  std::optional<std::string> stored = "old-key";
  std::vector<std::string> log;
  // A text set here makes that step fail with it and leaves the stored key as it was. The step is
  // logged all the same, since the log entry comes first.
  std::optional<std::string> fail_swap, fail_restore, fail_delete;

  instance::KeyStep swap(const std::string& key) {
    return [this, key]() -> std::expected<std::optional<std::string>, std::string> {
      log.push_back("swap");
      if (fail_swap) return std::unexpected(*fail_swap);
      // Puts the new key in and returns the one it replaced, or none. That result is what the
      // restore step needs to undo the swap.
      return std::exchange(stored, key);
    };
  }
  instance::RestoreStep restore() {
    return [this](const std::optional<std::string>& previous) -> std::expected<void, std::string> {
      log.push_back("restore " + previous.value_or("<none>"));
      if (fail_restore) return std::unexpected(*fail_restore);
      // No previous key means that there was none before the swap, so undoing it empties the
      // store.
      stored = previous;
      return {};
    };
  }
  instance::DeleteStep remove() {
    return [this]() -> std::expected<void, std::string> {
      log.push_back("delete");
      if (fail_delete) return std::unexpected(*fail_delete);
      stored.reset();
      return {};
    };
  }
};

TEST_F(InstanceDir, connect_to_the_same_server_keeps_its_data) {
  ServerData::fill(dir());
  write_instance(R"({"url": "https://a.example", "resolvedStatusId": 4})");
  Keys keys;
  auto r = instance::connect(dir(), "https://a.example", true, "https://a.example", keys.swap("new"), keys.restore());
  ASSERT_TRUE(r) << r.error();
  // The result tells whether the old server's data was wiped. Here the file and the bound address
  // both name the server being connected to, so it is false and the resolved status stays as well.
  EXPECT_FALSE(*r);
  ServerData::expect_untouched(dir());
  EXPECT_EQ(read_json(file()),
            json::parse(R"({"url": "https://a.example", "kind": "redmine", "resolvedStatusId": 4})").value());
  EXPECT_TRUE(instance::current());
  EXPECT_EQ(keys.stored, "new");
}

TEST_F(InstanceDir, connect_to_another_server_wipes_the_old_ones_data) {
  // Three ways to know the old server: by the file alone, by the bound address alone, and by both
  // when they disagree. In the last row the file already names the new server, but the bound
  // address still makes this a change.
  for (const auto& [stored, bound] : {std::pair<const char*, const char*>{"https://a.example", nullptr},
                                      {nullptr, "https://a.example"},
                                      {"https://b.example", "https://a.example"}}) {
    // Each pass wipes the directory, so the next one has to fill it again.
    ServerData::fill(dir());
    write_instance(stored ? fmt::format(R"({{"url": "{}", "kind": "redmine", "resolvedStatusId": 4, "x": 1}})", stored)
                          : R"({"resolvedStatusId": 4, "x": 1})");
    instance::set_current(true);
    Keys keys;
    // The check comes first because a std::string must not be built from a null pointer.
    auto bound_address = bound ? std::optional<std::string>(bound) : std::nullopt;
    auto r = instance::connect(dir(), "https://b.example", false, bound_address, keys.swap("new"), keys.restore());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    ServerData::expect_wiped(dir());
    // The resolved status goes because its id belongs to the old server, and "kind" goes because
    // this connect is not for a plain Redmine. The unrelated "x" stays.
    EXPECT_EQ(read_json(file()), json::parse(R"({"url": "https://b.example", "x": 1})").value());
    EXPECT_FALSE(instance::current());
    // A single entry: the restore step runs only when something fails after the swap.
    EXPECT_EQ(keys.log, std::vector<std::string>{"swap"});
  }
}

TEST_F(InstanceDir, connect_with_nothing_stored_or_bound_wipes_nothing) {
  ServerData::fill(dir());
  Keys keys;
  // The file holds just "{}" from the fill and no address is bound, so there is no old server to
  // tell the new one from. The data is then kept.
  auto r = instance::connect(dir(), "https://b.example", false, std::nullopt, keys.swap("new"), keys.restore());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ServerData::expect_untouched(dir());
  EXPECT_EQ(instance::load(dir()), "https://b.example");
}

TEST_F(InstanceDir, connect_whose_key_step_fails_changes_no_file) {
  ServerData::fill(dir());
  write_instance(R"({"url": "https://a.example"})");
  Keys keys;
  keys.fail_swap = "Could not save the key in the system keychain (locked)";
  auto r = instance::connect(dir(), "https://b.example", true, std::nullopt, keys.swap("new"), keys.restore());
  EXPECT_EQ(r, std::unexpected(*keys.fail_swap));
  // The key step comes before any change on disk, so when it fails there is nothing to undo: no
  // wipe, the same bytes in the file and no restore.
  ServerData::expect_untouched(dir());
  EXPECT_EQ(read_text(file()), R"({"url": "https://a.example"})");
  EXPECT_EQ(keys.log, std::vector<std::string>{"swap"});
}

TEST_F(InstanceDir, connect_that_cannot_write_the_file_puts_the_key_back_and_wipes_nothing) {
  struct Case {
    const char* address;
    std::optional<std::string> previous;
    // When set, putting the key back fails too. The error must then carry both texts, this one in
    // brackets at the end.
    std::optional<std::string> restore_failure;
  };
  const Case cases[] = {
      {"https://b.example", "old-key", std::nullopt},
      {"https://b.example", std::nullopt, std::nullopt},
      {"https://a.example", "old-key", "Platform secure storage failure: gone"},
  };
  for (const auto& c : cases) {
    ServerData::fill(dir());
    fs::remove_all(file());
    fs::create_directory(file());  // instance.json can be neither read nor replaced
    Keys keys;
    keys.stored = c.previous;
    keys.fail_restore = c.restore_failure;
    auto r = instance::connect(dir(), c.address, false, "https://a.example", keys.swap("new"), keys.restore());
    ASSERT_FALSE(r) << c.address;
    EXPECT_EQ(keys.log, (std::vector<std::string>{"swap", "restore " + c.previous.value_or("<none>")}));
    if (c.restore_failure) {
      EXPECT_TRUE(r.error().ends_with(" (" + *c.restore_failure + ")")) << r.error();
    } else {
      // Checked only when the restore worked. After a failed one the store still holds the new
      // key.
      EXPECT_EQ(keys.stored, c.previous);
    }
    // "new" is the key given to the swap. The message is meant to be shown, so no part of it may
    // contain the key.
    EXPECT_EQ(r.error().find("new"), std::string::npos) << "the key leaked into: " << r.error();
    // Holds for b.example as well, which differs from the bound server: the wipe must not start
    // before the new binding is written.
    ServerData::expect_untouched(dir());
  }
}

TEST_F(InstanceDir, disconnect_clears_key_data_override_and_binding) {
  ServerData::fill(dir());
  write_instance(R"({"url": "https://a.example", "kind": "redmine", "resolvedStatusId": 4, "x": [true]})");
  instance::set_current(true);
  Keys keys;
  ASSERT_TRUE(instance::disconnect(dir(), keys.remove()));
  EXPECT_EQ(keys.stored, std::nullopt);
  ServerData::expect_wiped(dir());
  // Goes further than forget, which keeps the resolved status: after this only keys that have
  // nothing to do with the server remain.
  EXPECT_EQ(read_json(file()), json::parse(R"({"x": [true]})").value());
  EXPECT_FALSE(instance::current());
  EXPECT_TRUE(instance::forgotten(dir()));
}

TEST_F(InstanceDir, disconnect_whose_delete_fails_changes_nothing) {
  ServerData::fill(dir());
  write_instance(R"({"url": "https://a.example"})");
  Keys keys;
  keys.fail_delete = "Couldn't access platform secure storage: no bus";
  // The key is deleted first and its error is passed on unchanged. The data and the binding are
  // touched only after that succeeds, so a failed disconnect leaves a working connection.
  EXPECT_EQ(instance::disconnect(dir(), keys.remove()), std::unexpected(*keys.fail_delete));
  ServerData::expect_untouched(dir());
  EXPECT_EQ(instance::load(dir()), "https://a.example");
}

// ---- Checking and connecting against real servers ------------------------------

// A loopback server that answers like the vendor flavour, or like a plain
// Redmine that lacks the vendor's API description, as each test sets it up.
class FakeTracker {
 public:
  // The handlers run on the server's own threads while the test changes and reads the answers, so
  // both sides take m_mutex. They are registered before the server starts.
  FakeTracker() {
    m_server.server().Get("/users/current.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      // Recorded before the status is looked at, so a key that the fake then rejects is listed
      // too.
      m_keys.push_back(req.get_header_value("X-Redmine-API-Key"));
      if (m_user_status != 200) {
        res.status = m_user_status;
        return;
      }
      json::Value user = json::parse(R"({"id": 5, "login": "vera", "firstname": "Vera", "lastname": "Velmo"})").value();
      if (m_calendar) user["working_time_calendar"] = *m_calendar;
      res.set_content(json::dump(json::Value{{"user", user}}), "application/json");
    });
    // this httplib routes HEAD to the GET handlers
    m_server.server().Get("/easy_swagger.yml", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      m_probes.push_back(req.method + " " + req.get_header_value("X-Redmine-API-Key"));
      res.status = m_probe_status;
    });
    m_server.start();
  }

  std::string url() const { return m_server.url(); }
  // The same form as instance::host gives for an address with a port that is not the default, so
  // it can be compared with the rejection texts.
  std::string host() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
  void answer_user(int status) { std::lock_guard lock(m_mutex); m_user_status = status; }
  void answer_probe(int status) { std::lock_guard lock(m_mutex); m_probe_status = status; }
  void send_calendar(json::Value calendar) { std::lock_guard lock(m_mutex); m_calendar = std::move(calendar); }
  std::vector<std::string> probes() { std::lock_guard lock(m_mutex); return m_probes; }
  std::vector<std::string> keys() { std::lock_guard lock(m_mutex); return m_keys; }

 private:
  std::mutex m_mutex;
  int m_user_status = 200;          // guarded by m_mutex
  int m_probe_status = 200;         // guarded by m_mutex
  std::optional<json::Value> m_calendar;  // guarded by m_mutex
  std::vector<std::string> m_probes, m_keys;  // guarded by m_mutex
  // Declared last, so it is destroyed first, before the mutex and the answers that its handlers
  // use.
  qv_test::FakeServer m_server;
};

TEST(Check, user_with_a_working_time_calendar_is_velmo_without_a_probe) {
  FakeTracker fake;
  // The hours arrive as the string "7.5" and are expected as the number 7.5.
  fake.send_calendar(json::parse(R"({"name": "PL", "default_working_hours": "7.5"})").value());
  auto r = instance::check(fake.url() + "/my/page", "vendor-key", english);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, instance::Kind::Velmo);
  EXPECT_EQ(r->user.login, "vera");
  ASSERT_TRUE(r->calendar);
  EXPECT_EQ(r->calendar->hours, 7.5);
  // A calendar in the user's answer settles the flavour, so the second request is saved and the
  // server sees the key once.
  EXPECT_TRUE(fake.probes().empty());
  EXPECT_EQ(fake.keys(), std::vector<std::string>{"vendor-key"});
}

TEST(Check, probe_decides_the_flavour) {
  FakeTracker fake;
  // The probe asks only whether the API description exists. A refusal with 401 or 403 still means
  // that something is there, so only 404 makes the server a plain Redmine.
  const std::pair<int, instance::Kind> cases[] = {{200, instance::Kind::Velmo},
                                                  {401, instance::Kind::Velmo},
                                                  {403, instance::Kind::Velmo},
                                                  {404, instance::Kind::Redmine}};
  for (const auto& [status, kind] : cases) {
    fake.answer_probe(status);
    auto r = instance::check(fake.url(), "vendor-key", english);
    ASSERT_TRUE(r) << status << ": " << r.error().message;
    EXPECT_EQ(r->kind, kind) << status;
    EXPECT_EQ(r->calendar, std::nullopt);
  }
  // One HEAD request for each of the four checks, so the description itself is not downloaded, and
  // each carries the key.
  EXPECT_EQ(fake.probes(), std::vector<std::string>(4, "HEAD vendor-key"));
}

TEST(Check, failures_become_rejections_naming_the_host_never_the_key) {
  struct Case {
    int user_status;
    int probe_status;
    Field field;
    std::string english, polish;
  };
  FakeTracker fake;
  const std::string h = fake.host();
  // Field tells which input to mark: 401 and 403 for the user blame the key, 404 the address. In
  // the last row the user is fine but the probe answers 500, which decides no flavour, so the
  // check fails instead of guessing one.
  const Case cases[] = {
      {401, 200, Field::Key, "That key was rejected", "Serwer odrzuca ten klucz"},
      {403, 200, Field::Key,
       h + " refused the key. Ask the admin to turn on Enable REST web service (Administration > Settings > API).",
       h + " odrzuca klucz. Poproś administratora o zaznaczenie „Uaktywnij usługę sieciową REST” (Administracja > "
           "Ustawienia > API)."},
      {404, 200, Field::Address, "Couldn't reach " + h + ". Check the address.",
       "Nie udało się połączyć z " + h + ". Sprawdź adres."},
      {200, 500, Field::Address, "Couldn't reach " + h + ". Check the address.",
       "Nie udało się połączyć z " + h + ". Sprawdź adres."},
  };
  for (const auto& c : cases) {
    fake.answer_user(c.user_status);
    fake.answer_probe(c.probe_status);
    // The whole message is compared, so a key that slipped into it would fail the test.
    EXPECT_EQ(instance::check(fake.url(), "secret-key-123", english),
              std::unexpected(Rejected{c.field, c.english}))
        << c.user_status << "/" << c.probe_status;
    EXPECT_EQ(instance::check(fake.url(), "secret-key-123", polish), std::unexpected(Rejected{c.field, c.polish}));
  }
}

TEST(Check, unreachable_or_bad_address_is_an_address_rejection) {
  // Refused by its scheme alone, with the same text that key_to_use gives for an address it cannot
  // read.
  EXPECT_EQ(instance::check("ftp://tracker.example", "k", english),
            std::unexpected(Rejected{Field::Address, "Check the server address"}));
  // Nothing listens on port 1 of the loopback.
  EXPECT_EQ(instance::check("http://127.0.0.1:1/issues", "k", english),
            std::unexpected(Rejected{Field::Address, "Couldn't reach 127.0.0.1:1. Check the address."}));
}

TEST(Check, real_redmine_is_plain_redmine) {
  // Provides redmine, with the address and the key used below.
  QV_REQUIRE_REDMINE(redmine);
  auto r = instance::check(redmine.url + "/projects", redmine.alice_key, english);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, instance::Kind::Redmine);
  EXPECT_EQ(r->user.login, "alice");
  EXPECT_EQ(instance::check(redmine.url, "0000000000000000000000000000000000000000", english),
            std::unexpected(Rejected{Field::Key, "That key was rejected"}));
}

// The set-api-key and server-change commands' sequence, with the real keyring:
// first the real Redmine, then a vendor server, then disconnect.
TEST(ConnectFlow, binds_switches_and_unbinds_with_the_keyring) {
  QV_REQUIRE_REDMINE(redmine);
  // The keyring is reached over the session bus. Without one the test is skipped, or fails where
  // the services are required, so that a missing bus cannot pass unnoticed there.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (qv_test::services_required()) FAIL() << "no session bus";
    GTEST_SKIP() << "no session bus (run under desktop-session)";
  }
  // Replaced before the first keyring call. With process id 4711 the name is
  // "qv-connect-test-4711", so two runs at the same time differ in it.
  setenv("USER", ("qv-connect-test-" + std::to_string(getpid())).c_str(), 1);
  secret::forget_key();
  qv_test::TempDir tmp;
  const fs::path dir = tmp.path();
  ServerData::fill(dir);

  // Chooses the key, tries it against the server and only then binds. A wrong address or a
  // rejected key therefore returns before the keyring or a file is changed.
  auto set_api_key = [&](const std::string& typed, const std::optional<std::string>& typed_key,
                         const std::optional<std::string>& bound) -> std::expected<instance::Checked, Rejected> {
    auto key = instance::key_to_use(dir, typed, typed_key, bound, english, secret::stored_key);
    if (!key) return std::unexpected(key.error());
    auto checked = instance::check(typed, *key, english);
    if (!checked) return checked;
    // Can be dereferenced: an address that does not normalise was already rejected above.
    const std::string address = *instance::normalize(typed);
    auto connected = instance::connect(
        dir, address, checked->kind == instance::Kind::Redmine, bound,
        [&] { return secret::swap_key(address, *key); }, secret::restore_key);
    // connect reports plain text, from the keyring or the file, that belongs to neither input, so
    // it is filed under General.
    if (!connected) return std::unexpected(Rejected{Field::General, connected.error()});
    return checked;
  };

  // Plain Redmine, key typed.
  const std::string redmine_address = *instance::normalize(redmine.url);
  auto first = set_api_key(redmine.url + "/my/page", redmine.alice_key, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->user.login, "alice");
  EXPECT_TRUE(instance::current());
  EXPECT_TRUE(instance::kind(dir));
  EXPECT_EQ(instance::load(dir), redmine_address);
  EXPECT_EQ(secret::get_key(redmine_address), redmine.alice_key);
  // The filled instance.json names no server and none is bound, so the first connect counts as no
  // change and the data stays.
  ServerData::expect_untouched(dir);

  // The same server again without a key: the stored key is reused.
  auto again = set_api_key(redmine.url, std::nullopt, redmine_address);
  ASSERT_TRUE(again) << again.error().message;
  ServerData::expect_untouched(dir);

  // Another server without a key: the stored key is not sent there.
  FakeTracker vendor;
  EXPECT_EQ(set_api_key(vendor.url(), std::nullopt, redmine_address),
            std::unexpected(Rejected{Field::Key, "Paste your API key"}));
  // Not a single request arrived: the missing key is noticed before anything is sent.
  EXPECT_TRUE(vendor.keys().empty());

  // Another server with its key: the old server's data goes.
  auto second = set_api_key(vendor.url(), "vendor-key", redmine_address);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->kind, instance::Kind::Velmo);
  EXPECT_FALSE(instance::current());
  // The fake's address is already in normal form, so it is stored exactly as typed.
  EXPECT_EQ(instance::load(dir), vendor.url());
  EXPECT_EQ(secret::get_key(vendor.url()), "vendor-key");
  ServerData::expect_wiped(dir);

  // The server-change command.
  ASSERT_TRUE(instance::disconnect(dir, []() -> std::expected<void, std::string> {
    if (auto d = secret::delete_key(); !d) return std::unexpected(secret::message(d.error()));
    return {};
  }));
  // Both halves of the binding are gone, the key from the keyring and the address from the file.
  EXPECT_EQ(secret::read_key(), std::nullopt);
  EXPECT_TRUE(instance::forgotten(dir));
}

}  // namespace
