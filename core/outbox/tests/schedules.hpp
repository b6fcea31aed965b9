// Random schedules of a user's sends against the fault-injecting loopback
// Redmine: changes queued and sent by rounds, changes sent at once, tickets
// created and the same draft sent again, with the sending program killed at
// random moments and restarted, answers lost, late commits, 502s, refused or
// blind time-entry reads, colleagues' edits and clock skew. Each program run
// is a forked child, as the real program is a process of its own. After a
// schedule the server's records are judged against what the user asked for.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/tests/test_support.hpp"
#include "outbox/outbox.hpp"
#include "outbox/tests/fake_redmine.hpp"
#include "tracker/create.hpp"

namespace qv_test::schedules {

namespace outbox = qv_core::outbox;
namespace create = qv_core::create;
namespace dates = qv_core::dates;
namespace json = qv_core::json;
using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using Id = std::uint64_t;
using std::chrono::milliseconds;

// Which faults a run may inject; all by default.
struct Faults {
  bool kills = true;
  bool lost = true;        // a write applied and its answer lost (often on a reused connection)
  bool late = true;        // a write applied after its connection dropped, or after the sender was killed
  bool bad_gateway = true;  // 502, nothing applied
  bool refusals = true;    // 422 on a write (a stale lock version), nothing applied
  bool time_reads = true;  // time-entry reads refused (403) or blind (200, nothing shown)
  bool colleagues = true;
  bool skew = true;
  bool creations = true;

  // "kills,lost,late,502,422,reads,colleagues,skew,creations" or a subset; "none" for none.
  static Faults parse(const std::string& list) {
    if (list.empty()) return {};
    Faults f{false, false, false, false, false, false, false, false, false};
    auto has = [&](const char* name) { return ("," + list + ",").find(std::string(",") + name + ",") != std::string::npos; };
    f.kills = has("kills");
    f.lost = has("lost");
    f.late = has("late");
    f.bad_gateway = has("502");
    f.refusals = has("422");
    f.time_reads = has("reads");
    f.colleagues = has("colleagues");
    f.skew = has("skew");
    f.creations = has("creations");
    return f;
  }
};

struct Config {
  Faults faults;
  int steps = 16;
  int tickets = 3;
  milliseconds timeout{3000};  // the clients' total time-out
  // how long a marked request not found is only looked for: this server's
  // late commits land within a third of a second, and every answer comes
  // well inside the time-out
  milliseconds resend_after{1000};
};

// One finding: the seed, the schedule step whose action it concerns, the
// invariant, and what was seen.
struct Violation {
  std::uint64_t seed = 0;
  int step = 0;
  std::string invariant;
  std::string detail;
};

struct Figures {
  int schedules = 0;
  int kills = 0;
  std::map<std::string, int> faults;  // by kind
  int applied = 0;                    // parts of changes on the server
  int held = 0;                       // parts still in the outbox at the end
  int told = 0;                       // parts the user was told did not go
  int dropped_by_kill = 0;            // direct sends killed before anything was recorded
  int creations = 0;
  std::map<std::string, int> violations;  // by invariant
  std::vector<Violation> found;

  void add(const Figures& o) {
    schedules += o.schedules;
    kills += o.kills;
    for (auto& [k, v] : o.faults) faults[k] += v;
    applied += o.applied;
    held += o.held;
    told += o.told;
    dropped_by_kill += o.dropped_by_kill;
    creations += o.creations;
    for (auto& [k, v] : o.violations) violations[k] += v;
    found.insert(found.end(), o.found.begin(), o.found.end());
  }
  int count(const std::string& kind) const {
    auto it = violations.find(kind);
    return it == violations.end() ? 0 : it->second;
  }
  std::string summary() const {
    std::string faults_text;
    for (auto& [k, v] : faults) faults_text += fmt::format(" {}={}", k, v);
    std::string by_kind;
    for (auto& [k, v] : violations) {
      // a few seeds to start from
      std::string seeds;
      int shown = 0;
      for (const auto& f : found) {
        if (f.invariant != k || shown == 4) continue;
        seeds += fmt::format("{}seed {} step {}", shown++ ? ", " : " (", f.seed, f.step);
      }
      by_kind += fmt::format("\n  {}: {}{})", k, v, seeds);
    }
    return fmt::format(
        "schedules {}, kills {}, faults injected:{}\n"
        "changes applied {}, held in the outbox {}, told not sent {}, dropped with a killed direct send {}, creations {}\n"
        "lost {}, doubled {}, wrongly held {}, order violations {}, colleagues overwritten {}, creations doubled {}{}",
        schedules, kills, faults_text, applied, held, told, dropped_by_kill, creations, count("lost"),
        count("doubled"), count("wrongly held"), count("order"), count("colleague overwritten"),
        count("creation doubled"), by_kind.empty() ? "" : "\nby invariant:" + by_kind);
  }
};

// The application's time step: the server's default activity.
inline std::expected<void, ApiError> log_time(QvClient& client, Id issue, double hours, dates::Date day) {
  auto activity = client.default_activity_id();
  if (!activity) return std::unexpected(activity.error());
  if (!*activity) return std::unexpected(ApiError::Refused("no activity"));
  auto logged = client.log_time(issue, day, hours, **activity);
  if (!logged) return std::unexpected(logged.error());
  return {};
}

// Memory where there is one: the outbox flushes every edit, and a disk's
// flushes would take most of a schedule's time.
inline std::filesystem::path memory_base() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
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
    setup(fig);
    for (m_step = 1; m_step <= m_config.steps; ++m_step) act(fig);
    settle(fig);
    judge(fig);
    fig.kills = m_kills;
    std::lock_guard lock(m_fault_mutex);
    for (auto& [k, v] : m_fault_count) fig.faults[k] += v;
    return fig;
  }

 private:
  // ---- What the user asked for -------------------------------------------

  enum class Via { queued, direct };
  struct Intent {
    int k = 0;
    int step = 0;
    Via via = Via::queued;
    Id ticket = 0;
    std::optional<std::string> note, subject;
    std::optional<Id> status;
    std::optional<double> hours;
    dates::Nanos queued_at{};
    std::uint64_t look = 0;  // the server's event count when the user last looked at the ticket
    // a direct send: how it ended, when the program lived to tell
    bool killed = false;
    std::optional<outbox::DirectResult> result;
    bool may_wait = false;
  };
  struct Draft {
    int j = 0;
    int step = 0;
    std::string subject, description;
    std::optional<dates::Nanos> check;  // the form's earlier attempt after an unsure answer
    bool settled = false;               // created, or the user was asked about a candidate
    std::optional<Id> created;
    bool asked = false;
    int sends = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // events around each program run for it
  };
  struct Look {
    std::string updated_on;
    std::uint64_t event = 0;
  };

  std::string tag(const char* what, int n) const { return fmt::format("s{} {} {}", m_seed, what, n); }

  std::shared_ptr<QvClient> client() const {
    return QvClient::with_timeout(m_server->url(), FakeRedmine::k_me_key, m_config.timeout, true);
  }

  void setup(Figures&) {
    m_server = std::make_unique<FakeRedmine>();
    for (int i = 0; i < m_config.tickets; ++i) {
      const Id t = m_server->add_ticket(tag("ticket", i), 1);
      m_tickets.push_back(t);
      m_looks[t] = look_at(t);
    }
    const Faults& f = m_config.faults;
    if (f.time_reads) {
      const int pick = chance(m_plan, 100);
      m_server->time_reads(pick < 60 ? FakeRedmine::TimeReads::shown
                                     : pick < 80 ? FakeRedmine::TimeReads::refused : FakeRedmine::TimeReads::hidden);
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

  FakeRedmine::Fault fault(const FakeRedmine::Seen& s) {
    using Kind = FakeRedmine::Fault::Kind;
    std::lock_guard lock(m_fault_mutex);
    if (!m_inject) return {};
    // the same request, the same time again, meets the same fault whatever
    // the timing did to the requests before it: a seed replays
    const std::string key = s.method + " " + s.target + " " + s.body;
    std::mt19937_64 m_faults(std::hash<std::string>{}(key) ^ (m_seed * 0x9E3779B97F4A7C15ULL) ^
                             static_cast<std::uint64_t>(m_seen_requests[key]++));
    const Faults& f = m_config.faults;
    FakeRedmine::Fault out;
    if (!s.write()) {
      if (f.bad_gateway && chance(m_faults, 25) == 0) {
        ++m_fault_count["502 on a read"];
        out.kind = Kind::bad_gateway;
      }
      return out;
    }
    const int pick = chance(m_faults, 100);
    if (f.lost && pick < 14) {
      out.kind = Kind::lost_answer;
      ++m_fault_count[s.reused ? "answer lost on a reused connection" : "answer lost"];
    } else if (f.late && pick < 24) {
      out.kind = Kind::late_commit;
      out.delay = milliseconds(20 + chance(m_faults, 300));
      out.answer_late = chance(m_faults, 2) == 0;
      ++m_fault_count["late commit"];
    } else if (f.bad_gateway && pick < 34) {
      out.kind = Kind::bad_gateway;
      ++m_fault_count["502 on a write"];
    } else if (f.refusals && pick < 38) {
      out.kind = Kind::refused;
      m_refused_bodies.push_back(s.body);
      ++m_fault_count["422 on a write"];
    }
    // the program dies while the server has the request in hand
    if (f.kills && m_child > 0 && chance(m_faults, 6) == 0) {
      ::kill(m_child, SIGKILL);
      ++m_fault_count["killed during a write"];
    }
    return out;
  }

  // ---- Running the program ------------------------------------------------

  // Runs `body` in a child process (the program); kills it after `kill_after`
  // when given. Returns the line the child wrote, or none when it was killed
  // or wrote nothing.
  template <class Body>
  std::optional<std::string> program(Body&& body, std::optional<milliseconds> kill_after) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return std::nullopt;
    // a child must not inherit text still waiting to be written
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipefd[0]);
      std::string line = body();
      line += "\n";
      [[maybe_unused]] auto n = ::write(pipefd[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(pipefd[1]);
    {
      std::lock_guard lock(m_fault_mutex);
      m_child = pid;
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + (kill_after ? *kill_after : milliseconds(60'000));
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < until) {
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(milliseconds(1));
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // a request it wrote just before it died still reaches the server: it
      // counts as sent before anything that happens after the kill
      m_server->drained();
    }
    {
      std::lock_guard lock(m_fault_mutex);
      m_child = 0;
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    const bool killed = WIFSIGNALED(status);
    if (killed) ++m_kills;
    if (killed || out.empty()) return std::nullopt;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::optional<milliseconds> timed_kill() {
    if (!m_config.faults.kills || chance(m_plan, 5) != 0) return std::nullopt;
    return milliseconds(chance(m_plan, 60));
  }

  // Send rounds of one program run; a killed run is started again at once
  // and sends what waits.
  void round(std::optional<milliseconds> kill_after) {
    const std::filesystem::path dir = m_dir.path();
    auto c = client();
    const int kills = m_kills;
    program(
        [&] {
          outbox::Outbox box(dir);
          box.resend_after = m_config.resend_after;
          for (int i = 0; i < 3; ++i) box.send(*c, log_time);
          return std::string("done");
        },
        kill_after);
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
      for (const auto& w : outbox::Outbox(m_dir.path()).list())
        if (w.sending) marked = w.issue_id;
      colleague(marked ? *marked : random_ticket(m_restarts), m_restarts);
    }
    note(fmt::format("{}: restart after the kill", m_step));
    round(std::nullopt);
  }

  // Everything so far happened `by` earlier: the server's stamps and the
  // kept creation attempt's times move back together, so a look-up sees
  // the same window it would have seen, only later.
  void later(std::chrono::seconds by) {
    // what the server was still working on lands well within that time
    m_server->quiesce();
    m_server->age(by);
    const std::filesystem::path dir = m_dir.path();
    if (auto kept = qv_core::shared::load<create::Earlier>(dir, create::k_kept_name); kept && kept->project_id != 0) {
      kept->since -= by;
      if (kept->until) *kept->until -= by;
      (void)qv_core::shared::write_record(dir, create::k_kept_name, *kept);
    }
    for (auto& d : m_drafts)
      if (d.check) *d.check -= by;
    note(fmt::format("{}: {} s pass while the program is down", m_step, by.count()));
  }

  // Which entries carry a mark now, and since which event at the latest.
  void observe_marks() {
    const std::uint64_t now = m_server->event();
    for (const auto& w : outbox::Outbox(m_dir.path()).list()) {
      int k = 0;
      if (!w.sending || std::sscanf(w.subject.c_str(), "intent %d", &k) != 1) continue;
      m_marks[k].push_back({w.sending->step, now});
    }
  }

  Look look_at(Id t) {
    auto [updated_on, event] = m_server->look(t);
    return {updated_on, event};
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

  Intent make_intent(Via via) {
    Intent in;
    in.k = static_cast<int>(m_intents.size()) + 1;
    in.step = m_step;
    in.via = via;
    in.ticket = random_ticket(m_plan);
    const int parts = 1 + chance(m_plan, 15);  // bits: note, status, subject, hours
    if (parts & 1) in.note = tag("note", in.k);
    if (parts & 2) in.status = 100 + static_cast<Id>(in.k);
    if (parts & 4) in.subject = tag("subject", in.k);
    if (parts & 8) in.hours = 1.0 + 0.01 * in.k;
    in.queued_at = dates::now();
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

  static std::string describe(const Intent& in) {
    std::string parts;
    if (in.note) parts += " note";
    if (in.status) parts += fmt::format(" status {}", *in.status);
    if (in.subject) parts += " subject";
    if (in.hours) parts += fmt::format(" {:.2f} h", *in.hours);
    return fmt::format("intent {} on #{} ({}:{})", in.k, in.ticket, in.via == Via::queued ? "queued" : "direct", parts);
  }

  void act(Figures& fig) {
    const int pick = chance(m_plan, 100);
    const Faults& f = m_config.faults;
    if (pick < 30) {
      // queued while the server could not be reached; the user may have an older look at the ticket
      Intent in = make_intent(Via::queued);
      Look& look = m_looks[in.ticket];
      if (chance(m_plan, 3) != 0) look = look_at(in.ticket);
      in.look = look.event;
      outbox::Outbox(m_dir.path()).add(entry_of(in, look.updated_on)).value();
      m_intents.push_back(in);
      note(fmt::format("{}: queue {}", m_step, describe(in)));
    } else if (pick < 55) {
      const auto kill = timed_kill();
      note(fmt::format("{}: round{}", m_step, kill ? fmt::format(" killed after {} ms", kill->count()) : ""));
      round(kill);
    } else if (pick < 78) {
      Intent in = make_intent(Via::direct);
      in.may_wait = chance(m_plan, 2) == 0;
      Look& look = m_looks[in.ticket];
      look = look_at(in.ticket);
      in.look = look.event;
      const auto kill = timed_kill();
      const outbox::New n = entry_of(in, look.updated_on);
      const std::filesystem::path dir = m_dir.path();
      auto c = client();
      const bool may_wait = in.may_wait;
      auto line = program(
          [&] {
            outbox::Outbox box(dir);
            box.resend_after = m_config.resend_after;
            auto r = box.send_now(*c, log_time, n, may_wait, milliseconds(200));
            return fmt::format("{} {} {} {}", static_cast<int>(r.end), r.change_sent ? 1 : 0, r.waiting ? 1 : 0,
                               r.error ? static_cast<int>(r.error->kind) : -1);
          },
          kill);
      if (line) {
        int end = 0, sent = 0, waiting = 0, error = -1;
        std::sscanf(line->c_str(), "%d %d %d %d", &end, &sent, &waiting, &error);
        outbox::DirectResult r;
        r.end = static_cast<outbox::Direct>(end);
        r.change_sent = sent != 0;
        r.waiting = waiting != 0;
        if (error >= 0) r.error = ApiError{static_cast<ApiError::Kind>(error), 0, {}};
        in.result = r;
      } else {
        in.killed = true;
      }
      // the window shows the ticket as it is after the send
      if (!in.killed) look = look_at(in.ticket);
      m_intents.push_back(in);
      note(fmt::format("{}: send at once ({}) {}{}", m_step, may_wait ? "may wait" : "no wait", describe(in),
                                  in.killed ? " killed" : fmt::format(" -> {}", line ? *line : "")));
      if (in.killed) restart();
    } else if (pick < 88 && f.creations) {
      create_step(fig);
    } else if (f.colleagues) {
      colleague(random_ticket(m_plan), m_plan);
    } else {
      const auto kill = timed_kill();
      note(fmt::format("{}: round{}", m_step, kill ? " killed" : ""));
      round(kill);
    }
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
        for (Draft* d : open) d->settled = true;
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

  // One program run sending the draft; after a kill the program starts again,
  // maybe minutes later, and the user may send the restored draft at once.
  void send_draft(Figures& fig, std::size_t index, std::optional<milliseconds> kill) {
    Draft* draft = &m_drafts[index];
    ++fig.creations;
    ++draft->sends;
    const std::filesystem::path dir = m_dir.path();
    auto c = client();
    qv_core::model::NewIssue issue;
    issue.project_id = 1;
    issue.tracker_id = 1;
    issue.subject = draft->subject;
    issue.description = draft->description;
    const std::optional<dates::Nanos> form_check = draft->check;
    const std::uint64_t started = m_server->event();
    const std::string key = tag("draft", draft->j);
    auto line = program([&] { return create_in_program(*c, issue, form_check, dir, key); }, kill);
    draft->runs.emplace_back(started, m_server->event());
    note(fmt::format("{}: create draft {} \"{}\"{} -> {}", m_step, draft->j, draft->subject,
                     form_check ? " (check)" : "", line ? *line : "killed"));
    if (!line) {
      // now and then the program comes back only minutes later
      if (chance(m_restarts, 2) == 0) later(std::chrono::seconds(150));
      restart();
      if (chance(m_restarts, 2) == 0) send_draft(fig, index, std::nullopt);
      return;
    }
    char word[32] = {};
    unsigned long long a = 0, b = 0;
    std::sscanf(line->c_str(), "%31s %llu %llu", word, &a, &b);
    const std::string what = word;
    if (what == "created") {
      draft->settled = true;
      draft->created = a;
    } else if (what == "asked") {
      draft->settled = true;
      draft->asked = true;
    } else if (what == "again") {
      draft->check = dates::Nanos(std::chrono::nanoseconds(static_cast<std::int64_t>(a)));
    }
  }

  // The creation as the program runs it: the form's check or a kept attempt
  // is looked up first; then the one POST. One line: "created ID", "asked
  // ID" (a probable candidate: the form asks), "again SINCE" (unsure, the
  // form offers to check and create), "failed".
  std::string create_in_program(QvClient& c, const qv_core::model::NewIssue& issue,
                                std::optional<dates::Nanos> form_check, const std::filesystem::path& dir,
                                const std::string& draft) const {
    auto lock = qv_core::shared::try_locked(dir, qv_core::shared::k_sender_lock, milliseconds(200));
    if (!lock || !*lock) return "failed";
    // a running program has talked to the server before (here as creation
    // asks who the user is): its POST goes out on a kept connection
    if (!c.current_user()) return "failed";
    std::optional<create::Earlier> check;
    if (form_check) check = create::Earlier{*form_check, issue.project_id, issue.subject, issue.description};
    // the form's own check is of this draft; a kept attempt only when it names it
    bool same_draft = true;
    const auto kept = create::kept_attempt(dir, issue, c.base(), FakeRedmine::k_me);
    if (!check && kept) {
      check = kept;
      same_draft = check->draft == draft;
    }
    if (check && !check->after && kept && kept->since == check->since) check->after = kept->after;
    const dates::Nanos started = dates::now();
    const dates::Nanos attempt = check && (!check->until || started <= *check->until) ? check->since : started;
    if (check) {
      create::Earlier earlier = *check;
      if (!earlier.description) earlier.description = issue.description;
      auto found = create::already_created(c, FakeRedmine::k_me, earlier);
      // as the program: no time is handed back, so the form keeps the check it had
      if (!found) return "failed";
      if (*found && (*found)->sure && same_draft) {
        create::forget_kept(dir);
        return fmt::format("created {}", (*found)->id);
      }
      if (*found) {
        create::forget_kept(dir);
        return fmt::format("asked {}", (*found)->id);
      }
    }
    // the kept attempt's POST may still make its ticket: nothing is posted until its time is over
    if (kept && kept->draft == draft && kept->until && started <= *kept->until) {
      return fmt::format("again {}", kept->since.time_since_epoch().count());
    }
    std::optional<Id> after;
    if (check && attempt == check->since) {
      after = check->after;
    } else {
      auto newest = create::newest_id(c, FakeRedmine::k_me);
      if (!newest) return "failed";
      after = *newest;
    }
    auto made = create::create_once(c, FakeRedmine::k_me, issue, attempt, {}, dir, draft, after);
    if (made) return fmt::format("created {}", *made);
    const auto& failed = made.error();
    switch (failed.outcome) {
      case create::Outcome::definite:
      case create::Outcome::unkept:
        return "failed";
      case create::Outcome::unsure:
        if (failed.candidate) return fmt::format("asked {}", *failed.candidate);
        return fmt::format("again {}", attempt.time_since_epoch().count());
      case create::Outcome::unchecked:
        return fmt::format("again {}", attempt.time_since_epoch().count());
    }
    return "failed";
  }

  // Every late commit lands, then rounds without faults until the outbox
  // stops changing.
  void settle(Figures&) {
    m_server->quiesce();
    {
      std::lock_guard lock(m_fault_mutex);
      m_inject = false;
    }
    // what may still have landed is looked for, then sent again once its time is over
    for (const auto& w : outbox::Outbox(m_dir.path()).list()) {
      if (w.sending && !w.held) {
        std::this_thread::sleep_for(m_config.resend_after);
        break;
      }
    }
    std::string before = "-";
    for (int i = 0; i < 6; ++i) {
      round(std::nullopt);
      m_server->quiesce();
      std::string now = qv_test::read_text(m_dir.path() / "outbox.json");
      if (now == before) break;
      before = now;
    }
  }

  // ---- The judge ------------------------------------------------------------

  void violation(Figures& fig, int step, const std::string& invariant, const std::string& detail) {
    ++fig.violations[invariant];
    fig.found.push_back({m_seed, step, invariant, detail});
  }

  // Whether a write of the intent was answered 422 by the fault chooser.
  bool refused_by_server(const Intent& in) {
    auto has = [](const std::string& body, const std::string& key_value) {
      for (auto at = body.find(key_value); at != std::string::npos; at = body.find(key_value, at + 1)) {
        const auto end = at + key_value.size();
        if (end >= body.size() || !std::isdigit(static_cast<unsigned char>(body[end]))) return true;
      }
      return false;
    };
    std::lock_guard lock(m_fault_mutex);
    for (const auto& b : m_refused_bodies) {
      if (in.note && b.find(json::Value(*in.note).dump()) != std::string::npos) return true;
      if (in.subject && b.find(json::Value(*in.subject).dump()) != std::string::npos) return true;
      if (in.status && has(b, fmt::format("\"status_id\":{}", *in.status))) return true;
      if (in.hours && has(b, fmt::format("\"hours\":{}", json::Value(*in.hours).dump())) &&
          has(b, fmt::format("\"issue_id\":{}", in.ticket))) {
        return true;
      }
    }
    return false;
  }

  // The rules, each over the server's records once every late commit has
  // landed and the rounds stopped changing the outbox. Every note, status,
  // subject and hours amount of an intent is unique, so each journal, detail
  // and time entry names its intent.
  //  - doubled: a part on the server more than once.
  //  - lost: a part neither on the server, nor in outbox.json (held or
  //    waiting), nor told to the user as not sent by a direct send, nor in a
  //    direct send killed before it answered (the draft keeps it).
  //  - wrongly held: a landed part whose entry is held other than unsure, or
  //    waits unmarked to be sent again; a conflict hold with no journal
  //    written on the ticket since the user looked.
  //  - told not sent, yet landed: a direct send's answer said no, the server has it.
  //  - refused for a read: held or told refused while the server refused no
  //    write of it (only a read can have refused it: time entries' 403);
  //    reads that failed unclearly for `k_max_failures` rounds hold it with
  //    their reason, as designed.
  //  - order: a journal of an older intent after one of a newer intent on
  //    the same ticket.
  //  - colleague overwritten: a journal of the user replaced the value of a
  //    colleague's change the user had not seen, by a request that reached
  //    the server after that change.
  //  - sent over a colleague's change after its mark: a part whose step was
  //    marked at a kill reached the server by a request after a colleague's
  //    change made since that kill.
  //  - fields not at the latest word: the last change of a field is the
  //    user's, but not of the newest intent whose change of it landed.
  //  - creation doubled / claimed another ticket: a draft's own POSTs made
  //    two tickets, or it was answered with a ticket its POSTs did not make.
  //  - hours misplaced: the amount logged on another ticket or day.
  void judge(Figures& fig) {
    const auto tickets = m_server->tickets();
    const auto entries = m_server->entries();
    std::map<int, outbox::Waiting> waiting;
    for (const auto& w : outbox::Outbox(m_dir.path()).list()) {
      int k = 0;
      if (std::sscanf(w.subject.c_str(), "intent %d", &k) == 1) waiting[k] = w;
    }

    // which intent each of the user's journals carries
    auto intent_of = [&](const FakeRedmine::Journal& j) -> const Intent* {
      for (const auto& in : m_intents) {
        if (in.ticket == 0) continue;
        if (in.note && j.notes == *in.note) return &in;
        for (const auto& d : j.details) {
          if (in.status && d.name == "status_id" && d.new_value == std::to_string(*in.status)) return &in;
          if (in.subject && d.name == "subject" && d.new_value == *in.subject) return &in;
        }
      }
      return nullptr;
    };

    for (const Intent& in : m_intents) {
      const auto& t = tickets.at(in.ticket);
      const auto w = waiting.find(in.k);
      const bool entry_left = w != waiting.end();
      // whether the server itself refused a write of this intent (422)
      const bool server_refused = refused_by_server(in);
      // what the server answered a direct send told refused with
      std::optional<std::string> refused_kind;
      if (!server_refused && in.result && in.result->error) {
        const auto kind = in.result->error->kind;
        if (kind == ApiError::Kind::Forbidden || kind == ApiError::Kind::NotFound || kind == ApiError::Kind::Refused) {
          refused_kind = in.result->error->text();
        }
      }
      auto part = [&](const std::string& name, int landed, bool in_file, bool told_sent, bool told_not_sent) {
        const std::string what = fmt::format("{}: {}", describe(in), name);
        if (landed > 0) fig.applied += 1;
        if (landed > 1) {
          violation(fig, in.step, "doubled", fmt::format("{} is on the server {} times", what, landed));
          return;
        }
        if (landed == 1 && in_file) {
          const auto& e = w->second;
          const bool honest = (e.held && std::holds_alternative<outbox::Unsure>(*e.held)) || (!e.held && e.sending);
          if (!honest) {
            violation(fig, in.step, "wrongly held",
                      fmt::format("{} landed, yet its entry waits {}", what,
                                  e.held ? json::dump(outbox::held_to_json(*e.held)) : "to be sent again"));
          }
          return;
        }
        if (landed == 1 && told_not_sent) {
          violation(fig, in.step, "told not sent, yet landed", what);
          return;
        }
        if (landed == 1) return;
        // the server refuses none of these writes: only a read can have held it;
        // reads that failed unclearly round after round hold it with that reason, in sight
        const auto* refused = in_file && w->second.held ? std::get_if<outbox::Refused>(&*w->second.held) : nullptr;
        const bool unclear_reads = refused && (refused->message.starts_with("server error 5") ||
                                               refused->message.starts_with("network error"));
        if (refused && !server_refused && !unclear_reads) {
          violation(fig, in.step, "refused for a read",
                    fmt::format("{} held as {} though the server takes the write", what,
                                json::dump(outbox::held_to_json(*w->second.held))));
          return;
        }
        if (in_file) {
          ++fig.held;
          return;
        }
        if (told_not_sent && refused_kind) {
          violation(fig, in.step, "refused for a read",
                    fmt::format("{} told refused ({}) though the server takes the write", what, *refused_kind));
          return;
        }
        if (told_not_sent) {
          ++fig.told;
          return;
        }
        if (in.killed) {
          ++fig.dropped_by_kill;
          return;
        }
        violation(fig, in.step, "lost",
                  fmt::format("{} is neither on the server nor in the outbox{}", what, told_sent ? " (told sent)" : ""));
      };

      // what a direct send told the user of each part
      bool change_told_sent = false, change_told_not = false, hours_told_sent = false, hours_told_not = false;
      if (in.result) {
        const auto& r = *in.result;
        using D = outbox::Direct;
        change_told_sent = r.change_sent;
        const bool not_sent = r.end == D::refused || r.end == D::busy || r.end == D::blocked || r.end == D::not_saved;
        change_told_not = !r.change_sent && not_sent;
        hours_told_sent = r.end == D::sent && !r.error && !r.waiting;
        hours_told_not = !r.waiting && (not_sent || (r.end == D::sent && r.error));
      }
      const bool change_in_file = entry_left && w->second.change.has_value();
      auto journals_with = [&](auto&& match) {
        int n = 0;
        for (const auto& j : t.journals)
          if (j.user == FakeRedmine::k_me && match(j)) ++n;
        return n;
      };
      if (in.note) {
        const int n = journals_with([&](const FakeRedmine::Journal& j) { return j.notes == *in.note; });
        part("note", n, change_in_file, change_told_sent, change_told_not);
      }
      auto field = [&](const char* name, const std::string& value) {
        const int n = journals_with([&](const FakeRedmine::Journal& j) {
          return std::ranges::any_of(j.details, [&](const FakeRedmine::Detail& d) {
            return d.name == name && d.new_value == value;
          });
        });
        // each intent's values are its own, so every application shows as a
        // detail; one sent again over the same value leaves none and does no harm
        part(name, n, change_in_file, change_told_sent, change_told_not);
      };
      if (in.status) field("status_id", std::to_string(*in.status));
      if (in.subject) field("subject", *in.subject);
      if (in.hours) {
        int n = 0;
        const std::string day = dates::format_date(dates::local_date(in.queued_at));
        for (const auto& e : entries) {
          if (e.user != FakeRedmine::k_me || std::abs(e.hours - *in.hours) > 0.001) continue;
          if (e.issue != in.ticket || e.spent_on != day) {
            violation(fig, in.step, "hours misplaced",
                      fmt::format("{}: logged on #{} {} instead of #{} {}", describe(in), e.issue, e.spent_on, in.ticket, day));
          }
          ++n;
        }
        const bool hours_in_file = entry_left && w->second.hours.has_value();
        part("hours", n, hours_in_file, hours_told_sent, hours_told_not);
      }
      // a conflict hold with nothing on the server to show for it
      if (entry_left && w->second.held && std::holds_alternative<outbox::Changed>(*w->second.held)) {
        const bool moved = std::ranges::any_of(t.journals, [&](const auto& j) { return j.applied > in.look; });
        if (!moved) {
          violation(fig, in.step, "wrongly held",
                    fmt::format("{} held as changed on the server, but nothing changed since the user looked", describe(in)));
        }
      }
    }

    // a marked request is sent again only when no colleague changed the
    // ticket since the mark: their change is a conflict like any other
    for (const auto& [k, marks] : m_marks) {
      const Intent& in = m_intents.at(static_cast<std::size_t>(k - 1));
      const auto& t = tickets.at(in.ticket);
      for (const auto& mark : marks) {
        for (const auto& c : t.journals) {
          if (c.user != FakeRedmine::k_colleague || c.arrived < mark.event) continue;
          std::optional<std::uint64_t> after;
          if (mark.step == outbox::Step::change) {
            for (const auto& j : t.journals)
              if (j.user == FakeRedmine::k_me && j.arrived > c.arrived && intent_of(j) == &in) after = j.arrived;
          } else {
            for (const auto& e : entries)
              if (e.user == FakeRedmine::k_me && e.issue == in.ticket && in.hours &&
                  std::abs(e.hours - *in.hours) < 0.001 && e.arrived > c.arrived) {
                after = e.arrived;
              }
          }
          if (after) {
            violation(fig, in.step, "sent over a colleague's change after its mark",
                      fmt::format("{}: its {} was marked by event {}, the colleague's journal {} came at event {}, "
                                  "and it reached the server at event {}",
                                  describe(in), mark.step == outbox::Step::change ? "change" : "hours", mark.event, c.id,
                                  c.arrived, *after));
            break;
          }
        }
      }
    }

    for (const auto& [id, t] : tickets) {
      // one order per ticket: no older word of the user's after a newer one
      int newest = 0;
      for (const auto& j : t.journals) {
        if (j.user != FakeRedmine::k_me) continue;
        const Intent* in = intent_of(j);
        if (!in) continue;
        if (in->k < newest) {
          violation(fig, in->step, "order",
                    fmt::format("{} reached #{} as journal {} after intent {}", describe(*in), id, j.id, newest));
        }
        newest = std::max(newest, in->k);
      }
      // a colleague's field change the user had not seen is never overwritten
      // by a request that reached the server after it
      for (const auto& c : t.journals) {
        if (c.user != FakeRedmine::k_colleague) continue;
        for (const auto& cd : c.details) {
          for (const auto& j : t.journals) {
            if (j.user != FakeRedmine::k_me || j.id < c.id || j.arrived < c.arrived) continue;
            const Intent* in = intent_of(j);
            if (!in || in->look > c.arrived) continue;
            // it replaced the colleague's value itself, not a later one
            const bool replaced = std::ranges::any_of(j.details, [&](const FakeRedmine::Detail& d) {
              return d.name == cd.name && d.old_value == cd.new_value;
            });
            if (replaced) {
              violation(fig, in->step, "colleague overwritten",
                        fmt::format("{} set {} of #{} over the colleague's journal {} it had not seen", describe(*in),
                                    cd.name, id, c.id));
            }
          }
        }
      }
      // the fields end at the user's latest landed word, unless a colleague's
      // change came after it
      for (const char* name : {"status_id", "subject"}) {
        const FakeRedmine::Journal* last = nullptr;
        for (const auto& j : t.journals)
          if (std::ranges::any_of(j.details, [&](const auto& d) { return d.name == name; })) last = &j;
        if (!last || last->user != FakeRedmine::k_me) continue;
        const Intent* by = intent_of(*last);
        int latest = 0;
        for (const auto& j : t.journals) {
          if (j.user != FakeRedmine::k_me) continue;
          const Intent* in = intent_of(j);
          const bool sets = std::ranges::any_of(j.details, [&](const auto& d) { return d.name == name; });
          if (in && sets) latest = std::max(latest, in->k);
        }
        if (by && by->k != latest) {
          violation(fig, by->step, "fields not at the latest word",
                    fmt::format("#{} ends with {} of intent {}, the user's latest landed word is intent {}", id, name,
                                by->k, latest));
        }
      }
    }

    // creations: never twice, and an answered id is the draft's own ticket
    // (the one its own POSTs made: drafts may share their words)
    for (const Draft& d : m_drafts) {
      std::vector<Id> made;
      for (const auto& [id, t] : tickets) {
        if (t.author != FakeRedmine::k_me || t.arrived == 0) continue;
        if (std::ranges::any_of(d.runs, [&](const auto& r) { return t.arrived > r.first && t.arrived < r.second; }))
          made.push_back(id);
      }
      if (made.size() > 1) {
        violation(fig, d.step, "creation doubled",
                  fmt::format("draft {} ({} sends) made {} tickets", d.j, d.sends, made.size()));
      }
      if (d.created && std::ranges::find(made, *d.created) == made.end()) {
        violation(fig, d.step, "creation claimed another ticket",
                  fmt::format("draft {} was answered with #{}, which is not its ticket", d.j, *d.created));
      }
    }
  }

 public:
  // The schedule's steps as run, for a failure's message.
  const std::vector<std::string>& log() const { return m_log; }

  // What the server and the outbox hold at the end, for a look at one seed.
  std::string state() const {
    std::string out;
    for (const auto& [id, t] : m_server->tickets()) {
      out += fmt::format("  #{} status {} subject \"{}\" updated {} (request {})\n", id, t.status_id, t.subject,
                         t.updated_on, t.arrived);
      for (const auto& j : t.journals) {
        std::string details;
        for (const auto& d : j.details)
          details += fmt::format(" {}: {} -> {};", d.name, d.old_value.value_or("-"), d.new_value.value_or("-"));
        out += fmt::format("    journal {} by {} (request {}) \"{}\"{}\n", j.id, j.user, j.arrived, j.notes, details);
      }
    }
    for (const auto& e : m_server->entries())
      out += fmt::format("  time entry {} by {} on #{} {} {:.2f} h (request {})\n", e.id, e.user, e.issue, e.spent_on,
                         e.hours, e.arrived);
    for (const auto& w : m_server->applied())
      out += fmt::format("  applied request {}: {} {} {}\n", w.arrived, w.method, w.path, w.body);
    for (const auto& in : m_intents) out += fmt::format("  intent {} looked at request {}\n", in.k, in.look);
    for (const auto& d : m_drafts)
      for (const auto& [from, to] : d.runs) out += fmt::format("  draft {} ran between {} and {}\n", d.j, from, to);
    out += "  outbox: " + qv_test::read_text(m_dir.path() / "outbox.json") + "\n";
    return out;
  }

 private:
  std::uint64_t m_seed;
  Config m_config;
  std::mt19937_64 m_plan;      // the user's actions
  std::mt19937_64 m_restarts;  // what happens while a killed program is down
  qv_test::TempDir m_dir{memory_base()};
  std::unique_ptr<FakeRedmine> m_server;
  std::vector<Id> m_tickets;
  std::map<Id, Look> m_looks;
  struct Mark {
    outbox::Step step;
    std::uint64_t event;
  };
  std::map<int, std::vector<Mark>> m_marks;  // intent -> marks seen in the file after a kill
  std::vector<Intent> m_intents;
  std::vector<Draft> m_drafts;
  std::vector<std::string> m_log;
  int m_step = 0;
  int m_colleague = 0;
  int m_kills = 0;
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();

  std::mutex m_fault_mutex;
  std::map<std::string, int> m_seen_requests;  // guarded by m_fault_mutex
  std::map<std::string, int> m_fault_count;  // guarded by m_fault_mutex
  bool m_inject = true;                      // guarded by m_fault_mutex
  pid_t m_child = 0;                         // guarded by m_fault_mutex
  std::vector<std::string> m_refused_bodies;  // guarded by m_fault_mutex; writes answered 422
};

}  // namespace qv_test::schedules
