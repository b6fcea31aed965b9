// The reaction commands: against a loopback fake of the vendor's GraphQL
// endpoint (views with the user's own marked, the wrapped failure texts in
// both languages) and against the real Redmine, which has no such endpoint.
#include "commands/reaction_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "commands/tests/connected_app.hpp"
#include "state/command_context.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"

namespace {

using namespace qv_tray_lib;
namespace json = qv_core::json;
namespace model = qv_core::model;

TEST(ReactionsWithoutKey, every_command_asks_for_a_key_before_any_check) {
  qv_test::CommandApp app;
  EXPECT_EQ(commands::reactions(*app.handle, 1).error(), "Connect your API key first");
  // The text is no valid reaction, yet the answer is about the key: the key is checked first.
  EXPECT_EQ(commands::add_reaction(*app.handle, 1, "NOT A REACTION").error(), "Connect your API key first");
  lang::POLISH = true;
  EXPECT_EQ(commands::remove_reaction(*app.handle, "r1").error(), "Najpierw podłącz klucz API");
  // There is no fixture here to put the language back, so the test does it itself.
  lang::POLISH = false;
}

// Runs the commands against a local server that records each request body and replies with
// whatever answer() set last. A test sets a reply, calls a command, and checks both the result and
// how many requests went out.
class VendorReactions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called on the server's side while the test runs on its own thread, so the reply and the
    // recorded bodies are touched under the mutex.
    m_fake.server().Post("/graphql.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      m_bodies.push_back(req.body);
      res.status = m_status;
      res.set_content(m_body, "application/json");
    });
    m_fake.start();
    QV_REQUIRE_KEYRING();
    m_keyring.emplace();
    ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), m_fake.url(), qv_core::instance::Kind::Velmo));
    // The key is filed under the same address as the server stored above; the two must agree for
    // the commands to find it.
    ASSERT_TRUE(qv_core::secret::set_key(m_fake.url(), "vendor-key"));
  }
  // Tests switch the language in the middle, and an ASSERT may leave them before they switch it
  // back.
  void TearDown() override { lang::POLISH = false; }

  // The reply stays in force until the next call, so one body can serve several commands in a row.
  void answer(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
  }
  std::size_t requests() {
    std::lock_guard lock(m_mutex);
    return m_bodies.size();
  }
  // Id 5 is the one the replies carry as the text "5"; matching it is what marks a reaction as the
  // user's own.
  void sign_in() { m_app.state->store.lock()->me = model::Me{5, "alice", "Alice Archer"}; }

  std::mutex m_mutex;
  int m_status = 200;                // guarded by m_mutex
  std::string m_body;                // guarded by m_mutex
  std::vector<std::string> m_bodies;  // guarded by m_mutex
  // Declared after the mutex and the fields its handler uses, so it is destroyed before them and
  // no late request can reach a dead member.
  qv_test::FakeServer m_fake;
  qv_test::CommandApp m_app;
  // Optional, so that it is created in SetUp after the keyring check and not together with the
  // fixture.
  std::optional<qv_test::OwnKeyring> m_keyring;
};

TEST_F(VendorReactions, reactions_are_listed_added_and_removed_without_storing_anything) {
  sign_in();
  // Binding comes before the file is read, so whatever it saves is already in the text compared at
  // the end.
  ASSERT_TRUE(commands::client(*m_app.handle).has_value()) << "bound";
  const std::string saved = qv_test::read_text(m_app.store_path());
  // Ids arrive as text and leave as numbers, "41" becoming 41. Journal 42 has no
  // `reactionsEnabled` and no list, which must read as disabled with no reactions.
  answer(200, R"({"data":{"issue":{"journals":[{"id":"41","reactionsEnabled":true,"easyReactions":[
      {"id":"r1","unicode":"1f44d","user":{"id":"5","name":"Alice Archer"}},
      {"id":"r2","unicode":"2764","user":{"id":"6","name":"Bob Baker"}}]},{"id":"42"}]}}})");
  auto listed = commands::reactions(*m_app.handle, 9);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->dump(),
            R"([{"journalId":41,"enabled":true,"reactions":[{"id":"r1","unicode":"1f44d","userId":5,"userName":"Alice Archer","mine":true},)"
            R"({"id":"r2","unicode":"2764","userId":6,"userName":"Bob Baker","mine":false}]},{"journalId":42,"enabled":false,"reactions":[]}])");

  answer(200, R"({"data":{"addEasyJournalReaction":{"easyReaction":{"id":"r3"},"errors":null}}})");
  // The reply carries nothing but the new id, r3. The code point comes from the call, and the
  // user's id and name from the signed-in user.
  auto added = commands::add_reaction(*m_app.handle, 42, "1f389");
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->dump(), R"({"id":"r3","unicode":"1f389","userId":5,"userName":"Alice Archer","mine":true})");

  // An empty error list means success, just as the null in the reply before it does.
  answer(200, R"({"data":{"removeEasyReaction":{"errors":[]}}})");
  EXPECT_EQ(commands::remove_reaction(*m_app.handle, "r3"), json::Value(nullptr));
  // One request for each command: binding sends none to this endpoint, and neither change is
  // followed by a fresh listing.
  EXPECT_EQ(requests(), 3u);
  EXPECT_TRUE(m_app.events().empty());
  EXPECT_EQ(qv_test::read_text(m_app.store_path()), saved);
}

TEST_F(VendorReactions, without_a_signed_in_user_nothing_is_mine_but_an_added_reaction_is) {
  // The reaction belongs to user 5, but nobody is signed in to compare with, so it is not marked
  // as the user's own.
  answer(200, R"({"data":{"issue":{"journals":[{"id":"41","easyReactions":[{"id":"r1","unicode":"1f44d","user":{"id":"5"}}]}]}}})");
  EXPECT_EQ(commands::reactions(*m_app.handle, 9)->at(0).at("reactions").at(0).at("mine"), false);
  answer(200, R"({"data":{"addEasyJournalReaction":{"easyReaction":{"id":"r3"}}}})");
  // Without a signed-in user the id falls back to 0 and the name to empty text. `mine` is still
  // true, because whoever added it is the one asking.
  EXPECT_EQ(commands::add_reaction(*m_app.handle, 41, "1f44d")->dump(),
            R"({"id":"r3","unicode":"1f44d","userId":0,"userName":"","mine":true})");
}

TEST_F(VendorReactions, failures_are_worded_per_command_in_the_window_language) {
  struct Case {
    const char* label;
    int status;
    std::string body;
    std::string list_en, add_en, remove_en, add_pl;
  };
  // Each body is sent to all three commands. In the last case listing sees a null issue and
  // succeeds, adding joins the messages "a" and "b" into "a; b", and removing meets an error
  // without messages and falls back to a general refusal.
  const Case cases[] = {
      {"server error", 500, "{}", "server error 500", "The reaction wasn't added: server error 500",
       "The reaction wasn't removed: server error 500", "Nie udało się dodać reakcji: Velmo zwraca błąd (server error 500)"},
      {"key rejected", 401, "{}", "api key rejected", "The reaction wasn't added: api key rejected",
       "The reaction wasn't removed: api key rejected", "Nie udało się dodać reakcji: Velmo odrzuca klucz API"},
      {"graphql error", 200, R"({"errors":[{"message":"Journal is locked"}]})", "Journal is locked",
       "The reaction wasn't added: Journal is locked", "The reaction wasn't removed: Journal is locked",
       "Nie udało się dodać reakcji: Journal is locked"},
      {"payload errors", 200,
       R"({"data":{"addEasyJournalReaction":{"errors":[{"messages":["a","b"]}]},"removeEasyReaction":{"errors":[{"attribute":"id"}]},"issue":null}})",
       "", "The reaction wasn't added: a; b", "The reaction wasn't removed: Velmo refused the change",
       "Nie udało się dodać reakcji: a; b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    answer(c.status, c.body);
    auto listed = commands::reactions(*m_app.handle, 9);
    // An empty text stands for a listing that succeeds.
    if (c.list_en.empty()) {
      EXPECT_TRUE(listed.has_value());
    } else {
      EXPECT_EQ(listed, std::unexpected(c.list_en));
    }
    EXPECT_EQ(commands::add_reaction(*m_app.handle, 41, "1f44d"), std::unexpected(c.add_en));
    EXPECT_EQ(commands::remove_reaction(*m_app.handle, "r1"), std::unexpected(c.remove_en));
    lang::POLISH = true;
    EXPECT_EQ(commands::add_reaction(*m_app.handle, 41, "1f44d"), std::unexpected(c.add_pl));
    lang::POLISH = false;
  }

  // From here on the texts are refused before sending, so the count must not move. Upper case is
  // refused too: "1F44D" fails where "1f44d" is accepted.
  const std::size_t before = requests();
  EXPECT_EQ(commands::add_reaction(*m_app.handle, 41, "1F44D"), std::unexpected(std::string("The reaction wasn't added: not a reaction: 1F44D")));
  lang::POLISH = true;
  EXPECT_EQ(commands::add_reaction(*m_app.handle, 41, "x"), std::unexpected(std::string("Nie udało się dodać reakcji: not a reaction: x")));
  lang::POLISH = false;
  // a text of any length is quoted by its start only, always as text
  struct Long {
    std::string unicode, quoted;
  };
  // Ten million letters are cut to 40 and an ellipsis. In the second text the byte FF is not valid
  // UTF-8 and becomes one U+FFFD, which counts towards the 40, so 39 letters follow it.
  const Long longs[] = {
      {std::string(10'000'000, 'x'), std::string(40, 'x') + "…"},
      {"\xff" + std::string(100, 'y'), "\uFFFD" + std::string(39, 'y') + "…"},
  };
  for (const Long& l : longs) {
    EXPECT_EQ(commands::add_reaction(*m_app.handle, 41, l.unicode),
              std::unexpected("The reaction wasn't added: not a reaction: " + l.quoted));
  }
  EXPECT_EQ(requests(), before) << "nothing sent for a text that is no reaction";
  EXPECT_TRUE(m_app.events().empty());
}

TEST_F(VendorReactions, the_window_reaches_them_through_the_command_table) {
  m_app.context->desktop.spawn = nullptr;
  auto call = [&](const char* name, json::Value args) { return m_app.call(name, args); };
  answer(200, R"({"data":{"issue":{"journals":[{"id":"41"}]}}})");
  EXPECT_EQ(call("reactions", {{"issueId", 9}})->dump(), R"([{"journalId":41,"enabled":false,"reactions":[]}])");
  answer(200, R"({"data":{"addEasyJournalReaction":{"easyReaction":{"id":"r3"}}}})");
  EXPECT_EQ(call("add_reaction", {{"journalId", 41}, {"unicode", "1f44d"}})->at("id"), "r3");
  // A reply with no `errors` key at all counts as success as well.
  answer(200, R"({"data":{"removeEasyReaction":{}}})");
  EXPECT_EQ(call("remove_reaction", {{"id", "r3"}}), json::Value(nullptr));
  // Finding the text at position 0 checks that the error starts with it. The number 3 is refused,
  // not converted, although journal ids are numbers.
  EXPECT_EQ(call("remove_reaction", {{"id", 3}}).error().rfind("invalid args `id` for command `remove_reaction`", 0), 0u)
      << "a reaction's id is text";
}

TEST(RedmineReactions, plain_redmine_has_no_endpoint_and_answers_not_found) {
  QV_REQUIRE_REDMINE(redmine);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::CommandApp app;
  qv_test::connect(app, redmine.url, redmine.bob_key);
  // Read after connecting, so that what connecting itself stored and emitted is in both baselines.
  const auto saved = qv_test::read_text(app.store_path());
  const auto events = app.events();

  // Listing passes the bare error on in English, while adding and removing put their own sentence
  // in front. The ids do not matter, since the endpoint itself is what is not found.
  EXPECT_EQ(commands::reactions(*app.handle, 1), std::unexpected(std::string("not found")));
  EXPECT_EQ(commands::add_reaction(*app.handle, 2, "1f44d"), std::unexpected(std::string("The reaction wasn't added: not found")));
  EXPECT_EQ(commands::remove_reaction(*app.handle, "1"), std::unexpected(std::string("The reaction wasn't removed: not found")));
  lang::POLISH = true;
  // In Polish the listing error is wrapped too, with the name of the server's kind in front.
  EXPECT_EQ(commands::reactions(*app.handle, 1), std::unexpected(std::string("Redmine zwraca błąd (not found)")));
  lang::POLISH = false;
  EXPECT_EQ(qv_test::read_text(app.store_path()), saved) << "nothing stored";
  EXPECT_EQ(app.events(), events) << "nothing emitted";
}

}  // namespace
