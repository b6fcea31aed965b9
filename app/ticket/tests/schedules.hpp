// Random schedules of a user's sends against the fault-injecting loopback
// Redmine, through the application's own functions: changes queued and sent
// by rounds, changes sent at once by the window's `options::send_or_wait`
// with the words it tells, tickets created by `create::send` and the same
// draft sent again, holds let go ("Send anyway") or discarded, hours queued
// before midnight. The sending program is killed at random moments and
// restarted; answers are lost, commits come late (also long after the client
// gave up), requests go unanswered, reads lose their connection, 502s, 422s,
// a status the workflow refuses silently, refused or blind time-entry reads,
// colleagues' edits and clock skew. Each program run is a forked child, as
// the real program is a process of its own. The client's time-out is the
// product's shortened, and the product's resend wait is scaled with it. The
// window shows each ticket as the last round's poll read it, or as read at
// the user's press; the user looks at the waiting list before each action.
// After a schedule the faults stop, the product's resend wait passes, rounds
// run until the outbox settles, open drafts are sent again, and the judge
// (schedule_judge.hpp) weighs the server's records against what the user
// asked for and was told.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/tests/test_support.hpp"
#include "outbox/outbox.hpp"
#include "outbox/outbox_views.hpp"
#include "outbox/tests/fake_redmine.hpp"
#include "ticket/options.hpp"
#include "ticket/ticket_create.hpp"
#include "ticket/tests/schedule_judge.hpp"
#include "ticket/tests/schedule_program.hpp"
#include "ticket/tests/schedule_record.hpp"
#include "tracker/create.hpp"

namespace qv_test::schedules {

namespace create = qv_core::create;
namespace app_create = qv_tray_lib::create;
namespace options = qv_tray_lib::options;
using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;

// Memory where there is one: the outbox flushes every edit, and a disk's
// flushes would take most of a schedule's time.
inline std::filesystem::path memory_base() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
}

// The window's outcome as one line for the parent.
inline std::string told_line(const options::Outcome& outcome) {
  json::Value v = json::Value::object();
  if (const auto* s = std::get_if<options::Sent>(&outcome)) {
    v["end"] = "sent";
    v["checking"] = s->checking;
    v["waiting"] = s->waiting;
    v["hoursWaiting"] = s->hours_waiting;
    v["hoursHeld"] = s->hours_held;
    if (s->time_error) v["timeError"] = *s->time_error;
    // the comment went and the rest is held (refused, kept, or a colleague's change since)
    if (s->rest_error) {
      v["restError"] = *s->rest_error;
    } else if (s->rest_held) {
      v["restError"] = json::dump(outbox::held_to_json(*s->rest_held));
    }
  } else if (const auto* q = std::get_if<options::Queued>(&outcome)) {
    v["end"] = "queued";
    v["hoursHeld"] = q->wait == outbox::Wait::held;
  } else if (const auto* f = std::get_if<options::Failed>(&outcome)) {
    v["end"] = "failed";
    v["error"] = f->error.text();
    v["errorKind"] = static_cast<int>(f->error.kind);
  } else {
    v["end"] = "not sent";
    v["error"] = std::get<options::NotSent>(outcome).text;
  }
  return json::dump(v);
}

inline std::optional<Told> parse_told(const std::string& line) {
  auto v = json::parse(line);
  if (!v || !v->is_object() || !v->contains("end")) return std::nullopt;
  Told t;
  const std::string end = (*v)["end"].get<std::string>();
  t.end = end == "sent" ? Told::End::sent : end == "queued" ? Told::End::queued
        : end == "failed" ? Told::End::failed : Told::End::not_sent;
  t.checking = v->value("checking", false);
  t.waiting = v->value("waiting", false);
  t.hours_waiting = v->value("hoursWaiting", false);
  t.hours_held = v->value("hoursHeld", false);
  if (v->contains("timeError")) t.time_error = (*v)["timeError"].get<std::string>();
  if (v->contains("restError")) t.rest_error = (*v)["restError"].get<std::string>();
  t.error = v->value("error", std::string());
  if (v->contains("errorKind")) t.error_kind = (*v)["errorKind"].get<int>();
  return t;
}

class Schedule {
 public:
  Schedule(std::uint64_t seed, Config config)
      : m_seed(seed), m_config(config), m_plan(seed), m_restarts(seed * 7919 + 17) {
    // the time zone database loads once here, not in every program run
    (void)dates::local_date(dates::now());
  }

  Figures run() {
    Figures fig;
    fig.schedules = 1;
    setup();
    for (m_step = 1; m_step <= m_config.steps; ++m_step) act(fig);
    settle(fig);
    Record record;
    record.seed = m_seed;
    record.intents = m_intents;
    record.drafts = m_drafts;
    record.marks = m_marks;
    record.time_reads = m_time_reads;
    record.take(*m_server, m_config);
    record.outbox = outbox::Outbox(m_dir.path()).list();
    record.glances = m_glances;
    record.runs = m_runs;
    record.laters = m_laters;
    {
      std::lock_guard lock(m_fault_mutex);
      record.injected = m_injected;
      for (auto& [k, v] : m_fault_count) fig.faults[k] += v;
    }
    Judge(record, fig).run();
    fig.kills = m_kills;
    return fig;
  }

  // The schedule's steps as run, for a failure's message.
  const std::vector<std::string>& log() const { return m_log; }

  // What the server and the outbox hold at the end, for a look at one seed.
  std::string state() const {
    std::string out;
    for (const auto& [id, t] : m_server->tickets()) {
      out += fmt::format("  #{} status {} subject \"{}\" updated {} (request {})\n", id, t.status_id, t.subject,
                         t.updated_on, t.arrived);
      out += journal_lines(t);
    }
    for (const auto& e : m_server->entries())
      out += fmt::format("  time entry {} by {} on #{} {} {:.2f} h (request {})\n", e.id, e.user, e.issue, e.spent_on,
                         e.hours, e.arrived);
    for (const auto& w : m_server->applied())
      out += fmt::format("  applied request {}: {} {} {}\n", w.arrived, w.method, w.path, w.body);
    {
      std::lock_guard lock(m_fault_mutex);
      for (const auto& f : m_injected)
        out += fmt::format("  fault at request {}: {} on {} {} {}\n", f.event, f.kind, f.method, f.target, f.body);
    }
    for (const auto& in : m_intents)
      out += fmt::format("  intent {} made at {}, looked at request {}{}\n", in.k, in.made, in.look,
                         in.via == Via::direct ? fmt::format(", sent between {} and {}", in.from, in.to) : "");
    for (const auto& d : m_drafts)
      for (const auto& run : d.runs)
        out += fmt::format("  draft {} ran between {} and {}: {} {}\n", d.j, run.from, run.to, run.told, run.text);
    for (const auto& [k, marks] : m_marks)
      for (const auto& m : marks)
        out += fmt::format("  intent {} was marked ({}) when a program died, at event {}\n", k,
                           m.step == outbox::Step::change ? "change" : "hours", m.event);
    out += "  outbox: " + qv_test::read_text(m_dir.path() / "outbox.json") + "\n";
    return out;
  }

 private:
  std::string tag(const char* what, int n) const { return fmt::format("s{} {} {}", m_seed, what, n); }

  std::shared_ptr<QvClient> client() const {
    return QvClient::with_timeout(m_server->url(), FakeRedmine::k_me_key, m_config.timeout, true);
  }

  outbox::Outbox box() const {
    return outbox::Outbox(m_dir.path());
  }

  void setup() {
    m_server = std::make_unique<FakeRedmine>();
    for (int i = 0; i < m_config.tickets; ++i) {
      const Id t = m_server->add_ticket(tag("ticket", i), 1);
      m_tickets.push_back(t);
      m_shown[t] = shown(t);
    }
    const Faults& f = m_config.faults;
    if (f.time_reads) {
      const int pick = chance(m_plan, 100);
      m_time_reads = pick < 60 ? FakeRedmine::TimeReads::shown
                               : pick < 80 ? FakeRedmine::TimeReads::refused : FakeRedmine::TimeReads::hidden;
      m_server->time_reads(m_time_reads);
      std::lock_guard lock(m_fault_mutex);
      if (pick >= 60) ++m_fault_count[pick < 80 ? "reads refused" : "reads blind"];
    }
    if (f.skew && chance(m_plan, 2) == 0) {
      auto off = [&] { return std::chrono::seconds(chance(m_plan, 3) == 0 ? 0 : chance(m_plan, 241) - 120); };
      const auto stamps = off(), date = off();
      m_server->skew(stamps, date);
      std::lock_guard lock(m_fault_mutex);
      ++m_fault_count["clock skew"];
    }
    m_server->choose_faults([this](const FakeRedmine::Seen& s) { return fault(s); });
  }

  static int chance(std::mt19937_64& r, int n) { return static_cast<int>(r() % static_cast<std::uint64_t>(n)); }

  // ---- Faults, chosen per request -----------------------------------------

  // guarded by m_fault_mutex
  void injected(const FakeRedmine::Seen& s, const std::string& kind) {
    ++m_fault_count[kind];
    m_injected.push_back({s.arrived, kind, s.write(), s.method, s.target, s.body});
  }

  FakeRedmine::Fault fault(const FakeRedmine::Seen& s) {
    using Kind = FakeRedmine::Fault::Kind;
    std::lock_guard lock(m_fault_mutex);
    if (!m_inject) return {};
    // the same request, the same time again, meets the same fault whatever
    // the timing did to the requests before it: a seed replays
    const std::string key = s.method + " " + s.target + " " + s.body;
    std::mt19937_64 faults(std::hash<std::string>{}(key) ^ (m_seed * 0x9E3779B97F4A7C15ULL) ^
                           static_cast<std::uint64_t>(m_seen_requests[key]++));
    const Faults& f = m_config.faults;
    const milliseconds t = m_config.timeout;
    FakeRedmine::Fault out;
    if (!s.write()) {
      const int pick = chance(faults, 100);
      if (f.bad_gateway && pick < 4) {
        out.kind = Kind::bad_gateway;
        injected(s, "502 on a read");
      } else if (f.network && pick < 6) {
        out.kind = Kind::lost_answer;
        injected(s, "connection dropped on a read");
      } else if (f.timeouts && pick < 7) {
        out.kind = Kind::silent;
        out.delay = t + milliseconds(50);
        injected(s, "read timed out");
      }
      return out;
    }
    // the rest of an update sent on its own after its comment was found: a
    // field the comment's journal made stale may be refused outright
    const bool rest = s.method == "PUT" && s.body.find("\"notes\"") == std::string::npos &&
                      m_last_put[s.target].find("\"notes\"") != std::string::npos;
    if (s.method == "PUT") m_last_put[s.target] = s.body;
    const int pick = chance(faults, 100);
    if (f.refusals && rest && chance(faults, 3) == 0) {
      out.kind = Kind::refused;
      injected(s, "422 on the rest of an update");
    } else if (f.lost && pick < 14) {
      out.kind = Kind::lost_answer;
      injected(s, s.reused ? "answer lost on a reused connection" : "answer lost");
    } else if (f.late && pick < 19) {
      out.kind = Kind::late_commit;
      out.delay = milliseconds(20 + chance(faults, static_cast<int>(t.count()) - 120));
      out.answer_late = chance(faults, 2) == 0;
      injected(s, "late commit");
    } else if (f.late && pick < 24) {
      // the server goes on after the client gave up, within the margin the product allows
      out.kind = Kind::late_commit;
      out.delay = t + milliseconds(20 + chance(faults, static_cast<int>(m_config.late_past().count()) - 20));
      out.answer_late = chance(faults, 2) == 0;
      out.unanswered = true;
      injected(s, "late commit past the time-out");
    } else if (f.timeouts && pick < 27) {
      out.kind = Kind::silent;
      out.delay = t + milliseconds(50);
      injected(s, "write timed out");
    } else if (f.bad_gateway && pick < 35) {
      out.kind = Kind::bad_gateway;
      injected(s, "502 on a write");
    } else if (f.refusals && pick < 39) {
      out.kind = Kind::refused;
      injected(s, "422 on a write");
    }
    // the workflow may refuse the status while the rest of the update lands
    const bool applies = out.kind == Kind::none || out.kind == Kind::lost_answer || out.kind == Kind::late_commit;
    if (f.partial && applies && s.method == "PUT" && s.body.find("\"status_id\"") != std::string::npos &&
        chance(faults, 6) == 0) {
      out.status_refused = true;
      injected(s, "status refused silently");
    }
    // the program dies while the server has the request in hand
    if (f.kills && m_program.running() && chance(faults, 6) == 0) {
      m_program.kill();
      // its connections go as resets: none waits out its time on this machine's ports
      m_server->cut_all();
      out.unanswered = true;
      injected(s, "killed during a write");
    }
    return out;
  }

  // ---- Running the program ------------------------------------------------

  // Runs `body` in a child process (the program); kills it after `kill_after`
  // when given. Returns the line the child wrote, or none when it was killed
  // or wrote nothing.
  template <class Body>
  std::optional<std::string> program(Body&& body, std::optional<milliseconds> kill_after) {
    ProgramRun run{m_server->event(), 0};
    auto line = m_program.run(std::forward<Body>(body), kill_after);
    if (m_program.killed()) {
      ++m_kills;
      run.killed = true;
      // a request it wrote just before it died still reaches the server: it
      // counts as sent before anything that happens after the kill
      m_server->drained();
    }
    run.to = m_server->event();
    m_runs.push_back(run);
    return line;
  }

  std::optional<milliseconds> timed_kill() {
    if (!m_config.faults.kills || chance(m_plan, 5) != 0) return std::nullopt;
    return milliseconds(chance(m_plan, 60));
  }

  // Send rounds of one program run, as the sync loop makes them; a killed
  // run is started again at once and sends what waits.
  void round(std::optional<milliseconds> kill_after) {
    // the sync loop polls before it sends: the window shows what it read
    for (const Id t : m_tickets) m_shown[t] = shown(t);
    const std::filesystem::path dir = m_dir.path();
    auto c = client();
    const int kills = m_kills;
    const milliseconds resend_after = m_config.resend_after();
    const std::size_t waiting = box().list().size();
    program(
        [&] {
          outbox::Outbox box(dir);
          box.resend_after = resend_after;
          for (int i = 0; i < 3; ++i) box.send(*c, options::log_time);
          return std::string("done");
        },
        kill_after);
    // a round that finished an entry wakes the sync loop to poll again at once
    if (box().list().size() < waiting)
      for (const Id t : m_tickets) m_shown[t] = shown(t);
    if (m_kills != kills) restart();
  }

  // A line of the schedule's log, with the time since it started.
  void note(std::string line) {
    const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - m_started).count();
    m_log.push_back(fmt::format("{:>5} ms  {}", ms, line));
  }

  // The killed program's marks are noted, a colleague may change a ticket
  // while it is down, and it starts again.
  void restart() {
    observe_marks();
    if (m_config.faults.colleagues && chance(m_restarts, 3) == 0) {
      std::optional<Id> marked;
      for (const auto& w : box().list())
        if (w.sending) marked = w.issue_id;
      colleague(marked ? *marked : random_ticket(m_restarts), m_restarts);
    }
    note(fmt::format("{}: restart after the kill", m_step));
    round(std::nullopt);
  }

  // Everything so far happened `by` earlier: the server's stamps, the kept
  // creation attempt's times and the outbox's marks move back together, so a
  // look-up sees the same window it would have seen, only later.
  void later(std::chrono::seconds by) {
    // what the server was still working on lands well within that time
    m_server->quiesce();
    m_server->age(by);
    const std::filesystem::path dir = m_dir.path();
    box().save(0, [&](outbox::Stored& s) {
      for (auto& w : s.items)
        if (w.sending) w.sending->since -= by;
    });
    if (auto kept = qv_core::shared::load<create::Earlier>(dir, create::k_kept_name); kept && kept->project_id != 0) {
      kept->since -= by;
      if (kept->until) *kept->until -= by;
      (void)qv_core::shared::write_record(dir, create::k_kept_name, *kept);
    }
    for (auto& d : m_drafts)
      if (d.check) *d.check -= by;
    m_laters.push_back({std::chrono::steady_clock::now(), by});
    note(fmt::format("{}: {} s pass while the program is down", m_step, by.count()));
  }

  // Which entries carry a mark now, and since which event at the latest.
  void observe_marks() {
    const std::uint64_t now = m_server->event();
    for (const auto& w : box().list()) {
      int k = 0;
      if (!w.sending || std::sscanf(w.subject.c_str(), "intent %d", &k) != 1) continue;
      m_marks[k].push_back({w.sending->step, now, answer_kept(w)});
    }
  }

  // The ticket as the server has it now, as a window that reads it shows it.
  Shown shown(Id t) {
    const auto v = m_server->view(t);
    return {v.updated_on, v.journal, v.event};
  }
  // What the window shows of the ticket at the user's press: as the last
  // round's poll read it, or read at the press.
  Shown at_press(Id t) {
    if (chance(m_plan, 2) == 0) m_shown[t] = shown(t);
    return m_shown[t];
  }

  // The waiting list as the user sees it before acting.
  void glance() {
    std::vector<outbox::Waiting> items = box().list();
    if (items.empty()) return;
    m_glances.push_back({m_server->event(), outbox::views(items, {}), items});
  }

  Id random_ticket(std::mt19937_64& r) {
    return m_tickets[static_cast<std::size_t>(chance(r, static_cast<int>(m_tickets.size())))];
  }

  void colleague(Id t, std::mt19937_64& r) {
    ++m_colleague;
    json::Value fields = json::Value::object();
    const int parts = 1 + chance(r, 3);
    if (parts & 1) fields["notes"] = tag("colleague note", m_colleague);
    if (parts & 2) {
      if (chance(r, 2) == 0) {
        fields["status_id"] = 500 + m_colleague;
      } else {
        fields["subject"] = tag("colleague subject", m_colleague);
      }
    }
    m_server->colleague_change(t, fields);
    std::lock_guard lock(m_fault_mutex);
    ++m_fault_count["colleague's change"];
    note(fmt::format("{}: colleague changes #{}: {}", m_step, t, fields.dump()));
  }

  // ---- The user's actions ---------------------------------------------------

  // A change of one ticket with its parts drawn at random; a direct send
  // changes the priority where a queued change sets the subject (the
  // window's sheet has no subject).
  Intent make_intent(Via via) {
    Intent in;
    in.k = static_cast<int>(m_intents.size()) + 1;
    in.step = m_step;
    in.via = via;
    in.ticket = random_ticket(m_plan);
    const int parts = 1 + chance(m_plan, 15);  // bits: note, status, subject or priority, hours
    if (parts & 1) in.note = tag("note", in.k);
    if (parts & 2) in.status = 100 + static_cast<Id>(in.k);
    if (parts & 4) {
      if (via == Via::queued) {
        in.subject = tag("subject", in.k);
      } else {
        in.priority = 200 + static_cast<Id>(in.k);
      }
    }
    if (parts & 8) in.hours = 1.0 + 0.01 * in.k;
    in.queued_at = dates::now();
    in.made = m_server->event();
    return in;
  }

  outbox::New entry_of(const Intent& in, const std::string& seen) const {
    outbox::New n;
    n.issue_id = in.ticket;
    n.subject = fmt::format("intent {}", in.k);
    if (in.note || in.status || in.subject) {
      qv_core::model::IssueChange change;
      change.notes = in.note;
      change.status_id = in.status;
      change.subject = in.subject;
      n.change = change;
    }
    n.text = in.note.value_or("");
    n.hours = in.hours;
    n.seen = seen;
    n.queued_at = in.queued_at;
    return n;
  }

  void act(Figures& fig) {
    glance();
    const int pick = chance(m_plan, 100);
    const Faults& f = m_config.faults;
    if (pick < 28) {
      queue();
    } else if (pick < 50) {
      const auto kill = timed_kill();
      note(fmt::format("{}: round{}", m_step, kill ? fmt::format(" killed after {} ms", kill->count()) : ""));
      round(kill);
    } else if (pick < 72) {
      direct();
    } else if (pick < 82 && f.creations) {
      create_step(fig);
    } else if (pick < 90 && f.user) {
      answer_hold();
    } else if (f.colleagues) {
      colleague(random_ticket(m_plan), m_plan);
    } else {
      const auto kill = timed_kill();
      note(fmt::format("{}: round{}", m_step, kill ? " killed" : ""));
      round(kill);
    }
  }

  // Queued while the server could not be reached; the user may have an older
  // look at the ticket, and the change may have been made before midnight.
  void queue() {
    Intent in = make_intent(Via::queued);
    const bool before_midnight = chance(m_plan, 5) == 0;
    const int seconds_before = 1 + chance(m_plan, 600);
    if (m_config.faults.midnight && before_midnight) {
      const dates::Nanos midnight = dates::local_midnight(dates::local_date(dates::now()));
      in.queued_at = midnight - std::chrono::seconds(seconds_before);
      in.midnight = true;
    }
    in.shown = at_press(in.ticket);
    in.look = in.shown.event;
    // the entry's point is the ticket as the window shows it
    outbox::New entry = entry_of(in, in.shown.updated_on);
    entry.point = in.shown.journal;
    box().add(entry).value();
    m_intents.push_back(in);
    note(fmt::format("{}: queue {}", m_step, describe(in)));
  }

  // The window's direct send with its words: recorded in the outbox before
  // its first request, behind the ticket's waiting entries.
  void direct() {
    Intent in = make_intent(Via::direct);
    in.may_wait = chance(m_plan, 2) == 0;
    in.shown = at_press(in.ticket);
    in.look = in.shown.event;
    const auto kill = timed_kill();
    for (const auto& w : box().list())
      if (w.issue_id == in.ticket) in.behind = true;
    options::TicketUpdate update;
    update.note = in.note.value_or("");
    update.status_id = in.status;
    update.priority_id = in.priority;
    update.hours = in.hours;
    const options::Ticket ticket{in.ticket, fmt::format("intent {}", in.k), in.shown.updated_on, in.shown.journal};
    const options::Queue mode = in.may_wait ? options::Queue::may_queue : options::Queue::never;
    const std::filesystem::path dir = m_dir.path();
    const milliseconds resend_after = m_config.resend_after();
    auto c = client();
    in.from = m_server->event();
    auto line = program(
        [&] {
          outbox::Outbox box(dir);
          box.resend_after = resend_after;
          return told_line(options::send_or_wait(box, *c, update, {}, {}, ticket, mode, milliseconds(200)));
        },
        kill);
    in.to = m_server->event();
    if (line) in.told = parse_told(*line);
    in.killed = !line;
    // the window shows the ticket as it is after the send
    if (!in.killed) m_shown[in.ticket] = shown(in.ticket);
    m_intents.push_back(in);
    note(fmt::format("{}: send at once ({}) {}{}", m_step, in.may_wait ? "may wait" : "no wait", describe(in),
                     in.killed ? " killed" : fmt::format(" -> {}", line ? *line : "")));
    if (in.killed) restart();
  }

  // "Send anyway" or "Discard" on a held entry, the user having looked at the ticket.
  void answer_hold() {
    const bool release = chance(m_plan, 2) == 0;
    const std::uint64_t which = m_plan();
    std::vector<outbox::Waiting> held;
    for (const auto& w : box().list()) {
      int k = 0;
      if (w.held && std::sscanf(w.subject.c_str(), "intent %d", &k) == 1) held.push_back(w);
    }
    if (held.empty()) {
      note(fmt::format("{}: round (nothing held)", m_step));
      round(std::nullopt);
      return;
    }
    const outbox::Waiting& w = held[which % held.size()];
    int k = 0;
    std::sscanf(w.subject.c_str(), "intent %d", &k);
    Intent& in = m_intents.at(static_cast<std::size_t>(k - 1));
    const std::string hold = json::dump(outbox::held_to_json(*w.held));
    if (release) {
      const auto* unsure = std::get_if<outbox::Unsure>(&*w.held);
      if (unsure && unsure->unreadable) in.released_unreadable = true;
      // only a hold that showed a colleague's change, or fields the server
      // kept, is gone over: the user allowed the ticket as the window shows
      // it at the press; any other is only sent again, on the user's older look
      const auto* refused = std::get_if<outbox::Refused>(&*w.held);
      const Shown view = at_press(in.ticket);
      Word word{m_server->event(), hold, std::nullopt};
      if (std::holds_alternative<outbox::Changed>(*w.held) || (refused && !refused->kept.empty())) {
        in.look = view.event;
        in.released = true;
        word.moves_to = view;
      }
      in.words.push_back(word);
      box().release(w.id, w.queued_at, view.journal).value();
    } else {
      in.discarded = true;
      in.discarded_at = m_server->event();
      box().discard(w.id, w.queued_at).value();
    }
    note(fmt::format("{}: {} on {} held {}", m_step, release ? "send anyway" : "discard", describe(in), hold));
  }

  // A new draft, or one not yet settled sent again (as the form does after an
  // unsure answer, or after the program died while it waited).
  void create_step(Figures& fig) {
    Draft* draft = nullptr;
    std::vector<Draft*> open;
    for (auto& d : m_drafts)
      if (!d.settled) open.push_back(&d);
    // drawn whatever the earlier outcomes were, so the plan stays the seed's
    const bool again = chance(m_plan, 2) == 0;
    const std::uint64_t which = m_plan();
    const bool same_words = chance(m_plan, 4) == 0;
    const std::uint64_t earlier_one = m_plan();
    if (!open.empty() && again) {
      draft = open[which % open.size()];
    } else {
      // the form holds one draft: a new one is begun only once the user
      // discarded the last, and with it its kept attempt
      if (!open.empty()) {
        for (Draft* d : open) d->settled = d->discarded = true;
        create::forget_kept(m_dir.path());
        note(fmt::format("{}: the open draft is discarded", m_step));
      }
      Draft d;
      d.j = static_cast<int>(m_drafts.size()) + 1;
      d.step = m_step;
      d.subject = tag("draft", d.j);
      d.description = fmt::format("Steps for draft {}", d.j);
      // now and then a new draft with the words of an earlier one
      if (!m_drafts.empty() && same_words) {
        const Draft& earlier = m_drafts[earlier_one % m_drafts.size()];
        d.subject = earlier.subject;
        d.description = earlier.description;
      }
      m_drafts.push_back(d);
      draft = &m_drafts.back();
    }
    send_draft(fig, static_cast<std::size_t>(draft - m_drafts.data()), timed_kill());
  }

  // One program run sending the draft through the application's creation;
  // after a kill the program starts again, maybe minutes later, and the user
  // may send the restored draft at once.
  void send_draft(Figures& fig, std::size_t index, std::optional<milliseconds> kill) {
    Draft* draft = &m_drafts[index];
    ++fig.creations;
    ++draft->sends;
    const std::filesystem::path dir = m_dir.path();
    auto c = client();
    app_create::NewTicket ticket;
    ticket.project_id = 1;
    ticket.tracker_id = 1;
    ticket.subject = draft->subject;
    ticket.description = draft->description;
    ticket.draft = tag("draft", draft->j);
    // the form's check after an unsure answer: the attempt's time and the words it sent
    if (draft->check) ticket.check = create::Earlier{*draft->check, 1, draft->subject, draft->description};
    const bool checked = draft->check.has_value();
    Run run;
    run.from = m_server->event();
    auto line = program([&] { return create_in_program(*c, ticket, dir); }, kill);
    run.to = m_server->event();
    note(fmt::format("{}: create draft {} \"{}\"{} -> {}", m_step, draft->j, draft->subject,
                     checked ? " (check)" : "", line ? *line : "killed"));
    if (!line) {
      run.told = "killed";
      draft->runs.push_back(run);
      // now and then the program comes back only minutes later
      if (chance(m_restarts, 2) == 0) later(std::chrono::seconds(150));
      restart();
      if (chance(m_restarts, 2) == 0) send_draft(fig, index, std::nullopt);
      return;
    }
    auto v = json::parse(*line);
    if (v && v->contains("created")) {
      run.told = "created";
      draft->settled = true;
      draft->created = (*v)["created"].get<Id>();
    } else if (v && v->contains("candidate")) {
      // a ticket that is only probably the attempt's: the form asks the user
      run.told = "asked";
      run.text = v->value("message", std::string());
      draft->settled = true;
    } else if (v && v->contains("since")) {
      run.told = "check";
      run.text = v->value("message", std::string());
      draft->check = dates::parse_rfc3339((*v)["since"].get<std::string>())->instant;
    } else {
      // the form keeps the check it had
      run.told = "failed";
      run.text = v ? v->value("message", std::string()) : *line;
    }
    draft->runs.push_back(run);
  }

  // The creation as the program runs it: the command asks who the user is
  // (so the POST goes out on a kept connection), then `create::send` with the
  // data folder keeping the attempt. One line: {"created": id, "found": ...}
  // or the failure record the window gets.
  static std::string create_in_program(QvClient& c, const app_create::NewTicket& ticket,
                                       const std::filesystem::path& dir) {
    auto me = c.current_user();
    if (!me) return json::dump(app_create::CreateFailure::from(std::move(me.error())).to_json());
    qv_core::runtime::Guarded<qv_core::files::Pending> pending;
    auto made = app_create::send(c, me->id, ticket, pending, {}, dates::now, dir, milliseconds(200));
    if (!made) return json::dump(made.error().to_json());
    json::Value v = json::Value::object();
    v["created"] = made->id;
    v["found"] = made->found;
    return json::dump(v);
  }

  // ---- After the faults -------------------------------------------------------

  // The faults stop, every late commit lands, time passes beyond the
  // product's resend wait, and rounds run until the outbox stops changing;
  // then the user sends every open draft again, once its kept attempt can no
  // longer make its ticket.
  void settle(Figures& fig) {
    {
      std::lock_guard lock(m_fault_mutex);
      m_inject = false;
    }
    note(fmt::format("{}: the faults stop", m_step));
    const auto past_resend =
        std::chrono::ceil<std::chrono::seconds>(m_config.resend_after()) + std::chrono::seconds(1);
    // a client time-out this busy machine caused is met by a further round
    for (int i = 0; i < 8; ++i) {
      later(past_resend);
      const std::string before = qv_test::read_text(m_dir.path() / "outbox.json");
      round(std::nullopt);
      m_server->quiesce();
      if (qv_test::read_text(m_dir.path() / "outbox.json") == before) break;
    }
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < m_drafts.size(); ++i)
      if (!m_drafts[i].settled) open.push_back(i);
    if (open.empty()) return;
    later(std::chrono::seconds(150));
    for (const std::size_t i : open) send_draft(fig, i, std::nullopt);
  }

  std::uint64_t m_seed;
  Config m_config;
  std::mt19937_64 m_plan;      // the user's actions
  std::mt19937_64 m_restarts;  // what happens while a killed program is down
  qv_test::TempDir m_dir{memory_base()};
  std::unique_ptr<FakeRedmine> m_server;
  FakeRedmine::TimeReads m_time_reads = FakeRedmine::TimeReads::shown;
  std::vector<Id> m_tickets;
  std::map<Id, Shown> m_shown;  // each ticket as the window shows it
  std::vector<Glance> m_glances;
  std::vector<ProgramRun> m_runs;
  std::vector<Later> m_laters;
  Program m_program;
  std::map<int, std::vector<Mark>> m_marks;  // intent -> marks seen in the file after a kill
  std::vector<Intent> m_intents;
  std::vector<Draft> m_drafts;
  std::vector<std::string> m_log;
  int m_step = 0;
  int m_colleague = 0;
  int m_kills = 0;
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();

  mutable std::mutex m_fault_mutex;
  std::map<std::string, int> m_seen_requests;  // guarded by m_fault_mutex
  std::map<std::string, int> m_fault_count;    // guarded by m_fault_mutex
  std::vector<Injected> m_injected;            // guarded by m_fault_mutex
  std::map<std::string, std::string> m_last_put;  // guarded by m_fault_mutex; by target
  bool m_inject = true;                        // guarded by m_fault_mutex
};

}  // namespace qv_test::schedules
