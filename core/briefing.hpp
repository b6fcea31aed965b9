// The day plan's skips and its notion of "soon": a ticket can be put off until
// a later working day, and due dates up to the second working day from today
// count as near. Reading and writing the "briefing" file comes with the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dates.hpp"
#include "workdays.hpp"

namespace qv_core::briefing {

using dates::Date;

// One ticket put off. In force on every day strictly before `until`.
struct Skip {
  std::uint64_t issue_id = 0;        // "issueId"
  Date until;                        // "until"
  std::optional<std::string> at;     // "at": RFC 3339 with the local offset of the moment
  bool operator==(const Skip&) const = default;
};

// The first working day after `day` under the installed calendar.
using workdays::next_workday;

// The second working day after `day`: a due date on or before it is near.
// Reads the installed calendar once per step.
Date due_horizon(Date day);

}  // namespace qv_core::briefing
