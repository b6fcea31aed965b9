// The outbox file, its queue edits and the send round against a loopback tracker.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>

#include "base/tests/log_capture.hpp"
#include "base/tests/raw_server.hpp"
#include "base/tests/test_support.hpp"
#include "outbox/outbox.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace qv_core::outbox {
namespace {

using qv_test::read_text;
using qv_test::TempDir;
using qv_test::write_text;

dates::Nanos at(const char* rfc3339) { return dates::parse_rfc3339(rfc3339)->instant; }

model::IssueChange note(std::string text) {
  model::IssueChange c;
  c.notes = std::move(text);
  return c;
}

model::IssueChange status_to(Id status) {
  model::IssueChange c;
  c.status_id = status;
  return c;
}

New queued(Id issue, std::optional<model::IssueChange> change, std::optional<double> hours = std::nullopt,
           std::optional<std::string> seen = std::nullopt, const char* when = "2025-01-06T09:00:00Z") {
  New n;
  n.issue_id = issue;
  n.subject = "Ticket " + std::to_string(issue);
  n.text = change && change->notes ? *change->notes : "";
  n.change = std::move(change);
  n.hours = hours;
  n.seen = std::move(seen);
  n.queued_at = at(when);
  return n;
}

const char* k_entry = R"({"id": 3, "issueId": 7, "subject": "S", "queuedAt": "2025-01-06T10:00:00+01:00")";

// ---- The file -------------------------------------------------------------------

TEST(OutboxFile, reads_each_entry_shape_or_finds_the_file_damaged) {
  struct Case {
    std::string items;
    bool damaged;
  };
  const std::string e = k_entry;
  const std::vector<Case> cases = {
      {e + "}", false},
      {e + R"(, "text": null})", true},
      {R"({"id": 3, "issueId": 7, "subject": "S"})", true},  // no "queuedAt"
      {R"({"id": 3, "issueId": 7, "subject": "S", "queuedAt": "yesterday"})", true},
      {e + R"(, "held": {"message": "m"}})", true},
      {e + R"(, "held": {"kind": "refused"}})", true},
      {e + R"(, "held": {"kind": "lost"}})", true},
      {e + R"(, "held": {"message": "m", "kind": "refused"}})", false},
      {e + R"(, "held": {"kind": "refused", "message": "m", "kept": ["status"]}})", false},
      {e + R"(, "held": {"kind": "refused", "message": "m", "kept": "status"}})", true},
      {e + R"(, "hours": "2"})", true},
      {e + R"(, "change": {"notes": "x"}, "hours": 1.5, "checked": true, "held": null, "other": 1})", false},
  };
  for (const auto& c : cases) {
    const auto r = json::read_text<Stored>(R"({"next": 3, "items": [)" + c.items + "]}");
    EXPECT_EQ(!r, c.damaged) << c.items;
  }
  EXPECT_FALSE(json::read_text<Stored>(R"({"items": []})"));
  EXPECT_FALSE(json::read_text<Stored>(R"({"next": 0})"));

  const auto plain = json::read_text<Stored>(R"({"next": 3, "items": [)" + e + "}]}").value();
  const Waiting& w = plain.items.at(0);
  EXPECT_EQ(w.text, "");
  EXPECT_FALSE(w.change || w.hours || w.activity || w.seen || w.held || w.point.journal);
  EXPECT_EQ(w.queued_at, at("2025-01-06T09:00:00Z"));  // any offset reads as UTC
}

TEST(OutboxFile, writes_every_key_in_order_and_the_holds_in_their_forms) {
  TempDir dir;
  Outbox box(dir.path());
  auto w = box.add(queued(7, note("Done"), 1.5, "2025-01-01T00:00:00Z", "2025-01-06T09:00:00.5Z")).value();
  box.add(queued(8, std::nullopt)).value();
  box.hold(w, Refused{"not found"});
  const auto v = json::parse(read_text(dir / "outbox.json")).value();
  std::vector<std::string> keys;
  for (const auto& m : json::members_of(v["items"][0])) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "issueId", "subject", "change", "text", "hours", "activity", "seen",
                                            "queuedAt", "checked", "held", "sending"}));
  EXPECT_EQ(json::dump(v["items"][0]["held"]), R"({"kind":"refused","message":"not found"})");
  EXPECT_EQ(v["items"][0]["queuedAt"], "2025-01-06T09:00:00.500Z");
  EXPECT_TRUE(v["items"][1]["activity"].is_null());
  EXPECT_EQ(json::dump(held_to_json(Changed{})), R"({"kind":"changed"})");
  EXPECT_EQ(box.list(), json::read_text<Stored>(read_text(dir / "outbox.json")).value().items);
}

TEST(OutboxFile, next_id_follows_the_stored_counter_and_starts_at_one) {
  TempDir dir;
  Outbox box(dir.path());
  EXPECT_EQ(box.add(queued(1, note("a"))).value().id, 1u);
  write_text(dir / "outbox.json", R"({"next": 5, "items": []})");
  EXPECT_EQ(box.add(queued(1, note("a"))).value().id, 6u);
}

TEST(OutboxFile, unknown_keys_are_kept_through_an_edit) {
  TempDir dir;
  write_text(dir / "outbox.json", R"({"next": 3, "extra": 1, "items": [)" + std::string(k_entry) + R"(, "x": {"y": 2}}]})");
  Outbox box(dir.path());
  Outbox(dir.path()).hold(box.list().at(0), Changed{});
  ASSERT_TRUE(box.release(3, std::nullopt, 7));
  const auto v = json::parse(read_text(dir / "outbox.json")).value();
  EXPECT_EQ(v["extra"], 1);
  EXPECT_EQ(json::dump(v["items"][0]["x"]), R"({"y":2})");
  // the point, in the keys an older version reads the same way
  EXPECT_EQ(v["items"][0]["checked"], true);
  EXPECT_EQ(v["items"][0]["known"], 7);
}

TEST(OutboxFile, the_in_flight_mark_reads_in_its_form_and_a_file_without_it_reads_as_before) {
  struct Case {
    std::string sending;
    std::optional<Sending> want;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, false},  // a file of an earlier version
      {R"(, "sending": null)", std::nullopt, false},
      {R"(, "sending": {"step": "change", "since": "2025-01-06T10:05:00+01:00"})",
       Sending{Step::change, at("2025-01-06T09:05:00Z"), std::nullopt}, false},
      {R"(, "sending": {"since": "2025-01-06T09:05:00Z", "step": "hours"})",
       Sending{Step::hours, at("2025-01-06T09:05:00Z"), std::nullopt}, false},
      {R"(, "sending": {"step": "change", "since": "2025-01-06T09:05:00Z", "after": 41})",
       Sending{Step::change, at("2025-01-06T09:05:00Z"), 41}, false},
      {R"(, "sending": {"step": "change", "since": "2025-01-06T09:05:00Z", "after": "41"})", std::nullopt, true},
      {R"(, "sending": {"step": "both", "since": "2025-01-06T09:05:00Z"})", std::nullopt, true},
      {R"(, "sending": {"step": "hours"})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto r = json::read_text<Stored>(R"({"next": 3, "items": [)" + std::string(k_entry) + c.sending + "}]}");
    ASSERT_EQ(!r, c.damaged) << c.sending;
    if (r) {
      EXPECT_EQ(r->items.at(0).sending, c.want) << c.sending;
    }
  }
  const Sending mark{Step::hours, at("2025-01-06T09:05:00.25Z"), std::nullopt};
  EXPECT_EQ(json::dump(mark.to_json()), R"({"step":"hours","since":"2025-01-06T09:05:00.250Z"})");
  const Sending with_id{Step::change, at("2025-01-06T09:05:00Z"), 7};
  EXPECT_EQ(json::dump(with_id.to_json()), R"({"step":"change","since":"2025-01-06T09:05:00Z","after":7})");
}

TEST(OutboxFile, a_damaged_file_is_kept_under_a_free_name_and_logged_as_an_error) {
  TempDir dir;
  Outbox box(dir.path());
  qv_test::LogCapture log;
  const std::string cut = R"({"next": 1, "items": [{"id": 1, "subject": "first words")";
  write_text(dir / "outbox.json", cut);
  EXPECT_TRUE(box.list().empty());  // read only: the file stays
  EXPECT_EQ(read_text(dir / "outbox.json"), cut);
  EXPECT_NE(log.text().find("reading the outbox failed"), std::string::npos);

  EXPECT_EQ(box.add(queued(4, note("new"))).value().id, 1u);
  EXPECT_NE(read_text(dir / "outbox.json.bad").find("first words"), std::string::npos);
  write_text(dir / "outbox.json", R"({"next": 2, "items": [{"subject": "second words"}]})");
  ASSERT_TRUE(box.discard(9));
  write_text(dir / "outbox.json", "[\"third words\"]");
  ASSERT_TRUE(box.release(9));

  EXPECT_NE(read_text(dir / "outbox.json.bad").find("first words"), std::string::npos);
  EXPECT_NE(read_text(dir / "outbox.json.bad.1").find("second words"), std::string::npos);
  EXPECT_NE(read_text(dir / "outbox.json.bad.2").find("third words"), std::string::npos);
  // nothing to change after the reset: no new file is written
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox.json"));
  const auto text = log.text();
  EXPECT_NE(text.find("error qv_core::outbox: the outbox did not read"), std::string::npos) << text;
  EXPECT_NE(text.find("outbox.json.bad.2"), std::string::npos);
}

TEST(OutboxQueue, discard_removes_every_entry_of_an_id_hold_and_release_only_the_first) {
  TempDir dir;
  const std::string twin = std::string(k_entry) + R"(, "held": {"kind": "changed"}})";
  write_text(dir / "outbox.json", R"({"next": 3, "items": [)" + twin + "," + twin + "]}");
  Outbox box(dir.path());
  ASSERT_TRUE(box.release(3, std::nullopt, 12));
  auto items = box.list();
  EXPECT_TRUE(!items[0].held && items[0].point.journal == Id{12});
  EXPECT_TRUE(items[1].held && !items[1].point.journal);

  box.hold(items[0], Changed{});
  box.hold(items[0], Refused{"forbidden"});  // replaces the first hold
  items = box.list();
  EXPECT_EQ(items[0].held, Held{Refused{"forbidden"}});
  EXPECT_EQ(items[1].held, Held{Changed{}});

  ASSERT_TRUE(box.discard(3));
  EXPECT_TRUE(box.list().empty());
  EXPECT_EQ(json::read_text<Stored>(read_text(dir / "outbox.json")).value().next, 3u);
}

TEST(OutboxQueue, edits_of_missing_ids_succeed_without_writing) {
  TempDir dir;
  Outbox box(dir.path());
  EXPECT_TRUE(box.release(4));
  EXPECT_TRUE(box.discard(4));
  box.hold(Waiting{}, Changed{});
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox.json"));
}

TEST(OutboxQueue, hold_matches_the_queued_time_so_a_reused_id_is_not_held) {
  TempDir dir;
  Outbox box(dir.path());
  auto old = box.add(queued(1, note("old"))).value();
  ASSERT_TRUE(box.clear());
  box.add(queued(2, note("new"), std::nullopt, std::nullopt, "2025-01-07T09:00:00Z")).value();
  box.hold(old, Changed{});
  EXPECT_FALSE(box.list().at(0).held);
}

TEST(OutboxQueue, a_command_naming_the_queued_time_never_acts_on_a_later_entry_that_reused_the_id) {
  struct Case {
    const char* what;
    bool same_time;  // the command names the entry that is there now
    bool by_id_alone;
    bool acted;
  };
  const Case cases[] = {
      {"a row of the cleared queue", false, false, false},
      {"the row of this entry", true, false, true},
      {"an older window, by id alone", false, true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Outbox box(dir.path());
    auto old = box.add(queued(1, note("old"))).value();
    ASSERT_TRUE(box.clear());
    auto now = box.add(queued(2, note("new"), std::nullopt, std::nullopt, "2025-01-07T09:00:00Z")).value();
    now.held = Unsure{};
    box.hold(now, Unsure{});
    ASSERT_EQ(now.id, old.id);
    const std::optional<dates::Nanos> at =
        c.by_id_alone ? std::nullopt : std::optional(c.same_time ? now.queued_at : old.queued_at);
    ASSERT_TRUE(box.release(old.id, at));
    EXPECT_EQ(!box.list().at(0).held, c.acted) << c.what;
    ASSERT_TRUE(box.discard(old.id, at));
    EXPECT_EQ(box.list().empty(), c.acted) << c.what;
  }
}

TEST(OutboxQueue, clear_removes_the_file_and_every_set_aside_copy) {
  TempDir dir;
  Outbox box(dir.path());
  EXPECT_TRUE(box.clear());
  write_text(dir / "outbox.json.bad", "x");
  write_text(dir / "outbox.json.bad.1", "y");
  write_text(dir / "outbox.json.bad.old", "kept");
  box.add(queued(1, note("a"))).value();
  box.add(queued(1, note("b"))).value();
  ASSERT_TRUE(box.clear());
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox.json.bad"));
  EXPECT_FALSE(std::filesystem::exists(dir / "outbox.json.bad.1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outbox.json.bad.old"));
  EXPECT_EQ(box.add(queued(1, note("c"))).value().id, 1u);
}

TEST(OutboxStep, maps_each_error_kind) {
  struct Case {
    ApiError error;
    StepOutcome outcome;
  };
  const std::vector<Case> cases = {
      {ApiError::ApiKeyRejected(), Hold{Refused{"api key rejected"}}},
      {ApiError::Forbidden(), Hold{Refused{"forbidden"}}},
      {ApiError::NotFound(), Hold{Refused{"not found"}}},
      {ApiError::TooLarge(), Hold{Refused{"file is too large"}}},
      {ApiError::Refused("Status is invalid"), Hold{Refused{"Status is invalid"}}},
      {ApiError::ServerStatus(503), Hold{Unsure{}}},
      {ApiError::Network("reset"), Hold{Unsure{}}},
      {ApiError::Unexpected("eof"), Hold{Unsure{}}},
      {ApiError::AnswerTooLarge(), Hold{Unsure{}}},
      {ApiError::Unreachable("refused"), Stop{}},
  };
  for (const auto& c : cases) EXPECT_EQ(step(c.error), c.outcome) << c.error.text();
}

// ---- The send round ------------------------------------------------------------------

// A tracker whose tickets have an "updated_on" each; it takes updates and time
// entries, and answers with the failure set for a request's path, if any.
class Tracker {
 public:
  Tracker()
      : m_fake([this](const qv_test::TrackerFake::Seen& s) { return answer(s); }),
        client(QvClient::make(m_fake.url(), "k")) {}

  void ticket(Id id, std::string updated_on) {
    std::lock_guard lock(m_mutex);
    m_updated[id] = std::move(updated_on);
  }
  // "PUT /issues/5.json" -> status and body.
  void fail(std::string request, int status, std::string body = "") {
    std::lock_guard lock(m_mutex);
    m_fail[std::move(request)] = {status, std::move(body)};
  }
  void succeed(const std::string& request) {
    std::lock_guard lock(m_mutex);
    m_fail.erase(request);
  }
  void on_fetch(std::function<void()> f) {
    std::lock_guard lock(m_mutex);
    m_on_fetch = std::move(f);
  }
  // Runs while a PUT or a time entry's POST is in the server's hands.
  void on_write(std::function<void()> f) {
    std::lock_guard lock(m_mutex);
    m_on_write = std::move(f);
  }
  // A journal of user `user` on the ticket, as the server lists it: a comment
  // and the status it set, if any.
  void journal(Id issue, Id user, std::string notes, std::string created_on, std::optional<Id> status = {}) {
    std::lock_guard lock(m_mutex);
    json::Value details = json::Value::array();
    if (status) details.push_back(status_detail(*status));
    m_journals[issue].push_back({{"id", m_journals[issue].size() + 1},
                                 {"user", {{"id", user}, {"name", "u"}}},
                                 {"notes", std::move(notes)},
                                 {"created_on", std::move(created_on)},
                                 {"details", std::move(details)}});
  }
  // A time entry of user `user` (the signed-in one is 1) on the ticket and day.
  void time_entry(double hours, std::string created_on, Id issue = 5, std::string spent_on = "2025-01-06",
                  Id user = 1) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back({{"id", 100 + m_entries.size()},
                         {"hours", hours},
                         {"created_on", std::move(created_on)},
                         {"issue", {{"id", issue}}},
                         {"user", {{"id", user}}},
                         {"spent_on", std::move(spent_on)}});
  }
  // From now on a PUT with notes adds the signed-in user's journal and a time
  // entry's POST adds the entry, as a real server does, dated by a server
  // clock `behind` this one; with `lost` the answer is then lost (502).
  void keep_writes(std::chrono::seconds behind = {}, bool lost = false) {
    std::lock_guard lock(m_mutex);
    m_keep = true;
    m_behind = behind;
    m_lose = lost;
  }
  // PUTs keep their comment but leave the status, as Redmine does with a
  // status the workflow does not allow.
  void ignore_status(bool ignored) {
    std::lock_guard lock(m_mutex);
    m_ignore_status = ignored;
  }
  // PUTs that set a status set this one instead, as a workflow that answers
  // one status with another.
  void rewrite_status(Id to) {
    std::lock_guard lock(m_mutex);
    m_rewrite = to;
  }
  // The read of time entries answers without any, and the ticket without the
  // time spent on it, as for a role that may not see them.
  void hide_entries(bool hidden) {
    std::lock_guard lock(m_mutex);
    m_hide = hidden;
  }
  void lose_answers(bool lost) {
    std::lock_guard lock(m_mutex);
    m_lose = lost;
  }
  // See `TrackerFake::stop_listening`.
  void stop_listening() { m_fake.stop_listening(); }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& s : m_fake.seen()) out.push_back(s.method + " " + qv_test::path_of(s.target));
    return out;
  }
  std::vector<std::string> bodies(const std::string& request) {
    std::vector<std::string> out;
    for (const auto& s : m_fake.seen())
      if (s.method + " " + qv_test::path_of(s.target) == request) out.push_back(s.body);
    return out;
  }

  // Logs against activity 9, as the application's time step does with the default.
  LogTime log_time = [](QvClient& c, Id issue, double hours, dates::Date day) -> std::expected<void, LogFailure> {
    auto r = c.log_time(issue, day, hours, 9);
    if (!r) return std::unexpected(r.error());
    return {};
  };

 private:
  qv_test::TrackerFake::Reply answer(const qv_test::TrackerFake::Seen& s) {
    const std::string request = s.method + " " + qv_test::path_of(s.target);
    std::function<void()> hook;
    qv_test::TrackerFake::Reply reply;
    {
      std::lock_guard lock(m_mutex);
      if (auto it = m_fail.find(request); it != m_fail.end()) return {it->second.first, it->second.second};
      std::smatch m;
      if (s.method == "GET" && std::regex_match(request, m, std::regex("GET /issues/(\\d+)\\.json"))) {
        const Id id = std::stoull(m[1]);
        json::Value named = {{"id", 1}, {"name", "x"}};
        const Id status = m_status.contains(id) ? m_status[id] : 1;
        json::Value issue = {{"id", id},          {"project", named}, {"tracker", named},
                             {"status", {{"id", status}, {"name", "x"}}},   {"priority", named}, {"author", named},
                             {"subject", "s"},    {"created_on", "2025-01-01T09:00:00Z"},
                             {"updated_on", m_updated[id]},
                             {"journals", m_journals.contains(id) ? m_journals[id] : json::Value::array()}};
        // as Redmine: the time logged on a ticket is shown only to a role that may see it
        if (!m_hide) issue["spent_hours"] = 0.0;
        reply = {200, json::Value{{"issue", issue}}.dump()};
        hook = m_on_fetch;
      } else if (request == "GET /users/current.json") {
        reply = {200, R"({"user": {"id": 1, "login": "me", "firstname": "M", "lastname": "E"}})"};
      } else if (request == "GET /time_entries.json") {
        const json::Value shown = m_hide ? json::Value::array() : m_entries;
        reply = {200, json::Value{{"time_entries", shown}, {"total_count", shown.size()}}.dump()};
      } else if (s.method == "PUT") {
        reply = {204, ""};
        hook = m_on_write;
        {
          // the ticket shows the status it was set to, unless the workflow refused it
          std::smatch id;
          std::regex_search(request, id, std::regex("(\\d+)"));
          const auto body = json::parse(s.body);
          if (body && (*body)["issue"].contains("status_id") && !m_ignore_status)
            m_status[std::stoull(id[1])] = m_rewrite.value_or((*body)["issue"]["status_id"].get<Id>());
        }
        if (m_keep) {
          std::smatch id;
          std::regex_search(request, id, std::regex("(\\d+)"));
          const auto body = json::parse(s.body).value();
          const auto& issue = body["issue"];
          json::Value details = json::Value::array();
          if (issue.contains("status_id") && !m_ignore_status) {
            details.push_back(status_detail(m_rewrite.value_or(issue["status_id"].get<Id>())));
          }
          if (issue.contains("notes") || !details.empty()) {
            auto& list = m_journals[std::stoull(id[1])];
            list.push_back({{"id", list.size() + 1},
                            {"user", {{"id", 1}, {"name", "me"}}},
                            {"notes", issue.value("notes", "")},
                            {"created_on", server_now()},
                            {"details", std::move(details)}});
          }
          if (m_lose) reply = {502, ""};
        }
      } else if (request == "POST /time_entries.json") {
        reply = {201, R"({"time_entry": {"id": 77}})"};
        hook = m_on_write;
        if (m_keep) {
          const auto body = json::parse(s.body).value();
          const auto& entry = body["time_entry"];
          m_entries.push_back({{"id", 100 + m_entries.size()},
                               {"hours", entry["hours"]},
                               {"created_on", server_now()},
                               {"issue", {{"id", entry["issue_id"]}}},
                               {"user", {{"id", 1}}},
                               {"spent_on", entry["spent_on"]}});
          if (m_lose) reply = {502, ""};
        }
      } else {
        reply = {404, ""};
      }
    }
    if (hook) hook();
    return reply;
  }

  static json::Value status_detail(Id status) {
    return {{"property", "attr"}, {"name", "status_id"}, {"old_value", "1"}, {"new_value", std::to_string(status)}};
  }

  std::string server_now() const {
    return dates::format_instant(dates::Instant(dates::now() - m_behind));
  }

  std::mutex m_mutex;
  bool m_keep = false;                                       // guarded by m_mutex
  bool m_lose = false;                                       // guarded by m_mutex
  bool m_hide = false;                                       // guarded by m_mutex
  bool m_ignore_status = false;                              // guarded by m_mutex
  std::chrono::seconds m_behind{};                           // guarded by m_mutex
  std::map<Id, std::string> m_updated;                      // guarded by m_mutex
  std::map<Id, Id> m_status;                                 // guarded by m_mutex
  std::optional<Id> m_rewrite;                               // guarded by m_mutex
  std::map<std::string, std::pair<int, std::string>> m_fail;  // guarded by m_mutex
  std::function<void()> m_on_fetch;                          // guarded by m_mutex
  std::function<void()> m_on_write;                          // guarded by m_mutex
  std::map<Id, json::Value> m_journals;                      // guarded by m_mutex
  json::Value m_entries = json::Value::array();              // guarded by m_mutex
  qv_test::TrackerFake m_fake;

 public:
  std::shared_ptr<QvClient> client;
};

// An outbox whose requests are over once answered or lost: nothing lands late
// here unless a test says so.
struct Box : Outbox {
  explicit Box(std::filesystem::path dir) : Outbox(std::move(dir)) { resend_after = {}; }
};

// What a run killed with the entry's request in flight leaves in `where`: the
// entry queued, its request marked as going out, and the ticket as the user
// allowed it, if said.
void left_in_flight(const std::filesystem::path& where, New entry, Sending mark, std::optional<Id> point = {}) {
  Outbox killed(where);
  const auto w = killed.add(std::move(entry)).value();
  killed.save(w.id, [&](Stored& s) {
    s.items[0].sending = mark;
    if (point) s.items[0].point = Point{point, std::nullopt};
  });
}

struct Round : ::testing::Test {
  TempDir dir;
  Box box{dir.path()};
  Tracker tracker;
  RoundResult send() { return box.send(*tracker.client, tracker.log_time); }
  // A directory in the lock file's place: every edit fails, reads still work.
  void break_lock() {
    std::filesystem::remove(dir / "outbox.lock");
    std::filesystem::create_directory(dir / "outbox.lock");
  }
  void mend_lock() { std::filesystem::remove(dir / "outbox.lock"); }
  void SetUp() override {
    tracker.ticket(5, "2025-01-06T08:00:00Z");
    tracker.ticket(6, "2025-01-06T08:00:00Z");
  }
};

TEST_F(Round, sends_each_change_in_order_then_logs_hours_and_removes_the_entries) {
  box.add(queued(5, note("first"), 1.5)).value();
  box.add(queued(6, note("second"))).value();
  box.add(queued(5, std::nullopt, 0.5)).value();
  const auto r = send();
  EXPECT_TRUE(r.ran && r.changed);
  EXPECT_EQ(r.sent, (std::vector<Id>{5, 6}));
  // each step reads the ticket once: its journals decide it and the mark
  // names the last one; the hours also read the user's entries of that day,
  // which the mark names, for the user the round asks the server for once
  EXPECT_EQ(tracker.requests(),
            (std::vector<std::string>{"GET /issues/5.json", "PUT /issues/5.json", "GET /issues/5.json",
                                      "GET /users/current.json", "GET /time_entries.json", "POST /time_entries.json",
                                      "GET /issues/6.json", "PUT /issues/6.json", "GET /issues/5.json",
                                      "GET /time_entries.json", "POST /time_entries.json"}));
  EXPECT_TRUE(box.list().empty());
  EXPECT_FALSE(box.busy);
}

TEST_F(Round, an_empty_queue_ends_at_once) {
  const auto r = send();
  EXPECT_TRUE(r.ran);
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(tracker.requests().empty());
}

TEST_F(Round, a_busy_round_does_nothing) {
  box.add(queued(5, note("x"))).value();
  box.busy = true;
  const auto r = send();
  EXPECT_FALSE(r.ran || r.changed);
  EXPECT_TRUE(tracker.requests().empty());
  EXPECT_EQ(box.list().size(), 1u);
  EXPECT_TRUE(box.busy);  // still the other round's
}

TEST_F(Round, a_held_entry_blocks_its_ticket_but_not_others) {
  auto first = box.add(queued(5, note("a"))).value();
  box.add(queued(5, note("b"))).value();
  box.add(queued(6, note("c"))).value();
  box.hold(first, Unsure{});
  const auto r = send();
  EXPECT_EQ(r.sent, (std::vector<Id>{6}));
  EXPECT_EQ(tracker.requests(), (std::vector<std::string>{"GET /issues/6.json", "PUT /issues/6.json"}));
  EXPECT_EQ(box.list().size(), 2u);
}

TEST_F(Round, seen_decides_the_conflict_check) {
  struct Case {
    std::optional<std::string> seen;
    bool held;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},  // never "changed", though still fetched
      {"2025-01-06T08:00:00Z", false},
      {"2025-01-05T08:00:00Z", true},
      {"2025-01-06T08:00:00.000Z", true},  // compared as text
  };
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(box.clear());
    // a later time each: the ids start again, and a key of this run's is taken as sent
    const std::string when = fmt::format("2025-01-06T09:0{}:00Z", n++);
    box.add(queued(5, note("a"), std::nullopt, c.seen, when.c_str())).value();
    box.add(queued(5, note("b"))).value();
    box.add(queued(6, note("c"))).value();
    const auto r = send();
    const auto left = box.list();
    if (c.held) {
      ASSERT_EQ(left.size(), 2u);
      EXPECT_EQ(left[0].held, Held{Changed{}});
      EXPECT_FALSE(left[1].held);  // blocked, not held
      EXPECT_EQ(r.sent, (std::vector<Id>{6}));
      EXPECT_TRUE(r.changed);
    } else {
      EXPECT_TRUE(left.empty()) << c.seen.value_or("null");
    }
  }
}

// Each entry of a ticket is checked as the file holds it when its turn comes:
// one queued on the same look as an earlier entry whose change went is not
// held for that change, only for anyone else's journal since; one that saw
// less keeps its own check.
TEST_F(Round, each_entry_of_a_ticket_is_checked_as_the_file_holds_it_when_its_turn_comes) {
  struct Case {
    const char* what;
    bool colleague_while_the_first_goes;
    bool first_only_marked_hours;
    const char* second_seen;
    bool second_held;
  };
  const std::vector<Case> cases = {
      {"the user's own first change moved the ticket on", false, false, "2025-01-06T08:00:00Z", false},
      {"a colleague wrote while the first change went out", true, false, "2025-01-06T08:00:00Z", true},
      {"the first is marked hours; the second saw the ticket before a change", false, true, "2025-01-01T08:00:00Z",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.keep_writes();
    TempDir where;
    Box box1(where.path());
    if (c.first_only_marked_hours) {
      const auto w = box1.add(queued(5, std::nullopt, 0.5, "2025-01-06T08:00:00Z")).value();
      box1.save(w.id, [&](Stored& s) { s.items[0].sending = Sending{Step::hours, dates::now(), 100, 0}; });
    } else {
      box1.add(queued(5, note("first"), std::nullopt, "2025-01-06T08:00:00Z")).value();
    }
    box1.add(queued(5, note("second"), std::nullopt, c.second_seen)).value();
    if (c.colleague_while_the_first_goes) {
      server.on_write([&] { server.journal(5, 2, "theirs", dates::format_instant(dates::Instant(dates::now()))); });
    }
    box1.send(*server.client, server.log_time);
    const auto puts = server.bodies("PUT /issues/5.json");
    const bool second_sent = std::ranges::any_of(puts, [](const std::string& b) { return b.find("second") != b.npos; });
    EXPECT_EQ(second_sent, !c.second_held);
    const auto left = box1.list();
    if (c.second_held) {
      EXPECT_EQ(left.size(), 1u);
      if (left.empty()) continue;
      EXPECT_EQ(left[0].text, "second");
      EXPECT_EQ(left[0].held, Held{Changed{}});
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

TEST_F(Round, refused_hours_leave_the_change_sent_and_a_release_logs_only_the_hours) {
  auto w = box.add(queued(5, note("done"), 3.0)).value();
  tracker.fail("POST /time_entries.json", 422, R"({"errors": ["Hours is invalid"]})");
  auto r = send();
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(r.sent.empty());
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].held, Held{Refused{"Hours is invalid"}});
  EXPECT_FALSE(left[0].change);
  EXPECT_EQ(left[0].hours, 3.0);

  Tracker fresh;
  fresh.ticket(5, "2025-01-06T08:00:00Z");
  ASSERT_TRUE(box.release(w.id));
  // a new run of the program: no memory of the applied change
  Box restarted(dir.path());
  r = restarted.send(*fresh.client, fresh.log_time);
  // the refused request's mark stays, so the release looks first; the
  // refusal was its answer, so nothing of it can still land; a colleague's
  // journal since the mark would still hold it
  EXPECT_EQ(fresh.requests(), (std::vector<std::string>{"GET /issues/5.json", "GET /users/current.json",
                                                        "GET /time_entries.json", "POST /time_entries.json"}));
  EXPECT_EQ(r.sent, (std::vector<Id>{5}));
  EXPECT_TRUE(restarted.list().empty());
}

TEST_F(Round, the_time_entry_day_is_the_local_date_of_the_queued_time) {
  ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
  box.add(queued(5, std::nullopt, 1.0, std::nullopt, "2025-01-05T23:30:00Z")).value();
  send();
  dates::set_local_zone("");
  const auto bodies = tracker.bodies("POST /time_entries.json");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find(R"("spent_on":"2025-01-06")"), std::string::npos) << bodies[0];
}

TEST_F(Round, an_unreachable_server_stops_the_round_and_keeps_the_rest) {
  box.add(queued(5, note("a"))).value();
  box.add(queued(6, note("b"), 1.0)).value();
  box.add(queued(6, note("c"))).value();
  int calls = 0;
  LogTime offline = [&](QvClient&, Id, double, dates::Date) -> std::expected<void, ApiError> {
    ++calls;
    return std::unexpected(ApiError::Unreachable("connection refused"));
  };
  const auto r = box.send(*tracker.client, offline);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.sent, (std::vector<Id>{5}));
  const auto left = box.list();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_FALSE(left[0].held || left[1].held);
  EXPECT_FALSE(left[0].change);  // applied: a later round only logs the hours
  EXPECT_EQ(std::ranges::count(tracker.requests(), std::string("PUT /issues/6.json")), 1);
}

TEST_F(Round, fetch_failures_hold_or_count_by_kind_and_let_other_tickets_go) {
  struct Case {
    int status;
    std::optional<Held> held;  // none: counted, to be tried next round
  };
  const std::vector<Case> cases = {
      {500, std::nullopt}, {404, Held{Refused{"not found"}}}, {403, Held{Refused{"forbidden"}}},
      {401, Held{Refused{"api key rejected"}}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(box.clear());
    tracker.fail("GET /issues/5.json", c.status);
    box.add(queued(5, note("a"))).value();
    box.add(queued(6, note("b"))).value();
    const auto r = send();
    const auto left = box.list();
    ASSERT_EQ(left.size(), 1u) << c.status;
    EXPECT_EQ(left[0].held, c.held) << c.status;
    EXPECT_EQ(left[0].failures, c.held ? 0u : 1u) << c.status;
    EXPECT_EQ(r.sent, (std::vector<Id>{6})) << c.status;
  }
}

TEST_F(Round, a_refused_update_holds_at_once_and_an_unclear_one_after_the_bounded_rounds) {
  const auto status = status_to(3);
  box.add(queued(5, status)).value();
  box.add(queued(6, status)).value();
  tracker.fail("PUT /issues/5.json", 502);
  tracker.fail("PUT /issues/6.json", 422, R"({"errors": ["Status is invalid"]})");
  send();
  auto left = box.list();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_FALSE(left[0].held);  // it may have landed: the next round looks
  EXPECT_EQ(left[0].failures, 1u);
  ASSERT_TRUE(left[0].sending);
  EXPECT_EQ(left[1].held, Held{Refused{"Status is invalid"}});
  ASSERT_TRUE(left[1].sending) << "a release looks first";
  EXPECT_TRUE(left[1].sending->answered) << "the refusal was an answer: nothing of it lands later";
  EXPECT_TRUE(left[0].change && left[1].change);
  for (std::uint32_t i = 1; i < k_max_failures; ++i) send();
  left = box.list();
  EXPECT_EQ(left[0].held, Held{Unsure{}});
  EXPECT_TRUE(left[0].sending) << "a release looks for it first";
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), k_max_failures);
}

TEST_F(Round, an_entry_discarded_during_its_fetch_is_not_sent) {
  auto w = box.add(queued(5, note("a"))).value();
  tracker.on_fetch([&] { ASSERT_TRUE(box.discard(w.id)); });
  const auto r = send();
  EXPECT_EQ(tracker.requests(), (std::vector<std::string>{"GET /issues/5.json"}));
  EXPECT_FALSE(r.changed);
}

TEST_F(Round, a_new_entry_that_reused_the_id_is_neither_sent_in_its_place_nor_finished) {
  auto w = box.add(queued(5, note("old server"))).value();
  tracker.on_fetch([&] {
    ASSERT_TRUE(box.clear());
    EXPECT_EQ(box.add(queued(6, note("new"), std::nullopt, std::nullopt, "2025-01-07T09:00:00Z")).value().id, w.id);
  });
  send();
  EXPECT_TRUE(tracker.bodies("PUT /issues/5.json").empty());
  EXPECT_TRUE(tracker.bodies("PUT /issues/6.json").empty());
  ASSERT_EQ(box.list().size(), 1u);
  EXPECT_EQ(box.list()[0].issue_id, 6u);
}

TEST_F(Round, a_change_of_server_stops_the_round_before_its_next_request) {
  box.add(queued(5, note("a"))).value();
  box.add(queued(6, note("b"))).value();
  int asked = 0;
  const auto r = box.send(*tracker.client, tracker.log_time, [&] { return ++asked <= 1; });
  EXPECT_EQ(tracker.requests(), (std::vector<std::string>{"GET /issues/5.json"}));
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(box.list().size(), 2u);
}

TEST_F(Round, an_applied_change_is_not_sent_again_when_its_progress_could_not_be_saved) {
  box.add(queued(5, note("once"), 1.0)).value();
  // the progress save fails, and so does the time entry's mark: it is not sent
  tracker.on_write([&] { break_lock(); });
  qv_test::LogCapture log;
  send();
  tracker.on_write({});
  mend_lock();
  EXPECT_NE(log.text().find("saving the outbox after #1 failed"), std::string::npos);
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].change && !left[0].held);  // the file still carries the change, ready

  const auto r = send();
  EXPECT_EQ(r.sent, (std::vector<Id>{5}));
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u);
  EXPECT_EQ(tracker.bodies("POST /time_entries.json").size(), 1u);
  EXPECT_TRUE(box.list().empty());
}

TEST_F(Round, logged_hours_are_not_logged_again_when_the_removal_fails) {
  box.add(queued(5, std::nullopt, 2.0)).value();
  tracker.on_write([&] { break_lock(); });
  send();
  tracker.on_write({});
  mend_lock();
  ASSERT_EQ(box.list().size(), 1u);
  ASSERT_EQ(box.list()[0].hours, 2.0);
  send();
  EXPECT_EQ(tracker.bodies("POST /time_entries.json").size(), 1u);
  EXPECT_TRUE(box.list().empty());
}

// ---- Requests that may be in flight -------------------------------------------------

TEST_F(Round, each_request_is_marked_on_disk_before_it_goes_out_and_the_mark_goes_with_its_progress) {
  box.add(queued(5, note("marked"), 1.5)).value();
  std::vector<std::optional<Sending>> seen_marks;
  dates::Nanos before = dates::now();
  tracker.on_write([&] {
    // read from disk by another handle, as the next run of the program would
    const auto stored = Outbox(dir.path()).list();
    seen_marks.push_back(stored.empty() ? std::nullopt : stored[0].sending);
  });
  send();
  ASSERT_EQ(seen_marks.size(), 2u);
  ASSERT_TRUE(seen_marks[0] && seen_marks[1]);
  EXPECT_EQ(seen_marks[0]->step, Step::change);
  EXPECT_EQ(seen_marks[1]->step, Step::hours);
  EXPECT_GE(seen_marks[0]->since, before);
  EXPECT_TRUE(box.list().empty());
}

TEST_F(Round, a_mark_that_cannot_be_saved_sends_nothing_and_stops_the_round) {
  box.add(queued(5, note("not without a mark"))).value();
  box.add(queued(6, note("nor this one"))).value();
  tracker.on_fetch([&] { break_lock(); });
  qv_test::LogCapture log;
  const auto r = send();
  tracker.on_fetch({});
  mend_lock();
  EXPECT_EQ(tracker.requests(), (std::vector<std::string>{"GET /issues/5.json"}));
  EXPECT_TRUE(r.sent.empty());
  EXPECT_NE(log.text().find("saving the outbox before #1 failed"), std::string::npos) << log.text();
  EXPECT_EQ(box.list().size(), 2u);
}

// A run of an older version killed while a request of the entry was in
// flight (its mark names no id): the next run looks for it on the server by
// time and sends only what is not there, without taking the ticket's own new
// "updated_on" for a conflict.
TEST_F(Round, after_a_kill_a_marked_request_is_looked_for_and_only_what_the_server_lacks_is_sent) {
  const auto fields = status_to(3);
  struct Case {
    const char* what;
    std::optional<model::IssueChange> change;
    std::optional<double> hours;
    Step step;
    bool on_server;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"comment landed", note("landed"), 1.0, Step::change, true,
       {"GET /issues/5.json", "GET /users/current.json", "GET /issues/5.json", "GET /time_entries.json",
        "POST /time_entries.json"}},
      {"comment lost", note("lost"), std::nullopt, Step::change, false,
       {"GET /issues/5.json", "GET /users/current.json", "PUT /issues/5.json"}},
      // a field change is read once more after its answer: the server may have kept a field
      {"a field change alone is sent again", fields, std::nullopt, Step::change, false,
       {"GET /issues/5.json", "GET /users/current.json", "PUT /issues/5.json", "GET /issues/5.json"}},
      {"hours landed", std::nullopt, 0.75, Step::hours, true,
       {"GET /issues/5.json", "GET /users/current.json", "GET /time_entries.json"}},
      {"hours lost", std::nullopt, 0.75, Step::hours, false,
       {"GET /issues/5.json", "GET /users/current.json", "GET /time_entries.json", "POST /time_entries.json"}},
  };
  for (const auto& c : cases) {
    Tracker server;
    // the ticket moved on since queuing: the killed run's own request did that
    server.ticket(5, "2025-01-06T09:30:00Z");
    const dates::Nanos since = dates::now() - std::chrono::seconds(5);
    const std::string created = dates::format_instant(dates::Instant(since + std::chrono::seconds(1)));
    if (c.on_server && c.step == Step::change) server.journal(5, 1, "landed", created);
    if (c.on_server && c.step == Step::hours) server.time_entry(0.75, created);
    // an older comment with the same words by someone else never counts
    server.journal(5, 2, "lost", created);

    TempDir where;
    left_in_flight(where.path(), queued(5, c.change, c.hours, "2025-01-06T08:00:00Z"),
                   Sending{c.step, since, std::nullopt});

    Box restarted(where.path());
    const auto r = restarted.send(*server.client, server.log_time);
    EXPECT_EQ(server.requests(), c.want) << c.what;
    EXPECT_EQ(r.sent, (std::vector<Id>{5})) << c.what;
    EXPECT_TRUE(restarted.list().empty()) << c.what;
  }
}

TEST_F(Round, an_unsure_request_stays_marked_so_a_release_looks_for_it_before_sending_again) {
  auto w = box.add(queued(5, note("maybe"))).value();
  tracker.fail("PUT /issues/5.json", 502);
  tracker.fail("GET /users/current.json", 503);  // the guard cannot look either
  for (std::uint32_t i = 0; i < k_max_failures; ++i) send();
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].held, Held{Unsure{}});
  ASSERT_TRUE(left[0].sending);
  EXPECT_EQ(left[0].sending->step, Step::change);

  // it did land; the user sends it anyway in a new run of the program
  Tracker server;
  server.ticket(5, "2025-01-06T09:30:00Z");
  server.journal(5, 1, "maybe", dates::format_instant(dates::Instant(dates::now())));
  ASSERT_TRUE(box.release(w.id));
  Box restarted(dir.path());
  restarted.send(*server.client, server.log_time);
  EXPECT_TRUE(server.bodies("PUT /issues/5.json").empty());
  EXPECT_TRUE(restarted.list().empty());
}

// The application's time step reads the activity before it posts: a read
// that fails there sent nothing, so the hours are never held as maybe logged,
// also on a server that hides logged time.
TEST_F(Round, a_failed_read_before_the_time_entry_leaves_nothing_in_flight) {
  struct Case {
    const char* what;
    ApiError error;
    std::uint32_t failures;  // counted as a failed round
  };
  const Case cases[] = {
      {"connection refused", ApiError::Unreachable("connection refused"), 0},
      {"502 on the activity", ApiError::ServerStatus(502), 1},
      {"time-out on the activity", ApiError::Network("Timeout was reached"), 1},
  };
  for (const auto& c : cases) {
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.hide_entries(true);
    TempDir where;
    Box own(where.path());
    own.add(queued(5, std::nullopt, 1.0)).value();
    own.release(1).value();
    LogTime with_lookup = [&](QvClient&, Id, double, dates::Date) -> std::expected<void, LogFailure> {
      return std::unexpected(LogFailure{c.error, false});
    };
    const auto r = own.send(*server.client, with_lookup);
    EXPECT_FALSE(r.changed) << c.what;
    const auto left = own.list();
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_EQ(left[0].failures, c.failures) << c.what;
    EXPECT_FALSE(left[0].held) << c.what << ": not unsure, nothing went out";
    EXPECT_FALSE(left[0].sending) << c.what << ": nothing in flight either";
    own.send(*server.client, server.log_time);
    EXPECT_TRUE(own.list().empty()) << c.what;
    EXPECT_EQ(server.bodies("POST /time_entries.json").size(), 1u) << c.what;
  }
}

// ---- Twins, clocks, other senders -----------------------------------------------------

// The same short words, or the same hours, sent on purpose a second time: an
// older twin on the server is never taken for the change in flight.
TEST_F(Round, an_older_twin_is_never_taken_for_the_request_in_flight) {
  struct Case {
    const char* what;
    std::optional<model::IssueChange> change;
    std::optional<double> hours;
    bool killed;  // killed between the mark and the request, else its answer is a 502 that applied nothing
  };
  const std::vector<Case> cases = {
      {"comment, killed after the mark", note("Done"), std::nullopt, true},
      {"comment, 502 that applied nothing", note("Done"), std::nullopt, false},
      {"hours, killed after the mark", std::nullopt, 0.5, true},
      {"hours, 502 that applied nothing", std::nullopt, 0.5, false},
  };
  for (const auto& c : cases) {
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    // the twin, two minutes old, by the same user
    const std::string two_minutes_ago = dates::format_instant(dates::Instant(dates::now() - std::chrono::seconds(120)));
    server.journal(5, 1, "Done", two_minutes_ago);
    server.time_entry(0.5, two_minutes_ago);
    TempDir where;
    Box first(where.path());
    const auto w = first.add(queued(5, c.change, c.hours, std::nullopt, "2025-01-06T09:00:00Z")).value();
    const std::string request = c.change ? "PUT /issues/5.json" : "POST /time_entries.json";
    if (c.killed) {
      // what the round writes before its request: the server's newest id then
      const Id after = c.change ? 1 : 100;
      first.save(w.id, [&](Stored& st) {
        st.items[0].sending = Sending{c.change ? Step::change : Step::hours, dates::now(), after};
      });
    } else {
      server.fail(request, 502);
      first.send(*server.client, server.log_time);
      server.succeed(request);
    }
    ASSERT_EQ(first.list().size(), 1u) << c.what << ": the change is not lost";
    ASSERT_TRUE(first.list()[0].sending) << c.what;

    server.keep_writes();
    Box restarted(where.path());
    const auto r = restarted.send(*server.client, server.log_time);
    EXPECT_EQ(r.sent, (std::vector<Id>{5})) << c.what;
    EXPECT_EQ(server.bodies(request).size(), c.killed ? 1u : 2u) << c.what << ": sent once after the failure";
    EXPECT_TRUE(restarted.list().empty()) << c.what;
  }
}

// A server whose clock is 20 minutes behind this one: the look-up goes by the
// ids the server hands out, so a change that landed is not sent again.
TEST_F(Round, a_server_clock_behind_this_one_does_not_hide_what_landed) {
  for (const bool hours : {false, true}) {
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.keep_writes(std::chrono::minutes(20), /*lost=*/true);
    TempDir where;
    Box box1(where.path());
    box1.add(queued(5, hours ? std::nullopt : std::optional(note("late clock")), hours ? std::optional(1.25) : std::nullopt))
        .value();
    // the answer is lost; the look-up right after it finds what landed
    const auto r = box1.send(*server.client, server.log_time);
    EXPECT_EQ(r.sent, (std::vector<Id>{5})) << hours;
    server.lose_answers(false);
    Box restarted(where.path());
    restarted.send(*server.client, server.log_time);
    const std::string request = hours ? "POST /time_entries.json" : "PUT /issues/5.json";
    EXPECT_EQ(server.bodies(request).size(), 1u) << hours;
    EXPECT_TRUE(restarted.list().empty()) << hours;
  }
}

// After a kill between the mark and the request: a colleague's change made
// since holds the entry; the user's own landed change is done, never held.
TEST_F(Round, after_a_kill_a_colleagues_change_since_the_mark_holds_and_our_own_is_done) {
  const auto status = status_to(3);
  struct Case {
    const char* what;
    std::optional<model::IssueChange> change;
    Id journal_by;  // 0: none
    std::string journal_text;
    bool released;
    std::optional<Held> held;
    std::size_t puts;
    Id then_by = 0;            // a second journal after it, without a change of fields
    std::optional<Id> status_set{};  // the status the first journal sets; with `status` cases, 3 unless given
    bool bare = false;               // the first journal sets nothing
  };
  const std::vector<Case> cases = {
      {"colleague wrote, comment", note("mine"), 2, "theirs", false, Held{Changed{}}, 0},
      {"colleague wrote, status", status, 2, "", false, Held{Changed{}}, 0},
      {"colleague wrote, but the user let the hold go", status, 2, "", true, std::nullopt, 1},
      {"our comment landed", note("mine"), 1, "mine", false, std::nullopt, 0},
      {"our status landed: found by the journal's details", status, 1, "", false, std::nullopt, 0},
      {"our status landed, then a colleague wrote: done, not held", status, 1, "", false, std::nullopt, 0, 2},
      // the user's journal above the mark that sets the status otherwise is the
      // request's own, as a workflow that answers 3 with 5 writes it: the server
      // answered it, so it is held as not changed as asked, never as someone's change
      {"the request's own journal sets the status otherwise", status, 1, "", false,
       Held{Refused{"not changed by the server: status", {"status"}}}, 0, 0, 5},
      {"nothing happened", note("mine"), 0, "", false, std::nullopt, 1},
      // the rest of a change whose comment landed: that comment is nobody else's change
      {"the user's own comment since the mark", status, 1, "mine", false, std::nullopt, 1, 0, std::nullopt, true},
  };
  for (const auto& c : cases) {
    Tracker server;
    server.ticket(5, "2025-01-06T09:30:00Z");  // moved on since queuing
    server.journal(5, 2, "old", "2025-01-06T07:00:00Z");  // journal 1, before the mark
    TempDir where;
    left_in_flight(where.path(), queued(5, c.change, std::nullopt, "2025-01-06T08:00:00Z"),
                   Sending{Step::change, dates::now(), 1}, c.released ? std::optional<Id>(2) : std::nullopt);
    const std::string just_now = dates::format_instant(dates::Instant(dates::now()));
    const std::optional<Id> sets =
        c.bare ? std::nullopt : c.journal_by == 1 && c.change == status ? c.status_set.value_or(3) : c.status_set;
    if (c.journal_by != 0) server.journal(5, c.journal_by, c.journal_text, just_now, sets);
    if (c.then_by != 0) server.journal(5, c.then_by, "later", just_now);
    Box restarted(where.path());
    restarted.send(*server.client, server.log_time);
    const auto left = restarted.list();
    EXPECT_EQ(server.bodies("PUT /issues/5.json").size(), c.puts) << c.what;
    if (c.held) {
      ASSERT_EQ(left.size(), 1u) << c.what;
      EXPECT_EQ(left[0].held, c.held) << c.what;
      EXPECT_TRUE(left[0].sending) << c.what << ": a release looks again first";
    } else {
      EXPECT_TRUE(left.empty()) << c.what;
    }
  }
}

TEST_F(Round, an_unreachable_server_at_a_resend_keeps_the_earlier_mark) {
  const auto w = box.add(queued(5, std::nullopt, 1.0)).value();
  const Sending earlier{Step::hours, at("2025-01-06T09:00:00Z"), 100};
  box.save(w.id, [&](Stored& s) { s.items[0].sending = earlier; });
  // the look-up finds nothing; the resend then finds the server gone
  LogTime offline = [](QvClient&, Id, double, dates::Date) -> std::expected<void, ApiError> {
    return std::unexpected(ApiError::Unreachable("connection refused"));
  };
  box.send(*tracker.client, offline);
  const auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0].sending) << "the earlier request may still have landed";
  EXPECT_EQ(left[0].sending->step, earlier.step);
  EXPECT_EQ(left[0].sending->after, earlier.after);
  EXPECT_GE(left[0].sending->since, earlier.since);
  EXPECT_FALSE(left[0].held);
}

// An entry is held only for what the user had not seen: anyone else's journal
// above its point. The user's own journal above it is no conflict.
TEST_F(Round, an_entry_is_held_only_for_what_the_user_had_not_seen) {
  for (const bool seen_all : {true, false}) {
    SCOPED_TRACE(seen_all ? "queued after the colleague's journal" : "queued before it");
    Tracker server;
    server.ticket(5, "2025-01-06T09:30:00Z");
    server.journal(5, 2, "theirs", "2025-01-06T09:00:00Z");
    server.journal(5, 1, "mine", "2025-01-06T09:30:00Z");
    TempDir where;
    Box box1(where.path());
    New entry = queued(5, note("later"), std::nullopt, "2025-01-06T08:00:00Z");
    entry.point = seen_all ? 1 : 0;
    box1.add(entry).value();
    box1.send(*server.client, server.log_time);
    const auto left = box1.list();
    if (seen_all) {
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(server.bodies("PUT /issues/5.json").size(), 1u);
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].held, Held{Changed{}});
      EXPECT_TRUE(server.bodies("PUT /issues/5.json").empty());
    }
  }
}

// The user's own change moves the ticket on: its other entries are not held
// for it, but a colleague's change after it still holds them.
TEST_F(Round, entries_checked_by_the_users_own_change_are_held_for_a_colleagues_change_after_it) {
  tracker.keep_writes();
  box.add(queued(5, note("first"), std::nullopt, "2025-01-06T08:00:00Z")).value();
  const auto second = box.add(queued(5, note("second"), std::nullopt, "2025-01-06T08:00:00Z")).value();
  // the round stops right after the first PUT, as when the server is changed meanwhile
  bool current = true;
  tracker.on_write([&] { current = false; });
  box.send(*tracker.client, tracker.log_time, [&] { return current; });
  tracker.on_write({});
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].point.journal, Id{0}) << "queued on the look the first went on: it saw the journals up to then";

  tracker.journal(5, 2, "theirs", dates::format_instant(dates::Instant(dates::now())));
  tracker.ticket(5, "2025-01-06T09:45:00Z");  // their change moves the ticket on
  send();
  left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].held, Held{Changed{}});
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u);

  ASSERT_TRUE(box.release(second.id, second.queued_at));
  send();
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 2u) << "the user let it go";
  EXPECT_TRUE(box.list().empty());
}

// A file an older version left: the change still there under the hours' mark.
TEST_F(Round, a_change_left_under_an_hours_mark_is_looked_for_not_sent_again) {
  const auto w = box.add(queued(5, note("once"), 1.0, "2025-01-06T08:00:00Z")).value();
  const dates::Nanos since = dates::now() - std::chrono::seconds(5);
  box.save(w.id, [&](Stored& s) { s.items[0].sending = Sending{Step::hours, since, std::nullopt}; });
  tracker.journal(5, 1, "once", dates::format_instant(dates::Instant(since)));
  Box restarted(dir.path());
  const auto r = restarted.send(*tracker.client, tracker.log_time);
  EXPECT_EQ(r.sent, (std::vector<Id>{5}));
  EXPECT_TRUE(tracker.bodies("PUT /issues/5.json").empty());
}

// A role that may log time but not see it: the server refuses the read of
// time entries, or answers it without them. The hours still go out, once; a
// lost answer that no read can settle is held as unreadable, and only the
// user's release sends it again.
TEST_F(Round, hours_go_out_once_whatever_the_server_shows_of_logged_time) {
  struct Case {
    const char* what;
    int read;            // the answer to the read of time entries: 403, or 200 without the entries
    bool lost;           // the time entry's answer is lost after it was logged
    bool marked;         // a mark left by a kill before the POST, naming entry 100
  };
  const std::vector<Case> cases = {
      {"read refused", 403, false, false},
      {"read refused, answer lost", 403, true, false},
      {"read hides the entries, answer lost", 200, true, false},
      {"read refused after a kill", 403, false, true},
  };
  for (const auto& c : cases) {
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    if (c.read == 403) server.fail("GET /time_entries.json", 403);
    server.hide_entries(c.read == 200);
    server.keep_writes({}, c.lost);
    TempDir where;
    Box box1(where.path());
    const auto w = box1.add(queued(5, std::nullopt, 2.0)).value();
    if (c.marked) box1.save(w.id, [&](Stored& s) { s.items[0].sending = Sending{Step::hours, dates::now(), 100}; });
    for (int round = 0; round < 3; ++round) box1.send(*server.client, server.log_time);
    const auto left = box1.list();
    const std::size_t posts = server.bodies("POST /time_entries.json").size();
    if (!c.lost && !c.marked) {
      EXPECT_EQ(posts, 1u) << c.what;
      EXPECT_TRUE(left.empty()) << c.what;
      continue;
    }
    // a lost answer, or a kill's mark, that the server will not let us check
    EXPECT_EQ(posts, c.lost ? 1u : 0u) << c.what << ": never sent again by itself";
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_EQ(left[0].held, Held{Unsure{true}}) << c.what;
    EXPECT_FALSE(left[0].sending) << c.what << ": only the user's word sends it again";
    server.lose_answers(false);
    ASSERT_TRUE(box1.release(w.id, w.queued_at));
    box1.send(*server.client, server.log_time);
    EXPECT_EQ(server.bodies("POST /time_entries.json").size(), posts + 1) << c.what;
    EXPECT_TRUE(box1.list().empty()) << c.what;
  }
}

TEST_F(Round, a_look_up_that_keeps_failing_holds_its_entry_and_lets_the_others_go) {
  const auto w = box.add(queued(5, note("stuck"))).value();
  box.save(w.id, [&](Stored& s) { s.items[0].sending = Sending{Step::change, dates::now(), 0}; });
  box.add(queued(6, note("free"))).value();
  tracker.fail("GET /issues/5.json", 500);
  const auto first = send();
  EXPECT_EQ(first.sent, (std::vector<Id>{6})) << "the other ticket is not stalled";
  EXPECT_FALSE(box.list().at(0).held);
  for (std::uint32_t i = 1; i < k_max_failures; ++i) send();
  const auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].held, Held{Unsure{}});
  EXPECT_TRUE(left[0].sending);
  EXPECT_TRUE(tracker.bodies("PUT /issues/5.json").empty());
}

// The change went through but its progress could not be saved: the file
// still marks the change, and the hours' mark never replaces it, so a new
// run looks for the comment instead of sending it again.
TEST_F(Round, a_change_mark_is_never_replaced_by_the_hours_mark) {
  box.add(queued(5, note("once"), 1.0)).value();
  tracker.keep_writes();
  tracker.on_write([&] { break_lock(); });
  send();
  tracker.on_write({});
  mend_lock();
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0].sending);
  EXPECT_EQ(left[0].sending->step, Step::change);
  EXPECT_TRUE(tracker.bodies("POST /time_entries.json").empty());

  Box restarted(dir.path());
  const auto r = restarted.send(*tracker.client, tracker.log_time);
  EXPECT_EQ(r.sent, (std::vector<Id>{5}));
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u);
  EXPECT_EQ(tracker.bodies("POST /time_entries.json").size(), 1u);
}

// Two instances on one data folder: while one round has a request in flight
// the other does not run at all.
TEST_F(Round, a_second_sender_on_the_folder_waits_for_the_first) {
  box.add(queued(5, note("one"), 0.5)).value();
  Box other(dir.path());
  RoundResult second;
  tracker.on_write([&] {
    if (!second.ran) second = other.send(*tracker.client, tracker.log_time);
  });
  const auto r = send();
  EXPECT_TRUE(r.ran);
  EXPECT_FALSE(second.ran);
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u);
  EXPECT_EQ(tracker.bodies("POST /time_entries.json").size(), 1u);
}


// ---- The user's word as a point on the ticket --------------------------------------------

// "Send anyway" over a colleague's change covers that change, not one made
// after it: a send that needs a second try (after a 503, or after a refusal
// the user let go again) is held for a colleague's change made in between.
TEST_F(Round, a_colleagues_change_after_send_anyway_holds_the_second_try) {
  struct Case {
    const char* what;
    int status;
    const char* body;
    std::optional<Held> then;  // the hold the failed try leaves; none: it waits for the next round
  };
  const Case cases[] = {
      {"a 503", 503, "", std::nullopt},
      {"a refusal let go again", 422, R"({"errors": ["Status is invalid"]})", Held{Refused{"Status is invalid"}}},
  };
  for (const auto& c : cases) {
    Tracker server;
    server.keep_writes();
    TempDir where;
    Box own(where.path());
    const auto w = own.add(queued(5, status_to(3), std::nullopt, "2025-01-06T08:00:00Z")).value();
    server.journal(5, 2, "x", dates::format_instant(dates::Instant(dates::now())), 2);
    server.ticket(5, "2025-01-06T09:00:00Z");
    own.send(*server.client, server.log_time);
    ASSERT_EQ(own.list().at(0).held, Held{Changed{}}) << c.what;
    ASSERT_TRUE(own.release(w.id, w.queued_at));
    server.fail("PUT /issues/5.json", c.status, c.body);
    own.send(*server.client, server.log_time);
    ASSERT_EQ(server.bodies("PUT /issues/5.json").size(), 1u) << c.what;
    ASSERT_EQ(own.list().at(0).held, c.then) << c.what;
    if (c.then) {
      ASSERT_TRUE(own.release(w.id, w.queued_at));
    }
    // colleague Y sets the status after the user's word
    server.succeed("PUT /issues/5.json");
    server.journal(5, 3, "y", dates::format_instant(dates::Instant(dates::now())), 4);
    server.ticket(5, "2025-01-06T09:30:00Z");
    own.send(*server.client, server.log_time);
    EXPECT_EQ(server.bodies("PUT /issues/5.json").size(), 1u) << c.what << ": Y's status is never gone over";
    ASSERT_EQ(own.list().size(), 1u) << c.what;
    EXPECT_EQ(own.list()[0].held, Held{Changed{}}) << c.what;
  }
}

// "Send anyway" on a kept status sends it; the user's own second reply queued
// behind it is not held for the user's own change.
TEST_F(Round, send_anyway_on_a_kept_status_leaves_the_next_entry_of_the_user_free) {
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "the answer lost" : "answered");
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.keep_writes({}, lost);
    server.ignore_status(true);
    TempDir where;
    Box own(where.path());
    model::IssueChange change = note("first");
    change.status_id = 3;
    const auto first = own.add(queued(5, change, std::nullopt, "2025-01-06T08:00:00Z")).value();
    own.add(queued(5, note("second"), std::nullopt, "2025-01-06T08:00:00Z")).value();
    own.send(*server.client, server.log_time);
    ASSERT_EQ(own.list().size(), 2u);
    ASSERT_EQ(own.list()[0].held, (Held{Refused{"not changed by the server: status", {"status"}}}));
    server.lose_answers(false);
    server.ignore_status(false);
    ASSERT_TRUE(own.release(first.id, first.queued_at));
    own.send(*server.client, server.log_time);
    const auto bodies = server.bodies("PUT /issues/5.json");
    ASSERT_GE(bodies.size(), 3u);
    EXPECT_EQ(bodies[1], R"({"issue":{"status_id":3}})") << "the user's word sends the kept status again";
    EXPECT_NE(bodies.back().find("second"), std::string::npos);
    EXPECT_TRUE(own.list().empty());
  }
}

// A workflow that answers status 3 with status 5: the request's own journal
// is never taken for someone's change since, after a lost answer as after a
// kill; what the server did is told as the status not changed as asked.
TEST_F(Round, the_requests_own_journal_with_another_status_is_never_a_change_since) {
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "the answer lost" : "answered");
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.keep_writes({}, lost);
    server.rewrite_status(5);
    TempDir where;
    Box box1(where.path());
    model::IssueChange change = note("mine");
    change.status_id = 3;
    box1.add(queued(5, change, std::nullopt, "2025-01-06T08:00:00Z")).value();
    box1.send(*server.client, server.log_time);
    box1.send(*server.client, server.log_time);
    const auto left = box1.list();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left[0].held);
    EXPECT_EQ(left[0].held, (Held{Refused{"not changed by the server: status", {"status"}}}))
        << json::dump(held_to_json(*left[0].held));
    EXPECT_EQ(server.bodies("PUT /issues/5.json").size(), 1u) << "never sent again by itself";
    // on the user's word it goes again, alone
    ASSERT_TRUE(box1.release(left[0].id, left[0].queued_at));
    box1.send(*server.client, server.log_time);
    const auto bodies = server.bodies("PUT /issues/5.json");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], R"({"issue":{"status_id":3}})");
  }
}

// ---- The direct send ----------------------------------------------------------------

struct Direct_ : Round {
  DirectResult now(New entry, bool may_wait = true) {
    return box.send_now(*tracker.client, tracker.log_time, std::move(entry), may_wait, std::chrono::milliseconds(0));
  }
};

TEST_F(Direct_, is_recorded_before_its_first_request_and_gone_once_sent) {
  std::vector<std::size_t> on_disk;
  tracker.on_write([&] { on_disk.push_back(Outbox(dir.path()).list().size()); });
  const auto r = now(queued(5, note("hello"), 1.0));
  EXPECT_EQ(r.end, Direct::sent);
  EXPECT_EQ(on_disk, (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(box.list().empty());
  // no conflict check: the user has the ticket before them; the ticket is
  // read for its last journal before the change and again before the hours
  EXPECT_EQ(std::ranges::count(tracker.requests(), std::string("GET /issues/5.json")), 2);
}

TEST_F(Direct_, each_ending_is_told_truthfully) {
  struct Case {
    const char* what;
    std::optional<model::IssueChange> change;
    std::optional<double> hours;
    std::string failing;
    int status;
    bool may_wait;
    Direct end;
    std::size_t left;  // entries still in the outbox
    bool hours_waiting = false;
  };
  const std::vector<Case> cases = {
      {"refused change", note("x"), 1.0, "PUT /issues/5.json", 422, true, Direct::refused, 0},
      {"lost answer", note("x"), 1.0, "PUT /issues/5.json", 502, true, Direct::checking, 1},
      {"lost time answer", note("x"), 1.0, "POST /time_entries.json", 502, true, Direct::checking, 1},
      {"hours alone refused", std::nullopt, 1.0, "POST /time_entries.json", 422, true, Direct::refused, 0},
      {"refused hours after the change", note("x"), 1.0, "POST /time_entries.json", 422, true, Direct::sent, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(box.clear());
    tracker.fail(c.failing, c.status, c.status == 422 ? R"({"errors": ["No"]})" : "");
    const auto r = now(queued(5, c.change, c.hours), c.may_wait);
    tracker.succeed(c.failing);
    EXPECT_EQ(r.end, c.end) << c.what;
    EXPECT_EQ(box.list().size(), c.left) << c.what;
    EXPECT_EQ(r.hours_waiting, c.hours_waiting) << c.what;
    EXPECT_EQ(r.waiting, c.left > 0) << c.what;
    if (c.end == Direct::refused || c.end == Direct::sent) {
      EXPECT_EQ(r.error.has_value(), c.status == 422) << c.what;
    }
  }
}

TEST_F(Direct_, a_lost_answer_is_resolved_by_the_next_round_never_sent_twice) {
  tracker.keep_writes({}, /*lost=*/true);
  tracker.fail("GET /users/current.json", 503);  // and the look-up right after it fails
  const auto r = now(queued(5, note("saved late"), 0.5));
  EXPECT_EQ(r.end, Direct::checking);
  EXPECT_TRUE(r.waiting);
  tracker.succeed("GET /users/current.json");
  tracker.lose_answers(false);
  Box restarted(dir.path());
  const auto round = restarted.send(*tracker.client, tracker.log_time);
  EXPECT_EQ(round.sent, (std::vector<Id>{5}));
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u);
  EXPECT_EQ(tracker.bodies("POST /time_entries.json").size(), 1u);
  EXPECT_TRUE(restarted.list().empty());
}

TEST_F(Direct_, a_lost_time_entry_answer_is_looked_for_at_once) {
  tracker.keep_writes();
  tracker.on_write([&] { tracker.lose_answers(true); });  // the PUT answers; the time entry's answer is lost
  const auto r = now(queued(5, note("and time"), 0.5));
  EXPECT_EQ(r.end, Direct::sent);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(box.list().empty());
}

TEST_F(Direct_, another_sender_queues_or_refuses_without_sending) {
  auto held = shared::try_locked(dir.path(), shared::k_sender_lock, std::chrono::milliseconds(0)).value();
  ASSERT_TRUE(held);
  const auto queued_behind = now(queued(5, note("later")), true);
  EXPECT_EQ(queued_behind.end, Direct::queued);
  EXPECT_EQ(queued_behind.wait, Wait::sender) << "it waits for the other sender, not for the connection";
  EXPECT_EQ(now(queued(5, note("never")), false).end, Direct::busy);
  EXPECT_TRUE(tracker.requests().empty());
  ASSERT_EQ(box.list().size(), 1u);
  EXPECT_FALSE(box.list()[0].sending);
}

// The server may still be working on a request whose answer never came (a
// kill, a time-out): until its time is surely over the entry is only looked
// for, so a late commit is never joined by a second copy.
TEST_F(Round, a_request_that_may_still_land_is_only_looked_for_until_its_time_is_over) {
  const auto status = status_to(3);
  struct Case {
    const char* what;
    std::optional<model::IssueChange> change;
    std::optional<double> hours;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"comment", note("late"), std::nullopt, "PUT /issues/5.json"},
      {"status", status, std::nullopt, "PUT /issues/5.json"},
      {"hours", std::nullopt, 0.5, "POST /time_entries.json"},
  };
  for (const auto& c : cases) {
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.time_entry(1.0, "2025-01-06T07:00:00Z");  // something of the user's to be seen: entry 100
    TempDir where;
    // killed just after its request went out: the server commits it later
    left_in_flight(where.path(), queued(5, c.change, c.hours),
                   c.change ? Sending{Step::change, dates::now(), 0} : Sending{Step::hours, dates::now(), 100, 0});
    server.keep_writes();
    Outbox restarted(where.path());
    restarted.resend_after = std::chrono::hours(1);
    const auto first = restarted.send(*server.client, server.log_time);
    EXPECT_TRUE(first.sent.empty()) << c.what;
    EXPECT_TRUE(server.bodies(c.request).empty()) << c.what << ": not sent while the first may still land";
    auto left = restarted.list();
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_TRUE(left[0].sending && !left[0].held && left[0].failures == 0) << c.what;

    // the late commit arrives: the next look finds it and sends nothing
    if (c.change && c.change->notes) server.journal(5, 1, "late", dates::format_instant(dates::Instant(dates::now())));
    if (c.change && c.change->status_id) server.journal(5, 1, "", dates::format_instant(dates::Instant(dates::now())), 3);
    if (c.hours) server.time_entry(0.5, dates::format_instant(dates::Instant(dates::now())));
    restarted.send(*server.client, server.log_time);
    EXPECT_TRUE(server.bodies(c.request).empty()) << c.what;
    EXPECT_TRUE(restarted.list().empty()) << c.what;
  }
}

// A request sent again under an old mark starts its own time: when its
// answer is lost too, the next round only looks, as that copy may still land.
TEST_F(Round, a_resend_whose_answer_is_lost_is_only_looked_for_until_its_own_time_is_over) {
  for (const bool hours : {false, true}) {
    SCOPED_TRACE(hours ? "hours" : "comment");
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.time_entry(1.0, "2025-01-06T07:00:00Z");
    TempDir where;
    const std::string request = hours ? "POST /time_entries.json" : "PUT /issues/5.json";
    const auto old = dates::now() - std::chrono::minutes(5);
    left_in_flight(where.path(), queued(5, hours ? std::nullopt : std::optional(note("again")), hours ? std::optional(0.5) : std::nullopt),
                   hours ? Sending{Step::hours, old, 100, 0} : Sending{Step::change, old, 0});
    Outbox box1(where.path());
    box1.resend_after = std::chrono::minutes(2);
    server.fail(request, 502);
    box1.send(*server.client, server.log_time);
    EXPECT_EQ(server.bodies(request).size(), 1u) << "the first request's time is over";
    box1.send(*server.client, server.log_time);
    EXPECT_EQ(server.bodies(request).size(), 1u) << "the resend may still land";
    ASSERT_EQ(box1.list().size(), 1u);
    EXPECT_TRUE(box1.list()[0].sending);
  }
}

TEST_F(Round, once_its_time_is_over_a_request_not_found_goes_again_and_a_refused_resend_keeps_the_older_mark) {
  const auto w = box.add(queued(5, note("again"))).value();
  const Sending earlier{Step::change, dates::now() - std::chrono::minutes(5), 0};
  box.save(w.id, [&](Stored& s) { s.items[0].sending = earlier; });
  box.resend_after = std::chrono::minutes(2);
  tracker.fail("PUT /issues/5.json", 422, R"({"errors": ["Lock version is stale"]})");
  send();
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u);
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].held, Held{Refused{"Lock version is stale"}});
  ASSERT_TRUE(left[0].sending) << "the first request may still have landed: a release looks for it";
  EXPECT_EQ(left[0].sending->after, earlier.after);

  // it had landed after all: letting the hold go finds it and sends nothing
  tracker.succeed("PUT /issues/5.json");
  tracker.journal(5, 1, "again", dates::format_instant(dates::Instant(dates::now())));
  ASSERT_TRUE(box.release(w.id, w.queued_at));
  send();
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u);
  EXPECT_TRUE(box.list().empty());
}

// After a 5xx the comment was found on the ticket without the status: the
// rest is never sent by itself. "Send anyway" sends the rest alone; refused,
// it keeps the mark, and the next "Send anyway" again sends only the rest.
TEST_F(Round, a_refused_rest_after_a_comment_found_never_posts_the_comment_again) {
  model::IssueChange change = note("said once");
  change.status_id = 3;
  const auto w = box.add(queued(5, change)).value();
  tracker.keep_writes({}, /*lost=*/true);
  tracker.ignore_status(true);
  send();
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].held, (Held{Refused{"not changed by the server: status", {"status"}}}));
  ASSERT_TRUE(left[0].sending) << "the comment is on the server: the mark says so";
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u) << "the rest was not sent by itself";

  tracker.lose_answers(false);
  tracker.fail("PUT /issues/5.json", 422, R"({"errors": ["Status is invalid"]})");
  ASSERT_TRUE(box.release(w.id, w.queued_at));
  send();
  left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].held, Held{Refused{"Status is invalid"}});
  ASSERT_TRUE(left[0].sending);

  tracker.succeed("PUT /issues/5.json");
  tracker.ignore_status(false);
  ASSERT_TRUE(box.release(w.id, w.queued_at));
  send();
  const auto bodies = tracker.bodies("PUT /issues/5.json");
  ASSERT_EQ(bodies.size(), 3u);
  for (std::size_t i = 1; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i], R"({"issue":{"status_id":3}})") << i;
  }
  EXPECT_TRUE(box.list().empty());
}

// Redmine keeps a comment and leaves a status its workflow does not allow. A
// marked change found so is cut to its rest, which the server already answered
// without applying: it is held as not changed, round after round, and sent
// again only on the user's word. The user's own comment is no conflict.
TEST_F(Round, a_rest_the_server_answered_without_applying_is_held_as_not_changed_and_never_sent_by_itself) {
  model::IssueChange change = note("mine");
  change.status_id = 3;
  left_in_flight(dir.path(), queued(5, change), Sending{Step::change, dates::now(), 0});
  tracker.journal(5, 1, "mine", dates::format_instant(dates::Instant(dates::now())));  // no status in it
  box.resend_after = std::chrono::hours(1);  // the request may still be on its way
  send();
  box.resend_after = {};
  send();
  send();
  EXPECT_TRUE(tracker.bodies("PUT /issues/5.json").empty());
  auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].change, status_to(3)) << "the comment is on the server";
  EXPECT_EQ(left[0].held, (Held{Refused{"not changed by the server: status", {"status"}}}));
  ASSERT_TRUE(left[0].sending) << "a release looks again first";
  EXPECT_EQ(json::dump(held_to_json(*left[0].held)),
            R"({"kind":"refused","message":"not changed by the server: status","kept":["status"]})");

  ASSERT_TRUE(box.release(left[0].id, left[0].queued_at));
  send();
  const auto bodies = tracker.bodies("PUT /issues/5.json");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], R"({"issue":{"status_id":3}})");
  EXPECT_TRUE(box.list().empty());
}

// The same rest with a colleague's journal since the mark: the colleague's
// change is the reason told.
TEST_F(Round, a_rest_left_as_it_was_after_a_colleagues_journal_is_held_as_changed) {
  model::IssueChange change = note("mine");
  change.status_id = 3;
  left_in_flight(dir.path(), queued(5, change), Sending{Step::change, dates::now(), 0});
  const std::string just_now = dates::format_instant(dates::Instant(dates::now()));
  tracker.journal(5, 1, "mine", just_now);
  tracker.journal(5, 2, "theirs", just_now);
  send();
  EXPECT_TRUE(tracker.bodies("PUT /issues/5.json").empty());
  const auto left = box.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].change, status_to(3));
  EXPECT_EQ(left[0].held, Held{Changed{}});
}

// A marked change whose comment is found with every other field as the
// ticket shows it is done: nothing is left to send.
TEST_F(Round, a_marked_change_whose_rest_the_ticket_already_shows_is_done) {
  model::IssueChange change = note("mine");
  change.status_id = 1;  // the ticket's status
  left_in_flight(dir.path(), queued(5, change), Sending{Step::change, dates::now(), 0});
  tracker.journal(5, 1, "mine", dates::format_instant(dates::Instant(dates::now())));
  box.resend_after = std::chrono::hours(1);
  send();
  EXPECT_TRUE(tracker.bodies("PUT /issues/5.json").empty());
  EXPECT_TRUE(box.list().empty());
}

// Hours whose request may have gone out before a kill: a colleague's change
// of the ticket since the mark holds them, as it holds a marked change.
TEST_F(Round, marked_hours_not_found_are_held_for_a_colleagues_change_since_the_mark) {
  for (const bool released : {false, true}) {
    Tracker server;
    server.ticket(5, "2025-01-06T09:30:00Z");
    server.journal(5, 2, "old", "2025-01-06T07:00:00Z");
    server.time_entry(1.0, "2025-01-06T07:00:00Z");
    TempDir where;
    Box box1(where.path());
    const auto w = box1.add(queued(5, std::nullopt, 0.5, "2025-01-06T08:00:00Z")).value();
    box1.save(w.id, [&](Stored& s) {
      s.items[0].sending = Sending{Step::hours, dates::now() - std::chrono::minutes(5), 100, 1};
      // the user let a hold go over their journal 2
      if (released) s.items[0].point = Point{2, std::nullopt};
    });
    server.journal(5, 2, "theirs", dates::format_instant(dates::Instant(dates::now())));
    box1.send(*server.client, server.log_time);
    if (released) {
      EXPECT_EQ(server.bodies("POST /time_entries.json").size(), 1u) << "the user let the hold go";
      EXPECT_TRUE(box1.list().empty());
    } else {
      EXPECT_TRUE(server.bodies("POST /time_entries.json").empty());
      ASSERT_EQ(box1.list().size(), 1u);
      EXPECT_EQ(box1.list()[0].held, Held{Changed{}});
      EXPECT_TRUE(box1.list()[0].sending) << "a release looks again first";
    }
  }
}

// "Send anyway" goes over what the hold showed, for that entry alone: a later
// entry of the ticket that was queued on the same older look is still held,
// one queued after the colleague's change goes after it.
TEST_F(Round, sending_one_entry_over_a_colleagues_change_leaves_the_next_its_own_check) {
  for (const bool saw_theirs : {false, true}) {
    Tracker server;
    server.ticket(5, "2025-01-06T09:30:00Z");
    server.journal(5, 2, "theirs", "2025-01-06T09:30:00Z");
    server.keep_writes();
    server.on_write([&] { server.ticket(5, "2025-01-06T10:00:00Z"); });
    TempDir where;
    Box box1(where.path());
    const auto first = box1.add(queued(5, note("first"), std::nullopt, "2025-01-06T08:00:00Z")).value();
    box1.add(queued(5, note("second"), std::nullopt, saw_theirs ? "2025-01-06T09:30:00Z" : "2025-01-06T08:00:00Z"))
        .value();
    box1.send(*server.client, server.log_time);
    ASSERT_EQ(box1.list().at(0).held, Held{Changed{}});
    ASSERT_TRUE(box1.release(first.id, first.queued_at));
    box1.send(*server.client, server.log_time);
    const auto left = box1.list();
    if (saw_theirs) {
      EXPECT_EQ(server.bodies("PUT /issues/5.json").size(), 2u);
      EXPECT_TRUE(left.empty());
      continue;
    }
    EXPECT_EQ(server.bodies("PUT /issues/5.json").size(), 1u) << "the second never went over the colleague";
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text, "second");
    EXPECT_EQ(left[0].held, Held{Changed{}});
  }
}

// After a refusal "Send anyway" only sends again: a colleague's change made
// since is still a conflict.
TEST_F(Round, a_refusal_let_go_is_still_held_for_a_colleagues_change_since) {
  for (const bool colleague : {false, true}) {
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.fail("PUT /issues/5.json", 422, R"({"errors": ["Subject is too long"]})");
    TempDir where;
    Box box1(where.path());
    const auto w = box1.add(queued(5, note("mine"), std::nullopt, "2025-01-06T08:00:00Z")).value();
    box1.send(*server.client, server.log_time);
    ASSERT_EQ(box1.list().at(0).held, Held{Refused{"Subject is too long"}});
    ASSERT_TRUE(box1.release(w.id, w.queued_at));
    server.succeed("PUT /issues/5.json");
    if (colleague) {
      server.journal(5, 2, "theirs", dates::format_instant(dates::Instant(dates::now())));
      server.ticket(5, "2025-01-06T09:30:00Z");
    }
    box1.send(*server.client, server.log_time);
    // the refused request is the first
    EXPECT_EQ(server.bodies("PUT /issues/5.json").size(), colleague ? 1u : 2u) << colleague;
    if (colleague) {
      ASSERT_EQ(box1.list().size(), 1u);
      EXPECT_EQ(box1.list()[0].held, Held{Changed{}});
    } else {
      EXPECT_TRUE(box1.list().empty());
    }
  }
}

// A server that will not show logged time refused the hours, once or twice:
// every request was answered, so nothing was logged, and the user's word
// sends them again instead of holding them as possibly logged.
TEST_F(Round, refused_hours_on_a_server_that_hides_logged_time_go_again_on_the_users_word) {
  for (const int refusals : {1, 2}) {
    SCOPED_TRACE(refusals);
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.hide_entries(true);
    server.keep_writes();
    server.fail("POST /time_entries.json", 422, R"({"errors": ["Hours is invalid"]})");
    TempDir where;
    Box box1(where.path());
    const auto w = box1.add(queued(5, std::nullopt, 2.0)).value();
    box1.send(*server.client, server.log_time);
    for (int again = 1; again < refusals; ++again) {
      ASSERT_TRUE(box1.release(w.id, w.queued_at));
      box1.send(*server.client, server.log_time);
    }
    ASSERT_EQ(box1.list().at(0).held, Held{Refused{"Hours is invalid"}});
    ASSERT_TRUE(box1.release(w.id, w.queued_at));
    server.succeed("POST /time_entries.json");
    box1.send(*server.client, server.log_time);
    EXPECT_EQ(server.bodies("POST /time_entries.json").size(), static_cast<std::size_t>(refusals) + 1);
    EXPECT_TRUE(box1.list().empty());
  }
}

// The look-up does not trust the server's filters: an entry of the same hours
// on another ticket, another day or by another user is not the one sent.
TEST_F(Round, the_hours_look_up_takes_only_the_users_entry_on_the_ticket_and_day) {
  struct Case {
    const char* what;
    Id issue;
    const char* day;
    Id user;
    std::size_t posts;
  };
  const std::vector<Case> cases = {
      {"another ticket", 6, "2025-01-06", 1, 1},
      {"another day", 5, "2025-01-07", 1, 1},
      {"another user", 5, "2025-01-06", 2, 1},
      {"ours", 5, "2025-01-06", 1, 0},
  };
  for (const auto& c : cases) {
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.time_entry(1.0, "2025-01-06T07:00:00Z");  // entry 100, named by the mark
    TempDir where;
    Box box1(where.path());
    const auto w = box1.add(queued(5, std::nullopt, 0.5)).value();
    box1.save(w.id, [&](Stored& s) { s.items[0].sending = Sending{Step::hours, dates::now(), 100, 0}; });
    server.time_entry(0.5, dates::format_instant(dates::Instant(dates::now())), c.issue, c.day, c.user);
    box1.send(*server.client, server.log_time);
    EXPECT_EQ(server.bodies("POST /time_entries.json").size(), c.posts) << c.what;
    EXPECT_TRUE(box1.list().empty()) << c.what;
  }
}

// No change of a ticket reaches the server after a newer one of the same
// ticket: a direct send goes after the ticket's entries still waiting.
TEST_F(Direct_, goes_after_the_tickets_earlier_entries_or_waits_behind_them) {
  const auto three = status_to(3);
  const auto five = status_to(5);
  tracker.keep_writes();

  // an earlier change ready to go: it goes first, then this one
  box.add(queued(5, three, std::nullopt, "2025-01-06T08:00:00Z")).value();
  auto r = now(queued(5, five));
  EXPECT_EQ(r.end, Direct::sent);
  EXPECT_TRUE(r.outbox_changed);
  auto bodies = tracker.bodies("PUT /issues/5.json");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find("\"status_id\":3"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[1].find("\"status_id\":5"), std::string::npos) << bodies[1];
  EXPECT_TRUE(box.list().empty());

  // an earlier change whose answer was lost and may still land: this one waits behind it
  box.resend_after = std::chrono::hours(1);
  const auto w = box.add(queued(5, three)).value();
  box.save(w.id, [&](Stored& s) { s.items[0].sending = Sending{Step::change, dates::now(), 99}; });
  r = now(queued(5, five));
  EXPECT_EQ(r.end, Direct::queued);
  EXPECT_EQ(r.wait, Wait::earlier);
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 2u);
  EXPECT_EQ(box.list().size(), 2u);
  // with no outbox to wait in, nothing of it is sent or kept
  r = now(queued(5, five), /*may_wait=*/false);
  EXPECT_EQ(r.end, Direct::blocked);
  ASSERT_EQ(box.list().size(), 2u);
  // a held entry blocks the ticket just the same
  box.hold(box.list()[0], Changed{});
  EXPECT_EQ(now(queued(5, five)).wait, Wait::earlier);
  // another ticket does not wait
  EXPECT_EQ(now(queued(6, five)).end, Direct::sent);
}

// The comment landed though its answer was lost, without the status its
// workflow would not take: the direct send ends as a round does. The comment
// is sent, the rest is held as not changed with the mark, its hours behind
// it; nothing of it is sent again by itself or handed back to be sent again.
TEST_F(Direct_, a_rest_the_server_kept_after_its_comment_landed_is_told_sent_and_held) {
  tracker.keep_writes({}, /*lost=*/true);
  tracker.ignore_status(true);
  for (const bool may_wait : {true, false}) {
    SCOPED_TRACE(may_wait ? "may wait" : "no wait");
    ASSERT_TRUE(box.clear());
    model::IssueChange change = note("said once");
    change.status_id = 3;
    const auto r = now(queued(5, change, 1.0), may_wait);
    EXPECT_EQ(r.end, Direct::sent);
    EXPECT_TRUE(r.change_sent && r.rest_held);
    const Held kept{Refused{"not changed by the server: status", {"status"}}};
    EXPECT_EQ(r.rest_hold, kept);
    EXPECT_TRUE(r.waiting && r.hours_waiting && r.outbox_changed);
    const auto left = box.list();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].held, kept);
    EXPECT_EQ(left[0].change, status_to(3)) << "the comment never goes again";
    EXPECT_TRUE(left[0].sending) << "a release looks first";
    EXPECT_EQ(left[0].hours, 1.0);
  }
  // each send: the PUT with the comment, and nothing by itself after it
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 2u);
  EXPECT_TRUE(tracker.bodies("POST /time_entries.json").empty());
}

// The answer was lost and the server went away before it could be looked
// for: the reply is being checked, and it waits under the mark of the request
// that may have landed, never to be taken for something not sent yet.
TEST_F(Direct_, a_lost_answer_that_finds_the_server_gone_waits_under_its_mark) {
  for (const bool may_wait : {true, false}) {
    SCOPED_TRACE(may_wait ? "may wait" : "no wait");
    TempDir where;
    Box own(where.path());
    Tracker server;
    server.ticket(5, "2025-01-06T08:00:00Z");
    server.keep_writes({}, /*lost=*/true);
    server.on_write([&] { server.stop_listening(); });
    model::IssueChange change = note("said once");
    change.status_id = 3;
    const auto r = own.send_now(*server.client, server.log_time, queued(5, change, std::nullopt, "2025-01-06T08:00:00Z"),
                                may_wait, std::chrono::milliseconds(0));
    ASSERT_EQ(server.bodies("PUT /issues/5.json").size(), 1u);
    EXPECT_EQ(r.end, Direct::checking);
    EXPECT_TRUE(r.waiting);
    const auto left = own.list();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].change, change);
    EXPECT_TRUE(left[0].sending) << "the next round looks for what landed first";
    EXPECT_FALSE(left[0].held);
  }
}

// The direct send's point is the ticket as the window showed it: a
// colleague's change the window had not shown holds it as in a round, kept
// for the user's word where it may wait, handed back where it may not.
TEST_F(Direct_, a_colleagues_change_the_window_had_not_shown_holds_it) {
  for (const bool may_wait : {true, false}) {
    SCOPED_TRACE(may_wait ? "may wait" : "no wait");
    ASSERT_TRUE(box.clear());
    Tracker server;
    server.ticket(5, "2025-01-06T09:30:00Z");
    server.journal(5, 2, "theirs", "2025-01-06T09:30:00Z", 4);
    New entry = queued(5, status_to(3), std::nullopt, "2025-01-06T08:00:00Z",
                       may_wait ? "2025-01-06T09:00:00Z" : "2025-01-06T09:01:00Z");
    entry.point = 0;  // the window showed no journal
    const auto r =
        box.send_now(*server.client, server.log_time, entry, may_wait, std::chrono::milliseconds(0));
    EXPECT_EQ(r.end, Direct::changed);
    EXPECT_TRUE(server.bodies("PUT /issues/5.json").empty());
    if (may_wait) {
      ASSERT_EQ(box.list().size(), 1u);
      EXPECT_EQ(box.list()[0].held, Held{Changed{}});
      EXPECT_TRUE(r.waiting);
    } else {
      EXPECT_TRUE(box.list().empty());
      EXPECT_FALSE(r.waiting);
    }
  }
}

// A change the server answered 2xx and the program died before it read the
// ticket back: the next run takes the request as taken and never sends the
// status again by itself, though the workflow left it as it was.
TEST_F(Round, a_change_answered_before_a_kill_is_taken_not_sent_again) {
  tracker.keep_writes();
  tracker.ignore_status(true);
  box.add(queued(5, status_to(3), std::nullopt, "2025-01-06T08:00:00Z")).value();
  // the read back after the answer fails, as a kill before it would leave it
  tracker.on_fetch([&] { tracker.fail("GET /issues/5.json", 503); });
  send();
  tracker.on_fetch({});
  tracker.succeed("GET /issues/5.json");
  ASSERT_EQ(box.list().size(), 1u) << "kept for the next round to read back";
  Box restarted(dir.path());
  restarted.resend_after = {};
  restarted.send(*tracker.client, tracker.log_time);
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u) << "never sent again by itself";
  ASSERT_EQ(restarted.list().size(), 1u);
  EXPECT_EQ(restarted.list()[0].held, (Held{Refused{"not changed by the server: status", {"status"}}}));
}

// The words after a direct send follow what the server and the file hold.
TEST_F(Direct_, a_change_sent_is_never_told_as_not_saved_and_hours_left_waiting_say_so) {
  // the progress cannot be saved after the change landed
  tracker.on_write([&] { break_lock(); });
  auto r = now(queued(5, note("landed"), 1.0));
  tracker.on_write({});
  mend_lock();
  EXPECT_EQ(r.end, Direct::sent);
  EXPECT_TRUE(r.change_sent);
  EXPECT_TRUE(r.waiting && r.hours_waiting);
  ASSERT_TRUE(box.clear());

  // the mark cannot be saved after the entry was recorded: it waits in the outbox, unsent
  tracker.on_fetch([&] { break_lock(); });
  r = now(queued(5, note("not yet"), std::nullopt, std::nullopt, "2025-01-06T09:01:00Z"));
  tracker.on_fetch({});
  mend_lock();
  EXPECT_EQ(r.end, Direct::queued);
  EXPECT_EQ(r.wait, Wait::saving);
  EXPECT_TRUE(tracker.bodies("PUT /issues/5.json").size() == 1u) << "only the first send went out";
  EXPECT_EQ(box.list().size(), 1u);
  ASSERT_TRUE(box.clear());

  // the hours cannot reach the server after the change
  LogTime offline = [](QvClient&, Id, double, dates::Date) -> std::expected<void, ApiError> {
    return std::unexpected(ApiError::Unreachable("connection refused"));
  };
  r = box.send_now(*tracker.client, offline, queued(5, note("and hours")), true, std::chrono::milliseconds(0));
  EXPECT_EQ(r.end, Direct::sent);
  r = box.send_now(*tracker.client, offline, queued(5, note("more"), 2.0), true, std::chrono::milliseconds(0));
  EXPECT_EQ(r.end, Direct::sent);
  EXPECT_TRUE(r.hours_waiting);
  EXPECT_EQ(box.list().size(), 1u);
}

// A colleague sets the status while our request is in the server's hands and
// its answer is lost; the comment is found, the status the workflow refused
// is not: the rest is never sent over the colleague's change, on the window's
// direct send as in a round.
TEST_F(Direct_, the_rest_after_a_found_comment_never_goes_over_a_colleague) {
  tracker.keep_writes({}, /*lost=*/true);
  tracker.ignore_status(true);
  tracker.on_write([&] { tracker.journal(5, 2, "", dates::format_instant(dates::Instant(dates::now())), 4); });
  model::IssueChange change = note("said once");
  change.status_id = 3;
  const auto r = now(queued(5, change));
  tracker.on_write({});
  EXPECT_EQ(tracker.bodies("PUT /issues/5.json").size(), 1u) << "the colleague's status stays";
  EXPECT_EQ(r.end, Direct::sent);
  EXPECT_TRUE(r.change_sent && r.waiting);
  ASSERT_EQ(box.list().size(), 1u);
  EXPECT_EQ(box.list()[0].held, Held{Changed{}});
  EXPECT_EQ(box.list()[0].change, status_to(3));
}

}  // namespace
}  // namespace qv_core::outbox
