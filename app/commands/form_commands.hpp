// Look-ups the window's forms make straight from the server: the login of a
// user for an @-mention, the open statuses, the user's projects and the
// user's newest time entry on a ticket. Each blocks its task for the server's
// answer; only the mention look-up keeps what it learns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/json.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

// `mention_login`: the user's login as a JSON string, or null when none can
// be found; learned logins go to the shared "logins" file.
std::expected<qv_core::json::Value, std::string> mention_login(const app::Handle& app, std::uint64_t user);

// `list_statuses`: the statuses not marked closed, in the server's order.
std::expected<qv_core::json::Value, std::string> list_statuses(const app::Handle& app);

// `list_projects`: the user's projects by name, fetched afresh on every call.
std::expected<qv_core::json::Value, std::string> list_projects(const app::Handle& app);

// `last_own_entry`: {"hours", "spentOn", "comments"} of the user's newest
// time entry on the ticket (every page read first), or null.
std::expected<qv_core::json::Value, std::string> last_own_entry(const app::Handle& app, std::uint64_t issue);

}  // namespace qv_tray_lib::commands
