/*
 * Stores and loads the look-up tables and answers questions from them: whether a status is
 * finished for the assignee, whether an account looks automatic, and what a user is called. learn
 * feeds the user names, seen assignees and sprint names from tickets, and bot and user_name later
 * read them back. subtasks uses the status rule to mark child rows as done.
 */
#include "model/lookups.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qv_core::model {

namespace {

// Also serves members_at and members_failed_at, whose map type is the same as IdNames although the
// texts are times.
json::Value names(const IdNames& m) {
  return json::id_map(m, [](const std::string& s) { return json::Value(s); });
}

// A set iterates in ascending order, so equal sets give equal arrays, whatever order the ids were
// added in.
json::Value ids(const IdSet& s) {
  json::Value out = json::Value::array();
  for (Id id : s) out.push_back(id);
  return out;
}

}  // namespace

std::expected<Lookups, json::Error> Lookups::from_json(const json::Value& v) {
  json::Reader r(v, "struct Lookups");
  Lookups l;
  l.statuses = r.defaulted<IdNames>("statuses");
  l.priorities = r.defaulted<IdNames>("priorities");
  l.priority_order = r.defaulted<std::vector<Id>>("priority_order");
  l.users = r.defaulted<IdNames>("users");
  l.resolved_status_id = r.optional<Id>("resolved_status_id");
  l.initial_status_id = r.optional<Id>("initial_status_id");
  // Read as optional, not defaulted, so that "not fetched yet" stays distinct from a fetched but
  // empty set; tracker_initial below needs the same.
  l.closed_status_ids = r.optional<IdSet>("closed_status_ids");
  l.default_priority_id = r.optional<Id>("default_priority_id");
  l.learned_resolved_status_id = r.optional<Id>("learned_resolved_status_id");
  l.resolved_override = r.optional<Id>("resolved_override");
  l.tracker_initial = r.optional<std::map<Id, Id>>("tracker_initial");
  l.time_activity_id = r.optional<Id>("time_activity_id");
  l.members = r.defaulted<std::map<Id, IdSet>>("members");
  l.members_at = r.defaulted<std::map<Id, std::string>>("members_at");
  l.members_failed_at = r.defaulted<std::map<Id, std::string>>("members_failed_at");
  l.issue_people = r.defaulted<IdSet>("issue_people");
  l.sprints = r.defaulted<IdNames>("sprints");
  return r.done(std::move(l));
}

// Absent values are written as null, which from_json reads back as absent. `logins` is left out,
// so a table that has some does not compare equal to its reloaded copy.
json::Value Lookups::to_json() const {
  const auto id = [](Id i) { return json::Value(i); };
  json::Value out = json::Value::object();
  out["statuses"] = names(statuses);
  out["priorities"] = names(priorities);
  out["priority_order"] = priority_order;
  out["users"] = names(users);
  out["resolved_status_id"] = json::or_null(resolved_status_id, id);
  out["initial_status_id"] = json::or_null(initial_status_id, id);
  out["closed_status_ids"] = json::or_null(closed_status_ids, ids);
  out["default_priority_id"] = json::or_null(default_priority_id, id);
  out["learned_resolved_status_id"] = json::or_null(learned_resolved_status_id, id);
  out["resolved_override"] = json::or_null(resolved_override, id);
  out["tracker_initial"] =
      json::or_null(tracker_initial, [&](const std::map<Id, Id>& m) { return json::id_map(m, id); });
  out["time_activity_id"] = json::or_null(time_activity_id, id);
  out["members"] = json::id_map(members, ids);
  out["members_at"] = names(members_at);
  out["members_failed_at"] = names(members_failed_at);
  out["issue_people"] = ids(issue_people);
  out["sprints"] = names(sprints);
  return out;
}

bool Lookups::done_for_assignee(Id status) const {
  if (closed_status_ids && closed_status_ids->contains(status)) return true;
  // The first id present wins and hides the others: with an override of 5 and a resolved status of
  // 3, status 3 is finished only if it is in the closed set.
  const auto resolved = resolved_override    ? resolved_override
                        : resolved_status_id ? resolved_status_id
                                             : learned_resolved_status_id;
  // An empty optional equals no id, so the answer is false when no resolved status is known.
  return resolved == status;
}

bool Lookups::bot(Id user, Id project) const {
  // Without the project's member list nobody counts as automatic.
  if (!members.contains(project)) return false;
  // Looks through the members of every known project, not just `project`: someone listed elsewhere
  // is still a person.
  for (const auto& [_, people] : members)
    if (people.contains(user)) return false;
  return !issue_people.contains(user);
}

void Lookups::learn(const Issue& issue) {
  users.insert_or_assign(issue.author.id, issue.author.name);
  if (issue.assigned_to) {
    users.insert_or_assign(issue.assigned_to->id, issue.assigned_to->name);
    // Only assignees are recorded here. Adding authors or journal users would make bot answer
    // false for any account that once wrote on a ticket.
    issue_people.insert(issue.assigned_to->id);
  }
  for (const auto& j : issue.journals) users.insert_or_assign(j.user.id, j.user.name);
  // A sprint sent without a name reads as "", which must not replace a name already known.
  if (issue.easy_sprint && !issue.easy_sprint->name.empty())
    sprints.insert_or_assign(issue.easy_sprint->id, issue.easy_sprint->name);
}

std::string Lookups::user_name(Id user) const {
  // find leaves the table unchanged for an unknown id; user 42 is then shown as "user #42".
  if (auto it = users.find(user); it != users.end()) return it->second;
  return fmt::format("user #{}", user);
}

json::Value Subtask::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["subject"] = subject;
  out["status"] = status;
  out["done"] = done;
  out["assignee"] = optional_named(assignee);
  return out;
}

std::vector<Subtask> subtasks(std::vector<Issue> children, const Lookups& lookups) {
  std::stable_sort(children.begin(), children.end(), [](const Issue& a, const Issue& b) { return a.id < b.id; });
  std::vector<Subtask> out;
  out.reserve(children.size());
  // The list is the function's own copy, so its texts can be moved out. Moving the status name
  // leaves the status id intact for the check that follows it.
  for (auto& c : children)
    out.push_back(Subtask{c.id, std::move(c.subject), std::move(c.status.name),
                          lookups.done_for_assignee(c.status.id), std::move(c.assigned_to)});
  return out;
}

}  // namespace qv_core::model
