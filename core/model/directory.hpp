// Directory records of the tracker and the user's settings: users, role rules,
// trackers, project details for the new-ticket form and logged time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "model/model.hpp"

namespace qv_core::model {

// A user as the system shows and mentions people: the signed-in user, an entry
// of the shared "people" file, a person a comment can mention.
struct Me {
  std::uint64_t id = 0;
  std::string login;
  std::string name;

  static std::expected<Me, json::Error> from_json(const json::Value& v);
  // {"id", "login", "name"}
  json::Value to_json() const;
  bool operator==(const Me&) const = default;
};

// A project and a status whose tickets the user watches (settings "roles").
struct RoleRule {
  std::uint64_t project_id = 0;
  std::uint64_t status_id = 0;

  // Also reads the already parsed settings argument of the window.
  static std::expected<RoleRule, json::Error> from_json(const json::Value& v);
  // {"projectId", "statusId"}
  json::Value to_json() const;
  bool operator==(const RoleRule&) const = default;
};

// One entry of the server's tracker list (read only).
struct Tracker {
  std::uint64_t id = 0;
  std::string name;
  std::optional<Named> default_status;
  std::vector<std::string> enabled_standard_fields;

  static std::expected<Tracker, json::Error> from_json(const json::Value& v);
  bool operator==(const Tracker&) const = default;
};

// One project's details as the new-ticket form needs them (read only).
struct ProjectMeta {
  std::uint64_t id = 0;
  std::string name;
  std::string identifier;
  std::vector<Named> trackers;
  std::vector<Named> issue_categories;
  std::vector<Named> issue_custom_fields;

  static std::expected<ProjectMeta, json::Error> from_json(const json::Value& v);
  bool operator==(const ProjectMeta&) const = default;
};

// One entry of logged time as the server lists it (read only).
struct TimeEntry {
  std::uint64_t id = 0;
  Named project;
  std::optional<Named> issue;
  std::optional<Named> user;
  Named activity;
  double hours = 0;
  std::string spent_on;  // calendar date text as sent
  std::optional<std::string> comments;

  static std::expected<TimeEntry, json::Error> from_json(const json::Value& v);
  bool operator==(const TimeEntry&) const = default;
};

// The tracker user's working time, sent with the signed-in user; every field
// may be missing.
struct WorkingTimeCalendar {
  std::optional<double> hours;          // working hours of one day, finite and > 0
  std::optional<std::string> name;      // the calendar's name
  std::optional<std::string> time_from;  // start of the working day as the server writes it

  bool operator==(const WorkingTimeCalendar&) const = default;
};

// The user's last time entry, filling the window's log-time form.
struct LastEntry {
  double hours = 0;
  std::string spent_on;
  std::optional<std::string> comments;

  // {"hours", "spentOn", "comments"}; no comment as null.
  json::Value to_json() const;
  bool operator==(const LastEntry&) const = default;
};

// The newest entry of `user` (greatest "spent_on" as text, then id; the later
// in the list on a full tie); absent when the user has none. A comment of only
// white space counts as none.
std::optional<LastEntry> last_entry(const std::vector<TimeEntry>& entries, std::uint64_t user);

}  // namespace qv_core::model
