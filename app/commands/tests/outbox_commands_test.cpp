// The outbox's commands and the stopped waits, through the command table.
#include "commands/outbox_commands.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/tests/command_fixture.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace {

using namespace qv_tray_lib;
namespace fs = std::filesystem;
namespace json = qv_core::json;
namespace model = qv_core::model;
namespace outbox = qv_core::outbox;
namespace dates = qv_core::dates;
using qv_test::read_text;
using qv_test::write_text;

// Journal 400 in waiting_on_bob is written by user 7, this user, which is what makes ticket 40 a
// wait of Jan's.
const model::Me k_jan{7, "jan", "Jan Nowak"};

// A ticket assigned to Bob with the given journals (JSON text of the array's members).
model::Issue ticket(std::uint64_t id, const std::string& journals, std::uint64_t parent = 0) {
  // The parent fragment brings its own trailing comma, so the text stays valid JSON with or
  // without it: parent 0 gives `"updated_on": "...", "journals"`, parent 3 puts `"parent": {"id":
  // 3},` in between.
  const std::string text = fmt::format(
      R"({{"id": {}, "project": {{"id": 1, "name": "Apollo"}}, "tracker": {{"id": 2, "name": "Bug"}},)"
      R"( "status": {{"id": 1, "name": "New"}}, "priority": {{"id": 2, "name": "Normal"}},)"
      R"( "author": {{"id": 5, "name": "Alice"}}, "assigned_to": {{"id": 8, "name": "Bob"}}, "subject": "Ticket {}",)"
      R"( "created_on": "2025-03-03T09:00:00Z", "updated_on": "2025-03-03T09:00:00Z", {} "journals": [{}]}})",
      id, id, parent ? fmt::format(R"("parent": {{"id": {}}},)", parent) : "", journals);
  // ASSERT_TRUE cannot be used in a function that returns a value. A ticket that does not parse is
  // recorded as a failure with its text, and the test goes on with an empty Issue.
  auto issue = model::read_issue(text);
  EXPECT_TRUE(issue) << text;
  return issue.value_or(model::Issue{});
}

// The notes go into the JSON text without escaping, so they must hold no quote, backslash or line
// break. The author's name is made from the id: user 5 becomes "U5".
std::string journal(std::uint64_t id, std::uint64_t user, const char* created, const char* notes) {
  return fmt::format(R"({{"id": {}, "user": {{"id": {}, "name": "U{}"}}, "notes": "{}", "created_on": "{}", "details": []}})",
                     id, user, user, notes, created);
}

// One application for a test; English until a test says otherwise.
struct App {
  // The language flag is global to the test process. It is reset on both ends, so a test that
  // switches to Polish and leaves early through an ASSERT does not change the texts the next test
  // expects.
  App() { lang::POLISH = false; }
  ~App() { lang::POLISH = false; }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Calls one command through the table and runs its task.
  commands::Result call(std::string_view name, std::string_view args) {
    // A default Result holds a value, not an error, so a caller that expects success might go on
    // without noticing. ADD_FAILURE is what marks the test as failed for a typo in its arguments.
    const auto parsed = json::parse(args);
    if (!parsed) {
      ADD_FAILURE() << "not JSON: " << args;
      return commands::Result{};
    }
    return call_with(name, *parsed);
  }

  // The same with arguments that JSON text could not carry (bytes that are not UTF-8).
  commands::Result call_with(std::string_view name, const json::Value& args) {
    qv_test::Answers a;
    // dispatch hands the responder over and the answer may come from a queued task, so the tasks
    // must run before `a.got` is read. The size check catches a command that answers twice as well
    // as one that stays silent.
    EXPECT_TRUE(commands::dispatch(*m_app.context, commands::table(), name, args, a.respond())) << name;
    m_app.run_tasks();
    EXPECT_EQ(a.got.size(), 1u) << name;
    return a.got.empty() ? commands::Result{} : a.got.front();
  }

  // Queues a note plus a change to status 2 for the ticket. The hold is a second call because it
  // needs the entry, with its id, that `add` returned.
  outbox::Waiting queue(std::uint64_t issue, std::optional<outbox::Held> held = std::nullopt) {
    outbox::New entry;
    entry.issue_id = issue;
    entry.subject = "Ticket " + std::to_string(issue);
    entry.change = json::read_text<model::IssueChange>(R"({"notes": "Ready", "status_id": 2})").value();
    entry.text = "Ready";
    // Every entry made here gets this same queued time. Tests that tell two entries apart by time
    // have to build the second one themselves.
    entry.queued_at = dates::parse_rfc3339("2025-03-10T08:00:00Z")->instant;
    auto added = m_app.state->outbox.add(entry);
    if (!added) {
      ADD_FAILURE() << added.error().text();
      return {};
    }
    if (held) m_app.state->outbox.hold(*added, *held);
    return *added;
  }

  // Storing the server is enough for stop_waiting and resume_waiting to get past "Connect your API
  // key first"; no key is set here. The ASSERT leaves this helper only, not the test that called
  // it.
  void bind() {
    ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), "https://tracker.example.com",
                                                qv_core::instance::Kind::Redmine));
  }

  // Jan handed ticket 40 to Bob on `when`: the user waits on Bob since then.
  void waiting_on_bob(const char* when = "2025-03-06T10:00:00+02:00") {
    // The guard lives until the function returns, so user, lookups and tickets change under one
    // lock.
    auto store = m_app.state->store.lock();
    store->me = k_jan;
    store->lookups.statuses = {{1, "New"}, {2, "In Progress"}};
    store->lookups.closed_status_ids = model::IdSet{5};
    store->lookups.users = {{5, "Alice"}, {7, "Jan Nowak"}, {8, "Bob"}};
    // Calling the helper again replaces this record. The journal keeps id 400 but gets the new
    // time, and that alone starts a new episode of waiting.
    store->issues[40] = store::IssueRecord{ticket(40, journal(400, 7, when, "Over to you")), 400, 0};
    store->issues[41] = store::IssueRecord{ticket(41, ""), 0, 0};  // nobody wrote: no wait of the user
  }

  // Reads the waits from the application's snapshot, so stopped ones have already been left out.
  // With no snapshot the list is empty too, which a test expecting no waits would accept; the
  // explicit failure prevents that.
  std::vector<std::uint64_t> shown_waits() {
    const auto snap = app::get_snapshot(*m_app.handle);
    std::vector<std::uint64_t> out;
    if (!snap) {
      ADD_FAILURE() << "no snapshot";
      return out;
    }
    for (const auto& row : (*snap)["waiting"]) out.push_back(row["issueId"].get<std::uint64_t>());
    return out;
  }

  fs::path stops_file() const { return m_app.shared_dir() / "stopped-waits.json"; }

  qv_test::CommandApp m_app;
};

// Inheriting App lets the tests use its helpers directly, while App can still be created on its
// own where one test needs several applications.
class OutboxCommands : public ::testing::Test, public App {};

// ---- The outbox --------------------------------------------------------------------------

TEST_F(OutboxCommands, outbox_lists_views_named_with_the_stores_current_tables) {
  queue(70, outbox::Held{outbox::Refused{"Status is invalid"}});
  // The store knows no statuses yet, so the change to status 2 is shown as "#2".
  const auto before = call("outbox", "{}");
  ASSERT_TRUE(before);
  // The whole text is compared, so the order of the keys and the explicit null for `hours` are
  // part of what is checked.
  EXPECT_EQ(json::dump(*before),
            R"([{"id":1,"issueId":70,"subject":"Ticket 70","text":"Ready","parts":[{"field":"status","value":"#2"}],)"
            R"("hours":null,"held":{"kind":"refused","message":"Status is invalid"},"queuedAt":"2025-03-10T08:00:00Z"}])");
  // a status learned later names the change queued before it
  m_app.state->store.lock()->lookups.statuses = {{2, "In Progress"}};
  // Nothing was queued or edited between the two calls. The new name shows that views are named
  // when they are listed, not when the change is queued.
  const auto after = call("outbox", "{}");
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)[0]["parts"][0]["value"], "In Progress");
}

TEST_F(OutboxCommands, an_empty_or_unreadable_outbox_lists_nothing) {
  // No outbox file exists at this point, which counts as an empty queue and not as an error.
  EXPECT_EQ(call("outbox", "{}"), json::Value::array());
  fs::create_directories(m_app.store_path().parent_path());
  // The text breaks off after a key. The folder is created first because nothing in this test has
  // written to it yet.
  write_text(m_app.store_path().parent_path() / "outbox.json", "{\"next\": ");
  EXPECT_EQ(call("outbox", "{}"), json::Value::array());
}

TEST_F(OutboxCommands, send_and_discard_release_or_remove_held_changed_refused_and_ready_entries) {
  struct Case {
    const char* label;
    std::optional<outbox::Held> held;
  };
  const Case cases[] = {
      {"ready", std::nullopt},
      {"changed", outbox::Held{outbox::Changed{}}},
      {"unsure", outbox::Held{outbox::Unsure{}}},
      {"refused", outbox::Held{outbox::Refused{"Status is invalid"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The pointer difference is the index of the case, so the rounds use tickets 90, 91, 92 and 93
    // and do not meet ticket 80.
    const auto entry = queue(90 + (&c - cases), c.held);
    // A second entry that no command names; it must survive the discard below.
    const auto other = queue(80);
    // the window shows the ticket with a colleague's journal 412
    m_app.state->store.lock()->issues[entry.issue_id] =
        store::IssueRecord{ticket(entry.issue_id, journal(412, 5, "2025-03-10T09:00:00Z", "Theirs")), 412, 0};
    // All four rounds share one application and its event list, so events are counted from here
    // and not from zero.
    const std::size_t events_before = m_app.events().size();
    EXPECT_FALSE(m_app.state->sync_wake.pending());

    EXPECT_EQ(call("send_waiting", fmt::format(R"({{"id": {}}})", entry.id)), json::Value(nullptr));
    auto listed = m_app.state->outbox.list();
    auto it = std::ranges::find(listed, entry.id, &outbox::Waiting::id);
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->held, std::nullopt);
    // only a hold for a colleague's change is gone over, up to what the window shows
    const bool over = c.held && std::holds_alternative<outbox::Changed>(*c.held);
    // Only in the "changed" round does the entry's point move to journal 412, the newest one in
    // the store. In the other three rounds it stays unset, so sending again does not pass over a
    // colleague's change that the hold was not about.
    EXPECT_EQ(it->point.journal, over ? std::optional<std::uint64_t>(412) : std::nullopt);
    const auto views = call("outbox", "{}");
    ASSERT_TRUE(views);
    for (const auto& view : *views) {
      if (view["id"] == entry.id) {
        EXPECT_EQ(view["held"], json::Value(nullptr));
      }
    }
    EXPECT_EQ(m_app.events().size(), events_before + 1);
    EXPECT_EQ(m_app.events().back(), "outbox-changed");
    // A released entry wakes the sync so that it is tried without waiting for the next round. The
    // permit is taken right after, or it would hide whether the discard raises one of its own.
    EXPECT_TRUE(m_app.state->sync_wake.pending());
    (void)m_app.state->sync_wake.wait_wall(std::chrono::nanoseconds(0), {});  // take the permit

    EXPECT_EQ(call("discard_waiting", fmt::format(R"({{"id": {}}})", entry.id)), json::Value(nullptr));
    listed = m_app.state->outbox.list();
    EXPECT_EQ(std::ranges::count(listed, entry.id, &outbox::Waiting::id), 0);
    EXPECT_EQ(std::ranges::count(listed, other.id, &outbox::Waiting::id), 1);
    EXPECT_EQ(m_app.events().size(), events_before + 2);
    EXPECT_EQ(m_app.events().back(), "outbox-changed");
    // A discard leaves nothing new to send, so it tells the window but does not wake the sync.
    EXPECT_FALSE(m_app.state->sync_wake.pending());
    // Empties the queue for the next round.
    ASSERT_TRUE(m_app.state->outbox.discard(other.id));
  }
}

TEST_F(OutboxCommands, a_row_of_a_cleared_queue_names_nothing_though_its_id_came_back) {
  const auto old = queue(90);
  ASSERT_TRUE(m_app.state->outbox.clear());
  auto now = queue(91, outbox::Held{outbox::Unsure{}});
  // The precondition of the whole test: after clear() ids are handed out again, so an id alone
  // cannot tell the old entry from the new one.
  ASSERT_EQ(now.id, old.id);
  ASSERT_TRUE(m_app.state->outbox.discard(now.id));
  // queue() would stamp the same 2025-03-10 time as the old row, and the two could not be told
  // apart. This entry is queued one day later.
  now = m_app.state->outbox.add({91, "Ticket 91", std::nullopt, "", 1.0, std::nullopt, std::nullopt,
                                 dates::parse_rfc3339("2025-03-11T08:00:00Z")->instant, {}}).value();
  m_app.state->outbox.hold(now, outbox::Unsure{});
  // The arguments for one listed row: its id together with the time it was queued.
  const auto row = [](const outbox::Waiting& w) {
    return fmt::format(R"({{"id": {}, "queuedAt": "{}"}})", w.id, dates::format_instant(dates::Instant(w.queued_at)));
  };
  for (const char* name : {"send_waiting", "discard_waiting"}) {
    // A row that matches nothing is answered with null, the same as success, so only the list
    // below shows whether the later entry was touched.
    EXPECT_EQ(call(name, row(old)), json::Value(nullptr)) << name;
    const auto left = m_app.state->outbox.list();
    ASSERT_EQ(left.size(), 1u) << name;
    // The size check rules out a discard and the remaining hold rules out a send.
    EXPECT_TRUE(left[0].held) << name << " acted on the later entry";
  }
  EXPECT_EQ(call("send_waiting", row(now)), json::Value(nullptr));
  EXPECT_FALSE(m_app.state->outbox.list().at(0).held);
  EXPECT_EQ(call("discard_waiting", row(now)), json::Value(nullptr));
  EXPECT_TRUE(m_app.state->outbox.list().empty());
  // The queue is empty by now, yet the answer is an error and not null: the time is read before
  // any entry is looked for.
  EXPECT_EQ(call("discard_waiting", R"({"id": 1, "queuedAt": "yesterday"})"),
            std::unexpected(std::string("not a queued time: yesterday")));
}

TEST_F(OutboxCommands, a_queued_time_that_is_not_one_is_quoted_by_its_start_only) {
  // Forty characters is the limit: exactly 40 are quoted whole, while a longer value is cut to 40
  // and gets an ellipsis.
  const std::string forty(40, 'x');
  // The last case starts with the bytes C3 80, which together are one character, U+00C0. The 39
  // stray 80 bytes after it become one U+FFFD each, and 1 + 39 reaches the limit of 40. The cut
  // therefore counts characters after replacement, not bytes.
  std::string replaced;  // 39 bytes that are not UTF-8, each quoted as U+FFFD
  for (int i = 0; i < 39; ++i) replaced += "\uFFFD";
  const struct {
    std::string value;
    std::string answer;
  } cases[] = {
      {"yesterday", "not a queued time: yesterday"},
      {forty, "not a queued time: " + forty},
      {std::string(10 * 1024 * 1024, 'x'), "not a queued time: " + forty + "…"},
      {"2025-03-10T08:00:00Z\xff\xfe", "not a queued time: 2025-03-10T08:00:00Z\uFFFD\uFFFD"},
      {"\xc3" + std::string(10 * 1024 * 1024, '\x80'), "not a queued time: \u00C0" + replaced + "…"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"send_waiting", "discard_waiting"}) {
      json::Value args = json::Value::object();
      args["id"] = 1;
      args["queuedAt"] = c.value;
      const auto answer = call_with(name, args);
      ASSERT_FALSE(answer.has_value()) << name;
      // not EXPECT_EQ: a failure would print the whole 10 MB
      EXPECT_TRUE(answer.error() == c.answer) << name << " with " << c.value.size() << " bytes answered "
                                              << answer.error().size() << " bytes: " << answer.error().substr(0, 80);
    }
  }
}

TEST_F(OutboxCommands, an_id_not_in_the_queue_writes_nothing_yet_tells_the_window) {
  // An id the queue does not hold is no error, because the window may be showing a row that has
  // gone in the meantime.
  EXPECT_EQ(call("send_waiting", R"({"id": 99})"), json::Value(nullptr));
  EXPECT_EQ(call("discard_waiting", R"({"id": 99})"), json::Value(nullptr));
  EXPECT_FALSE(fs::exists(m_app.store_path().parent_path() / "outbox.json"));
  // Both commands emit even though nothing changed, which gives a window with an outdated list its
  // reason to load it again.
  EXPECT_EQ(m_app.events(), (std::vector<std::string>{"outbox-changed", "outbox-changed"}));
  EXPECT_TRUE(m_app.state->sync_wake.pending());
}

TEST_F(OutboxCommands, a_file_error_is_the_answer_and_nothing_is_emitted_or_woken) {
  queue(70);
  const fs::path lock = m_app.store_path().parent_path() / "outbox.lock";
  // Queueing has left a lock file here. It has to go first, because a directory cannot be created
  // where a file of that name exists.
  fs::remove(lock);
  fs::create_directories(lock);  // the lock cannot be opened
  for (const char* name : {"send_waiting", "discard_waiting"}) {
    const auto r = call(name, R"({"id": 1})");
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("outbox.lock"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(m_app.events().empty());
  EXPECT_FALSE(m_app.state->sync_wake.pending());
  // The entry is still there, and listing works although the lock cannot be opened.
  EXPECT_EQ(m_app.state->outbox.list().size(), 1u);
}

TEST_F(OutboxCommands, the_dispatcher_refuses_a_missing_or_malformed_id) {
  EXPECT_EQ(call("send_waiting", "{}"), std::unexpected(std::string("command send_waiting missing required key id")));
  // The text "1" is not turned into the number 1. The dispatcher refuses it before the command
  // runs, so no event is emitted.
  const auto r = call("discard_waiting", R"({"id": "1"})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `id` for command `discard_waiting`")) << r.error();
  EXPECT_TRUE(m_app.events().empty());
}

// ---- Stopped waits -----------------------------------------------------------------------

TEST_F(OutboxCommands, a_stopped_wait_stays_hidden_until_its_episode_moves) {
  bind();
  waiting_on_bob();
  // Ticket 41 is assigned to Bob as well but has no journal from the user, so it is not a wait.
  EXPECT_EQ(shown_waits(), (std::vector<std::uint64_t>{40}));

  EXPECT_EQ(call("stop_waiting", R"({"id": 40})"), json::Value(nullptr));
  // the server's "+02:00" start is kept as the same instant in UTC, and still matches the row
  EXPECT_EQ(read_text(stops_file()),
            "{\n  \"waits\": [\n    {\n      \"issueId\": 40,\n      \"since\": \"2025-03-06T08:00:00Z\"\n    }\n  ]\n}");
  EXPECT_EQ(m_app.events(), (std::vector<std::string>{"snapshot"}));
  EXPECT_TRUE(shown_waits().empty());

  // the user wrote again: a new episode shows, the old entry stays in the file
  waiting_on_bob("2025-03-07T09:00:00Z");
  // A stop holds for one ticket and one start. The stored start is 08:00 on 6 March and the wait
  // now starts at 09:00 on 7 March, so the entry no longer matches.
  EXPECT_EQ(shown_waits(), (std::vector<std::uint64_t>{40}));
  EXPECT_NE(read_text(stops_file()).find("2025-03-06T08:00:00Z"), std::string::npos);

  EXPECT_EQ(call("stop_waiting", R"({"id": 40})"), json::Value(nullptr));
  EXPECT_TRUE(shown_waits().empty());
  EXPECT_EQ(call("resume_waiting", R"({"id": 40})"), json::Value(nullptr));
  EXPECT_EQ(shown_waits(), (std::vector<std::uint64_t>{40}));
  // Resuming leaves no entry for ticket 40 whatever start it had, so the one from 6 March is gone
  // too.
  EXPECT_EQ(read_text(stops_file()), "{\n  \"waits\": []\n}");
}

TEST_F(OutboxCommands, a_damaged_waits_file_shows_every_wait_and_fails_both_commands) {
  bind();
  waiting_on_bob();
  // Valid JSON, but the entry has no `since`.
  const std::string damaged = R"({"waits": [{"issueId": 40}]})";
  fs::create_directories(m_app.shared_dir());
  write_text(stops_file(), damaged);
  // Showing the waits tolerates the bad file and hides nothing, whereas the commands below must
  // read it before changing it and so fail.
  EXPECT_EQ(shown_waits(), (std::vector<std::uint64_t>{40}));
  for (const char* name : {"stop_waiting", "resume_waiting"}) {
    EXPECT_EQ(call(name, R"({"id": 40})"), std::unexpected(std::string("missing field `since`"))) << name;
  }
  // The file is left byte for byte as it was, so the commands do not replace entries they could
  // not read.
  EXPECT_EQ(read_text(stops_file()), damaged);
  EXPECT_TRUE(m_app.events().empty());
}

TEST_F(OutboxCommands, stop_waiting_refuses_what_it_cannot_stop) {
  struct Case {
    const char* label;
    std::function<void(App&)> setup;
    const char* args;
    const char* error;
  };
  // Each case lacks one thing: the server, the user, the ticket, then the wait itself. What the
  // other checks need is in place, so the text shows which check refused.
  const Case cases[] = {
      {"no server", [](App& t) { t.waiting_on_bob(); }, R"({"id": 40})", "Connect your API key first"},
      {"nobody signed in",
       [](App& t) {
         t.bind();
         t.waiting_on_bob();
         t.m_app.state->store.lock()->me.reset();
       },
       R"({"id": 40})", "who you are is not known yet"},
      {"not stored",
       [](App& t) {
         t.bind();
         t.waiting_on_bob();
       },
       R"({"id": 5})", "ticket 5 is not cached"},
      {"no wait",
       [](App& t) {
         t.bind();
         t.waiting_on_bob();
       },
       R"({"id": 41})", "you are not waiting on ticket 41"},
  };
  for (const Case& c : cases) {
    // A new application for each case keeps the stored server and the tickets of one case out of
    // the next.
    App t;
    c.setup(t);
    EXPECT_EQ(t.call("stop_waiting", c.args), std::unexpected(std::string(c.error))) << c.label;
    EXPECT_FALSE(fs::exists(t.stops_file())) << c.label;
    EXPECT_TRUE(t.m_app.events().empty()) << c.label;
  }
  // This must come after the loop, because every App made there sets the language back to English.
  // The fixture's own application was never bound, so resuming is refused here for want of a
  // server.
  lang::POLISH = true;
  EXPECT_EQ(call("resume_waiting", R"({"id": 40})"), std::unexpected(std::string("Najpierw podłącz klucz API")));
}

TEST_F(OutboxCommands, resume_waiting_needs_no_stored_ticket_nor_user) {
  bind();
  // Stopping needs the ticket to find the start of the wait; resuming goes by the id alone. With
  // nothing to remove it still writes an empty list and tells the window.
  EXPECT_EQ(call("resume_waiting", R"({"id": 5})"), json::Value(nullptr));
  EXPECT_EQ(read_text(stops_file()), "{\n  \"waits\": []\n}");
  EXPECT_EQ(m_app.events(), (std::vector<std::string>{"snapshot"}));
}

}  // namespace
