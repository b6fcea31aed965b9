// What the window hands to the desktop: text and ticket links to the
// clipboard, ticket pages and web links to the system's opener, and pages of
// the companion application through its "zedodo" links. Every body answers
// null or one text; only `copy_link` and `open_in_qv` need a bound server.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/json.hpp"
#include "shell/desktop.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

// The ticket's page on the server: the base address, "/issues/" and the id.
std::string ticket_link(const std::string& base, std::uint64_t id);

// The companion application's page of one ticket: "zedodo://issues/{id}".
std::string team_link(std::uint64_t id);

// `copy_text`: the text as given on the clipboard; the clipboard's own text
// when it refuses.
std::expected<qv_core::json::Value, std::string> copy_text(desktop::Clipboard* clipboard, std::string text);

// `copy_link`: the ticket's page on the clipboard; the connect text without a
// bound server.
std::expected<qv_core::json::Value, std::string> copy_link(const app::Handle& app, desktop::Clipboard* clipboard, std::uint64_t id);

// `open_in_qv`: the ticket's page in the browser; the connect text without a
// bound server, the system's text when no handler starts.
std::expected<qv_core::json::Value, std::string> open_in_qv(const app::Handle& app, desktop::Opener* opener, std::uint64_t id);

// `open_in_team`: the ticket in the companion application; "Could not open
// Brimwick. Is it installed?" (or its Polish twin) when it does not start.
std::expected<qv_core::json::Value, std::string> open_in_team(desktop::Opener* opener, std::uint64_t id);

// `open_my_time`: the companion's page of logged time, at the week of the
// first short day when that week is over; failures as `open_in_team`.
std::expected<qv_core::json::Value, std::string> open_my_time(const app::Handle& app, desktop::Opener* opener);

// Opens a companion link; failures as `open_in_team`.
std::expected<qv_core::json::Value, std::string> open_companion(desktop::Opener* opener, const std::string& link);

// `open_external`: a link that begins exactly with "https://" or "http://"
// (nothing trimmed, case counts) goes to the opener; anything else answers
// "Only web links can be opened" (or its Polish twin) and opens nothing.
std::expected<qv_core::json::Value, std::string> open_external(desktop::Opener* opener, const std::string& url);

}  // namespace qv_tray_lib::commands
