/*
 * Answers which dates are holidays and keeps the one calendar in force for the process. `load`
 * builds a calendar from the files in a directory, taking the feed's days first, then the written
 * choice, then the locale's region; `set` puts a calendar in force and `current` hands it out. An
 * installed calendar is never changed, only replaced, so readers need the lock just long enough to
 * copy the handle.
 */
#include "calendar/calendar.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qv_core::calendar {

namespace {

std::shared_mutex g_current_mutex;
// Null until the first `set`; `current` then answers with a default Calendar.
Handle g_current;  // guarded by g_current_mutex

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or two digits at `pos`.
std::optional<int> small_number(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || !is_digit(s[pos])) return std::nullopt;
  int v = s[pos++] - '0';
  // A third digit is left unread, so "123:00" yields 12 and the caller's test for ':' then fails.
  if (pos < s.size() && is_digit(s[pos])) v = v * 10 + (s[pos++] - '0');
  return v;
}

}  // namespace

bool Calendar::is_holiday(Date d) const {
  struct Visit {
    Date d;
    bool operator()(const Polish&) const { return polish_holiday(d); }
    bool operator()(const NoHolidays&) const { return false; }
    bool operator()(const Days& days) const { return days.dates.contains(d); }
    bool operator()(const Country& c) const {
      // A year the record covers is answered from its dates alone, even for Poland. For other
      // years Poland falls back to the computed rule, and other countries have no holidays.
      if (c.years.contains(static_cast<std::int32_t>(static_cast<int>(d.year())))) return c.dates.contains(d);
      return c.code == "PL" && polish_holiday(d);
    }
  };
  return std::visit(Visit{d}, holidays);
}

Handle current() {
  std::shared_lock lock(g_current_mutex);
  // The copied handle keeps this calendar alive even if `set` replaces it while the caller still
  // reads.
  if (g_current) return g_current;
  return std::make_shared<const Calendar>();
}

void set(Calendar calendar) {
  auto next = std::make_shared<const Calendar>(std::move(calendar));
  // Declared outside the locked block so that freeing the old calendar, if this was its last
  // handle, does not hold up readers.
  Handle previous;
  {
    std::unique_lock lock(g_current_mutex);
    previous = std::exchange(g_current, std::move(next));
  }
  // `previous` is released here, outside the lock.
}

// Takes a bare time or a date and time: "2025-03-04T8:30:15" gives 8:30, as whatever follows the
// minute is ignored.
std::optional<TimeOfDay> start_of(std::string_view from) {
  if (auto t = from.find('T'); t != std::string_view::npos) from.remove_prefix(t + 1);
  std::size_t pos = 0;
  while (pos < from.size() && (from[pos] == ' ' || from[pos] == '\t' || from[pos] == '\n' || from[pos] == '\r'))
    ++pos;
  const auto hour = small_number(from, pos);
  if (!hour || pos >= from.size() || from[pos] != ':') return std::nullopt;
  ++pos;
  const auto minute = small_number(from, pos);
  if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
  return TimeOfDay{*hour, *minute};
}

Calendar load(const std::filesystem::path& dir, const std::optional<std::string>& region) {
  const CalendarFile file = load_file(dir);
  Calendar out;
  // A feed overrides the written choice, which is then not looked at.
  if (const J6File* feed = j6_days(file))
    out.holidays = Days{std::set<Date>(feed->days.begin(), feed->days.end())};
  else
    out.holidays = choice_holidays(file, region);
  if (file.working_time) {
    // A non-positive or non-numeric value counts as no value.
    if (const auto& h = file.working_time->hours; h && *h > 0.0) out.hours = *h;
    if (const auto& from = file.working_time->from) out.start = start_of(*from);
  }
  return out;
}

Holidays choice_holidays(const CalendarFile& file, const std::optional<std::string>& region) {
  const std::string choice = file.holidays.value_or("");
  if (choice == "none") return NoHolidays{};
  if (choice == "days") return Days{file.days};
  // "country" without a country named falls through to the locale, as does an absent or unknown
  // choice.
  if ((choice == "country" && file.country) || choice == "pl") {
    Country c;
    c.code = choice == "pl" ? std::string("PL") : *file.country;
    c.region = file.region;
    if (const PublicFile* record = cached_public(file, c.code)) {
      for (const auto& d : public_holidays(record, c.region)) c.dates.insert(d);
      // Years are kept apart from dates, so a covered year without matching days still counts as
      // covered in `is_holiday`.
      for (const auto& [year, days] : record->years) c.years.insert(year);
    }
    return c;
  }
  return default_for_locale(region);
}

Holidays default_for_locale(const std::optional<std::string>& region) {
  if (!region || region->size() != 2) return NoHolidays{};
  std::string code = *region;
  for (char& ch : code)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (!is_ascii_upper(code[0]) || !is_ascii_upper(code[1])) return NoHolidays{};
  // With no years covered, `is_holiday` finds holidays here only for "PL", by the computed rule.
  return Country{.code = std::move(code), .region = std::nullopt, .dates = {}, .years = {}};
}

// For 2025: a = 11, h = 23, l = 6 and m = 0, so month = 119 / 25 = 4 and day = 180 % 32 = 20,
// which is 20 April.
std::optional<Date> easter_sunday(int year) {
  // Anonymous Gregorian computus (Meeus/Jones/Butcher); C++ division and
  // remainder truncate toward zero, as the method expects.
  const int a = year % 19;
  const int b = year / 100;
  const int c = year % 100;
  const int d = b / 4;
  const int e = b % 4;
  const int g = (8 * b + 13) / 25;
  const int h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4;
  const int k = c % 4;
  const int l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 19 * l) / 433;
  const int month = (h + l - 7 * m + 90) / 25;
  const int day = (h + l - 7 * m + 33 * month + 19) % 32;
  // Checked before the casts below, which would turn a negative value into a huge unsigned one.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const Date out{date::year{year}, date::month{static_cast<unsigned>(month)}, date::day{static_cast<unsigned>(day)}};
  if (!out.ok()) return std::nullopt;
  return out;
}

bool polish_holiday(Date d) {
  if (!d.ok()) return false;
  const int year = static_cast<int>(d.year());
  const unsigned month = static_cast<unsigned>(d.month());
  const unsigned day = static_cast<unsigned>(d.day());
  static constexpr std::array<std::pair<unsigned, unsigned>, 9> k_fixed = {
      {{1, 1}, {1, 6}, {5, 1}, {5, 3}, {8, 15}, {11, 1}, {11, 11}, {12, 25}, {12, 26}}};
  for (const auto& [m, dd] : k_fixed)
    if (month == m && day == dd) return true;
  // Christmas Eve is a public holiday from 2025 on.
  if (month == 12 && day == 24 && year >= 2025) return true;
  // Easter once a year per thread: a count of working days asks about every
  // day of a stretch.
  thread_local int easter_year = std::numeric_limits<int>::min();
  thread_local std::optional<Date> easter;
  // The starting value lies outside the range of date::year, so the first call computes. A year
  // without a result is remembered too.
  if (year != easter_year) {
    easter = easter_sunday(year);
    easter_year = year;
  }
  if (!easter) return false;
  // Counting in days crosses month ends: Easter on 20 April 2025 puts day 1 on 21 April and day 60
  // on 19 June.
  const auto after = (date::sys_days{d} - date::sys_days{*easter}).count();
  return after == 1 || after == 60;  // Easter Monday, Corpus Christi
}

double day_hours() {
  const Handle cal = current();
  return cal->hours.value_or(8.0);
}

// Both ends are included and the result ascends; `first` after `last` gives an empty list.
std::vector<Date> holidays_between(const Calendar& calendar, Date first, Date last) {
  std::vector<Date> out;
  for (date::sys_days d{first}, end{last}; d <= end; d += date::days{1})
    if (calendar.is_holiday(Date{d})) out.push_back(Date{d});
  return out;
}

std::vector<std::string> off_days(Date today) {
  // One handle serves the whole scan, so a `set` meanwhile cannot mix two calendars in the list.
  const Handle cal = current();
  const date::sys_days t{today};
  std::vector<std::string> out;
  for (const Date& d : holidays_between(*cal, Date{t - date::days{400}}, Date{t + date::days{400}}))
    out.push_back(dates::format_date(d));
  return out;
}

std::optional<std::string> region_of(std::string_view locale) {
  // The last separator counts, so "zh_Hant_TW" gives "TW". The rest is returned unchecked;
  // `default_for_locale` tests its length and letters.
  const auto cut = locale.find_last_of("_-");
  if (cut == std::string_view::npos) return std::nullopt;
  return std::string(locale.substr(cut + 1));
}

}  // namespace qv_core::calendar
