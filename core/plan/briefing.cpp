/*
 * Builds a day's ranked list of tickets and turns it into JSON. plan() first settles which skips
 * still hold, then gives each remaining candidate a kind and a tier, sorts them, puts the picks in
 * front and cuts the rest at the limit. Tier 0 belongs to picks and 1 is the most urgent computed
 * tier. Counts for waiting tickets and due reminders are gathered during ranking, before the cut,
 * so they also cover tickets that do not make the list.
 */
#include "plan/briefing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

namespace qv_core::briefing {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

// floor rounds towards the past, also before 1970, where half a second before the epoch gives -1
// and not 0.
std::int64_t unix_seconds(Nanos t) { return floor<seconds>(t).time_since_epoch().count(); }

// Local midnight starting `d` in Unix seconds: the earlier instant when that
// local time happens twice, 0 when it does not happen at all.
std::int64_t midnight_seconds(Date d) {
  const date::local_days ld{d};
  const auto info = dates::local_zone().get_info(ld);
  if (info.result == date::local_info::nonexistent) return 0;
  // UTC is local time minus the offset, so the larger offset gives the earlier instant. With
  // offsets of +2h and +1h, midnight maps to 22:00 or 23:00 UTC on the previous day, and the
  // maximum picks 22:00.
  const auto offset = info.result == date::local_info::ambiguous ? std::max(info.first.offset, info.second.offset)
                                                                 : info.first.offset;
  return std::chrono::duration_cast<seconds>(ld.time_since_epoch() - offset).count();
}

json::Value date_or_null(const std::optional<Date>& d) {
  return d ? json::Value(dates::format_date(*d)) : json::Value(nullptr);
}

// An entry with its sort keys. The keys stay outside Entry because priority, flag and time only
// serve the ordering in plan() and are not part of the output.
struct Ranked {
  std::uint8_t tier = 0;
  std::uint32_t priority = 0;
  bool flag = true;  // false for a carry-over, which goes first among equals
  std::int64_t time = 0;
  Entry entry;
};

struct Waiting {
  Nanos since;
  Id issue_id = 0;
  std::uint32_t days = 0;
};

}  // namespace

// The horizon is the second workday after the given day; plan() counts a due date on the horizon
// itself as near.
Date due_horizon(Date day) { return next_workday(next_workday(day)); }

// Steps above the default priority: default 4 and priority 6 give 2. Without a default, or below
// it, the result is 0, which also keeps the unsigned result from wrapping.
std::uint32_t Candidate::levels() const {
  if (!default_priority || *default_priority > priority) return 0;
  return priority - *default_priority;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::wait: return "wait";
    case Kind::reminder: return "reminder";
    case Kind::promised: return "promised";
    case Kind::due: return "due";
    case Kind::picked: return "picked";
    case Kind::carried: return "carried";
    case Kind::fill: return "fill";
  }
  // Reached only if the value matches no case above. With no default label, compilers can warn
  // when a new kind lacks a case.
  return "wait";
}

// The alternatives have different members, so the branch is chosen at compile time with if
// constexpr; an ordinary if would not compile. The last else takes whatever alternative is not
// named before it, so a new one with a name member would be written as a tracker unless it gets
// its own branch.
json::Value fill_json(const Fill& f) {
  json::Value v = json::Value::object();
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, fill::Time>) {
          v["kind"] = "time";
          v["on"] = dates::format_date(r.on);
          // JSON has no notation for NaN or infinity, so such hours become null.
          v["hours"] = std::isfinite(r.hours) ? json::Value(r.hours) : json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, fill::Opened>) {
          v["kind"] = "opened";
          v["on"] = dates::format_date(r.on);
        } else if constexpr (std::is_same_v<T, fill::Priority>) {
          v["kind"] = "priority";
          v["name"] = r.name;
        } else if constexpr (std::is_same_v<T, fill::Status>) {
          v["kind"] = "status";
          v["name"] = r.name;
          v["days"] = r.days;
        } else if constexpr (std::is_same_v<T, fill::Project>) {
          v["kind"] = "project";
          v["name"] = r.name;
        } else if constexpr (std::is_same_v<T, fill::Weekday>) {
          v["kind"] = "weekday";
          v["day"] = r.day;
          v["name"] = r.name;
        } else if constexpr (std::is_same_v<T, fill::InStatus>) {
          v["kind"] = "inStatus";
          v["name"] = r.name;
        } else {
          v["kind"] = "tracker";
          v["name"] = r.name;
        }
      },
      f);
  return v;
}

// Readers must handle two kinds of absence: due and carriedFrom are always present and may be
// null, while above, fill and promise are left out when they do not apply.
json::Value Entry::to_json() const {
  json::Value v = json::Value::object();
  v["issueId"] = issue_id;
  v["kind"] = std::string(kind_name(kind));
  v["tier"] = tier;
  v["days"] = days;
  v["stalled"] = stalled;
  if (above) v["above"] = true;
  v["due"] = date_or_null(due);
  v["carried"] = carried;
  v["carriedFrom"] = date_or_null(carried_from);
  if (fill) v["fill"] = fill_json(*fill);
  if (promise) v["promise"] = promise->to_json();
  return v;
}

json::Value Longest::to_json() const {
  json::Value v = json::Value::object();
  v["issueId"] = issue_id;
  v["days"] = days;
  return v;
}

// longest is null when no ticket waits, whereas skipped is omitted altogether when empty.
json::Value Plan::to_json() const {
  json::Value v = json::Value::object();
  json::Value list = json::Value::array();
  for (const Entry& e : entries) list.push_back(e.to_json());
  v["entries"] = std::move(list);
  v["rest"] = rest;
  v["waiting"] = waiting;
  v["longest"] = longest ? longest->to_json() : json::Value(nullptr);
  v["reminders"] = reminders;
  if (!skipped.empty()) {
    json::Value s = json::Value::array();
    for (const Skip& k : skipped) s.push_back(k.to_json());
    v["skipped"] = std::move(s);
  }
  return v;
}

Plan plan(std::span<const Candidate> candidates, std::span<const Skip> skips, std::span<const Id> picks, Nanos now,
          std::size_t limit, std::uint32_t stall_after) {
  const Date today = dates::local_date(now);
  const Date horizon = due_horizon(today);
  // Gives null for an id that is not among the candidates, which skips and picks may both contain,
  // so callers test the result.
  const auto candidate_of = [&](Id id) -> const Candidate* {
    const auto it = std::ranges::find(candidates, id, &Candidate::issue_id);
    return it == candidates.end() ? nullptr : &*it;
  };

  Plan out;
  // A skip made before the ticket needed the user again no longer holds.
  for (const Skip& s : skips) {
    const Candidate* c = candidate_of(s.issue_id);
    if (c && s.at && c->since) {
      const auto at = dates::parse_rfc3339(*s.at);
      // A skip made at 09:00 is dropped if the wait began at 10:00, and kept if both times are
      // equal. Skips with no time, an unreadable time or no matching candidate are kept as well.
      if (at && at->instant < c->since->instant) continue;
    }
    out.skipped.push_back(s);
  }
  // Searches the filtered skips, so it may only be used after the loop above has finished.
  const auto skipped = [&](Id id) { return std::ranges::find(out.skipped, id, &Skip::issue_id) != out.skipped.end(); };

  std::vector<Ranked> ranked;
  std::vector<Waiting> waiting;
  for (const Candidate& c : candidates) {
    if (skipped(c.issue_id)) continue;
    // There is no lower bound, so overdue tickets count as near too.
    const bool near = c.due && *c.due <= horizon;
    const bool reminder_due = c.reminder && c.reminder->instant <= now;
    // A promise for a future day does not hold yet, and an old one lapses once workdays_between
    // reaches 6.
    const bool promise_holds =
        c.promise && c.promise->on <= today && workdays::workdays_between(c.promise->on, today) < 6;
    // Counted before the kind is chosen, so a due reminder on a stalled ticket is included
    // although the entry is shown as a wait.
    if (reminder_due) ++out.reminders;

    Kind kind = Kind::wait;
    std::uint8_t tier = 0;
    bool stalled = false;
    std::int64_t time = 0;
    std::uint32_t waited = 0;
    // For a waiting ticket the first match wins: stalled, then reminder, then promise, then plain
    // wait. A stall_after of 0 makes every waiting ticket stalled.
    if (c.since) {
      waited = workdays::working_days_except(c.since->instant, now, dates::local_zone(), {});
      waiting.push_back({c.since->instant, c.issue_id, waited});
      if (waited >= stall_after) {
        kind = Kind::wait, tier = 1, stalled = true, time = unix_seconds(c.since->instant);
      } else if (reminder_due) {
        kind = Kind::reminder, tier = 2, time = unix_seconds(c.reminder->instant);
      } else if (promise_holds) {
        kind = Kind::promised, tier = 2, time = midnight_seconds(c.promise->on);
      } else {
        kind = Kind::wait, tier = 3, time = unix_seconds(c.since->instant);
      }
    } else if (reminder_due) {
      kind = Kind::reminder, tier = 2, time = unix_seconds(c.reminder->instant);
    } else if (promise_holds) {
      kind = Kind::promised, tier = 2, time = midnight_seconds(c.promise->on);
    } else if (c.pending) {
      // Carry-overs have no time of their own; 0 is a filler, as the false flag already sorts them
      // ahead of others with equal tier and priority.
      kind = Kind::carried, tier = 3, time = 0;
    } else if (near) {
      kind = Kind::due, tier = 4, time = midnight_seconds(*c.due);
    } else {
      continue;
    }
    // A ticket due today or earlier moves to tier 1 but keeps its kind. The near test comes first
    // because it guarantees that due has a value.
    if (near && *c.due <= today) tier = 1;
    const std::uint32_t levels = c.levels();
    // Each level above the default priority lifts the ticket one tier, never past 1. Tier 4 with 2
    // levels becomes 2; tier 3 with 5 levels becomes 1, where a plain unsigned subtraction would
    // wrap.
    tier = static_cast<std::uint8_t>(levels >= tier ? 1 : std::max<std::uint32_t>(1, tier - levels));

    Entry e;
    e.issue_id = c.issue_id;
    e.kind = kind;
    e.tier = tier;
    // A waiting ticket shown as a reminder or a promise reports 0 days here, while its real wait
    // still counts towards the longest one.
    e.days = kind == Kind::wait ? waited : 0;
    e.stalled = stalled;
    e.above = levels > 0;
    e.due = near ? c.due : std::nullopt;
    e.carried = c.carried;
    e.carried_from = c.carried_from;
    if (kind == Kind::promised) e.promise = c.promise;
    ranked.push_back({tier, c.priority, kind != Kind::carried, time, std::move(e)});
  }
  // Priority is swapped between the two sides so that higher values come first; the other keys
  // ascend. Within one tier, priority 5 precedes 4, then carry-overs lead, then the earlier time,
  // and the issue id settles ties.
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
    return std::tuple(a.tier, b.priority, a.flag, a.time, a.entry.issue_id) <
           std::tuple(b.tier, a.priority, b.flag, b.time, b.entry.issue_id);
  });

  // Picks keep the caller's order and do not use up the limit. A skip that still holds beats a
  // pick, and an id that is no candidate still gets an entry.
  for (Id id : picks) {
    if (skipped(id)) continue;
    Entry e;
    e.issue_id = id;
    e.kind = Kind::picked;
    e.tier = 0;
    // This lookup must run before picked tickets are erased from ranked and before entries are
    // moved out, since days and due are copied from there.
    const auto r = std::ranges::find_if(ranked, [&](const Ranked& x) { return x.entry.issue_id == id; });
    if (r != ranked.end()) {
      e.days = r->entry.days;
      e.due = r->entry.due;
    }
    if (const Candidate* c = candidate_of(id)) {
      e.carried = c->carried;
      e.carried_from = c->carried_from;
      e.above = c->default_priority && c->priority > *c->default_priority;
    }
    out.entries.push_back(std::move(e));
  }
  // Without this a picked ticket would be listed twice and would also count in rest.
  std::erase_if(ranked, [&](const Ranked& r) { return std::ranges::find(picks, r.entry.issue_id) != picks.end(); });

  // The earliest start wins and the smaller id breaks a tie. Picked tickets take part, skipped
  // ones never entered the list.
  const auto longest = std::ranges::min_element(waiting, [](const Waiting& a, const Waiting& b) {
    return std::tuple(a.since, a.issue_id) < std::tuple(b.since, b.issue_id);
  });
  if (longest != waiting.end()) out.longest = Longest{longest->issue_id, longest->days};

  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) out.entries.push_back(std::move(ranked[i].entry));
  // Twelve ranked tickets with a limit of 5 leave a rest of 7. The comparison prevents unsigned
  // wrap-around when fewer tickets than the limit exist.
  out.rest = static_cast<std::uint32_t>(ranked.size() > limit ? ranked.size() - limit : 0);
  out.waiting = static_cast<std::uint32_t>(waiting.size());
  return out;
}

}  // namespace qv_core::briefing
