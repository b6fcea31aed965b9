/*
 * Downloads public holidays and the list of countries from a web service and caches both in
 * calendar.json. An answer is fetched under a size cap, decoded into the Api types, reduced to
 * what the calendar needs and written back through an update of the file as it stands then. The
 * cache is asked first, and a country counts as served only with last year, this year and next
 * year present. Failed holiday downloads are stamped so that later refreshes hold off.
 */
#include "holidays/public_holidays.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "holidays/holiday_refresh.hpp"

namespace qv_core::calendar {

namespace {

auto logger() { return log::get("qv_core::calendar"); }

// "{base}/{path}", whatever "/" the base ends with.
std::string service_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/{}", base, path);
}

// The country code as one path segment: calendar.json is shared with another
// program, so its text must not reach other paths of the service.
std::string path_segment(std::string_view code) {
  // Everything but ASCII letters, digits, "-" and "_" is escaped byte by byte, so "D/E" becomes
  // "D%2FE" and stays one segment. The dot is escaped too, which keeps ".." from acting as a path
  // step.
  std::string out;
  for (char c : code) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += plain ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

template <class T>
std::expected<T, DownloadError> decoded(const std::string& body) {
  auto r = json::read_text<T>(body);
  // The status is 0 because the download itself worked and only its text could not be read.
  if (!r) return std::unexpected(DownloadError{DownloadError::Kind::failed, 0, "unreadable answer: " + r.error().message});
  return std::move(*r);
}

}  // namespace

std::expected<ApiHoliday, json::Error> ApiHoliday::from_json(const json::Value& v) {
  json::Reader r(v, "struct ApiHoliday");
  ApiHoliday out;
  const auto date = r.required<std::string>("date");
  out.global = r.defaulted<bool>("global", false);
  out.types = r.defaulted<std::vector<std::string>>("types");
  out.counties = r.optional<std::vector<std::string>>("counties");
  // The reader hands out plain values and reports problems only here, so `date` must not be parsed
  // before this has passed.
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  const auto d = dates::parse_date(date);
  if (!d) return std::unexpected(json::Error{fmt::format("invalid date `{}`", date)});
  out.date = *d;
  return out;
}

std::expected<ApiCountry, json::Error> ApiCountry::from_json(const json::Value& v) {
  json::Reader r(v, "struct ApiCountry");
  ApiCountry out;
  out.country_code = r.required<std::string>("countryCode");
  out.name = r.required<std::string>("name");
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

std::vector<PublicDay> public_days(const std::vector<ApiHoliday>& holidays) {
  std::vector<PublicDay> out;
  for (const auto& h : holidays) {
    // A holiday may carry several types; one "Public" among them is enough.
    if (std::find(h.types.begin(), h.types.end(), "Public") == h.types.end()) continue;
    PublicDay day{h.date, std::nullopt};
    // No county list means the whole country. A regional holiday that names no counties therefore
    // gets an empty list, or it would count as a day off everywhere.
    if (!h.global) day.counties = h.counties.value_or(std::vector<std::string>{});
    out.push_back(std::move(day));
  }
  return out;
}

// All or nothing: an error in any year discards the years already read, so a partial range never
// reaches the cache.
std::expected<PublicFetch, DownloadError> fetch_public(std::string_view base, std::string_view code,
                                                       std::int32_t first, std::int32_t last) {
  PublicFetch out;
  for (std::int32_t year = first; year <= last; ++year) {
    auto body = fetch(service_url(base, fmt::format("PublicHolidays/{}/{}", year, path_segment(code))), k_service_cap);
    if (!body) {
      // A 404 is taken as the service not knowing the country. It is returned as a result, not an
      // error, so that it can be cached.
      if (body.error().kind == DownloadError::Kind::status && body.error().status == 404)
        return PublicFetch{{}, true};
      return std::unexpected(std::move(body.error()));
    }
    auto holidays = decoded<std::vector<ApiHoliday>>(*body);
    if (!holidays) return std::unexpected(std::move(holidays.error()));
    out.years.insert_or_assign(year, public_days(*holidays));
  }
  return out;
}

// A date ahead of today counts as stale, or a stamp made under a wrong clock would keep the cache
// in use until that day had come and gone.
bool stale(Date date, Date today, std::int64_t days) { return date > today || older_than(date, today, days); }

bool public_cache_serves(const CalendarFile& file, std::string_view code, Date today) {
  const PublicFile* cache = cached_public(file, code);
  if (!cache || stale(cache->fetched_on, today, k_public_cache_days)) return false;
  // An unsupported country has no years to look for. Without this line it would be asked for again
  // in every round.
  if (cache->unsupported) return true;
  // In 2025 the cache needs 2024, 2025 and 2026. On the first day of 2026 the year 2027 is
  // missing, so even a fresh cache is downloaded again.
  const int year = static_cast<int>(today.year());
  for (int y = year - 1; y <= year + 1; ++y)
    if (!cache->years.contains(y)) return false;
  return true;
}

void refresh_public(const std::filesystem::path& dir, std::string_view base, const CalendarFile& file,
                    std::string_view code, dates::Nanos now) {
  const Date today = dates::local_date(now);
  if (public_cache_serves(file, code, today)) return;
  const int year = static_cast<int>(today.year());
  // The range must cover the years public_cache_serves looks for, or a record just stored would
  // never serve.
  auto fetched = fetch_public(base, code, year - 1, year + 1);
  if (!fetched) {
    logger()->warn("downloading public holidays failed: {}", fetched.error().text());
    (void)stamp_failure(dir, now);
    return;
  }
  const PublicFile record{std::string(code), today, fetched->unsupported, std::move(fetched->years)};
  if (auto stored = store_public(dir, record); !stored) {
    logger()->warn("storing public holidays failed: {}", stored.error().text());
    // The data is lost when it cannot be stored, so the next round would download it again without
    // a hold-off.
    hold_off(dir, now);
  }
}

shared::Status store_public(const std::filesystem::path& dir, const PublicFile& record) {
  // Works on the file as it is at the time of writing, not on the copy loaded before the download,
  // so changes made in between survive.
  return shared::update_or_reset<CalendarFile>(dir, k_record, [&](CalendarFile& f) {
    // The user may have chosen another country while the download ran.
    if (public_country(f) != record.country) return;
    f.public_holidays = record;
    // Cleared in the same write as the new data, so an old failure does not hold off the next
    // refresh.
    f.holidays_failed_on.reset();
    f.holidays_failed_at.reset();
  });
}

std::expected<std::vector<CountryEntry>, DownloadError> fetch_countries(std::string_view base) {
  auto body = fetch(service_url(base, "AvailableCountries"), k_service_cap);
  if (!body) return std::unexpected(std::move(body.error()));
  auto countries = decoded<std::vector<ApiCountry>>(*body);
  if (!countries) return std::unexpected(std::move(countries.error()));
  std::vector<CountryEntry> out;
  out.reserve(countries->size());
  for (auto& c : *countries) out.push_back(CountryEntry{std::move(c.country_code), std::move(c.name)});
  return out;
}

std::vector<CountryEntry> public_countries(const std::filesystem::path& dir, std::string_view base, Date today) {
  CalendarFile file = load_file(dir);
  // An empty list never serves as a cache, however fresh its date is.
  if (file.countries_fetched_on && !stale(*file.countries_fetched_on, today, k_public_cache_days) &&
      !file.countries.empty())
    return std::move(file.countries);
  auto fetched = fetch_countries(base);
  if (!fetched) {
    logger()->warn("downloading the holiday countries failed: {}", fetched.error().text());
    // An outdated list is better than none; it is empty if nothing was ever stored.
    return std::move(file.countries);
  }
  auto stored = shared::update_or_reset<CalendarFile>(dir, k_record, [&](CalendarFile& f) {
    // Copied, not moved, because the list is still returned below, even when storing it fails.
    f.countries = *fetched;
    f.countries_fetched_on = today;
  });
  if (!stored) logger()->warn("storing the holiday countries failed: {}", stored.error().text());
  return std::move(*fetched);
}

}  // namespace qv_core::calendar
