// The update sheet's two command bodies: sending (or queueing) the user's
// change of one ticket, and the options the sheet offers. Each blocks its
// task for the server's answers and takes the store's lock itself, never
// across a request.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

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

}  // namespace qv_tray_lib::commands
