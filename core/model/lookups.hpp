// Per-server look-up tables kept in the application store under "lookups":
// names by id, the priority order, which statuses count as closed, resolved or
// initial, defaults, project members and the people seen as assignees.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "model/model.hpp"

namespace qv_core::model {

using Id = std::uint64_t;
using IdNames = std::map<Id, std::string>;
using IdSet = std::set<Id>;

struct Lookups {
  IdNames statuses;
  IdNames priorities;
  std::vector<Id> priority_order;  // as the server lists them
  IdNames users;
  std::optional<Id> resolved_status_id;
  std::optional<Id> initial_status_id;
  std::optional<IdSet> closed_status_ids;  // absent: not fetched yet
  std::optional<Id> default_priority_id;
  std::optional<Id> learned_resolved_status_id;
  std::optional<Id> resolved_override;
  // Absent: not fetched (or failed); empty: the server refused the tracker list.
  std::optional<std::map<Id, Id>> tracker_initial;
  std::optional<Id> time_activity_id;
  std::map<Id, IdSet> members;              // project -> member user ids
  std::map<Id, std::string> members_at;     // project -> RFC 3339 UTC
  std::map<Id, std::string> members_failed_at;
  IdSet issue_people;
  IdNames sprints;
  // In memory only: never written or read; each sync round replaces it.
  IdNames logins;

  // Every key may be missing (its default); null is absent for the optional
  // ids, sets and maps and an error for the other tables.
  static std::expected<Lookups, json::Error> from_json(const json::Value& v);
  // All seventeen stored keys in record order, absent values as null.
  json::Value to_json() const;

  // Whether a ticket in `status` is finished from its assignee's point of view:
  // a closed status, or the effective resolved status.
  bool done_for_assignee(Id status) const;
  // Whether `user` looks like an automatic account on a ticket of `project`:
  // the project's members are known, yet the user is nobody's member and was
  // never seen as an assignee.
  bool bot(Id user, Id project) const;
  // Records the author, assignee, journal users and named sprint of `issue`.
  void learn(const Issue& issue);
  // The known display name, else "user #{id}".
  std::string user_name(Id user) const;

  bool operator==(const Lookups&) const = default;
};

// One child ticket row for the window.
struct Subtask {
  Id id = 0;
  std::string subject;
  std::string status;  // the status name as the child holds it
  bool done = false;
  std::optional<Named> assignee;

  // {"id", "subject", "status", "done", "assignee"}; no assignee as null.
  json::Value to_json() const;
  bool operator==(const Subtask&) const = default;
};

// The children as rows, by issue id ascending (stable); none left out.
std::vector<Subtask> subtasks(std::vector<Issue> children, const Lookups& lookups);

}  // namespace qv_core::model
