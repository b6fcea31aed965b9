/*
 * Finds the near-due limit by stepping to the next workday twice.
 */
#include "briefing.hpp"

namespace qv_core::briefing {

Date due_horizon(Date day) { return next_workday(next_workday(day)); }

}  // namespace qv_core::briefing
