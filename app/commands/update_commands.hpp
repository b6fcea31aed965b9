// The update sheet's command bodies: sending (or queueing) the user's change
// of one ticket, the options the sheet offers, and looking for a reply handed
// over before a restart. Each blocks its task for the server's answers and
// takes the store's lock itself, never across a request.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "state/bind.hpp"
#include "ticket/ticket_update.hpp"

namespace qv_tray_lib::commands {

using Answer = std::expected<qv_core::json::Value, std::string>;

// `update_ticket`: checks the hours (more than 0, at most 24), uploads the
// waiting files, sends the change and logs the hours, then stores the
// refreshed ticket, saves, redraws the tray and emits a snapshot; answers the
// `UpdateResult`. With `queue`, a stored ticket and no files, a server that
// cannot be reached (or a sync state that says so) puts the change into the
// outbox instead and emits "outbox-changed". A failed time entry after a good
// change is reported in the answer. Once the server holds the change the
// answer is a success, with "detail" null when the ticket could not be
// reloaded. Fails with one text in the UI language.
Answer update_ticket(const app::Handle& app, std::uint64_t id, const options::TicketUpdate& update, bool queue);

// `update_options`: the update sheet's `UpdateOptions` for a stored ticket,
// with the learned steps that are neither muted nor seldom picked, and the
// sprint choices. Fails with one text in the UI language.
Answer update_options(const app::Handle& app, std::uint64_t id);

// What the sheet knew of the ticket when it handed a reply over: its highest
// journal id, and the highest id of the user's time entries on it that day.
// Both none in a sheet of an older version.
struct HandedOver {
  std::optional<std::uint64_t> journal;
  std::optional<double> hours;  // the hours handed over
  std::optional<std::uint64_t> time_entry;
};

// `reply_landed`: whether the reply `note` (as the sheet sent it in
// `update_ticket`) that the sheet handed over at `since` is on ticket `id`, as
// a JSON boolean, or null when its hours cannot be told apart from others
// (`outbox::handed_landed`): a comment by the signed-in user's journals above
// the known journal, else (an older sheet) by those since 600 seconds before
// `since`; hours alone by the user's time entries of that day above the
// known entry. A blank note without hours is never looked for: false, without
// a request. Reads the user and the ticket; stores nothing. Fails with the
// connect text or the server's failure in the UI language.
Answer reply_landed(const app::Handle& app, std::uint64_t id, const std::string& note, qv_core::dates::Nanos since,
                    const HandedOver& known = {});

}  // namespace qv_tray_lib::commands
