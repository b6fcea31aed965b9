// Working-day arithmetic over the installed calendar. A working day is Monday
// to Friday and not a holiday; counts between two dates take the days after
// the first up to and including the second.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/dates.hpp"
#include "calendar/calendar.hpp"

namespace qv_core::workdays {

using dates::Date;

// Working days d with from < d <= to; 0 when `from` is not before `to`.
std::uint32_t workdays_between(Date from, Date to);

// As `workdays_between`, not counting the dates in `except` (order and
// repetitions do not matter).
std::uint32_t workdays_between_except(Date from, Date to, std::span<const Date> except);

// The working days between the local dates of two instants in `zone`.
std::uint32_t working_days_except(dates::Nanos from, dates::Nanos to, const date::time_zone& zone,
                                  std::span<const Date> except);

// The first working day after `day`; `day` itself when the calendar's date
// range runs out first.
Date next_workday(Date day);

// An RFC 3339 date-time with its offset; none when the text is not one.
std::optional<dates::OffsetTime> parse(std::string_view text);

// Monday to Friday.
bool is_weekday(Date d);

}  // namespace qv_core::workdays
