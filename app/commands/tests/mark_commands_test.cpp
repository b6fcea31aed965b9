// The user's marks on stored tickets: noted marks only for comments and
// mentions, shared with the companion's file with its extra keys kept, and
// never a file edit for a ticket the command then calls gone; read marks;
// pinned tickets waking the sync loop only for tickets not stored yet.
#include "commands/mark_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/tests/log_capture.hpp"
#include "commands/tests/command_fixture.hpp"
#include "state/server_commands.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace {

using namespace qv_tray_lib;
namespace json = qv_core::json;
namespace model = qv_core::model;
using Id = std::uint64_t;
using commands::Noted;

constexpr Id k_me = 6;
constexpr Id k_alice = 5;

model::Issue ticket(Id id, std::optional<Id> assignee, std::vector<model::Journal> journals = {}) {
  model::Issue i;
  i.id = id;
  i.project = {1, "Apollo"};
  i.tracker = {1, "Bug"};
  i.status = {1, "New"};
  i.priority = {2, "Normal"};
  i.author = {k_alice, "Alice Archer"};
  if (assignee) i.assigned_to = model::Named{*assignee, "Bob Baker"};
  i.subject = "Ticket " + std::to_string(id);
  i.created_on = "2025-01-06T09:00:00Z";
  i.updated_on = "2025-01-06T12:00:00Z";
  i.journals = std::move(journals);
  return i;
}

model::Journal note(Id id, const std::string& text) {
  model::Journal j;
  j.id = id;
  j.user = {k_alice, "Alice Archer"};
  j.notes = text;
  j.created_on = "2025-01-06T11:00:00Z";
  return j;
}

class Marks : public ::testing::Test {
 protected:
  // #1 assigned to bob, #2 with alice's mention of @bob, #3 with alice's comment.
  void SetUp() override {
    ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), "http://127.0.0.1:9", qv_core::instance::Kind::Redmine));
    auto store = m_app.state->store.lock();
    store->me = model::Me{k_me, "bob", "Bob Baker"};
    store->baseline_done = true;
    for (model::Issue i : {ticket(1, k_me), ticket(2, std::nullopt, {note(20, "@bob can you check?")}),
                           ticket(3, k_me, {note(30, "Looks fine to me.")})})
      store->issues[i.id] = store::IssueRecord{i, 0, 0};
    poll::recount(*store);
  }
  void TearDown() override { lang::POLISH = false; }

  std::filesystem::path accepted_file() const { return m_app.shared_dir() / "accepted.json"; }
  Id mark(Id id) { return m_app.state->store.lock()->issues.at(id).accepted_journal_id; }

  qv_test::CommandApp m_app;
};

TEST_F(Marks, only_a_comment_or_a_mention_can_be_marked_noted) {
  struct Case {
    Id id;
    bool polish;
    std::optional<std::string> error;
    Id mark;
  };
  const Case cases[] = {
      {1, false, "Only a comment or mention can be marked noted", 0},
      {1, true, "Tylko komentarz lub wzmiankę można oznaczyć jako przyjęte", 0},
      {2, false, std::nullopt, 20},
      {3, false, std::nullopt, 30},
      {8, false, "That ticket is no longer in your lists", 0},
      {8, true, "Tego zgłoszenia nie ma już na Twoich listach", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    lang::POLISH = c.polish;
    const auto file_before = qv_test::maybe::read_text(accepted_file());
    auto r = commands::set_accepted(*m_app.handle, c.id, Noted::yes);
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error));
      EXPECT_EQ(qv_test::maybe::read_text(accepted_file()), file_before) << "nothing written";
      EXPECT_EQ(mark(1), 0u);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->at("item").at("id"), c.id);
    EXPECT_EQ(r->at("item").at("accepted"), true);
    EXPECT_EQ(mark(c.id), c.mark);
    EXPECT_EQ(store::load(m_app.store_path()).issues.at(c.id).accepted_journal_id, c.mark) << "saved";
  }
  EXPECT_EQ(m_app.events(), (std::vector<std::string>{"snapshot", "snapshot"}));
  auto marks = m_app.state->accepted.map();
  ASSERT_TRUE(marks.has_value());
  EXPECT_EQ(*marks, (std::map<Id, Id>{{2, 20}, {3, 30}}));
  EXPECT_FALSE(m_app.state->store.lock()->needs_you.contains(2));
}

TEST_F(Marks, noting_twice_keeps_one_entry_with_the_other_writers_keys) {
  qv_test::write_text(accepted_file(),
                      R"({"version":1,"accepted":[{"issueId":2,"journalId":20,"by":"companion"},)"
                      R"({"issueId":77,"journalId":4,"note":"kept"}],"owner":"zedodo"})");
  for (int round = 0; round < 2; ++round) ASSERT_TRUE(commands::set_accepted(*m_app.handle, 2, Noted::yes).has_value());
  auto file = json::parse(qv_test::read_text(accepted_file()));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)["owner"], "zedodo");
  const json::Value& list = (*file)["accepted"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(), R"({"issueId":77,"journalId":4,"note":"kept"})") << "another ticket the store lacks stays";
  EXPECT_EQ(list[1].dump(), R"({"issueId":2,"journalId":20,"by":"companion"})");
}

TEST_F(Marks, taking_a_mark_back_edits_the_file_only_for_a_stored_ticket) {
  const std::string file = R"({"version":1,"accepted":[{"issueId":8,"journalId":80},{"issueId":2,"journalId":20}]})";
  qv_test::write_text(accepted_file(), file);
  // a ticket the store does not hold: "gone", and the companion's mark stays
  EXPECT_EQ(commands::set_accepted(*m_app.handle, 8, Noted::no), std::unexpected(std::string("That ticket is no longer in your lists")));
  EXPECT_EQ(qv_test::read_text(accepted_file()), file);
  EXPECT_TRUE(m_app.events().empty());

  ASSERT_TRUE(commands::set_accepted(*m_app.handle, 2, Noted::yes).has_value());
  auto back = commands::set_accepted(*m_app.handle, 2, Noted::no);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->at("item").at("accepted"), false);
  EXPECT_EQ(mark(2), 0u);
  EXPECT_TRUE(m_app.state->store.lock()->needs_you.contains(2));
  EXPECT_EQ(*m_app.state->accepted.map(), (std::map<Id, Id>{{8, 80}}));
  // never noted: taking the mark back still answers the detail
  EXPECT_TRUE(commands::set_accepted(*m_app.handle, 3, Noted::no).has_value());
}

TEST_F(Marks, a_file_that_cannot_be_edited_stops_taking_a_mark_back_but_not_setting_one) {
  ASSERT_TRUE(commands::set_accepted(*m_app.handle, 2, Noted::yes).has_value());
  qv_test::write_text(accepted_file(), "{not json");
  auto back = commands::set_accepted(*m_app.handle, 2, Noted::no);
  ASSERT_FALSE(back.has_value());
  EXPECT_FALSE(back.error().empty());
  EXPECT_EQ(mark(2), 20u) << "the stored mark stays";

  qv_test::LogCapture log;
  auto on = commands::set_accepted(*m_app.handle, 3, Noted::yes);
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_EQ(mark(3), 30u);
  EXPECT_NE(log.text().find("writing accept #3 to the shared file: "), std::string::npos) << log.text();
  EXPECT_EQ(qv_test::read_text(accepted_file()), "{not json");
}

TEST_F(Marks, read_marks_move_to_the_newest_journal_and_are_saved) {
  EXPECT_EQ(commands::mark_read(*m_app.handle, 2), json::Value(nullptr));
  EXPECT_EQ(store::load(m_app.store_path()).issues.at(2).last_seen_journal_id, 20u);
  EXPECT_EQ(store::load(m_app.store_path()).issues.at(3).last_seen_journal_id, 0u);
  EXPECT_EQ(commands::mark_read(*m_app.handle, 99), json::Value(nullptr)) << "an unknown id is no error";
  EXPECT_EQ(commands::mark_all_read(*m_app.handle), json::Value(nullptr));
  EXPECT_EQ(store::load(m_app.store_path()).issues.at(3).last_seen_journal_id, 30u);
  EXPECT_EQ(m_app.events(), (std::vector<std::string>{"snapshot", "snapshot", "snapshot"}));
  EXPECT_FALSE(m_app.state->sync_wake.pending());

  m_app.state->store.lock()->issues.clear();
  EXPECT_EQ(commands::mark_all_read(*m_app.handle), json::Value(nullptr)) << "an empty store";
  EXPECT_TRUE(store::load(m_app.store_path()).issues.empty());
}

TEST_F(Marks, pins_replace_the_set_and_wake_the_loop_only_for_tickets_not_stored) {
  ASSERT_TRUE(commands::base(*m_app.handle).has_value());
  const std::string saved = qv_test::read_text(m_app.store_path());
  EXPECT_EQ(commands::set_pinned(*m_app.handle, {1, 3, 1}), json::Value(nullptr));
  EXPECT_EQ(m_app.state->pinned_ids.get(), (std::set<Id>{1, 3}));
  EXPECT_FALSE(m_app.state->sync_wake.pending());
  EXPECT_EQ(commands::set_pinned(*m_app.handle, {2, 42}), json::Value(nullptr));
  EXPECT_EQ(m_app.state->pinned_ids.get(), (std::set<Id>{2, 42}));
  EXPECT_TRUE(m_app.state->sync_wake.pending());
  EXPECT_EQ(m_app.state->extras(), (std::set<Id>{2, 42}));
  m_app.state->sync_wake.wait_wall(std::chrono::seconds(0), {});
  EXPECT_EQ(commands::set_pinned(*m_app.handle, {}), json::Value(nullptr));
  EXPECT_TRUE(m_app.state->pinned_ids.get().empty());
  EXPECT_FALSE(m_app.state->sync_wake.pending());
  EXPECT_EQ(qv_test::read_text(m_app.store_path()), saved) << "pins are not saved";
}

TEST(MarksWithoutServer, every_mark_command_asks_for_a_server_and_changes_nothing) {
  qv_test::CommandApp app;
  app.state->store.lock()->issues[2] = store::IssueRecord{ticket(2, std::nullopt, {note(20, "@bob")}), 0, 0};
  const std::string connect = "Connect your API key first";
  EXPECT_EQ(commands::set_accepted(*app.handle, 2, Noted::yes).error(), connect);
  EXPECT_EQ(commands::set_accepted(*app.handle, 2, Noted::no).error(), connect);
  EXPECT_EQ(commands::mark_read(*app.handle, 2).error(), connect);
  EXPECT_EQ(commands::mark_all_read(*app.handle).error(), connect);
  EXPECT_EQ(commands::set_pinned(*app.handle, {2}).error(), connect);
  EXPECT_TRUE(app.state->pinned_ids.get().empty());
  EXPECT_EQ(app.state->store.lock()->issues.at(2).last_seen_journal_id, 0u);
  EXPECT_FALSE(std::filesystem::exists(app.store_path()));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Marks, the_window_reaches_the_marks_through_the_command_table) {
  m_app.context->desktop.spawn = nullptr;
  auto call = [&](const char* name, json::Value args) { return m_app.call(name, args); };
  EXPECT_EQ(call("set_accepted", {{"id", 2}, {"on", true}})->at("item").at("accepted"), true);
  EXPECT_EQ(call("mark_read", {{"id", 3}}), json::Value(nullptr));
  EXPECT_EQ(call("mark_all_read", json::Value::object()), json::Value(nullptr));
  EXPECT_EQ(call("set_pinned", {{"ids", {4, 5}}}), json::Value(nullptr));
  EXPECT_EQ(m_app.state->pinned_ids.get(), (std::set<Id>{4, 5}));
  EXPECT_EQ(call("set_pinned", {{"ids", {"4"}}}).error().rfind("invalid args `ids` for command `set_pinned`", 0), 0u);
}

}  // namespace
