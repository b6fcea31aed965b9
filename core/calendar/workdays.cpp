/*
 * Counts and finds working days by stepping through dates one at a time and testing each against
 * the weekend rule and the installed calendar. Instants become local dates first, and all counting
 * ends in workdays_between_except. Counting and searching each take one calendar handle at the
 * start and use it for the whole walk.
 */
#include "calendar/workdays.hpp"

#include <algorithm>
#include <limits>

namespace qv_core::workdays {

namespace {

Date local_date_in(dates::Nanos t, const date::time_zone& zone) {
  // Floor rounds towards the past, so a time before 1970 falls on its own day and not on the next.
  const auto local = zone.to_local(std::chrono::floor<std::chrono::seconds>(t));
  return Date{date::floor<date::days>(local)};
}

}  // namespace

bool is_weekday(Date d) {
  const unsigned wd = date::weekday{date::sys_days{d}}.c_encoding();  // Sunday is 0
  return wd >= 1 && wd <= 5;
}

std::uint32_t workdays_between_except(Date from, Date to, std::span<const Date> except) {
  const calendar::Handle cal = calendar::current();
  if (!(from < to)) return 0;
  std::uint32_t count = 0;
  // From 7 to 14 March 2025 the walk visits the 8th to the 14th; the weekend drops out and 5
  // remain.
  for (date::sys_days d = date::sys_days{from} + date::days{1}, end{to}; d <= end; d += date::days{1}) {
    const Date day{d};
    if (!is_weekday(day) || cal->is_holiday(day)) continue;
    if (std::find(except.begin(), except.end(), day) != except.end()) continue;
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  }
  return count;
}

std::uint32_t workdays_between(Date from, Date to) { return workdays_between_except(from, to, {}); }

std::uint32_t working_days_except(dates::Nanos from, dates::Nanos to, const date::time_zone& zone,
                                  std::span<const Date> except) {
  return workdays_between_except(local_date_in(from, zone), local_date_in(to, zone), except);
}

Date next_workday(Date day) {
  const calendar::Handle cal = calendar::current();
  const date::sys_days last{date::year::max() / date::December / date::day{31}};
  // The bound is tested before the step, so d never passes the last date the type can hold.
  for (date::sys_days d = date::sys_days{day}; d < last;) {
    d += date::days{1};
    const Date next{d};
    if (is_weekday(next) && !cal->is_holiday(next)) return next;
  }
  return day;
}

std::optional<dates::OffsetTime> parse(std::string_view text) { return dates::parse_rfc3339(text); }

}  // namespace qv_core::workdays
