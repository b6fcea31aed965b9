// The judge of a schedule: once the faults stopped and time passed beyond
// the product's resend wait, it weighs what the server holds, every request
// it was sent, what each entry of the outbox still holds and what the user
// was told against what the user asked for and allowed.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "ticket/tests/schedule_record.hpp"

namespace qv_test::schedules {

// The rules. A part is one of a change's comment, status, subject, priority
// or hours; what the user allowed is the ticket as the window showed it when
// the change was queued (a direct send: when it was sent), moved to the
// window's view at the press by "Send anyway" on a hold for a colleague's
// change or for fields the server kept, and by no other "Send anyway".
//
// | finding                              | when                                                              |
// |--------------------------------------|-------------------------------------------------------------------|
// | doubled                              | a part on the server more than once (hours the user sent anyway   |
// |                                      | while the server would not show them excepted)                    |
// | lost                                 | a part neither on the server, nor held by its entry, nor told the |
// |                                      | user as not sent, nor discarded, nor in a direct send killed      |
// |                                      | before it answered. A status the workflow left as it was (or set  |
// |                                      | to another) counts only while held, once the user was told (a row |
// |                                      | naming it as kept, a refused rest), or when no request of it that |
// |                                      | left a journal went unanswered: else the program could see it     |
// | sent again after an answer           | a write request carrying a part after an earlier one carrying it  |
// |                                      | that the server answered (2xx or 4xx reached the program, or it   |
// |                                      | left a journal or a time entry the program can read), without the |
// |                                      | user's "Send anyway" on that entry in between; an answer the      |
// |                                      | program was killed before storing (its mark left as unanswered)   |
// |                                      | is one that did not reach it                                      |
// | sent again too soon                  | ... after one that left nothing to read and got no answer (or a   |
// |                                      | 5xx), before a late commit of it could no longer land (the        |
// |                                      | client's time-out and the server's margin) since it               |
// | colleague overwritten /              | a request carrying a part of the change (logged time goes over    |
// | sent over a colleague's change       | nothing) reached the server after a colleague's journal that came |
// |                                      | after what the user allowed, and after the                        |
// |                                      | program's last read of the ticket in that run showed it (one that |
// |                                      | came after that read is a race no program can see); "overwritten" |
// |                                      | when the user's journal replaced the colleague's value            |
// | held changed for its own journal /   | a hold "changed" (at the end or in a row the user saw) with no    |
// | wrongly held                         | colleague's journal between what the user allowed and then        |
// | wrongly held                         | a landed part whose entry is held other than unsure while all it  |
// |                                      | still holds has landed                                            |
// | told sent, yet not on the server     | a direct send said "sent" of a part not on the server by its end  |
// |                                      | (a status the workflow refused on an answered request excepted)   |
// | told the time may be logged ...      | a hold or a direct send said the time may already be logged while |
// |                                      | every request of those hours was answered (2xx or 4xx) and no     |
// |                                      | program died under their mark                                     |
// | a row lists a comment already sent   | a row of the waiting list shows a comment its entry no longer     |
// |                                      | carries: the program knows it is on the server                    |
// | told not sent, yet landed /          | a direct send's no while the server has it / without any fault    |
// | told not sent without a fault        |                                                                   |
// | held without a fault                 | unsure with no unclear failure of its requests or of the reads    |
// |                                      | about its ticket and no kill under its mark, or held as           |
// |                                      | unreadable while the server shows the user's time; refused with   |
// |                                      | neither a 422 of its own nor unclear failures                     |
// | refused for a read                   | held or told refused while the server refused no write of it      |
// | word not heeded                      | held at the end as refused (or kept) just as at the user's last   |
// |                                      | "Send anyway", with no request of it since that word              |
// | stalled                              | an entry still waiting to be sent, not behind a held entry        |
// | order                                | a journal of an older intent after one of a newer on a ticket     |
// | fields not at the latest word        | a field ends at the user's word, but not the newest that landed   |
// | hours misplaced                      | the amount logged on another ticket or day                        |
// | creation doubled / claimed another   | a draft's own POSTs made two tickets, or it was answered with one |
// | ticket                               | they did not make (a discarded twin's excepted)                   |
// | creation told failed, yet made       | a definite failure told for a run whose POST made the ticket      |
// | creation stalled                     | a draft sent again after the faults stopped, neither created nor  |
// |                                      | offered as a probable ticket                                      |
//
// A request of an entry the user discarded while it might still land is the
// user's risk for the order and the latest word.
class Judge {
 public:
  Judge(const Record& record, Figures& fig) : m_rec(record), m_fig(fig) {
    for (std::size_t i = 0; i < m_rec.outbox.size(); ++i) {
      const int k = intent_number(m_rec.outbox[i].subject);
      if (k > 0) m_waiting[k] = i;
    }
    for (const auto& [id, t] : m_rec.tickets)
      for (const auto& j : t.journals) m_journals[j.id] = {id, &j};
  }

  void run() {
    for (const Intent& in : m_rec.intents) intent(in);
    for (const Intent& in : m_rec.intents) requests(in);
    for (const Intent& in : m_rec.intents) glances(in);
    for (const auto& [id, t] : m_rec.tickets) ticket(id, t);
    drafts();
  }

  static int intent_number(const std::string& subject) {
    int k = 0;
    return std::sscanf(subject.c_str(), "intent %d", &k) == 1 ? k : 0;
  }

 private:
  using Logged = FakeRedmine::Logged;

  // ---- Faults by the change they met -----------------------------------------

  static bool unclear_write(const std::string& kind) {
    static const std::set<std::string> kinds = {"answer lost",          "answer lost on a reused connection",
                                                "late commit",          "late commit past the time-out",
                                                "write timed out",      "502 on a write",
                                                "503 on a write",       "killed during a write"};
    return kinds.contains(kind);
  }
  static bool unclear_read(const std::string& kind) {
    static const std::set<std::string> kinds = {"502 on a read", "503 on a read", "connection dropped on a read",
                                                "read timed out"};
    return kinds.contains(kind);
  }

  // Whether a request's body carries `part` of the intent.
  static bool carries(const Intent& in, const std::string& part, const std::string& body) {
    auto has = [&](const std::string& key_value) {
      for (auto at = body.find(key_value); at != std::string::npos; at = body.find(key_value, at + 1)) {
        const auto end = at + key_value.size();
        if (end >= body.size() || !std::isdigit(static_cast<unsigned char>(body[end]))) return true;
      }
      return false;
    };
    if (part == "note") return in.note && body.find(json::Value(*in.note).dump()) != std::string::npos;
    if (part == "subject") return in.subject && body.find(json::Value(*in.subject).dump()) != std::string::npos;
    if (part == "status_id") return in.status && has(fmt::format("\"status_id\":{}", *in.status));
    if (part == "priority_id") return in.priority && has(fmt::format("\"priority_id\":{}", *in.priority));
    return part == "hours" && in.hours && has(fmt::format("\"hours\":{}", json::Value(*in.hours).dump())) &&
           has(fmt::format("\"issue_id\":{}", in.ticket));
  }
  static std::vector<std::string> parts_of(const Intent& in) {
    std::vector<std::string> out;
    if (in.note) out.push_back("note");
    if (in.status) out.push_back("status_id");
    if (in.subject) out.push_back("subject");
    if (in.priority) out.push_back("priority_id");
    if (in.hours) out.push_back("hours");
    return out;
  }
  static bool carries(const Intent& in, const std::string& body) {
    return std::ranges::any_of(parts_of(in), [&](const std::string& p) { return carries(in, p, body); });
  }

  // The ticket a read is about; 0 for one about none (the user, the activities, a listing).
  static Id ticket_of(const std::string& target) {
    unsigned long id = 0;
    if (std::sscanf(target.c_str(), "/issues/%lu.json", &id) == 1) return id;
    if (const auto at = target.find("issue_id="); at != std::string::npos) return std::stoul(target.substr(at + 9));
    return 0;
  }

  template <class Pred>
  bool wrote(const Intent& in, Pred&& kind) const {
    return std::ranges::any_of(m_rec.injected, [&](const Injected& f) { return f.write && kind(f.kind) && carries(in, f.body); });
  }
  // A read about its ticket, or about none, failed unclearly while it waited.
  bool read_failed(const Intent& in) const {
    return std::ranges::any_of(m_rec.injected, [&](const Injected& f) {
      if (f.write || !unclear_read(f.kind) || f.event < in.made) return false;
      const Id t = ticket_of(f.target);
      return t == 0 || t == in.ticket;
    });
  }
  bool marked_at_kill(const Intent& in) const { return m_rec.marks.contains(in.k); }
  // A request of an entry the user discarded while it might still land: where
  // and when it lands is the user's risk.
  static bool discarded_in_flight(const Intent& in, const FakeRedmine::Journal& j) {
    return in.discarded && j.arrived < in.discarded_at;
  }
  bool refused_by_server(const Intent& in) const {
    return wrote(in, [](const std::string& k) { return k.starts_with("422 on"); });
  }

  // ---- What the user allowed ----------------------------------------------------

  // The event of the window's view the user allowed at event `at`.
  static std::uint64_t point(const Intent& in, std::uint64_t at) {
    std::uint64_t out = in.shown.event;
    for (const Word& w : in.words)
      if (w.event < at && w.moves_to) out = w.moves_to->event;
    return out;
  }
  static bool word_between(const Intent& in, std::uint64_t from, std::uint64_t to) {
    return std::ranges::any_of(in.words, [&](const Word& w) { return w.event > from && w.event < to; });
  }

  // ---- Journals by intent ------------------------------------------------------

  const Intent* intent_of(const FakeRedmine::Journal& j) const {
    if (j.user != FakeRedmine::k_me) return nullptr;
    for (const auto& in : m_rec.intents) {
      if (in.note && j.notes == *in.note) return &in;
      for (const auto& d : j.details) {
        if (in.status && d.name == "status_id" && d.new_value == std::to_string(*in.status)) return &in;
        if (in.priority && d.name == "priority_id" && d.new_value == std::to_string(*in.priority)) return &in;
        if (in.subject && d.name == "subject" && d.new_value == *in.subject) return &in;
      }
    }
    return nullptr;
  }
  const FakeRedmine::Journal* journal(std::optional<Id> id) const {
    if (!id) return nullptr;
    const auto it = m_journals.find(*id);
    return it == m_journals.end() ? nullptr : it->second.second;
  }

  void violation(int step, const std::string& invariant, const std::string& detail) {
    ++m_fig.violations[invariant];
    m_fig.found.push_back({m_rec.seed, step, invariant, detail});
  }

  // The user's write requests carrying a part of the intent, in the order they arrived.
  std::vector<const Logged*> writes_of(const Intent& in, const std::string& part) const {
    std::vector<const Logged*> out;
    for (const auto& r : m_rec.requests)
      if (r.write() && r.user == FakeRedmine::k_me && carries(in, part, r.body)) out.push_back(&r);
    return out;
  }

  // A request's arrival on the schedule's clock: time that passed while the program was down counts.
  std::chrono::steady_clock::time_point clock(const Logged& r) const {
    auto t = r.at;
    for (const Later& l : m_rec.laters)
      if (l.at < r.at) t += l.by;
    return t;
  }

  // The run of a request: the events around it.
  // Whether the answer to `r` reached what the program keeps: a run killed
  // after the answer came and before it was stored leaves the mark as if none
  // had come, and the next run can only take it for lost.
  bool answer_reached(const Intent& in, const Logged& r) const {
    const auto run = run_of(r.arrived);
    const auto marks = m_rec.marks.find(in.k);
    if (!run || !run->killed || marks == m_rec.marks.end()) return true;
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const ProgramRun& other : m_rec.runs)
      if (other.from >= run->to) next = std::min(next, other.from);
    const outbox::Step step = r.path == "/time_entries.json" ? outbox::Step::hours : outbox::Step::change;
    for (const Mark& m : marks->second)
      if (m.event >= run->to && m.event <= next && m.step == step) return m.answer_kept;
    return true;
  }

  std::optional<ProgramRun> run_of(std::uint64_t event) const {
    for (const ProgramRun& run : m_rec.runs)
      if (event > run.from && event < run.to) return run;
    return std::nullopt;
  }

  // Whether the server's workflow left the request's status as it was, or set another.
  bool workflow_answered(const Intent& in, const Logged& r) const {
    if (!r.processed) return false;
    if (r.status_refused) return true;
    const auto* j = journal(r.journal);
    return j && in.status && std::ranges::any_of(j->details, [&](const FakeRedmine::Detail& d) {
             return d.name == "status_id" && d.new_value != std::to_string(*in.status);
           });
  }
  // A status the workflow answered otherwise is the server's word, unless a
  // request of it left a journal the program never got the answer of: that
  // journal shows what the server did.
  bool status_by_workflow(const Intent& in) const {
    const auto writes = writes_of(in, "status_id");
    const bool answered_so = std::ranges::any_of(writes, [&](const Logged* r) { return workflow_answered(in, *r); });
    const bool visible = std::ranges::any_of(writes, [&](const Logged* r) {
      return r->processed && r->answer == 0 && r->journal.has_value();
    });
    return answered_so && !visible;
  }
  // The user saw a row of the intent naming `field` ("status") as kept by the server.
  bool told_kept(const Intent& in, const std::string& field) const {
    for (const Glance& g : m_rec.glances) {
      for (const auto& row : g.rows) {
        if (intent_number(row.subject) != in.k || !row.held) continue;
        const auto* refused = std::get_if<outbox::Refused>(&*row.held);
        if (refused && std::ranges::find(refused->kept, field) != refused->kept.end()) return true;
      }
    }
    return false;
  }

  // ---- One intent ------------------------------------------------------------------

  const outbox::Waiting* entry_of(const Intent& in) const {
    const auto it = m_waiting.find(in.k);
    return it == m_waiting.end() ? nullptr : &m_rec.outbox[it->second];
  }

  // Whether an entry of the same ticket before it in the file is held: it waits behind that one.
  bool behind_a_hold(const outbox::Waiting& w) const {
    for (const auto& o : m_rec.outbox) {
      if (&o == &w) return false;
      if (o.issue_id == w.issue_id && o.held) return true;
    }
    return false;
  }

  // A hold "changed" at event `at`: a colleague's journal came between what the user allowed and then.
  void changed_hold(const Intent& in, std::uint64_t at, const char* where) {
    const auto& t = m_rec.tickets.at(in.ticket);
    const std::uint64_t from = point(in, at);
    bool others = false, own = false;
    for (const auto& j : t.journals) {
      if (j.applied <= from || j.applied >= at) continue;
      (j.user == FakeRedmine::k_me ? own : others) = true;
    }
    if (!others) {
      violation(in.step, own ? "held changed for its own journal" : "wrongly held",
                fmt::format("{} held as changed{}, but {} since what the user allowed (event {})", describe(in), where,
                            own ? "only the user's own journals came" : "nothing changed", from));
    }
  }

  // A held or waiting entry: each hold names a fault of its own; nothing else waits.
  void entry(const Intent& in, const outbox::Waiting& w) {
    const std::string what = describe(in);
    if (!w.held) {
      if (!behind_a_hold(w)) {
        violation(in.step, "stalled",
                  fmt::format("{} still waits to be sent after the faults stopped{}", what,
                              w.sending ? " (under its mark)" : ""));
      }
      return;
    }
    const std::string hold = json::dump(outbox::held_to_json(*w.held));
    if (std::holds_alternative<outbox::Changed>(*w.held)) {
      changed_hold(in, std::numeric_limits<std::uint64_t>::max(), "");
      return;
    }
    if (const auto* unsure = std::get_if<outbox::Unsure>(&*w.held)) {
      const bool kill = marked_at_kill(in);
      const bool explained =
          unsure->unreadable
              ? m_rec.time_reads != FakeRedmine::TimeReads::shown && in.hours &&
                    (wrote(in, unclear_write) || read_failed(in) || kill)
              : wrote(in, unclear_write) || read_failed(in) || kill;
      if (!explained) {
        violation(in.step, "held without a fault",
                  fmt::format("{} held as {} though none of its requests failed unclearly{}", what, hold,
                              unsure->unreadable ? ", or the server shows the user's time" : ""));
      }
      return;
    }
    const auto& refused = std::get<outbox::Refused>(*w.held);
    heeded(in, hold);
    if (refused_by_server(in)) return;
    if (!refused.kept.empty()) {
      // a field the server answered without applying: only its workflow does that
      const bool by_workflow = std::ranges::any_of(writes_of(in, "status_id"), [&](const Logged* r) {
        return workflow_answered(in, *r);
      });
      if (!by_workflow) {
        violation(in.step, "refused for a read",
                  fmt::format("{} held as {} though the server applied every field", what, hold));
      }
      return;
    }
    const bool unclear_text =
        refused.message.starts_with("server error 5") || refused.message.starts_with("network error");
    if (!unclear_text) {
      violation(in.step, "refused for a read", fmt::format("{} held as {} though the server takes the write", what, hold));
    } else if (!read_failed(in) && !wrote(in, unclear_write)) {
      violation(in.step, "held without a fault", fmt::format("{} held as {} though no request of it failed", what, hold));
    }
  }

  // The user's last "Send anyway" on a refusal or on fields the server kept
  // sends the entry again: held the same way at the end, a request of it
  // follows the word.
  void heeded(const Intent& in, const std::string& hold) {
    if (in.words.empty() || in.words.back().hold != hold) return;
    const std::uint64_t word = in.words.back().event;
    for (const auto& part : parts_of(in))
      for (const Logged* r : writes_of(in, part))
        if (r->arrived > word) return;
    violation(in.step, "word not heeded",
              fmt::format("{} held as {} again, and nothing of it went after the user's Send anyway (event {})",
                          describe(in), hold, word));
  }

  // A direct send's words, part by part: what it said went, and what it said did not.
  struct Said {
    std::set<std::string> sent, not_sent;
  };
  static Said said(const Intent& in) {
    Said out;
    if (!in.told) return out;
    const Told& t = *in.told;
    std::vector<std::string> change;
    for (const auto& p : parts_of(in))
      if (p != "hours") change.push_back(p);
    switch (t.end) {
      case Told::End::sent:
        if (t.checking) return out;
        for (const auto& p : change)
          if (!t.rest_error || p == "note") out.sent.insert(p);
        if (t.time_error) {
          out.not_sent.insert("hours");
        } else if (!t.waiting && !t.hours_waiting && !t.hours_held && in.hours) {
          out.sent.insert("hours");
        }
        return out;
      case Told::End::queued: return out;
      case Told::End::failed:
      case Told::End::not_sent:
        for (const auto& p : parts_of(in)) out.not_sent.insert(p);
        return out;
    }
    return out;
  }

  // Whether a direct send told not sent had a reason: a fault met a request
  // of its run, the server refused it, its ticket's entries waited before it,
  // or its client gave up on an answer this machine was too busy to take in.
  bool told_with_reason(const Intent& in) const {
    if (refused_by_server(in) || in.behind) return true;
    // a colleague's change the window had not shown holds a direct send
    const std::uint64_t allowed = point(in, in.from);
    const auto& t = m_rec.tickets.at(in.ticket);
    if (std::ranges::any_of(t.journals, [&](const auto& c) {
          return c.user == FakeRedmine::k_colleague && c.applied > allowed && c.applied <= in.to;
        }))
      return true;
    if (in.told && in.told->error.find("Timeout was reached") != std::string::npos) return true;
    return std::ranges::any_of(m_rec.injected, [&](const Injected& f) { return f.event >= in.from && f.event <= in.to; });
  }

  // One part of an intent: how often it is on the server, whether the entry still holds it.
  struct Part {
    std::string name;
    int landed = 0;
    bool in_file = false;
    std::uint64_t first_landed = 0;  // the event its first journal or time entry arrived by
  };

  void intent(const Intent& in) {
    const auto& t = m_rec.tickets.at(in.ticket);
    const outbox::Waiting* w = entry_of(in);
    if (w) entry(in, *w);
    const Said words = said(in);
    // what a direct send told refused was refused by the server
    std::optional<std::string> refused_kind;
    if (!refused_by_server(in) && in.told && in.told->end == Told::End::failed && in.told->error_kind) {
      using Kind = qv_core::qv_client::ApiError::Kind;
      const auto kind = static_cast<Kind>(*in.told->error_kind);
      if (kind == Kind::Forbidden || kind == Kind::NotFound || kind == Kind::Refused) refused_kind = in.told->error;
    }

    std::vector<Part> parts;
    auto journals_with = [&](auto&& match, std::uint64_t& first) {
      int n = 0;
      for (const auto& j : t.journals) {
        if (j.user != FakeRedmine::k_me || !match(j)) continue;
        if (n++ == 0) first = j.applied;
      }
      return n;
    };
    const std::optional<qv_core::model::IssueChange> change = w ? w->change : std::nullopt;
    if (in.note) {
      Part p{"note", 0, change && change->notes};
      p.landed = journals_with([&](const FakeRedmine::Journal& j) { return j.notes == *in.note; }, p.first_landed);
      parts.push_back(p);
    }
    auto field = [&](const char* name, const std::string& value, bool in_file) {
      // each intent's values are its own, so every application shows as a
      // detail; one sent again over the same value leaves none and does no harm
      Part p{name, 0, in_file};
      p.landed = journals_with(
          [&](const FakeRedmine::Journal& j) {
            return std::ranges::any_of(j.details, [&](const FakeRedmine::Detail& d) {
              return d.name == name && d.new_value == value;
            });
          },
          p.first_landed);
      parts.push_back(p);
    };
    if (in.status) field("status_id", std::to_string(*in.status), change && change->status_id);
    if (in.subject) field("subject", *in.subject, change && change->subject);
    if (in.priority) field("priority_id", std::to_string(*in.priority), change && change->priority_id);
    if (in.hours) {
      Part p{"hours", 0, w && w->hours.has_value()};
      const std::string day = dates::format_date(dates::local_date(in.queued_at));
      for (const auto& e : m_rec.entries) {
        if (e.user != FakeRedmine::k_me || std::abs(e.hours - *in.hours) > 0.001) continue;
        if (e.issue != in.ticket || e.spent_on != day) {
          violation(in.step, "hours misplaced",
                    fmt::format("{}: logged on #{} {} instead of #{} {}", describe(in), e.issue, e.spent_on, in.ticket, day));
        }
        if (p.landed++ == 0) p.first_landed = e.arrived;
      }
      parts.push_back(p);
    }
    // a hold that keeps only what is already on the server holds nothing the
    // user must decide on (a change lands in part when the workflow refuses a status)
    const bool all_held_landed =
        std::ranges::all_of(parts, [](const Part& p) { return !p.in_file || p.landed > 0; }) &&
        !(in.released_unreadable && in.hours);
    for (const Part& p : parts) part(in, w, p, all_held_landed, words, refused_kind);
  }

  // One part of an intent, by the rules above.
  void part(const Intent& in, const outbox::Waiting* w, const Part& p, bool all_held_landed, const Said& words,
            const std::optional<std::string>& refused_kind) {
    const std::string what = fmt::format("{}: {}", describe(in), p.name);
    const bool said_sent = words.sent.contains(p.name), said_not = words.not_sent.contains(p.name);
    const bool by_workflow = p.name == "status_id" && status_by_workflow(in);
    if (said_sent && (p.landed == 0 || p.first_landed > in.to) && !by_workflow) {
      violation(in.step, "told sent, yet not on the server",
                fmt::format("{} was told sent, but {}", what,
                            p.landed == 0 ? "it is not on the server" : "it reached the server only later"));
    }
    if (p.landed > 0) m_fig.applied += 1;
    if (p.landed > 1) {
      if (p.name == "hours" && in.released_unreadable) return;
      violation(in.step, "doubled", fmt::format("{} is on the server {} times", what, p.landed));
      return;
    }
    if (p.landed == 1) {
      if (p.in_file && all_held_landed && w->held && !std::holds_alternative<outbox::Unsure>(*w->held)) {
        violation(in.step, "wrongly held",
                  fmt::format("{} landed, yet its entry is held {}", what, json::dump(outbox::held_to_json(*w->held))));
      }
      if (said_not) {
        // a 422 on a write of this intent without its note: the rest sent after the comment was found
        const bool rest_refused = in.note && std::ranges::any_of(m_rec.injected, [&](const Injected& f) {
          return f.write && f.kind.starts_with("422 on") && carries(in, f.body) &&
                 f.body.find(json::Value(*in.note).dump()) == std::string::npos;
        });
        violation(in.step, "told not sent, yet landed",
                  fmt::format("{} (told \"{}\"){}", what, in.told->error,
                              rest_refused ? "; its rest was refused after the comment landed" : ""));
      }
      return;
    }
    if (p.in_file) {
      ++m_fig.held;
      return;
    }
    if (in.discarded) {
      ++m_fig.discarded;
      return;
    }
    if (said_not && refused_kind) {
      violation(in.step, "refused for a read",
                fmt::format("{} told refused ({}) though the server takes the write", what, *refused_kind));
      return;
    }
    if (said_not) {
      if (told_with_reason(in)) {
        ++m_fig.told;
      } else {
        violation(in.step, "told not sent without a fault", fmt::format("{} (told \"{}\")", what, in.told->error));
      }
      return;
    }
    if (p.name == "status_id" && (told_kept(in, "status") || (in.told && in.told->rest_error) || by_workflow)) {
      ++m_fig.refused_silently;
      return;
    }
    if (in.killed) {
      ++m_fig.dropped_by_kill;
      return;
    }
    violation(in.step, "lost",
              fmt::format("{} is neither on the server nor in the outbox{}", what, said_sent ? " (told sent)" : ""));
  }

  // ---- Requests ---------------------------------------------------------------------

  // Every write of a part after an earlier one: after an answer only on the
  // user's word, after none only once the resend wait passed; and none over a
  // colleague's change the user had not allowed and the program had read.
  void requests(const Intent& in) {
    std::set<const Logged*> mine;
    for (const auto& part : parts_of(in)) {
      const auto writes = writes_of(in, part);
      mine.insert(writes.begin(), writes.end());
      for (std::size_t i = 1; i < writes.size(); ++i) {
        const Logged& again = *writes[i];
        ++m_fig.sent_again;
        for (std::size_t e = 0; e < i; ++e) {
          const Logged& earlier = *writes[e];
          if (word_between(in, earlier.arrived, again.arrived)) continue;
          const bool answered = earlier.answer >= 200 && earlier.answer < 500 && answer_reached(in, earlier);
          const bool shows = earlier.processed && (earlier.journal.has_value() ||
                                                   (earlier.entry && m_rec.time_reads == FakeRedmine::TimeReads::shown));
          if (answered || shows) {
            violation(in.step, "sent again after an answer",
                      fmt::format("{}: its {} went again in request {} after request {} {}, without the user's word",
                                  describe(in), part, again.arrived, earlier.arrived,
                                  answered ? fmt::format("was answered {}", earlier.answer)
                                           : fmt::format("left {} on the server", earlier.journal
                                                                                      ? fmt::format("journal {}", *earlier.journal)
                                                                                      : std::string("a time entry"))));
            break;
          }
          // the product's mark is taken just before its request goes out
          const auto slack = std::chrono::milliseconds(100);
          if (clock(again) - clock(earlier) < m_rec.resend_after - slack) {
            violation(in.step, "sent again too soon",
                      fmt::format("{}: its {} went again in request {} {} ms after request {} got no answer ({}), "
                                  "while it could still land ({} ms)",
                                  describe(in), part, again.arrived,
                                  std::chrono::duration_cast<milliseconds>(clock(again) - clock(earlier)).count(),
                                  earlier.arrived, earlier.answer, m_rec.resend_after.count()));
            break;
          }
        }
      }
    }
    m_fig.requests += static_cast<int>(mine.size());
    // over a colleague's change
    const auto& t = m_rec.tickets.at(in.ticket);
    const std::string path = fmt::format("/issues/{}.json", in.ticket);
    for (const Logged* r : mine) {
      // logged time goes over nothing of anyone's
      if (r->method == "POST" && r->path == "/time_entries.json") continue;
      const std::uint64_t allowed = point(in, r->arrived);
      const auto run = run_of(r->arrived);
      // the program's last read of the ticket before the request, in its run
      std::uint64_t looked = 0;
      for (const auto& g : m_rec.requests) {
        if (g.method != "GET" || g.path != path || g.arrived >= r->arrived) continue;
        if (run && g.arrived > run->from) looked = std::max(looked, g.arrived);
      }
      for (const auto& c : t.journals) {
        if (c.user != FakeRedmine::k_colleague || c.applied <= allowed || c.applied >= r->arrived) continue;
        if (looked != 0 && c.applied > looked) continue;
        const auto* made = journal(r->journal);
        const bool replaced = made && std::ranges::any_of(c.details, [&](const FakeRedmine::Detail& cd) {
          return std::ranges::any_of(made->details, [&](const FakeRedmine::Detail& d) {
            return d.name == cd.name && d.old_value == cd.new_value;
          });
        });
        violation(in.step, replaced ? "colleague overwritten" : "sent over a colleague's change",
                  fmt::format("{}: request {} reached #{} after the colleague's journal {} (event {}), which came "
                              "after what the user allowed (event {}){}",
                              describe(in), r->arrived, in.ticket, c.id, c.applied, allowed,
                              looked ? fmt::format(" and which the program read at event {}", looked)
                                     : std::string(", with no read of the ticket in that run")));
        return;
      }
    }
  }

  // ---- What the user saw --------------------------------------------------------------

  // The rows the user saw: a hold "changed" had a colleague's journal behind
  // it, "the time may be logged" an unanswered request, and no row lists a
  // comment that went. The entry left at the end and a direct send's words
  // are weighed the same way.
  void glances(const Intent& in) {
    bool changed_seen = false, unreadable_seen = false, comment_seen = false;
    auto unreadable_said = [&](const char* where) {
      const auto posts = writes_of(in, "hours");
      const bool unanswered = std::ranges::any_of(posts, [](const Logged* r) { return r->answer == 0 || r->answer >= 500; });
      // a program that died under the hours' mark cannot tell whether its request went out
      const auto marks = m_rec.marks.find(in.k);
      const bool died = marks != m_rec.marks.end() &&
                        std::ranges::any_of(marks->second, [](const Mark& m) { return m.step == outbox::Step::hours; });
      if (!unanswered && !died) {
        violation(in.step, "told the time may be logged, though every request was answered",
                  fmt::format("{}: {} says the time may already be logged, but {}", describe(in), where,
                              posts.empty() ? "no request of it went out" : "every request of it was answered"));
      }
    };
    for (const Glance& g : m_rec.glances) {
      for (std::size_t i = 0; i < g.rows.size(); ++i) {
        const auto& row = g.rows[i];
        if (intent_number(row.subject) != in.k) continue;
        if (row.held && std::holds_alternative<outbox::Changed>(*row.held) && !changed_seen) {
          changed_seen = true;
          changed_hold(in, g.event, fmt::format(" in the waiting list at event {}", g.event).c_str());
        }
        const auto* unsure = row.held ? std::get_if<outbox::Unsure>(&*row.held) : nullptr;
        if (unsure && unsure->unreadable && !unreadable_seen) {
          unreadable_seen = true;
          unreadable_said("its row");
        }
        // the entry no longer carries the comment: the program knows it went
        const auto& entry = g.entries[i];
        if (in.note && row.text == *in.note && !comment_seen && entry.change && !entry.change->notes) {
          comment_seen = true;
          violation(in.step, "a row lists a comment already sent",
                    fmt::format("{}: the waiting list at event {} lists its comment, which went (its entry "
                                "holds only the rest)",
                                describe(in), g.event));
        }
      }
    }
    const outbox::Waiting* w = entry_of(in);
    const auto* unsure = w && w->held ? std::get_if<outbox::Unsure>(&*w->held) : nullptr;
    if (unsure && unsure->unreadable && !unreadable_seen) unreadable_said("its hold");
    if (in.told && in.told->hours_held && !unreadable_seen) unreadable_said("the direct send");
  }

  // ---- Tickets -----------------------------------------------------------------------

  void ticket(Id id, const FakeRedmine::Ticket& t) {
    // one order per ticket: no older word of the user's after a newer one
    int newest = 0;
    for (const auto& j : t.journals) {
      const Intent* in = intent_of(j);
      if (!in || discarded_in_flight(*in, j)) continue;
      if (in->k < newest) {
        violation(in->step, "order",
                  fmt::format("{} reached #{} as journal {} after intent {}", describe(*in), id, j.id, newest));
      }
      newest = std::max(newest, in->k);
    }
    // the fields end at the user's latest landed word, unless a colleague's
    // change came after it
    for (const char* name : {"status_id", "subject", "priority_id"}) {
      const FakeRedmine::Journal* last = nullptr;
      for (const auto& j : t.journals)
        if (std::ranges::any_of(j.details, [&](const auto& d) { return d.name == name; })) last = &j;
      if (!last || last->user != FakeRedmine::k_me) continue;
      const Intent* by = intent_of(*last);
      if (by && discarded_in_flight(*by, *last)) continue;
      int latest = 0;
      for (const auto& j : t.journals) {
        const Intent* in = intent_of(j);
        const bool sets = std::ranges::any_of(j.details, [&](const auto& d) { return d.name == name; });
        if (in && sets) latest = std::max(latest, in->k);
      }
      if (by && by->k != latest) {
        violation(by->step, "fields not at the latest word",
                  fmt::format("#{} ends with {} of intent {}, the user's latest landed word is intent {}", id, name,
                              by->k, latest));
      }
    }
  }

  // Whether ticket `id` has the draft's words and was made by the POST of a
  // draft the user discarded while it might still land: no look-up can tell
  // the two apart.
  bool twin_of_discarded(const Draft& d, Id id) const {
    const auto it = m_rec.tickets.find(id);
    if (it == m_rec.tickets.end() || it->second.subject != d.subject || it->second.description != d.description)
      return false;
    return std::ranges::any_of(m_rec.drafts, [&](const Draft& other) {
      return &other != &d && other.discarded && std::ranges::any_of(other.runs, [&](const Run& run) {
               return it->second.arrived > run.from && it->second.arrived < run.to;
             });
    });
  }

  // Creations: never twice, an answered id is the draft's own ticket (the one
  // its own POSTs made: drafts may share their words), a definite failure
  // only when its run made nothing, and a draft sent again after the faults
  // stopped ends created or offered.
  void drafts() {
    for (const Draft& d : m_rec.drafts) {
      std::vector<const FakeRedmine::Ticket*> made;
      for (const auto& [id, t] : m_rec.tickets) {
        if (t.author != FakeRedmine::k_me || t.arrived == 0) continue;
        if (std::ranges::any_of(d.runs, [&](const Run& run) { return t.arrived > run.from && t.arrived < run.to; }))
          made.push_back(&t);
      }
      if (made.size() > 1) {
        violation(d.step, "creation doubled", fmt::format("draft {} ({} sends) made {} tickets", d.j, d.sends, made.size()));
      }
      if (d.created && std::ranges::none_of(made, [&](const auto* t) { return t->id == *d.created; }) &&
          !twin_of_discarded(d, *d.created)) {
        violation(d.step, "creation claimed another ticket",
                  fmt::format("draft {} was answered with #{}, which is not its ticket", d.j, *d.created));
      }
      for (const Run& run : d.runs) {
        if (run.told != "failed") continue;
        for (const auto* t : made) {
          if (t->arrived > run.from && t->arrived < run.to) {
            violation(d.step, "creation told failed, yet made",
                      fmt::format("draft {} was told \"{}\", but its POST made #{}", d.j, run.text, t->id));
          }
        }
      }
      if (!d.settled) {
        violation(d.step, "creation stalled",
                  fmt::format("draft {} sent again after the faults stopped was told \"{}\"", d.j,
                              d.runs.empty() ? "" : d.runs.back().text));
      }
    }
  }

  const Record& m_rec;
  Figures& m_fig;
  std::map<int, std::size_t> m_waiting;  // intent -> its entry's index in the file
  std::map<Id, std::pair<Id, const FakeRedmine::Journal*>> m_journals;  // journal id -> its ticket and itself
};

}  // namespace qv_test::schedules
