// The search box query: which forms ask for one ticket by number, which are
// searched as title words, and which ask nothing at all.
#include <gtest/gtest.h>

#include "tracker/qv_client.hpp"
#include "tracker/tests/canned_server.hpp"

namespace qv_core::qv_client {
namespace {

// The tests compare nothing but the id, so one id/name pair fills project, tracker, status,
// priority and author alike.
std::string ticket(std::uint64_t id) {
  json::Value named = {{"id", 1}, {"name", "x"}};
  json::Value issue = {{"id", id},        {"project", named},  {"tracker", named},
                       {"status", named}, {"priority", named}, {"author", named},
                       {"subject", "s"},  {"created_on", "2025-01-06T09:00:00Z"},
                       {"updated_on", "2025-01-06T09:00:00Z"}};
  return json::Value{{"issue", issue}}.dump();
}

// The one hit is a wiki page, not a ticket. A search that meets it must come back empty, and
// without asking for number 4, since each case lists its requests exactly.
constexpr std::string_view k_no_hits = R"({"results":[{"id":4,"type":"wiki-page"}],"total_count":1})";

// Takes words that are already form-encoded and gives the request as `targets()` records it,
// method first. `substr(4)` cuts off "GET " and leaves the path under which an answer is
// registered.
std::string search_of(std::string_view encoded) {
  return fmt::format("GET /search.json?q={}&issues=1&titles_only=1&all_words=1&limit=50", encoded);
}

TEST(FindIssues, number_forms_ask_for_one_ticket_and_the_rest_are_searched_as_words) {
  qv_test::CannedServer server;
  server.answer("/issues/123.json", ticket(123));
  // One more than a `std::uint64_t` can hold, so all its digits do not make it a ticket number and
  // it is searched as words.
  const std::string too_big = "18446744073709551616";  // 2^64
  // Encoded forms, not what the user types: "1+2" answers the query "1 2", and "%23%23123" answers
  // "##123".
  for (std::string_view words : {std::string_view("-123"), std::string_view("12a"), std::string_view("%23abc"),
                                 std::string_view(too_big), std::string_view("1+2"), std::string_view("%23%23123")}) {
    server.answer(search_of(words).substr(4), std::string(k_no_hits));
  }
  struct Case {
    std::string query;
    std::vector<std::string> targets;
    std::vector<std::uint64_t> found;
  };
  // Blanks are trimmed at both ends, the Unicode ones U+00A0, U+2003 and U+3000 included. One
  // leading '#' or '+' may stand before the number. In "##123" a second '#' remains, so it is no
  // number, and the search gets the text with both signs.
  const Case cases[] = {
      {"", {}, {}},
      {"   \t ", {}, {}},
      {"#", {}, {}},
      {" # \u00a0", {}, {}},
      {"#123", {"GET /issues/123.json"}, {123}},
      {" 123 ", {"GET /issues/123.json"}, {123}},
      {"+123", {"GET /issues/123.json"}, {123}},
      {"# 123", {"GET /issues/123.json"}, {123}},
      {"\u3000123\u2003", {"GET /issues/123.json"}, {123}},
      {"-123", {search_of("-123")}, {}},
      {"12a", {search_of("12a")}, {}},
      {too_big, {search_of(too_big)}, {}},
      {"#abc", {search_of("%23abc")}, {}},
      {" #abc ", {search_of("%23abc")}, {}},
      {"1 2", {search_of("1+2")}, {}},
      {"##123", {search_of("%23%23123")}, {}},
  };
  auto client = QvClient::make(server.url(), "k");
  for (const Case& c : cases) {
    // Drops the requests of the case before, while the answers registered above must stay.
    server.clear();
    auto r = client->find_issues(std::string_view(c.query));
    ASSERT_TRUE(r.has_value()) << c.query << ": " << r.error().text();
    std::vector<std::uint64_t> found;
    for (const auto& i : *r) found.push_back(i.id);
    EXPECT_EQ(found, c.found) << c.query;
    EXPECT_EQ(server.targets(), c.targets) << c.query;
  }
}

TEST(FindIssues, a_missing_number_is_no_ticket_and_a_forbidden_one_fails) {
  qv_test::CannedServer server;
  // Only 7 has an answer here; 404 has none registered, and the client must read that reply as no
  // ticket rather than as an error.
  server.answer("/issues/7.json", "{}", 403);
  auto client = QvClient::make(server.url(), "k");
  auto missing = client->find_issues(std::string_view("#404"));
  ASSERT_TRUE(missing.has_value()) << missing.error().text();
  EXPECT_TRUE(missing->empty());
  auto hidden = client->find_issues(std::string_view("7"));
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error(), ApiError::Forbidden());
}

TEST(FindIssues, a_search_answer_without_its_keys_is_unexpected) {
  qv_test::CannedServer server;
  // The hit has an id but no type. The client can't tell whether it is a ticket, so the whole
  // answer fails instead of the hit being skipped, and the detail names the key.
  server.answer(search_of("tray").substr(4), R"({"results":[{"id":4}]})");
  auto r = QvClient::make(server.url(), "k")->find_issues(std::string_view("tray"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ApiError::Kind::Unexpected);
  EXPECT_NE(r.error().detail.find("type"), std::string::npos) << r.error().detail;
}

}  // namespace
}  // namespace qv_core::qv_client
