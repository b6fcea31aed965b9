// The public-holidays web service: three years of a country's public
// holidays and the list of the countries it knows, each cached in
// calendar.json. The service's base address is passed in by the callers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "calendar/calendar_file.hpp"
#include "calendar/calendar_http.hpp"

namespace qv_core::calendar {

// The service used unless the settings name another one (its path is "/api/v3").
inline constexpr std::string_view k_holidays_service = "https://date.nager.at/api/v3";

// An answer of the service is never read past this many bytes (its answers
// are a few kilobytes).
inline constexpr std::uint64_t k_service_cap = 2'097'152;

// A cache younger than this many whole days is used as it is.
inline constexpr std::int64_t k_public_cache_days = 30;

// One holiday of "{base}/PublicHolidays/{year}/{code}".
struct ApiHoliday {
  Date date;
  bool global = false;
  std::vector<std::string> types;
  std::optional<std::vector<std::string>> counties;

  static std::expected<ApiHoliday, json::Error> from_json(const json::Value& v);
};

// One country of "{base}/AvailableCountries".
struct ApiCountry {
  std::string country_code;
  std::string name;

  static std::expected<ApiCountry, json::Error> from_json(const json::Value& v);
};

// The holidays of type "Public" as stored days: nationwide when global, else
// limited to the service's counties (none sent: limited to no region).
std::vector<PublicDay> public_days(const std::vector<ApiHoliday>& holidays);

struct PublicFetch {
  std::map<std::int32_t, std::vector<PublicDay>> years;
  bool unsupported = false;  // a 404: the service does not know the country
};

// The public holidays of `code` for the years first..last. A 404 for any year
// ends the download as unsupported, with no years.
std::expected<PublicFetch, DownloadError> fetch_public(std::string_view base, std::string_view code,
                                                       std::int32_t first, std::int32_t last);

// Whether `date` (a fetch date) is too old at `today` to use, or lies ahead
// of it: a date from a clock that was wrong does not freeze a cache.
bool stale(Date date, Date today, std::int64_t days);

// Whether the cached record of `code` in `file` serves at `today`: fresh and
// either unsupported or holding the years around today.
bool public_cache_serves(const CalendarFile& file, std::string_view code, Date today);

// Downloads and stores the public holidays of `code` unless its cache serves.
// A failed download is logged and stamped; a result that cannot be stored is
// logged and holds further downloads off as a failure does.
void refresh_public(const std::filesystem::path& dir, std::string_view base, const CalendarFile& file,
                    std::string_view code, dates::Nanos now);

// Stores a download when the file's public-holiday country is still its
// country, replacing the old record and clearing the failure stamps.
shared::Status store_public(const std::filesystem::path& dir, const PublicFile& record);

// The country list of the service, in its order.
std::expected<std::vector<CountryEntry>, DownloadError> fetch_countries(std::string_view base);

// The cached country list while fresh and not empty; otherwise downloaded and
// stored. A failed download is logged and answered with the cached list.
std::vector<CountryEntry> public_countries(const std::filesystem::path& dir, std::string_view base, Date today);

}  // namespace qv_core::calendar
