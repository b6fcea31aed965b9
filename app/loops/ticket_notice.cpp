/*
 * Turns stored reminders into at most one notice per check. notice_facts copies what is needed
 * from the store, and ticket_notice works on that copy alone, first dropping, then taking, then
 * wording. Dropping comes before the test for away and notifications, so void reminders go even
 * when nothing may be shown.
 */
#include "loops/ticket_notice.hpp"

#include "reminders/habits.hpp"

namespace qv_tray_lib::remind {

namespace tr = qv_core::ticket_reminders;

NoticeFacts notice_facts(const store::StoreData& data) {
  NoticeFacts out;
  out.notifications = data.settings.notifications;
  const std::optional<std::uint64_t> me = data.me ? std::optional(data.me->id) : std::nullopt;
  for (const auto& [id, record] : data.issues) {
    const auto& issue = record.issue;
    std::optional<std::string> assignee;
    if (issue.assigned_to) assignee = issue.assigned_to->name;
    out.tickets.emplace(id, StoredTicket{issue.changed_by_others(me), {issue.subject, issue.status.name, std::move(assignee)}});
  }
  return out;
}

std::expected<std::optional<notify::Notice>, qv_core::shared::IoError> ticket_notice(
    const tr::Store& store, const NoticeFacts& facts, qv_core::dates::OffsetTime now, bool polish, bool away) {
  // A ticket missing from the copy answers nullopt, which is different from a ticket with an empty
  // change time.
  auto dropped = store.drop_changed([&](std::uint64_t id) -> std::optional<std::string> {
    const auto it = facts.tickets.find(id);
    if (it == facts.tickets.end()) return std::nullopt;
    return it->second.changed_at;
  });
  if (!dropped) return std::unexpected(dropped.error());
  // due reminders stay unnotified and fire, worded for their lateness, once this ends
  if (away || !facts.notifications) return std::nullopt;

  auto taken = store.take_to_notify(now);
  if (!taken) return std::unexpected(taken.error());
  if (taken->empty()) return std::nullopt;

  // The reminders are already taken here, so an unreadable log must not end the check: their
  // notice would be lost.
  const auto entries = store.habits().load().value_or(std::vector<qv_core::habits::Entry>{});
  const auto words = tr::notice_with(
      polish, *taken, now.instant,
      [&](std::uint64_t id) -> std::optional<tr::Facts> {
        const auto it = facts.tickets.find(id);
        if (it == facts.tickets.end()) return std::nullopt;
        return it->second.facts;
      },
      [&](std::uint64_t id) { return qv_core::habits::pushed(entries, id); });
  notify::Notice notice;
  // Only a single reminder names its ticket; a digest leaves issue_id at its default.
  if (taken->size() == 1) {
    notice.about = notify::Notice::About::ticket;
    notice.issue_id = taken->front().issue_id;
  } else {
    notice.about = notify::Notice::About::tickets;
  }
  notice.title = words.title;
  notice.body = words.body;
  return notice;
}

}  // namespace qv_tray_lib::remind
