// Reading tickets: opening stored and unstored tickets, subtasks, the search
// box and the marks, against the loopback Redmine as bob (tickets made by
// alice for each test); the vendor's sprints and a full first page of
// children against a loopback fake; and what each answers without a key.
#include "commands/ticket_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>

#include "commands/mark_commands.hpp"
#include "commands/tests/connected_app.hpp"
#include "state/snapshot.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"
#include "tracker/tests/redmine_api.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using namespace qv_tray_lib;
namespace json = qv_core::json;
namespace model = qv_core::model;
namespace dates = qv_core::dates;
using qv_core::http::Method;
using qv_core::qv_client::QvClient;
using Id = std::uint64_t;

// Keeps the order of the rows, so comparing the result with a list also checks how the command
// sorted them.
std::vector<Id> ids_of(const json::Value& rows) {
  std::vector<Id> out;
  for (const auto& r : rows) out.push_back(r.at("id").get<Id>());
  return out;
}

// ---- Without a key ---------------------------------------------------------------

TEST(TicketCommandsWithoutKey, each_asks_for_a_key_or_answers_what_needs_none) {
  qv_test::CommandApp app;
  for (bool polish : {false, true}) {
    lang::POLISH = polish;
    const std::string connect = polish ? "Najpierw podłącz klucz API" : "Connect your API key first";
    // No ticket is stored, so opening one would take a request, and that needs the key.
    EXPECT_EQ(commands::open_issue(*app.handle, 5).error(), connect);
    EXPECT_EQ(commands::get_subtasks(*app.handle, 5).error(), connect);
    EXPECT_EQ(commands::find_tickets(*app.handle, "#5").error(), connect);
    // nobody signed in: nothing to offer, and no key needed for that
    EXPECT_EQ(commands::up_for_grabs(*app.handle), json::Value::array());
  }
  lang::POLISH = false;
  // signed in, but no sprint is current: still no request, yet the key is asked for
  app.state->store.lock()->me = model::Me{6, "bob", "Bob Baker"};
  EXPECT_EQ(commands::up_for_grabs(*app.handle).error(), "Connect your API key first");
  // An open that failed for want of a key must not leave its id among the opened tickets.
  EXPECT_TRUE(app.state->opened_ids.get().empty());
}

// ---- The vendor's server on loopback ---------------------------------------------

json::Value issue_json(Id id, json::Value extra = json::Value::object()) {
  json::Value named = {{"id", 1}, {"name", "x"}};
  json::Value v = {{"id", id},        {"project", named},  {"tracker", named},
                   {"status", named}, {"priority", named}, {"author", named},
                   {"subject", "Ticket " + std::to_string(id)}, {"created_on", "2025-01-06T09:00:00Z"},
                   {"updated_on", "2025-01-06T09:00:00Z"}};
  // Extra keys are added or replace a whole top-level value, with no deep merge. Passing a status
  // with id 5 drops the default status entirely.
  for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
  return v;
}

// The total is given separately from the rows, so a page can announce more tickets than it holds,
// as with 100 rows out of 102.
std::string page(const std::vector<json::Value>& issues, std::uint64_t total) {
  json::Value list = json::Value::array();
  for (const auto& i : issues) list.push_back(i);
  return json::Value{{"issues", list}, {"total_count", total}}.dump();
}

// Runs the commands against a fake that answers by exact request target, query string included. A
// request worded differently from what a test registered gets a 404, so the registered targets
// also check what the commands send. User 6 is signed in, and the key is stored under the fake's
// address.
class VendorTickets : public ::testing::Test {
 protected:
  using Reply = qv_test::TrackerFake::Reply;

  void SetUp() override {
    QV_REQUIRE_KEYRING();
    // The test's own keyring has to be in place before set_key below, which stores the key for the
    // fake's address.
    m_keyring.emplace();
    ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), m_fake.url(), qv_core::instance::Kind::Velmo));
    ASSERT_TRUE(qv_core::secret::set_key(m_fake.url(), "vendor-key"));
    m_app.state->store.lock()->me = model::Me{6, "bob", "Bob Baker"};
  }
  void TearDown() override { lang::POLISH = false; }

  // Registering a target again replaces its reply. The tests use this to turn a request that
  // worked into a failing one halfway through.
  void answer(const std::string& target, std::string body, int status = 200) {
    std::lock_guard lock(m_mutex);
    m_answers[target] = Reply{status, std::move(body)};
  }
  std::vector<std::string> targets() { return m_fake.targets(); }

  // The mutex and the answers are declared before the fake because its handler uses both. They are
  // therefore destroyed after it, and a late request never finds them gone.
  std::mutex m_mutex;
  std::map<std::string, Reply> m_answers;  // guarded by m_mutex
  qv_test::TrackerFake m_fake{[this](const qv_test::TrackerFake::Seen& s) {
    std::lock_guard lock(m_mutex);
    auto it = m_answers.find(s.target);
    // An unregistered target is answered with 404, which some tests rely on for a ticket that does
    // not exist.
    return it == m_answers.end() ? Reply{404, "{}"} : it->second;
  }};
  qv_test::CommandApp m_app;
  // Optional so that it is created only after the check that a keyring can be used at all.
  std::optional<qv_test::OwnKeyring> m_keyring;
};

// The exact request expected for one project: open tickets without an assignee, highest priority
// first and then the most recently updated, in a first page of 100.
std::string grab_list(Id project) {
  return fmt::format(
      "/issues.json?set_filter=1&project_id={}&assigned_to_id=!*&status_id=open&sort=priority:desc,updated_on:desc&limit=100&offset=0",
      project);
}

// Without a due date the key is left out altogether, which is how an undated sprint looks to the
// parser.
json::Value in_sprint(Id project, Id sprint, std::optional<std::string> due = std::nullopt) {
  json::Value s = {{"id", sprint}, {"name", "S" + std::to_string(sprint)}};
  if (due) s["due_date"] = *due;
  return {{"project", {{"id", project}, {"name", "P" + std::to_string(project)}}}, {"easy_sprint", s}};
}

TEST_F(VendorTickets, up_for_grabs_offers_unassigned_tickets_of_the_current_sprints_of_three_projects) {
  // This fixture has no fake clock, so the due dates are counted from the real today and the test
  // holds on any day.
  const auto today = dates::local_date(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  const auto day = [&](int offset) { return dates::format_date(dates::Date{date::sys_days(today) + date::days(offset)}); };
  {
    auto store = m_app.state->store.lock();
    // Status 5 counts as closed, which is what makes ticket 6 below done for the user.
    store->lookups.closed_status_ids = {5};
    // Stores a ticket assigned to user 6, the one signed in. The sprints of such tickets decide
    // which projects are asked.
    auto mine = [&](Id id, json::Value extra) {
      extra["assigned_to"] = {{"id", 6}, {"name", "Bob Baker"}};
      store->issues[id] = store::IssueRecord{*model::Issue::from_json(issue_json(id, extra)), 0, 0};
    };
    mine(1, in_sprint(1, 10, day(0)));   // due today: current
    mine(2, in_sprint(2, 20, day(-1)));  // ended yesterday
    mine(3, in_sprint(3, 30));           // undated: current
    mine(4, in_sprint(4, 40, day(9)));
    mine(5, in_sprint(5, 50, day(9)));   // a fourth project: never asked
    json::Value closed = in_sprint(6, 60, day(9));
    closed["status"] = {{"id", 5}, {"name", "Closed"}};
    mine(6, closed);  // done for the user: no current sprint
    // an unassigned stored ticket in a current sprint is in the lists already
    store->issues[103] = store::IssueRecord{*model::Issue::from_json(issue_json(103, in_sprint(1, 10))), 0, 0};
  }
  // Of project 1's five tickets only 101 is offered: 102 has an assignee, 103 is stored already,
  // 104 has no sprint, and 105 is in sprint 11 while the user's current one is 10.
  json::Value taken = in_sprint(1, 10);
  taken["assigned_to"] = {{"id", 7}, {"name", "Carol"}};
  answer(grab_list(1), page({issue_json(101, in_sprint(1, 10)), issue_json(102, taken), issue_json(103, in_sprint(1, 10)),
                             issue_json(104), issue_json(105, in_sprint(1, 11))},
                            5));
  answer(grab_list(3), page({issue_json(301, in_sprint(3, 30)), issue_json(302, in_sprint(3, 30)),
                             issue_json(303, in_sprint(3, 30))},
                            3));
  // 401 and 402 differ only in their id, yet only 401 is expected: with 101 and the three from
  // project 3 it makes five rows, where the answer stops.
  answer(grab_list(4), page({issue_json(401, in_sprint(4, 40)), issue_json(402, in_sprint(4, 40))}, 2));

  auto rows = commands::up_for_grabs(*m_app.handle);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(ids_of(*rows), (std::vector<Id>{101, 301, 302, 303, 401}));
  // Exactly three requests, in project order. Project 2 is not asked because its sprint has ended,
  // project 5 because three were found before it, and project 6 because the ticket there is
  // closed.
  EXPECT_EQ(targets(), (std::vector<std::string>{grab_list(1), grab_list(3), grab_list(4)}));
  // An offered ticket is not in the store, so it has no marks of its own: not accepted, and
  // nothing unread.
  EXPECT_EQ((*rows)[0].at("accepted"), false);
  EXPECT_EQ((*rows)[0].at("unread"), nullptr);

  // one project's list failing fails the whole answer
  answer(grab_list(3), "{}", 500);
  EXPECT_EQ(commands::up_for_grabs(*m_app.handle).error(), "server error 500");
  // In Polish the server error is wrapped in a translated sentence, with the original text kept in
  // brackets.
  lang::POLISH = true;
  EXPECT_EQ(commands::up_for_grabs(*m_app.handle).error(), "Velmo zwraca błąd (server error 500)");
}

TEST_F(VendorTickets, a_full_first_page_of_children_lists_them_all_and_rows_come_in_id_order) {
  const std::string filter = "/issues.json?set_filter=1&parent_id=2&status_id=*&limit=100";
  std::vector<json::Value> first;
  // Counts down from 300 to 201, which is exactly 100 tickets and so a full page, in the reverse
  // of the order expected in the answer.
  for (Id id = 300; id > 200; --id) first.push_back(issue_json(id, {{"parent", {{"id", 2}}}}));
  answer(filter + "&offset=0", page(first, 102));
  // The second page completes the announced total of 102, but 999 names ticket 5 as its parent and
  // must be left out.
  answer(filter + "&offset=100", page({issue_json(150, {{"parent", {{"id", 2}}}}), issue_json(999, {{"parent", {{"id", 5}}}})}, 102));
  json::Value children = json::Value::array();
  // The parent's own list of children adds what the filter missed. 150 is listed already, 7 is
  // forbidden, 8 has no reply registered and gives 404, and 160 can be fetched.
  for (Id id : {150, 7, 8, 160}) children.push_back({{"id", id}, {"subject", "c"}});
  answer("/issues/2.json?include=children", json::Value{{"issue", issue_json(2, {{"children", children}})}}.dump());
  answer("/issues/7.json", "{}", 403);  // not the user's to see
  answer("/issues/160.json", json::Value{{"issue", issue_json(160, {{"parent", {{"id", 2}}}, {"assigned_to", {{"id", 6}, {"name", "Bob Baker"}}}})}}.dump());

  auto rows = commands::get_subtasks(*m_app.handle, 2);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // 150 comes from the second page and 160 from its own request, and both sort before the first
  // page's 201 to 300. 7 and 8 are left out without failing the command.
  std::vector<Id> expected = {150, 160};
  for (Id id = 201; id <= 300; ++id) expected.push_back(id);
  EXPECT_EQ(ids_of(*rows), expected);
  // The whole row is compared as text, so a renamed, added or reordered key fails here.
  EXPECT_EQ((*rows)[1].dump(),
            R"({"id":160,"subject":"Ticket 160","status":"x","done":false,"assignee":{"id":6,"name":"Bob Baker"}})");
  EXPECT_EQ((*rows)[0].at("assignee"), nullptr);
  const auto t = targets();
  EXPECT_EQ(std::count(t.begin(), t.end(), filter + "&offset=0"), 2) << "the first page is listed again";
  // A refused child is asked for once and not tried again.
  EXPECT_EQ(std::count(t.begin(), t.end(), "/issues/7.json"), 1);
  EXPECT_TRUE(m_app.state->store.lock()->issues.empty()) << "children are not stored";

  // any other failure of a child fails the command
  answer("/issues/8.json", "{}", 500);
  EXPECT_EQ(commands::get_subtasks(*m_app.handle, 2).error(), "server error 500");
}

// ---- The real Redmine -----------------------------------------------------------

class RedmineTickets : public ::testing::Test {
 protected:
  // Without a server the tests are skipped, unless the run requires its services. Then a missing
  // address is a failure, so that such a run cannot pass without having tested anything.
  void SetUp() override {
    auto redmine = qv_test::redmine();
    if (!redmine) {
      if (qv_test::services_required()) FAIL() << "REDMINE_URL is not set";
      GTEST_SKIP() << "no Redmine server (REDMINE_URL unset)";
    }
    QV_REQUIRE_KEYRING();
    m_keyring.emplace();
    m_redmine = *redmine;
    // The program under test is connected as bob, while tickets and comments are made through a
    // separate client with alice's key. They therefore count as someone else's activity.
    qv_test::connect(m_app, m_redmine.url, m_redmine.bob_key);
    m_alice = QvClient::make(m_redmine.url, m_redmine.alice_key);
  }
  void TearDown() override { lang::POLISH = false; }

  // A ticket alice makes in Apollo, bob watching; its id.
  Id create(const std::string& subject, std::optional<Id> parent = std::nullopt) {
    json::Value issue = {{"project_id", 1}, {"tracker_id", 2}, {"subject", subject}, {"watcher_user_ids", {6}}};
    if (parent) issue["parent_issue_id"] = *parent;
    auto made = qv_test::api_call(*m_alice, Method::post, "issues.json", {{"issue", issue}});
    // A failed creation is reported but does not stop the test, which then goes on with id 0.
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
    return made ? made->at("issue").at("id").get<Id>() : 0;
  }
  void comment(Id id, const std::string& notes) {
    auto put = qv_test::api_call(*m_alice, Method::put, fmt::format("issues/{}.json", id), {{"issue", {{"notes", notes}}}});
    // The text after the check is evaluated only when the check fails, so error() is not called on
    // a result that holds a value. The same holds for the other checks in this file that print an
    // error.
    EXPECT_TRUE(put.has_value()) << put.error().text();
  }

  qv_test::RedmineEnv m_redmine;
  std::shared_ptr<QvClient> m_alice;
  qv_test::CommandApp m_app;
  std::optional<qv_test::OwnKeyring> m_keyring;
};

TEST_F(RedmineTickets, an_unstored_ticket_is_fetched_once_and_then_answered_from_the_store) {
  const Id id = create(qv_test::unique_name("open"));
  comment(id, "@bob can you check?");
  // Connecting may already have sent events, so the test counts from here.
  const auto connected = m_app.events().size();
  auto first = commands::open_issue(*m_app.handle, id);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->at("item").at("id"), id);
  EXPECT_EQ(first->at("comments").size(), 1u);
  // The link is built on the normalized server address, which may differ from the text in
  // REDMINE_URL.
  EXPECT_EQ(first->at("url"), fmt::format("{}/issues/{}", *qv_core::instance::normalize(m_redmine.url), id));
  EXPECT_TRUE(m_app.state->opened_ids.get().contains(id)) << "polled from now on";
  EXPECT_TRUE(m_app.state->extras().contains(id));
  EXPECT_EQ(m_app.events().size(), connected + 1) << "a fresh snapshot";
  {
    auto store = m_app.state->store.lock();
    ASSERT_TRUE(store->issues.contains(id));
    // Opening a ticket reads it: the last seen entry moves up to the newest one in its journal.
    EXPECT_EQ(store->issues.at(id).last_seen_journal_id, model::max_journal(store->issues.at(id).issue));
    EXPECT_TRUE(store->needs_you.contains(id)) << "the mention needs bob";
  }
  // Loads the store from disk again to prove that the fetched ticket was written out, not just
  // kept in memory.
  EXPECT_TRUE(store::load(m_app.store_path()).issues.contains(id)) << "saved";

  // the server moves on; the stored copy answers until a round refreshes it
  comment(id, "A second comment.");
  auto again = commands::open_issue(*m_app.handle, id);
  ASSERT_TRUE(again.has_value()) << again.error();
  // Still one comment although the server now has two, which shows that no request was made for
  // the ticket.
  EXPECT_EQ(again->at("comments").size(), 1u);

  // what was unread is still shown in the answer that reads it, not after
  m_app.state->store.lock()->issues.at(id).last_seen_journal_id = 0;
  auto unread = commands::open_issue(*m_app.handle, id);
  ASSERT_TRUE(unread.has_value()) << unread.error();
  EXPECT_NE(unread->at("item").at("unread"), nullptr);
  EXPECT_EQ(commands::open_issue(*m_app.handle, id)->at("item").at("unread"), nullptr);

  // a ticket the user may not see, or none at all: the server's word, nothing stored
  EXPECT_EQ(commands::open_issue(*m_app.handle, 11).error(), "forbidden");
  EXPECT_EQ(commands::open_issue(*m_app.handle, 999'999'999).error(), "not found");
  // A refused ticket is not remembered as opened, unlike in the next test, where the fetch itself
  // succeeds.
  EXPECT_FALSE(m_app.state->opened_ids.get().contains(11));
  EXPECT_FALSE(m_app.state->store.lock()->issues.contains(11));
}

TEST_F(RedmineTickets, without_a_signed_in_user_an_opened_ticket_is_gone_but_stays_opened) {
  const Id id = create(qv_test::unique_name("anon"));
  // Only the user is removed. The key stays, so the ticket can still be fetched, but without a
  // user it is not kept in the store and there is nothing to show.
  m_app.state->store.lock()->me.reset();
  const auto connected = m_app.events().size();
  EXPECT_EQ(commands::open_issue(*m_app.handle, id).error(), "That ticket is no longer in your lists");
  // The id stays among the opened ones even though the command answered with an error.
  EXPECT_TRUE(m_app.state->opened_ids.get().contains(id));
  EXPECT_FALSE(m_app.state->store.lock()->issues.contains(id));
  EXPECT_EQ(m_app.events().size(), connected) << "nothing emitted";
}

TEST_F(RedmineTickets, a_picture_named_in_the_description_and_a_comment_shows_as_the_picture) {
  static constexpr char k_png[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
      "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01"
      "\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  // The length is passed explicitly because the data contains zero bytes. Subtracting one leaves
  // out the null that ends the literal.
  auto picture = m_alice->upload("login-error.png", std::string_view(k_png, sizeof k_png - 1));
  ASSERT_TRUE(picture.has_value()) << picture.error().text();
  auto log = m_alice->upload("server.log", "401 for bob\n");
  ASSERT_TRUE(log.has_value()) << log.error().text();
  // Four references, of which only the first becomes a picture. The log and the missing file are
  // reduced to their names, and the form with exclamation marks stays as typed.
  const std::string description =
      "After the password change the login form answers 401.\n\nattachment:\"login-error.png\"\n\n"
      "The log: attachment:\"server.log\", attachment:\"missing.png\", !login-error.png!";
  // Each upload above returned a token. Naming the tokens when the ticket is created is what
  // attaches the files to it.
  json::Value uploads = json::Value::array();
  uploads.push_back({{"token", *picture}, {"filename", "login-error.png"}, {"content_type", "image/png"}});
  uploads.push_back({{"token", *log}, {"filename", "server.log"}, {"content_type", "text/plain"}});
  json::Value issue = {{"project_id", 1},        {"tracker_id", 2},        {"subject", qv_test::unique_name("picture")},
                       {"watcher_user_ids", {6}}, {"description", description}, {"uploads", uploads}};
  auto made = qv_test::api_call(*m_alice, Method::post, "issues.json", {{"issue", issue}});
  ASSERT_TRUE(made.has_value()) << made.error().text();
  const Id id = made->at("issue").at("id").get<Id>();
  // Written in capitals to show that the file name is matched without regard to case, while the
  // alt text keeps the spelling of the comment.
  comment(id, "Still there: attachment:\"LOGIN-ERROR.png\"");

  auto detail = commands::open_issue(*m_app.handle, id);
  ASSERT_TRUE(detail.has_value()) << detail.error();
  // The server assigns the attachment's id, so it is looked up here and then put into the expected
  // HTML.
  std::optional<Id> shot;
  for (const auto& a : detail->at("attachments"))
    if (a.at("filename") == "login-error.png" && a.at("image") == true) shot = a.at("id").get<Id>();
  ASSERT_TRUE(shot) << "the server offers the picture's thumbnail";
  const std::string html = detail->at("descriptionHtml").get<std::string>();
  EXPECT_NE(html.find(fmt::format("<img data-att=\"{}\" alt=\"login-error.png\">", *shot)), std::string::npos) << html;
  EXPECT_NE(html.find("The log: server.log, missing.png, !login-error.png!"), std::string::npos) << html;
  EXPECT_EQ(html.find("attachment:"), std::string::npos) << html;
  ASSERT_EQ(detail->at("comments").size(), 1u);
  EXPECT_EQ(detail->at("comments")[0].at("html"),
            fmt::format("<p>Still there: <img data-att=\"{}\" alt=\"LOGIN-ERROR.png\"></p>\n", *shot));
}

TEST_F(RedmineTickets, another_command_is_answered_while_a_ticket_opens) {
  const Id id = create(qv_test::unique_name("deep"));
  // 20,000 quote marks ask for very deep nesting. The text after them must still come out at the
  // end, which the last check of this test looks for.
  comment(id, std::string(20'000, '>') + " inner words");
  const Id other = create(qv_test::unique_name("other"));
  // Both tickets are opened beforehand, so that later the first is answered from the store and
  // mark_read finds the second there.
  ASSERT_TRUE(commands::open_issue(*m_app.handle, id).has_value());
  ASSERT_TRUE(commands::open_issue(*m_app.handle, other).has_value());

  // the build waits for a second command, which needs the store: were the
  // store locked during the build, that command would wait for the build
  std::future<std::expected<json::Value, std::string>> second;
  bool answered_meanwhile = false;
  snapshot::on_detail_build = [&] {
    // Starts the second command just once, even if another detail is built while the hook is set.
    if (second.valid()) return;
    second = std::async(std::launch::async, [&] { return commands::mark_read(*m_app.handle, other); });
    // The wait is limited so that a locked store fails the test instead of hanging it. After 30
    // seconds the hook returns, the build ends and the second command can finish.
    answered_meanwhile = second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  auto opened = commands::open_issue(*m_app.handle, id);
  // The hook refers to local variables of this test, so it must be cleared before they go out of
  // scope.
  snapshot::on_detail_build = nullptr;
  // An invalid future means that the hook never ran, and get() must not be called on one, so the
  // test stops here in that case.
  ASSERT_TRUE(second.valid()) << "the detail was built from a copy";
  EXPECT_TRUE(answered_meanwhile);
  const auto marked = second.get();
  EXPECT_TRUE(marked.has_value()) << marked.error();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_EQ(opened->at("comments").size(), 1u);
  EXPECT_NE(opened->at("comments")[0].at("html").get<std::string>().find("inner words"), std::string::npos);
}

TEST_F(RedmineTickets, subtasks_of_a_parent_in_id_order_without_grandchildren) {
  const Id parent = create(qv_test::unique_name("parent"));
  const Id first = create(qv_test::unique_name("child"), parent);
  const Id second = create(qv_test::unique_name("child"), parent);
  // The grandchild hangs under the first child, so it must not appear among the parent's rows.
  create(qv_test::unique_name("grandchild"), first);
  auto rows = commands::get_subtasks(*m_app.handle, parent);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(ids_of(*rows), (std::vector<Id>{first, second}));
  const json::Value& row = (*rows)[0];
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a list, so both the set of keys and their order are fixed.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "subject", "status", "done", "assignee"}));
  EXPECT_EQ(row.at("status"), "New");
  // A ticket without children answers an empty list and not an error.
  EXPECT_EQ(commands::get_subtasks(*m_app.handle, second), json::Value::array());
  // Listing subtasks does not put them in the store, just as with the fake server above.
  EXPECT_FALSE(m_app.state->store.lock()->issues.contains(first));
}

TEST_F(RedmineTickets, a_search_too_long_to_send_says_so) {
  std::string wide;
  for (int i = 0; i < 1'400'000; ++i) wide += "ż";  // 2.8 MB, six times that once encoded
  // The second text is much shorter than the first as it stands, 2.8 million bytes against 8
  // million, so it covers the length that counts after encoding.
  for (const std::string& query : {std::string(8'000'000, 'a'), wide}) {
    EXPECT_EQ(commands::find_tickets(*m_app.handle, query).error(), "The search text is too long");
  }
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(commands::find_tickets(*m_app.handle, wide).error(), "Szukany tekst jest za długi");
  qv_tray_lib::lang::POLISH = false;
  // A text of 500 characters is still sent and answered, so the refusal does not hit every long
  // search.
  ASSERT_TRUE(commands::find_tickets(*m_app.handle, std::string(500, 'a'))) << "a long search that goes out";
}

TEST_F(RedmineTickets, search_by_number_and_by_words_leaves_out_stored_tickets) {
  // A unique word keeps tickets left over from earlier runs out of the results.
  const std::string word = qv_test::unique_name("needle");
  const Id a = create(word + " alpha");
  const Id b = create(word + " beta");
  // The spaces and the hash sign around the number are there on purpose: the search must still
  // take it as a ticket number.
  auto by_number = commands::find_tickets(*m_app.handle, fmt::format(" #{} ", a));
  ASSERT_TRUE(by_number.has_value()) << by_number.error();
  EXPECT_EQ(ids_of(*by_number), std::vector<Id>{a});
  EXPECT_EQ((*by_number)[0].at("subject"), word + " alpha");

  auto by_words = commands::find_tickets(*m_app.handle, word);
  ASSERT_TRUE(by_words.has_value()) << by_words.error();
  auto found = ids_of(*by_words);
  // Sorted first because the order in which the search returns its hits is not part of this test.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<Id>{a, b}));
  // Both tickets contain the first word, but only b has the second, so every word has to match.
  EXPECT_EQ(ids_of(*commands::find_tickets(*m_app.handle, word + " beta")), std::vector<Id>{b});

  // Opening a ticket stores it, and from then on both kinds of search leave it out.
  ASSERT_TRUE(commands::open_issue(*m_app.handle, a).has_value());
  EXPECT_EQ(ids_of(*commands::find_tickets(*m_app.handle, word)), std::vector<Id>{b});
  EXPECT_EQ(commands::find_tickets(*m_app.handle, fmt::format("#{}", a)), json::Value::array());
  EXPECT_EQ(commands::find_tickets(*m_app.handle, "#999999999"), json::Value::array()) << "404 is no ticket";
  // A number works without the hash sign too. Unlike a ticket that does not exist, a forbidden one
  // is reported as an error.
  EXPECT_EQ(commands::find_tickets(*m_app.handle, "11").error(), "forbidden");
}

TEST_F(RedmineTickets, read_and_noted_marks_survive_a_restart_and_pinned_ids_do_not) {
  const Id mentioned = create(qv_test::unique_name("noted"));
  comment(mentioned, "@bob can you check?");
  const Id read = create(qv_test::unique_name("read"));
  comment(read, "Just so you know.");
  ASSERT_TRUE(commands::open_issue(*m_app.handle, mentioned).has_value());
  ASSERT_TRUE(commands::open_issue(*m_app.handle, read).has_value());
  // Opening the ticket has already read it, so the mark is set back to 0 to give mark_read
  // something to do.
  m_app.state->store.lock()->issues.at(read).last_seen_journal_id = 0;

  auto noted = commands::set_accepted(*m_app.handle, mentioned, commands::Noted::yes);
  ASSERT_TRUE(noted.has_value()) << noted.error();
  EXPECT_EQ(noted->at("item").at("accepted"), true);
  EXPECT_EQ(commands::mark_read(*m_app.handle, read), json::Value(nullptr));
  // Pins are given as a whole set and kept in the state, which the check after the restart finds
  // empty.
  EXPECT_EQ(commands::set_pinned(*m_app.handle, {mentioned, 1}), json::Value(nullptr));
  EXPECT_EQ(m_app.state->pinned_ids.get(), (std::set<Id>{1, mentioned}));

  // The newest entries are read under the lock in a block of their own, so the lock is released
  // before the marks are read and the restart begins.
  Id newest = 0, read_to = 0;
  {
    auto store = m_app.state->store.lock();
    newest = model::max_journal(store->issues.at(mentioned).issue);
    read_to = model::max_journal(store->issues.at(read).issue);
  }
  auto marks = m_app.state->accepted.map();
  ASSERT_TRUE(marks.has_value());
  // The acceptance is recorded as a position in the journal and not as a plain flag: it holds the
  // id of the newest entry at the time.
  EXPECT_EQ(marks->at(mentioned), newest) << "shared with the companion application";

  // the program starts again from what it saved
  app::AppState restarted(m_app.store_path(), m_app.shared_dir(), store::load(m_app.store_path()));
  // This is the store of the restarted state, filled only from the file, so the checks below see
  // what was really saved.
  auto store = restarted.store.lock();
  EXPECT_EQ(store->issues.at(mentioned).accepted_journal_id, newest);
  EXPECT_EQ(store->issues.at(read).last_seen_journal_id, read_to);
  // Accepting the ticket settled the mention, and it must not ask for bob again after a restart.
  EXPECT_FALSE(store->needs_you.contains(mentioned));
  EXPECT_TRUE(restarted.pinned_ids.get().empty()) << "the window sends its pins again";
  EXPECT_TRUE(restarted.opened_ids.get().empty());
}

}  // namespace
