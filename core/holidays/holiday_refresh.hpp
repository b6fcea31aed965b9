// holidays: the downloaded holidays: the public-holidays service and the
// daily refreshes of the tracker's feed and a subscribed link. May use every
// folder from base to tracker.
//
// When downloaded holiday data is fetched again: the tracker's feed once a
// day, the public holidays of the chosen country and a subscribed ICS link
// when their caches go stale. All timing comes from dates in calendar.json;
// a failed download holds every further one off for an hour.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/dates.hpp"
#include "calendar/calendar_file.hpp"

namespace qv_core::qv_client {
class QvClient;
}

namespace qv_core::calendar {

inline constexpr std::chrono::seconds k_failure_hold{3600};
// A subscribed link older than this many whole days is downloaded again.
inline constexpr std::int64_t k_ics_refresh_days = 7;

// Whether a failure at `failed_at` still holds downloads off at `now`: it lies
// less than an hour back. A failure instant ahead of `now` (a clock that was
// wrong or was set back) holds nothing.
bool holds_off(std::optional<dates::Instant> failed_at, dates::Nanos now);

// Holds the downloads of `dir` off for an hour from `now`: stamps the failure
// into calendar.json, or, when even that cannot be written, remembers it in
// this process so that an unwritable file is not downloaded for every round.
void hold_off(const std::filesystem::path& dir, dates::Nanos now);

// Refreshes what is due for the stored choice: nothing during a hold-off or
// while the tracker's feed has days; the public holidays of the chosen
// country; a subscribed link when "days" is chosen and the link is more than
// 7 days old. Failures are logged and hold further downloads off.
void refresh_holidays(const std::filesystem::path& dir, std::string_view base, dates::Nanos now);

// Whether the feed was already tried on `today` (stored in calendar.json, or
// remembered here when that could not be written).
bool feed_tried(const std::filesystem::path& dir, Date today);

// Once a day: stores the tracker user's working time (removed when the user
// has none) and the holiday feed's days (today ± 400 days) and calendar name.
// A failed request keeps what was stored; the day of the attempt is stored in
// every case. Requests fail silently; a result that cannot be stored is logged.
void refresh_daily(qv_client::QvClient& client, const std::filesystem::path& dir, Date today);

}  // namespace qv_core::calendar
