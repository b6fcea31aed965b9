/*
 * Collects what a new-ticket form needs: the user's projects and, for one of them, its trackers
 * with their fields and its members. options() picks the project and calls project_options(),
 * which runs three look-ups side by side and joins their results. CreateCache spares repeated
 * requests; each part has its own mutex, which is not held during a request. A result is stored
 * only if clear() has not run since the look-up began and the caller's Keep still agrees.
 */
#include "create_options.hpp"

#include <future>

namespace qv_tray_lib::create {

namespace model = qv_core::model;
using qv_core::qv_client::QvClient;

namespace {

// An entry exactly k_options_fresh old is already stale.
bool fresh(Instant stamp, Instant start) {
  // a stamp of a call that began later counts as new
  const auto age = start > stamp ? start - stamp : Instant::duration::zero();
  return age < k_options_fresh;
}

// An empty Keep places no condition on storing.
bool kept(const Keep& keep) { return !keep || keep(); }

json::Value people_json(const std::vector<model::Named>& list) {
  json::Value out = json::Value::array();
  for (const auto& n : list) out.push_back(n.to_json());
  return out;
}

}  // namespace

json::Value TrackerOption::to_json() const { return json::Value{{"id", id}, {"name", name}, {"fields", fields}}; }

json::Value ProjectOptions::to_json() const {
  json::Value list = json::Value::array();
  for (const auto& t : trackers) list.push_back(t.to_json());
  return json::Value{
      {"id", id}, {"name", name}, {"identifier", identifier}, {"trackers", std::move(list)}, {"members", people_json(members)}};
}

json::Value NewTicketOptions::to_json() const {
  return json::Value{{"projects", people_json(projects)},
                     {"project", project ? project->to_json() : json::Value(nullptr)},
                     {"failedProject", failed_project ? json::Value(*failed_project) : json::Value(nullptr)}};
}

// Two callers that both miss will both fetch, and the later store replaces the earlier one. Errors
// are returned but not cached, so the next call asks again.
std::expected<std::vector<model::Named>, ApiError> CreateCache::memberships(QvClient& client, Instant start,
                                                                           const Keep& keep) {
  const std::uint64_t began = generation();
  {
    std::lock_guard lock(m_projects_mutex);
    if (m_projects && fresh(m_projects->first, start)) return m_projects->second;
  }
  auto list = client.memberships();
  if (!list) return list;
  std::lock_guard lock(m_projects_mutex);
  // Checked under the lock: clear() raises the generation before it takes this mutex, so a store
  // either sees the new number or is wiped by the reset that follows. The stamp is the call's
  // start, so time spent fetching counts towards the age.
  if (generation() == began && kept(keep)) m_projects.emplace(start, *list);
  return list;
}

// Unlike projects and details, the tracker list carries no stamp and stays until clear().
std::expected<std::vector<model::Tracker>, ApiError> CreateCache::trackers(QvClient& client, const Keep& keep) {
  const std::uint64_t began = generation();
  {
    std::lock_guard lock(m_trackers_mutex);
    if (m_trackers) return *m_trackers;
  }
  auto list = client.trackers();
  if (!list) return list;
  std::lock_guard lock(m_trackers_mutex);
  if (generation() == began && kept(keep)) m_trackers = *list;
  return list;
}

std::expected<model::ProjectMeta, ApiError> CreateCache::project(QvClient& client, std::uint64_t id, Instant start,
                                                                const Keep& keep) {
  const std::uint64_t began = generation();
  {
    std::lock_guard lock(m_details_mutex);
    if (auto it = m_details.find(id); it != m_details.end() && fresh(it->second.first, start)) return it->second.second;
  }
  auto meta = client.project_including(id, "trackers,issue_categories");
  if (!meta) return meta;
  std::lock_guard lock(m_details_mutex);
  if (generation() == began && kept(keep)) m_details.insert_or_assign(id, std::make_pair(start, *meta));
  return meta;
}

// Takes the mutexes one after another and never holds two, so it cannot deadlock with the
// look-ups.
void CreateCache::clear() {
  // first, so a fetch begun on the old server finds it changed when it stores
  ++m_generation;
  {
    std::lock_guard lock(m_trackers_mutex);
    m_trackers.reset();
  }
  {
    std::lock_guard lock(m_projects_mutex);
    m_projects.reset();
  }
  std::lock_guard lock(m_details_mutex);
  m_details.clear();
}

std::expected<ProjectOptions, ApiError> project_options(QvClient& client, CreateCache& cache, options::Members& members,
                                                        std::uint64_t project, Instant start) {
  const std::uint64_t began = cache.generation();
  // The first look-up to fail ends the call; the others store nothing after it.
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<ApiError> first_error;  // guarded by error_mutex
  // The tasks below use these locals by reference. The futures are declared after them and so are
  // destroyed first, and a future from std::async waits for its task, even when an exception
  // leaves this function.
  const Keep keep = [&] { return !failed.load(); };
  auto note = [&](const ApiError& e) {
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = e;
    failed = true;
  };

  // launch::async forces a thread; the default policy may put the work off until get(), which
  // would run the look-ups one after another.
  auto trackers = std::async(std::launch::async, [&] {
    auto r = cache.trackers(client, keep);
    if (!r) note(r.error());
    return r;
  });
  auto meta = std::async(std::launch::async, [&] {
    auto r = cache.project(client, project, start, keep);
    if (!r) note(r.error());
    return r;
  });
  std::expected<std::vector<model::Named>, ApiError> people = std::vector<model::Named>{};
  // The member look-up runs on the calling thread while the two tasks are under way.
  if (auto cached = members.fresh(project, start)) {
    people = std::move(*cached);
  } else {
    people = client.project_members(project);
    if (!people) {
      note(people.error());
    } else if (keep() && cache.generation() == began) {
      members.put(project, start, *people);
    }
  }
  // Both tasks must be finished before first_error is read without its mutex. Every failure goes
  // through note(), so once that check passes, all three results hold values.
  auto tracker_list = trackers.get();
  auto details = meta.get();
  if (first_error) return std::unexpected(std::move(*first_error));

  ProjectOptions out{details->id, details->name, details->identifier, {}, std::move(*people)};
  for (const auto& t : details->trackers) {
    TrackerOption option{t.id, t.name, {}};
    // The project's own tracker entries supply id and name, the global list the enabled fields. A
    // tracker missing from the global list is still offered, with empty fields.
    for (const auto& known : *tracker_list) {
      if (known.id != t.id) continue;
      option.fields = known.enabled_standard_fields;
      break;
    }
    out.trackers.push_back(std::move(option));
  }
  return out;
}

std::expected<NewTicketOptions, ApiError> options(QvClient& client, CreateCache& cache, options::Members& members,
                                                  std::optional<std::uint64_t> project, Instant start) {
  auto projects = cache.memberships(client, start);
  if (!projects) return std::unexpected(std::move(projects.error()));
  NewTicketOptions out{std::move(*projects), std::nullopt, std::nullopt};
  // Without a requested project the first membership is used; with no memberships either, the
  // result has an empty list and no project.
  if (!project && !out.projects.empty()) project = out.projects.front().id;
  if (!project) return out;
  auto chosen = project_options(client, cache, members, *project, start);
  if (chosen) {
    out.project = std::move(*chosen);
    return out;
  }
  // A project that is forbidden or gone does not fail the call: its id is reported next to the
  // project list, so another can be chosen. Any other error is returned and the list is dropped.
  if (chosen.error().kind == ApiError::Kind::Forbidden || chosen.error().kind == ApiError::Kind::NotFound) {
    out.failed_project = *project;
    return out;
  }
  return std::unexpected(std::move(chosen.error()));
}

}  // namespace qv_tray_lib::create
