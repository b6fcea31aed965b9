// A Redmine on loopback that keeps its own tickets, journals, time entries
// and users, answers the endpoints the outbox and ticket creation use with
// Redmine's filters, keeps connections alive as a real server does, and can
// meet each request with a fault: the write applied and its answer lost, a
// late commit, a 502 that applies nothing, an answer that never comes, a read
// whose connection drops, a status the workflow refuses while the rest of the
// update lands, a commit held back until the test lets it land, a colleague's
// change just before a request, and the server going away (connections
// refused) until the test brings it back. Its workflow may refuse a status
// silently, or answer it with another, every time it is asked. Time-entry
// reads may be refused or hide the entries (a role that may log time but not
// view it), and its clocks may be off from the client's. Every request is
// logged with what the client was answered and what it left on the server.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/tests/raw_server.hpp"

namespace qv_test {

class FakeRedmine {
  using Value = qv_core::json::Value;

 public:
  using Id = std::uint64_t;
  static constexpr Id k_me = 1;
  static constexpr Id k_colleague = 2;
  static constexpr const char* k_me_key = "me-key-0123456789abcdef0123456789abcdef";
  static constexpr const char* k_colleague_key = "colleague-key-0123456789abcdef01234567";
  static constexpr Id k_activity = 9;

  // What happens to one request.
  struct Fault {
    enum class Kind {
      none,
      lost_answer,  // applied (a read: answered nothing), then the connection closes before any answer byte
      late_commit,  // applied `delay` after it arrived; the connection closes at once, or answers then
      bad_gateway,  // 502, nothing applied
      refused,      // 422 (a stale lock version), nothing applied
      silent,       // nothing applied and no answer; the connection closes after `delay`
      unavailable,  // 503, nothing applied
      held_back,    // the connection closes at once; applied when the test calls `land_held_back`
    };
    Kind kind = Kind::none;
    std::chrono::milliseconds delay{0};
    bool answer_late = false;  // late commit: the connection waits and answers after the commit
    // an update's status is refused by the workflow without a word, as
    // Redmine does: the rest of the update is applied and answered as usual
    bool status_refused = false;
    // the chooser knows the client gets no answer (it killed the program, or
    // the late answer comes after the client gave up): logged as unanswered
    bool unanswered = false;
    // a colleague's edit of this ticket lands just before the request, which
    // is numbered after it
    std::optional<std::pair<Id, Value>> colleague_first;
    // answered as the kind says, then the server goes away until `back`
    bool away_after = false;
  };
  // A request as the fault chooser sees it.
  struct Seen {
    std::string method;
    std::string path;   // without the query
    std::string target;
    std::string body;
    Id user = 0;        // 0: no known key
    bool reused = false;  // an earlier request came on the same connection
    std::uint64_t arrived = 0;  // its event number
    bool write() const { return method == "PUT" || method == "POST" || method == "DELETE"; }
  };
  using Chooser = std::function<Fault(const Seen&)>;

  // How GET time_entries.json answers.
  enum class TimeReads { shown, refused, hidden };

  struct Detail {
    std::string name;
    std::optional<std::string> old_value, new_value;
  };
  struct Journal {
    Id id = 0;
    Id user = 0;
    std::string notes;
    std::string created_on;
    std::vector<Detail> details;
    std::uint64_t arrived = 0;  // event number of the request that made it
    std::uint64_t applied = 0;  // event number when it was written (later for a late commit)
  };
  struct Ticket {
    Id id = 0;
    Id project = 1;
    Id author = k_me;
    std::string subject;
    std::string description;
    Id status_id = 1;
    Id priority_id = 2;
    std::optional<Id> assigned_to_id;
    std::string created_on, updated_on;
    std::uint64_t arrived = 0;  // event number of the request that created it; 0 for the test's own
    std::vector<Journal> journals;
  };
  struct TimeEntry {
    Id id = 0;
    Id user = 0;
    Id issue = 0;
    std::string spent_on;
    double hours = 0;
    std::string created_on;
    std::uint64_t arrived = 0;
  };
  // A write the server applied, in the order applied.
  struct Applied {
    std::string method, path, body;
    Id user = 0;
    std::uint64_t arrived = 0;
  };
  // One request as it came and how it ended.
  struct Logged {
    std::uint64_t arrived = 0;                  // its event number
    std::chrono::steady_clock::time_point at;   // when it arrived
    std::string method, target, path, body;
    Id user = 0;
    int answer = 0;          // the status the client was answered; 0: no answer reached it
    bool processed = false;  // the server applied it (a write: a journal or a record only where it changed something)
    std::optional<Id> journal, entry, ticket;  // what it made
    bool status_refused = false;               // the workflow left its status as it was
    bool write() const { return method == "PUT" || method == "POST" || method == "DELETE"; }
  };
  // A ticket as a window shows it: its "updated_on" and highest journal, and the event count then.
  struct View {
    std::string updated_on;
    Id journal = 0;
    std::uint64_t event = 0;
  };

  FakeRedmine() {
    m_fd = listen_loopback(128, m_port);
    // accepted under the lock: never waiting there for a connection gone meanwhile
    ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
    // the port is taken again after the server was away, while connections
    // it accepted (which carry this option) are still open
    const int yes = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::pipe(m_wake) != 0) throw std::runtime_error("pipe failed");
    m_thread = std::thread([this] { serve(); });
  }
  ~FakeRedmine() {
    m_stop = true;
    [[maybe_unused]] auto n = ::write(m_wake[1], "s", 1);
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(m_mutex);
      workers.swap(m_workers);
    }
    for (auto& t : workers) t.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  FakeRedmine(const FakeRedmine&) = delete;
  FakeRedmine& operator=(const FakeRedmine&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  void choose_faults(Chooser chooser) {
    std::lock_guard lock(m_mutex);
    m_chooser = std::move(chooser);
  }
  void time_reads(TimeReads mode) {
    std::lock_guard lock(m_mutex);
    m_time_reads = mode;
  }
  // The server stamps records `stamps` off the client's clock and its "Date"
  // header `date` off, each on its own.
  void skew(std::chrono::seconds stamps, std::chrono::seconds date) {
    std::lock_guard lock(m_mutex);
    m_stamp_skew = stamps;
    m_date_skew = date;
  }

  // The workflow's answer to the user's status `asked`, every time: none
  // leaves the status as it was without a word, another id sets that one.
  void workflow(Id asked, std::optional<Id> answer) {
    std::lock_guard lock(m_mutex);
    m_workflow[asked] = answer;
  }

  Id add_ticket(std::string subject, Id status = 1) {
    std::lock_guard lock(m_mutex);
    Ticket t;
    t.id = ++m_last_ticket;
    t.subject = std::move(subject);
    t.status_id = status;
    t.created_on = t.updated_on = stamp();
    m_tickets[t.id] = t;
    return t.id;
  }

  // A colleague's edit of the ticket as a PUT of theirs would make it.
  void colleague_change(Id ticket, const Value& fields) {
    std::lock_guard lock(m_mutex);
    apply_update(ticket, k_colleague, fields, ++m_events, false);
  }
  // Moves the creation stamps the server wrote `by` into the past: what
  // happened so far happened that much earlier, as when a program comes back
  // later. "updated_on" stays: the users' copies of it must still match.
  void age(std::chrono::seconds by) {
    std::lock_guard lock(m_mutex);
    auto back = [&](std::string& stamp) {
      const auto t = qv_core::dates::parse_instant(stamp);
      if (t) stamp = rfc(std::chrono::system_clock::time_point(t->seconds.time_since_epoch() - by));
    };
    for (auto& [id, t] : m_tickets) {
      back(t.created_on);
      for (auto& j : t.journals) back(j.created_on);
    }
    for (auto& e : m_entries) back(e.created_on);
  }

  // Applies the writes held back so far, in the order they arrived.
  void land_held_back() {
    std::lock_guard lock(m_mutex);
    for (auto& h : m_held_back) {
      m_made = {};
      answer(h.request, h.user, h.arrived, h.status_refused);
      Logged& l = m_log[h.log];
      l.processed = true;
      l.journal = m_made.journal;
      l.entry = m_made.entry;
      l.ticket = m_made.ticket;
      l.status_refused = m_made.status_refused;
    }
    m_held_back.clear();
  }

  // Ends every open connection with a reset once its request is handled, as
  // a server that drops them: nothing more is read, and the close that
  // follows sends no end of its own, so a peer that died leaves nothing
  // behind either. From any thread.
  void cut_all() {
    std::lock_guard lock(m_mutex);
    for (const int c : m_open) ::shutdown(c, SHUT_RD);
  }

  // Brings the server back after `Fault::away_after`: connections are taken again.
  void back() { set_away(false); }
  bool away() {
    std::lock_guard lock(m_mutex);
    return m_away;
  }

  // Numbers every event (requests as they arrive, colleagues' edits) in one order.
  std::uint64_t event() {
    std::lock_guard lock(m_mutex);
    return ++m_events;
  }

  // Waits until what a killed program had written has arrived, been
  // numbered and met its fault: no connection waits to be accepted, none is
  // still being read (its peer gone, each ends), no fault is being chosen. No
  // program may be running.
  void drained() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{m_fd.load(), POLLIN, 0};
      const bool waiting = p.fd >= 0 && ::poll(&p, 1, 0) > 0;
      {
        std::unique_lock lock(m_mutex);
        if (!waiting && m_idle.wait_for(lock, std::chrono::milliseconds(2), [&] { return m_reading == 0 && m_choosing == 0; }))
          return;
      }
    }
  }

  // Waits until no request is being handled (late commits included).
  void quiesce() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_busy == 0; });
  }

  std::map<Id, Ticket> tickets() {
    std::lock_guard lock(m_mutex);
    return m_tickets;
  }
  std::vector<TimeEntry> entries() {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  std::vector<Applied> applied() {
    std::lock_guard lock(m_mutex);
    return m_applied;
  }
  // The ticket's "updated_on" as a user sees it now, and the event count at that moment.
  std::pair<std::string, std::uint64_t> look(Id ticket) {
    std::lock_guard lock(m_mutex);
    return {m_tickets.at(ticket).updated_on, ++m_events};
  }
  View view(Id ticket) {
    std::lock_guard lock(m_mutex);
    const Ticket& t = m_tickets.at(ticket);
    return {t.updated_on, t.journals.empty() ? 0 : t.journals.back().id, ++m_events};
  }
  // Every request so far, in the order they arrived.
  std::vector<Logged> requests() {
    std::lock_guard lock(m_mutex);
    return m_log;
  }

 private:
  struct Request {
    std::string method, target, path, body, key;
    bool close = false;
  };
  struct Reply {
    int status = 200;
    std::string body;
  };

  static std::string two(int v) { return fmt::format("{:02}", v); }

  // RFC 3339 in UTC, whole seconds, as Redmine writes times.
  static std::string rfc(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    return fmt::format("{}-{}-{}T{}:{}:{}Z", tm.tm_year + 1900, two(tm.tm_mon + 1), two(tm.tm_mday), two(tm.tm_hour),
                       two(tm.tm_min), two(tm.tm_sec));
  }
  std::string http_date() const {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t s = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + m_date_skew);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    return fmt::format("{}, {} {} {} {}:{}:{} GMT", days[tm.tm_wday], two(tm.tm_mday), months[tm.tm_mon],
                       tm.tm_year + 1900, two(tm.tm_hour), two(tm.tm_min), two(tm.tm_sec));
  }
  // guarded by m_mutex
  std::string stamp() const { return rfc(std::chrono::system_clock::now() + m_stamp_skew); }
  // A ticket's "updated_on" moves forward on every change, even within one
  // second: a conflict check by it must not miss a change for the clock's grain.
  std::string touched(const std::string& before) const {
    std::string now = stamp();
    if (now > before) return now;
    const auto t = qv_core::dates::parse_instant(before);
    return rfc(std::chrono::system_clock::time_point(t->seconds.time_since_epoch() + std::chrono::seconds(1)));
  }

  static Value named(Id id, const std::string& name) { return {{"id", id}, {"name", name}}; }
  static std::string user_name(Id user) { return user == k_me ? "Me Myself" : "Col League"; }

  Value issue_json(const Ticket& t, bool journals) const {
    Value out = {{"id", t.id},
                       {"project", named(t.project, "Project")},
                       {"tracker", named(1, "Bug")},
                       {"status", named(t.status_id, "Status " + std::to_string(t.status_id))},
                       {"priority", named(t.priority_id, "Normal")},
                       {"author", named(t.author, user_name(t.author))},
                       {"subject", t.subject},
                       {"description", t.description},
                       {"created_on", t.created_on},
                       {"updated_on", t.updated_on}};
    if (t.assigned_to_id) out["assigned_to"] = named(*t.assigned_to_id, user_name(*t.assigned_to_id));
    // as Redmine: the time spent is shown only to a role that may see time entries
    if (m_time_reads == TimeReads::shown) {
      double spent = 0;
      for (const auto& e : m_entries)
        if (e.issue == t.id) spent += e.hours;
      out["spent_hours"] = spent;
    }
    if (journals) {
      Value list = Value::array();
      for (const auto& j : t.journals) {
        Value details = Value::array();
        for (const auto& d : j.details) {
          details.push_back({{"property", "attr"},
                             {"name", d.name},
                             {"old_value", d.old_value ? Value(*d.old_value) : Value(nullptr)},
                             {"new_value", d.new_value ? Value(*d.new_value) : Value(nullptr)}});
        }
        list.push_back({{"id", j.id},
                        {"user", named(j.user, user_name(j.user))},
                        {"notes", j.notes},
                        {"private_notes", false},
                        {"created_on", j.created_on},
                        {"details", details}});
      }
      out["journals"] = list;
    }
    return out;
  }

  // Redmine's update: each attribute that changes gets a detail; a journal
  // only when there is a note or a detail. guarded by m_mutex
  Reply apply_update(Id id, Id user, const Value& fields, std::uint64_t arrived, bool status_refused) {
    auto it = m_tickets.find(id);
    if (it == m_tickets.end()) return {404, ""};
    Ticket& t = it->second;
    Journal j;
    j.user = user;
    j.arrived = arrived;
    auto change = [&](const char* name, std::string before, std::string after) {
      if (before == after) return false;
      j.details.push_back({name, before.empty() ? std::nullopt : std::optional(before),
                           after.empty() ? std::nullopt : std::optional(after)});
      return true;
    };
    for (auto field = fields.begin(); field != fields.end(); ++field) {
      const std::string key = field.key();
      const Value& v = field.value();
      if (key == "notes") {
        j.notes = v.is_string() ? v.get<std::string>() : "";
      } else if (key == "subject") {
        if (!v.is_string() || v.get<std::string>().empty()) return {422, R"({"errors":["Subject cannot be blank"]})"};
        if (change("subject", t.subject, v.get<std::string>())) t.subject = v.get<std::string>();
      } else if (key == "status_id" || key == "priority_id") {
        if (!v.is_number_unsigned()) return {422, R"({"errors":["Status is not included in the list"]})"};
        Id value = v.get<Id>();
        if (key == "status_id" && user == k_me) {
          if (const auto rule = m_workflow.find(value); rule != m_workflow.end()) {
            if (!rule->second) status_refused = true;
            if (rule->second) value = *rule->second;
          }
        }
        if (key == "status_id" && status_refused) {
          m_made.status_refused = true;
          continue;
        }
        Id& slot = key == "status_id" ? t.status_id : t.priority_id;
        if (change(key.c_str(), std::to_string(slot), std::to_string(value))) slot = value;
      } else if (key == "assigned_to_id") {
        std::optional<Id> now = v.is_number_unsigned() ? std::optional(v.get<Id>()) : std::nullopt;
        if (change("assigned_to_id", t.assigned_to_id ? std::to_string(*t.assigned_to_id) : "",
                   now ? std::to_string(*now) : "")) {
          t.assigned_to_id = now;
        }
      }
    }
    if (j.notes.empty() && j.details.empty()) return {204, ""};
    j.id = ++m_last_journal;
    m_made.journal = j.id;
    j.applied = ++m_events;
    j.created_on = stamp();
    t.updated_on = touched(t.updated_on);
    t.journals.push_back(std::move(j));
    return {204, ""};
  }

  static std::string query(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string rest = target.substr(q + 1);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
      const auto amp = rest.find('&', pos);
      const std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
    return {};
  }
  static bool has_query(const std::string& target, const std::string& name) {
    return target.find("?" + name + "=") != std::string::npos || target.find("&" + name + "=") != std::string::npos;
  }

  // The answer to one request; writes are applied here. guarded by m_mutex
  Reply answer(const Request& r, Id user, std::uint64_t arrived, bool status_refused = false) {
    if (user == 0) return {401, ""};
    const std::string& p = r.path;
    Id id = 0;
    const bool one_issue = std::sscanf(p.c_str(), "/issues/%lu.json", &id) == 1 && p.ends_with(".json");
    if (r.method == "GET" && p == "/users/current.json") {
      return {200, Value{{"user",
                                {{"id", user},
                                 {"login", user == k_me ? "me" : "colleague"},
                                 {"firstname", user == k_me ? "Me" : "Col"},
                                 {"lastname", user == k_me ? "Myself" : "League"},
                                 {"mail", user == k_me ? "me@example.org" : "colleague@example.org"}}}}
                       .dump()};
    }
    if (r.method == "GET" && p == "/enumerations/time_entry_activities.json") {
      return {200, R"({"time_entry_activities":[{"id":9,"name":"Development","is_default":true,"active":true}]})"};
    }
    if (r.method == "GET" && one_issue) {
      auto it = m_tickets.find(id);
      if (it == m_tickets.end()) return {404, ""};
      const std::string include = query(r.target, "include");
      return {200, Value{{"issue", issue_json(it->second, include.find("journals") != std::string::npos)}}.dump()};
    }
    if (r.method == "PUT" && one_issue) {
      auto body = qv_core::json::parse(r.body);
      if (!body || !body->contains("issue") || !(*body)["issue"].is_object()) return {400, ""};
      m_applied.push_back({r.method, p, r.body, user, arrived});
      return apply_update(id, user, (*body)["issue"], arrived, status_refused);
    }
    if (r.method == "GET" && p == "/issues.json") return listing(r.target);
    if (r.method == "POST" && p == "/issues.json") {
      auto body = qv_core::json::parse(r.body);
      if (!body || !body->contains("issue")) return {400, ""};
      const Value& in = (*body)["issue"];
      if (!in.contains("subject") || !in["subject"].is_string() || in["subject"].get<std::string>().empty())
        return {422, R"({"errors":["Subject cannot be blank"]})"};
      m_applied.push_back({r.method, p, r.body, user, arrived});
      Ticket t;
      t.id = ++m_last_ticket;
      t.project = in.value("project_id", Id{1});
      t.author = user;
      t.subject = in["subject"].get<std::string>();
      t.description = in.contains("description") && in["description"].is_string() ? in["description"].get<std::string>() : "";
      t.created_on = t.updated_on = stamp();
      t.arrived = arrived;
      m_tickets[t.id] = t;
      m_made.ticket = t.id;
      return {201, Value{{"issue", issue_json(t, false)}}.dump()};
    }
    if (r.method == "GET" && p == "/time_entries.json") return time_listing(r.target, user);
    if (r.method == "POST" && p == "/time_entries.json") {
      auto body = qv_core::json::parse(r.body);
      if (!body || !body->contains("time_entry")) return {400, ""};
      const Value& in = (*body)["time_entry"];
      const Id issue = in.value("issue_id", Id{0});
      if (!m_tickets.contains(issue)) return {422, R"({"errors":["Issue is invalid"]})"};
      m_applied.push_back({r.method, p, r.body, user, arrived});
      TimeEntry e{++m_last_entry, user, issue, in.value("spent_on", std::string()),
                  std::round(in.value("hours", 0.0) * 100) / 100, stamp(), arrived};
      m_entries.push_back(e);
      m_made.entry = e.id;
      return {201, Value{{"time_entry", entry_json(e)}}.dump()};
    }
    return {404, ""};
  }

  Value entry_json(const TimeEntry& e) const {
    return {{"id", e.id},
            {"project", named(1, "Project")},
            {"issue", {{"id", e.issue}}},
            {"user", named(e.user, user_name(e.user))},
            {"activity", named(k_activity, "Development")},
            {"hours", e.hours},
            {"comments", ""},
            {"spent_on", e.spent_on},
            {"created_on", e.created_on},
            {"updated_on", e.created_on}};
  }

  static std::uint64_t number(const std::string& text, std::uint64_t fallback) {
    if (text.empty()) return fallback;
    try {
      return std::stoull(text);
    } catch (...) {
      return fallback;
    }
  }

  // The author's tickets as "issues.json" filters them: author, status (open
  // unless "*"), newest first by creation or by id, one page.
  Reply listing(const std::string& target) const {
    std::vector<const Ticket*> out;
    const bool any_author = !has_query(target, "author_id");
    const Id author = number(query(target, "author_id"), 0);
    const std::string status = query(target, "status_id");
    for (const auto& [id, t] : m_tickets) {
      if (!any_author && t.author != author) continue;
      if (status != "*" && status.empty() && t.status_id >= 5) continue;  // 5 and up are closed
      out.push_back(&t);
    }
    if (query(target, "sort") == "created_on:desc") {
      std::stable_sort(out.begin(), out.end(), [](const Ticket* a, const Ticket* b) {
        return a->created_on != b->created_on ? a->created_on > b->created_on : a->id > b->id;
      });
    } else if (query(target, "sort") == "id:desc") {
      std::ranges::reverse(out);
    }
    const std::size_t limit = std::min<std::size_t>(number(query(target, "limit"), 25), 100);
    const std::size_t offset = number(query(target, "offset"), 0);
    Value list = Value::array();
    for (std::size_t i = offset; i < out.size() && i < offset + limit; ++i) list.push_back(issue_json(*out[i], false));
    return {200, Value{{"issues", list}, {"total_count", out.size()}, {"offset", offset}, {"limit", limit}}.dump()};
  }

  // Time entries as Redmine filters them: user ("me" or an id), issue, the
  // days from and to, newest first, one page.
  Reply time_listing(const std::string& target, Id user) const {
    if (m_time_reads == TimeReads::refused) return {403, ""};
    std::vector<const TimeEntry*> out;
    if (m_time_reads == TimeReads::shown) {
      const std::string who = query(target, "user_id");
      const std::string issue = query(target, "issue_id");
      const std::string from = query(target, "from"), to = query(target, "to");
      for (const auto& e : m_entries) {
        if (!who.empty() && e.user != (who == "me" ? user : number(who, 0))) continue;
        if (!issue.empty() && e.issue != number(issue, 0)) continue;
        if (!from.empty() && e.spent_on < from) continue;
        if (!to.empty() && e.spent_on > to) continue;
        out.push_back(&e);
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const TimeEntry* a, const TimeEntry* b) {
      if (a->spent_on != b->spent_on) return a->spent_on > b->spent_on;
      return a->id > b->id;
    });
    const std::size_t limit = std::min<std::size_t>(number(query(target, "limit"), 25), 100);
    const std::size_t offset = number(query(target, "offset"), 0);
    Value list = Value::array();
    for (std::size_t i = offset; i < out.size() && i < offset + limit; ++i) list.push_back(entry_json(*out[i]));
    return {200,
            Value{{"time_entries", list}, {"total_count", out.size()}, {"offset", offset}, {"limit", limit}}.dump()};
  }

  // Accepts connections, and closes or opens the listening socket as
  // `set_away` asks. The accept and its count in `m_reading` are one step
  // under the lock, as `drained` looks at both under it: a connection taken
  // from the backlog is never missed between the two.
  void serve() {
    while (!m_stop) {
      {
        std::lock_guard lock(m_mutex);
        if (m_away != (m_fd < 0)) {
          if (m_away) {
            ::close(m_fd);
            m_fd = -1;
          } else {
            m_fd = listen_on(m_port);
          }
          m_idle.notify_all();
        }
      }
      pollfd p[2] = {{m_fd.load(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[1].revents & POLLIN) {
        char buf[64];
        [[maybe_unused]] auto n = ::read(m_wake[0], buf, sizeof buf);
      }
      if (!(p[0].revents & POLLIN)) continue;
      std::lock_guard lock(m_mutex);
      if (m_fd < 0) continue;
      const int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      // every close is a reset: a run of thousands of schedules leaves no
      // connection waiting out its time on this machine's ports
      const linger abort{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ++m_reading;
      m_open.insert(c);
      m_workers.emplace_back([this, c] {
        connection(c);
        std::lock_guard done(m_mutex);
        m_open.erase(c);
        ::close(c);
      });
    }
  }

  // A listening socket on `port` again, after the server was away.
  static int listen_on(int port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0) {
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("listening again failed");
  }

  // Closes the listening socket (connections are refused) and ends every
  // open connection but `except`, or opens it again; returns once done.
  void set_away(bool away, int except = -1) {
    std::unique_lock lock(m_mutex);
    m_away = away;
    if (away) {
      for (const int c : m_open)
        if (c != except) ::shutdown(c, SHUT_RDWR);
    }
    [[maybe_unused]] auto n = ::write(m_wake[1], "w", 1);
    m_idle.wait(lock, [&] { return (m_fd < 0) == away || m_stop; });
  }

  // Reads one request; false when the connection ended or the server stops.
  bool read_request(int c, std::string& in, Request& r) {
    auto more = [&] {
      while (!m_stop) {
        pollfd q{c, POLLIN, 0};
        const int ready = ::poll(&q, 1, 50);
        if (ready < 0) return false;
        if (ready == 0) continue;
        char buf[65536];
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      return false;
    };
    while (in.find("\r\n\r\n") == std::string::npos)
      if (!more()) return false;
    const auto head_end = in.find("\r\n\r\n");
    const std::string head = in.substr(0, head_end);
    in.erase(0, head_end + 4);
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.path = r.target.substr(0, r.target.find('?'));
    std::size_t length = 0;
    std::size_t pos = line_end;
    while (pos != std::string::npos && pos < head.size()) {
      const auto start = pos + 2;
      pos = head.find("\r\n", start);
      const std::string h = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      const auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string name;
      for (char ch : h.substr(0, colon)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") length = std::stoul(value);
      if (name == "x-redmine-api-key") r.key = value;
      if (name == "connection" && value == "close") r.close = true;
    }
    while (in.size() < length)
      if (!more()) return false;
    r.body = in.substr(0, length);
    in.erase(0, length);
    return true;
  }

  // After an answer the client must still read: the end goes out after it,
  // and the connection is closed once the client closed its side.
  static void finish(int c) {
    ::shutdown(c, SHUT_WR);
    char buf[512];
    for (int i = 0; i < 20; ++i) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
    }
  }

  void send_reply(int c, const Reply& reply, bool close) {
    static const std::map<int, const char*> reasons = {{200, "OK"},           {201, "Created"},
                                                       {204, "No Content"},   {400, "Bad Request"},
                                                       {401, "Unauthorized"}, {403, "Forbidden"},
                                                       {404, "Not Found"},    {422, "Unprocessable Entity"},
                                                       {502, "Bad Gateway"}};
    std::string date;
    {
      std::lock_guard lock(m_mutex);
      date = http_date();
    }
    const auto reason = reasons.find(reply.status);
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nDate: {}\r\n", reply.status,
                                  reason == reasons.end() ? "Other" : reason->second, date);
    if (reply.status != 204) {
      out += "Content-Type: application/json; charset=utf-8\r\n";
      out += fmt::format("Content-Length: {}\r\n", reply.body.size());
    }
    out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (reply.status != 204) out += reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      const auto n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // One keep-alive connection: requests in turn until the client closes it,
  // a fault closes it, or the server stops.
  void connection(int c) {
    // counted in `m_reading` from its accept until each request is numbered, and again while it waits for the next
    struct Reading {
      FakeRedmine& server;
      bool on = true;
      void set(bool v) {
        std::lock_guard lock(server.m_mutex);
        server.m_reading += v ? 1 : -1;
        on = v;
        server.m_idle.notify_all();
      }
      ~Reading() {
        if (on) set(false);
      }
    } reading{*this};
    std::string in;
    int served = 0;
    while (!m_stop) {
      if (!reading.on) reading.set(true);
      Request r;
      if (!read_request(c, in, r)) return;
      Fault fault;
      Id user = 0;
      std::uint64_t arrived = 0;
      Chooser chooser;
      const auto at = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(m_mutex);
        --m_reading;
        reading.on = false;
        ++m_busy;
        ++m_choosing;
        arrived = ++m_events;
        user = r.key == k_me_key ? k_me : r.key == k_colleague_key ? k_colleague : 0;
        chooser = m_chooser;
      }
      const Seen seen{r.method, r.path, r.target, r.body, user, served > 0, arrived};
      if (chooser) fault = chooser(seen);
      {
        std::lock_guard lock(m_mutex);
        --m_choosing;
        m_idle.notify_all();
      }
      // a read changes nothing: it may only fail or never be answered
      if (!seen.write() && fault.kind != Fault::Kind::bad_gateway && fault.kind != Fault::Kind::lost_answer &&
          fault.kind != Fault::Kind::silent && fault.kind != Fault::Kind::unavailable) {
        fault.kind = Fault::Kind::none;
      }
      std::size_t logged = 0;
      {
        std::lock_guard lock(m_mutex);
        if (fault.colleague_first) {
          apply_update(fault.colleague_first->first, k_colleague, fault.colleague_first->second, ++m_events, false);
          arrived = ++m_events;
        }
        logged = m_log.size();
        Logged l;
        l.arrived = arrived;
        l.at = at;
        l.method = r.method;
        l.target = r.target;
        l.path = r.path;
        l.body = r.body;
        l.user = user;
        m_log.push_back(std::move(l));
      }
      ++served;
      bool keep = !r.close;
      // what the client was answered, and what the request made
      auto ended = [&](int status, bool processed) {
        std::lock_guard lock(m_mutex);
        Logged& l = m_log[logged];
        l.answer = fault.unanswered ? 0 : status;
        l.processed = processed && seen.write();
        if (!l.processed) return;
        l.journal = m_made.journal;
        l.entry = m_made.entry;
        l.ticket = m_made.ticket;
        l.status_refused = m_made.status_refused;
      };
      auto apply = [&] {
        std::lock_guard lock(m_mutex);
        m_made = {};
        return answer(r, user, arrived, fault.status_refused);
      };
      if (fault.away_after) {
        set_away(true, c);
        // told so in the answer, the client never sends a next request on this connection
        keep = false;
      }
      switch (fault.kind) {
        case Fault::Kind::none: {
          const Reply reply = apply();
          ended(reply.status, reply.status < 400);
          send_reply(c, reply, !keep);
          break;
        }
        case Fault::Kind::bad_gateway:
          ended(502, false);
          send_reply(c, {502, "<html>Bad Gateway</html>"}, !keep);
          break;
        case Fault::Kind::unavailable:
          ended(503, false);
          send_reply(c, {503, "<html>Service Unavailable</html>"}, !keep);
          break;
        case Fault::Kind::refused:
          ended(422, false);
          send_reply(c, {422, R"({"errors":["Information has been updated by at least one other user in the meantime"]})"},
                     !keep);
          break;
        case Fault::Kind::lost_answer: {
          if (seen.write()) {
            const Reply reply = apply();
            ended(0, reply.status < 400);
          } else {
            ended(0, false);
          }
          ::shutdown(c, SHUT_RDWR);
          keep = false;
          break;
        }
        case Fault::Kind::late_commit: {
          if (!fault.answer_late) ::shutdown(c, SHUT_RDWR);
          std::this_thread::sleep_for(fault.delay);
          const Reply reply = apply();
          ended(fault.answer_late ? reply.status : 0, reply.status < 400);
          if (fault.answer_late) {
            send_reply(c, reply, true);
            finish(c);
          }
          ::shutdown(c, SHUT_RDWR);
          keep = false;
          break;
        }
        case Fault::Kind::silent:
          ended(0, false);
          std::this_thread::sleep_for(fault.delay);
          ::shutdown(c, SHUT_RDWR);
          keep = false;
          break;
        case Fault::Kind::held_back: {
          {
            std::lock_guard lock(m_mutex);
            m_log[logged].answer = 0;
            m_held_back.push_back({r, user, arrived, fault.status_refused, logged});
          }
          ::shutdown(c, SHUT_RDWR);
          keep = false;
          break;
        }
      }
      {
        std::lock_guard lock(m_mutex);
        if (--m_busy == 0) m_idle.notify_all();
      }
      // an answer that said "close" is read before the connection goes
      if (!keep && (fault.kind == Fault::Kind::none || fault.kind == Fault::Kind::bad_gateway ||
                    fault.kind == Fault::Kind::unavailable || fault.kind == Fault::Kind::refused)) {
        finish(c);
      }
      if (!keep) return;
    }
  }

  // A write held back until `land_held_back`.
  struct HeldBack {
    Request request;
    Id user = 0;
    std::uint64_t arrived = 0;
    bool status_refused = false;
    std::size_t log = 0;
  };
  // What the last write made. guarded by m_mutex
  struct Made {
    std::optional<Id> journal, entry, ticket;
    bool status_refused = false;
  };

  std::atomic<int> m_fd{-1};               // written by the serving thread under m_mutex; -1 while away
  int m_port = 0;
  int m_wake[2] = {-1, -1};                 // wakes the serving thread for `set_away`
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_idle;
  int m_busy = 0;                           // guarded by m_mutex
  int m_reading = 0;                        // guarded by m_mutex: connections whose next request is not numbered yet
  int m_choosing = 0;                       // guarded by m_mutex: requests whose fault is being chosen
  std::uint64_t m_events = 0;               // guarded by m_mutex
  Chooser m_chooser;                        // guarded by m_mutex
  TimeReads m_time_reads = TimeReads::shown;  // guarded by m_mutex
  std::chrono::seconds m_stamp_skew{0};     // guarded by m_mutex
  std::chrono::seconds m_date_skew{0};      // guarded by m_mutex
  Id m_last_ticket = 0, m_last_journal = 0, m_last_entry = 0;  // guarded by m_mutex
  std::map<Id, Ticket> m_tickets;           // guarded by m_mutex
  std::vector<TimeEntry> m_entries;         // guarded by m_mutex
  std::vector<Applied> m_applied;           // guarded by m_mutex
  std::vector<Logged> m_log;                // guarded by m_mutex
  std::vector<HeldBack> m_held_back;        // guarded by m_mutex
  Made m_made;                              // guarded by m_mutex
  std::map<Id, std::optional<Id>> m_workflow;  // guarded by m_mutex: the user's status -> what the server sets
  bool m_away = false;                      // guarded by m_mutex
  std::set<int> m_open;                     // guarded by m_mutex: open connections
  std::vector<std::thread> m_workers;       // guarded by m_mutex; joined at the end
  std::thread m_thread;
};

}  // namespace qv_test
