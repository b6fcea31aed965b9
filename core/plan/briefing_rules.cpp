/*
 * Turns tickets outside the plan into suggestions, ordered by recent work first, then raised
 * priority, then time in status. `ranked` filters the tickets, asks `signals` for the facts of
 * each one left, and derives both the displayed reason and the sort key from the same branch, so
 * the order always matches the reason given. The plan must already hold its entries and skips,
 * since those are what gets excluded. Nothing is stored; the outcome depends on the arguments, the
 * installed calendar and the local time zone.
 */
#include "plan/briefing_rules.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "analyses/norms.hpp"

namespace qv_core::briefing {

namespace {

constexpr auto k_held_span = std::chrono::days{14};

// The rules key; optional parts compare "none last" for the day and the
// position and "none first" for the status time, hence the flags.
struct Key {
  int group = 2;
  bool no_day = true;
  date::sys_days day_desc{};  // negated below so that later days come first
  bool no_position = true;
  std::size_t position = 0;
  bool has_since = false;
  Nanos since{};
  Id id = 0;

  // Swapping a and b for the day and the position makes those two run downwards while the rest run
  // upwards. On the same day, position 4 therefore comes before position 1. The id settles what is
  // left, so the order does not hang on the input order.
  friend bool operator<(const Key& a, const Key& b) {
    return std::tuple(a.group, a.no_day, b.day_desc, a.no_position, b.position, a.has_since, a.since, a.id) <
           std::tuple(b.group, b.no_day, a.day_desc, b.no_position, a.position, b.has_since, b.since, b.id);
  }
};

// An index into "priority_order", where a larger index counts as more urgent; an unlisted priority
// has none.
std::optional<std::size_t> position_of(const model::Lookups& lookups, Id priority) {
  const auto it = std::ranges::find(lookups.priority_order, priority);
  if (it == lookups.priority_order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - lookups.priority_order.begin());
}

}  // namespace

// Checking neighbours in sorted order is enough, since the skip just before a given one is the
// closest earlier one. Skips on days 1 and 10 hold the ticket back on day 20, but no longer on day
// 24, when the later one is exactly 14 days old.
bool held_back(const std::vector<habits::Entry>& entries, Id id, Nanos now) {
  std::vector<Nanos> times = habits::skips(entries, id);
  if (times.size() < 2) return false;
  std::ranges::sort(times);
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] - times[i - 1] <= k_held_span && now - times[i] < k_held_span) return true;
  }
  return false;
}

TicketSignals signals(const model::Issue& ticket, const FillContext& context, Nanos now) {
  const Date today = dates::local_date(now);
  const std::vector<Date> before = habits::workdays_before(today, 3);
  const std::optional<Date> previous = before.empty() ? std::nullopt : std::optional<Date>(before.front());
  // The list runs from the newest day back, so index 2 is the third working day before today. With
  // fewer than three, the window shrinks to today.
  const Date window_start = before.size() >= 3 ? before[2] : today;

  TicketSignals s;
  if (const auto t = workdays::parse(norms::status_since(ticket))) s.status_since = t->instant;

  if (const auto h = context.hours.find(ticket.id); h != context.hours.end()) {
    // Steps through calendar days, so hours logged on a weekend count. On a Wednesday with a
    // Monday to Friday calendar, the window runs from Friday to Wednesday, six days. Going
    // backwards makes the first day with positive hours the latest one.
    for (date::sys_days d{today}; d >= date::sys_days{window_start}; d -= date::days{1}) {
      const auto it = h->second.find(Date{d});
      if (it == h->second.end()) continue;
      s.window_hours += it->second;
      if (!s.last_hours_day && it->second > 0) {
        s.last_hours_day = Date{d};
        s.last_day_hours = it->second;
      }
    }
  }

  s.priority_position = position_of(*context.lookups, ticket.priority.id);
  if (s.status_since) s.days_in_status = workdays::working_days_except(*s.status_since, now, dates::local_zone(), {});

  if (previous) {
    const bool seen = std::ranges::any_of(context.habits, [&](const habits::Entry& e) {
      return e.issue_id == ticket.id &&
             (e.kind == habits::HabitKind::opened || e.kind == habits::HabitKind::picked) &&
             dates::local_date(e.at.instant) == *previous;
    });
    if (seen) s.seen_on = previous;
  }

  // Stays unset, rather than false, when there is no default or either priority is unlisted.
  if (context.lookups->default_priority_id && s.priority_position) {
    if (const auto def = position_of(*context.lookups, *context.lookups->default_priority_id))
      s.above_default = *s.priority_position > *def;
  }
  return s;
}

std::vector<Entry> ranked(const Plan& plan, const FillContext& context, Nanos now) {
  std::vector<std::pair<Key, Entry>> out;
  for (const model::Issue* ticket : context.tickets) {
    const Id id = ticket->id;
    if (std::ranges::find(plan.entries, id, &Entry::issue_id) != plan.entries.end()) continue;
    if (std::ranges::find(plan.skipped, id, &Skip::issue_id) != plan.skipped.end()) continue;
    if (context.standing.contains(id)) continue;
    if (held_back(context.habits, id, now)) continue;

    const TicketSignals s = signals(*ticket, context, now);
    Key key;
    key.id = id;
    key.has_since = s.status_since.has_value();
    if (s.status_since) key.since = *s.status_since;
    Entry e;
    e.issue_id = id;
    e.kind = Kind::fill;
    e.tier = 5;
    e.days = s.days_in_status;
    e.above = s.above_default.value_or(false);

    const auto with_position = [&] {
      key.no_position = !s.priority_position;
      key.position = s.priority_position.value_or(0);
    };
    // Logged hours win a tie: hours and an opening both on Tuesday give the time reason, while
    // hours on Monday and an opening on Tuesday give the opened one.
    if (s.last_hours_day && (!s.seen_on || *s.last_hours_day >= *s.seen_on)) {
      e.fill = fill::Time{*s.last_hours_day, s.last_day_hours};
      key.group = 0;
      key.no_day = false;
      key.day_desc = date::sys_days{*s.last_hours_day};
      with_position();
    } else if (s.seen_on) {
      e.fill = fill::Opened{*s.seen_on};
      key.group = 0;
      key.no_day = false;
      key.day_desc = date::sys_days{*s.seen_on};
      with_position();
    } else if (s.above_default.value_or(false)) {
      e.fill = fill::Priority{ticket->priority.name};
      key.group = 1;
      with_position();
    } else {
      // The position is left out of the key on purpose of order: this group runs by status time
      // alone, unknown times first, then the longest in status.
      e.fill = fill::Status{ticket->status.name, s.days_in_status};
      key.group = 2;
    }
    out.emplace_back(key, std::move(e));
  }
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> entries;
  entries.reserve(out.size());
  for (auto& [key, e] : out) entries.push_back(std::move(e));
  return entries;
}

}  // namespace qv_core::briefing
