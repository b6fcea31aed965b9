/*
 * Gathers the choices for the new-ticket form, reusing cached answers and fetching the rest in
 * parallel. `options` settles the project list first, because that list may have to supply the
 * default project, and then hands one id to `project_options`. There each answer comes from a
 * cache or a thread, meets the others in a shared `Race`, and is merged by the caller. One `start`
 * serves both as the freshness test and as the stamp of new entries.
 */
#include "state/create_options.hpp"

#include <condition_variable>

#include "base/runtime.hpp"

namespace qv_tray_lib::create {

namespace model = qv_core::model;
using qv_core::qv_client::QvClient;

namespace {

// With `start` at 1000 s, a stamp of 401 s has age 599 s and serves; a stamp of 400 s has age 600
// s and does not.
bool fresh(Instant stamp, Instant start) {
  // a stamp of a call that began later counts as new
  const auto age = start > stamp ? start - stamp : Instant::duration::zero();
  return age < k_options_fresh;
}

using Trackers = std::expected<std::vector<model::Tracker>, ApiError>;
using Meta = std::expected<model::ProjectMeta, ApiError>;
using People = std::expected<std::vector<model::Named>, ApiError>;

// The three look-ups of one project, each on a thread of its own so that the
// first failure ends the wait. Shared with the threads: an abandoned one
// finishes into it after the caller has gone. The threads only fetch; the
// caller stores what finished, so nothing abandoned reaches a cache.
struct Race {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Trackers> trackers;  // guarded by mutex
  std::optional<Meta> meta;          // guarded by mutex
  std::optional<People> people;      // guarded by mutex

  // The first failure in the order tracker list, details, members.
  std::optional<ApiError> failure() const {
    if (trackers && !*trackers) return trackers->error();
    if (meta && !*meta) return meta->error();
    if (people && !*people) return people->error();
    return std::nullopt;
  }
  bool all() const { return trackers && meta && people; }
};

// `slot` picks the member of `Race` to fill. The request runs without the lock, so the look-ups do
// not queue behind one another; the job then locks the mutex itself, so the caller must not hold
// it here.
template <class R>
void run(const std::shared_ptr<Race>& race, std::optional<R> Race::* slot, std::function<R()> request) {
  auto job = [race, slot, request = std::move(request)] {
    R got = request();
    std::lock_guard lock(race->mutex);
    (*race).*slot = std::move(got);
    race->done.notify_all();
  };
  qv_core::runtime::detach_or_run(std::move(job));
}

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

std::expected<std::vector<model::Named>, ApiError> CreateCache::memberships(QvClient& client, Instant start) {
  const std::uint64_t began = generation();
  {
    std::lock_guard lock(m_projects_mutex);
    if (m_projects && fresh(m_projects->first, start)) return m_projects->second;
  }
  auto list = client.memberships();
  if (!list) return list;
  std::lock_guard lock(m_projects_mutex);
  // Stamped with `start`, not the time of arrival: a call begun at 0 s and answered at 5 s expires
  // at 600 s, not 605 s.
  if (generation() == began) m_projects.emplace(start, *list);
  return list;
}

std::optional<std::vector<model::Tracker>> CreateCache::held_trackers() {
  std::lock_guard lock(m_trackers_mutex);
  return m_trackers;
}

void CreateCache::store_trackers(std::vector<model::Tracker> list, std::uint64_t began) {
  std::lock_guard lock(m_trackers_mutex);
  if (generation() == began) m_trackers = std::move(list);
}

std::optional<model::ProjectMeta> CreateCache::held_project(std::uint64_t id, Instant start) {
  std::lock_guard lock(m_details_mutex);
  // An expired entry is passed over but stays in the map until a new store replaces it or `clear`
  // empties it.
  if (auto it = m_details.find(id); it != m_details.end() && fresh(it->second.first, start)) return it->second.second;
  return std::nullopt;
}

void CreateCache::store_project(std::uint64_t id, Instant start, model::ProjectMeta meta, std::uint64_t began) {
  std::lock_guard lock(m_details_mutex);
  if (generation() == began) m_details.insert_or_assign(id, std::make_pair(start, std::move(meta)));
}

// The stores compare generations while holding the slot's lock, which covers the other order too:
// a store that passed its check before the increment has its entry wiped once `clear` gets that
// lock.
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

std::expected<ProjectOptions, ApiError> project_options(const std::shared_ptr<QvClient>& client, CreateCache& cache,
                                                        options::Members& members, std::uint64_t project,
                                                        Instant start) {
  const std::uint64_t began = cache.generation();
  auto race = std::make_shared<Race>();
  const auto held_trackers = cache.held_trackers();
  const auto held_meta = cache.held_project(project, start);
  const auto held_people = members.fresh(project, start);
  {
    // Held answers go in before the threads start, so the wait counts them as finished.
    std::lock_guard lock(race->mutex);
    if (held_trackers) race->trackers = Trackers(*held_trackers);
    if (held_meta) race->meta = Meta(*held_meta);
    if (held_people) race->people = People(*held_people);
  }
  if (!held_trackers) run<Trackers>(race, &Race::trackers, [client] { return client->trackers(); });
  if (!held_meta) {
    run<Meta>(race, &Race::meta, [client, project] { return client->project_including(project, "trackers,issue_categories"); });
  }
  if (!held_people) run<People>(race, &Race::people, [client, project] { return client->project_members(project); });

  std::optional<Trackers> trackers;
  std::optional<Meta> meta;
  std::optional<People> people;
  std::optional<ApiError> failure;
  {
    std::unique_lock lock(race->mutex);
    // The condition is tested before sleeping, so with all three held this returns at once. If the
    // details fail while the members are still under way, it returns with that failure and
    // `people` stays empty.
    race->done.wait(lock, [&race] { return race->failure() || race->all(); });
    failure = race->failure();
    // what has finished by now, the rest is abandoned
    trackers = race->trackers;
    meta = race->meta;
    people = race->people;
  }
  // a look-up that finished keeps its answer, whatever became of the others
  if (!held_trackers && trackers && *trackers) cache.store_trackers(**trackers, began);
  // Held answers are not stored again, as that would renew their age: details fetched at 0 s and
  // reused at 500 s would then serve until 1100 s.
  if (!held_meta && meta && *meta) cache.store_project(project, start, **meta, began);
  if (!held_people && people && *people && cache.generation() == began) members.put(project, start, **people);
  if (failure) return std::unexpected(std::move(*failure));

  // No failure means the wait ended on `all()`, so the three results are present and hold values;
  // the double star opens the optional, then the expected.
  const model::ProjectMeta& details = **meta;
  ProjectOptions out{details.id, details.name, details.identifier, {}, std::move(**people)};
  // The project decides which trackers appear and in what order; the full list only supplies
  // fields. Project trackers 3, 1 against a list of 1, 2, 3 give 3, 1, and an id the list lacks
  // stays with empty `fields`.
  for (const auto& t : details.trackers) {
    TrackerOption option{t.id, t.name, {}};
    for (const auto& known : **trackers) {
      if (known.id != t.id) continue;
      option.fields = known.enabled_standard_fields;
      break;
    }
    out.trackers.push_back(std::move(option));
  }
  return out;
}

std::expected<NewTicketOptions, ApiError> options(const std::shared_ptr<QvClient>& client, CreateCache& cache,
                                                  options::Members& members, std::optional<std::uint64_t> project,
                                                  Instant start) {
  auto projects = cache.memberships(*client, start);
  if (!projects) return std::unexpected(std::move(projects.error()));
  NewTicketOptions out{std::move(*projects), std::nullopt, std::nullopt};
  if (!project && !out.projects.empty()) project = out.projects.front().id;
  // No id given and no projects to choose from: `project` and `failed_project` both stay empty,
  // which is an answer, not an error.
  if (!project) return out;
  auto chosen = project_options(client, cache, members, *project, start);
  if (chosen) {
    out.project = std::move(*chosen);
    return out;
  }
  // On these two kinds the project list still goes out with the refused id beside it; another
  // kind, such as a network failure, fails the whole call.
  if (chosen.error().kind == ApiError::Kind::Forbidden || chosen.error().kind == ApiError::Kind::NotFound) {
    out.failed_project = *project;
    return out;
  }
  return std::unexpected(std::move(chosen.error()));
}

}  // namespace qv_tray_lib::create
