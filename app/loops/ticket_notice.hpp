// The reminder loop's check of ticket reminders: drop the reminders someone
// else's change made void, take the due ones and word one notice for them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "base/shared.hpp"
#include "loops/notify.hpp"
#include "reminders/reminder_notice.hpp"
#include "reminders/ticket_reminders.hpp"
#include "state/store.hpp"

namespace qv_tray_lib::remind {

// What the check needs of one stored ticket.
struct StoredTicket {
  std::string changed_at;  // its latest change by someone else (`Issue::changed_by_others`)
  qv_core::ticket_reminders::Facts facts;
  bool operator==(const StoredTicket&) const = default;
};

// What the check reads of the application store, copied while its lock is
// held, so the file work after it never runs under that lock.
struct NoticeFacts {
  bool notifications = true;  // the "notifications" setting
  std::map<std::uint64_t, StoredTicket> tickets;
  bool operator==(const NoticeFacts&) const = default;
};

// The copy; the caller holds the store's lock.
NoticeFacts notice_facts(const store::StoreData& data);

// One check at `now`: drops void reminders (its failure ends the check);
// while the user is `away` or notifications are off takes nothing and
// answers none; else takes the due reminders and answers their notice (one
// ticket's, or a digest for several), none when nothing was due. Snooze
// counts come from the habits log beside the reminders (unreadable: none).
// Blocking file work; takes the reminders' and may take no other lock.
std::expected<std::optional<notify::Notice>, qv_core::shared::IoError> ticket_notice(
    const qv_core::ticket_reminders::Store& store, const NoticeFacts& facts, qv_core::dates::OffsetTime now,
    bool polish, bool away);

}  // namespace qv_tray_lib::remind
