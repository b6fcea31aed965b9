// What the update sheet offers for one stored ticket: the statuses the server
// allows, the project's members, suggested next assignees with their reasons,
// the priorities, the people a note can mention, the usual next steps learned
// from the ticket histories, and the sprint and story-point choices.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyses/norms.hpp"
#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/directory.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"
#include "state/members.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::options {

using Id = std::uint64_t;

// The reason code of a usual owner; the others are those of `update::suggested`.
inline constexpr std::string_view k_usual_owner = "usual owner";

// One proposed next assignee; `why` is a code, the same in both languages.
struct Suggestion {
  Id id = 0;
  std::string name;
  std::string why;
  std::optional<qv_core::norms::Usually> usual;  // the usual owner's only

  qv_core::json::Value to_json() const;  // {"id", "name", "why", "usual"}; "usual" left out when absent
  bool operator==(const Suggestion&) const = default;
};

// The user's time entries on the ticket on one day as the sheet knew them: a
// reply's hours handed over that day are later looked for above `highest`.
struct KnownTime {
  qv_core::dates::Date day;
  Id highest = 0;  // 0: none that day

  qv_core::json::Value to_json() const;  // {"day": "2025-01-06", "highest": 41}
  bool operator==(const KnownTime&) const = default;
};

struct UpdateOptions {
  std::vector<qv_core::model::Named> statuses;  // allowed, in the server's order
  Id status_id = 0;
  std::optional<Id> assignee_id;
  std::vector<qv_core::model::Named> members;
  std::vector<Suggestion> suggested;
  std::vector<qv_core::model::Named> priorities;
  Id priority_id = 0;
  Id author_id = 0;
  std::vector<qv_core::model::Me> mentions;
  std::string tracker;
  std::optional<qv_core::norms::Usually> usual_next;
  std::map<Id, qv_core::norms::HandOff> receivers;
  std::optional<std::vector<qv_core::model::Named>> sprints;  // absent: no stored ticket has a sprint
  std::optional<std::vector<double>> story_points;            // absent: none has a sprint or points
  std::optional<KnownTime> time;                              // absent: not read, or the read failed

  // Keys in the window's order; "assigneeId" and "usualNext" written as null
  // when absent, "sprints", "storyPoints" and "time" left out.
  qv_core::json::Value to_json() const;
  bool operator==(const UpdateOptions&) const = default;
};

// The priorities of the tables, in the server's priority order; ids the order
// does not list follow in ascending id order.
std::vector<qv_core::model::Named> priorities(const qv_core::model::Lookups& lookups);

// The options from the stored `ticket`, without learned steps and sprints.
// Asks the server for the allowed statuses and (through the cache, at `now`)
// the project's members at once; the first failure found, statuses looked at
// first, is the result, without waiting for the other; a member list that had
// come by then is kept in the cache, one still under way keeps nothing.
// Logins of the ticket's people not known yet are looked up and remembered.
// With `time_day`, the user's time entries on the ticket that day are read
// alongside for `time`; their failure fails nothing and leaves `time` out.
std::expected<UpdateOptions, qv_core::qv_client::ApiError> update_options(
    const std::shared_ptr<qv_core::qv_client::QvClient>& client, Members& members, const qv_core::model::Issue& ticket,
    const qv_core::model::Me& me, const qv_core::model::Lookups& lookups, const std::filesystem::path& shared_dir,
    Instant now, std::optional<qv_core::dates::Date> time_day = std::nullopt);

// The options with the learned steps: a usual owner who is a project member
// comes first (once, replacing the user's own entry when it is the user), and
// the usual next status and receivers are set.
UpdateOptions with_steps(UpdateOptions options, const qv_core::norms::Steps& steps);

// The options with the sprint and story-point choices of `project` from the
// stored tickets.
UpdateOptions with_sprints(UpdateOptions options, std::span<const qv_core::model::Issue* const> tickets, Id project,
                           qv_core::dates::Date today);

}  // namespace qv_tray_lib::options
