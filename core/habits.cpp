/*
 * Walks back from a day, one calendar day at a time, and collects the workdays it meets.
 */
#include "habits.hpp"

#include "reminders.hpp"

namespace qv_core::habits {

namespace {
// How far back the walk looks at most.
constexpr int k_max_days_back = 366;
}  // namespace

std::vector<dates::Date> workdays_before(dates::Date day, std::size_t count) {
  std::vector<dates::Date> out;
  if (count == 0) return out;
  date::sys_days d{day};
  for (int back = 0; back < k_max_days_back; ++back) {
    // Stepping before testing keeps `day` out: from a Monday the first candidate is Sunday.
    d -= date::days{1};
    const dates::Date candidate{d};
    if (!candidate.ok()) break;
    if (!reminders::is_workday(candidate)) continue;
    out.push_back(candidate);
    if (out.size() == count) break;
  }
  return out;
}

}  // namespace qv_core::habits
