// Queries over the user's days shared by the reminders and the day plan.
// seam: the habits log itself (its entries, `usual_times`, `pushed`, `last`,
// `carry`) joins this module with the habits issue.
#pragma once

#include <cstddef>
#include <vector>

#include "dates.hpp"

namespace qv_core::habits {

// The working days before `day` (never `day` itself), newest first, at most
// `count` of them (10 by default), under the calendar installed now. The walk
// stops after a year of days, so a calendar that marks everything as holidays
// gives fewer.
std::vector<dates::Date> workdays_before(dates::Date day, std::size_t count = 10);

}  // namespace qv_core::habits
