/*
 * Converts directory records such as users, trackers, projects and time entries from JSON, and
 * some of them back. Each `from_json` hands the value to a `json::Reader`, pulls out the fields
 * one by one and lets `done` return either the filled record or the error. `last_entry` then picks
 * a user's most recent time entry from those read.
 */
#include "model/directory.hpp"

#include <tuple>

#include "base/text.hpp"

namespace qv_core::model {

// No read is checked on its own; the outcome comes from `done`, so a new field must be read before
// that call.
std::expected<Me, json::Error> Me::from_json(const json::Value& v) {
  json::Reader r(v, "struct Me");
  Me me;
  me.id = r.required<std::uint64_t>("id");
  me.login = r.required<std::string>("login");
  me.name = r.required<std::string>("name");
  return r.done(std::move(me));
}

json::Value Me::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["login"] = login;
  out["name"] = name;
  return out;
}

std::expected<RoleRule, json::Error> RoleRule::from_json(const json::Value& v) {
  json::Reader r(v, "struct RoleRule");
  RoleRule rule;
  rule.project_id = r.required<std::uint64_t>("projectId");
  rule.status_id = r.required<std::uint64_t>("statusId");
  return r.done(rule);
}

// The keys must stay the same as in `from_json`, or a written rule could not be read back.
json::Value RoleRule::to_json() const {
  json::Value out = json::Value::object();
  out["projectId"] = project_id;
  out["statusId"] = status_id;
  return out;
}

std::expected<Tracker, json::Error> Tracker::from_json(const json::Value& v) {
  json::Reader r(v, "struct Tracker");
  Tracker t;
  t.id = r.required<std::uint64_t>("id");
  t.name = r.required<std::string>("name");
  t.default_status = r.optional<Named>("default_status");
  t.enabled_standard_fields = r.defaulted<std::vector<std::string>>("enabled_standard_fields");
  return r.done(std::move(t));
}

std::expected<ProjectMeta, json::Error> ProjectMeta::from_json(const json::Value& v) {
  json::Reader r(v, "struct ProjectMeta");
  ProjectMeta p;
  p.id = r.required<std::uint64_t>("id");
  p.name = r.required<std::string>("name");
  p.identifier = r.required<std::string>("identifier");
  p.trackers = r.defaulted<std::vector<Named>>("trackers");
  p.issue_categories = r.defaulted<std::vector<Named>>("issue_categories");
  p.issue_custom_fields = r.defaulted<std::vector<Named>>("issue_custom_fields");
  return r.done(std::move(p));
}

// `user` may be absent, and `last_entry` passes over such entries.
std::expected<TimeEntry, json::Error> TimeEntry::from_json(const json::Value& v) {
  json::Reader r(v, "struct TimeEntry");
  TimeEntry e;
  e.id = r.required<std::uint64_t>("id");
  e.project = r.required<Named>("project");
  e.issue = r.optional<Named>("issue");
  e.user = r.optional<Named>("user");
  e.activity = r.required<Named>("activity");
  e.hours = r.required<double>("hours");
  e.spent_on = r.required<std::string>("spent_on");
  e.comments = r.optional<std::string>("comments");
  return r.done(std::move(e));
}

json::Value LastEntry::to_json() const {
  json::Value out = json::Value::object();
  out["hours"] = number(hours);
  out["spentOn"] = spent_on;
  out["comments"] = optional_text(comments);
  return out;
}

// One pass keeps a pointer to the best entry so far, so `entries` need not be sorted. `spent_on`
// is compared as text, which matches date order for year-month-day dates, and the id decides
// within a day: of entries 4 and 9 on the same date, 9 wins.
std::optional<LastEntry> last_entry(const std::vector<TimeEntry>& entries, std::uint64_t user) {
  const TimeEntry* best = nullptr;
  for (const auto& e : entries) {
    if (!e.user || e.user->id != user) continue;
    // `>=` lets the later of two equal entries win.
    if (!best || std::tie(e.spent_on, e.id) >= std::tie(best->spent_on, best->id)) best = &e;
  }
  // Reached with an empty list or when no entry belongs to the user.
  if (!best) return std::nullopt;
  LastEntry out{best->hours, best->spent_on, std::nullopt};
  // A comment of only white space counts as none. Trimming serves just this test; the text is
  // copied untrimmed.
  if (best->comments && !text::trim(*best->comments).empty()) out.comments = best->comments;
  return out;
}

}  // namespace qv_core::model
