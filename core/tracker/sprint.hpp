// Sprints and story points of the vendor-extended tracker, answered from the
// stored tickets: the sprint that ends soon, the sprints the user works in now,
// and the sprint and story-point choices of the update form. Pure apart from
// reading the installed working-time calendar.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/model.hpp"

namespace qv_core::sprint {

using dates::Date;
using Id = std::uint64_t;

// The sprint of the user's open tickets that ends soon.
struct Ending {
  Id id = 0;
  std::string name;  // as the first ticket seen with the sprint carries it
  Date ends;         // the sprint's last working day
  std::vector<Id> issue_ids;  // ascending

  json::Value to_json() const;  // {"id", "name", "ends", "issueIds"}
  bool operator==(const Ending&) const = default;
};

// Project id -> the sprints current there.
using Current = std::map<Id, std::set<Id>>;

// The latest working day on or before `day`; `day` itself when the walk runs
// out of dates.
Date last_workday(Date day);

// The sprint's last working day is today or the next working day.
bool ends_soon(Date due, Date today);

// The sprint of `tickets` that ends soonest among those ending soon (lowest id
// on equal dates); none when none ends soon.
std::optional<Ending> ending(std::span<const model::Issue* const> tickets, Date today);

// The sprints of `tickets` not yet past their due date (undated ones included),
// per project.
Current current(std::span<const model::Issue* const> tickets, Date today);

// `tickets` without the assigned ones and those not in a current sprint of
// their project; order kept.
std::vector<model::Issue> unassigned_in(std::vector<model::Issue> tickets, const Current& current);

// The sprint choices for a ticket of `project`: upcoming ones by due date
// (undated last), then past ones, most recent first. None when no ticket of
// any project has a sprint.
std::optional<std::vector<model::Named>> options(std::span<const model::Issue* const> tickets, Id project,
                                                 Date today);

// The story-point scale 1, 2, 3, 5, 8, 13, 21 with the values `project`'s
// tickets use, ascending and without repeats. None when no ticket anywhere has
// a sprint or story points.
std::optional<std::vector<double>> story_points(std::span<const model::Issue* const> tickets, Id project);

}  // namespace qv_core::sprint
