// The day plan's candidates from the store, the ticket reminders and the habits log.
#include <algorithm>

#include "analyses/promises.hpp"
#include "calendar/workdays.hpp"
#include "state/snapshot.hpp"

namespace qv_tray_lib::snapshot {

namespace briefing = qv_core::briefing;
namespace dates = qv_core::dates;
namespace habits = qv_core::habits;

namespace {

// Gives the zero-based place of a priority in the server's order: with the order {3, 4, 5}, id 4
// gives 1. An id missing from the list gives none, so the caller picks the fallback.
std::optional<std::uint32_t> position(const qv_core::model::Lookups& lookups, Id priority) {
  const auto it = std::ranges::find(lookups.priority_order, priority);
  if (it == lookups.priority_order.end()) return std::nullopt;
  return static_cast<std::uint32_t>(it - lookups.priority_order.begin());
}

}  // namespace

std::vector<briefing::Candidate> candidates(const store::StoreData& store,
                                            std::span<const qv_core::ticket_reminders::Reminder> reminders,
                                            const std::vector<habits::Entry>& entries, bool polish, Nanos now) {
  std::vector<briefing::Candidate> out;
  if (!store.me) return out;
  const qv_core::model::Lookups& lookups = store.lookups;
  const dates::OffsetTime local_now{now, dates::local_offset(now)};
  const std::optional<std::uint32_t> default_priority =
      lookups.default_priority_id ? position(lookups, *lookups.default_priority_id) : std::nullopt;

  for (const auto& [id, rec] : store.issues) {
    const qv_core::model::Issue& t = rec.issue;
    // The same row builder the list uses, so the plan and the window agree on what needs the user
    // and what is done for them.
    const Item it = item(rec, store, *store.me, polish, now);
    briefing::Candidate c;
    c.issue_id = it.id;
    if (it.needs_you) c.since = dates::parse_rfc3339(it.needs_you->at);
    // A due date counts only while the ticket is the user's own and not done for them; otherwise
    // the candidate has none.
    if (it.due_date && it.assignee_is_me && !it.done_for_me) c.due = dates::parse_date(*it.due_date);
    // An unlisted priority falls back to 0, the same value as the first in the order.
    c.priority = position(lookups, t.priority.id).value_or(0);
    c.default_priority = default_priority;
    // While the closed statuses are unknown this is false, so no ticket gets carry or promise
    // data.
    const bool open = lookups.closed_status_ids && !lookups.closed_status_ids->contains(t.status.id);
    if (open && !it.done_for_me) {
      const habits::Carry carry =
          habits::carry(entries, t.id, habits::last_journal_by(t, store.me->id), local_now);
      c.carried = carry.days;
      c.carried_from = carry.from;
      c.pending = carry.pending;
    }
    // Unlike the carry above, a promise is looked up even when the ticket is done for the user.
    if (open) c.promise = qv_core::promises::promised(t, store.me->id, dates::local_zone());
    out.push_back(std::move(c));
  }

  for (const auto& r : reminders) {
    // a peer's date past the years the plan counts in keeps its order at the edge
    const dates::OffsetTime at{dates::clamp_to_nanos(r.at.instant), r.at.offset};
    // The search also covers candidates added by this loop, so two reminders for one unstored
    // ticket share a single candidate.
    const auto c = std::ranges::find(out, r.issue_id, &briefing::Candidate::issue_id);
    if (c == out.end()) {
      out.push_back(briefing::Candidate{.issue_id = r.issue_id, .reminder = at});
    } else if (!c->reminder || at.instant < c->reminder->instant) {
      // Reached only for a first or strictly earlier reminder: 14:00 then 09:00 leaves 09:00, and
      // a tie keeps the one already set.
      c->reminder = at;
    }
  }
  return out;
}

}  // namespace qv_tray_lib::snapshot
