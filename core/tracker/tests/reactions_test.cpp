// Reactions over the vendor's GraphQL endpoint, against a loopback fake: the
// request bodies byte for byte, answers with data, errors or both, the status
// codes, a slow and a refused server; the reaction text check and the views.
#include "tracker/reactions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/tests/test_support.hpp"
#include "tracker/instance.hpp"

namespace qv_core::reactions {
namespace {

using qv_client::ApiError;
using qv_client::QvClient;

// The vendor's endpoint: one canned status and body, every request recorded.
class GraphqlFake {
 public:
  GraphqlFake() {
    // The handler captures `this` and runs while the test's own thread calls `answer` and the
    // getters, so shared fields are touched under m_mutex.
    m_fake.server().Post("/graphql.json", [this](const httplib::Request& req, httplib::Response& res) {
      // The delay is copied out while the lock is held and slept after it is released. Sleeping
      // inside the locked block would make `answer` and the getters wait for as long as the slow
      // reply takes.
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(m_mutex);
        m_bodies.push_back(req.body);
        m_types.push_back(req.get_header_value("Content-Type"));
        m_keys.push_back(req.get_header_value("X-Redmine-API-Key"));
        res.status = m_status;
        res.set_content(m_body, "application/json");
        delay = m_delay;
      }
      std::this_thread::sleep_for(delay);
    });
    // The route is registered before the server starts, so the first request already finds it.
    m_fake.start();
  }
  // The canned answer stays in force until the next call and serves any number of requests.
  // Leaving out `delay` sets it back to zero, so a slow answer does not carry over to the next
  // one.
  void answer(int status, std::string body, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
    m_delay = delay;
  }
  // Returns a copy, in order of arrival, that later requests cannot change while a test compares
  // it. Nothing clears the list, so bodies pile up for the life of the fake.
  std::vector<std::string> bodies() {
    std::lock_guard lock(m_mutex);
    return m_bodies;
  }
  // Reads the latest request's header; an empty string also stands for no request so far.
  std::string content_type() {
    std::lock_guard lock(m_mutex);
    return m_types.empty() ? "" : m_types.back();
  }
  std::string key() {
    std::lock_guard lock(m_mutex);
    return m_keys.empty() ? "" : m_keys.back();
  }
  std::string url() const { return m_fake.url(); }

 private:
  std::mutex m_mutex;
  int m_status = 200;                 // guarded by m_mutex
  std::string m_body;                 // guarded by m_mutex
  std::chrono::milliseconds m_delay{};  // guarded by m_mutex
  std::vector<std::string> m_bodies, m_types, m_keys;  // guarded by m_mutex
  // Declared last and so destroyed first: the handler reaches the mutex and the vectors through
  // `this`, and they must outlive the server that calls it.
  qv_test::FakeServer m_fake;
};

class Reactions : public ::testing::Test {
 protected:
  // The instance flag lives outside the fixture, and one test sets it to true. Resetting it here
  // also covers a test that an ASSERT ends early; otherwise later tests would see the other
  // product name in their error texts.
  void TearDown() override { instance::set_current(false); }
  GraphqlFake m_fake;
  // Must stay below m_fake: members are initialised in order of declaration, and the URL comes
  // from the server that m_fake's constructor has started. The key is a distinctive text because
  // tests look for it in the header and in an echoed message.
  std::shared_ptr<QvClient> m_client = QvClient::make(m_fake.url(), "secret-key-0123456789");
};

TEST(ValidUnicode, accepts_code_points_in_lower_case_hex_and_refuses_the_rest) {
  const std::string eight = "2a-2a-2a-2a-2a-2a-2a-2a";
  // The pairs sit on both sides of each limit: two digits pass and one fails, 10ffff is the last
  // code point and 110000 is past it, eight groups pass and a ninth fails. d83d and dfff are
  // surrogates, which are no characters on their own. Dashes may stand only between groups, so a
  // leading, trailing or doubled one is refused.
  const std::pair<std::string, bool> cases[] = {
      {"1f44d", true},     {"1f44d-1f3fd", true}, {"23-20e3", true},  {eight, true},
      {"10ffff", true},    {"0a", true},          {"", false},        {"1F44D", false},
      {"7", false},        {"01f44d0", false},    {"1f44d-", false},  {"-1f44d", false},
      {"1f44d--1f3fd", false}, {"d83d", false},   {"dfff", false},    {"110000", false},
      {eight + "-2a", false},  {"1g44d", false},  {" 1f44d", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(valid_unicode(text), ok) << text;
}

TEST_F(Reactions, the_request_bodies_are_the_documents_with_string_ids) {
  // A null issue is enough for the call to succeed; this test is about what was sent. The fake
  // holds one answer at a time, so a fitting one is set before each of the three calls.
  m_fake.answer(200, R"({"data":{"issue":null}})");
  ASSERT_TRUE(m_client->journal_reactions(77));
  m_fake.answer(200, R"({"data":{"addEasyJournalReaction":{"easyReaction":{"id":"r9"},"errors":[]}}})");
  ASSERT_EQ(m_client->add_reaction(42, "1f44d"), "r9");
  m_fake.answer(200, R"({"data":{"removeEasyReaction":{"errors":null}}})");
  ASSERT_TRUE(m_client->remove_reaction("r9"));
  const std::vector<std::string> expected = {
      R"({"query":"query($id: ID!) { issue(id: $id) { journals { id reactionsEnabled easyReactions { id unicode user { id name } } } } }","variables":{"id":"77"}})",
      R"({"query":"mutation($journalId: ID!, $unicode: String!) { addEasyJournalReaction(journalId: $journalId, unicode: $unicode) { easyReaction { id } errors { attribute messages } } }","variables":{"journalId":"42","unicode":"1f44d"}})",
      R"({"query":"mutation($id: ID!) { removeEasyReaction(id: $id) { errors { attribute messages } } }","variables":{"id":"r9"}})",
  };
  // Comparing the whole list also shows that each call sent exactly one request. The numbers 77
  // and 42 must appear as the JSON strings "77" and "42", and a change in key order or spacing in
  // the documents fails here too.
  EXPECT_EQ(m_fake.bodies(), expected);
  EXPECT_EQ(m_fake.content_type(), "application/json");
  EXPECT_EQ(m_fake.key(), "secret-key-0123456789");
}

TEST_F(Reactions, answers_turn_into_errors_in_their_order_of_precedence) {
  struct Case {
    const char* label;
    int status;
    std::string body;
    ApiError expected;
  };
  // For 401, 403, 404 and 500 the status decides and the body is ignored, as the 403 with its own
  // message shows. A 422 takes its text from the body's errors and falls back to a general
  // sentence. With 200, `error` beats `errors`, a non-empty `errors` beats `data`, and an empty
  // list counts as no error. In the last case the client's own key is replaced in the message, so
  // "bad key " is followed by "<key>".
  const Case cases[] = {
      {"errors: the first one", 200, R"({"errors":[{"message":"A"},{"message":"B"}]})", ApiError::Refused("A")},
      {"error before errors", 200, R"({"error":{"message":"X"},"errors":[{"message":"A"}],"data":{}})", ApiError::Refused("X")},
      {"errors beside data", 200, R"({"data":{"issue":null},"errors":[{"message":"A"}]})", ApiError::Refused("A")},
      {"empty errors: the data", 200, R"({"data":"nope","errors":[]})", ApiError::Unexpected("invalid type: string \"nope\", expected struct Data")},
      {"no data", 200, R"({})", ApiError::Unexpected("invalid type: null, expected struct Data")},
      {"not json", 200, "<html>", ApiError::Unexpected("")},
      {"422 not json", 422, "<html>", ApiError::Refused("Velmo refused the change")},
      {"422 with data", 422, R"({"data":{"issue":null}})", ApiError::Refused("Velmo refused the change")},
      {"422 with errors", 422, R"({"errors":[{"message":"Journal is locked"}]})", ApiError::Refused("Journal is locked")},
      {"401", 401, "{}", ApiError::ApiKeyRejected()},
      {"403", 403, R"({"errors":[{"message":"no"}]})", ApiError::Forbidden()},
      {"404", 404, "{}", ApiError::NotFound()},
      {"500", 500, R"({"data":{"issue":null}})", ApiError::ServerStatus(500)},
      {"a message that echoes the key", 200, R"({"error":{"message":"bad key secret-key-0123456789"}})", ApiError::Refused("bad key <key>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_fake.answer(c.status, c.body);
    auto r = m_client->journal_reactions(1);
    ASSERT_FALSE(r.has_value());
    // Compared field by field rather than as whole errors, because one case has to leave `detail`
    // out. The label is turned into a std::string there so that the texts are compared and not the
    // pointers.
    EXPECT_EQ(r.error().kind, c.expected.kind);
    EXPECT_EQ(r.error().status, c.expected.status);
    // a reader's text for a body that is no JSON is the parser's own
    if (c.label != std::string("not json")) {
      EXPECT_EQ(r.error().detail, c.expected.detail);
    }
  }
  // The fallback sentence names the product according to the instance flag, so the same 422 now
  // reads differently. The empty body holds no errors, which is what leads to the fallback.
  instance::set_current(true);
  m_fake.answer(422, "");
  EXPECT_EQ(m_client->journal_reactions(1).error(), ApiError::Refused("Redmine refused the change"));
}

TEST_F(Reactions, journals_and_reactions_that_do_not_read_are_left_out) {
  m_fake.answer(200, R"({"data":{"issue":{"journals":[
      {"id":"10","reactionsEnabled":true,"easyReactions":[
          {"id":"a","unicode":"1f44d","user":{"id":"5","name":"Bob"}},
          {"id":"b","unicode":"1F44D","user":{"id":"5","name":"Bob"}},
          {"id":"c","unicode":"2764","user":null},
          {"id":"d","unicode":"2764","user":{"id":"x5","name":"Eve"}},
          {"id":"e","unicode":"2764","user":{"id":"+7"}}]},
      {"id":"gid://11","reactionsEnabled":true},
      {"id":"12","easyReactions":null},
      ["13", false, [["f", "1f600", ["6", "Carol"]]]]]}}})");
  auto journals = m_client->journal_reactions(3);
  ASSERT_TRUE(journals.has_value()) << journals.error().text();
  const std::vector<JournalReactions> expected = {
      {10, true, {{"a", "1f44d", "Bob", 5}, {"e", "2764", "", 7}}},
      {12, false, {}},
      {13, false, {{"f", "1f600", "Carol", 6}}},
  };
  EXPECT_EQ(*journals, expected);

  // `mine` comes from comparing user ids: with 5 as the signed-in user, Bob's reaction a is
  // marked, and those of users 7 and 6 are not.
  auto mine = views(*journals, 5);
  EXPECT_EQ(views_json(mine).dump(),
            R"([{"journalId":10,"enabled":true,"reactions":[{"id":"a","unicode":"1f44d","userId":5,"userName":"Bob","mine":true},)"
            R"({"id":"e","unicode":"2764","userId":7,"userName":"","mine":false}]},{"journalId":12,"enabled":false,"reactions":[]},)"
            R"({"journalId":13,"enabled":false,"reactions":[{"id":"f","unicode":"1f600","userId":6,"userName":"Carol","mine":false}]}])");
  // Without a known user there is nothing to compare with, so no reaction may be marked as the
  // user's own.
  for (const auto& v : views(*journals, std::nullopt))
    for (const auto& r : v.reactions) EXPECT_FALSE(r.mine);

  // A missing `reactionsEnabled` reads as false, as for journal 12 above, but a text in its place
  // fails the whole answer instead of dropping that one journal.
  m_fake.answer(200, R"({"data":{"issue":{"journals":[{"id":"10","reactionsEnabled":"yes"}]}}})");
  EXPECT_EQ(m_client->journal_reactions(3).error().kind, ApiError::Kind::Unexpected) << "a listed key of another type";
  // A `data` object without an issue is a valid empty result. This differs from an answer without
  // `data`, which is an error.
  m_fake.answer(200, R"({"data":{}})");
  EXPECT_EQ(m_client->journal_reactions(3), std::vector<JournalReactions>{}) << "no issue";
}

TEST_F(Reactions, adding_checks_the_text_first_and_reads_the_payload) {
  // The upper-case text is refused before any request goes out, and the message repeats the text
  // as it was given. The empty list of bodies proves that the fake was not reached.
  auto bad = m_client->add_reaction(42, "1F44D");
  EXPECT_EQ(bad.error(), ApiError::Refused("not a reaction: 1F44D"));
  EXPECT_TRUE(m_fake.bodies().empty()) << "nothing sent";

  struct Case {
    const char* label;
    std::string data;
    std::expected<std::string, ApiError> expected;
  };
  // An error in the payload wins even when a reaction comes with it. Messages are joined across
  // errors, so ["a","b"] and ["c"] give "a; b; c". An empty error list is no refusal, but without
  // a reaction there is no id to return, so the result is still an error.
  const Case cases[] = {
      {"created", R"({"easyReaction":{"id":"r1"}})", "r1"},
      {"errors and a reaction", R"({"easyReaction":{"id":"r1"},"errors":[{"attribute":"unicode","messages":["taken"]}]})",
       std::unexpected(ApiError::Refused("taken"))},
      {"messages joined", R"({"errors":[{"attribute":"x","messages":["a","b"]},{"messages":["c"]}]})",
       std::unexpected(ApiError::Refused("a; b; c"))},
      {"no messages", R"({"errors":[{"attribute":"x"}]})", std::unexpected(ApiError::Refused("Velmo refused the change"))},
      {"neither", R"({"errors":[]})", std::unexpected(ApiError::Unexpected("no reaction in the answer"))},
      {"no payload", "null", std::unexpected(ApiError::Unexpected("no reaction in the answer"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // `data` is spliced in as the value of the mutation's field, so "null" stands for a payload
    // that is null, not for a missing field.
    m_fake.answer(200, R"({"data":{"addEasyJournalReaction":)" + c.data + "}}");
    EXPECT_EQ(m_client->add_reaction(42, "1f44d"), c.expected);
  }
}

TEST_F(Reactions, removing_reads_the_payload_errors) {
  // A null payload confirms nothing and is an error, whereas the empty object below counts as
  // success: a removal has no id to hand back, so the absence of errors is enough.
  m_fake.answer(200, R"({"data":{"removeEasyReaction":null}})");
  EXPECT_EQ(m_client->remove_reaction("r1").error(), ApiError::Unexpected("no removal in the answer"));
  m_fake.answer(200, R"({"data":{"removeEasyReaction":{"errors":[{"messages":["not yours"]}]}}})");
  EXPECT_EQ(m_client->remove_reaction("r1").error(), ApiError::Refused("not yours"));
  m_fake.answer(200, R"({"data":{"removeEasyReaction":{}}})");
  EXPECT_TRUE(m_client->remove_reaction("r1").has_value());
}

TEST(ReactionErrors, a_refused_connection_is_unreachable_and_a_slow_server_a_network_error) {
  std::string closed;
  {
    // The server is started to obtain a real loopback address and destroyed at the end of the
    // block, so nothing listens there when the client connects.
    qv_test::FakeServer gone;
    gone.start();
    closed = gone.url();
  }
  auto refused_conn = QvClient::make(closed, "k")->journal_reactions(1);
  ASSERT_FALSE(refused_conn.has_value());
  EXPECT_EQ(refused_conn.error().kind, ApiError::Kind::Unreachable);
  EXPECT_EQ(refused_conn.error().detail.find(": "), std::string::npos) << "no causes appended: " << refused_conn.error().detail;

  GraphqlFake slow;
  // The answer comes after 1500 ms, the client gives up after 300 ms, and the limit checked is
  // 1400 ms. Staying below it shows that the client did not wait for the answer. The connection
  // itself worked, hence Network and not Unreachable.
  slow.answer(200, R"({"data":{"issue":null}})", std::chrono::milliseconds(1500));
  auto client = QvClient::with_timeout(slow.url(), "k", std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  auto r = client->journal_reactions(1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
}

TEST(PayloadErrors, no_list_or_an_empty_one_is_no_refusal) {
  EXPECT_EQ(refused(std::nullopt), std::nullopt);
  EXPECT_EQ(refused(std::vector<PayloadError>{}), std::nullopt);
  // The middle error has no messages and must not leave an empty piece between the separators.
  EXPECT_EQ(refused(std::vector<PayloadError>{{{"a", "b"}}, {{}}, {{"c"}}}), ApiError::Refused("a; b; c"));
}

TEST(Added, the_new_reaction_is_the_users_own_even_without_a_user) {
  // The view is built from the arguments alone, without a server. It shows the name "Bob", not the
  // login "bob"; with no user the id becomes 0 and the name empty, yet `mine` stays true.
  EXPECT_EQ(added("r1", "1f44d", model::Me{5, "bob", "Bob"}), (ReactionView{"r1", "1f44d", 5, "Bob", true}));
  EXPECT_EQ(added("r1", "1f44d", std::nullopt).to_json().dump(),
            R"({"id":"r1","unicode":"1f44d","userId":0,"userName":"","mine":true})");
}

}  // namespace
}  // namespace qv_core::reactions
