// The send round and the direct send: the sender reads, sends, stamps and
// stores; what to do with an entry is decided in decide.cpp.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "outbox/decide.hpp"
#include "outbox/outbox.hpp"
#include "outbox/outbox_lookups.hpp"
#include "outbox/outbox_record.hpp"

namespace qv_core::outbox {

using detail::logger;

namespace {

// A failure after which the request may still have landed: what `step` holds as unsure.
bool unclear(const ApiError& error) {
  const auto outcome = step(error);
  const auto* hold = std::get_if<Hold>(&outcome);
  return hold && std::holds_alternative<Unsure>(hold->held);
}

bool has_fields(const model::IssueChange& change) { return qv_client::without_comment(change) != model::IssueChange{}; }

}  // namespace

StepOutcome step(const ApiError& error) {
  using Kind = ApiError::Kind;
  switch (error.kind) {
    case Kind::ApiKeyRejected:
    case Kind::Forbidden:
    case Kind::NotFound:
    case Kind::TooLarge:
    case Kind::Refused:
      return Hold{Refused{error.text()}};
    case Kind::ServerStatus:
    case Kind::Network:
    case Kind::Unexpected:
    case Kind::AnswerTooLarge:
      return Hold{Unsure{}};
    case Kind::Unreachable:
      return Stop{};
  }
  return Hold{Unsure{}};  // not reached: every kind is listed
}

namespace detail {

// The steps of sending entries, shared by the round and the direct send. An
// entry goes oldest first: a held entry blocks its ticket for the round; the
// entry is read again from the file (matched by id and queued time) before
// each step, the ticket read, and the step decided. Before a request the
// mark is on disk with the point the decision left; after it, its answer is
// stamped: a refusal holds and keeps the mark as answered; an unclear failure
// is looked for at once and otherwise counts against the entry, which after
// `k_max_failures` rounds is held; an unreachable server stops the round and
// a first request's mark goes. A change answered 2xx whose fields the server
// may have kept is read once more and decided as taken. When the change is
// through, the hours go the same way, then the entry is removed.
class Sender {
 public:
  enum class Went { done, next, stop };
  // How the last entry's steps ended, for the direct send.
  enum class Ended { done, stopped, refused, unclear, changed, unreadable };
  struct Last {
    Ended ended = Ended::done;
    Step step = Step::change;
    bool change_sent = false;
    std::optional<ApiError> error;
    bool comment_sent = false;  // the change's comment is on the server, its rest is not
    bool taken = false;         // the server took the change's request; what is left of it is held
    std::optional<Held> held;   // the hold it ended with

    void end(Ended how, Step at, std::optional<ApiError> why = std::nullopt) {
      ended = how;
      step = at;
      error = std::move(why);
    }
  };

  Sender(Outbox& box, QvClient& client, const LogTime& log_time, const StillCurrent& still_current)
      : m_box(box), m_client(client), m_log_time(log_time), m_still_current(still_current) {}

  RoundResult result;
  Last last;

  // Whether an entry of the ticket did not finish: later ones wait behind it.
  bool blocked(Id issue) const { return m_blocked.contains(issue); }

  Went entry(const Waiting& listed) {
    last = Last{};
    if (m_blocked.contains(listed.issue_id)) return Went::next;
    if (listed.held) {
      m_blocked.insert(listed.issue_id);
      return Went::next;
    }
    const EntryKey key = key_of(listed);
    // the user may have discarded it, a clear may have given its id to a new
    // entry, and an earlier entry's progress may have changed it
    auto fresh = reread(key);
    if (!fresh) return Went::next;

    // a change mark left without its change (an older version's file) goes with the progress too
    if (fresh->change || (fresh->sending && fresh->sending->step == Step::change)) {
      if (!(fresh->change && m_box.applied(key))) {
        const Went went = change_step(*fresh);
        if (went != Went::done) return went;
      }
      // the server has it, whatever the file can still be told
      last.change_sent = true;
      // the hours' mark must never stand in for a change still in the file
      if (!progress(*fresh)) return stopped(Step::change, std::nullopt);
      fresh = reread(key);
      if (!fresh) return Went::next;
    }
    last.change_sent = true;

    if (fresh->hours && !m_box.hours_logged(key)) {
      const Went went = hours_step(*fresh);
      if (went != Went::done) return went;
      std::lock_guard lock(m_box.m_applied_mutex);
      m_box.m_hours_logged.insert(key);
    }

    // the hours and the entry go in one edit: nothing is left to send twice
    m_box.save(fresh->id, [&](Stored& s) { std::erase_if(s.items, same_entry(key)); });
    result.changed = true;
    if (std::ranges::find(result.sent, fresh->issue_id) == result.sent.end()) result.sent.push_back(fresh->issue_id);
    return Went::done;
  }

 private:
  bool current() const { return !m_still_current || m_still_current(); }

  // The entry as the file holds it now; none when it is gone or held.
  std::optional<Waiting> reread(const EntryKey& key) const {
    auto items = m_box.list();
    const auto it = std::ranges::find_if(items, [&](const Waiting& w) { return key_of(w) == key && !w.held; });
    if (it == items.end()) return std::nullopt;
    return std::move(*it);
  }

  // The signed-in user's id, read once a round.
  std::expected<Id, ApiError> me() {
    if (m_me) return *m_me;
    auto user = m_client.current_user();
    if (!user) return std::unexpected(std::move(user.error()));
    m_me = user->id;
    return *m_me;
  }

  // What the step is decided on: the ticket, who the user is when that tells,
  // and for the hours the user's entries of their day.
  std::expected<Read, ApiError> read(const Waiting& w, Step step) {
    auto ticket = ticket_read(m_client, w.issue_id);
    if (!ticket) return std::unexpected(std::move(ticket.error()));
    Read out;
    out.ticket = std::move(ticket->issue);
    out.shows_time = ticket->shows_time;
    if (step == Step::hours || needs_user(w, step, out.ticket)) {
      auto user = me();
      if (!user) return std::unexpected(std::move(user.error()));
      out.me = *user;
    }
    if (step == Step::hours) {
      const bool marked = w.sending && w.sending->step == Step::hours;
      // a role may log time without seeing it: that never keeps the hours from going out
      if (marked ? !w.sending->blind : out.shows_time) {
        auto logged = user_entries(m_client, w.issue_id, dates::local_date(w.queued_at), out.me);
        if (logged) {
          out.logged = std::move(*logged);
        } else if (!refused_read(logged.error())) {
          return std::unexpected(std::move(logged.error()));
        }
      }
    }
    out.now = dates::now();
    return out;
  }

  // Leaves in `w` the mark and point it went under.
  Went change_step(Waiting& w) {
    bool answered = false;   // the last request was answered 2xx: decided as taken
    bool looked = false;     // the last request's answer was lost: looked for once at once
    std::optional<ApiError> lost;
    std::optional<Sending> before;
    for (;;) {
      if (!current()) return stopped(Step::change, std::nullopt);
      auto r = read(w, Step::change);
      if (!r && answered) {
        // the server took it; whether it kept a field the next round reads,
        // under the mark that says so
        logger()->warn("#{} of the outbox: reading the ticket after the change failed: {}", w.id, r.error().text());
        m_blocked.insert(w.issue_id);
        last.change_sent = true;
        last.end(Ended::stopped, Step::change);
        return std::holds_alternative<Stop>(outbox::step(r.error())) || r.error().kind == ApiError::Kind::Network
                   ? Went::stop
                   : Went::next;
      }
      if (!r) {
        // the answer is lost and the look failed too: the request stands as unclear
        if (lost) return request_failed(w, Step::change, *lost, before);
        return read_failed(w, Step::change, r.error());
      }
      const Decision d = decide_change(w, *r, m_box.resend_after, answered);
      const Id top = qv_client::last_journal(r->ticket);
      if (!lost && !answered && !reread(key_of(w))) return Went::next;  // gone while the ticket was read
      if (d.comment_landed) last.comment_sent = true;
      if (d.taken) last.taken = true;
      switch (d.then) {
        case Then::done:
          if (answered || lost) logger()->info("#{} of the outbox: the change is on the server", w.id);
          note_applied(w);
          w.sending = d.mark;
          return Went::done;
        case Then::hold:
          return held(w, d, top, Step::change);
        case Then::look_again:
          if (lost) return request_failed(w, Step::change, *lost, before);
          return look_again(w, Step::change);
        case Then::send:
          // a look, not a second request: the lost one stands as unclear
          if (lost) return request_failed(w, Step::change, *lost, before);
          break;
      }
      if (!current()) return stopped(Step::change, std::nullopt);
      before = w.sending;
      if (!store_mark(w, d)) return stopped(Step::change, std::nullopt);
      w.sending = d.mark;
      w.point = d.point;
      if (d.left) w.change = d.left;
      const bool fields = has_fields(d.change);
      auto sent = m_client.put_issue(w.issue_id, d.change);
      if (sent) {
        // the server may have answered without applying a field: one look
        if (!fields) {
          note_applied(w);
          return Went::done;
        }
        // a kill before the look must not send it again: the server took it
        answered = true;
        lost.reset();
        if (w.sending) {
          w.sending->taken = true;
          w.sending->answered = true;
          m_box.save(w.id, [&](Stored& s) {
            auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
            if (it != s.items.end() && it->sending) it->sending = w.sending;
          });
        }
        continue;
      }
      if (!unclear(sent.error()) || looked) return request_failed(w, Step::change, sent.error(), before);
      // the answer may be all that was lost: look at once
      looked = true;
      lost = sent.error();
    }
  }

  Went hours_step(Waiting w) {
    bool looked = false;
    std::optional<ApiError> lost;
    std::optional<Sending> before;
    const dates::Date day = dates::local_date(w.queued_at);
    for (;;) {
      if (!current()) return stopped(Step::hours, std::nullopt);
      auto r = read(w, Step::hours);
      if (!r) {
        if (lost) return request_failed(w, Step::hours, *lost, before);
        return read_failed(w, Step::hours, r.error());
      }
      const Decision d = decide_hours(w, *r, m_box.resend_after);
      const Id top = qv_client::last_journal(r->ticket);
      switch (d.then) {
        case Then::done:
          return Went::done;
        case Then::hold:
          if (d.held && std::holds_alternative<Unsure>(*d.held) && std::get<Unsure>(*d.held).unreadable) {
            logger()->warn("#{} of the outbox: the time may have been logged, but the server does not show it", w.id);
            held(w, d, top, Step::hours);
            last.end(Ended::unreadable, Step::hours);
            return Went::next;
          }
          return held(w, d, top, Step::hours);
        case Then::look_again:
          if (lost) return request_failed(w, Step::hours, *lost, before);
          return look_again(w, Step::hours);
        case Then::send:
          if (lost) return request_failed(w, Step::hours, *lost, before);
          break;
      }
      if (!current()) return stopped(Step::hours, std::nullopt);
      before = w.sending;
      if (!store_mark(w, d)) return stopped(Step::hours, std::nullopt);
      w.sending = d.mark;
      w.point = d.point;
      auto logged = m_log_time(m_client, w.issue_id, *w.hours, day);
      if (logged) return Went::done;
      if (!logged.error().sent) {
        // a read the log needs first failed: nothing went out, the mark is as before
        m_box.save(w.id, [&](Stored& s) {
          auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
          if (it != s.items.end()) it->sending = before;
        });
        w.sending = before;
        return read_failed(w, Step::hours, logged.error().error);
      }
      if (!unclear(logged.error().error) || looked) return request_failed(w, Step::hours, logged.error().error, before);
      looked = true;
      lost = logged.error().error;
    }
  }

  void note_applied(const Waiting& w) {
    std::lock_guard lock(m_box.m_applied_mutex);
    m_box.m_applied.insert(key_of(w));
  }

  // A marked request not found that may still be on its way: looked for again next round.
  Went look_again(const Waiting& w, Step step) {
    logger()->info("#{} of the outbox may still be on its way; it is looked for again before anything is sent",
                   w.id);
    m_blocked.insert(w.issue_id);
    last.end(Ended::unclear, step);
    return Went::next;
  }

  // The mark (a new one only where none is, or the entry's own stamped again)
  // and the point the decision left are on disk before the request goes out,
  // or it is not made.
  bool store_mark(const Waiting& w, const Decision& d) {
    auto r = update(m_box.m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end() || it->held || (d.new_mark && it->sending)) return false;
      if (!d.new_mark && !it->sending) return false;
      it->sending = d.mark;
      it->point = d.point;
      if (d.left) it->change = d.left;
      return true;
    });
    if (!r) logger()->error("saving the outbox before #{} failed: {}", w.id, r.error().text());
    return r && *r;
  }

  // After the change went through: this change, its mark and its failures
  // dropped; the hours follow it, their point the next read. False when it
  // could not be saved (logged).
  bool progress(const Waiting& entry) {
    const EntryKey key = key_of(entry);
    const std::optional<Sending> mark =
        entry.sending && entry.sending->step == Step::change ? entry.sending : std::nullopt;
    auto r = update(m_box.m_dir, [&](Stored& s) {
      for (auto& w : s.items) {
        if (key_of(w) == key) {
          w.change.reset();
          if (w.sending && w.sending->step == Step::change) w.sending.reset();
          w.failures = 0;
          w.point = Point{};
        } else if (w.issue_id == entry.issue_id) {
          // one that saw the ticket as it was read before this change saw its
          // journals up to then; our own change moves its "updated_on" on
          if (mark && mark->after && mark->updated && !w.point.journal && w.point.updated == mark->updated) {
            w.point = Point{mark->after, std::nullopt};
          }
        }
      }
    });
    if (!r) logger()->error("saving the outbox after #{} failed: {}", entry.id, r.error().text());
    return r.has_value();
  }

  // The hold the decision gave, with what of the change is left, its point,
  // the ticket as it was read and the mark as it stays, in one edit.
  Went held(const Waiting& w, const Decision& d, Id top, Step at) {
    const Held why = *d.held;
    logger()->info("#{} of the outbox is held for the user: {}", w.id, json::dump(held_to_json(why)));
    m_box.save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return;
      if (d.left) it->change = d.left;
      it->point = d.point;
      it->sending = d.mark;
      it->held = why;
      it->held_at = top;
      it->failures = 0;
    });
    result.changed = true;
    m_blocked.insert(w.issue_id);
    last.held = why;
    if (std::holds_alternative<Changed>(why)) {
      last.end(Ended::changed, at);
    } else {
      last.end(Ended::refused, at);
    }
    return Went::next;
  }

  // A hold for the round's own reasons (a refusal, too many failures). With
  // `answered`, the request under the mark was refused: the mark says so in
  // the same edit, so a kill never leaves it answered and not held.
  void hold_for(const Waiting& w, Held why, bool answered = false) {
    logger()->info("#{} of the outbox is held for the user: {}", w.id, json::dump(held_to_json(why)));
    m_box.save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return;
      if (answered && it->sending) it->sending->answered = !it->sending->lost;
      it->held = why;
      it->failures = 0;
    });
    result.changed = true;
    m_blocked.insert(w.issue_id);
    last.held = why;
  }

  Went stopped(Step step, std::optional<ApiError> error) {
    last.end(Ended::stopped, step, std::move(error));
    return Went::stop;
  }

  // One more unclear failure of the entry: held once there were too many,
  // else its ticket waits for the next round. True when it is now held.
  bool count_failure(const Waiting& w, const ApiError& error, Held when_held) {
    std::uint32_t failures = 0;
    m_box.save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return;
      failures = ++it->failures;
      if (failures >= k_max_failures) {
        it->held = std::move(when_held);
        it->failures = 0;
      }
    });
    m_blocked.insert(w.issue_id);
    if (failures < k_max_failures) {
      logger()->warn("#{} of the outbox waits for the next round: {}", w.id, error.text());
      return false;
    }
    logger()->warn("#{} of the outbox is held after {} failed rounds: {}", w.id, failures, error.text());
    result.changed = true;
    return true;
  }

  // A read before or instead of a request failed (a look-up, the ticket
  // before a request): nothing went out. A refusal holds and keeps any mark,
  // so letting it go looks again; an unclear failure counts; a server that
  // cannot be reached, or one that stopped answering, stops the round.
  Went read_failed(const Waiting& w, Step step, const ApiError& error) {
    const auto outcome = outbox::step(error);
    if (std::holds_alternative<Stop>(outcome)) return stopped(step, error);
    if (!unclear(error)) {
      hold_for(w, std::get<Hold>(outcome).held);
      last.end(Ended::refused, step, error);
      return Went::next;
    }
    const Held when_held = w.sending ? Held{Unsure{}} : Held{Refused{error.text()}};
    count_failure(w, error, when_held);
    // only a look-up for a marked request leaves it open whether something landed
    last.end(w.sending ? Ended::unclear : Ended::stopped, step, error);
    return error.kind == ApiError::Kind::Network ? Went::stop : Went::next;
  }

  // The request itself failed; `before` is the mark it had before this
  // request. Unreachable: nothing went out, so the mark is as before (none
  // for a first request). Refused: this request did not land; the mark stays,
  // answered unless an earlier request under it went unanswered. Unclear: it
  // may have landed; the mark stays for the next round's look-up.
  Went request_failed(const Waiting& w, Step step, const ApiError& error, const std::optional<Sending>& before) {
    const auto outcome = outbox::step(error);
    if (std::holds_alternative<Stop>(outcome)) {
      // a taken request's mark names what landed: it stays
      if (!last.taken) {
        m_box.save(w.id, [&](Stored& s) {
          auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
          if (it != s.items.end()) it->sending = before;
        });
      }
      return stopped(step, error);
    }
    if (!unclear(error)) {
      hold_for(w, std::get<Hold>(outcome).held, true);
      last.end(Ended::refused, step, error);
      return Went::next;
    }
    count_failure(w, error, Held{Unsure{}});
    last.end(Ended::unclear, step, error);
    return Went::next;
  }

  Outbox& m_box;
  QvClient& m_client;
  const LogTime& m_log_time;
  const StillCurrent& m_still_current;
  std::set<Id> m_blocked;
  std::optional<Id> m_me;
};

}  // namespace detail

RoundResult Outbox::send(QvClient& client, const LogTime& log_time, const StillCurrent& still_current) {
  RoundResult result;
  if (busy.exchange(true)) return result;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release_busy{busy};
  // another instance on this folder may be sending: it finishes its round
  auto lock = shared::try_locked(m_dir, shared::k_sender_lock, std::chrono::milliseconds(0));
  if (!lock) {
    logger()->error("the outbox's sender lock failed: {}", lock.error().text());
    return result;
  }
  if (!*lock) return result;

  detail::Sender sender(*this, client, log_time, still_current);
  sender.result.ran = true;
  for (const Waiting& listed : list()) {
    if (sender.entry(listed) == detail::Sender::Went::stop) break;
  }
  return std::move(sender.result);
}

DirectResult Outbox::send_now(QvClient& client, const LogTime& log_time, New entry, bool may_wait,
                              std::chrono::milliseconds lock_wait, const StillCurrent& still_current) {
  using Ended = detail::Sender::Ended;
  using Went = detail::Sender::Went;
  DirectResult out;
  auto lock = shared::try_locked(m_dir, shared::k_sender_lock, lock_wait);
  if (!lock) return DirectResult{Direct::not_saved, false, std::nullopt, lock.error().text()};
  if (!*lock) {
    if (!may_wait) return DirectResult{Direct::busy, false, std::nullopt, std::nullopt};
    auto added = add(std::move(entry));
    if (!added) return DirectResult{Direct::not_saved, false, std::nullopt, added.error().text()};
    return DirectResult{Direct::queued, false, std::nullopt, std::nullopt, true, Wait::sender};
  }
  const bool had_change = entry.change.has_value();
  const bool had_hours = entry.hours.has_value();
  auto added = add(std::move(entry));
  if (!added) return DirectResult{Direct::not_saved, false, std::nullopt, added.error().text()};
  const Waiting& w = *added;
  auto drop = [&] {
    auto r = discard(w.id, w.queued_at);
    if (!r) logger()->error("removing #{} from the outbox failed: {}", w.id, r.error().text());
    return r.has_value();
  };

  detail::Sender sender(*this, client, log_time, still_current);
  // the ticket's changes waiting from before go first, in order: a newer word
  // of the user's never reaches the server before an older one
  bool behind = false;
  for (const Waiting& earlier : list()) {
    if (key_of(earlier) == key_of(w)) break;
    if (earlier.issue_id != w.issue_id) continue;
    if (sender.entry(earlier) == Went::stop || sender.blocked(w.issue_id)) {
      behind = true;
      break;
    }
  }
  out.outbox_changed = sender.result.changed;
  if (behind) {
    if (may_wait) {
      out.end = Direct::queued;
      out.wait = Wait::earlier;
      out.waiting = true;
      return out;
    }
    if (!drop()) {
      out.end = Direct::queued;
      out.wait = Wait::saving;
      out.waiting = true;
      return out;
    }
    out.end = Direct::blocked;
    return out;
  }

  const auto went = sender.entry(w);
  const auto& last = sender.last;
  out.change_sent = had_change && last.change_sent;
  out.error = last.error;
  if (went == Went::done) {
    out.end = Direct::sent;
    return out;
  }
  if ((last.comment_sent || last.taken) && last.ended != Ended::unclear && last.step == Step::change) {
    // the server took the change: its comment is on the server, so the reply
    // is sent; the rest stays in the outbox as a round leaves it, held when
    // refused or kept, else for the next round
    out.end = Direct::sent;
    out.change_sent = true;
    out.waiting = true;
    out.hours_waiting = had_hours;
    out.outbox_changed = true;
    out.rest_held = last.ended == Ended::refused || last.ended == Ended::changed;
    if (out.rest_held) out.rest_hold = last.held;
    return out;
  }
  switch (last.ended) {
    case Ended::done:  // not reached: a finished entry is done
    case Ended::unclear:
      out.end = Direct::checking;
      out.waiting = true;
      return out;
    case Ended::unreadable:
      // the hours wait for the user's word in the outbox
      out.end = out.change_sent ? Direct::sent : Direct::queued;
      out.wait = Wait::held;
      out.waiting = true;
      out.hours_waiting = true;
      out.outbox_changed = true;
      return out;
    case Ended::changed:
      // someone else changed the ticket since the window showed it: nothing
      // went; it waits for the user's word, or without a queue is handed back
      out.end = Direct::changed;
      if (may_wait) {
        out.waiting = true;
        out.outbox_changed = true;
      } else if (!drop()) {
        out.waiting = true;
      }
      return out;
    case Ended::refused:
      drop();
      out.end = out.change_sent ? Direct::sent : Direct::refused;
      return out;
    case Ended::stopped:
      if (!last.error) {
        // a mark or the progress could not be saved: the entry is in the file
        // and the round finishes it; what went out was sent
        out.waiting = true;
        out.hours_waiting = out.change_sent && had_hours;
        if (out.change_sent) {
          out.end = Direct::sent;
        } else {
          out.end = Direct::queued;
          out.wait = Wait::saving;
        }
        return out;
      }
      if (may_wait) {
        out.waiting = true;
        out.hours_waiting = out.change_sent && had_hours;
        out.end = out.change_sent ? Direct::sent : Direct::queued;
        return out;
      }
      drop();
      out.end = out.change_sent ? Direct::sent : Direct::refused;
      return out;
  }
  return out;
}

}  // namespace qv_core::outbox
