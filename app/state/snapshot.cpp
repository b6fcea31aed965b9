/*
 * Turns the stored tickets into what the window shows: sorted rows with their reasons, unread
 * changes and buckets, the waits on other people, the sprint, short days and days off, and writes
 * them as JSON. build works through a process-wide row cache under its mutex: refresh marks rows
 * stale, row works out the stale ones, waiting reads them, forget_others prunes. item, waiting and
 * found compute without that cache. The JSON exists twice, as a tree from to_json and as text from
 * write, with the same keys in the same order. detail needs only a copy of its ticket.
 */
#include "state/snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <numeric>
#include <type_traits>
#include <unordered_map>

#include "analyses/ball.hpp"
#include "analyses/norms_usual.hpp"
#include "base/text.hpp"
#include "calendar/calendar.hpp"
#include "calendar/workdays.hpp"
#include "markup/attachments.hpp"
#include "markup/sanitize.hpp"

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

// Writes only the fields of the state at hand: at goes with ok alone and updated with offline
// alone, where it may be null. Text::state writes the same shapes as text, so a change here needs
// its twin there.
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
          // The last branch names its type, so a state added to the variant stops the build here
          // instead of being written as roleUnavailable.
          static_assert(std::is_same_v<T, RoleUnavailable>);
          v["kind"] = "roleUnavailable";
        }
      },
      state);
  return v;
}

std::string_view bucket_name(Bucket bucket) {
  switch (bucket) {
    case Bucket::move: return "move";
    case Bucket::updated: return "updated";
    case Bucket::progress: return "progress";
    case Bucket::rest: return "rest";
  }
  return "rest";
}

// A missing assignee or due date is written as null, but a missing parent, sprint, story points or
// estimate leaves its key out. Text::item follows the same split and order.
json::Value Item::to_json() const {
  // Room for the 19 keys that are always written plus the 4 optional ones.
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

// ---- The text form -------------------------------------------------------------------

namespace {

// Writes the snapshot's JSON text straight from its records, the same bytes
// `json::dump(snapshot.to_json())` gives, without a tree in between.
class Text {
 public:
  explicit Text(std::string& out) : m_out(out) {}

  // Appends without quoting or escaping, so it is for JSON punctuation and for text that needs no
  // escapes, such as dates and kind names.
  void raw(std::string_view s) { m_out.append(s); }
  void key(std::string_view quoted_key_colon) { m_out.append(quoted_key_colon); }
  // Runs of plain bytes are copied whole; only quotes, backslashes and
  // control bytes are escaped, as `json::dump` escapes them.
  void str(std::string_view s) {
    m_out.push_back('"');
    // from marks the start of the run not yet copied: for the five bytes a, b, quote, c, d the
    // quote flushes ab, writes its escape and sets from to 3, and the last append copies cd.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Bytes from 0x80 up pass as they are, so UTF-8 text is neither decoded nor checked here;
      // the unsigned cast keeps them from looking negative and below 0x20.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      m_out.append(s.data() + from, i - from);
      from = i + 1;
      switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\b': m_out += "\\b"; break;
        case '\f': m_out += "\\f"; break;
        case '\n': m_out += "\\n"; break;
        case '\r': m_out += "\\r"; break;
        case '\t': m_out += "\\t"; break;
        default: {
          static constexpr char k_hex[] = "0123456789abcdef";
          // The remaining control bytes are below 0x20, so two zeros and two hex digits are
          // enough: 0x1f splits into 1 and f, written as 001f after the u.
          const char u[] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
          m_out.append(u, sizeof u);
        }
      }
    }
    m_out.append(s.data() + from, s.size() - from);
    m_out.push_back('"');
  }
  void num(std::uint64_t n) {
    // The largest 64-bit value has 20 digits, so 24 bytes hold any number, to_chars cannot run out
    // of room and its error needs no check.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    m_out.append(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  void real(double d) { m_out += json::format_double(d); }
  void boolean(bool b) { m_out.append(b ? "true" : "false"); }
  void text_or_null(const std::optional<std::string>& s) {
    if (s)
      str(*s);
    else
      raw("null");
  }

  void state(const SyncState& state) {
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, NeedsKey>) {
            raw(R"({"kind":"needsKey"})");
          } else if constexpr (std::is_same_v<T, Syncing>) {
            raw(R"({"kind":"syncing"})");
          } else if constexpr (std::is_same_v<T, Ok>) {
            raw(R"({"kind":"ok","at":)");
            str(s.at);
            raw("}");
          } else if constexpr (std::is_same_v<T, Offline>) {
            raw(R"({"kind":"offline","updated":)");
            text_or_null(s.updated);
            raw("}");
          } else if constexpr (std::is_same_v<T, KeyRejected>) {
            raw(R"({"kind":"keyRejected"})");
          } else {
            static_assert(std::is_same_v<T, RoleUnavailable>);
            raw(R"({"kind":"roleUnavailable"})");
          }
        },
        state);
  }

  void named(const model::Named& n) {
    raw(R"({"id":)");
    num(n.id);
    raw(R"(,"name":)");
    str(n.name);
    raw("}");
  }

  // The kind goes in through raw, between quotes that belong to the literals around it, so kind
  // names must need no escaping; the actor, time and text go through str.
  void reason(const classify::Reason& r) {
    raw(R"({"kind":")");
    raw(classify::kind_name(r.kind));
    raw(R"(","actor":)");
    str(r.actor);
    raw(R"(,"actorId":)");
    num(r.actor_id);
    raw(R"(,"at":)");
    str(r.at);
    raw(R"(,"text":)");
    str(r.text);
    raw("}");
  }

  // A line's field, from and to are left out when missing, while a missing tip is written as null,
  // so a reader has to expect both forms.
  void unread(const qv_core::changes::Unread& u) {
    raw(R"({"lines":[)");
    bool first = true;
    for (const auto& line : u.lines) {
      if (!first) raw(",");
      first = false;
      raw(R"({"text":)");
      str(line.text);
      raw(R"(,"actor":)");
      str(line.actor);
      raw(R"(,"at":)");
      str(line.at);
      if (line.field) {
        raw(R"(,"field":)");
        str(*line.field);
      }
      if (line.from) {
        raw(R"(,"from":)");
        str(*line.from);
      }
      if (line.to) {
        raw(R"(,"to":)");
        str(*line.to);
      }
      raw("}");
    }
    raw(R"(],"summary":)");
    str(u.summary);
    raw(R"(,"actor":)");
    str(u.actor);
    raw(R"(,"at":)");
    str(u.at);
    raw(R"(,"high":)");
    boolean(u.high);
    raw(R"(,"tip":)");
    text_or_null(u.tip);
    raw("}");
  }

  void norm(const qv_core::norms::StayNote& n) {
    raw(n.kind == qv_core::norms::StayNote::Kind::up_to ? R"({"kind":"upTo","status":)"
                                                        : R"({"kind":"longer","status":)");
    str(n.usual.status);
    raw(R"(,"median":)");
    num(n.usual.median);
    raw(R"(,"slow":)");
    num(n.usual.slow);
    raw(R"(,"samples":)");
    num(n.usual.samples);
    raw(R"(,"now":)");
    num(n.usual.now);
    raw("}");
  }

  // Commas stand in front of each key, so id, which is always written, has to come first, and the
  // optional keys at the end can drop out without leaving a stray comma.
  void item(const Item& it) {
    raw(R"({"id":)");
    num(it.id);
    raw(R"(,"subject":)");
    str(it.subject);
    raw(R"(,"project":)");
    str(it.project);
    raw(R"(,"tracker":)");
    str(it.tracker);
    raw(R"(,"status":)");
    str(it.status);
    raw(R"(,"priority":)");
    str(it.priority);
    raw(R"(,"assignee":)");
    text_or_null(it.assignee);
    raw(R"(,"assigneeIsMe":)");
    boolean(it.assignee_is_me);
    raw(R"(,"author":)");
    str(it.author);
    raw(R"(,"dueDate":)");
    text_or_null(it.due_date);
    raw(R"(,"dueNear":)");
    boolean(it.due_near);
    raw(R"(,"doneForMe":)");
    boolean(it.done_for_me);
    raw(R"(,"updatedOn":)");
    str(it.updated_on);
    raw(R"(,"needsYou":)");
    if (it.needs_you)
      reason(*it.needs_you);
    else
      raw("null");
    raw(R"(,"stalled":)");
    boolean(it.stalled);
    raw(R"(,"unread":)");
    if (it.unread)
      unread(*it.unread);
    else
      raw("null");
    raw(R"(,"bucket":")");
    raw(bucket_name(it.bucket));
    raw(R"(","accepted":)");
    boolean(it.accepted);
    raw(R"(,"norm":)");
    if (it.norm)
      norm(*it.norm);
    else
      raw("null");
    if (it.parent) {
      raw(R"(,"parent":)");
      named(*it.parent);
    }
    if (it.sprint) {
      raw(R"(,"sprint":)");
      named(*it.sprint);
    }
    if (it.story_points) {
      raw(R"(,"storyPoints":)");
      real(*it.story_points);
    }
    if (it.estimated_hours) {
      raw(R"(,"estimatedHours":)");
      real(*it.estimated_hours);
    }
    raw("}");
  }

  void snapshot(const Snapshot& s) {
    raw(R"({"state":)");
    state(s.state);
    raw(R"(,"me":)");
    if (s.me) {
      raw(R"({"id":)");
      num(s.me->id);
      raw(R"(,"login":)");
      str(s.me->login);
      raw(R"(,"name":)");
      str(s.me->name);
      raw("}");
    } else {
      raw("null");
    }
    raw(R"(,"items":[)");
    for (std::size_t i = 0; i < s.items.size(); ++i) {
      if (i) raw(",");
      item(s.items[i]);
    }
    raw(R"(],"time":[)");
    for (std::size_t i = 0; i < s.time.size(); ++i) {
      if (i) raw(",");
      raw(R"({"day":")");
      raw(dates::format_date(s.time[i].day));
      raw(R"(","logged":)");
      real(s.time[i].logged);
      raw(R"(,"missing":)");
      real(s.time[i].missing);
      raw("}");
    }
    raw(R"(],"sprint":)");
    if (s.sprint) {
      raw(R"({"id":)");
      num(s.sprint->id);
      raw(R"(,"name":)");
      str(s.sprint->name);
      raw(R"(,"ends":")");
      raw(dates::format_date(s.sprint->ends));
      raw(R"(","issueIds":[)");
      for (std::size_t i = 0; i < s.sprint->issue_ids.size(); ++i) {
        if (i) raw(",");
        num(s.sprint->issue_ids[i]);
      }
      raw("]}");
    } else {
      raw("null");
    }
    raw(R"(,"offDays":[)");
    for (std::size_t i = 0; i < s.off_days.size(); ++i) {
      if (i) raw(",");
      str(s.off_days[i]);
    }
    raw(R"(],"waiting":[)");
    for (std::size_t i = 0; i < s.waiting.size(); ++i) {
      if (i) raw(",");
      raw(R"({"issueId":)");
      num(s.waiting[i].issue_id);
      raw(R"(,"since":)");
      str(s.waiting[i].since);
      raw(R"(,"days":)");
      num(s.waiting[i].days);
      raw("}");
    }
    raw(R"(],"baseUrl":)");
    text_or_null(s.base_url);
    raw(R"(,"server":")");
    raw(qv_core::instance::kind_text(s.server));
    raw(R"("})");
  }

 private:
  std::string& m_out;
};

}  // namespace

std::string write(const Snapshot& snapshot) {
  // Thirteen bytes hold a ten-character day with its quotes and comma; 10 rows and 12 days off
  // reserve 1024 + 8000 + 156 = 9180 bytes. Too low a guess costs a reallocation, not a wrong
  // result.
  std::string out;
  // about 750 bytes a row; one growth at most for most queues
  out.reserve(1024 + snapshot.items.size() * 800 + snapshot.off_days.size() * 13);
  Text(out).snapshot(snapshot);
  return out;
}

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
  json::Value v = object_for(7);
  v["item"] = item.to_json();
  v["descriptionHtml"] = description_html;
  json::Value list = json::Value::array();
  for (const Comment& c : comments) list.push_back(c.to_json());
  v["comments"] = std::move(list);
  v["url"] = url;
  list = json::Value::array();
  for (const AttachmentView& a : attachments) list.push_back(a.to_json());
  v["attachments"] = std::move(list);
  v["children"] = model::child_list(children);
  v["lastJournal"] = last_journal;
  return v;
}

// ---- Building ----------------------------------------------------------------------

namespace {

// What every row of one build shares: computed once, not per ticket.
struct Env {
  const StoreData& store;
  const model::Me& user;
  bool polish;
  Nanos now;
  const date::time_zone& zone;
  qv_core::dates::Date horizon;  // due dates up to here are near
  classify::Context context;
  // Mutable so that rows worked out through a const Env can still call it. It is declared after
  // zone because it takes zone, and members are set in the order they are declared.
  mutable qv_core::norms::UsualAt usual;  // each status's table of stays once per build

  Env(const StoreData& s, const model::Me& u, bool pl, Nanos n)
      : store(s),
        user(u),
        polish(pl),
        now(n),
        zone(dates::local_zone()),
        horizon(qv_core::briefing::due_horizon(dates::local_date(n))),
        context{u, s.settings.roles, s.lookups, s.norms},
        usual(s.norms, n, zone) {}
};

// True while the user's acceptance still covers the newest journal: accepted at 40 holds with 40
// as the highest journal and lapses when 41 arrives. Zero means nothing was accepted.
bool noted(const IssueRecord& r) {
  return r.accepted_journal_id != 0 && r.accepted_journal_id >= model::max_journal(r.issue);
}

// Before the closed statuses are known this says false, so such tickets count as open.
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

// Only open tickets the user is assigned to or wrote can be near. There is no lower bound, so an
// overdue ticket counts as well: with a horizon on Friday, last Monday and Friday are near and
// Saturday is not.
bool due_near(const model::Issue& issue, const Env& env) {
  if (closed(env.store.lookups, issue.status.id)) return false;
  if (!assigned_to(issue, env.user.id) && issue.author.id != env.user.id) return false;
  if (!issue.due_date) return false;
  const auto due = dates::parse_date(*issue.due_date);
  return due && *due <= env.horizon;
}

// The number of assignees behind the project and status is checked first: at 2 there is no note,
// and only from 3 on is the usual stay looked up for the ticket.
std::optional<qv_core::norms::StayNote> norm_of(const model::Issue& issue, const Env& env) {
  const qv_core::norms::Norms& norms = env.store.norms;
  const auto* stay = norms.stay(issue.project.id, issue.status.id);
  if (!stay || stay->assignees < 3) return std::nullopt;
  const auto usual = env.usual(issue);
  if (!usual) return std::nullopt;
  return qv_core::norms::Usual::note(*usual, qv_core::norms::UpTo::no);
}

// Builds a row from its own ticket and the inputs in env alone; the cache depends on that. Reading
// anything else here, such as another ticket, would leave a kept row out of date when that other
// thing changed.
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

  // An accepted ticket is never asked for a reason, so it cannot stall or land in the move bucket
  // until a newer journal ends the acceptance.
  it.accepted = noted(record);
  if (!it.accepted) {
    it.needs_you = classify::needs_you(t, env.context);
    if (it.needs_you)
      it.needs_you->text = classify::reason_text(it.needs_you->kind, it.needs_you->actor, t.status.name, env.polish);
  }
  if (it.needs_you) {
    const auto days = days_since(it.needs_you->at, env);
    // Two working days is the limit: 1 is not stalled, 2 is, and a time that does not read leaves
    // it false.
    it.stalled = days && *days >= 2;
  }
  it.unread = qv_core::changes::unread(t, env.user, record.last_seen_journal_id, store.lookups, env.polish);
  it.due_near = due_near(t, env);

  // The first match wins. A ticket with a reason goes to move even when it has unread changes; an
  // unread one goes to updated even when it is assigned and in progress. The sort relies on this:
  // a move row has needs_you and an updated row has unread.
  if (it.needs_you)
    it.bucket = Bucket::move;
  else if (!it.unread && it.assignee_is_me)
    it.bucket = classify::in_progress(t, store.lookups) ? Bucket::progress : Bucket::rest;
  else if (it.unread)
    it.bucket = Bucket::updated;
  else
    it.bucket = Bucket::rest;

  // Compared with the signed-in user of the store, not with env.user, so without one it stays
  // false.
  it.done_for_me = t.assigned_to && store.me && t.assigned_to->id == store.me->id &&
                   store.lookups.done_for_assignee(t.status.id);
  it.norm = norm_of(t, env);
  if (t.parent) it.parent = model::Named{t.parent->id, std::string()};
  if (t.easy_sprint) it.sprint = model::Named{t.easy_sprint->id, t.easy_sprint->name};
  return it;
}

// The parent's name is another ticket's subject: filled in apart from the
// rest of the row, which reads only its own ticket.
void name_parent(Item& it, const StoreData& store) {
  if (!it.parent) return;
  const auto p = store.issues.find(it.parent->id);
  if (p != store.issues.end()) it.parent->name = p->second.issue.subject;
}

Item full_item(const IssueRecord& record, const Env& env) {
  Item it = make_item(record, env);
  name_parent(it, env.store);
  return it;
}

// The list order: true when `a` comes before `b`. Equal items keep their
// places through the stable sort (ascending id).
bool before(const Item& a, const Item& b) {
  // Rows of different buckets follow the order in which the enumerators are declared, so
  // reordering Bucket reorders the list.
  if (a.bucket != b.bucket) return a.bucket < b.bucket;
  switch (a.bucket) {
    case Bucket::move:
      // Oldest first: the times are compared as text, which orders them by time only while they
      // share one format and offset. The dereferences here and below rest on make_item having set
      // the field its bucket stands for.
      return a.needs_you->at < b.needs_you->at;
    case Bucket::updated:
      if (a.unread->high != b.unread->high) return a.unread->high;
      return a.unread->at > b.unread->at;
    case Bucket::progress:
      return a.updated_on > b.updated_on;
    case Bucket::rest:
      if (a.status != b.status) return a.status < b.status;
      return a.id > b.id;
  }
  return false;
}

// Sorts through indices: an item is large, an index moves for free.
void sort_items(std::vector<Item>& items) {
  std::vector<std::size_t> order(items.size());
  // order holds positions: if the item at 2 belongs first, order starts with 2. Every position
  // occurs once, so each item is moved out once, after the comparing is done.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(items[a], items[b]); });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// The uncached way to the waits, for a given list of rows and a given map of children. Rows come
// out in the order of items; a ticket that needs the user, is not stored, is closed, or waits on
// nobody gives none.
std::vector<WaitingRow> waiting_rows(std::span<const Item> items, const Children& children, const Env& env,
                                     std::uint32_t threshold) {
  const StoreData& store = env.store;
  std::vector<WaitingRow> rows;
  for (const Item& it : items) {
    if (it.needs_you) continue;
    const auto rec = store.issues.find(it.id);
    if (rec == store.issues.end()) continue;
    const model::Issue& t = rec->second.issue;
    if (closed(store.lookups, t.status.id)) continue;
    std::span<const model::Issue* const> related;
    if (const auto c = children.find(t.id); c != children.end()) related = c->second;
    const auto wait = qv_core::ball::waiting_on(t, related, env.user, store.lookups, store.norms, env.zone);
    if (!wait) continue;
    const auto since = workdays::parse(wait->since);
    if (!since) continue;
    const std::uint32_t days = workdays::working_days_except(since->instant, env.now, env.zone, {});
    if (days < threshold) continue;
    rows.push_back({it.id, dates::format_utc(std::chrono::floor<std::chrono::seconds>(since->instant)), days});
  }
  return rows;
}

std::vector<std::string> off_days_at(Nanos now) { return qv_core::calendar::off_days(dates::local_date(now)); }

// ---- Rows kept between builds ---------------------------------------------------------
//
// A row reads its own ticket and marks, and besides them only what every row
// shares: the user, the language, the role rules, the look-up tables, the
// norms, the calendar, the time zone and the local day. Each row is kept with
// a copy of the record it came from and worked out again only when that
// record or one of the shared inputs changed.

// What every row reads besides its own record.
struct Shared {
  // Copies, not references: the next build may bring a changed store, and same has to compare it
  // with what the rows were worked out from.
  model::Me user;
  bool polish = false;
  std::vector<model::RoleRule> roles;
  model::Lookups lookups;
  qv_core::norms::Norms norms;
  qv_core::calendar::Handle calendar;
  const date::time_zone* zone = nullptr;
  // Only the local day is kept, not the time, so rows can last from one build to the next within a
  // day and all go stale at midnight, when the due horizon moves.
  dates::Date day;

  bool same(const Env& env, const qv_core::calendar::Handle& cal) const {
    return zone == &env.zone && day == dates::local_date(env.now) && polish == env.polish && user == env.user &&
           (calendar == cal || *calendar == *cal) && roles == env.store.settings.roles &&
           lookups == env.store.lookups && norms == env.store.norms;
  }
};

// The wait a ticket gives before its children are looked at.
struct Wait {
  std::vector<Id> holders;
  Id since_id = 0;  // journals after this one count as answers
  std::string since;  // UTC text
  std::uint32_t days = 0;
};

struct Row {
  IssueRecord record;  // as the row was worked out from
  std::uint64_t generation = 0;  // of the shared inputs it was worked out with
  Item item;           // the parent without its name
  std::optional<Wait> wait;
  // (journal id, user id) of the ticket's real moves, read by its parent's wait
  std::vector<std::pair<Id, Id>> moves;
};

// Works out the row of `row.record` again.
void derive(Row& row, const Env& env) {
  const StoreData& store = env.store;
  const IssueRecord& rec = row.record;
  const model::Issue& t = rec.issue;
  row.item = make_item(rec, env);
  row.wait.reset();
  row.moves.clear();
  // Collected before the return for tickets that need the user or are closed, because a parent's
  // wait reads the moves of such children too.
  for (const model::Journal& j : t.journals)
    if (qv_core::ball::real(j, store.norms)) row.moves.emplace_back(j.id, j.user.id);
  if (row.item.needs_you || closed(store.lookups, t.status.id)) return;
  // Without children: a child's move is looked at on every build, from the child's own row.
  const auto wait = qv_core::ball::waiting_on(t, {}, env.user, store.lookups, store.norms, env.zone);
  if (!wait) return;
  const auto since = workdays::parse(wait->since);
  if (!since) return;
  // the user's last real move, as the wait counts from it
  Id since_id = 0;
  // The highest journal the user wrote among the real moves, 0 when there is none. With 12 and 30
  // by the user and 25 by a holder it is 30, so 25 is no answer, while a holder's 31 on a child is
  // one.
  for (const auto& [journal, author] : row.moves)
    if (author == env.user.id) since_id = std::max(since_id, journal);
  row.wait = Wait{wait->holders, since_id,
                  dates::format_utc(std::chrono::floor<std::chrono::seconds>(since->instant)),
                  workdays::working_days_except(since->instant, env.now, env.zone, {})};
}

class Rows {
 public:
  // Not taken by the methods themselves: the caller holds it from refresh through forget_others,
  // as row gives out references into the map.
  std::mutex mutex;

  // Makes every row stale when a shared input changed. The records stay: a
  // stale row whose ticket did not change is worked out without a new copy.
  void refresh(const Env& env) {
    const qv_core::calendar::Handle cal = qv_core::calendar::current();
    if (m_shared && m_shared->same(env, cal)) return;
    ++m_generation;
    m_shared = Shared{env.user,  env.polish, env.store.settings.roles, env.store.lookups, env.store.norms,
                      cal,       &env.zone,  dates::local_date(env.now)};
  }

  // The same record and generation gives the kept row; the same record with an old generation is
  // worked out again from the kept copy; a new or changed record is copied first, since derive
  // reads row.record. The reference holds until forget_others drops the row.
  const Row& row(const IssueRecord& rec, const Env& env) {
    auto [it, added] = m_rows.try_emplace(rec.issue.id);
    Row& row = it->second;
    const bool same_record = !added && row.record == rec;
    if (same_record && row.generation == m_generation) return row;
    if (!same_record) row.record = rec;
    derive(row, env);
    row.generation = m_generation;
    return row;
  }

  // The waits of the sorted `items`, whose rows are current.
  std::vector<WaitingRow> waiting(std::span<const Item> items, const StoreData& store, std::uint32_t threshold) {
    // The children are gathered on each build from the store as it is now, so a child that is
    // added, moved or answered affects its parent's wait without the parent's row being worked out
    // again.
    const Children children = children_of(store);
    std::vector<WaitingRow> out;
    for (const Item& it : items) {
      const auto r = m_rows.find(it.id);
      if (r == m_rows.end() || !r->second.wait) continue;
      const Wait& w = *r->second.wait;
      // The threshold is applied here and not kept in the row, so a new threshold needs no row
      // worked out again.
      if (w.days < threshold || answered_on_a_child(w, children, it.id)) continue;
      out.push_back({it.id, w.since, w.days});
    }
    return out;
  }

  // Keeps the rows of the stored tickets only.
  void forget_others(const StoreData& store) {
    // Right only after row has run for every stored ticket: the cache then holds at least those,
    // so equal sizes mean equal sets. With 12 rows and 10 tickets the 2 extra ones are erased.
    if (m_rows.size() == store.issues.size()) return;
    std::erase_if(m_rows, [&](const auto& entry) { return !store.issues.contains(entry.first); });
  }

 private:
  // Journal ids grow across tickets, so a holder's move on a child compares.
  bool answered_on_a_child(const Wait& w, const Children& children, Id parent) const {
    const auto c = children.find(parent);
    if (c == children.end()) return false;
    for (const model::Issue* child : c->second) {
      const auto r = m_rows.find(child->id);
      if (r == m_rows.end()) continue;
      for (const auto& [journal, author] : r->second.moves)
        if (journal > w.since_id && std::ranges::find(w.holders, author) != w.holders.end()) return true;
    }
    return false;
  }

  std::optional<Shared> m_shared;
  std::uint64_t m_generation = 1;  // a new row's 0 is never current
  std::unordered_map<Id, Row> m_rows;
};

Rows& rows_cache() {
  static Rows rows;
  return rows;
}

}  // namespace

Item item(const IssueRecord& record, const StoreData& store, const model::Me& user, bool polish, Nanos now) {
  return full_item(record, Env(store, user, polish, now));
}

// The pointers lead into store.issues and last only while the store is unchanged. Parents that are
// not stored get an entry too.
Children children_of(const StoreData& store) {
  Children out;
  for (const auto& [id, rec] : store.issues)
    if (rec.issue.parent) out[rec.issue.parent->id].push_back(&rec.issue);
  return out;
}

std::vector<WaitingRow> waiting(std::span<const Item> items, const StoreData& store, const Children& children,
                                const model::Me& user, Nanos now, std::uint32_t threshold) {
  return waiting_rows(items, children, Env(store, user, false, now), threshold);
}

Snapshot build(const StoreData& store, SyncState state, bool polish, Nanos now, std::uint32_t threshold) {
  Snapshot snap;
  snap.state = std::move(state);
  // Without a signed-in user there is nobody to judge the rows for: only the state and the days
  // off are filled in.
  if (!store.me) {
    snap.off_days = off_days_at(now);
    return snap;
  }
  const model::Me& user = *store.me;
  const Env env(store, user, polish, now);

  Rows& rows = rows_cache();
  // Held to the end of the build, so that two builds cannot change the shared inputs or the rows
  // under each other. refresh has to come before the first row, which compares generations.
  std::lock_guard lock(rows.mutex);
  rows.refresh(env);

  snap.items.reserve(store.issues.size());
  for (const auto& [id, rec] : store.issues) {
    // A copy of the kept item gets the parent's name; the kept one stays without, so a parent's
    // new subject shows on the next build although the child's row is not worked out again.
    snap.items.push_back(rows.row(rec, env).item);
    name_parent(snap.items.back(), store);
  }
  sort_items(snap.items);

  std::vector<const model::Issue*> mine;
  for (const auto& [id, rec] : store.issues)
    if (assigned_to(rec.issue, user.id) && !store.lookups.done_for_assignee(rec.issue.status.id))
      mine.push_back(&rec.issue);
  snap.sprint = qv_core::sprint::ending(mine, dates::local_date(now));

  snap.waiting = rows.waiting(snap.items, store, threshold);
  rows.forget_others(store);
  // Longest wait first, then the lower id: 7 days on 20, 5 days on 9 and 5 on 3 come out as 20, 3,
  // 9.
  std::stable_sort(snap.waiting.begin(), snap.waiting.end(), [](const WaitingRow& a, const WaitingRow& b) {
    return a.days != b.days ? a.days > b.days : a.issue_id < b.issue_id;
  });

  snap.me = user;
  snap.off_days = off_days_at(now);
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
    if (store.issues.contains(t.id)) continue;
    // A record made for this call: its marks are the ticket's newest journal and 0, and it enters
    // neither the store nor the cache.
    const IssueRecord temp{t, model::max_journal(t), 0};
    out.push_back(full_item(temp, env));
  }
  return out;
}

bool your_move(const StoreData& store, std::span<const qv_core::briefing::Skip> skips) {
  if (skips.empty()) return !store.needs_you.empty();
  for (Id id : store.needs_you) {
    // The ticket's current reason, looked up once and only when a skip names it.
    std::optional<std::optional<dates::Nanos>> reason_at;
    // The outer optional says whether the lookup has run, the inner one what it found. emplace
    // sets the outer one before the early returns, so a ticket without a reason is not looked up a
    // second time.
    const auto current_reason_at = [&]() -> std::optional<dates::Nanos> {
      if (reason_at) return *reason_at;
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
      if (!s.at) return true;
      // A skip time that does not read cannot be compared: it holds like one without.
      const auto skipped = workdays::parse(*s.at);
      if (!skipped) return true;
      const auto raised = current_reason_at();
      // Held while the reason is not newer than the skip: skipped at 10:00, a reason from 09:30 or
      // 10:00 stays held and one from 10:05 ends it. A ticket whose reason is gone or has no
      // readable time is held too.
      return !raised || !(*raised > skipped->instant);
    });
    if (!held) return true;
  }
  return false;
}

std::vector<const IssueRecord*> assigned_open(const StoreData& store, const model::Me& user) {
  std::vector<const IssueRecord*> out;
  // closed would say false for every ticket while the closed statuses are unknown, so the answer
  // is an empty list rather than one that mixes in closed tickets.
  if (!store.lookups.closed_status_ids) return out;
  for (const auto& [id, rec] : store.issues) {
    const model::Issue& t = rec.issue;
    if (noted(rec) || closed(store.lookups, t.status.id) || !assigned_to(t, user.id)) continue;
    if (store.me && store.me->id == t.assigned_to->id && store.lookups.done_for_assignee(t.status.id)) continue;
    out.push_back(&rec);
  }
  return out;
}

// ---- Ticket detail -------------------------------------------------------------------

std::optional<DetailCopy> detail_copy(const StoreData& store, Id id, bool polish, Nanos now) {
  if (!store.me) return std::nullopt;
  const auto rec = store.issues.find(id);
  if (rec == store.issues.end()) return std::nullopt;
  // Copies what detail reads of the ticket, so the HTML work can go on after the store has
  // changed.
  return DetailCopy{item(rec->second, store, *store.me, polish, now), rec->second.issue, store.me->id};
}

IssueDetail detail(const DetailCopy& copy, std::string_view base_url) {
  if (on_detail_build) on_detail_build();
  const model::Issue& t = copy.issue;
  static const std::vector<model::Attachment> k_none;
  const std::vector<model::Attachment>& atts = t.attachments ? *t.attachments : k_none;

  IssueDetail d;
  // Pointers are sorted by journal id, so long notes are not copied and the ticket's own order
  // stays as it was.
  std::vector<const model::Journal*> journals;
  journals.reserve(t.journals.size());
  for (const model::Journal& j : t.journals) journals.push_back(&j);
  std::stable_sort(journals.begin(), journals.end(), [](auto* a, auto* b) { return a->id < b->id; });
  for (const model::Journal* j : journals) {
    if (!j->notes || qv_core::text::trim(*j->notes).empty()) continue;
    // Images are put in before sanitizing, so the markup they add passes through the sanitizer as
    // well; the reverse order would let it by unchecked.
    d.comments.push_back({j->id, j->user.name, j->created_on,
                          qv_core::sanitize::sanitize(qv_core::attachments::inline_images(*j->notes, atts), base_url),
                          j->user.id == copy.me});
  }
  for (const model::Attachment& a : atts)
    d.attachments.push_back({a.id, a.filename, a.filesize, a.content_type, a.author ? a.author->name : std::string(),
                             a.created_on, a.thumbnail_url.has_value()});
  d.item = copy.item;
  d.description_html =
      qv_core::sanitize::sanitize(qv_core::attachments::inline_images(t.description.value_or(""), atts), base_url);
  // All trailing slashes go, so a base with or without them gives one slash before issues.
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  d.url = std::string(base) + "/issues/" + std::to_string(t.id);
  if (t.children) d.children = *t.children;
  // what the reply sheet knew of the ticket when it hands a reply over
  d.last_journal = qv_core::qv_client::last_journal(t);
  return d;
}

}  // namespace qv_tray_lib::snapshot
