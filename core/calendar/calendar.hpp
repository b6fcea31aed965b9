// calendar: the working-time calendar, its file, working days, ICS and the
// calendar's view. May use base, model and markup.
//
// The working-time calendar: hours of a working day, its start, and the rule
// that makes a date a holiday. One process-wide calendar is installed with
// `set` and read with `current`; it is replaced whole, never changed in place.
//
// Typical use: `set(load(dir, app::region()))` when something may have
// changed, then `current()` once per question (or once per count or list).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/dates.hpp"
#include "calendar/calendar_file.hpp"

namespace qv_core::calendar {

// The built-in Polish public holidays.
struct Polish {
  bool operator==(const Polish&) const = default;
};
// No holidays at all (not called `None`: X11 headers define that as a macro).
struct NoHolidays {
  bool operator==(const NoHolidays&) const = default;
};
// Exactly these dates.
struct Days {
  std::set<Date> dates;
  bool operator==(const Days&) const = default;
};
// The public holidays of a country: a year in `years` uses `dates` only; any
// other year falls back to the built-in rules for "PL" and has none otherwise.
struct Country {
  std::string code;  // two upper-case ASCII letters
  std::optional<std::string> region;
  std::set<Date> dates;
  std::set<std::int32_t> years;
  bool operator==(const Country&) const = default;
};

using Holidays = std::variant<Polish, NoHolidays, Days, Country>;

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  bool operator==(const TimeOfDay&) const = default;
};

struct Calendar {
  std::optional<double> hours;  // only when the tracker gave a value above 0
  Holidays holidays = Polish{};
  std::optional<TimeOfDay> start;

  // Whether `d` is a holiday under `holidays`; the weekday is not looked at.
  bool is_holiday(Date d) const;
  bool operator==(const Calendar&) const = default;
};

using Handle = std::shared_ptr<const Calendar>;

// The installed calendar, or a fresh default one (not stored) when none is.
// A handle stays valid after another calendar is installed.
Handle current();
// Installs `calendar`, replacing the previous one whole.
void set(Calendar calendar);

// Builds the calendar from calendar.json in `dir` and the locale's region.
// Never fails: a missing or damaged file and unusable values take defaults.
Calendar load(const std::filesystem::path& dir, const std::optional<std::string>& region);

// The holidays of the file's stored choice; `region` is the locale's.
Holidays choice_holidays(const CalendarFile& file, const std::optional<std::string>& region);

// Holidays when no usable choice is stored: the region's country (without
// downloaded data) for a two-letter region, otherwise none.
Holidays default_for_locale(const std::optional<std::string>& region);

// True on a built-in Polish public holiday.
bool polish_holiday(Date d);

// Gregorian Easter Sunday of `year`; none when the computus gives no date.
std::optional<Date> easter_sunday(int year);

// Hours of a working day under the installed calendar; 8.0 without a value.
double day_hours();

// The holidays from `first` to `last`, both included, any weekday, ascending.
std::vector<Date> holidays_between(const Calendar& calendar, Date first, Date last);

// The installed calendar's holidays from today − 400 days to today + 400
// days as ISO dates ("2025-12-24"), ascending.
std::vector<std::string> off_days(Date today);

// The region part of a locale name: the text after its last "_" or "-"
// (possibly empty); none when it has neither.
std::optional<std::string> region_of(std::string_view locale);

// The start of the working day from the tracker's "from" text: "08:30" out of
// "2000-01-01T08:30:00.000+01:00" or "08:30"; none when it holds no time.
std::optional<TimeOfDay> start_of(std::string_view from);

}  // namespace qv_core::calendar
