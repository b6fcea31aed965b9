/*
 * Runs a poll round in two halves: the requests fill local maps first, and the working copy is
 * rewritten only once no request can end the round any more. Lists give the candidate tickets,
 * full fetches add their journals, and from both the records, people, needs and notices are
 * derived. The marks in each record, last seen and accepted, tie the rest together: they decide
 * hand-offs and noted tickets, and each function that changes them recounts the needs when a user
 * is present. Worker threads exist only inside the full-ticket fetch; results are handled on the
 * calling thread.
 */
#include "state/poll.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "calendar/workdays.hpp"

namespace qv_tray_lib::poll {
namespace {

namespace model = qv_core::model;
namespace classify = qv_core::classify;
namespace dates = qv_core::dates;
using model::Issue;
using store::IssueRecord;

auto logger() { return qv_core::log::get("qv_tray_lib::poll"); }

// Project states whose tickets leave the queue: closed, archived and the
// states on the way to deletion.
bool closed_project(std::uint8_t status) { return status == 5 || status == 9 || status == 10 || status == 19; }

// Tests a listed ticket against the filter that was asked for. Watched tickets pass unchecked, and
// a role list is checked by status only; its project is compared later in `poll_once`, where a
// mismatch skips the ticket instead of ending the round.
bool passes(const List& list, const Issue& issue, Id me) {
  switch (list.kind) {
    case List::Kind::assigned:
      return issue.assigned_to && issue.assigned_to->id == me;
    case List::Kind::authored:
      return issue.author.id == me;
    case List::Kind::watched:
      return true;
    case List::Kind::role:
      return issue.status.id == list.status;
  }
  return false;
}

// A stored ticket from a list answer lacks attachments and children: fetch it
// in full once.
bool changed(const Issue& listed, const IssueRecord* stored) {
  // The times are compared as text, so any difference triggers a fetch, not just a later time. The
  // null test has to come first because the other conditions dereference `stored`.
  return !stored || stored->issue.updated_on != listed.updated_on || !stored->issue.attachments ||
         !stored->issue.children;
}

// An unreadable time becomes none instead of an error, so callers must decide what a missing
// instant means.
std::optional<dates::Nanos> instant(std::string_view text) {
  auto t = qv_core::workdays::parse(text);
  if (!t) return std::nullopt;
  return t->instant;
}

// Called before the first request of a round, so a missing user throws before anything is fetched
// or changed.
const model::Me& signed_in(const StoreData& store) {
  if (!store.me) throw std::logic_error("poll round without a signed-in user");
  return *store.me;
}

// Dereferences `me` without a test: a caller must have made sure that a user is set.
classify::Context context_of(const StoreData& store) {
  return classify::Context{*store.me, store.settings.roles, store.lookups, store.norms};
}

// Where the ticket's priority stands in the server's order; none when absent.
std::optional<std::size_t> priority_position(const Issue& issue, const model::Lookups& lookups) {
  const auto& order = lookups.priority_order;
  auto it = std::find(order.begin(), order.end(), issue.priority.id);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin());
}

// A notice together with its two sort keys, worked out once so that sorting needs neither the
// ticket nor the look-ups.
struct Candidate {
  Newly newly;
  std::optional<dates::Nanos> at;
  std::optional<std::size_t> priority;
};

// Oldest reason first (unreadable times last); on equal times the priority
// that stands later in the server's order first, unknown priorities last;
// then the lower id.
bool notice_before(const Candidate& a, const Candidate& b) {
  // Comparing presence first means that past this line both times are set or both are missing, so
  // the next line may dereference both after testing one. The priorities below follow the same
  // pattern.
  if (a.at.has_value() != b.at.has_value()) return a.at.has_value();
  if (a.at && *a.at != *b.at) return *a.at < *b.at;
  if (a.priority.has_value() != b.priority.has_value()) return a.priority.has_value();
  // Larger position first: with equal times, a ticket at position 4 of the server's order comes
  // before one at position 1.
  if (a.priority && *a.priority != *b.priority) return *a.priority > *b.priority;
  return a.newly.issue_id < b.newly.issue_id;
}

}  // namespace

// ---- Lists and errors ----------------------------------------------------------

std::string List::query() const {
  switch (kind) {
    case Kind::assigned:
      return "assigned_to_id=me&status_id=open";
    case Kind::authored:
      return "author_id=me&status_id=open";
    case Kind::watched:
      return "watcher_id=me&status_id=open";
    case Kind::role:
      return fmt::format("project_id={}&status_id={}", project, status);
  }
  return {};
}

std::string List::label() const {
  switch (kind) {
    case Kind::assigned:
      return "assigned list";
    case Kind::authored:
      return "authored list";
    case Kind::watched:
      return "watched list";
    case Kind::role:
      return fmt::format("role list {}/{}", project, status);
  }
  return {};
}

// For a role list of project 7 and status 3 that returned ticket 42, the detail reads "role list
// 7/3 returned #42".
PollError PollError::filter_ignored(const List& list, Id issue) {
  return {Kind::filter_ignored, {}, fmt::format("{} returned #{}", list.label(), issue), 0};
}

std::string PollError::text() const {
  switch (kind) {
    case Kind::api:
      return api.text();
    case Kind::filter_ignored:
      return fmt::format("filter ignored by server: {}", what);
    case Kind::role_unreadable:
      return fmt::format("role rule project {} is not readable", project);
  }
  return {};
}

// ---- The real server -----------------------------------------------------------

std::expected<std::vector<Issue>, ApiError> ClientTracker::list_issues(std::string_view query) {
  return m_client.list_issue_pages(query, qv_core::qv_client::k_no_cap);
}

std::expected<std::map<Id, std::uint8_t>, ApiError> ClientTracker::project_statuses() {
  return m_client.project_statuses();
}

void ClientTracker::refresh_members(model::Lookups& lookups, const std::set<Id>& projects, dates::Nanos now) {
  m_client.refresh_members(lookups, projects, now);
}

// Up to four workers claim ids from a shared index and queue their results; the calling thread
// empties the queue and runs `take`. Results arrive in order of completion, not in the order of
// `ids`.
void ClientTracker::full_tickets(std::span<const Id> ids, const TakeTicket& take) {
  if (ids.empty()) return;
  std::mutex mutex;
  std::condition_variable ready_cv;
  std::size_t next = 0;                           // guarded by mutex
  bool stop = false;                              // guarded by mutex
  std::size_t running = 0;                        // workers not yet finished; guarded by mutex
  std::deque<std::pair<Id, FullTicket>> ready;    // guarded by mutex

  // Each worker blocks in one request at a time; results go to the calling
  // thread, which alone runs `take`.
  auto work = [&] {
    // The lock is held while an id is claimed and a result queued, and released only for the
    // request. Each id is therefore claimed once, and the requests still run side by side.
    std::unique_lock lock(mutex);
    while (!stop && next < ids.size()) {
      const Id id = ids[next++];
      lock.unlock();
      FullTicket result = m_client.issue_with_journals(id);
      lock.lock();
      ready.emplace_back(id, std::move(result));
      ready_cv.notify_one();
    }
    // Lowered with the lock still held, after the worker's last result is queued. The wake-up
    // matters when there is no result left: without it the caller could wait forever for a queue
    // that stays empty.
    --running;
    ready_cv.notify_one();
  };

  std::vector<std::thread> workers;
  const std::size_t width = std::min(k_fetches_in_flight, ids.size());
  {
    // The full count is set before the first thread starts. A quick worker could otherwise lower
    // the unsigned counter below zero before it was set.
    std::lock_guard lock(mutex);
    running = width;
  }
  for (std::size_t n = 0; n < width; ++n) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex);
      // Takes off the workers that never started. With a width of 4 and the third start failing, n
      // is 2, so 2 are subtracted and the two started workers remain counted.
      running -= width - n;  // fewer at once, same outcome
      break;
    }
  }
  if (workers.empty()) {
    // No thread to spare: one request at a time on this one.
    for (Id id : ids)
      if (!take(id, m_client.issue_with_journals(id))) return;
    return;
  }

  bool taking = true;
  std::unique_lock lock(mutex);
  for (;;) {
    // Workers queue a result before they lower `running`, so an empty queue with `running` at 0
    // proves that nothing more will come.
    ready_cv.wait(lock, [&] { return !ready.empty() || running == 0; });
    if (ready.empty()) break;
    auto [id, result] = std::move(ready.front());
    ready.pop_front();
    // After a stop the loop goes on emptying the queue without handing anything on, until the
    // requests already under way have ended.
    if (!taking) continue;
    // `take` runs without the lock, so workers can queue results and claim further ids meanwhile.
    lock.unlock();
    taking = take(id, std::move(result));
    lock.lock();
    if (!taking) stop = true;
  }
  lock.unlock();
  // The workers use this function's local variables by reference, so they must have ended before
  // it returns.
  for (auto& t : workers) t.join();
}

// ---- The round -----------------------------------------------------------------

bool handed_off(const Issue& issue, Id after, Id user) {
  // Journal details hold ids as text, so the user's id is turned into text once for the
  // comparisons.
  const std::string mine = std::to_string(user);
  for (const model::Journal& j : issue.journals) {
    if (j.id <= after) continue;
    for (const model::Detail& d : j.details) {
      if (d.property != "attr" || d.name != "assigned_to_id" || d.old_value != mine) continue;
      // The first change away from the user's id decides, whatever follows. For user 5, a journal
      // 5 to 8 answers true even if a later one sets 8 back to 5.
      return !d.new_value || *d.new_value != mine;
    }
  }
  return false;
}

std::expected<std::vector<Newly>, PollError> poll_once(qv_core::qv_client::QvClient& client, StoreData& copy,
                                                      const std::set<Id>& extras) {
  ClientTracker tracker(client);
  return poll_once(tracker, copy, extras, dates::now());
}

std::expected<std::vector<Newly>, PollError> poll_once(Tracker& tracker, StoreData& copy, const std::set<Id>& extras,
                                                      dates::Nanos now) {
  const model::Me me = signed_in(copy);
  // Taken from the start of the round, so what happens while it runs still counts as later than
  // this sync. Rounding goes down to the whole second: 10:00:07.9 is stored as 10:00:07.
  const std::string started = dates::format_utc(std::chrono::floor<std::chrono::seconds>(now));

  std::vector<List> lists{List::assigned(), List::authored(), List::watched()};
  for (const model::RoleRule& rule : copy.settings.roles) lists.push_back(List::role(rule.project_id, rule.status_id));

  // Nothing below changes `copy` until every request that can end the round is done.
  std::map<Id, Issue> fetched;
  for (const List& list : lists) {
    auto tickets = tracker.list_issues(list.query());
    if (!tickets) {
      const auto k = tickets.error().kind;
      // Only a role list gets the error that names its project; a 403 or 404 on one of the user's
      // own lists stays a plain API error.
      if (list.kind == List::Kind::role && (k == ApiError::Kind::Forbidden || k == ApiError::Kind::NotFound))
        return std::unexpected(PollError::role_unreadable(list.project));
      return std::unexpected(PollError::of(std::move(tickets.error())));
    }
    // The whole answer is checked before the next loop moves tickets out of it. One ticket outside
    // the filter ends the round, since an ignored filter could otherwise fill the store with
    // unrelated tickets.
    for (const Issue& issue : *tickets)
      if (!passes(list, issue, me.id)) return std::unexpected(PollError::filter_ignored(list, issue.id));
    for (Issue& issue : *tickets) {
      // a role list also returns the tickets of subprojects
      if (list.kind == List::Kind::role && issue.project.id != list.project) continue;
      const Id id = issue.id;
      // A ticket on several lists is kept once, with the copy from the last list read.
      fetched.insert_or_assign(id, std::move(issue));
    }
  }

  auto projects = tracker.project_statuses();
  if (!projects) return std::unexpected(PollError::of(std::move(projects.error())));
  // Only a project known to be closed removes its tickets; a project missing from the answer keeps
  // them.
  std::erase_if(fetched, [&](const auto& entry) {
    auto it = projects->find(entry.second.project.id);
    return it != projects->end() && closed_project(it->second);
  });

  std::set<Id> gone;
  for (const auto& [id, record] : copy.issues) {
    if (fetched.contains(id) || extras.contains(id)) continue;
    const auto& assignee = record.issue.assigned_to;
    // Stored tickets that left the lists are fetched again only if they were the user's or had
    // been handed off. Others, such as a ticket no longer watched, are not rebuilt and so drop out
    // of the store.
    if ((assignee && assignee->id == me.id) || handed_off(record.issue, record.last_seen_journal_id, me.id))
      gone.insert(id);
  }
  std::set<Id> single = gone;
  for (Id id : extras)
    if (!fetched.contains(id)) single.insert(id);

  std::vector<Id> detail;
  for (const auto& [id, issue] : fetched) {
    auto stored = copy.issues.find(id);
    if (changed(issue, stored == copy.issues.end() ? nullptr : &stored->second)) detail.push_back(id);
  }
  // No id appears twice: `single` holds only ids that the lists did not return.
  detail.insert(detail.end(), single.begin(), single.end());

  std::map<Id, Issue> full;
  std::set<Id> unreadable;
  std::optional<ApiError> rejected;
  // Runs on this thread, so the maps it fills need no lock. Only a rejected key returns false and
  // stops further requests.
  tracker.full_tickets(detail, [&](Id id, Tracker::FullTicket result) {
    if (result) {
      full.insert_or_assign(id, std::move(*result));
      return true;
    }
    switch (result.error().kind) {
      case ApiError::Kind::Forbidden:
      case ApiError::Kind::NotFound:
        unreadable.insert(id);
        return true;
      case ApiError::Kind::ApiKeyRejected:
        rejected = std::move(result.error());
        return false;
      case ApiError::Kind::ServerStatus:
      case ApiError::Kind::Network:
      case ApiError::Kind::Unreachable:
      case ApiError::Kind::Unexpected:
      case ApiError::Kind::TooLarge:
      case ApiError::Kind::Refused:
      case ApiError::Kind::AnswerTooLarge:
        // The id enters neither `full` nor `unreadable`, which makes `rebuild` fall back to the
        // stored record.
        logger()->warn("journal fetch for #{} failed: {}", id, result.error().text());
        return true;
    }
    return true;
  });
  if (rejected) return std::unexpected(PollError::of(std::move(*rejected)));

  // From here on the round cannot fail.
  const bool baseline = !copy.baseline_done;
  // The old ids are noted before `copy.issues` is replaced; the news test further down needs them.
  std::set<Id> known;
  for (const auto& [id, record] : copy.issues) known.insert(id);

  std::map<Id, IssueRecord> rebuilt;
  // Carries one ticket into the new store, or leaves it out. It moves the stored record away, so
  // it may run only once for each id; `fetched` and `single` share none.
  auto rebuild = [&](Id id) {
    if (unreadable.contains(id)) return;
    auto fresh = full.find(id);
    auto stored = copy.issues.find(id);
    // A ticket that left the lists stays only if its full history shows a hand-off after the last
    // seen journal. One that was merely closed while assigned to the user is dropped here.
    if (gone.contains(id) && fresh != full.end() && stored != copy.issues.end() &&
        !handed_off(fresh->second, stored->second.last_seen_journal_id, me.id))
      return;
    if (fresh == full.end()) {
      // the list's copy lacks the full history: keep the stored one
      if (stored != copy.issues.end()) rebuilt.insert_or_assign(id, std::move(stored->second));
      return;
    }
    IssueRecord record;
    if (stored != copy.issues.end()) {
      record = std::move(stored->second);
    } else {
      // A ticket stored for the first time starts as read to its newest journal; one already
      // stored keeps its marks.
      record.last_seen_journal_id = model::max_journal(fresh->second);
    }
    record.issue = std::move(fresh->second);
    rebuilt.insert_or_assign(id, std::move(record));
  };
  for (const auto& [id, issue] : fetched) rebuild(id);
  for (Id id : single) rebuild(id);

  // Emptied so that people are learned again from the remaining tickets only.
  copy.lookups.issue_people.clear();
  for (auto& [id, record] : rebuilt) {
    // The user's own journal also marks earlier ones as read: with last seen 10, another person's
    // 12 and the user's 14, the mark becomes 14.
    for (const model::Journal& j : record.issue.journals)
      if (j.user.id == me.id) record.last_seen_journal_id = std::max(record.last_seen_journal_id, j.id);
    if (baseline) record.last_seen_journal_id = model::max_journal(record.issue);
    copy.lookups.learn(record.issue);
  }
  copy.issues = std::move(rebuilt);

  store::learn(copy);

  std::set<Id> projects_now;
  for (const auto& [id, record] : copy.issues) projects_now.insert(record.issue.project.id);
  tracker.refresh_members(copy.lookups, projects_now, now);

  const auto last_sync = copy.last_sync ? instant(*copy.last_sync) : std::nullopt;
  // Built only after the tickets, look-ups and member sets are up to date, because the verdicts
  // below rest on them.
  const classify::Context ctx = context_of(copy);
  std::set<Id> needs;
  std::vector<Candidate> candidates;
  for (const auto& [id, record] : copy.issues) {
    if (is_noted(record)) continue;
    auto reason = classify::needs_you(record.issue, ctx);
    if (!reason) continue;
    needs.insert(id);
    // `copy.needs_you` still holds the previous round's result here, so a ticket that already
    // needed the user raises no second notice.
    if (baseline || copy.needs_you.contains(id)) continue;
    const auto at = instant(reason->at);
    // A ticket stored before is always news. One new to the store is news only if its reason is
    // later than the last sync: after a sync at 10:00, a reason from 09:00 enters `needs_you`
    // silently. A missing or unreadable time counts as news.
    const bool news = known.contains(id) || !copy.last_sync || !at || !last_sync || *at > *last_sync;
    if (!news) continue;
    candidates.push_back(Candidate{
        Newly{id, record.issue.subject, reason->kind, reason->actor, record.issue.status.name},
        at,
        priority_position(record.issue, copy.lookups),
    });
  }

  copy.needs_you = std::move(needs);
  copy.baseline_done = true;
  copy.last_sync = started;

  std::stable_sort(candidates.begin(), candidates.end(), notice_before);
  std::vector<Newly> out;
  out.reserve(candidates.size());
  for (Candidate& c : candidates) out.push_back(std::move(c.newly));
  return out;
}

// ---- Marks, merge and carry-over -----------------------------------------------

bool is_noted(const IssueRecord& record) {
  // With a mark of 20 and newest journal 20 the ticket is noted; journal 21 ends that without the
  // mark being touched. The test for 0 keeps a ticket without a mark from passing when its newest
  // journal number is 0 too.
  return record.accepted_journal_id != 0 && record.accepted_journal_id >= model::max_journal(record.issue);
}

void recount(StoreData& store) {
  const classify::Context ctx = context_of(store);
  std::set<Id> needs;
  for (const auto& [id, record] : store.issues)
    if (!is_noted(record) && classify::needs_you(record.issue, ctx)) needs.insert(id);
  store.needs_you = std::move(needs);
}

void merge_live(StoreData& polled, const StoreData& live) {
  for (auto& [id, record] : polled.issues) {
    auto it = live.issues.find(id);
    if (it == live.issues.end()) continue;
    const IssueRecord& other = it->second;
    const auto live_at = instant(other.issue.updated_on);
    const auto polled_at = instant(record.issue.updated_on);
    // A command may have stored a newer copy (the user's own reply) while the poll ran.
    if (live_at && (!polled_at || *live_at > *polled_at)) record.issue = other.issue;
    record.last_seen_journal_id = std::max(record.last_seen_journal_id, other.last_seen_journal_id);
    // Not the larger of the two, unlike the read mark: if the user cleared a mark during the poll,
    // the polled copy still holds it and would bring it back.
    record.accepted_journal_id = other.accepted_journal_id;
    // Story points set by the user's own update may not be in the listing yet.
    if (!record.issue.easy_sprint && !record.issue.easy_story_points)
      record.issue.easy_story_points = other.issue.easy_story_points;
  }
  if (polled.me) recount(polled);
}

void carry_over(StoreData& polled, const StoreData& live, const std::set<Id>& new_extras) {
  bool copied = false;
  for (Id id : new_extras) {
    auto it = live.issues.find(id);
    // A ticket that the round did store is left alone; only records missing from the polled copy
    // are added.
    if (it == live.issues.end() || polled.issues.contains(id)) continue;
    polled.issues.emplace(id, it->second);
    copied = true;
  }
  if (copied && polled.me) recount(polled);
}

void record_own_update(StoreData& store, Issue fresh, PointsHint hint) {
  if (!store.me) return;
  std::optional<double> points;
  switch (hint.kind) {
    case PointsHint::Kind::none:
      break;
    case PointsHint::Kind::points:
      points = hint.points;
      break;
    case PointsHint::Kind::keep:
      // The old points must be read here, before the stored ticket is overwritten below.
      if (auto it = store.issues.find(fresh.id); it != store.issues.end()) points = it->second.issue.easy_story_points;
      break;
  }
  if (!fresh.easy_sprint && !fresh.easy_story_points) fresh.easy_story_points = points;
  store.lookups.learn(fresh);
  IssueRecord& record = store.issues[fresh.id];
  // Read from `fresh` before it is moved into the record.
  record.last_seen_journal_id = model::max_journal(fresh);
  record.accepted_journal_id = 0;  // the user's own change clears a noted mark
  record.issue = std::move(fresh);
  recount(store);
}

// ---- Noted comments ------------------------------------------------------------

std::string_view accept_error_text(AcceptError e) {
  switch (e) {
    case AcceptError::not_signed_in:
      return "not signed in";
    case AcceptError::unknown_ticket:
      return "unknown ticket";
    case AcceptError::no_comment:
      return "no comment to accept";
  }
  return {};
}

std::expected<void, AcceptError> set_accepted(StoreData& store, Id id, Noted noted) {
  switch (noted) {
    case Noted::yes: {
      if (!store.me) return std::unexpected(AcceptError::not_signed_in);
      auto it = store.issues.find(id);
      if (it == store.issues.end()) return std::unexpected(AcceptError::unknown_ticket);
      auto reason = classify::needs_you(it->second.issue, context_of(store));
      // A ticket that needs the user for another reason, such as an assignment, cannot be noted.
      if (!reason || (reason->kind != ReasonKind::mentioned && reason->kind != ReasonKind::commented))
        return std::unexpected(AcceptError::no_comment);
      it->second.accepted_journal_id = model::max_journal(it->second.issue);
      recount(store);
      return {};
    }
    case Noted::no: {
      auto it = store.issues.find(id);
      if (it == store.issues.end()) return std::unexpected(AcceptError::unknown_ticket);
      // Clearing works without a signed-in user, and also when there was no mark.
      it->second.accepted_journal_id = 0;
      if (store.me) recount(store);
      return {};
    }
  }
  return {};
}

void sync_accepted(StoreData& store, const qv_core::accepted::Accepted& accepted) {
  auto marks = accepted.map();
  if (!marks) {
    logger()->warn("reading shared accepts: {}", marks.error().text());
    return;
  }
  std::vector<std::pair<Id, Id>> to_file;
  for (const auto& [id, record] : store.issues) {
    if (!is_noted(record)) continue;
    auto it = marks->find(id);
    // Only marks that still count as noted are written, and only upwards: 20 replaces the file's
    // 18, but a file at 25 is left as it is.
    if (it == marks->end() || it->second < record.accepted_journal_id) to_file.emplace_back(id, record.accepted_journal_id);
  }
  const qv_core::accepted::StoredTicket stored = [&](Id id) -> const Issue* {
    auto it = store.issues.find(id);
    return it == store.issues.end() ? nullptr : &it->second.issue;
  };
  for (const auto& [id, mark] : to_file) {
    if (auto r = accepted.set(id, mark, stored); !r)
      logger()->warn("writing accept #{} to the shared file: {}", id, r.error().text());
    // kept even when the write failed: the next round tries again
    (*marks)[id] = mark;
  }
  // The map now holds the file's marks with this store's newer ones laid over them, so applying it
  // does not undo what was just written.
  apply_accepted(store, *marks);
}

void apply_accepted(StoreData& store, const std::map<Id, Id>& marks) {
  for (auto& [id, record] : store.issues) {
    auto it = marks.find(id);
    // A missing entry clears the mark, so one removed from the shared file disappears here as
    // well.
    record.accepted_journal_id = it == marks.end() ? 0 : it->second;
  }
  if (store.me) recount(store);
}

}  // namespace qv_tray_lib::poll
