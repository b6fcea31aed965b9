// Every short schedule of one ticket with two entries, one colleague and the
// user, each judged as the random schedules are (schedule_judge.hpp). A
// schedule is the answers at its choice points: at each of the user's turns
// what the user does (queue a change, send it at once through the window's
// `options::send_or_wait`, let a round run, "Send anyway" or "Discard" on a
// held entry, the second reply, a colleague's change, or stop), and at each
// request the server receives what meets it (a 503, a 422, an answer lost, a
// commit that lands only after the program gave up, a status the workflow
// refuses silently, a colleague's change just before it, the program killed
// with the request applied or not, the server going away). The first answer
// at every point is free, every other costs one; the explorer runs every
// schedule whose cost is at most its bound, depth first over the choice
// points, each schedule replaying the answers of the one it branched from.
// Which statuses the workflow allows and whether the server shows logged
// time are the world a schedule runs in. The client's time-out is long and
// no fault waits for it: a schedule takes a few tens of milliseconds, far
// below the product's resend wait, which only passes when the schedule says
// so, so a schedule replays exactly.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ticket/tests/schedule_judge.hpp"
#include "ticket/tests/schedule_program.hpp"
#include "ticket/tests/schedules.hpp"

namespace qv_test::schedules {

// ---- Choices ------------------------------------------------------------------

// One choice point as a schedule met it.
struct Choice {
  int pick = 0;
  int arity = 1;
  std::string what;                // the point and, past the first, the answer taken
  std::vector<std::string> names;  // the answers
  std::vector<bool> kills;         // by answer: it kills the program
  int run = -1;                    // the program run of a request's point; -1 for a turn
};

// The answers of one schedule: those of `prefix`, then the first (free) one
// at every further point. Each answer past the first costs one; once
// `budget` is spent only the first is taken. Points may be met from the
// server's threads: one at a time.
class Choices {
 public:
  // `kills`: which answers of the prefix kill the program, when known.
  Choices(std::vector<int> prefix, int budget, std::vector<bool> kills = {})
      : m_prefix(std::move(prefix)), m_kills(std::move(kills)), m_budget(budget) {}

  // The index of the answer among `names` at the point `where`; an answer
  // whose name says "killed" kills the program.
  int pick(const std::string& where, const std::vector<std::string>& names, int run = -1) {
    std::lock_guard lock(m_mutex);
    const int arity = static_cast<int>(names.size());
    const std::size_t i = m_taken.size();
    int pick = i < m_prefix.size() ? m_prefix[i] : 0;
    if (pick >= arity) {
      // the schedule did not replay the one it branched from
      m_diverged = true;
      pick = 0;
    }
    if (pick > 0) ++m_spent;
    Choice c{pick, arity, pick > 0 ? where + ": " + names[static_cast<std::size_t>(pick)] : where, names, {}, run};
    for (const auto& n : names) c.kills.push_back(n.find("killed") != std::string::npos);
    m_taken.push_back(std::move(c));
    return pick;
  }

  // Whether an answer still to come kills the program: beyond the prefix none does.
  bool kill_ahead() const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = m_taken.size(); i < m_prefix.size(); ++i)
      if (i >= m_kills.size() || m_kills[i]) return true;
    return false;
  }
  void diverge() {
    std::lock_guard lock(m_mutex);
    m_diverged = true;
  }

  std::vector<Choice> taken() const {
    std::lock_guard lock(m_mutex);
    return m_taken;
  }
  bool diverged() const {
    std::lock_guard lock(m_mutex);
    return m_diverged || m_taken.size() < m_prefix.size();
  }
  int budget() const { return m_budget; }
  std::size_t prefix_size() const { return m_prefix.size(); }

  // The schedule as "point=answer" of every answer past the first, to run it again.
  static std::string path(const std::vector<Choice>& taken) {
    std::string out;
    for (std::size_t i = 0; i < taken.size(); ++i)
      if (taken[i].pick > 0) out += fmt::format("{}{}={}", out.empty() ? "" : ",", i, taken[i].pick);
    return out.empty() ? "-" : out;
  }
  static std::vector<int> parse(const std::string& path) {
    std::vector<int> out;
    if (path == "-") return out;
    std::size_t at = 0;
    while (at < path.size()) {
      const auto comma = path.find(',', at);
      const std::string one = path.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      const auto eq = one.find('=');
      const auto index = static_cast<std::size_t>(std::stoul(one.substr(0, eq)));
      if (out.size() <= index) out.resize(index + 1, 0);
      out[index] = std::stoi(one.substr(eq + 1));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return out;
  }
  // The answers taken, in words.
  static std::string words(const std::vector<Choice>& taken) {
    std::string out;
    for (const auto& c : taken)
      if (c.pick > 0) out += (out.empty() ? "" : " | ") + c.what;
    return out.empty() ? "nothing" : out;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<int> m_prefix;
  std::vector<bool> m_kills;
  int m_budget = 0;
  int m_spent = 0;                // guarded by m_mutex
  std::vector<Choice> m_taken;    // guarded by m_mutex
  bool m_diverged = false;        // guarded by m_mutex
};

// ---- Worlds -------------------------------------------------------------------

// What the server is like for a whole schedule.
struct World {
  enum class Workflow { takes, refuses, answers_other };
  std::size_t index = 0;  // in `worlds()`
  std::string name;
  FakeRedmine::TimeReads time_reads = FakeRedmine::TimeReads::shown;
  Workflow workflow = Workflow::takes;  // for the first change's status
  bool behind = false;                  // the window's copy of the ticket is older than a colleague's change
};

// The worlds, the test run's first.
inline std::vector<World> worlds() {
  using W = World::Workflow;
  using R = FakeRedmine::TimeReads;
  const std::vector<std::tuple<R, W, bool>> table = {
      {R::shown, W::takes, false},         {R::shown, W::takes, true},  {R::hidden, W::takes, false},
      {R::shown, W::refuses, false},       {R::hidden, W::refuses, true}, {R::shown, W::answers_other, false},
  };
  std::vector<World> out;
  for (const auto& [reads, flow, behind] : table) {
    World w;
    w.index = out.size();
    w.time_reads = reads;
    w.workflow = flow;
    w.behind = behind;
    w.name = fmt::format("{}, {}{}", reads == R::shown ? "time shown" : "time hidden",
                         flow == W::takes     ? "the workflow takes every status"
                         : flow == W::refuses ? "the workflow refuses the first change's status silently"
                                              : "the workflow answers the first change's status with another",
                         behind ? ", the window behind a colleague's change" : "");
    out.push_back(w);
  }
  return out;
}

// ---- One schedule -------------------------------------------------------------

class Exploration {
 public:
  static constexpr Id k_ticket = 1;

  Exploration(const World& world, Choices& choices, std::uint64_t number)
      : m_world(world), m_choices(choices), m_number(number) {
    // the time zone database loads once here, not in every program run
    (void)dates::local_date(dates::now());
  }

  Figures run() {
    Figures fig;
    fig.schedules = 1;
    setup();
    for (m_step = 1; act(); ++m_step) {
    }
    settle();
    Record record;
    record.seed = m_number;
    record.intents = m_intents;
    record.marks = m_marks;
    record.time_reads = m_world.time_reads;
    record.take(*m_server, m_config);
    record.outbox = box().list();
    record.glances = m_glances;
    record.runs = m_runs;
    record.laters = m_laters;
    {
      std::lock_guard lock(m_mutex);
      record.injected = m_injected;
      for (auto& [k, v] : m_fault_count) fig.faults[k] += v;
    }
    Judge(record, fig).run();
    fig.kills = m_kills;
    return fig;
  }

  const std::vector<std::string>& log() const { return m_log; }

  // Whether another answer at point `i` of the schedule `taken` makes a
  // schedule of its own: the server going away after the last request of a
  // program run is the same as staying.
  static bool worth(const std::vector<Choice>& taken, std::size_t i, int pick) {
    const Choice& c = taken[i];
    if (c.names[static_cast<std::size_t>(pick)] != name(F::away)) return true;
    for (std::size_t j = i + 1; j < taken.size(); ++j)
      if (taken[j].run == c.run) return true;
    return false;
  }

  // What the server and the outbox hold at the end, for a look at one schedule.
  std::string state() {
    std::string out;
    for (const auto& [id, t] : m_server->tickets()) {
      out += fmt::format("  #{} status {} updated {}\n", id, t.status_id, t.updated_on);
      out += journal_lines(t);
    }
    for (const auto& e : m_server->entries())
      out += fmt::format("  time entry {} on #{} {:.2f} h (request {})\n", e.id, e.issue, e.hours, e.arrived);
    for (const auto& r : m_server->requests()) {
      out += fmt::format("  request {} at {} us: {} {} {} -> {}{}{}\n", r.arrived,
                         std::chrono::duration_cast<std::chrono::microseconds>(r.at - m_started).count(), r.method, r.target, r.body,
                         r.answer ? std::to_string(r.answer) : "no answer", r.processed ? ", applied" : "",
                         r.journal ? fmt::format(", journal {}", *r.journal) : "");
    }
    for (const auto& in : m_intents) {
      out += fmt::format("  {}: allowed event {}, made at {}{}\n", describe(in), in.shown.event, in.made,
                         in.via == Via::direct ? fmt::format(", sent between {} and {}", in.from, in.to) : "");
      for (const auto& w : in.words)
        out += fmt::format("    send anyway at {} on {}{}\n", w.event, w.hold,
                           w.moves_to ? fmt::format(", allowing event {}", w.moves_to->event) : "");
    }
    out += "  outbox: " + qv_test::read_text(m_dir.path() / "outbox.json") + "\n";
    return out;
  }

 private:
  using Fault = FakeRedmine::Fault;

  outbox::Outbox box() const { return outbox::Outbox(m_dir.path()); }
  std::shared_ptr<QvClient> client() const {
    return QvClient::with_timeout(m_server->url(), FakeRedmine::k_me_key, m_config.timeout, true);
  }
  void note(std::string line) {
    const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - m_started).count();
    m_log.push_back(fmt::format("{:>5} ms  {}: {}", ms, m_step, line));
  }

  void setup() {
    // no fault waits for the client's time-out: a long one keeps every
    // schedule far below the scaled resend wait, so that only `later` passes it
    m_config.timeout = milliseconds(2000);
    m_server = std::make_unique<FakeRedmine>();
    m_server->add_ticket("the ticket", 1);
    m_server->time_reads(m_world.time_reads);
    if (m_world.workflow == World::Workflow::refuses) m_server->workflow(k_status + 1, std::nullopt);
    if (m_world.workflow == World::Workflow::answers_other) m_server->workflow(k_status + 1, Id{5});
    m_shown = shown();
    if (m_world.behind) colleague();
    m_server->choose_faults([this](const FakeRedmine::Seen& s) { return fault(s); });
  }

  Shown shown() {
    const auto v = m_server->view(k_ticket);
    return {v.updated_on, v.journal, v.event};
  }

  // ---- The user's turns ---------------------------------------------------------

  struct Action {
    std::string name;
    std::function<void()> run;
  };

  // One turn: the user looks at the waiting list, then does one thing or stops.
  bool act() {
    std::vector<outbox::Waiting> items = box().list();
    if (!items.empty()) m_glances.push_back({m_server->event(), outbox::views(items, {}), items});
    const Shown now = shown();
    const bool moved = now.updated_on != m_shown.updated_on || now.journal != m_shown.journal;
    std::vector<Action> actions;
    actions.push_back({"stop", {}});
    if (m_intents.size() < 2) {
      const int k = static_cast<int>(m_intents.size()) + 1;
      actions.push_back({fmt::format("queue e{}", k), [=, this] { queue(k, false, false); }});
      actions.push_back({fmt::format("queue e{} and a round", k), [=, this] { queue(k, false, true); }});
      if (moved) actions.push_back({fmt::format("queue e{} as read at the press", k), [=, this] { queue(k, true, false); }});
      actions.push_back({fmt::format("send e{} at once, may wait", k), [=, this] { direct(k, true, false); }});
      actions.push_back({fmt::format("send e{} at once, no wait", k), [=, this] { direct(k, false, false); }});
      if (moved) {
        actions.push_back(
            {fmt::format("send e{} at once, may wait, as read at the press", k), [=, this] { direct(k, true, true); }});
      }
    }
    if (std::ranges::any_of(items, [](const outbox::Waiting& w) { return !w.held; })) {
      actions.push_back({"a round", [this] { round(); }});
    }
    for (const auto& w : items) {
      if (!w.held) continue;
      const int k = Judge::intent_number(w.subject);
      const outbox::Waiting entry = w;
      actions.push_back({fmt::format("send anyway on e{}", k), [=, this] { answer(entry, true, false); }});
      if (moved) {
        actions.push_back(
            {fmt::format("send anyway on e{} as read at the press", k), [=, this] { answer(entry, true, true); }});
      }
      actions.push_back({fmt::format("discard e{}", k), [=, this] { answer(entry, false, false); }});
    }
    if (!m_colleague_last) actions.push_back({"a colleague sets the status", [this] { colleague_turn(); }});

    std::vector<std::string> names;
    for (const auto& a : actions) names.push_back(a.name);
    const int pick = m_choices.pick(fmt::format("turn {}", m_step), names);
    if (pick == 0) return false;
    m_colleague_last = false;
    note(actions[static_cast<std::size_t>(pick)].name);
    actions[static_cast<std::size_t>(pick)].run();
    return true;
  }

  static constexpr Id k_status = 100;

  Intent make_intent(int k, Via via) {
    Intent in;
    in.k = k;
    in.step = m_step;
    in.via = via;
    in.ticket = k_ticket;
    in.note = fmt::format("x note {}", k);
    in.status = k_status + static_cast<Id>(k);
    if (k == 1) in.hours = 1.01;
    in.queued_at = dates::now();
    in.made = m_server->event();
    return in;
  }

  void queue(int k, bool press, bool then_round) {
    Intent in = make_intent(k, Via::queued);
    if (press) m_shown = shown();
    in.shown = m_shown;
    in.look = in.shown.event;
    outbox::New n;
    n.issue_id = in.ticket;
    n.subject = fmt::format("intent {}", in.k);
    qv_core::model::IssueChange change;
    change.notes = in.note;
    change.status_id = in.status;
    n.change = change;
    n.text = *in.note;
    n.hours = in.hours;
    // the entry's point is the ticket as the window shows it
    n.seen = in.shown.updated_on;
    n.point = in.shown.journal;
    n.queued_at = in.queued_at;
    box().add(n).value();
    m_intents.push_back(in);
    if (then_round) round();
  }

  void direct(int k, bool may_wait, bool press) {
    Intent in = make_intent(k, Via::direct);
    in.may_wait = may_wait;
    if (press) m_shown = shown();
    in.shown = m_shown;
    in.look = in.shown.event;
    for (const auto& w : box().list())
      if (w.issue_id == in.ticket) in.behind = true;
    options::TicketUpdate update;
    update.note = *in.note;
    update.status_id = in.status;
    update.hours = in.hours;
    const options::Ticket ticket{in.ticket, fmt::format("intent {}", in.k), in.shown.updated_on, in.shown.journal};
    const options::Queue mode = may_wait ? options::Queue::may_queue : options::Queue::never;
    const std::filesystem::path dir = m_dir.path();
    const milliseconds resend_after = m_config.resend_after();
    auto c = client();
    in.from = m_server->event();
    auto line = program([&] {
      outbox::Outbox box(dir);
      box.resend_after = resend_after;
      return told_line(options::send_or_wait(box, *c, update, {}, {}, ticket, mode, milliseconds(200)));
    });
    in.to = m_server->event();
    if (line) in.told = parse_told(*line);
    in.killed = !line;
    // the window shows the ticket as it is after the send
    if (!in.killed) m_shown = shown();
    note(fmt::format("  -> {}", line ? *line : "killed"));
    m_intents.push_back(in);
    if (in.killed) restart();
  }

  // The sync loop polls, then sends the outbox; a round that finished an
  // entry wakes it to poll again at once.
  void round() {
    m_shown = shown();
    const std::size_t waiting = box().list().size();
    const std::filesystem::path dir = m_dir.path();
    const milliseconds resend_after = m_config.resend_after();
    auto c = client();
    const std::string done = program([&] {
                        outbox::Outbox box(dir);
                        box.resend_after = resend_after;
                        const auto result = box.send(*c, options::log_time);
                        return std::string(result.sent.empty() ? "done" : "sent");
                      }).value_or("killed");
    if (done == "sent" || box().list().size() < waiting) m_shown = shown();
    if (done == "killed") restart();
  }

  // "Send anyway" (and the round it wakes) or "Discard" on a held entry.
  void answer(const outbox::Waiting& w, bool release, bool press) {
    Intent& in = m_intents.at(static_cast<std::size_t>(Judge::intent_number(w.subject) - 1));
    if (!release) {
      in.discarded = true;
      in.discarded_at = m_server->event();
      box().discard(w.id, w.queued_at).value();
      return;
    }
    const auto* unsure = std::get_if<outbox::Unsure>(&*w.held);
    if (unsure && unsure->unreadable) in.released_unreadable = true;
    if (press) m_shown = shown();
    const auto* refused = std::get_if<outbox::Refused>(&*w.held);
    Word word{m_server->event(), json::dump(outbox::held_to_json(*w.held)), std::nullopt};
    if (std::holds_alternative<outbox::Changed>(*w.held) || (refused && !refused->kept.empty())) {
      in.look = m_shown.event;
      in.released = true;
      word.moves_to = m_shown;
    }
    in.words.push_back(word);
    box().release(w.id, w.queued_at, m_shown.journal).value();
    round();
  }

  void colleague_turn() {
    colleague();
    m_colleague_last = true;
  }

  Id colleague() {
    std::lock_guard lock(m_mutex);
    ++m_colleague;
    ++m_fault_count["colleague's change"];
    const Id status = 500 + static_cast<Id>(m_colleague);
    m_server->colleague_change(k_ticket, json::Value{{"status_id", status}});
    return status;
  }

  // ---- Program runs ---------------------------------------------------------------

  // A run that no answer to come can kill runs in this process.
  template <class Body>
  std::optional<std::string> program(Body&& body) {
    ProgramRun run{m_server->event(), 0};
    {
      std::lock_guard lock(m_mutex);
      ++m_run;
    }
    std::optional<std::string> line;
    if (m_choices.kill_ahead()) {
      line = m_program.run(std::forward<Body>(body));
    } else {
      line = m_program.run_here(std::forward<Body>(body));
      if (m_program.asked_to_kill()) m_choices.diverge();
    }
    if (m_program.killed()) {
      ++m_kills;
      run.killed = true;
      m_server->drained();
    }
    // what the server still works on ends, the connections the program kept
    // end, a commit held back lands after the program gave up on it, and a
    // server that went away comes back
    m_server->quiesce();
    m_server->cut_all();
    m_server->land_held_back();
    if (m_server->away()) m_server->back();
    run.to = m_server->event();
    m_runs.push_back(run);
    return line;
  }

  // The killed program's marks are noted, a colleague may have changed the
  // ticket while it was down, and it starts again: it polls and sends.
  void restart() {
    const std::uint64_t now = m_server->event();
    for (const auto& w : box().list()) {
      const int k = Judge::intent_number(w.subject);
      if (w.sending && k > 0) m_marks[k].push_back({w.sending->step, now, answer_kept(w)});
    }
    bool down = false;
    {
      std::lock_guard lock(m_mutex);
      down = std::exchange(m_colleague_down, false);
    }
    if (down) colleague();
    note("  the program starts again");
    round();
  }

  // ---- Faults ---------------------------------------------------------------------

  enum class F {
    none,
    unavailable,
    refused,
    lost,
    status_refused,
    lost_status_refused,
    held_back,
    colleague_first,
    colleague_refused,
    killed,
    killed_colleague,
    killed_unapplied,
    away,
  };
  static const char* name(F f) {
    switch (f) {
      case F::none: return "as asked";
      case F::unavailable: return "503";
      case F::refused: return "422";
      case F::lost: return "answer lost";
      case F::status_refused: return "status refused silently";
      case F::lost_status_refused: return "status refused silently, answer lost";
      case F::held_back: return "commit lands after the program gave up";
      case F::colleague_first: return "a colleague sets the status just before";
      case F::colleague_refused: return "a colleague sets the status just before, 422 for the stale ticket";
      case F::killed: return "program killed";
      case F::killed_colleague: return "program killed, a colleague sets the status while it is down";
      case F::killed_unapplied: return "program killed before it arrived";
      case F::away: return "server away after it";
    }
    return "";
  }

  // What may meet a request, by its kind.
  std::vector<F> faults_for(const FakeRedmine::Seen& s) const {
    const std::string issue = fmt::format("/issues/{}.json", k_ticket);
    if (s.method == "PUT" && s.path == issue) {
      std::vector<F> out = {F::none,   F::unavailable,      F::refused,          F::colleague_refused, F::lost,
                            F::held_back, F::colleague_first, F::killed, F::killed_colleague, F::killed_unapplied,
                            F::away};
      if (s.body.find("\"status_id\"") != std::string::npos) {
        out.push_back(F::status_refused);
        out.push_back(F::lost_status_refused);
      }
      return out;
    }
    if (s.method == "POST" && s.path == "/time_entries.json") {
      return {F::none, F::unavailable, F::refused, F::lost, F::held_back, F::colleague_first,
              F::killed, F::killed_unapplied, F::away};
    }
    if (s.method == "GET" && s.path == issue) {
      return {F::none, F::unavailable, F::colleague_first, F::killed, F::killed_colleague, F::away};
    }
    if (s.method == "GET" && s.path == "/time_entries.json") return {F::none, F::unavailable, F::killed, F::away};
    // the user and the activities: a kill there is a kill at the next request, before it arrived
    return {F::none};
  }

  // guarded by m_mutex
  void injected(const FakeRedmine::Seen& s, const std::string& kind) {
    ++m_fault_count[kind];
    m_injected.push_back({s.arrived, kind, s.write(), s.method, s.target, s.body});
  }

  Fault fault(const FakeRedmine::Seen& s) {
    Fault out;
    std::lock_guard lock(m_mutex);
    if (!m_inject || !m_program.running()) return out;
    const auto kinds = faults_for(s);
    if (kinds.size() == 1) return out;
    std::vector<std::string> names;
    for (const F f : kinds) names.push_back(name(f));
    const F f = kinds[static_cast<std::size_t>(m_choices.pick(fmt::format("{} {}", s.method, s.target), names, m_run))];
    const char* on = s.write() ? "write" : "read";
    switch (f) {
      case F::none: break;
      case F::unavailable:
        out.kind = Fault::Kind::unavailable;
        injected(s, fmt::format("503 on a {}", on));
        break;
      case F::refused:
        out.kind = Fault::Kind::refused;
        injected(s, "422 on a write");
        break;
      case F::lost:
        out.kind = Fault::Kind::lost_answer;
        injected(s, "answer lost");
        break;
      case F::status_refused:
        out.status_refused = true;
        injected(s, "status refused silently");
        break;
      case F::lost_status_refused:
        out.kind = Fault::Kind::lost_answer;
        out.status_refused = true;
        injected(s, "answer lost");
        injected(s, "status refused silently");
        break;
      case F::held_back:
        out.kind = Fault::Kind::held_back;
        injected(s, "late commit");
        break;
      case F::colleague_first:
      case F::colleague_refused: {
        ++m_colleague;
        ++m_fault_count["colleague's change"];
        out.colleague_first = {k_ticket, json::Value{{"status_id", 500 + static_cast<Id>(m_colleague)}}};
        if (f == F::colleague_refused) {
          out.kind = Fault::Kind::refused;
          injected(s, "422 on a write");
        }
        break;
      }
      case F::killed:
      case F::killed_colleague:
      case F::killed_unapplied:
        m_program.kill();
        // its connections go as resets: none waits out its time on this machine's ports
        m_server->cut_all();
        out.unanswered = true;
        if (f == F::killed_unapplied) out.kind = Fault::Kind::silent;
        if (f == F::killed_colleague) m_colleague_down = true;
        injected(s, fmt::format("killed during a {}", on));
        break;
      case F::away:
        out.away_after = true;
        injected(s, "server away");
        break;
    }
    return out;
  }

  // ---- After the faults -----------------------------------------------------------

  // Everything so far happened `by` earlier: the server's stamps and the
  // outbox's marks move back together.
  void later(std::chrono::seconds by) {
    m_server->quiesce();
    m_server->age(by);
    box().save(0, [&](outbox::Stored& s) {
      for (auto& w : s.items)
        if (w.sending) w.sending->since -= by;
    });
    m_laters.push_back({std::chrono::steady_clock::now(), by});
  }

  // The faults stop, the product's resend wait passes, and rounds run until the outbox stops changing.
  void settle() {
    {
      std::lock_guard lock(m_mutex);
      m_inject = false;
    }
    note("the faults stop");
    const auto past_resend =
        std::chrono::ceil<std::chrono::seconds>(m_config.resend_after()) + std::chrono::seconds(1);
    for (int i = 0; i < 6; ++i) {
      later(past_resend);
      const std::string before = qv_test::read_text(m_dir.path() / "outbox.json");
      round();
      if (qv_test::read_text(m_dir.path() / "outbox.json") == before) break;
    }
    note("settled");
  }

  World m_world;
  Choices& m_choices;
  std::uint64_t m_number;
  Config m_config;
  qv_test::TempDir m_dir{memory_base()};
  std::unique_ptr<FakeRedmine> m_server;
  Program m_program;
  Shown m_shown;  // the ticket as the window shows it
  std::vector<Intent> m_intents;
  std::map<int, std::vector<Mark>> m_marks;
  std::vector<Glance> m_glances;
  std::vector<ProgramRun> m_runs;
  std::vector<Later> m_laters;
  std::vector<std::string> m_log;
  int m_step = 0;
  int m_kills = 0;
  bool m_colleague_last = false;
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();

  std::mutex m_mutex;
  int m_colleague = 0;                         // guarded by m_mutex
  bool m_colleague_down = false;               // guarded by m_mutex
  bool m_inject = true;                        // guarded by m_mutex
  int m_run = 0;                               // guarded by m_mutex: program runs so far
  std::map<std::string, int> m_fault_count;    // guarded by m_mutex
  std::vector<Injected> m_injected;            // guarded by m_mutex
};

// ---- Every schedule to a bound ---------------------------------------------------

// A finding with the schedule that shows it.
struct Shown_finding {
  Violation violation;
  std::string world, path, words;
  int cost = 0;
};

// What exploring found: the figures, and for each invariant the cheapest schedule showing it.
struct Explored {
  Figures figures;
  int diverged = 0;  // schedules that did not replay the one they branched from
  std::map<std::string, Shown_finding> least;

  void add(const Explored& o) {
    figures.add(o.figures);
    diverged += o.diverged;
    for (const auto& [invariant, f] : o.least) keep(invariant, f);
  }
  void keep(const std::string& invariant, const Shown_finding& f) {
    auto& best = least[invariant];
    if (best.path.empty() || f.cost < best.cost || (f.cost == best.cost && f.path < best.path)) best = f;
  }

  // As one line of JSON, to come back from a worker process.
  std::string dump() const {
    json::Value v = json::Value::object();
    v["schedules"] = figures.schedules;
    v["kills"] = figures.kills;
    v["requests"] = figures.requests;
    v["sentAgain"] = figures.sent_again;
    v["applied"] = figures.applied;
    v["held"] = figures.held;
    v["told"] = figures.told;
    v["discarded"] = figures.discarded;
    v["refusedSilently"] = figures.refused_silently;
    v["droppedByKill"] = figures.dropped_by_kill;
    v["diverged"] = diverged;
    json::Value faults = json::Value::object();
    for (const auto& [k, n] : figures.faults) faults[k] = n;
    v["faults"] = faults;
    json::Value violations = json::Value::object();
    for (const auto& [k, n] : figures.violations) violations[k] = n;
    v["violations"] = violations;
    json::Value found = json::Value::array();
    for (const auto& [k, f] : least) {
      found.push_back({{"invariant", k}, {"step", f.violation.step}, {"detail", f.violation.detail},
                       {"world", f.world}, {"path", f.path}, {"words", f.words}, {"cost", f.cost}});
    }
    v["least"] = found;
    return json::dump(v);
  }
  static std::optional<Explored> parse(const std::string& line) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) return std::nullopt;
    Explored out;
    out.figures.schedules = v->value("schedules", 0);
    out.figures.kills = v->value("kills", 0);
    out.figures.requests = v->value("requests", 0);
    out.figures.sent_again = v->value("sentAgain", 0);
    out.figures.applied = v->value("applied", 0);
    out.figures.held = v->value("held", 0);
    out.figures.told = v->value("told", 0);
    out.figures.discarded = v->value("discarded", 0);
    out.figures.refused_silently = v->value("refusedSilently", 0);
    out.figures.dropped_by_kill = v->value("droppedByKill", 0);
    out.diverged = v->value("diverged", 0);
    for (auto it = (*v)["faults"].begin(); it != (*v)["faults"].end(); ++it) out.figures.faults[it.key()] = it.value().get<int>();
    for (auto it = (*v)["violations"].begin(); it != (*v)["violations"].end(); ++it)
      out.figures.violations[it.key()] = it.value().get<int>();
    for (const auto& f : (*v)["least"]) {
      Shown_finding s;
      s.violation.invariant = f["invariant"].get<std::string>();
      s.violation.step = f["step"].get<int>();
      s.violation.detail = f["detail"].get<std::string>();
      s.world = f["world"].get<std::string>();
      s.path = f["path"].get<std::string>();
      s.words = f["words"].get<std::string>();
      s.cost = f["cost"].get<int>();
      out.least[s.violation.invariant] = s;
    }
    return out;
  }
};

// Runs every schedule of `world` whose cost is at most `budget`, one after
// the other, depth first. With `shards`, only the share `shard` of the
// second level of branches: every shard runs the schedules of the first two
// levels that they branch from, the first alone judges those.
class Explorer {
 public:
  Explorer(World world, int budget, int shards = 1, int shard = 0)
      : m_world(std::move(world)), m_budget(budget), m_shards(std::max(1, shards)), m_shard(shard) {}

  Explored run() {
    m_tasks.push_back({{}, {}, 0});
    while (!m_tasks.empty()) {
      Task task = std::move(m_tasks.back());
      m_tasks.pop_back();
      one(task);
    }
    return std::move(m_result);
  }

 private:
  struct Task {
    std::vector<int> prefix;
    std::vector<bool> kills;  // by point of the prefix: its answer kills the program
    int level = 0;            // branches from the root to it
  };

  void one(const Task& task) {
    Choices choices(task.prefix, m_budget, task.kills);
    Exploration schedule(m_world, choices, ++m_number);
    Figures fig = schedule.run();
    const auto taken = choices.taken();
    if (std::getenv("QV_OUTBOX_EXPLORE_LIST")) {
      std::string arities, found;
      for (const auto& c : taken) arities += fmt::format("{} ", c.arity);
      for (const auto& v : fig.found) found += fmt::format("; {}", v.invariant);
      std::fprintf(stderr, "LIST %s | %s%s\n", Choices::path(taken).c_str(), arities.c_str(), found.c_str());
    }
    // the branches: another answer at each point past the prefix, while the budget lasts
    const int spent = static_cast<int>(std::ranges::count_if(task.prefix, [](int p) { return p > 0; }));
    if (spent < m_budget && !choices.diverged()) {
      std::vector<Task> branches;
      for (std::size_t i = task.prefix.size(); i < taken.size(); ++i) {
        for (int pick = 1; pick < taken[i].arity; ++pick) {
          if (!Exploration::worth(taken, i, pick)) continue;
          Task t;
          t.level = task.level + 1;
          for (std::size_t j = 0; j < i; ++j) {
            t.prefix.push_back(taken[j].pick);
            t.kills.push_back(taken[j].kills[static_cast<std::size_t>(taken[j].pick)]);
          }
          t.prefix.push_back(pick);
          t.kills.push_back(taken[i].kills[static_cast<std::size_t>(pick)]);
          branches.push_back(std::move(t));
        }
      }
      // the last pushed runs first: in the order of the points
      for (auto b = branches.rbegin(); b != branches.rend(); ++b) {
        if (b->level == 2 && static_cast<int>(m_second++ % static_cast<std::uint64_t>(m_shards)) != m_shard) continue;
        m_tasks.push_back(std::move(*b));
      }
    }
    if (task.level < 2 && m_shard != 0) return;
    if (choices.diverged()) {
      ++m_result.diverged;
      Shown_finding f;
      f.violation.invariant = "schedule did not replay";
      f.violation.detail = fmt::format("the schedule did not take the answers of the one it branched from ({})",
                                       Choices::path(std::vector<Choice>()));
      f.world = fmt::format("{}: {}", m_world.index, m_world.name);
      std::string asked;
      for (std::size_t i = 0; i < task.prefix.size(); ++i)
        if (task.prefix[i] > 0) asked += fmt::format("{}{}={}", asked.empty() ? "" : ",", i, task.prefix[i]);
      f.violation.detail = fmt::format("asked for {}, took {}", asked, Choices::path(taken));
      f.path = fmt::format("{}:{}", m_world.index, asked);
      f.words = Choices::words(taken);
      m_result.keep(f.violation.invariant, f);
    }
    const int cost = static_cast<int>(std::ranges::count_if(taken, [](const Choice& c) { return c.pick > 0; }));
    const std::string world = fmt::format("{}: {}", m_world.index, m_world.name);
    for (auto& v : fig.found) {
      m_result.keep(v.invariant, {v, world, fmt::format("{}:{}", m_world.index, Choices::path(taken)),
                                  Choices::words(taken), cost});
    }
    fig.found.clear();
    m_result.figures.add(fig);
  }

  World m_world;
  int m_budget;
  int m_shards;
  int m_shard;
  std::vector<Task> m_tasks;  // the last first, so the frontier stays small
  std::uint64_t m_number = 0;
  std::uint64_t m_second = 0;  // branches of the second level met so far
  Explored m_result;
};

// `jobs` worker processes, each a shard of the explorer, and their results
// together. The workers are forked before any schedule runs: a process that
// forks the program must have no other thread running the product.
inline Explored explore_in_processes(const World& world, int budget, int jobs) {
  std::vector<std::pair<pid_t, int>> workers;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int shard = 0; shard < jobs; ++shard) {
    int fds[2];
    if (::pipe(fds) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string line = Explorer(world, budget, jobs, shard).run().dump() + "\n";
      for (std::size_t at = 0; at < line.size();) {
        const auto n = ::write(fds[1], line.data() + at, line.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    workers.emplace_back(pid, fds[0]);
  }
  Explored out;
  for (auto [pid, fd] : workers) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (auto r = Explored::parse(text)) {
      out.add(*r);
    } else {
      // a worker that died shows as a finding of its own
      Shown_finding f;
      f.violation.invariant = "explorer worker died";
      f.violation.detail = fmt::format("worker {} ended with status {}", pid, status);
      f.world = fmt::format("{}: {}", world.index, world.name);
      f.path = "-";
      out.keep(f.violation.invariant, f);
      ++out.figures.violations[f.violation.invariant];
    }
  }
  return out;
}

}  // namespace qv_test::schedules
