// Runs against the real Secret Service of the session (desktop-session starts a
// throw-away gnome-keyring). Each test uses its own account name, so tests that
// run at the same time never meet.
#include "tracker/secret.hpp"

#include <unistd.h>

#include <libsecret/secret.h>

#include <atomic>
#include <string>

#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;

// How another program stores the same entry: its own schema name and one more attribute.
const SecretSchema& other_schema() {
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "org.example.OtherProgram";
    // Without flags libsecret matches the schema name as well, so a look-up through this schema
    // finds just the items stored under this name.
    out.flags = SECRET_SCHEMA_NONE;
    out.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[2] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[3] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list.
    out.attributes[4] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return s;
}

const SecretSchema& any_schema() {
  static const SecretSchema s = [] {
    SecretSchema out = other_schema();
    out.name = "org.example.Any";
    // Ignores the schema name when matching, so clearing reaches both the items stored by the code
    // under test and those stored under the other program's name.
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return out;
  }();
  return s;
}

GHashTable* other_attributes(const std::string& service, const std::string& app) {
  // The table frees its keys and values with g_free, so even literals are duplicated before they
  // go in. The caller owns the table and must unref it.
  GHashTable* t = g_hash_table_new_full(g_str_hash, (g_str_equal), g_free, g_free);
  g_hash_table_insert(t, g_strdup("target"), g_strdup("default"));
  g_hash_table_insert(t, g_strdup("service"), g_strdup(service.c_str()));
  // The account is read from the environment at this moment, so the fixture must have set USER
  // before any helper builds its attributes.
  g_hash_table_insert(t, g_strdup("username"), g_strdup(secret::account().c_str()));
  // Leaving `application` out widens the match: a search then finds items with any value for it or
  // none, which is what clear_all relies on.
  if (!app.empty()) g_hash_table_insert(t, g_strdup("application"), g_strdup(app.c_str()));
  return t;
}

void store_as_other_program(std::string_view service, const std::string& value, const std::string& app) {
  GHashTable* attrs = other_attributes(std::string(service), app);
  GError* err = nullptr;
  secret_password_storev_sync(&other_schema(), attrs, SECRET_COLLECTION_DEFAULT, "other", value.c_str(), nullptr,
                              &err);
  // Released before the assertion, because a failing ASSERT_EQ returns from the function at once.
  g_hash_table_unref(attrs);
  ASSERT_EQ(err, nullptr) << err->message;
}

std::optional<std::string> lookup_as_other_program(std::string_view service, const std::string& app) {
  GHashTable* attrs = other_attributes(std::string(service), app);
  // No error is asked for, so a failed look-up and a missing item both come back as nullopt.
  gchar* found = secret_password_lookupv_sync(&other_schema(), attrs, nullptr, nullptr);
  g_hash_table_unref(attrs);
  if (!found) return std::nullopt;
  // Copied first, since the buffer belongs to libsecret and is released by its own function on the
  // next line.
  std::string out = found;
  secret_password_free(found);
  return out;
}

void clear_all(std::string_view service) {
  GHashTable* attrs = other_attributes(std::string(service), "");
  secret_password_clearv_sync(&any_schema(), attrs, nullptr, nullptr);
  g_hash_table_unref(attrs);
}

std::string current_secret() {
  auto e = secret::entry(secret::k_service);
  EXPECT_TRUE(e.has_value());
  auto s = secret::get_secret(*e);
  // A failure comes back as its message in angle brackets, so one string comparison can check for
  // a value or for a particular error.
  return s ? *s : "<" + secret::message(s.error()) + ">";
}

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      // Where the services are required, a missing session bus is a failure instead of a skip, so
      // the tests cannot drop out unnoticed.
      if (qv_test::services_required()) FAIL() << "no session bus";
      GTEST_SKIP() << "no session bus (run under desktop-session)";
    }
    static std::atomic<int> counter{0};
    // The process id separates test programs running at the same time, and the counter separates
    // tests within one process: process 4711 would use qv-secret-test-4711-0, then
    // qv-secret-test-4711-1.
    const std::string user = "qv-secret-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    setenv("USER", user.c_str(), 1);
    unsetenv("USERNAME");
    // The key cache outlives a single test, so a key left by an earlier one could otherwise answer
    // here.
    secret::forget_key();
    m_active = true;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped or failed; without a session bus
    // there is nothing to clear.
    if (!m_active) return;
    // USER must still hold this test's account here, because the attributes to clear are built
    // from it.
    clear_all(secret::k_service);
    clear_all(secret::k_older_service);
    secret::forget_key();
  }
  // Writes straight to the entry and bypasses set_key, so the cache does not learn of the change.
  // The cache tests depend on that.
  void put(std::string_view service, std::string_view value) {
    auto e = secret::entry(service);
    ASSERT_TRUE(e.has_value());
    ASSERT_TRUE(secret::set_secret(*e, value).has_value());
  }

 private:
  bool m_active = false;
};

TEST(SecretAccount, comes_from_user_then_username_then_fallback) {
  struct Case {
    const char* user;
    const char* username;
    const char* expected;
  };
  // A null pointer means the variable is unset. The bytes ff fe are not valid UTF-8, and such a
  // USER is passed over as if it were missing.
  const Case cases[] = {
      {nullptr, nullptr, "qv-tray"},
      {"ann", "bob", "ann"},
      {nullptr, "bob", "bob"},
      {"\xff\xfe", "bob", "bob"},
      {"\xff\xfe", nullptr, "qv-tray"},
  };
  for (const auto& c : cases) {
    c.user ? setenv("USER", c.user, 1) : unsetenv("USER");
    c.username ? setenv("USERNAME", c.username, 1) : unsetenv("USERNAME");
    EXPECT_EQ(secret::account(), c.expected) << (c.user ? c.user : "-") << " / " << (c.username ? c.username : "-");
  }
}

TEST(SecretHint, last_four_code_points) {
  // Counting goes by code points, not bytes: the last key has 11 bytes and its hint is the final
  // 8, where four bytes would give just two letters. A key shorter than four is returned whole.
  const std::pair<std::string, std::string> cases[] = {
      {"abcdef", "cdef"},
      {"ab", "ab"},
      {"", ""},
      {"xyzó\xc5\x82\xc4\x85\xc4\x99", "ó\xc5\x82\xc4\x85\xc4\x99"},  // four two-byte letters
  };
  for (const auto& [key, hint] : cases) EXPECT_EQ(secret::key_hint(key), hint) << key;
}

TEST_F(SecretStore, key_round_trips_through_the_store) {
  ASSERT_TRUE(secret::set_key("https://a.example", "k-123").has_value());
  EXPECT_EQ(secret::read_key(), "k-123");
  EXPECT_EQ(secret::stored_key(), "k-123");
}

TEST_F(SecretStore, finds_and_replaces_an_item_another_program_wrote) {
  // The item carries a foreign schema name and an extra attribute, and must still be found by the
  // attributes both programs share.
  store_as_other_program(secret::k_service, "from-elsewhere", "other-app");
  EXPECT_EQ(secret::read_key(), "from-elsewhere");

  ASSERT_TRUE(secret::set_key("https://a.example", "replaced").has_value());
  // The other program's item took the new secret; no second item was created.
  EXPECT_EQ(lookup_as_other_program(secret::k_service, "other-app"), "replaced");
  // This also rules out a second item: two matches would make the read fail and give a bracketed
  // message instead of the value.
  EXPECT_EQ(current_secret(), "replaced");
}

TEST_F(SecretStore, two_matching_items_are_a_failure_and_no_key) {
  // The two items differ in `application`, so the second store does not overwrite the first, and
  // both match the same service and account.
  store_as_other_program(secret::k_service, "one", "app-1");
  store_as_other_program(secret::k_service, "two", "app-2");
  auto r = secret::read();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, secret::StoreError::Kind::ambiguous);
  EXPECT_TRUE(secret::message(r.error()).starts_with("Entry is matched by 2 credentials: "));
  EXPECT_EQ(secret::read_key(), std::nullopt);
  // Saving fails as well, since there is no telling which of the two items should be replaced.
  auto set = secret::set_key("https://a.example", "k");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().starts_with("Could not save the key in the system keychain (Entry is matched by 2"));
  EXPECT_EQ(set.error().find("\"k\""), std::string::npos);
}

TEST_F(SecretStore, older_entry_is_copied_once_unchanged) {
  put(secret::k_older_service, "  old key  ");
  auto r = secret::read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "  old key  ");
  // Reads the newer service directly, which shows that read() wrote the copy there with its spaces
  // intact; the check after it shows that the older entry was left in place.
  EXPECT_EQ(current_secret(), "  old key  ");
  auto older = secret::get_secret(*secret::entry(secret::k_older_service));
  EXPECT_EQ(older.value_or(""), "  old key  ");
}

TEST_F(SecretStore, blank_older_entry_is_no_key_and_writes_nothing) {
  put(secret::k_older_service, " \t ");
  EXPECT_EQ(secret::read_key(), std::nullopt);
  // Had the blank value been copied, this would return white space instead of the bracketed
  // message.
  EXPECT_EQ(current_secret(), "<No matching entry found in secure storage>");
}

TEST_F(SecretStore, nothing_stored_is_no_matching_entry) {
  auto r = secret::read();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(secret::message(r.error()), "No matching entry found in secure storage");
  EXPECT_EQ(secret::read_key(), std::nullopt);
}

TEST_F(SecretStore, deleted_key_hides_the_older_entry_for_good) {
  put(secret::k_older_service, "old");
  ASSERT_TRUE(secret::set_key("https://a.example", "new").has_value());
  ASSERT_TRUE(secret::delete_key().has_value());
  // Deleting writes a single space instead of removing the entry. With no entry at all, the next
  // read would fall back to the older one and bring "old" back.
  EXPECT_EQ(current_secret(), " ");
  EXPECT_EQ(secret::read_key(), std::nullopt);
  EXPECT_EQ(secret::get_key("https://a.example"), std::nullopt);
}

TEST_F(SecretStore, get_key_answers_from_the_cache_while_the_address_matches) {
  ASSERT_TRUE(secret::set_key("https://a.example", "first").has_value());
  put(secret::k_service, "second");  // changed behind the cache's back
  EXPECT_EQ(secret::get_key("https://a.example"), "first");
  // Another address misses the cache, so the store is read and "second" is now cached for
  // b.example. That is why the later "third" stays unseen until forget_key.
  EXPECT_EQ(secret::get_key("https://b.example"), "second");
  put(secret::k_service, "third");
  EXPECT_EQ(secret::get_key("https://b.example"), "second");
  secret::forget_key();
  EXPECT_EQ(secret::get_key("https://b.example"), "third");
  // The stored key itself survives forgetting.
  EXPECT_EQ(secret::read_key(), "third");
}

TEST_F(SecretStore, get_key_without_a_stored_key_caches_nothing) {
  EXPECT_EQ(secret::get_key("https://a.example"), std::nullopt);
  put(secret::k_service, "late");
  // The earlier miss must not be remembered: the key is found for the same address without a call
  // to forget_key.
  EXPECT_EQ(secret::get_key("https://a.example"), "late");
}

TEST_F(SecretStore, swap_and_restore_put_the_previous_key_back) {
  auto first = secret::swap_key("https://a.example", "one");
  ASSERT_TRUE(first.has_value());
  // The outer value says that the swap worked, the inner nullopt that no key was stored before.
  // Callers need the two apart in order to restore correctly.
  EXPECT_EQ(*first, std::nullopt);

  auto second = secret::swap_key("https://b.example", "two");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "one");
  EXPECT_EQ(secret::get_key("https://b.example"), "two");

  ASSERT_TRUE(secret::restore_key(*second).has_value());
  EXPECT_EQ(secret::get_key("https://b.example"), "one");  // the cache was emptied

  // Restoring "no key" leaves the same single space as a deletion, so it also reads as no key
  // afterwards.
  ASSERT_TRUE(secret::restore_key(std::nullopt).has_value());
  EXPECT_EQ(current_secret(), " ");
  EXPECT_EQ(secret::get_key("https://b.example"), std::nullopt);
}

}  // namespace
