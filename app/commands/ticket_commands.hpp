// Reading tickets for the window: opening one (from the store when it holds
// it), its subtasks, the search box and the up-for-grabs list of the user's
// current sprints. Each body blocks its task for its server requests and takes
// the store's lock itself, never across a request: the caller must not hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

// An answer for the window, or the text it shows in place.
using Answer = std::expected<qv_core::json::Value, std::string>;

// The ticket's detail, read up to its newest journal, saved and followed by a
// fresh snapshot. A ticket the store lacks is fetched first, stored and polled
// from then on (its id joins the opened set even when no detail can be made).
// Fails with the connect text, the server's failure, or `gone` when no detail
// can be made (nobody signed in, or the ticket left the store).
Answer open_issue(const app::Handle& app, std::uint64_t id);

// The child tickets of `id` in any status as subtask rows, ascending id; only
// tickets that name `id` as their parent. Stores nothing.
Answer get_subtasks(const app::Handle& app, std::uint64_t id);

// At most 10 queue rows of tickets the query names that the store does not hold.
Answer find_tickets(const app::Handle& app, std::string_view query);

// At most 5 queue rows: open unassigned tickets in the current sprints of the
// user's own open tickets, the three lowest project ids only. Empty at once
// while nobody is signed in; no list request without a current sprint.
Answer up_for_grabs(const app::Handle& app);

}  // namespace qv_tray_lib::commands
