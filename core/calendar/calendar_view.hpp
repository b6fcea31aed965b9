// What the window's days-off settings show: the holiday rule in force for the
// stored choice, the stored day set, the tracker's feed and the state of the
// chosen country's public holidays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"

namespace qv_core::calendar {

using dates::Date;

struct CalendarView {
  std::string choice;  // "days", "country" or "none"
  std::optional<std::string> source;
  std::uint64_t count = 0;  // dates in the stored day set
  std::optional<Date> last;
  bool j6_active = false;
  std::optional<std::string> j6_name;
  std::optional<std::string> country;
  std::optional<std::string> region;
  std::vector<std::string> regions;  // region codes of the cached holidays, ascending
  std::uint64_t public_count = 0;    // holidays of today's year under the country rule
  std::optional<std::string> public_status;  // "ready", "unsupported" or "pending"
  std::optional<std::string> ics_url;

  // The window's object, keys in a fixed order.
  json::Value to_json() const;
  bool operator==(const CalendarView&) const = default;
};

// The view of calendar.json in `dir` (a missing or unreadable file counts as
// the default record) for the locale's region at `today`. Never fails.
CalendarView view(const std::filesystem::path& dir, const std::optional<std::string>& region, Date today);

}  // namespace qv_core::calendar
