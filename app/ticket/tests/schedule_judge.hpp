// The judge of a random schedule: once the faults stopped and time passed
// beyond the product's resend wait, every part of every change the user
// asked for is on the server exactly once, unless a fault injected on that
// change explains why not, and every hold names such a fault; the user's
// words were true; no colleague's change was overwritten; each ticket keeps
// the user's order; no draft made two tickets or was told it failed while it
// made one.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "ticket/tests/schedule_record.hpp"

namespace qv_test::schedules {

// The rules, each over the server's records and the outbox file at the end.
//  - doubled: a part on the server more than once (hours the user sent
//    anyway while the server would not show them excepted).
//  - lost: a part neither on the server, nor in outbox.json, nor told to the
//    user as not sent, nor in a direct send killed before it answered, nor
//    discarded by the user, nor a status the workflow refused silently.
//  - stalled: an entry still waiting to be sent, not behind a held entry of
//    its ticket.
//  - held without a fault: unsure with no unclear failure of its requests
//    or of the reads about its ticket (or about none) and no kill under its
//    mark, or held as unreadable while the server shows the user's time;
//    refused with neither a 422 of its own nor unclear failures.
//  - held changed for its own journal: a conflict hold for which the only
//    journals since the user looked are the entry's own.
//  - wrongly held: a landed part whose entry is held other than unsure
//    while all it still holds has landed; a conflict hold with no journal
//    on the ticket since the user looked.
//  - told not sent, yet landed: a direct send's words said no, the server has it.
//  - told not sent without a fault: a direct send refused while no fault met
//    any request of its program run, nothing of its ticket waited before it,
//    and its client did not give up on an answer.
//  - refused for a read: held or told refused while the server refused no
//    write of it (only a read can have refused it: time entries' 403).
//  - order: a journal of an older intent after one of a newer intent on
//    the same ticket (a request of an entry the user discarded while it
//    might still land excepted, here and in the two rules after next).
//  - colleague overwritten: a journal of the user replaced the value of a
//    colleague's change the user had not seen, by a request that reached
//    the server after that change.
//  - sent over a colleague's change after its mark: a part whose step was
//    marked at a kill reached the server by a request after a colleague's
//    change made since that kill, unless the user let it go.
//  - fields not at the latest word: the last change of a field is the
//    user's, but not of the newest intent whose change of it landed.
//  - creation doubled / claimed another ticket: a draft's own POSTs made
//    two tickets, or it was answered with a ticket its POSTs did not make
//    (unless a discarded draft of the same words made that one).
//  - creation told failed, yet made: a definite failure told for a run
//    whose POST made the draft's ticket.
//  - creation stalled: a draft the user sent again after the faults stopped
//    is neither created nor offered as a probable ticket.
//  - hours misplaced: the amount logged on another ticket or day.
class Judge {
 public:
  Judge(const Record& record, Figures& fig) : m_rec(record), m_fig(fig) {
    for (std::size_t i = 0; i < m_rec.outbox.size(); ++i) {
      int k = 0;
      if (std::sscanf(m_rec.outbox[i].subject.c_str(), "intent %d", &k) == 1) m_waiting[k] = i;
    }
  }

  void run() {
    for (const Intent& in : m_rec.intents) intent(in);
    marks();
    for (const auto& [id, t] : m_rec.tickets) ticket(id, t);
    drafts();
  }

 private:
  // ---- Faults by the change they met -----------------------------------------

  static bool unclear_write(const std::string& kind) {
    static const std::set<std::string> kinds = {"answer lost", "answer lost on a reused connection", "late commit",
                                                "late commit past the time-out", "write timed out", "502 on a write",
                                                "killed during a write"};
    return kinds.contains(kind);
  }
  static bool unclear_read(const std::string& kind) {
    static const std::set<std::string> kinds = {"502 on a read", "connection dropped on a read", "read timed out"};
    return kinds.contains(kind);
  }

  // Whether a request's body carries a part of the intent.
  static bool carries(const Intent& in, const std::string& body) {
    auto has = [&](const std::string& key_value) {
      for (auto at = body.find(key_value); at != std::string::npos; at = body.find(key_value, at + 1)) {
        const auto end = at + key_value.size();
        if (end >= body.size() || !std::isdigit(static_cast<unsigned char>(body[end]))) return true;
      }
      return false;
    };
    if (in.note && body.find(json::Value(*in.note).dump()) != std::string::npos) return true;
    if (in.subject && body.find(json::Value(*in.subject).dump()) != std::string::npos) return true;
    if (in.status && has(fmt::format("\"status_id\":{}", *in.status))) return true;
    if (in.priority && has(fmt::format("\"priority_id\":{}", *in.priority))) return true;
    return in.hours && has(fmt::format("\"hours\":{}", json::Value(*in.hours).dump())) &&
           has(fmt::format("\"issue_id\":{}", in.ticket));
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

  void violation(int step, const std::string& invariant, const std::string& detail) {
    ++m_fig.violations[invariant];
    m_fig.found.push_back({m_rec.seed, step, invariant, detail});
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
      const auto& t = m_rec.tickets.at(in.ticket);
      bool others = false, own = false;
      for (const auto& j : t.journals) {
        if (j.applied <= in.look) continue;
        (intent_of(j) == &in ? own : others) = true;
      }
      if (!others) {
        violation(in.step, own ? "held changed for its own journal" : "wrongly held",
                  fmt::format("{} held as changed, but {} since the user looked", what,
                              own ? "only its own journal came" : "nothing changed"));
      }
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
    if (refused_by_server(in)) return;
    if (!refused.kept.empty()) {
      // a field the server answered without applying: only a status the workflow refused silently does that
      if (!wrote(in, [](const std::string& k) { return k == "status refused silently"; })) {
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

  // A direct send's words for the change and for the hours.
  static std::pair<Words, Words> words(const Intent& in) {
    if (!in.told) return {};
    const Told& t = *in.told;
    switch (t.end) {
      case Told::End::sent: {
        Words change{!t.checking, false};
        Words hours;
        if (t.time_error) {
          hours.not_sent = true;
        } else if (!t.checking && !t.waiting && !t.hours_waiting) {
          hours.sent = true;
        }
        return {change, hours};
      }
      case Told::End::queued: return {};
      case Told::End::failed:
      case Told::End::not_sent: return {Words{false, true}, Words{false, true}};
    }
    return {};
  }

  // Whether a direct send told not sent had a reason: a fault met a request
  // of its run, the server refused it, its ticket's entries waited before it,
  // or its client gave up on an answer this machine was too busy to take in.
  bool told_with_reason(const Intent& in) const {
    if (refused_by_server(in) || in.behind) return true;
    if (in.told && in.told->error.find("Timeout was reached") != std::string::npos) return true;
    return std::ranges::any_of(m_rec.injected, [&](const Injected& f) { return f.event >= in.from && f.event <= in.to; });
  }

  // One part of an intent: how often it is on the server, whether the entry still holds it.
  struct Part {
    std::string name;
    int landed = 0;
    bool in_file = false;
    Words told;
    bool missing_explained = false;  // a status the workflow refused silently
  };

  void intent(const Intent& in) {
    const auto& t = m_rec.tickets.at(in.ticket);
    const outbox::Waiting* w = entry_of(in);
    if (w) entry(in, *w);
    const auto [change_words, hours_words] = words(in);
    // what a direct send told refused was refused by the server
    std::optional<std::string> refused_kind;
    if (!refused_by_server(in) && in.told && in.told->end == Told::End::failed && in.told->error_kind) {
      using Kind = qv_core::qv_client::ApiError::Kind;
      const auto kind = static_cast<Kind>(*in.told->error_kind);
      if (kind == Kind::Forbidden || kind == Kind::NotFound || kind == Kind::Refused) refused_kind = in.told->error;
    }

    std::vector<Part> parts;
    auto journals_with = [&](auto&& match) {
      int n = 0;
      for (const auto& j : t.journals)
        if (j.user == FakeRedmine::k_me && match(j)) ++n;
      return n;
    };
    const std::optional<qv_core::model::IssueChange> change = w ? w->change : std::nullopt;
    if (in.note) {
      const int n = journals_with([&](const FakeRedmine::Journal& j) { return j.notes == *in.note; });
      parts.push_back({"note", n, change && change->notes, change_words});
    }
    auto field = [&](const char* name, const std::string& value, bool in_file, bool explained) {
      // each intent's values are its own, so every application shows as a
      // detail; one sent again over the same value leaves none and does no harm
      const int n = journals_with([&](const FakeRedmine::Journal& j) {
        return std::ranges::any_of(j.details, [&](const FakeRedmine::Detail& d) {
          return d.name == name && d.new_value == value;
        });
      });
      parts.push_back({name, n, in_file, change_words, explained});
    };
    if (in.status) {
      const bool refused_silently = wrote(in, [](const std::string& k) { return k == "status refused silently"; });
      field("status_id", std::to_string(*in.status), change && change->status_id, refused_silently);
    }
    if (in.subject) field("subject", *in.subject, change && change->subject, false);
    if (in.priority) field("priority_id", std::to_string(*in.priority), change && change->priority_id, false);
    if (in.hours) {
      int n = 0;
      const std::string day = dates::format_date(dates::local_date(in.queued_at));
      for (const auto& e : m_rec.entries) {
        if (e.user != FakeRedmine::k_me || std::abs(e.hours - *in.hours) > 0.001) continue;
        if (e.issue != in.ticket || e.spent_on != day) {
          violation(in.step, "hours misplaced",
                    fmt::format("{}: logged on #{} {} instead of #{} {}", describe(in), e.issue, e.spent_on, in.ticket, day));
        }
        ++n;
      }
      parts.push_back({"hours", n, w && w->hours.has_value(), hours_words});
    }
    // a hold that keeps only what is already on the server holds nothing the
    // user must decide on (a change lands in part when the workflow refuses a status)
    const bool all_held_landed =
        std::ranges::all_of(parts, [](const Part& p) { return !p.in_file || p.landed > 0; }) &&
        !(in.released_unreadable && in.hours);
    for (const Part& p : parts) part(in, w, p, all_held_landed, refused_kind);
  }

  // One part of an intent, by the rules above.
  void part(const Intent& in, const outbox::Waiting* w, const Part& p, bool all_held_landed,
            const std::optional<std::string>& refused_kind) {
    const auto& [name, landed, in_file, told, missing_explained] = p;
    const std::string what = fmt::format("{}: {}", describe(in), name);
    if (landed > 0) m_fig.applied += 1;
    if (landed > 1) {
      if (name == "hours" && in.released_unreadable) return;
      violation(in.step, "doubled", fmt::format("{} is on the server {} times", what, landed));
      return;
    }
    if (landed == 1) {
      if (in_file && all_held_landed && w->held && !std::holds_alternative<outbox::Unsure>(*w->held)) {
        violation(in.step, "wrongly held",
                  fmt::format("{} landed, yet its entry is held {}", what, json::dump(outbox::held_to_json(*w->held))));
      }
      if (told.not_sent) {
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
    if (in_file) {
      ++m_fig.held;
      return;
    }
    if (in.discarded) {
      ++m_fig.discarded;
      return;
    }
    if (missing_explained) {
      ++m_fig.refused_silently;
      return;
    }
    if (told.not_sent && refused_kind) {
      violation(in.step, "refused for a read",
                fmt::format("{} told refused ({}) though the server takes the write", what, *refused_kind));
      return;
    }
    if (told.not_sent) {
      if (told_with_reason(in)) {
        ++m_fig.told;
      } else {
        violation(in.step, "told not sent without a fault", fmt::format("{} (told \"{}\")", what, in.told->error));
      }
      return;
    }
    if (in.killed) {
      ++m_fig.dropped_by_kill;
      return;
    }
    violation(in.step, "lost",
              fmt::format("{} is neither on the server nor in the outbox{}", what, told.sent ? " (told sent)" : ""));
  }

  // A marked request is sent again only when no colleague changed the ticket
  // since the mark: their change is a conflict like any other, unless the user
  // let the entry go.
  void marks() {
    for (const auto& [k, marks] : m_rec.marks) {
      const Intent& in = m_rec.intents.at(static_cast<std::size_t>(k - 1));
      const auto& t = m_rec.tickets.at(in.ticket);
      for (const auto& mark : marks) {
        for (const auto& c : t.journals) {
          if (c.user != FakeRedmine::k_colleague || c.arrived < mark.event) continue;
          // the user let it go: a colleague's change is no conflict for it any
          // more; hours the server would not show went again on the user's word alone
          if (in.released || (in.released_unreadable && mark.step == outbox::Step::hours)) continue;
          std::optional<std::uint64_t> after;
          if (mark.step == outbox::Step::change) {
            for (const auto& j : t.journals)
              if (j.user == FakeRedmine::k_me && j.arrived > c.arrived && intent_of(j) == &in) after = j.arrived;
          } else {
            for (const auto& e : m_rec.entries)
              if (e.user == FakeRedmine::k_me && e.issue == in.ticket && in.hours &&
                  std::abs(e.hours - *in.hours) < 0.001 && e.arrived > c.arrived) {
                after = e.arrived;
              }
          }
          if (after) {
            violation(in.step, "sent over a colleague's change after its mark",
                      fmt::format("{}: its {} was marked by event {}, the colleague's journal {} came at event {}, "
                                  "and it reached the server at event {}",
                                  describe(in), mark.step == outbox::Step::change ? "change" : "hours", mark.event, c.id,
                                  c.arrived, *after));
            break;
          }
        }
      }
    }
  }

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
    // a colleague's field change the user had not seen is never overwritten
    // by a request that reached the server after it
    for (const auto& c : t.journals) {
      if (c.user != FakeRedmine::k_colleague) continue;
      for (const auto& cd : c.details) {
        for (const auto& j : t.journals) {
          if (j.user != FakeRedmine::k_me || j.id < c.id || j.arrived < c.arrived) continue;
          const Intent* in = intent_of(j);
          if (!in || in->look > c.arrived || discarded_in_flight(*in, j)) continue;
          // it replaced the colleague's value itself, not a later one
          const bool replaced = std::ranges::any_of(j.details, [&](const FakeRedmine::Detail& d) {
            return d.name == cd.name && d.old_value == cd.new_value;
          });
          if (replaced) {
            violation(in->step, "colleague overwritten",
                      fmt::format("{} set {} of #{} over the colleague's journal {} it had not seen", describe(*in),
                                  cd.name, id, c.id));
          }
        }
      }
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
};

}  // namespace qv_test::schedules
