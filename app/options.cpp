/*
 * Logs time in two server requests: it asks for the default activity, then posts the entry against
 * it, and stops at the first failure.
 */
#include "options.hpp"

#include "ui_lang.hpp"

namespace qv_tray_lib::options {

std::expected<void, ApiError> log_time(QvClient& client, std::uint64_t issue, double hours, qv_core::dates::Date day) {
  auto activity = client.default_activity_id();
  if (!activity) return std::unexpected(std::move(activity.error()));
  // The request itself succeeded but named no activity, hence the second dereference below.
  if (!*activity) {
    return std::unexpected(ApiError::Refused(lang::pick("This server has no time activity to log against",
                                                        "Serwer nie ma aktywności, na którą można zapisać czas")));
  }
  auto logged = client.log_time(issue, day, hours, **activity);
  if (!logged) return std::unexpected(std::move(logged.error()));
  return {};
}

}  // namespace qv_tray_lib::options
