// The send round and the direct send: the steps of sending entries.
#include <algorithm>
#include <chrono>
#include <map>

#include "outbox/outbox.hpp"
#include "outbox/outbox_lookups.hpp"
#include "outbox/outbox_record.hpp"
#include "outbox/outbox_views.hpp"

namespace qv_core::outbox {

using detail::logger;

namespace {

// A failure after which the request may still have landed: what `step` holds as unsure.
bool unclear(const ApiError& error) {
  const auto outcome = step(error);
  const auto* hold = std::get_if<Hold>(&outcome);
  return hold && std::holds_alternative<Unsure>(hold->held);
}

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
// entry goes oldest first:
//  1. held entries block their ticket for the round;
//  2. the entry is read again from the file, matched by id and queued time:
//     an earlier entry's progress may have checked it;
//  3. an unmarked entry is checked against the ticket unless the caller skips
//     it: a changed "updated_on" holds it, or, when it is checked for the
//     user's own change, anyone else's journal since that change;
//  4. the change: a marked request is looked for on the server first, in the
//     user's journals newer than the mark's "after": the comment by its text,
//     the fields by the details; what landed is not sent again. A comment
//     found is the journal of the request that carried the other fields:
//     those it left as they were, and the ticket does not show, the server
//     answered without applying; they are held, named, for the user's word and
//     never sent again by themselves. What is not there is held when anyone
//     else wrote since the mark, or the user set a field it sends to another
//     value (an older word never goes over a newer one); a request whose
//     answer never came is only looked for until `resend_after` has passed
//     since its mark, then the rest goes again under the same mark.
//     Unmarked, the ticket's highest journal id is noted in a new mark
//     (flushed), the change goes out, and the progress is saved: the ticket's
//     entries checked, this change and the mark dropped;
//  5. the hours the same way, logged on the day the change was queued, the
//     mark naming the user's highest time entry on that ticket and day and the
//     ticket's highest journal. A server that will not show the user's time
//     gives a blind mark; a lost answer that no look-up can settle is held as
//     unreadable and never sent again by itself;
//  6. the entry is removed.
// A server that cannot be reached stops, and so does a mark or progress that
// cannot be saved. A refusal holds and keeps the mark; an unclear failure
// counts against the entry and blocks its ticket, and after `k_max_failures`
// rounds holds it. A comment the update found after a lost answer is cut from
// the entry whatever becomes of the rest, and the entry keeps the mark of the
// request that landed. Entries are only ever addressed by (id, queued time).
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

    // How the entry's steps ended; what of it reached the server stays said.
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

  Went entry(const Waiting& listed, bool skip_check) {
    last = Last{};
    if (m_blocked.contains(listed.issue_id)) return Went::next;
    if (listed.held) {
      m_blocked.insert(listed.issue_id);
      return Went::next;
    }
    // the user may have discarded it, a clear may have given its id to a new
    // entry, and an earlier entry's progress may have checked it
    const EntryKey key = key_of(listed);
    auto fresh = reread(key);
    if (!fresh) return Went::next;
    // checked because the user's own change went first: a colleague's since then still counts
    const bool recheck = fresh->checked && fresh->known && !fresh->released;
    const bool check = !fresh->sending && !skip_check && (!fresh->checked || recheck);
    if (check) {
      if (!current()) return stopped(Step::change, std::nullopt);
      auto ticket = m_client.issue_with_journals(listed.issue_id);
      if (!ticket) return read_failed(*fresh, Step::change, ticket.error());
      std::optional<Id> user;
      if (recheck) {
        auto read = me();
        if (!read) return read_failed(*fresh, Step::change, read.error());
        user = *read;
      }
      // what the user saw is never a conflict: a checked entry may have been
      // queued after the colleague's journal that came since the user's own change
      const bool moved = fresh->seen != ticket->updated_on;
      const bool changed = recheck ? moved && others_after(*ticket, *user, *fresh->known) : fresh->seen && moved;
      if (changed) {
        hold(*fresh, Changed{}, false);
        last.ended = Ended::changed;
        return Went::next;
      }
      m_fresh[listed.issue_id] = qv_client::last_journal(*ticket);
      // it may have gone while the ticket was read
      fresh = reread(key);
      if (!fresh) return Went::next;
    }
    const Waiting& entry = *fresh;

    // a change mark left without its change (an older version's file) goes with the progress too
    if (entry.change || (entry.sending && entry.sending->step == Step::change)) {
      if (entry.change && !m_box.applied(key)) {
        const Went went = change(entry);
        if (went != Went::done) return went;
        std::lock_guard lock(m_box.m_applied_mutex);
        m_box.m_applied.insert(key);
      }
      // the server has it, whatever the file can still be told
      last.change_sent = true;
      // the hours' mark must never stand in for a change still in the file
      if (!progress(entry)) return stopped(Step::change, std::nullopt);
    }
    last.change_sent = true;

    if (entry.hours && !m_box.hours_logged(key)) {
      const Went went = hours(entry);
      if (went != Went::done) return went;
      std::lock_guard lock(m_box.m_applied_mutex);
      m_box.m_hours_logged.insert(key);
    }

    // the hours and the entry go in one edit: nothing is left to send twice
    m_box.save(entry.id, [&](Stored& s) { std::erase_if(s.items, same_entry(key)); });
    result.changed = true;
    if (std::ranges::find(result.sent, entry.issue_id) == result.sent.end()) result.sent.push_back(entry.issue_id);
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

  // Whether a request under `mark` can no longer land by itself.
  bool over(const Sending& mark) const { return mark.answered || dates::now() >= mark.since + m_box.resend_after; }

  // A marked request not found that may still be on its way: looked for again next round.
  Went look_again(const Waiting& w, Step step) {
    logger()->info("#{} of the outbox may still be on its way; it is looked for again before anything is sent",
                   w.id);
    m_blocked.insert(w.issue_id);
    last.end(Ended::unclear, step);
    return Went::next;
  }

  Went change(const Waiting& entry) {
    const std::string note = entry.change->notes ? qv_client::plain_note(*entry.change->notes) : std::string();
    const Id issue = entry.issue_id;
    model::IssueChange sending = *entry.change;
    // a mark of either step: a change left under the hours' mark may have landed too
    const std::optional<Sending> mark = entry.sending;
    std::optional<Id> after;
    if (mark) {
      // an earlier request may have landed: look before sending anything
      if (!current()) return stopped(Step::change, std::nullopt);
      if (mark->after) {
        auto ticket = m_client.issue_with_journals(issue);
        if (!ticket) return read_failed(entry, Step::change, ticket.error());
        auto user = me();
        if (!user) return read_failed(entry, Step::change, user.error());
        const auto landed = qv_client::landed_parts(*ticket, *user, sending, *mark->after);
        if (landed.comment && landed.fields) {
          m_sent_over[issue] = *mark->after;
          return Went::done;
        }
        if (landed.comment && !note.empty()) {
          // the comment is there, and with it the journal of the request that
          // carried the rest: what that left as it was, the server answered
          sending = qv_client::unapplied(*ticket, *user, sending, *mark->after);
          if (sending == model::IssueChange{}) {
            m_sent_over[issue] = *mark->after;
            return Went::done;
          }
          if (!keep_rest(entry, sending)) return stopped(Step::change, std::nullopt);
          // sent again by itself it would be answered the same way: the user's
          // word sends it; a colleague's change since is the better reason
          if (!entry.released && qv_client::changed_after(*ticket, *user, sending, *mark->after)) {
            hold(entry, Changed{}, true);
            last.ended = Ended::changed;
            return Went::next;
          }
          if (!entry.released) return kept(entry, sending);
        }
        // not all there, but it may still land: nothing else can be told yet
        if (!over(*mark)) return look_again(entry, Step::change);
        // whatever anyone else changed since the mark is a conflict
        if (!entry.released && qv_client::changed_after(*ticket, *user, *entry.change, *mark->after)) {
          hold(entry, Changed{}, true);
          last.ended = Ended::changed;
          return Went::next;
        }
        after = mark->after;
      } else if (!note.empty()) {
        // a mark of an older version names no journal: its time is all there is
        auto found = m_client.note_landed(issue, note, mark->since);
        if (!found) return read_failed(entry, Step::change, found.error());
        if (*found) return Went::done;
        if (!over(*mark)) return look_again(entry, Step::change);
      }
    }
    m_view_before.erase(issue);
    if (!after) {
      if (auto it = m_fresh.find(issue); it != m_fresh.end()) {
        after = it->second;
      } else {
        if (!current()) return stopped(Step::change, std::nullopt);
        auto ticket = m_client.issue_with_journals(issue);
        if (!ticket) return read_failed(entry, Step::change, ticket.error());
        after = qv_client::last_journal(*ticket);
        m_view_before[issue] = ticket->updated_on;
      }
    }
    if (!current()) return stopped(Step::change, std::nullopt);
    if (!mark && !put_mark(entry, Sending{Step::change, dates::now(), *after})) return stopped(Step::change, std::nullopt);
    if (mark && !restamp(entry)) return stopped(Step::change, std::nullopt);
    // our own journal makes the ticket's last id stale
    m_fresh.erase(issue);
    m_sent_over[issue] = *after;
    qv_client::Landed found;
    auto sent = m_client.update_issue(issue, sending, *after, &found);
    if (sent) return Went::done;
    if (found.comment && sending.notes) {
      // the comment landed though the rest did not: it never goes again
      last.comment_sent = true;
      if (!keep_rest(entry, qv_client::without_comment(std::move(sending)))) return stopped(Step::change, std::nullopt);
    }
    return request_failed(entry, Step::change, sent.error(), mark.has_value());
  }

  // The rest of a change whose comment landed, left as it was by the server
  // that took the comment: held, the mark kept, the fields named.
  Went kept(const Waiting& entry, const model::IssueChange& rest) {
    Refused why{"not changed by the server"};
    for (auto& part : parts(rest, {})) why.kept.push_back(std::move(part.field));
    for (std::size_t i = 0; i < why.kept.size(); ++i) why.message += (i > 0 ? ", " : ": ") + why.kept[i];
    hold(entry, std::move(why), true);
    last.end(Ended::refused, Step::change);
    last.comment_sent = true;
    return Went::next;
  }

  Went hours(const Waiting& entry) {
    const dates::Date day = dates::local_date(entry.queued_at);
    const Id issue = entry.issue_id;
    const std::optional<Sending> mark =
        entry.sending && entry.sending->step == Step::hours ? entry.sending : std::nullopt;
    if (!current()) return stopped(Step::hours, std::nullopt);
    auto user = me();
    if (!user) return read_failed(entry, Step::hours, user.error());
    if (mark) {
      // a refused request logged nothing: a blind mark then needs no look-up
      if (mark->blind && !mark->answered) return unreadable(entry);
      if (!mark->blind) {
        auto found = hours_landed(m_client, issue, *entry.hours, day, *user, *mark);
        if (!found) {
          if (refused_read(found.error())) return unreadable(entry);
          return read_failed(entry, Step::hours, found.error());
        }
        if (*found) return Went::done;
        if (!over(*mark)) return look_again(entry, Step::hours);
      }
      if (!entry.released && mark->journal) {
        if (!current()) return stopped(Step::hours, std::nullopt);
        auto ticket = ticket_time(m_client, issue);
        if (!ticket) return read_failed(entry, Step::hours, ticket.error());
        if (ticket->others_after(*user, *mark->journal)) {
          hold(entry, Changed{}, true);
          last.ended = Ended::changed;
          return Went::next;
        }
      }
    }
    Sending first{Step::hours, {}, std::nullopt};
    if (!mark) {
      if (!current()) return stopped(Step::hours, std::nullopt);
      auto ticket = ticket_time(m_client, issue);
      if (!ticket) return read_failed(entry, Step::hours, ticket.error());
      first.journal = ticket->last_journal();
      // a role may log time without seeing it: that never keeps the hours from going out
      if (ticket->shows_time) {
        auto highest = highest_entry(m_client, issue, day, *user);
        if (!highest && !refused_read(highest.error())) return read_failed(entry, Step::hours, highest.error());
        if (highest) first.after = *highest;
      }
      first.blind = !first.after;
      if (!current()) return stopped(Step::hours, std::nullopt);
      first.since = dates::now();
      if (!put_mark(entry, first)) return stopped(Step::hours, std::nullopt);
    }
    if (mark && !restamp(entry)) return stopped(Step::hours, std::nullopt);
    const Sending& under = mark ? *mark : first;
    auto logged = m_log_time(m_client, issue, *entry.hours, day);
    if (logged) return Went::done;
    if (unclear(logged.error())) {
      // the answer may be all that was lost
      if (under.blind) return unreadable(entry);
      auto found = hours_landed(m_client, issue, *entry.hours, day, *user, under);
      if (found && *found) return Went::done;
      if (!found && refused_read(found.error())) return unreadable(entry);
    }
    return request_failed(entry, Step::hours, logged.error(), mark.has_value());
  }

  // Hours whose answer was lost and that no look-up can settle: held for the
  // user, the mark dropped so that only the user's word sends them again.
  Went unreadable(const Waiting& w) {
    logger()->warn("#{} of the outbox: the time may have been logged, but the server does not show it", w.id);
    hold(w, Unsure{true}, false);
    last.end(Ended::unreadable, Step::hours);
    return Went::next;
  }

  // The mark is on disk before the request goes out, or the request is not
  // made. A mark already there is never replaced.
  bool put_mark(const Waiting& w, const Sending& mark) {
    auto r = update(m_box.m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end() || it->sending) return false;
      it->sending = mark;
      return true;
    });
    if (!r) logger()->error("saving the outbox before #{} failed: {}", w.id, r.error().text());
    return r && *r;
  }

  // A request goes again under the entry's mark: its time starts now, as this
  // one may land as late as the first could. What it names stays.
  bool restamp(const Waiting& w) {
    auto r = update(m_box.m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end() || !it->sending) return false;
      it->sending->since = dates::now();
      it->sending->answered = false;
      return true;
    });
    if (!r) logger()->error("saving the outbox before #{} failed: {}", w.id, r.error().text());
    return r && *r;
  }

  // The comment of a marked change is on the server: the entry keeps only the rest.
  bool keep_rest(const Waiting& entry, const model::IssueChange& rest) {
    auto r = update(m_box.m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(entry)));
      if (it != s.items.end()) it->change = rest;
    });
    if (!r) logger()->error("saving the outbox after #{} failed: {}", entry.id, r.error().text());
    return r.has_value();
  }

  // After the change went through: the ticket's entries checked, this
  // change, its mark and its failures dropped. False when it could not be
  // saved (logged).
  bool progress(const Waiting& entry) {
    const EntryKey key = key_of(entry);
    const auto over = m_sent_over.find(entry.issue_id);
    // the ticket as it stood just before our change, when it was read for it
    std::optional<std::string> view;
    if (auto it = m_view_before.find(entry.issue_id); it != m_view_before.end()) view = it->second;
    auto r = update(m_box.m_dir, [&](Stored& s) {
      for (auto& w : s.items) {
        if (w.issue_id == entry.issue_id && !w.checked) {
          // sent over a colleague's change by the user's word: that word was for
          // this entry alone, so a later one that saw less keeps its own check
          if (key_of(w) != key && entry.released && !(view && w.seen == *view)) continue;
          // our own change moved the ticket on: a later entry's check looks for others' journals since
          w.checked = true;
          if (key_of(w) != key && over != m_sent_over.end()) w.known = over->second;
        }
        if (key_of(w) == key) {
          w.change.reset();
          if (w.sending && w.sending->step == Step::change) w.sending.reset();
          w.failures = 0;
        }
      }
    });
    if (!r) logger()->error("saving the outbox after #{} failed: {}", entry.id, r.error().text());
    return r.has_value();
  }

  void hold(const Waiting& w, Held held, bool keep_mark) {
    logger()->info("#{} of the outbox is held for the user: {}", w.id, json::dump(held_to_json(held)));
    m_box.save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return;
      if (!keep_mark) it->sending.reset();
      it->held = std::move(held);
      it->failures = 0;
    });
    result.changed = true;
    m_blocked.insert(w.issue_id);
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

  // A read before or instead of a request failed (the conflict check, a
  // look-up, a baseline): nothing went out. A refusal holds and keeps any
  // mark, so letting it go looks again; an unclear failure counts; a server
  // that cannot be reached, or one that stopped answering, stops the round.
  Went read_failed(const Waiting& w, Step step, const ApiError& error) {
    const auto outcome = outbox::step(error);
    if (std::holds_alternative<Stop>(outcome)) return stopped(step, error);
    if (!unclear(error)) {
      hold(w, std::get<Hold>(outcome).held, true);
      last.end(Ended::refused, step, error);
      return Went::next;
    }
    const Held when_held = w.sending ? Held{Unsure{}} : Held{Refused{error.text()}};
    count_failure(w, error, when_held);
    // only a look-up for a marked request leaves it open whether something landed
    last.end(w.sending ? Ended::unclear : Ended::stopped, step, error);
    return error.kind == ApiError::Kind::Network ? Went::stop : Went::next;
  }

  // The request itself failed. Unreachable: nothing went out, and a mark of
  // this attempt goes (an earlier attempt's stays: that one may have landed).
  // Refused: this request did not land, but the mark stays: an earlier
  // request under it may still, and after a comment found it names what is
  // there; a first request's mark is noted as answered. Unclear: it may have
  // landed; the mark stays for the next round's look-up.
  Went request_failed(const Waiting& w, Step step, const ApiError& error, bool had_mark) {
    const auto outcome = outbox::step(error);
    if (std::holds_alternative<Stop>(outcome)) {
      // the comment found on the way is this attempt's own landing: its mark stays
      if (!had_mark && !last.comment_sent) {
        m_box.save(w.id, [&](Stored& s) {
          auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
          if (it != s.items.end()) it->sending.reset();
        });
      }
      return stopped(step, error);
    }
    if (!unclear(error)) {
      if (!had_mark) {
        m_box.save(w.id, [&](Stored& s) {
          auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
          if (it != s.items.end() && it->sending) it->sending->answered = true;
        });
      }
      hold(w, std::get<Hold>(outcome).held, true);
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
  std::map<Id, Id> m_fresh;  // a ticket's highest journal id, read this round before anything was sent to it
  std::optional<Id> m_me;
  std::map<Id, Id> m_sent_over;  // the highest journal id before our last change of a ticket
  std::map<Id, std::optional<std::string>> m_view_before;  // its "updated_on" then, where it was read for that change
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
    if (sender.entry(listed, false) == detail::Sender::Went::stop) break;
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
    if (sender.entry(earlier, false) == Went::stop || sender.blocked(w.issue_id)) {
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

  const auto went = sender.entry(w, true);
  const auto& last = sender.last;
  out.change_sent = had_change && last.change_sent;
  out.error = last.error;
  if (went == Went::done) {
    out.end = Direct::sent;
    return out;
  }
  if (last.comment_sent && last.ended != Ended::unclear) {
    // the comment is on the server, so the reply is sent; the rest stays in
    // the outbox as a round leaves it, held when refused, else for the next round
    out.end = Direct::sent;
    out.change_sent = true;
    out.waiting = true;
    out.hours_waiting = had_hours;
    out.outbox_changed = true;
    out.rest_held = last.ended == Ended::refused;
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
    case Ended::changed:  // not reached: nothing is checked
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
