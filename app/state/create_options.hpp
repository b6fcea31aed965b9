// The new-ticket form's choices: the user's projects and, for the project on
// the form, its trackers with their enabled fields and its members. What was
// fetched is kept in `CreateCache` for ten minutes (the tracker list until
// the server changes), so reopening the form costs no request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "model/model.hpp"
#include "state/members.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::create {

namespace json = qv_core::json;
using Instant = std::chrono::steady_clock::time_point;
using qv_core::qv_client::ApiError;

// An entry serves while less than this has passed since the call that stored it began.
inline constexpr std::chrono::seconds k_options_fresh{600};

struct TrackerOption {
  std::uint64_t id = 0;
  std::string name;
  std::vector<std::string> fields;  // the tracker's enabled standard fields

  json::Value to_json() const;  // {"id", "name", "fields"}
  bool operator==(const TrackerOption&) const = default;
};

struct ProjectOptions {
  std::uint64_t id = 0;
  std::string name;
  std::string identifier;
  std::vector<TrackerOption> trackers;  // in the project's order
  std::vector<qv_core::model::Named> members;

  json::Value to_json() const;  // {"id", "name", "identifier", "trackers", "members"}
  bool operator==(const ProjectOptions&) const = default;
};

struct NewTicketOptions {
  std::vector<qv_core::model::Named> projects;
  std::optional<ProjectOptions> project;
  std::optional<std::uint64_t> failed_project;  // the chosen project, refused as forbidden or missing

  json::Value to_json() const;  // {"projects", "project", "failedProject"}, null when absent
  bool operator==(const NewTicketOptions&) const = default;
};

// Three slots, each behind a lock of its own, never held during a request:
// two calls that miss one both fetch, and the later store wins.
class CreateCache {
 public:
  // The user's projects: the list stored less than 600 s before `start`, else
  // fetched and stored under `start`. A failure stores nothing.
  std::expected<std::vector<qv_core::model::Named>, ApiError> memberships(qv_core::qv_client::QvClient& client,
                                                                          Instant start);

  // The tracker list (fetched once, kept until `clear`) and each project's
  // trackers and categories (fresh as `memberships`), for callers that fetch on
  // their own: what a slot holds (the project's details only while fresh at
  // `start`), and a store of what a fetch begun under generation `began`
  // brought, dropped when the cache was cleared since.
  std::optional<std::vector<qv_core::model::Tracker>> held_trackers();
  void store_trackers(std::vector<qv_core::model::Tracker> list, std::uint64_t began);
  std::optional<qv_core::model::ProjectMeta> held_project(std::uint64_t id, Instant start);
  void store_project(std::uint64_t id, Instant start, qv_core::model::ProjectMeta meta, std::uint64_t began);

  // Empties every slot: the server changed. Answers of fetches begun before
  // are dropped instead of stored.
  void clear();

  // Changes with every `clear`; a fetch stores only while it is the one it began under.
  std::uint64_t generation() const { return m_generation.load(); }

 private:
  std::atomic<std::uint64_t> m_generation{0};
  std::mutex m_trackers_mutex;
  std::optional<std::vector<qv_core::model::Tracker>> m_trackers;  // guarded by m_trackers_mutex
  std::mutex m_projects_mutex;
  std::optional<std::pair<Instant, std::vector<qv_core::model::Named>>> m_projects;  // guarded by m_projects_mutex
  std::mutex m_details_mutex;
  std::unordered_map<std::uint64_t, std::pair<Instant, qv_core::model::ProjectMeta>> m_details;  // guarded by m_details_mutex
};

// One project's options from three look-ups run at once: the tracker list,
// the project's details and its members. The first failure is the answer as
// soon as it comes, without waiting for the others; failures found together
// are taken in that order. What finished by then is kept in the caches; the
// look-ups still under way are abandoned and store nothing.
std::expected<ProjectOptions, ApiError> project_options(const std::shared_ptr<qv_core::qv_client::QvClient>& client,
                                                        CreateCache& cache, options::Members& members,
                                                        std::uint64_t project, Instant start);

// The form's options: the user's projects, then the options of `project`, or
// of the first project when none is given. A chosen project refused as
// forbidden or missing gives "failedProject" instead of an error.
std::expected<NewTicketOptions, ApiError> options(const std::shared_ptr<qv_core::qv_client::QvClient>& client,
                                                  CreateCache& cache,
                                                  options::Members& members, std::optional<std::uint64_t> project,
                                                  Instant start = std::chrono::steady_clock::now());

}  // namespace qv_tray_lib::create
