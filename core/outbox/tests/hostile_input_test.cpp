// Hostile JSON as a broken or malicious server (or a damaged shared file)
// would send it, through the three roads it takes: the strict parser, a
// shared-file load, and the tracker client reading one issue from a loopback
// fake. Nothing may crash, stall or be taken as good data when it is not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/shared.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "calendar/calendar_file.hpp"
#include "outbox/accepted.hpp"
#include "tracker/instance.hpp"
#include "tracker/qv_client.hpp"
#include "tracker/tests/canned_server.hpp"

namespace qv_core {
namespace {

using namespace std::chrono_literals;

// Each road's time for its whole table row in an optimised build; reading a
// many-key object in quadratic time took 15-30 s there. Unoptimised builds run
// the parser about ten times slower.
#ifdef __OPTIMIZE__
constexpr int k_slowdown = 1;
#else
constexpr int k_slowdown = 10;
#endif
constexpr auto k_parse_time = 1s * k_slowdown;
constexpr auto k_road_time = 3s * k_slowdown;

constexpr std::size_t k_levels = 100'000;
constexpr int k_keys = 100'000;
constexpr std::string_view k_issue_target = "/issues/1.json?include=journals,attachments,relations,children";

// One record as text: `head` opens it, `fields` are its valid members, `tail`
// closes it; `listed` is a key the record reads.
struct Shape {
  std::string head, fields, tail, listed;
};

struct Hostile {
  std::string name;
  std::string (*make)(const Shape&);
  const char* error;  // a fragment of the failure; nullptr: reads as good data
};

std::string deep() { return std::string(k_levels, '[') + std::string(k_levels, ']'); }

std::string many_keys() {
  std::string out;
  for (int i = 0; i < k_keys; ++i) out += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return out;
}

const std::vector<Hostile>& hostile_cases() {
  static const std::vector<Hostile> cases = {
      {"100,000 levels, last member", [](const Shape& s) { return s.head + s.fields + ",\"x\":" + deep() + s.tail; },
       "nested too deeply"},
      {"100,000 levels, sibling after",
       [](const Shape& s) { return s.head + "\"x\":" + deep() + "," + s.fields + s.tail; }, "nested too deeply"},
      {"NUL before trailing garbage",
       [](const Shape& s) { return s.head + s.fields + s.tail + std::string("\0{garbage", 9); },
       "trailing characters"},
      {"100,000 keys", [](const Shape& s) { return s.head + many_keys() + s.fields + s.tail; }, nullptr},
      {"old marker spelling hides no repeat",
       [](const Shape& s) {
         return s.head + s.fields + ",\"\\u0000dup\":[]," + s.fields.substr(0, s.fields.find(',')) + s.tail;
       },
       "duplicate field"},
      {"old marker spelling invents no repeat",
       [](const Shape& s) { return s.head + "\"\\u0000dup\":[\"" + s.listed + "\"]," + s.fields + s.tail; }, nullptr},
  };
  return cases;
}

std::string valid_issue(std::string_view journals = "[]") {
  const std::string named = R"({"id":1,"name":"x"})";
  return R"("id":1,"project":)" + named + R"(,"tracker":)" + named + R"(,"status":)" + named +
         R"(,"priority":)" + named + R"(,"author":)" + named +
         R"(,"subject":"s","created_on":"2025-01-06T09:00:00Z","updated_on":"2025-01-06T09:00:00Z","journals":)" +
         std::string(journals);
}

TEST(HostileJson, parser_table) {
  const Shape shape{"{", R"("a":1,"b":[true])", "}", "a"};
  for (const auto& c : hostile_cases()) {
    const std::string text = c.make(shape);
    const auto start = std::chrono::steady_clock::now();
    auto v = json::parse(text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, k_parse_time) << c.name;
    if (!c.error) {
      ASSERT_TRUE(v) << c.name << ": " << v.error().message;
      EXPECT_EQ(v->at("a"), 1) << c.name;
      EXPECT_FALSE(json::is_duplicate(*v, "a")) << c.name;
      continue;
    }
    if (std::string_view(c.error) == "duplicate field") {  // the parser keeps it; the record refuses it
      ASSERT_TRUE(v) << c.name;
      EXPECT_TRUE(json::is_duplicate(*v, "a")) << c.name;
      continue;
    }
    ASSERT_FALSE(v) << c.name;
    EXPECT_NE(v.error().message.find(c.error), std::string::npos) << c.name << " -> " << v.error().message;
  }
}

class HostileFiles : public ::testing::Test {
 protected:
  qv_test::TempDir m_dir;
  std::filesystem::path file(std::string_view name) const { return shared::record_path(m_dir.path(), name); }
};

// The instance file keeps every key it does not know, so hostile values reach
// its writer too: a damaged file is set aside, a good one comes back whole.
TEST_F(HostileFiles, instance_file_table) {
  const Shape shape{"{", R"("url":"https://a.example","kind":"redmine")", "}", "url"};
  for (const auto& c : hostile_cases()) {
    const std::string text = c.make(shape);
    qv_test::write_text(file("instance"), text);
    std::filesystem::remove(shared::bad_path(file("instance")));
    const auto start = std::chrono::steady_clock::now();
    auto loaded = shared::load<instance::InstanceFile>(m_dir.path(), instance::k_record);
    auto stored = instance::store_server(m_dir.path(), "https://a.example", instance::Kind::Velmo);
    EXPECT_LT(std::chrono::steady_clock::now() - start, k_road_time) << c.name;
    ASSERT_TRUE(stored) << c.name << ": " << stored.error().text();
    const auto written = qv_test::read_text(file("instance"));
    if (c.error) {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_NE(loaded.error().message.find(c.error), std::string::npos) << c.name << " -> " << loaded.error().message;
      EXPECT_EQ(qv_test::read_text(shared::bad_path(file("instance"))), text) << c.name;
      EXPECT_EQ(written, "{\n  \"url\": \"https://a.example\"\n}") << c.name;
      continue;
    }
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
    EXPECT_EQ(loaded->url, "https://a.example") << c.name;
    EXPECT_FALSE(std::filesystem::exists(shared::bad_path(file("instance")))) << c.name;
    auto again = json::parse(written);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->size(), loaded->extra.size() + 1) << c.name;  // the kept keys, and "url"
  }
}

// The noted-comments file keeps the keys it does not know, at the top and in
// each entry: many of them load and are written back at once.
TEST_F(HostileFiles, noted_comments_file_with_many_kept_keys) {
  const std::string keys = many_keys();
  qv_test::write_text(file("accepted"), "{" + keys + R"("version":1,"accepted":[{)" + keys +
                                            R"("issueId":7,"journalId":3}]})");
  const accepted::Accepted noted(m_dir.path());
  const auto start = std::chrono::steady_clock::now();
  auto marks = noted.map();
  ASSERT_TRUE(marks) << marks.error().text();
  ASSERT_TRUE(noted.set(8, 4, [](accepted::Id) { return nullptr; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, k_road_time);
  EXPECT_EQ(marks->at(7), 3u);
  auto v = json::parse(qv_test::read_text(file("accepted")));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), static_cast<std::size_t>(k_keys) + 2);
  EXPECT_EQ(v->at("accepted").at(0).size(), static_cast<std::size_t>(k_keys) + 2);
}

// A failure stamp of any year reads and is written back as the same instant.
TEST_F(HostileFiles, calendar_instants_of_far_years_survive_an_edit) {
  for (const char* at : {"0001-01-01T00:00:00Z", "1677-01-01T00:00:00Z", "2262-12-31T23:59:59.500Z",
                         "2300-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    qv_test::write_text(file("calendar"),
                        std::string(R"({"holidays": "pl", "holidaysFailedOn": "2025-01-01", "holidaysFailedAt": ")") +
                            at + "\"}");
    ASSERT_TRUE(calendar::load_file(m_dir.path()).holidays_failed_at) << at;
    ASSERT_TRUE(calendar::remember_working_time(m_dir.path(), 8.0, std::nullopt)) << at;
    EXPECT_FALSE(std::filesystem::exists(shared::bad_path(file("calendar")))) << at;
    auto v = json::parse(qv_test::read_text(file("calendar")));
    ASSERT_TRUE(v) << at;
    EXPECT_EQ(v->at("holidaysFailedAt"), at);
  }
}

class HostileAnswers : public ::testing::Test {
 protected:
  static constexpr std::string_view k_key = "5f1e0c0ffee5ecret0123456789abcdef0123456";
  qv_test::CannedServer m_server;
  std::shared_ptr<qv_client::QvClient> m_client = qv_client::QvClient::make(m_server.url(), k_key);
};

TEST_F(HostileAnswers, issue_answer_table) {
  const Shape shape{"{\"issue\":{", valid_issue(), "}}", "subject"};
  for (const auto& c : hostile_cases()) {
    m_server.answer(std::string(k_issue_target), c.make(shape));
    const auto start = std::chrono::steady_clock::now();
    auto issue = m_client->issue_with_journals(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, k_road_time) << c.name;
    if (!c.error) {
      ASSERT_TRUE(issue) << c.name << ": " << issue.error().text();
      EXPECT_EQ(issue->subject, "s") << c.name;
      continue;
    }
    ASSERT_FALSE(issue) << c.name;
    EXPECT_EQ(issue.error().kind, qv_client::ApiError::Kind::Unexpected) << c.name;
    EXPECT_NE(issue.error().text().find(c.error), std::string::npos) << c.name << " -> " << issue.error().text();
  }
}

// Journals of far years order by their real instants: the newest is 9999's,
// and 4050 comes after 2025.
TEST_F(HostileAnswers, journals_of_far_years_keep_their_order) {
  const std::vector<std::string> years = {"2025-03-06T10:00:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z",
                                          "4050-03-06T10:00:00Z", "1677-01-01T00:00:00Z", "2262-12-31T00:00:00Z",
                                          "2300-01-01T00:00:00Z"};
  auto journals_of = [](const std::vector<std::string>& stamps) {
    std::string out = "[";
    for (std::size_t i = 0; i < stamps.size(); ++i)
      out += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1) +
             R"(,"user":{"id":2,"name":"o"},"created_on":")" + stamps[i] + "\"}";
    return out + "]";
  };
  m_server.answer(std::string(k_issue_target), "{\"issue\":{" + valid_issue(journals_of(years)) + "}}");
  auto issue = m_client->issue_with_journals(1);
  ASSERT_TRUE(issue) << issue.error().text();
  EXPECT_EQ(issue->changed_by_others(std::nullopt), "9999-12-31T23:59:59Z");
  m_server.answer(std::string(k_issue_target),
                  "{\"issue\":{" + valid_issue(journals_of({"4050-03-06T10:00:00Z", "2025-03-06T10:00:00Z"})) + "}}");
  issue = m_client->issue_with_journals(1);
  ASSERT_TRUE(issue) << issue.error().text();
  EXPECT_EQ(issue->changed_by_others(std::nullopt), "4050-03-06T10:00:00Z");
}

// A server that echoes the API key must not get it into an error text or the
// log (which feedback reports send on).
TEST_F(HostileAnswers, an_echoed_key_reaches_no_error_text_or_log_line) {
  const std::string key(k_key);
  const std::string head = key.substr(0, 12);
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"wrong type", R"({"issue":{"id":")" + key + R"("}})"},
      {"cut off in the key", R"({"issue":{"id":")" + key},
      {"bad literal", R"({"issue":)" + key + "}"},
      {"key as an id", R"({"issue":{"project":{"id":1,")" + key + R"(":2}}})"},
  };
  for (const auto& [name, body] : reads) {
    m_server.answer(std::string(k_issue_target), body);
    auto issue = m_client->issue_with_journals(1);
    ASSERT_FALSE(issue) << name;
    EXPECT_EQ(issue.error().text().find(head), std::string::npos) << name << " -> " << issue.error().text();
  }
  m_server.answer(std::string(k_issue_target), R"({"issue":{"id":")" + key + R"("}})");
  const auto read = m_client->issue_with_journals(1);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().text().find("<key>"), std::string::npos);

  model::IssueChange change;
  change.notes = "hello";
  // 403: the body is logged cut to 500 characters; the key straddles the cut
  m_server.answer("/issues/1.json", std::string(480, 'a') + " " + key + " tail", 403);
  qv_test::LogCapture log;
  auto forbidden = m_client->put_issue(1, change);
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().kind, qv_client::ApiError::Kind::Forbidden);
  EXPECT_NE(log.text().find("403 from /issues/1.json: aaa"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find(head), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("<key>"), std::string::npos) << log.text();
  // 422: the server's messages become the error text
  m_server.answer("/issues/1.json", R"({"errors":["Key )" + key + R"( is not allowed"]})", 422);
  auto refused = m_client->put_issue(1, change);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Key <key> is not allowed");
}

TEST(WithoutKey, replaces_every_occurrence_of_a_real_key_only) {
  EXPECT_EQ(qv_client::without_key("a 0123456789 b 01234567890123456789", "0123456789"), "a <key> b <key><key>");
  EXPECT_EQ(qv_client::without_key("Subject cannot be blank", "k"), "Subject cannot be blank");
  EXPECT_EQ(qv_client::without_key("no key here", ""), "no key here");
}

}  // namespace
}  // namespace qv_core
