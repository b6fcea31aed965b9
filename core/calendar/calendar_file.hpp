// The calendar's record in the shared data directory (calendar.json): the
// holiday choice, imported day sets, the tracker's feed and working time, the
// downloaded public holidays and the stamps of the last failed download.
//
// Every key is optional. Known keys are written in a fixed order; top-level
// keys this program does not know are kept and written after them, sorted.
// Unknown keys inside the nested records are dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"

namespace qv_core::calendar {

using dates::Date;

// The tracker's holiday feed ("j6").
struct J6File {
  std::vector<Date> days;  // as the feed gave them, repetitions possible
  std::optional<std::string> name;
  std::optional<Date> fetched_on;  // local date of the last attempt

  static std::expected<J6File, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const J6File&) const = default;
};

// The tracker user's working time ("workingTime"), as the tracker reports it.
struct WorkingFile {
  std::optional<double> hours;
  std::optional<std::string> from;

  static std::expected<WorkingFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const WorkingFile&) const = default;
};

struct PublicDay {
  Date date;
  // Region codes the holiday is limited to; absent means nationwide.
  std::optional<std::vector<std::string>> counties;

  static std::expected<PublicDay, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const PublicDay&) const = default;
};

// The downloaded public holidays of one country ("public").
struct PublicFile {
  std::string country;
  Date fetched_on;
  bool unsupported = false;
  std::map<std::int32_t, std::vector<PublicDay>> years;

  static std::expected<PublicFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const PublicFile&) const = default;
};

struct CountryEntry {
  std::string code;
  std::string name;

  static std::expected<CountryEntry, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const CountryEntry&) const = default;
};

struct CalendarFile {
  std::optional<std::string> holidays;  // "none", "days", "country" or "pl"
  std::set<Date> days;
  std::optional<std::string> source;
  std::optional<J6File> j6;
  std::optional<WorkingFile> working_time;
  std::optional<std::string> country;
  std::optional<std::string> region;
  std::optional<PublicFile> public_holidays;  // key "public"
  std::optional<std::string> ics_url;
  std::optional<Date> ics_fetched_on;
  std::vector<CountryEntry> countries;
  std::optional<Date> countries_fetched_on;
  std::optional<Date> holidays_failed_on;
  std::optional<dates::Instant> holidays_failed_at;
  std::map<std::string, json::Value> unknown;  // kept top-level keys

  // Fails on a wrong JSON type, an unreadable date or instant, a key given
  // twice, or a missing required key in a nested record.
  static std::expected<CalendarFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const CalendarFile&) const = default;
};

// The record's name in the shared data directory.
inline constexpr std::string_view k_record = "calendar";

// calendar.json of `dir`, read without the lock. A missing, damaged or
// unreadable file gives the default record; the file is left as it is.
CalendarFile load_file(const std::filesystem::path& dir);

// ---- Edits ------------------------------------------------------------------------
//
// Each edit locks calendar.json, reads it (a damaged file is set aside as
// calendar.json.bad and the default used), changes it and writes it only when
// the record changed. Failures are the store's I/O errors.

// Why a choice was refused or could not be stored.
struct ChoiceError {
  enum class Kind { unknown_choice, unknown_country, unknown_region, io };
  Kind kind = Kind::io;
  shared::IoError io;  // set for Kind::io

  // "unknown holiday choice", "unknown country code", "unknown region code",
  // or the I/O error's text.
  std::string text() const;
};

// At every start: keeps a stored choice. Otherwise stores "pl" when the
// application ran here before (`store_existed`), else the locale's choice.
shared::Status remember_for_install(const std::filesystem::path& dir, bool store_existed,
                                    const std::optional<std::string>& region);

// When no choice is stored: the locale region's country, or "none".
shared::Status remember_for_region(const std::filesystem::path& dir, const std::optional<std::string>& region);

// Stores the tracker's working time; both values absent remove it.
shared::Status remember_working_time(const std::filesystem::path& dir, std::optional<double> hours,
                                     std::optional<std::string> from);

// Stores the holiday choice: "none", "days" or "country". A choice other than
// "none" clears the stamps of the last failed download.
std::expected<void, ChoiceError> choose(const std::filesystem::path& dir, std::string_view choice);

// Stores a country (two ASCII letters, any case) and optionally a region of
// the form "DE-BY"; a region of another country is dropped.
std::expected<void, ChoiceError> choose_country(const std::filesystem::path& dir, std::string_view country,
                                                const std::optional<std::string>& region);

// Stores the choice "country" together with the country in force: the stored
// one (with its region, as `choose_country` takes them), else the country of
// the locale's region (`locale_region`, without a region), else the choice
// alone. A stored country or region that `choose_country` refuses is refused,
// and then nothing is stored. One write: on failure the file stays as it was.
std::expected<void, ChoiceError> choose_country_in_force(const std::filesystem::path& dir,
                                                         const std::optional<std::string>& locale_region);

// Stamps a failed holiday download at `now`.
shared::Status stamp_failure(const std::filesystem::path& dir, dates::Nanos now);

// Records an attempt to fetch the tracker's feed on `today`: the days and the
// name replace the stored ones when given, else the stored ones stay.
shared::Status remember_j6(const std::filesystem::path& dir, std::optional<std::vector<Date>> days,
                           std::optional<std::string> name, Date today);

// Forgets the tracker's feed and working time; every other key stays.
shared::Status forget_j6(const std::filesystem::path& dir);

// The day of the last attempt to fetch the feed; none without one or when
// the file cannot be read.
std::optional<Date> j6_fetched_on(const std::filesystem::path& dir);

// The feed record when it holds at least one day; an empty feed counts as none.
const J6File* j6_days(const CalendarFile& file);

// The country whose public holidays apply: "PL" for "pl", the stored country
// for "country", none otherwise.
std::optional<std::string> public_country(const CalendarFile& file);

// The stored download when it is for `code` (compared byte for byte).
const PublicFile* cached_public(const CalendarFile& file, std::string_view code);

// The dates of `record` that apply: nationwide days, plus, with a region,
// the days whose counties list it (exact match). Years ascending, days in
// stored order.
std::vector<Date> public_holidays(const PublicFile* record, const std::optional<std::string>& region);

// "pl" for the choice "country" when the record's country is "PL" without a
// region; otherwise the choice as given.
std::string stored_choice(std::string_view choice, const CalendarFile& file);

// Whether more than `days` whole days lie between `date` and `today`.
bool older_than(Date date, Date today, std::int64_t days);

// Dates of `set` from today − 400 days to today + 400 days, ascending.
std::vector<Date> within_feed(const std::set<Date>& set, Date today);

// Instants are written in UTC with "Z" and a fraction only when it is not
// zero (3, 6 or 9 digits).
std::string format_instant(dates::Nanos t);

}  // namespace qv_core::calendar
