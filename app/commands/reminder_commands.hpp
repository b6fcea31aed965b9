// The window's ticket reminder commands and the reminder presets. Every
// reminder command answers the whole list (file order) and remembers it in
// the state; a file error answers the I/O error's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/shared.hpp"
#include "reminders/ticket_reminders.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

using Answer = std::expected<qv_core::json::Value, std::string>;

// The commands' common tail: an error's text, or the list remembered
// (`remember_reminders`) and answered.
Answer reminded(const app::Handle& app, const qv_core::shared::Result<qv_core::ticket_reminders::Reminders>& outcome);

// Each first binds the server (`base`): without one, "Connect your API key
// first" in the UI language and nothing is touched.
Answer get_reminders(const app::Handle& app);
// `at`: RFC 3339 with an offset, stored exactly as sent; a text that does not
// read fails as the dispatcher's argument error before anything else.
Answer set_reminder(const app::Handle& app, std::uint64_t id, std::string_view at, std::string subject,
                    std::string project);
Answer clear_reminder(const app::Handle& app, std::uint64_t id);
Answer mark_reminder_seen(const app::Handle& app, std::uint64_t id);

// The learned preset (from the habits log's usual times; an unreadable log
// gives none) first, then the standard presets, at the runtime clock's time.
qv_core::json::Value reminder_presets(app::AppState& state);

// Forgets a learned time of day; answers the habits log's entries after it,
// or the log's I/O error text.
Answer forget_reminder_time(app::AppState& state, std::string_view time);

}  // namespace qv_tray_lib::commands
