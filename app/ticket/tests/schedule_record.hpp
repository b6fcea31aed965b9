// What a schedule (schedules.hpp, schedule_explorer.hpp) keeps for its judge
// (schedule_judge.hpp): the faults it may inject and the scale of its time,
// the user's intents and drafts with the program's words about them and what
// the window showed, the faults the server met each request with, every
// request as the server logged it, the waiting list as the user saw it, and
// the findings.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "outbox/outbox.hpp"
#include "outbox/outbox_views.hpp"
#include "outbox/tests/fake_redmine.hpp"
#include "tracker/qv_client.hpp"

namespace qv_test::schedules {

namespace outbox = qv_core::outbox;
namespace dates = qv_core::dates;
namespace json = qv_core::json;
using Id = std::uint64_t;
using std::chrono::milliseconds;

// Which faults a run may inject; all by default.
struct Faults {
  bool kills = true;
  bool lost = true;         // a write applied and its answer lost (often on a reused connection)
  bool late = true;         // a write applied late: within the client's time-out, or after the client gave up
  bool bad_gateway = true;  // 502, nothing applied
  bool refusals = true;     // 422 on a write (a stale lock version), nothing applied
  bool time_reads = true;   // time-entry reads refused (403) or blind (200, nothing shown)
  bool colleagues = true;
  bool skew = true;
  bool creations = true;
  bool timeouts = true;     // a read or write never answered, nothing applied
  bool network = true;      // a read's connection dropped before its answer
  bool partial = true;      // a status the workflow refuses silently while the rest of the update lands
  bool user = true;         // the user's "Send anyway" and "Discard" on held entries
  bool midnight = true;     // changes with hours queued before local midnight and sent after it

  // "kills,lost,late,502,422,reads,colleagues,skew,creations,timeouts,network,partial,user,midnight"
  // or a subset; "none" for none.
  static Faults parse(const std::string& list) {
    if (list.empty()) return {};
    auto has = [&](const char* name) { return ("," + list + ",").find(std::string(",") + name + ",") != std::string::npos; };
    Faults f;
    f.kills = has("kills");
    f.lost = has("lost");
    f.late = has("late");
    f.bad_gateway = has("502");
    f.refusals = has("422");
    f.time_reads = has("reads");
    f.colleagues = has("colleagues");
    f.skew = has("skew");
    f.creations = has("creations");
    f.timeouts = has("timeouts");
    f.network = has("network");
    f.partial = has("partial");
    f.user = has("user");
    f.midnight = has("midnight");
    return f;
  }
};

struct Config {
  Faults faults;
  int steps = 16;
  int tickets = 3;
  // The clients' total time-out: the product's shortened, so that a request
  // the server never answers costs a schedule little.
  milliseconds timeout{300};

  // A span of the product's time at this time-out: the product's resend wait
  // and the server's late commits keep their ratio to the client's time-out.
  milliseconds scaled(milliseconds product) const {
    return milliseconds(product.count() * timeout.count() / qv_core::qv_client::k_total_timeout.count());
  }
  // How long a marked request not found is only looked for: the product's own wait.
  milliseconds resend_after() const { return scaled(outbox::k_resend_after); }
  // How long after the client gave up this server may still commit a write:
  // 45 s of the 60 s the product allows, scaled.
  milliseconds late_past() const { return scaled(std::chrono::seconds(45)); }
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
  int requests = 0;                   // write requests of the user's changes the server received
  int sent_again = 0;                 // ... of them carrying a part an earlier one carried
  std::map<std::string, int> faults;  // by kind
  int applied = 0;                    // parts of changes on the server
  int held = 0;                       // parts still in the outbox at the end, each hold with its fault
  int told = 0;                       // parts the user was told did not go
  int discarded = 0;                  // parts the user discarded
  int refused_silently = 0;           // statuses the workflow refused while the rest landed
  int dropped_by_kill = 0;            // direct sends killed before anything was recorded
  int creations = 0;
  std::map<std::string, int> violations;  // by invariant
  std::vector<Violation> found;

  void add(const Figures& o) {
    schedules += o.schedules;
    kills += o.kills;
    requests += o.requests;
    sent_again += o.sent_again;
    for (auto& [k, v] : o.faults) faults[k] += v;
    applied += o.applied;
    held += o.held;
    told += o.told;
    discarded += o.discarded;
    refused_silently += o.refused_silently;
    dropped_by_kill += o.dropped_by_kill;
    creations += o.creations;
    for (auto& [k, v] : o.violations) violations[k] += v;
    found.insert(found.end(), o.found.begin(), o.found.end());
  }
  int count(const std::string& kind) const {
    auto it = violations.find(kind);
    return it == violations.end() ? 0 : it->second;
  }
  // Findings about what the user was told.
  int untrue() const {
    int n = 0;
    for (auto& [k, v] : violations)
      if (k.starts_with("told") || k.starts_with("a row")) n += v;
    return n;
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
      by_kind += fmt::format("\n  {}: {}{}", k, v, seeds.empty() ? "" : seeds + ")");
    }
    return fmt::format(
        "schedules {}, kills {}, faults injected:{}\n"
        "changes applied {}, held in the outbox {}, told not sent {}, discarded {}, statuses refused silently {}, "
        "dropped with a killed direct send {}, creations {}, write requests {} ({} carrying a part again)\n"
        "lost {}, doubled {}, wrongly held {}, held without a fault {}, stalled {}, order violations {}, "
        "colleagues overwritten {}, sent over a colleague {}, sent again after an answer {}, sent again too soon {}, "
        "untrue words {}, creations doubled {}{}",
        schedules, kills, faults_text, applied, held, told, discarded, refused_silently, dropped_by_kill, creations,
        requests, sent_again, count("lost"), count("doubled"), count("wrongly held"), count("held without a fault"),
        count("stalled"), count("order"), count("colleague overwritten"), count("sent over a colleague's change"),
        count("sent again after an answer"), count("sent again too soon"), untrue(), count("creation doubled"),
        by_kind.empty() ? "" : "\nby invariant:" + by_kind);
  }
};

// A fault the server met a request with.
struct Injected {
  std::uint64_t event = 0;  // the request's event number
  std::string kind;         // as counted in `Figures::faults`
  bool write = false;
  std::string method, target, body;
};

// A direct send's words to the user: the window's outcome of `options::send_or_wait`.
struct Told {
  enum class End { sent, queued, failed, not_sent };
  End end = End::sent;
  bool checking = false;                  // sent: an answer was lost, the outbox looks for it
  bool waiting = false;                   // sent: something stays in the outbox
  bool hours_waiting = false;             // sent: the hours stay in the outbox
  std::optional<std::string> time_error;  // sent: the hours failed after the change
  std::optional<std::string> rest_error;  // sent: the comment went, the rest was refused and waits
  bool hours_held = false;                // sent or queued: the hours wait, the time may already be logged
  std::string error;                      // failed, not sent: the window's text
  std::optional<int> error_kind;          // failed: the `ApiError::Kind`
};

// A ticket as the window showed it: its "updated_on" and highest journal,
// and the server's event count when it was read.
struct Shown {
  std::string updated_on;
  Id journal = 0;
  std::uint64_t event = 0;
};

// The user's "Send anyway" on a hold of an intent.
struct Word {
  std::uint64_t event = 0;  // the server's event count at the press
  std::string hold;         // the hold as the file wrote it
  // a hold for a colleague's change or for fields the server kept: what the
  // user allowed is now the ticket as the window showed it at the press
  std::optional<Shown> moves_to;
};

// What one part of an intent was told: sent, not sent, or neither (it waits).
struct Words {
  bool sent = false;
  bool not_sent = false;
};

enum class Via { queued, direct };

// One change of a ticket the user asked for. Every note, status, subject,
// priority and hours amount is the intent's own, so each journal, detail and
// time entry on the server names its intent.
struct Intent {
  int k = 0;
  int step = 0;
  Via via = Via::queued;
  Id ticket = 0;
  std::optional<std::string> note, subject;
  std::optional<Id> status, priority;
  std::optional<double> hours;
  dates::Nanos queued_at{};
  bool midnight = false;     // queued before local midnight, sent after it
  std::uint64_t made = 0;    // the server's event count when the user made it
  // ... when the window's view of the ticket that the user allowed was read:
  // when it was queued or sent, moved by a word that goes over what a hold showed
  std::uint64_t look = 0;
  Shown shown;               // the window's view when it was queued or sent
  // a direct send
  bool may_wait = false;
  bool behind = false;       // entries of its ticket waited in the outbox before it
  bool killed = false;       // the program died before it answered
  std::optional<Told> told;
  std::uint64_t from = 0, to = 0;  // events around its program run
  // the user's word on a hold
  std::vector<Word> words;
  bool released = false;
  bool released_unreadable = false;  // let go while its hours could not be looked up: a second copy is the user's risk
  bool discarded = false;
  std::uint64_t discarded_at = 0;  // the event count then
};

inline std::string describe(const Intent& in) {
  std::string parts;
  if (in.note) parts += " note";
  if (in.status) parts += fmt::format(" status {}", *in.status);
  if (in.subject) parts += " subject";
  if (in.priority) parts += fmt::format(" priority {}", *in.priority);
  if (in.hours) parts += fmt::format(" {:.2f} h", *in.hours);
  return fmt::format("intent {} on #{} ({}:{}{})", in.k, in.ticket, in.via == Via::queued ? "queued" : "direct", parts,
                     in.midnight ? ", queued before midnight" : "");
}

// A program run that sent a draft, and what the form was told.
struct Run {
  std::uint64_t from = 0, to = 0;  // events around it
  std::string told;                // "created", "asked", "check", "failed", "killed"
  std::string text;                // the failure's words
};

// A draft of the new-ticket form, sent until it is created or the user is asked.
struct Draft {
  int j = 0;
  int step = 0;
  std::string subject, description;
  std::optional<dates::Nanos> check;  // the form's check after an unsure answer: the attempt's time
  bool settled = false;               // created, asked about a candidate, or discarded
  bool discarded = false;
  std::optional<Id> created;
  int sends = 0;
  std::vector<Run> runs;
};

// Which step of an entry carried a mark when a killed program was looked at, and the event count then.
struct Mark {
  outbox::Step step;
  std::uint64_t event;
  // the file kept an answer under it (answered, taken) or held the entry
  bool answer_kept = false;
};

// Whether the file kept an answer to the entry's request under its mark.
inline bool answer_kept(const outbox::Waiting& w) {
  return w.held || (w.sending && (w.sending->answered || w.sending->taken));
}

// The waiting list as the user saw it at one moment (`outbox::views` of the
// file), with the entries it was made of, in the same order.
struct Glance {
  std::uint64_t event = 0;
  std::vector<outbox::View> rows;
  std::vector<outbox::Waiting> entries;
};

// A program run: the server's event counts around it.
struct ProgramRun {
  std::uint64_t from = 0, to = 0;
  bool killed = false;
};

// Time passed while the program was down, at a real moment: everything before it is that much older.
struct Later {
  std::chrono::steady_clock::time_point at;
  std::chrono::seconds by{0};
};

// Everything the judge weighs, taken once the faults stopped and the rounds settled.
struct Record {
  std::uint64_t seed = 0;
  std::vector<Intent> intents;
  std::vector<Draft> drafts;
  std::map<int, std::vector<Mark>> marks;  // by intent
  std::vector<Injected> injected;
  FakeRedmine::TimeReads time_reads = FakeRedmine::TimeReads::shown;
  std::map<Id, FakeRedmine::Ticket> tickets;
  std::vector<FakeRedmine::TimeEntry> entries;
  std::vector<outbox::Waiting> outbox;  // the file, in order
  std::vector<FakeRedmine::Logged> requests;
  std::vector<Glance> glances;
  std::vector<ProgramRun> runs;
  std::vector<Later> laters;
  // How long after a request without an answer it may still land on this
  // server: the client's time-out and the margin of its late commits. A
  // product's resend wait must not be shorter.
  milliseconds resend_after{0};

  // What the server holds at the end, and how long a request may still land on it.
  void take(FakeRedmine& server, const Config& config) {
    tickets = server.tickets();
    entries = server.entries();
    requests = server.requests();
    resend_after = config.timeout + config.late_past();
  }
};

// A ticket's journals, a line each, for a look at one schedule.
inline std::string journal_lines(const FakeRedmine::Ticket& t) {
  std::string out;
  for (const auto& j : t.journals) {
    std::string details;
    for (const auto& d : j.details)
      details += fmt::format(" {}: {} -> {};", d.name, d.old_value.value_or("-"), d.new_value.value_or("-"));
    out += fmt::format("    journal {} by {} (request {}, applied {}) \"{}\"{}\n", j.id, j.user, j.arrived, j.applied,
                       j.notes, details);
  }
  return out;
}

}  // namespace qv_test::schedules
