// The rules order: the fixed, explainable ranking of the tickets today's plan
// has not placed, and the per-ticket signals it (and the learner) reads; also
// the held-back test that keeps a ticket the user keeps putting off out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "model/lookups.hpp"
#include "model/model.hpp"
#include "plan/briefing.hpp"
#include "reminders/habits.hpp"

namespace qv_core::briefing {

// Whether the user keeps putting `id` off: two of its skips at most 14 days
// apart, the later one less than 14 days before `now`.
bool held_back(const std::vector<habits::Entry>& entries, Id id, Nanos now);

// ---- The rules order -------------------------------------------------------------------

// What the learned fill is given besides the plan. The tickets and the
// look-up tables are borrowed for one call; `lookups` must be set.
struct FillContext {
  std::vector<const model::Issue*> tickets;  // in the builder's order
  const model::Lookups* lookups = nullptr;
  std::vector<habits::Entry> habits;
  // ticket -> day -> hours logged; empty in this application
  std::map<Id, std::map<Date, double>> hours;
  std::set<Id> standing;
};

// Per-ticket facts of the rules order and the learner.
struct TicketSignals {
  std::optional<std::size_t> priority_position;
  std::optional<Date> last_hours_day;
  double last_day_hours = 0;
  double window_hours = 0;
  std::optional<Nanos> status_since;  // UTC
  std::uint32_t days_in_status = 0;
  std::optional<Date> seen_on;  // the previous working day, when opened or picked then
  std::optional<bool> above_default;
  bool operator==(const TicketSignals&) const = default;
};

// The signals of `ticket` at `now`. Reads the installed calendar only.
TicketSignals signals(const model::Issue& ticket, const FillContext& context, Nanos now);

// The context's tickets that `plan` has not placed, skipped, and that are
// neither standing nor held back, as "fill" entries of tier 5 in the rules
// order. Complete: the caller takes what it needs.
std::vector<Entry> ranked(const Plan& plan, const FillContext& context, Nanos now);

}  // namespace qv_core::briefing
