// The bodies of the window's calendar commands. Each changing command answers
// with the fresh view after it stored its change, installed the reloaded
// calendar and had the snapshot sent; a failure is one text for the window,
// untranslated ("no-days", "too-large" and "save-failed" are codes the window
// translates; a store failure's own text goes to the log). Refused codes
// answer "unknown holiday choice", "unknown country code" or "unknown region code".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "calendar/calendar_file.hpp"
#include "holidays/public_holidays.hpp"

namespace qv_tray_lib::commands {

namespace json = qv_core::json;

// What the calendar commands use of the application.
struct CalendarApp {
  std::filesystem::path shared_dir;  // the directory of calendar.json
  // The public-holidays service (its base address, path "/api/v3" included).
  std::string holidays_service{qv_core::calendar::k_holidays_service};
  // Sends the snapshot to the window; returns once it is out.
  std::function<void()> emit_snapshot;
};

using Answer = std::expected<json::Value, std::string>;

// The view of the stored calendar for the locale's region and today. Never fails.
json::Value get_calendar(const CalendarApp& app);

// Subscribes to an ICS link: downloaded and stored at once.
Answer subscribe_ics(const CalendarApp& app, std::string_view url);

// Stores the all-day dates of pasted ICS text under the label `name`.
Answer import_ics(const CalendarApp& app, std::string_view name, std::string_view text);

// Stores a country (and region) and fetches its public holidays.
Answer set_calendar_country(const CalendarApp& app, std::string_view country, const std::optional<std::string>& region);

// Stores the holiday choice "none", "days" or "country"; "country" is stored
// in one write with the country in force (the stored one, else the locale's),
// whose holidays are then fetched. A failed write leaves calendar.json as it was.
Answer set_calendar_choice(const CalendarApp& app, std::string_view choice);

// The service's country list (cached for 30 days); the cached list when the
// service cannot be reached. Never fails.
json::Value public_countries(const CalendarApp& app);

// Stores the country and region, then refreshes the public holidays; failures
// of the refresh are logged and stamped, not returned.
std::expected<void, qv_core::calendar::ChoiceError> pick_country(const std::filesystem::path& dir, std::string_view service,
                                              std::string_view country, const std::optional<std::string>& region);

}  // namespace qv_tray_lib::commands
