// The update sheet's send command against a loopback tracker, with the key in
// the keyring (desktop-session): hours checked first, files uploaded, the
// change sent or queued, the time entry's failure reported, and the refreshed
// ticket stored, shown and pushed; and the look for a reply handed over before
// a restart, against the fake and against the loopback Redmine.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "commands/tests/connected_app.hpp"
#include "commands/ticket_commands.hpp"
#include "commands/update_commands.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "reminders/habits.hpp"
#include "state/ui_lang.hpp"
#include "tracker/secret.hpp"
#include "tracker/tests/redmine_api.hpp"

namespace {

using qv_test::SyncApp;
using qv_test::TrackerFake;
using qv_tray_lib::options::TicketUpdate;
namespace commands = qv_tray_lib::commands;
namespace json = qv_core::json;
namespace snapshot = qv_tray_lib::snapshot;

std::string issue_json(std::uint64_t id, std::string_view updated, std::uint64_t status = 1) {
  return fmt::format(
      R"({{"id": {}, "project": {{"id": 1, "name": "Apollo"}}, "tracker": {{"id": 1, "name": "Bug"}},
          "status": {{"id": {}, "name": "New"}}, "priority": {{"id": 2, "name": "Normal"}},
          "author": {{"id": 7, "name": "Carol"}}, "assigned_to": {{"id": 6, "name": "Bob"}}, "subject": "Stale icon",
          "created_on": "2025-01-06T09:00:00Z", "updated_on": "{}", "journals": []}})",
      id, status, updated);
}

// Polish for the scope.
struct Polish {
  Polish() { qv_tray_lib::lang::POLISH = true; }
  ~Polish() { qv_tray_lib::lang::POLISH = false; }
};

TicketUpdate reply(std::string note) {
  TicketUpdate u;
  u.note = std::move(note);
  return u;
}

class UpdateTicket : public ::testing::Test {
 protected:
  // `url`: the server the application is bound to (the fake unless told).
  void bind(const std::string& url) {
    m_app.point_at(url);
    ASSERT_TRUE(qv_core::secret::set_key(url, "key-one"));
    auto store = m_app.state->store.lock();
    store->me = qv_core::model::Me{6, "bob", "Bob Baker"};
    store->issues[5] = {json::read_text<qv_core::model::Issue>(issue_json(5, "2025-01-06T10:00:00Z")).value(), 0, 0};
  }

  void SetUp() override {
    QV_REQUIRE_KEYRING();
    m_keyring.emplace();
    bind(m_app.url());
    m_app.route([this](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
      const auto path = qv_test::path_of(s.target);
      if (s.method == "PUT") {
        if (m_on_put) m_on_put();
        m_after_put = true;
        // the ticket shows the status an answered update set, as Redmine does
        const auto body = json::parse(s.body);
        if (m_put < 300 && body && (*body)["issue"].contains("status_id"))
          m_status = (*body)["issue"]["status_id"].get<std::uint64_t>();
        return TrackerFake::Reply{m_put.load(), ""};
      }
      if (s.method == "GET" && path == "/time_entries.json") {
        return TrackerFake::Reply{200, R"({"time_entries": [], "total_count": 0})"};
      }
      if (s.method == "POST" && path == "/uploads.json") {
        if (m_upload != 201) return TrackerFake::Reply{m_upload.load(), ""};
        return TrackerFake::Reply{201, R"({"upload": {"id": 1, "token": "1.abc"}})"};
      }
      if (s.method == "POST" && path == "/time_entries.json") return TrackerFake::Reply{201, R"({"time_entry": {"id": 3}})"};
      if (path == "/enumerations/time_entry_activities.json" && !m_activity)
        return TrackerFake::Reply{200, R"({"time_entry_activities": []})"};
      if (path == "/issues/5.json" || path == "/issues/7.json") {
        // the reload after the change (with everything the detail shows); the
        // outbox's reads before and after it name its journals
        const bool reload = s.target.find("attachments") != std::string::npos && m_after_put.exchange(false);
        if (m_refresh != 200 && reload) return TrackerFake::Reply{m_refresh.load(), "{}"};
        const std::uint64_t id = path == "/issues/5.json" ? 5 : 7;
        // with the time spent on it, as Redmine shows it to a role that may see time entries
        std::string issue = issue_json(id, "2025-01-07T08:00:00Z", m_status);
        issue.insert(issue.rfind('}'), R"(, "spent_hours": 0)");
        return TrackerFake::Reply{200, R"({"issue": )" + issue + "}"};
      }
      if (path == "/projects/1/memberships.json") return TrackerFake::Reply{200, R"({"memberships": [], "total_count": 0})"};
      return std::nullopt;
    });
  }

  // The process keeps the last client and its open connections; letting it go
  // lets the fake server stop at once instead of after its keep-alive wait.
  void TearDown() override { (void)qv_core::qv_client::shared("http://127.0.0.1:9", "", false); }

  commands::Answer run(std::uint64_t id, const TicketUpdate& u, bool queue = true) {
    return commands::update_ticket(*m_app.handle, id, u, queue);
  }

  // The requests other than look-ups of the client's own (activities, members).
  std::vector<std::string> writes_and_reads() {
    std::vector<std::string> out;
    for (const auto& s : m_app.server().seen()) {
      const auto path = qv_test::path_of(s.target);
      if (path == "/enumerations/time_entry_activities.json" || path.starts_with("/projects/")) continue;
      out.push_back(s.method + " " + path);
    }
    return out;
  }

  std::uint64_t add_file(std::string name, std::string bytes) {
    return m_app.state->pending_files.lock()->add_bytes(std::move(name), std::move(bytes)).value().id;
  }

  std::size_t count(std::string_view event) {
    std::size_t n = 0;
    for (const auto& e : m_app.events()) n += e.event == event ? 1 : 0;
    return n;
  }

  qv_test::ScopedLocale m_locale{"C"};
  std::optional<qv_test::OwnKeyring> m_keyring;
  SyncApp m_app;
  std::atomic<int> m_put{204}, m_upload{201}, m_refresh{200};
  std::atomic<bool> m_activity{true};
  std::atomic<bool> m_after_put{false};
  std::atomic<std::uint64_t> m_status{1};
  std::function<void()> m_on_put;
};

TEST_F(UpdateTicket, hours_outside_more_than_0_to_24_fail_before_anything_is_done) {
  for (double hours : {0.0, -1.0, 24.01, 1e9}) {
    TicketUpdate u = reply("x");
    u.hours = hours;
    EXPECT_EQ(qv_test::error_of(run(5, u)), "Time must be more than 0 and at most 24 hours") << hours;
    Polish pl;
    EXPECT_EQ(qv_test::error_of(run(5, u)), "Czas musi wynosić więcej niż 0 i najwyżej 24 godziny") << hours;
  }
  EXPECT_TRUE(m_app.server().seen().empty());
  TicketUpdate whole_day = reply("");
  whole_day.hours = 24;
  ASSERT_TRUE(run(5, whole_day)) << "24 is allowed";
  EXPECT_EQ(m_app.asked("/time_entries.json"), 2u) << "the day's entries for the record, then the entry";
}

TEST_F(UpdateTicket, without_a_key_it_asks_for_one_and_makes_no_request) {
  (void)qv_core::secret::delete_key();
  qv_core::secret::forget_key();
  EXPECT_EQ(qv_test::error_of(run(5, reply("hello"))), "Connect your API key first");
  EXPECT_TRUE(m_app.server().seen().empty());
}

TEST_F(UpdateTicket, a_reply_with_a_status_hours_and_a_file_is_sent_stored_and_pushed) {
  const auto file = add_file("a.txt", "bytes of a");
  TicketUpdate u = reply("  Done  ");
  u.status_id = 3;
  u.hours = 1.5;
  u.files = {file};
  auto got = run(5, u);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["queued"], false);
  EXPECT_TRUE((*got)["timeError"].is_null());
  EXPECT_EQ((*got)["detail"]["item"]["id"], 5);
  EXPECT_EQ((*got)["detail"]["item"]["updatedOn"], "2025-01-07T08:00:00Z") << "the refreshed ticket";
  // the ticket is read before the change (its last journal for the record)
  // and after it (whether the server kept the status); before the hours, the
  // ticket (its last journal, and whether the server shows logged time) and
  // the day's entries; last the reload
  EXPECT_EQ(writes_and_reads(),
            (std::vector<std::string>{"POST /uploads.json", "GET /issues/5.json", "PUT /issues/5.json",
                                      "GET /issues/5.json", "GET /users/current.json", "GET /issues/5.json",
                                      "GET /time_entries.json", "POST /time_entries.json", "GET /issues/5.json"}));
  const auto put = m_app.server().seen();
  for (const auto& s : put) {
    if (s.method == "PUT") {
      EXPECT_EQ(s.body, R"({"issue":{"notes":"Done","status_id":3,"uploads":[{"filename":"a.txt","token":"1.abc"}]}})");
    }
  }
  EXPECT_TRUE(m_app.state->pending_files.lock()->list().empty()) << "sent files leave the set";
  EXPECT_EQ(m_app.state->store.lock()->issues.at(5).issue.updated_on, "2025-01-07T08:00:00Z");
  EXPECT_EQ(count("snapshot"), 1u);
  EXPECT_EQ(count("outbox-changed"), 0u);
  EXPECT_GE(m_app.tray_refreshes.load(), 1);
}

TEST_F(UpdateTicket, offline_a_reply_is_queued_without_any_request_and_the_store_stays) {
  qv_tray_lib::app::set_sync(*m_app.state, snapshot::Offline{});
  TicketUpdate u = reply(" Back tomorrow \n");
  u.hours = 2;
  auto got = run(5, u);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["queued"], true);
  EXPECT_EQ((*got)["wait"], "connection");
  EXPECT_TRUE((*got)["timeError"].is_null());
  EXPECT_EQ((*got)["detail"]["item"]["updatedOn"], "2025-01-06T10:00:00Z") << "the ticket as stored";
  EXPECT_TRUE(m_app.server().seen().empty());
  const auto items = m_app.state->outbox.list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].issue_id, 5u);
  EXPECT_EQ(items[0].subject, "Stale icon");
  EXPECT_EQ(items[0].text, "Back tomorrow");
  ASSERT_TRUE(items[0].change);
  EXPECT_EQ(items[0].change->notes, "Back tomorrow");
  EXPECT_EQ(items[0].hours, 2.0);
  EXPECT_EQ(items[0].seen, "2025-01-06T10:00:00Z");
  EXPECT_EQ(count("outbox-changed"), 1u);
  EXPECT_EQ(count("snapshot"), 0u);
  EXPECT_EQ(m_app.state->store.lock()->issues.at(5).issue.updated_on, "2025-01-06T10:00:00Z");
}

TEST_F(UpdateTicket, only_allowed_queueing_of_a_stored_ticket_without_files_queues) {
  qv_tray_lib::app::set_sync(*m_app.state, snapshot::Offline{});
  // not asked to queue: the request is made, and here it goes through
  ASSERT_TRUE(run(5, reply("one"), false));
  EXPECT_EQ(m_app.asked("/issues/5.json"), 3u) << "the last journal, the PUT, the reload";
  // a ticket that is not stored is never queued: sent, then stored from the server
  auto unstored = run(7, reply("two"));
  ASSERT_TRUE(unstored) << unstored.error();
  EXPECT_EQ((*unstored)["queued"], false);
  EXPECT_TRUE(m_app.state->store.lock()->issues.contains(7));
  // a reply with a file is sent
  TicketUpdate with_file = reply("three");
  with_file.files = {add_file("b.txt", "b")};
  ASSERT_TRUE(run(5, with_file));
  EXPECT_TRUE(m_app.state->outbox.list().empty());
}

TEST_F(UpdateTicket, a_refused_change_fails_and_the_files_stay) {
  m_put = 422;
  TicketUpdate u;
  u.status_id = 2;
  u.files = {add_file("a.txt", "a")};
  EXPECT_FALSE(run(5, u));
  EXPECT_EQ(m_app.state->pending_files.lock()->list().size(), 1u);
  EXPECT_TRUE(m_app.state->outbox.list().empty());
  EXPECT_EQ(count("snapshot") + count("outbox-changed"), 0u);
}

// A server error may come after the server saved the change: it stays
// recorded, marked, for the outbox to look for; the window hears "checking".
TEST_F(UpdateTicket, a_server_error_after_sending_is_checking_with_the_change_recorded) {
  m_put = 502;
  TicketUpdate u = reply("with a file");
  u.status_id = 2;
  u.files = {add_file("a.txt", "a")};
  auto got = run(5, u);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["checking"], true);
  EXPECT_EQ((*got)["queued"], false);
  const auto left = m_app.state->outbox.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].sending);
  ASSERT_TRUE(left[0].change);
  EXPECT_EQ(left[0].change->uploads.size(), 1u) << "the uploaded file goes with it";
  EXPECT_TRUE(m_app.state->pending_files.lock()->list().empty());
  EXPECT_EQ(count("outbox-changed"), 1u);
}

TEST_F(UpdateTicket, a_failed_upload_names_the_file_and_nothing_is_sent) {
  m_upload = 413;
  TicketUpdate u = reply("see attached");
  u.files = {add_file("big.bin", "xxxx")};
  EXPECT_EQ(qv_test::error_of(run(5, u)), "big.bin: file is too large");
  {
    Polish pl;
    EXPECT_EQ(qv_test::error_of(run(5, u)), "big.bin: Plik jest za duży");
  }
  EXPECT_EQ(m_app.asked("/issues/5.json"), 0u);
  EXPECT_EQ(m_app.state->pending_files.lock()->list().size(), 1u);
  // a file that left the set in the meantime ends it before any upload
  u.files = {99};
  EXPECT_EQ(qv_test::error_of(run(5, u)), "A file is no longer attached, add it again");
}

TEST_F(UpdateTicket, a_time_entry_that_fails_after_the_change_is_reported_in_the_answer) {
  m_activity = false;
  TicketUpdate u;
  u.status_id = 3;
  u.hours = 1;
  auto got = run(5, u);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["timeError"], "This server has no time activity to log against");
  EXPECT_EQ((*got)["queued"], false);
  EXPECT_EQ(m_app.asked("/time_entries.json"), 1u) << "the day's entries were read; nothing was posted";
  Polish pl;
  EXPECT_EQ((*run(5, u))["timeError"], "Serwer nie ma aktywności, na którą można zapisać czas");
}

TEST_F(UpdateTicket, an_update_that_gives_nothing_only_refreshes_stores_and_pushes) {
  auto got = run(5, reply(" \n "));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(writes_and_reads(), (std::vector<std::string>{"GET /issues/5.json"}));
  EXPECT_EQ(count("snapshot"), 1u);
}

TEST_F(UpdateTicket, a_change_on_the_server_always_answers_success_with_the_ticket_reloaded_if_it_can_be) {
  struct Case {
    const char* what;
    std::uint64_t id;
    int refresh;
    std::optional<std::string> updated;  // none: sent, but no ticket to show
  };
  const Case cases[] = {
      {"stored, reloaded", 5, 200, "2025-01-07T08:00:00Z"},
      {"stored, reload failed: the ticket as stored", 5, 500, "2025-01-06T10:00:00Z"},
      {"not stored, reload failed: sent, not reloaded", 7, 500, std::nullopt},
      {"not stored, reloaded", 7, 200, "2025-01-07T08:00:00Z"},
  };
  for (const auto& c : cases) {
    m_refresh = c.refresh;
    if (c.id == 5) m_app.state->store.lock()->issues[5].issue.updated_on = "2025-01-06T10:00:00Z";
    const auto puts = m_app.asked("/issues/" + std::to_string(c.id) + ".json");
    auto got = run(c.id, reply(c.what));
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ((*got)["queued"], false) << c.what;
    if (c.updated) {
      EXPECT_EQ((*got)["detail"]["item"]["updatedOn"], *c.updated) << c.what;
    } else {
      EXPECT_TRUE((*got)["detail"].is_null()) << c.what;
    }
    EXPECT_EQ(m_app.asked("/issues/" + std::to_string(c.id) + ".json"), puts + 3)
        << c.what << ": the last journal, one PUT, the reload";
  }
}

TEST_F(UpdateTicket, a_server_address_lost_after_the_change_landed_still_answers_the_detail) {
  // the instance file breaks while the change is on its way
  m_on_put = [this] { std::ofstream(m_app.shared_dir() / "instance.json") << "{"; };
  auto got = run(5, reply("sent once"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["detail"]["item"]["id"], 5);
  EXPECT_TRUE((*got)["detail"]["url"].get<std::string>().starts_with(m_app.url())) << (*got)["detail"]["url"];
}

TEST_F(UpdateTicket, acting_on_a_ticket_is_noted_as_a_habit_but_hours_that_failed_alone_are_not) {
  m_activity = false;
  const qv_core::habits::Log habits(m_app.shared_dir());
  TicketUpdate hours;
  hours.hours = 1;
  EXPECT_EQ(qv_test::error_of(run(5, hours)), "This server has no time activity to log against");
  EXPECT_TRUE(habits.load()->empty());
  TicketUpdate status = hours;
  status.status_id = 3;
  auto got = run(5, status);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE((*got)["timeError"].is_null());
  const auto noted = habits.load();
  ASSERT_TRUE(noted);
  ASSERT_EQ(noted->size(), 1u);
  EXPECT_EQ((*noted)[0].kind, qv_core::habits::HabitKind::acted);
  EXPECT_EQ((*noted)[0].issue_id, 5u);
}

TEST_F(UpdateTicket, the_sheets_options_need_a_stored_ticket_and_a_signed_in_user) {
  EXPECT_EQ(qv_test::error_of(commands::update_options(*m_app.handle, 7)), "That ticket is no longer in your lists");
  {
    Polish pl;
    EXPECT_EQ(qv_test::error_of(commands::update_options(*m_app.handle, 7)), "Tego zgłoszenia nie ma już na Twoich listach");
  }
  // a damaged mutes file mutes nothing and fails nothing
  std::ofstream(m_app.shared_dir() / "mutes.json") << "{";
  auto got = commands::update_options(*m_app.handle, 5);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["statusId"], 1);
  EXPECT_EQ((*got)["assigneeId"], 6);
  EXPECT_EQ((*got)["statuses"], json::Value::array());
  EXPECT_FALSE(got->contains("sprints"));
  EXPECT_EQ((*got)["suggested"].back()["why"], "you");

  m_app.state->store.lock()->me.reset();
  EXPECT_EQ(qv_test::error_of(commands::update_options(*m_app.handle, 5)), "That ticket is no longer in your lists");
}

class UpdateTicketUnreachable : public UpdateTicket {
 protected:
  void SetUp() override {
    QV_REQUIRE_KEYRING();
    m_keyring.emplace();
    bind(qv_test::refused_url());
  }
};

TEST_F(UpdateTicketUnreachable, a_refused_connection_queues_only_when_allowed_and_never_with_files) {
  TicketUpdate u = reply("while away");
  u.files = {add_file("a.txt", "a")};
  auto with_file = run(5, u);
  EXPECT_TRUE(with_file.error().starts_with("a.txt: can't reach Redmine: ")) << with_file.error();
  {
    Polish pl;
    EXPECT_EQ(qv_test::error_of(run(5, u)), "a.txt: Brak połączenia z Redmine");
  }
  EXPECT_EQ(m_app.state->pending_files.lock()->list().size(), 1u);

  const auto never = run(5, reply("while away"), false);
  ASSERT_FALSE(never);
  EXPECT_TRUE(never.error().starts_with("can't reach Redmine: "));
  EXPECT_TRUE(m_app.state->outbox.list().empty());

  TicketUpdate u2 = reply("while away");
  u2.hours = 0.5;
  auto queued = run(5, u2);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ((*queued)["queued"], true);
  EXPECT_EQ((*queued)["wait"], "connection") << "the window says why it waits";
  const auto items = m_app.state->outbox.list();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].change);
  EXPECT_EQ(items[0].change->notes, "while away");
  EXPECT_EQ(items[0].hours, 0.5) << "the hours wait with the change";
  EXPECT_EQ(count("outbox-changed"), 1u);

  // a time entry alone waits without a change, whether the sync state already
  // knows the server is away or the refused activity look-up tells it
  TicketUpdate hours;
  hours.hours = 1.25;
  for (const bool known : {false, true}) {
    if (known) qv_tray_lib::app::set_sync(*m_app.state, snapshot::Offline{});
    auto alone = run(5, hours);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ((*alone)["queued"], true) << known;
    EXPECT_EQ((*alone)["timeError"], nullptr) << known;
    const auto later = m_app.state->outbox.list();
    ASSERT_EQ(later.size(), known ? 3u : 2u);
    EXPECT_FALSE(later.back().change);
    EXPECT_EQ(later.back().hours, 1.25);
  }
}

// ---- A reply handed over before a restart ---------------------------------------

// The fake's ticket 5 with `journals`, showing the user's logged time unless
// told, and the user's time entries; its other tickets are missing.
class ReplyLanded : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_KEYRING();
    m_keyring.emplace();
    ASSERT_TRUE(qv_core::secret::set_key(m_app.url(), "key-one"));
    m_app.route([this](const TrackerFake::Seen& s) -> std::optional<TrackerFake::Reply> {
      const auto path = qv_test::path_of(s.target);
      std::lock_guard lock(m_mutex);
      if (path == "/time_entries.json") {
        return TrackerFake::Reply{m_entries_status, R"({"time_entries": )" + m_entries + R"(, "total_count": 0})"};
      }
      if (path != "/issues/5.json") return std::nullopt;
      std::string issue = issue_json(5, "2025-01-07T08:00:00Z");
      issue.replace(issue.rfind("[]"), 2, m_journals);
      // Redmine leaves the time spent out for a role that may not see time entries
      if (m_shows_time) issue.insert(issue.rfind('}'), R"(, "spent_hours": 1.5)");
      return TrackerFake::Reply{m_status, R"({"issue": )" + issue + "}"};
    });
  }
  void TearDown() override { (void)qv_core::qv_client::shared("http://127.0.0.1:9", "", false); }

  void answer(std::string journals, int status = 200) {
    std::lock_guard lock(m_mutex);
    m_journals = std::move(journals);
    m_status = status;
  }
  void time(std::string entries, bool shows_time = true, int status = 200) {
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
    m_shows_time = shows_time;
    m_entries_status = status;
  }

  // Through the window's command table, as the page calls it.
  commands::Result call(const json::Value& args) {
    commands::Context ctx{*m_app.handle, {}, {}};
    std::promise<commands::Result> p;
    EXPECT_TRUE(commands::dispatch(ctx, commands::table(), "reply_landed", args,
                                   [&p](commands::Result r) { p.set_value(std::move(r)); }));
    return p.get_future().get();
  }

  qv_test::ScopedLocale m_locale{"C"};
  std::optional<qv_test::OwnKeyring> m_keyring;
  SyncApp m_app;
  std::mutex m_mutex;
  std::string m_journals = "[]";  // guarded by m_mutex
  int m_status = 200;             // guarded by m_mutex
  std::string m_entries = "[]";   // guarded by m_mutex
  bool m_shows_time = true;       // guarded by m_mutex
  int m_entries_status = 200;     // guarded by m_mutex
};

std::string journal_of(std::uint64_t id, std::uint64_t user, std::string_view created, std::string_view notes) {
  return fmt::format(
      R"({{"id": {}, "user": {{"id": {}, "name": "U"}}, "notes": {}, "created_on": "{}", "details": []}})", id, user,
      json::dump(json::Value(notes)), created);
}

std::string journal(std::uint64_t user, std::string_view created, std::string_view notes) {
  return "[" + journal_of(40, user, created, notes) + "]";
}

// One of the user's (`user`) time entries on ticket 5, spent on `day`.
std::string time_entry(std::uint64_t id, double hours, std::uint64_t user, std::string_view day,
                       std::string_view created = "2025-01-06T12:00:05Z") {
  return fmt::format(
      R"({{"id": {}, "hours": {}, "issue": {{"id": 5}}, "user": {{"id": {}, "name": "U"}}, )"
      R"("spent_on": "{}", "created_on": "{}"}})",
      id, hours, user, day, created);
}

// The answer, or the failure's text: a failed look fails the comparison, not the suite.
json::Value answered(const commands::Answer& a) { return a ? *a : json::Value("failed: " + a.error()); }

// The sheet handed the reply over at 12:00; the fake's user is bob (6).
TEST_F(ReplyLanded, a_reply_is_found_only_as_the_users_journal_of_its_text_since_it_was_handed_over) {
  const auto since = qv_core::dates::parse_rfc3339("2025-01-06T12:00:00Z")->instant;
  struct Case {
    std::string journals;
    std::string note;  // as the sheet sent it
    bool landed;
  };
  const Case cases[] = {
      {journal(6, "2025-01-06T12:00:02Z", "Deployed to **staging**"), "Deployed to **staging**", true},
      // white space and the markup the server renders around it
      {journal(6, "2025-01-06T12:00:02Z", "<p>Deployed to\nstaging</p>"), "  Deployed  to staging\n", true},
      // the server's clock a few minutes behind
      {journal(6, "2025-01-06T11:55:00Z", "Deployed"), "Deployed", true},
      {journal(6, "2025-01-06T11:49:59Z", "Deployed"), "Deployed", false},
      {journal(7, "2025-01-06T12:00:02Z", "Deployed"), "Deployed", false},
      {journal(6, "2025-01-06T12:00:02Z", "Deployed to production"), "Deployed", false},
      {"[]", "Deployed", false},
  };
  for (const auto& c : cases) {
    answer(c.journals);
    auto got = commands::reply_landed(*m_app.handle, 5, c.note, since);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json::Value(c.landed)) << c.journals << " / " << c.note;
  }
  // a blank reply is never looked for
  const auto asked = m_app.server().seen().size();
  EXPECT_EQ(*commands::reply_landed(*m_app.handle, 5, " \n ", since), json::Value(false));
  EXPECT_EQ(m_app.server().seen().size(), asked);
}

// What the sheet knew at the handing over tells the reply from the same words
// written before it; the time window is only for a sheet that knew nothing.
TEST_F(ReplyLanded, a_comment_is_looked_for_above_the_journal_the_sheet_knew) {
  const auto since = qv_core::dates::parse_rfc3339("2025-01-06T12:00:00Z")->instant;
  const std::string before = journal_of(39, 6, "2025-01-06T11:58:00Z", "Deployed");
  struct Case {
    const char* name;
    std::string journals;
    std::optional<std::uint64_t> known;
    bool landed;
  };
  const Case cases[] = {
      {"the user's journal above it", "[" + journal_of(41, 6, "2025-01-06T12:00:02Z", "Deployed") + "]", 40, true},
      // a server clock far behind tells nothing once the id does
      {"above it, the server's clock an hour behind", "[" + journal_of(41, 6, "2025-01-06T11:00:00Z", "Deployed") + "]",
       40, true},
      {"the same words written just before the handing over", "[" + before + "]", 40, false},
      {"those words and the reply", "[" + before + "," + journal_of(41, 6, "2025-01-06T12:00:02Z", "Deployed") + "]",
       40, true},
      {"a colleague's journal above it", "[" + journal_of(41, 7, "2025-01-06T12:00:02Z", "Deployed") + "]", 40, false},
      {"other words above it", "[" + journal_of(41, 6, "2025-01-06T12:00:02Z", "Deployed to production") + "]", 40,
       false},
      // a sheet of an older version noted only when: its window takes the earlier words
      {"an older sheet", "[" + before + "]", std::nullopt, true},
  };
  for (const auto& c : cases) {
    answer(c.journals);
    auto got = commands::reply_landed(*m_app.handle, 5, "Deployed", since, {c.known, std::nullopt, std::nullopt});
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, json::Value(c.landed)) << c.name;
  }
}

// Hours without a comment: the user's entries of those hours on the ticket and
// day, above the highest the sheet knew; null where nothing can tell them apart.
TEST_F(ReplyLanded, hours_alone_are_looked_for_above_the_time_entry_the_sheet_knew) {
  const auto since = qv_core::dates::parse_rfc3339("2025-01-06T12:00:00Z")->instant;
  const std::string day = qv_core::dates::format_date(qv_core::dates::local_date(since));
  struct Case {
    const char* name;
    std::string entries;
    std::optional<std::uint64_t> journal, known;  // what the sheet knew
    json::Value landed;
    bool shows_time = true;
    int status = 200;
  };
  const Case cases[] = {
      {"an entry of those hours above it", "[" + time_entry(301, 1.5, 6, day) + "]", 40, 300, true},
      {"none known that day, one now", "[" + time_entry(5, 1.5, 6, day) + "]", 40, 0, true},
      {"only the entry it knew", "[" + time_entry(300, 1.5, 6, day) + "]", 40, 300, false},
      {"other hours above it", "[" + time_entry(301, 2, 6, day) + "]", 40, 300, false},
      {"a colleague's entry", "[" + time_entry(301, 1.5, 7, day) + "]", 40, 300, false},
      {"another day's entry", "[" + time_entry(301, 1.5, 6, "2020-01-01") + "]", 40, 300, false},
      // a role that may log time but not see it: the list is empty whatever was logged
      {"a server that does not show the user's time", "[]", 40, 300, nullptr, false},
      {"a time list refused", "[]", 40, 300, nullptr, true, 403},
      {"the journals known but not the time", "[" + time_entry(301, 1.5, 6, day) + "]", 40, std::nullopt, nullptr},
      // an older sheet: the entries created since its time, less the margin for the server's clock
      {"an older sheet, created since", "[" + time_entry(301, 1.5, 6, day, "2025-01-06T11:55:00Z") + "]", std::nullopt,
       std::nullopt, true},
      {"an older sheet, created long before", "[" + time_entry(301, 1.5, 6, day, "2025-01-06T11:40:00Z") + "]",
       std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    time(c.entries, c.shows_time, c.status);
    auto got = commands::reply_landed(*m_app.handle, 5, "", since, {c.journal, 1.5, c.known});
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.landed) << c.name;
  }
  // with nothing to tell them by, nothing is asked
  const auto asked = m_app.server().seen().size();
  EXPECT_EQ(answered(commands::reply_landed(*m_app.handle, 5, "", since, {40, 1.5, std::nullopt})),
            json::Value(nullptr));
  EXPECT_EQ(m_app.server().seen().size(), asked);
}

TEST_F(ReplyLanded, the_page_names_what_the_sheet_knew_by_optional_keys) {
  const auto since = qv_core::dates::parse_rfc3339("2025-01-06T12:00:00Z")->instant;
  time("[" + time_entry(301, 1.5, 6, qv_core::dates::format_date(qv_core::dates::local_date(since))) + "]");
  const json::Value hours = {{"id", 5},       {"note", ""},   {"since", "2025-01-06T12:00:00Z"},
                             {"journal", 40}, {"hours", 1.5}, {"timeEntry", 300}};
  auto found = call(hours);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, json::Value(true));
  json::Value later = hours;
  later["timeEntry"] = 301;
  found = call(later);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, json::Value(false));
}

TEST_F(ReplyLanded, a_ticket_that_cannot_be_read_or_a_missing_key_fails_in_words) {
  const auto since = qv_core::dates::now();
  EXPECT_EQ(qv_test::error_of(commands::reply_landed(*m_app.handle, 8, "Deployed", since)), "not found");
  answer("[]", 500);
  EXPECT_EQ(qv_test::error_of(commands::reply_landed(*m_app.handle, 5, "Deployed", since)), "server error 500");
  (void)qv_core::secret::delete_key();
  qv_core::secret::forget_key();
  const auto asked = m_app.server().seen().size();
  EXPECT_EQ(qv_test::error_of(commands::reply_landed(*m_app.handle, 5, "Deployed", since)), "Connect your API key first");
  EXPECT_EQ(m_app.server().seen().size(), asked);
}

TEST_F(ReplyLanded, the_page_names_the_handing_over_as_an_rfc_3339_time) {
  answer(journal(6, "2025-01-06T12:00:02Z", "Deployed"));
  auto found = call({{"id", 5}, {"note", "Deployed"}, {"since", "2025-01-06T13:00:00.250+01:00"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, json::Value(true));
  const auto asked = m_app.server().seen().size();
  EXPECT_EQ(qv_test::error_of(call({{"id", 5}, {"note", "Deployed"}, {"since", "yesterday"}})), "not a time: yesterday");
  EXPECT_EQ(m_app.server().seen().size(), asked);
}

// What `update_ticket` posted to the real Redmine is what the look finds.
TEST(ReplyLandedRedmine, a_reply_sent_to_redmine_is_found_and_another_text_or_a_later_handing_over_is_not) {
  QV_REQUIRE_REDMINE(rm);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::CommandApp app;
  qv_test::connect(app, rm.url, rm.bob_key);
  auto alice = qv_core::qv_client::QvClient::make(rm.url, rm.alice_key);
  auto made = qv_test::api_call(*alice, qv_core::http::Method::post, "issues.json",
                                {{"issue", {{"project_id", 1}, {"tracker_id", 2}, {"subject", qv_test::unique_name("reply")},
                                            {"watcher_user_ids", {6}}}}});
  ASSERT_TRUE(made) << made.error().text();
  const auto id = (*made)["issue"]["id"].get<std::uint64_t>();

  const auto handed = qv_core::dates::now();
  const std::string note = "Checked the **login** form\n\n- the 401 is gone\n";
  auto sent = commands::update_ticket(*app.handle, id, reply(note), false);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*commands::reply_landed(*app.handle, id, note, handed), json::Value(true));
  EXPECT_EQ(*commands::reply_landed(*app.handle, id, "Checked the login form", handed), json::Value(false));
  EXPECT_EQ(*commands::reply_landed(*app.handle, id, note, handed + std::chrono::minutes(20)), json::Value(false));
  (void)qv_core::qv_client::shared("http://127.0.0.1:9", "", false);
}

// What the sheet knew, read from the detail and the options as the page reads
// them, tells a reply on Redmine from the same words or hours before it.
TEST(ReplyLandedRedmine, a_reply_is_looked_for_above_what_the_sheet_knew_of_the_ticket) {
  QV_REQUIRE_REDMINE(rm);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::CommandApp app;
  qv_test::connect(app, rm.url, rm.bob_key);
  auto alice = qv_core::qv_client::QvClient::make(rm.url, rm.alice_key);
  auto made = qv_test::api_call(
      *alice, qv_core::http::Method::post, "issues.json",
      {{"issue", {{"project_id", 1}, {"tracker_id", 2}, {"subject", qv_test::unique_name("handed")}}}});
  ASSERT_TRUE(made) << made.error().text();
  const auto id = (*made)["issue"]["id"].get<std::uint64_t>();
  const auto known_journal = [&]() -> std::uint64_t {
    auto detail = commands::open_issue(*app.handle, id);
    EXPECT_TRUE(detail) << detail.error();
    return detail ? (*detail)["lastJournal"].get<std::uint64_t>() : 0;
  };
  const auto known_entry = [&]() -> std::optional<std::uint64_t> {
    auto options = commands::update_options(*app.handle, id);
    EXPECT_TRUE(options) << options.error();
    if (!options || !options->contains("time")) return std::nullopt;
    EXPECT_EQ((*options)["time"]["day"],
              qv_core::dates::format_date(qv_core::dates::local_date(qv_core::dates::now())));
    return (*options)["time"]["highest"].get<std::uint64_t>();
  };

  const std::string note = "Deployed to **staging**";
  const auto journal = known_journal();
  const auto handed = qv_core::dates::now();
  auto sent = commands::update_ticket(*app.handle, id, reply(note), false);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(answered(commands::reply_landed(*app.handle, id, note, handed, {journal, std::nullopt, std::nullopt})),
            json::Value(true));
  // the same words handed over again and lost before the outbox: the sheet knew the first reply
  const auto later = known_journal();
  EXPECT_GT(later, journal);
  EXPECT_EQ(answered(commands::reply_landed(*app.handle, id, note, qv_core::dates::now(),
                                            {later, std::nullopt, std::nullopt})),
            json::Value(false));

  // hours alone: bob's role shows his logged time
  const auto entry = known_entry();
  ASSERT_TRUE(entry);
  TicketUpdate hours = reply("");
  hours.hours = 0.25;
  const auto handed_hours = qv_core::dates::now();
  sent = commands::update_ticket(*app.handle, id, hours, false);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(answered(commands::reply_landed(*app.handle, id, "", handed_hours, {later, 0.25, *entry})),
            json::Value(true));
  const auto logged = known_entry();
  ASSERT_TRUE(logged);
  EXPECT_GT(*logged, *entry);
  EXPECT_EQ(answered(commands::reply_landed(*app.handle, id, "", qv_core::dates::now(), {later, 0.25, *logged})),
            json::Value(false));
  (void)qv_core::qv_client::shared("http://127.0.0.1:9", "", false);
}

}  // namespace
