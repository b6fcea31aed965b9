/*
 * Turns the ticket store into what is shown of it, namely a sorted list with waiting rows, search
 * results and one ticket's detail, and writes these as JSON. Each build first makes an Env with
 * the values that all its rows share, and make_item then derives one row from one record; the
 * whole snapshot, single items and search results go through it, so they follow the same rules.
 * The store is only read, and several results point into it, so it must stay unchanged while they
 * are used. Without a known user there are no rows. The current time comes in as a parameter, so
 * all rows of a build are measured against the same instant.
 */
#include "snapshot.hpp"

#include <algorithm>
#include <numeric>
#include <type_traits>

#include "attachments.hpp"
#include "ball.hpp"
#include "calendar.hpp"
#include "sanitize.hpp"
#include "text.hpp"
#include "workdays.hpp"

namespace qv_tray_lib::snapshot {

namespace model = qv_core::model;
namespace classify = qv_core::classify;
namespace dates = qv_core::dates;
namespace workdays = qv_core::workdays;
using store::IssueRecord;
using store::StoreData;

// ---- Writers ------------------------------------------------------------------------

namespace {

// An empty object with room for `keys` members. The ordered object's storage
// copies its members whole when it grows (their keys are const), so a record
// that later receives a large value would copy it again at every growth.
json::Value object_for(std::size_t keys) {
  json::Value v = json::Value::object();
  v.get_ref<json::Value::object_t&>().reserve(keys);
  return v;
}

}  // namespace

json::Value sync_state_json(const SyncState& state) {
  json::Value v = json::Value::object();
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, NeedsKey>) {
          v["kind"] = "needsKey";
        } else if constexpr (std::is_same_v<T, Syncing>) {
          v["kind"] = "syncing";
        } else if constexpr (std::is_same_v<T, Ok>) {
          v["kind"] = "ok";
          v["at"] = s.at;
        } else if constexpr (std::is_same_v<T, Offline>) {
          v["kind"] = "offline";
          v["updated"] = model::optional_text(s.updated);
        } else if constexpr (std::is_same_v<T, KeyRejected>) {
          v["kind"] = "keyRejected";
        } else {
          // The last branch is checked at compile time, so a new alternative of the state breaks
          // the build here and cannot be written under the wrong kind.
          static_assert(std::is_same_v<T, RoleUnavailable>);
          v["kind"] = "roleUnavailable";
        }
      },
      state);
  return v;
}

// There is no default case, so a compiler can warn when a new bucket lacks a name. The return
// after the switch covers values outside the enum.
std::string_view bucket_name(Bucket bucket) {
  switch (bucket) {
    case Bucket::move: return "move";
    case Bucket::updated: return "updated";
    case Bucket::progress: return "progress";
    case Bucket::rest: return "rest";
  }
  return "rest";
}

json::Value Item::to_json() const {
  // Room for 23 keys: 19 that are written for every item and 4 at the end that appear only when
  // they have a value. A new key should raise this number, or the object grows and copies its
  // members.
  json::Value v = object_for(23);
  v["id"] = id;
  v["subject"] = subject;
  v["project"] = project;
  v["tracker"] = tracker;
  v["status"] = status;
  v["priority"] = priority;
  v["assignee"] = model::optional_text(assignee);
  v["assigneeIsMe"] = assignee_is_me;
  v["author"] = author;
  v["dueDate"] = model::optional_text(due_date);
  v["dueNear"] = due_near;
  v["doneForMe"] = done_for_me;
  v["updatedOn"] = updated_on;
  v["needsYou"] = classify::reason_json(needs_you);
  v["stalled"] = stalled;
  v["unread"] = qv_core::changes::unread_json(unread);
  v["bucket"] = std::string(bucket_name(bucket));
  v["accepted"] = accepted;
  v["norm"] = qv_core::norms::note_json(norm);
  if (parent) v["parent"] = parent->to_json();
  if (sprint) v["sprint"] = sprint->to_json();
  if (story_points) v["storyPoints"] = model::number(*story_points);
  if (estimated_hours) v["estimatedHours"] = model::number(*estimated_hours);
  return v;
}

json::Value items_json(std::span<const Item> items) {
  json::Value out = json::Value::array();
  out.get_ref<json::Value::array_t&>().reserve(items.size());
  for (const Item& i : items) out.push_back(i.to_json());
  return out;
}

json::Value WaitingRow::to_json() const {
  json::Value v = json::Value::object();
  v["issueId"] = issue_id;
  v["since"] = since;
  v["days"] = days;
  return v;
}

json::Value Snapshot::to_json() const {
  json::Value v = object_for(9);
  v["state"] = sync_state_json(state);
  // A missing user or sprint is written as null, so the key is there in both cases, unlike the
  // optional keys of an item.
  v["me"] = me ? me->to_json() : json::Value(nullptr);
  v["items"] = items_json(items);
  json::Value days = json::Value::array();
  for (const auto& d : time) days.push_back(d.to_json());
  v["time"] = std::move(days);
  v["sprint"] = sprint ? sprint->to_json() : json::Value(nullptr);
  v["offDays"] = off_days;
  json::Value rows = json::Value::array();
  for (const WaitingRow& r : waiting) rows.push_back(r.to_json());
  v["waiting"] = std::move(rows);
  v["baseUrl"] = model::optional_text(base_url);
  v["server"] = qv_core::instance::write_kind(server);
  return v;
}

std::string write(const Snapshot& snapshot) { return json::dump(snapshot.to_json()); }

json::Value Comment::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["author"] = author;
  v["at"] = at;
  v["html"] = html;
  v["mine"] = mine;
  return v;
}

json::Value AttachmentView::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["filename"] = filename;
  v["size"] = size;
  v["contentType"] = model::optional_text(content_type);
  v["author"] = author;
  v["createdOn"] = created_on;
  v["image"] = image;
  return v;
}

json::Value IssueDetail::to_json() const {
  json::Value v = object_for(6);
  v["item"] = item.to_json();
  v["descriptionHtml"] = description_html;
  json::Value list = json::Value::array();
  for (const Comment& c : comments) list.push_back(c.to_json());
  v["comments"] = std::move(list);
  v["url"] = url;
  // `list` was moved from above, so it gets a fresh array before it is filled again.
  list = json::Value::array();
  for (const AttachmentView& a : attachments) list.push_back(a.to_json());
  v["attachments"] = std::move(list);
  v["children"] = model::child_list(children);
  return v;
}

// ---- Building ----------------------------------------------------------------------

namespace {

// What every row of one build shares: computed once, not per ticket.
struct Env {
  // The store and the user are held by reference, so an Env must not outlive them. It is made for
  // one call and dropped with it.
  const StoreData& store;
  const model::Me& user;
  bool polish;
  Nanos now;
  const date::time_zone& zone;
  qv_core::dates::Date horizon;  // due dates up to here are near
  classify::Context context;

  Env(const StoreData& s, const model::Me& u, bool pl, Nanos n)
      : store(s),
        user(u),
        polish(pl),
        now(n),
        zone(dates::local_zone()),
        horizon(qv_core::briefing::due_horizon(dates::local_date(n))),
        context{u, s.settings.roles, s.lookups, s.norms} {}
};

// An accepted journal id of 0 means the ticket was not accepted. Acceptance lasts until something
// newer happens: accepted at journal 40 it holds while 40 is the highest, and a journal 41 ends
// it.
bool noted(const IssueRecord& r) {
  return r.accepted_journal_id != 0 && r.accepted_journal_id >= model::max_journal(r.issue);
}

// While the set of closed statuses is not loaded, each status counts as open. Callers for which
// that matters must test for the set themselves, as assigned_open does.
bool closed(const model::Lookups& lookups, Id status) {
  return lookups.closed_status_ids && lookups.closed_status_ids->contains(status);
}

bool assigned_to(const model::Issue& issue, Id user) { return issue.assigned_to && issue.assigned_to->id == user; }

// Working days from the RFC 3339 `at` to now; none when `at` does not read.
std::optional<std::uint32_t> days_since(std::string_view at, const Env& env) {
  const auto t = workdays::parse(at);
  if (!t) return std::nullopt;
  return workdays::working_days_except(t->instant, env.now, env.zone, {});
}

// Only open tickets that the user is assigned to or wrote can be near their due date. There is no
// lower limit, so a date already past is near as well, while a missing or unreadable one is not.
bool due_near(const model::Issue& issue, const Env& env) {
  if (closed(env.store.lookups, issue.status.id)) return false;
  if (!assigned_to(issue, env.user.id) && issue.author.id != env.user.id) return false;
  if (!issue.due_date) return false;
  const auto due = dates::parse_date(*issue.due_date);
  return due && *due <= env.horizon;
}

std::optional<qv_core::norms::StayNote> norm_of(const model::Issue& issue, const Env& env) {
  const qv_core::norms::Norms& norms = env.store.norms;
  const auto* stay = norms.stay(issue.project.id, issue.status.id);
  // A usual stay is shown only when it rests on at least 3 assignees; with 2 the ticket gets no
  // note.
  if (!stay || stay->assignees < 3) return std::nullopt;
  const auto usual = norms.usual(issue, env.now, env.zone);
  if (!usual) return std::nullopt;
  return qv_core::norms::Usual::note(*usual, qv_core::norms::UpTo::no);
}

// Fills one row. The order matters in the second half: acceptance decides whether a reason is
// looked for, the reason decides `stalled`, and the bucket needs both the reason and the unread
// state.
Item make_item(const IssueRecord& record, const Env& env) {
  const model::Issue& t = record.issue;
  const StoreData& store = env.store;
  Item it;
  it.id = t.id;
  it.subject = t.subject;
  it.project = t.project.name;
  it.tracker = t.tracker.name;
  it.status = t.status.name;
  it.priority = t.priority.name;
  if (t.assigned_to) it.assignee = t.assigned_to->name;
  it.assignee_is_me = assigned_to(t, env.user.id);
  it.author = t.author.name;
  it.due_date = t.due_date;
  it.updated_on = t.updated_on;
  it.story_points = t.easy_story_points;
  it.estimated_hours = t.estimated_hours;

  it.accepted = noted(record);
  // An accepted ticket keeps needs_you empty, so it can be neither stalled nor in the move bucket
  // until a newer journal lifts the acceptance.
  if (!it.accepted) {
    it.needs_you = classify::needs_you(t, env.context);
    if (it.needs_you)
      it.needs_you->text = classify::reason_text(it.needs_you->kind, it.needs_you->actor, t.status.name, env.polish);
  }
  if (it.needs_you) {
    const auto days = days_since(it.needs_you->at, env);
    // Two working days since the reason arose make it stalled, one does not. A time that does not
    // read leaves it false.
    it.stalled = days && *days >= 2;
  }
  it.unread = qv_core::changes::unread(t, env.user, record.last_seen_journal_id, store.lookups, env.polish);
  it.due_near = due_near(t, env);

  // The first match wins. A reason to act beats the rest. After that an assigned ticket with
  // nothing unread goes to progress or rest, and one with unread changes goes to updated even if
  // it is in progress. What is left, read and assigned to somebody else or nobody, is rest.
  if (it.needs_you)
    it.bucket = Bucket::move;
  else if (!it.unread && it.assignee_is_me)
    it.bucket = classify::in_progress(t, store.lookups) ? Bucket::progress : Bucket::rest;
  else if (it.unread)
    it.bucket = Bucket::updated;
  else
    it.bucket = Bucket::rest;

  // Measured against the store's own user and not the one in `env`; it stays false while the store
  // has none.
  it.done_for_me = t.assigned_to && store.me && t.assigned_to->id == store.me->id &&
                   store.lookups.done_for_assignee(t.status.id);
  it.norm = norm_of(t, env);
  if (t.parent) {
    // The parent may lie outside the store. Its id is kept then and its subject stays empty.
    const auto p = store.issues.find(t.parent->id);
    it.parent = model::Named{t.parent->id, p != store.issues.end() ? p->second.issue.subject : std::string()};
  }
  if (t.easy_sprint) it.sprint = model::Named{t.easy_sprint->id, t.easy_sprint->name};
  return it;
}

// The list order: true when `a` comes before `b`. Equal items keep their
// places through the stable sort (ascending id).
bool before(const Item& a, const Item& b) {
  // Buckets are compared by their enum values, so the order of the enumerators is the order of the
  // groups in the list.
  if (a.bucket != b.bucket) return a.bucket < b.bucket;
  switch (a.bucket) {
    case Bucket::move:
      // The oldest reason comes first. needs_you is read without a test because make_item gives
      // this bucket only to items that have one; the same holds for `unread` in the next case.
      return a.needs_you->at < b.needs_you->at;
    case Bucket::updated:
      // Changes marked high come before the others, and within each group the newest is first.
      if (a.unread->high != b.unread->high) return a.unread->high;
      return a.unread->at > b.unread->at;
    case Bucket::progress:
      return a.updated_on > b.updated_on;
    case Bucket::rest:
      // Grouped by the status name, with the highest ticket id first in each group.
      if (a.status != b.status) return a.status < b.status;
      return a.id > b.id;
  }
  return false;
}

// Sorts through indices: an item is large, an index moves for free.
void sort_items(std::vector<Item>& items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The comparison reads the items in place, so none of them may be moved until the sort is done.
  // An order of {2, 0, 1} then puts the third item first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(items[a], items[b]); });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

std::vector<WaitingRow> waiting_rows(std::span<const Item> items, const Children& children, const Env& env,
                                     std::uint32_t threshold) {
  const StoreData& store = env.store;
  std::vector<WaitingRow> rows;
  for (const Item& it : items) {
    // A ticket that waits for the user cannot at the same time be listed as waiting for somebody
    // else.
    if (it.needs_you) continue;
    const auto rec = store.issues.find(it.id);
    if (rec == store.issues.end()) continue;
    const model::Issue& t = rec->second.issue;
    if (closed(store.lookups, t.status.id)) continue;
    std::span<const model::Issue* const> related;
    // A ticket without known children keeps the empty span, which is a valid input for the rule
    // below.
    if (const auto c = children.find(t.id); c != children.end()) related = c->second;
    const auto wait = qv_core::ball::waiting_on(t, related, env.user, store.lookups, store.norms, env.zone);
    if (!wait) continue;
    const auto since = workdays::parse(wait->since);
    if (!since) continue;
    const std::uint32_t days = workdays::working_days_except(since->instant, env.now, env.zone, {});
    // The threshold is inclusive: at 3 a wait of 3 working days is listed and one of 2 is not, and
    // 0 lets each wait through.
    if (days < threshold) continue;
    // The rows keep the order of `items`; sorting by length of the wait is left to build.
    rows.push_back({it.id, dates::format_utc(std::chrono::floor<std::chrono::seconds>(since->instant)), days});
  }
  return rows;
}

std::vector<std::string> off_days_at(Nanos now) { return qv_core::calendar::off_days(dates::local_date(now)); }

}  // namespace

Item item(const IssueRecord& record, const StoreData& store, const model::Me& user, bool polish, Nanos now) {
  return make_item(record, Env(store, user, polish, now));
}

// Groups the tickets by parent id, also for parents that are not in the store themselves. The
// values are pointers into the store's records and are valid only as long as those stay in place.
Children children_of(const StoreData& store) {
  Children out;
  for (const auto& [id, rec] : store.issues)
    if (rec.issue.parent) out[rec.issue.parent->id].push_back(&rec.issue);
  return out;
}

std::vector<WaitingRow> waiting(std::span<const Item> items, const StoreData& store, const Children& children,
                                const model::Me& user, Nanos now, std::uint32_t threshold) {
  // The language makes no difference here, since a row has no translated text.
  return waiting_rows(items, children, Env(store, user, false, now), threshold);
}

Snapshot build(const StoreData& store, SyncState state, bool polish, Nanos now, std::uint32_t threshold) {
  Snapshot snap;
  snap.state = std::move(state);
  // Before the user is known there is nobody to classify tickets for. The snapshot then has only
  // the state and the days off, and its lists stay empty.
  if (!store.me) {
    snap.off_days = off_days_at(now);
    return snap;
  }
  const model::Me& user = *store.me;
  const Env env(store, user, polish, now);

  snap.items.reserve(store.issues.size());
  for (const auto& [id, rec] : store.issues) snap.items.push_back(make_item(rec, env));
  sort_items(snap.items);

  // Only tickets assigned to the user and not yet done from the assignee's side count for the
  // ending sprint. They are passed as pointers, which avoids copying whole tickets.
  std::vector<const model::Issue*> mine;
  for (const auto& [id, rec] : store.issues)
    if (assigned_to(rec.issue, user.id) && !store.lookups.done_for_assignee(rec.issue.status.id))
      mine.push_back(&rec.issue);
  snap.sprint = qv_core::sprint::ending(mine, dates::local_date(now));

  const Children children = children_of(store);
  snap.waiting = waiting_rows(snap.items, children, env, threshold);
  // The longest wait comes first, and equal waits are ordered by ascending ticket id, so the
  // result does not depend on the order of the items.
  std::stable_sort(snap.waiting.begin(), snap.waiting.end(), [](const WaitingRow& a, const WaitingRow& b) {
    return a.days != b.days ? a.days > b.days : a.issue_id < b.issue_id;
  });

  snap.me = user;
  snap.off_days = off_days_at(now);
  // With reminders off the time list stays empty; otherwise the earlier entries come first and
  // today's follow.
  if (store.settings.reminders.on) {
    snap.time = store.time.earlier;
    snap.time.insert(snap.time.end(), store.time.today.begin(), store.time.today.end());
  }
  return snap;
}

std::vector<Item> found(const StoreData& store, std::span<const model::Issue> tickets, bool polish, Nanos now) {
  std::vector<Item> out;
  if (!store.me) return out;
  const Env env(store, *store.me, polish, now);
  for (const model::Issue& t : tickets) {
    // Tickets the store already has are left out, so the result holds only additional ones, in the
    // order in which they were passed in.
    if (store.issues.contains(t.id)) continue;
    const IssueRecord temp{t, model::max_journal(t), 0};
    out.push_back(make_item(temp, env));
  }
  return out;
}

// True as soon as one ticket that needs the user is not held back by a skip. Without skips the
// store's own list decides and no ticket has to be classified again.
bool your_move(const StoreData& store, std::span<const qv_core::briefing::Skip> skips) {
  if (skips.empty()) return !store.needs_you.empty();
  for (Id id : store.needs_you) {
    // The ticket's current reason, looked up once and only when a skip names it.
    std::optional<std::optional<dates::Nanos>> reason_at;
    const auto current_reason_at = [&]() -> std::optional<dates::Nanos> {
      // The outer optional tells whether the lookup was made, the inner one what it found.
      if (reason_at) return *reason_at;
      // Marks the lookup as done before it starts, so that the early returns below also leave a
      // remembered "none" and a second skip for the same ticket does not classify it again.
      reason_at.emplace();
      const auto rec = store.issues.find(id);
      if (rec == store.issues.end() || !store.me) return std::nullopt;
      const classify::Context context{*store.me, store.settings.roles, store.lookups, store.norms};
      const auto reason = classify::needs_you(rec->second.issue, context);
      if (!reason) return std::nullopt;
      if (const auto t = workdays::parse(reason->at)) *reason_at = t->instant;
      return *reason_at;
    };
    const bool held = std::any_of(skips.begin(), skips.end(), [&](const qv_core::briefing::Skip& s) {
      if (s.issue_id != id) return false;
      // A skip without a time holds for as long as it is in the list.
      if (!s.at) return true;
      // A skip time that does not read cannot be compared: it holds like one without.
      const auto skipped = workdays::parse(*s.at);
      if (!skipped) return true;
      const auto raised = current_reason_at();
      // The skip ends only when the reason is newer than it. Skipped at 10:00, a reason from 09:00
      // or from 10:00 exactly stays held, and one from 10:01 counts again. A ticket without a
      // readable reason stays held too.
      return !raised || !(*raised > skipped->instant);
    });
    if (!held) return true;
  }
  return false;
}

std::vector<const IssueRecord*> assigned_open(const StoreData& store, const model::Me& user) {
  std::vector<const IssueRecord*> out;
  // Without the set of closed statuses, closed() would let finished tickets through as open, so
  // the answer is an empty list until it is loaded.
  if (!store.lookups.closed_status_ids) return out;
  for (const auto& [id, rec] : store.issues) {
    const model::Issue& t = rec.issue;
    if (noted(rec) || closed(store.lookups, t.status.id) || !assigned_to(t, user.id)) continue;
    // Reads assigned_to without a test, which the check in the line above has made possible.
    // Tickets whose status means the assignee is done are left out although they are not closed.
    if (store.me && store.me->id == t.assigned_to->id && store.lookups.done_for_assignee(t.status.id)) continue;
    out.push_back(&rec);
  }
  return out;
}

// ---- Ticket detail -------------------------------------------------------------------

std::optional<IssueDetail> detail(const StoreData& store, Id id, std::string_view base_url, bool polish,
                                  Nanos now) {
  if (!store.me) return std::nullopt;
  const auto rec = store.issues.find(id);
  if (rec == store.issues.end()) return std::nullopt;
  const model::Issue& t = rec->second.issue;
  // A static empty list gives the reference below something lasting to bind to when the ticket has
  // no attachment list, and it avoids a copy when it has one.
  static const std::vector<model::Attachment> k_none;
  const std::vector<model::Attachment>& atts = t.attachments ? *t.attachments : k_none;

  IssueDetail d;
  std::vector<const model::Journal*> journals;
  journals.reserve(t.journals.size());
  for (const model::Journal& j : t.journals) journals.push_back(&j);
  // Sorts pointers by ascending id, so comments appear in the order of their ids while the stored
  // journals stay as they are.
  std::stable_sort(journals.begin(), journals.end(), [](auto* a, auto* b) { return a->id < b->id; });
  for (const model::Journal* j : journals) {
    // Journals that only record field changes have no notes, and notes of blanks alone are no
    // comment either.
    if (!j->notes || qv_core::text::trim(*j->notes).empty()) continue;
    // The images are put into the text first and the result is sanitized afterwards, so the
    // inserted markup goes through the same filter. The description below is handled in the same
    // order.
    d.comments.push_back({j->id, j->user.name, j->created_on,
                          qv_core::sanitize::sanitize(qv_core::attachments::inline_images(*j->notes, atts), base_url),
                          j->user.id == store.me->id});
  }
  // An attachment counts as an image when it has a thumbnail URL; its content type is not
  // consulted.
  for (const model::Attachment& a : atts)
    d.attachments.push_back({a.id, a.filename, a.filesize, a.content_type, a.author ? a.author->name : std::string(),
                             a.created_on, a.thumbnail_url.has_value()});
  d.item = item(rec->second, store, *store.me, polish, now);
  d.description_html =
      qv_core::sanitize::sanitize(qv_core::attachments::inline_images(t.description.value_or(""), atts), base_url);
  // All trailing slashes are taken off, so the address has exactly one slash before "issues"
  // whether the setting ends in none, one or several.
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  d.url = std::string(base) + "/issues/" + std::to_string(t.id);
  if (t.children) d.children = *t.children;
  return d;
}

}  // namespace qv_tray_lib::snapshot
