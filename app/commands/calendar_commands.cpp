/*
 * Each changing command here is a store step followed by one shared finish. The store step writes
 * through the calendar library into the shared directory, and when it fails the command returns
 * one text before anything is installed or sent. On success changed() loads the stored calendar
 * again, installs it, sends the snapshot and answers with the view that get_calendar builds.
 * Choosing a country also refreshes the public holidays between the write and the reload.
 */
#include "commands/calendar_commands.hpp"

#include "base/dates.hpp"
#include "base/log.hpp"
#include "calendar/calendar.hpp"
#include "calendar/calendar_view.hpp"
#include "calendar/ics.hpp"
#include "holidays/holiday_refresh.hpp"
#include "state/app.hpp"

namespace qv_tray_lib::commands {

namespace cal = qv_core::calendar;
namespace dates = qv_core::dates;

namespace {

// Read from the clock at each call, so a command run after midnight already works with the new
// local day.
dates::Date today() { return dates::local_date(dates::now()); }

// The window's text for a failed import; a store failure's system text only in the log.
std::string failure(const cal::IcsError& e) {
  if (e.kind == cal::IcsError::Kind::store)
    qv_core::log::get("qv_tray_lib::commands")->error("saving the calendar failed: {}", e.text());
  return cal::import_error(e);
}

// The window's text for a refused or unsaved choice; a store failure's system text only in the log.
std::string failure(const cal::ChoiceError& e) {
  // The kinds are listed without a default, so a compiler can warn when a new one is added. The
  // return after the switch covers a value outside the list.
  switch (e.kind) {
    case cal::ChoiceError::Kind::io:
      qv_core::log::get("qv_tray_lib::commands")->error("saving the days off failed: {}", e.text());
      return std::string(qv_core::shared::k_save_failed);
    case cal::ChoiceError::Kind::unknown_choice:
    case cal::ChoiceError::Kind::unknown_country:
    case cal::ChoiceError::Kind::unknown_region:
      return e.text();
  }
  return e.text();
}

// After a change: install the reloaded calendar, send the snapshot, answer the view.
json::Value changed(const CalendarApp& app) {
  // The files are read again instead of patching the calendar in memory. The install comes first,
  // since otherwise the snapshot would go out while the old calendar is still in place.
  cal::set(cal::load(app.shared_dir, app::region()));
  if (app.emit_snapshot) app.emit_snapshot();
  return get_calendar(app);
}

}  // namespace

json::Value get_calendar(const CalendarApp& app) {
  return cal::view(app.shared_dir, app::region(), today()).to_json();
}

Answer subscribe_ics(const CalendarApp& app, std::string_view url) {
  if (auto r = cal::store_link(app.shared_dir, url, today(), cal::Redownload::no); !r)
    return std::unexpected(failure(r.error()));
  return changed(app);
}

Answer import_ics(const CalendarApp& app, std::string_view name, std::string_view text) {
  if (auto r = cal::import_ics(app.shared_dir, name, text, today()); !r)
    return std::unexpected(failure(r.error()));
  return changed(app);
}

Answer set_calendar_country(const CalendarApp& app, std::string_view country, const std::optional<std::string>& region) {
  if (auto r = pick_country(app.shared_dir, app.holidays_service, country, region); !r)
    return std::unexpected(failure(r.error()));
  return changed(app);
}

Answer set_calendar_choice(const CalendarApp& app, std::string_view choice) {
  if (choice == "country") {
    if (auto r = cal::choose_country_in_force(app.shared_dir, app::region()); !r)
      return std::unexpected(failure(r.error()));
    // Runs only after the choice is stored. Its outcome is not looked at here, so the command goes
    // on to answer with the view.
    cal::refresh_holidays(app.shared_dir, app.holidays_service, dates::now());
  } else if (auto r = cal::choose(app.shared_dir, choice); !r) {
    return std::unexpected(failure(r.error()));
  }
  return changed(app);
}

json::Value public_countries(const CalendarApp& app) {
  json::Value out = json::Value::array();
  for (const auto& c : cal::public_countries(app.shared_dir, app.holidays_service, today())) out.push_back(c.to_json());
  return out;
}

std::expected<void, cal::ChoiceError> pick_country(const std::filesystem::path& dir, std::string_view service,
                                                   std::string_view country, const std::optional<std::string>& region) {
  // A refused or unsaved country returns here, before the refresh, so no holidays are fetched for
  // it. The caller turns the error into the window's text.
  if (auto r = cal::choose_country(dir, country, region); !r) return std::unexpected(std::move(r.error()));
  cal::refresh_holidays(dir, service, dates::now());
  return {};
}

}  // namespace qv_tray_lib::commands
