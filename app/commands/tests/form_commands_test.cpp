// The forms' look-ups against a loopback tracker, with the key in the keyring
// (desktop-session): open statuses, the user's projects, the newest own time
// entry on a ticket, and the login for an @-mention.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analyses/logins.hpp"
#include "base/shared.hpp"
#include "commands/form_commands.hpp"
#include "commands/tests/connected_app.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "state/ui_lang.hpp"
#include "tracker/secret.hpp"

namespace {

using qv_test::SyncApp;
using qv_test::TrackerFake;
namespace commands = qv_tray_lib::commands;
namespace json = qv_core::json;

std::string entry(std::uint64_t id, std::optional<std::uint64_t> issue, std::string_view day,
                  std::string_view comments = "x") {
  return fmt::format(
      R"({{"id": {}, "project": {{"id": 1, "name": "P"}}, {} "user": {{"id": 6, "name": "Bob"}},
          "activity": {{"id": 9, "name": "Dev"}}, "hours": {}, "spent_on": "{}", "comments": "{}"}})",
      id, issue ? fmt::format(R"("issue": {{"id": {}}},)", *issue) : "", static_cast<double>(id) / 4, day, comments);
}

class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_KEYRING();
    m_keyring.emplace();
    ASSERT_TRUE(qv_core::secret::set_key(m_app.url(), "key-one"));
    m_app.route([this](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
      const auto path = qv_test::path_of(s.target);
      if (auto it = m_answers.find(path); it != m_answers.end()) return it->second(s.target);
      return std::nullopt;
    });
  }
  // The process keeps the last client and its open connections; letting it go
  // lets the fake server stop at once instead of after its keep-alive wait.
  void TearDown() override { (void)qv_core::qv_client::shared("http://127.0.0.1:9", "", false); }

  void answer(std::string path, int status, std::string body) {
    m_answers[std::move(path)] = [status, body = std::move(body)](const std::string&) {
      return TrackerFake::Reply{status, body};
    };
  }

  qv_test::ScopedLocale m_locale{"C"};
  std::optional<qv_test::OwnKeyring> m_keyring;
  std::map<std::string, std::function<TrackerFake::Reply(const std::string& target)>> m_answers;
  SyncApp m_app;
};

TEST_F(Forms, every_look_up_asks_for_a_key_first_and_makes_no_request) {
  (void)qv_core::secret::delete_key();
  qv_core::secret::forget_key();
  EXPECT_EQ(commands::list_statuses(*m_app.handle).error(), "Connect your API key first");
  EXPECT_EQ(commands::list_projects(*m_app.handle).error(), "Connect your API key first");
  EXPECT_EQ(commands::last_own_entry(*m_app.handle, 1).error(), "Connect your API key first");
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(commands::mention_login(*m_app.handle, 1).error(), "Najpierw podłącz klucz API");
  qv_tray_lib::lang::POLISH = false;
  EXPECT_TRUE(m_app.server().seen().empty());
}

TEST_F(Forms, open_statuses_come_in_the_servers_order_without_closed_ones) {
  answer("/issue_statuses.json", 200,
         R"({"issue_statuses": [{"id": 4, "name": "Feedback", "is_closed": false}, {"id": 5, "name": "Closed", "is_closed": true},
             {"id": 1, "name": "New"}]})");
  EXPECT_EQ(json::dump(*commands::list_statuses(*m_app.handle)), R"([{"id":4,"name":"Feedback"},{"id":1,"name":"New"}])");
  answer("/issue_statuses.json", 200, R"({"issue_statuses": [{"id": 5, "name": "Closed", "is_closed": true}]})");
  EXPECT_EQ(*commands::list_statuses(*m_app.handle), json::Value::array());
  answer("/issue_statuses.json", 403, "");
  EXPECT_EQ(commands::list_statuses(*m_app.handle).error(), "forbidden");
}

TEST_F(Forms, projects_come_by_name_in_lower_case_and_afresh_each_time) {
  answer("/users/current.json", 200,
         R"({"user": {"id": 6, "login": "bob", "memberships": [{"project": {"id": 3, "name": "beta"}},
             {"project": {"id": 1, "name": "Alpha"}}, {"project": {"id": 2, "name": "alpha"}}]}})");
  EXPECT_EQ(json::dump(*commands::list_projects(*m_app.handle)),
            R"([{"id":1,"name":"Alpha"},{"id":2,"name":"alpha"},{"id":3,"name":"beta"}])");
  answer("/users/current.json", 200, R"({"user": {"id": 6, "login": "bob"}})");
  EXPECT_EQ(*commands::list_projects(*m_app.handle), json::Value::array());
  EXPECT_EQ(m_app.asked("/users/current.json"), 2u);
}

TEST_F(Forms, the_newest_own_entry_on_the_ticket_is_picked_after_every_page) {
  // 150 entries: the first page's are older; the newest is on the second page
  m_answers["/time_entries.json"] = [](const std::string& target) {
    const bool second = target.find("offset=100") != std::string::npos;
    EXPECT_NE(target.find("user_id=me&issue_id=5"), std::string::npos) << target;
    std::string list;
    for (std::uint64_t id = second ? 101 : 1; id <= (second ? 150u : 100u); ++id) {
      if (!list.empty()) list += ",";
      list += entry(id, 5, id == 120 ? "2025-02-01" : "2025-01-01");
    }
    return TrackerFake::Reply{200, fmt::format(R"({{"time_entries": [{}], "total_count": 150, "limit": 100}})", list)};
  };
  EXPECT_EQ(json::dump(*commands::last_own_entry(*m_app.handle, 5)), R"({"hours":30.0,"spentOn":"2025-02-01","comments":"x"})");
}

TEST_F(Forms, the_last_entry_table) {
  struct Case {
    std::vector<std::string> entries;
    std::string want;
  };
  const Case cases[] = {
      {{}, "null"},
      {{entry(4, 5, "2025-01-06"), entry(3, 5, "2025-01-06")}, R"({"hours":1.0,"spentOn":"2025-01-06","comments":"x"})"},
      {{entry(8, 5, "2025-01-06", "   ")}, R"({"hours":2.0,"spentOn":"2025-01-06","comments":null})"},
      {{entry(8, 5, "2025-01-06", " a word ")}, R"({"hours":2.0,"spentOn":"2025-01-06","comments":" a word "})"},
      // entries of another ticket or of none are passed over
      {{entry(12, 6, "2025-03-01"), entry(16, std::nullopt, "2025-03-01"), entry(2, 5, "2025-01-01")},
       R"({"hours":0.5,"spentOn":"2025-01-01","comments":"x"})"},
  };
  for (const auto& c : cases) {
    std::string list;
    for (const auto& e : c.entries) list += (list.empty() ? "" : ",") + e;
    answer("/time_entries.json", 200,
           fmt::format(R"({{"time_entries": [{}], "total_count": {}}})", list, c.entries.size()));
    auto got = commands::last_own_entry(*m_app.handle, 5);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(json::dump(*got), c.want);
  }
}

TEST_F(Forms, a_mention_login_comes_from_the_directory_without_a_request_unless_someone_else_has_it) {
  ASSERT_TRUE(qv_core::logins::remember(m_app.shared_dir(), 8, "dave"));
  EXPECT_EQ(*commands::mention_login(*m_app.handle, 8), json::Value("dave"));
  EXPECT_TRUE(m_app.server().seen().empty());

  ASSERT_TRUE(qv_core::shared::write_file(m_app.shared_dir(), "people.json",
                                          R"([{"id": 9, "login": "dave", "name": "Other Dave"}])"));
  EXPECT_TRUE(commands::mention_login(*m_app.handle, 8)->is_null());
  EXPECT_FALSE(m_app.state->members.no_mail.contains(8));
  EXPECT_TRUE(m_app.server().seen().empty());
}

TEST_F(Forms, a_mention_login_is_guessed_from_the_mail_address_and_remembered) {
  answer("/users/current.json", 200,
         R"({"user": {"id": 6, "login": "Bob", "firstname": "Bob", "lastname": "B", "mail": " bob@example.net"}})");
  answer("/users/7.json", 200, R"({"user": {"id": 7, "login": "", "mail": "carol@example.net"}})");
  answer("/users/8.json", 200, R"({"user": {"id": 8}})");
  answer("/users/9.json", 404, "");
  EXPECT_EQ(*commands::mention_login(*m_app.handle, 7), json::Value("carol"));
  EXPECT_EQ(qv_core::logins::known(m_app.shared_dir()).at(7), "carol");
  EXPECT_TRUE(commands::mention_login(*m_app.handle, 8)->is_null());
  EXPECT_TRUE(commands::mention_login(*m_app.handle, 8)->is_null());
  EXPECT_EQ(m_app.asked("/users/8.json"), 1u) << "an id without mail is not asked for again";
  EXPECT_EQ(m_app.asked("/users/current.json"), 1u) << "the verdict is kept";
  EXPECT_EQ(commands::mention_login(*m_app.handle, 9).error(), "not found");
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(commands::mention_login(*m_app.handle, 9).error(), "Redmine zwraca błąd (not found)");
  qv_tray_lib::lang::POLISH = false;
}

}  // namespace
