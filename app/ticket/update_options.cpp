/*
 * Gathers what the update sheet offers for one ticket and writes it as JSON. `update_options`
 * starts the server requests in parallel, waits on a shared `Race` until the outcome is settled,
 * and copies the answers out under its mutex. From then on it works on its own copies and fills in
 * the rest from the ticket, the look-up tables and the shared directory. `with_steps` and
 * `with_sprints` each take finished options by value and return them with more filled in;
 * `with_steps` needs the member list already there.
 */
#include "ticket/update_options.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "analyses/logins.hpp"
#include "analyses/people.hpp"
#include "base/runtime.hpp"
#include "outbox/handed_over.hpp"
#include "tracker/sprint.hpp"
#include "tracker/update.hpp"

namespace qv_tray_lib::options {

namespace json = qv_core::json;
namespace model = qv_core::model;
using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using Listed = std::expected<std::vector<model::Named>, ApiError>;

namespace {

// The requests of the sheet, each on a thread of its own so that the first
// failure of the statuses or the members ends the wait; the time entries'
// failure ends nothing. Shared with the threads: an abandoned one finishes
// into it after the caller has gone.
struct Race {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Listed> statuses;  // guarded by mutex
  std::optional<Listed> members;   // guarded by mutex
  // Set before the first request starts and not changed after, so it needs no lock.
  bool wants_time = false;
  std::optional<std::expected<Id, ApiError>> time;  // guarded by mutex

  // Call with the mutex held. An empty outer optional means no answer yet, an error inside means
  // the request failed. A failed member request settles it while the statuses are still open; a
  // failed time read merely counts as answered.
  bool decided() const {
    if (statuses && !*statuses) return true;
    if (members && !*members) return true;
    return statuses && members && (!wants_time || time);
  }
};

// `slot` picks which list of the race the answer goes to. The request runs before the lock is
// taken, so that slow requests do not hold each other up. Call this without the mutex held, as the
// job takes it itself.
void run(const std::shared_ptr<Race>& race, std::optional<Listed> Race::* slot, std::function<Listed()> request) {
  auto job = [race, slot, request = std::move(request)] {
    Listed got = request();
    std::lock_guard lock(race->mutex);
    (*race).*slot = std::move(got);
    race->done.notify_all();
  };
  qv_core::runtime::detach_or_run(std::move(job));
}

void run_time(const std::shared_ptr<Race>& race, std::function<std::expected<Id, ApiError>()> request) {
  auto job = [race, request = std::move(request)] {
    auto got = request();
    std::lock_guard lock(race->mutex);
    race->time = std::move(got);
    race->done.notify_all();
  };
  qv_core::runtime::detach_or_run(std::move(job));
}

// An empty name does not prove that the id is no member, so the caller checks membership
// separately.
std::string name_of(std::span<const model::Named> members, Id id) {
  const auto it = std::ranges::find(members, id, &model::Named::id);
  return it == members.end() ? std::string() : it->name;
}

}  // namespace

json::Value Suggestion::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["name"] = name;
  out["why"] = why;
  if (usual) out["usual"] = usual->to_json();
  return out;
}

json::Value KnownTime::to_json() const {
  json::Value out = json::Value::object();
  out["day"] = qv_core::dates::format_date(day);
  out["highest"] = highest;
  return out;
}

json::Value UpdateOptions::to_json() const {
  json::Value out = json::Value::object();
  out["statuses"] = model::named_list(statuses);
  out["statusId"] = status_id;
  out["assigneeId"] = assignee_id ? json::Value(*assignee_id) : json::Value(nullptr);
  out["members"] = model::named_list(members);
  json::Value list = json::Value::array();
  for (const auto& s : suggested) list.push_back(s.to_json());
  out["suggested"] = std::move(list);
  out["priorities"] = model::named_list(priorities);
  out["priorityId"] = priority_id;
  out["authorId"] = author_id;
  json::Value people = json::Value::array();
  for (const auto& m : mentions) people.push_back(m.to_json());
  out["mentions"] = std::move(people);
  out["tracker"] = tracker;
  out["usualNext"] = usual_next ? usual_next->to_json() : json::Value(nullptr);
  out["receivers"] = qv_core::norms::receivers_json(receivers);
  if (sprints) out["sprints"] = model::named_list(*sprints);
  // A list that is present but empty is written as an empty array, which stays distinct from the
  // key left out.
  if (story_points) {
    json::Value points = json::Value::array();
    for (double p : *story_points) points.push_back(p);
    out["storyPoints"] = std::move(points);
  }
  if (time) out["time"] = time->to_json();
  return out;
}

std::vector<model::Named> priorities(const model::Lookups& lookups) {
  std::vector<model::Named> out;
  for (const auto& [id, name] : lookups.priorities) out.push_back({id, name});
  const auto& order = lookups.priority_order;
  // The rank is the position in the server's order, and equal ranks keep their earlier order
  // through the stable sort. With ids 1, 2, 3, 4 and the order 3, 1 the ranks are 1, 2, 0, 2,
  // which gives 3, 1, 2, 4.
  const auto rank = [&order](Id id) {
    return static_cast<std::size_t>(std::ranges::find(order, id) - order.begin());  // unlisted: order.size()
  };
  std::ranges::stable_sort(out, {}, [&rank](const model::Named& n) { return rank(n.id); });
  return out;
}

std::expected<UpdateOptions, ApiError> update_options(const std::shared_ptr<QvClient>& client, Members& members,
                                                      const model::Issue& ticket, const model::Me& me,
                                                      const model::Lookups& lookups,
                                                      const std::filesystem::path& shared_dir, Instant now,
                                                      std::optional<qv_core::dates::Date> time_day) {
  const Id project = ticket.project.id;
  auto race = std::make_shared<Race>();
  // A fresh cached list fills its slot before any thread starts, so no member request is made and
  // the wait depends on the statuses and, if asked for, the time.
  const auto cached = members.fresh(project, now);
  if (cached) race->members = Listed(*cached);
  race->wants_time = time_day.has_value();
  // The jobs hold the client and plain ids by value: one may outlive this call, when references to
  // `ticket` or `me` could be gone.
  run(race, &Race::statuses, [client, id = ticket.id] { return client->allowed_statuses(id); });
  if (!cached) run(race, &Race::members, [client, project] { return client->project_members(project); });
  if (time_day) {
    run_time(race, [client, id = ticket.id, day = *time_day, me = me.id] {
      return qv_core::outbox::highest_time_entry(*client, id, day, me);
    });
  }

  std::optional<Listed> statuses, listed;
  std::optional<std::expected<Id, ApiError>> time;
  {
    std::unique_lock lock(race->mutex);
    // No time limit is set here, so the wait lasts as long as the requests that decide it.
    race->done.wait(lock, [&race] { return race->decided(); });
    // what has finished by now; a member fetch still under way is abandoned
    statuses = race->statuses;
    listed = race->members;
    time = race->time;
  }
  // a member list that came keeps serving, also when the statuses failed
  if (!cached && listed && *listed) members.put(project, now, **listed);
  if (statuses && !*statuses) return std::unexpected(statuses->error());
  if (listed && !*listed) return std::unexpected(listed->error());

  // Both lists are present and hold values from here on: the wait ends without a failure only when
  // both have come, and a failure has returned above.
  UpdateOptions o;
  o.statuses = std::move(**statuses);
  o.members = std::move(**listed);
  o.status_id = ticket.status.id;
  if (ticket.assigned_to) o.assignee_id = ticket.assigned_to->id;
  o.priority_id = ticket.priority.id;
  o.author_id = ticket.author.id;
  o.tracker = ticket.tracker.name;
  // a refused or failed read leaves it out: hours handed over are then not told apart
  if (time_day && time && *time) o.time = KnownTime{*time_day, **time};

  for (auto& s : qv_core::update::suggested(ticket, me.id)) {
    // a person who is neither the user nor a member cannot be handed the ticket
    std::string name = s.id == me.id ? me.name : name_of(o.members, s.id);
    // The user stays in the list even when not a member, under the name from `me`; others need to
    // be in the member list just fetched.
    if (s.id != me.id && std::ranges::find(o.members, s.id, &model::Named::id) == o.members.end()) continue;
    o.suggested.push_back({s.id, std::move(name), std::move(s.reason), std::nullopt});
  }
  o.priorities = priorities(lookups);

  const auto people = qv_core::people::known(shared_dir);
  auto known = qv_core::logins::known(shared_dir);
  const auto fetch = qv_core::update::logins_to_fetch(ticket, me.id, people, known, members.no_mail.ids());
  if (!fetch.empty()) {
    // This look-up runs in the calling thread after the race, so it adds to the time the caller
    // waits; it is skipped when no login is missing.
    const auto found = qv_core::logins::prefetch(*client, shared_dir, members.no_mail, fetch);
    for (std::size_t i = 0; i < fetch.size(); ++i) {
      // `found` is read by the index of `fetch`. An entry without a login leaves `known` as it
      // was, and the merge must come before `mentionable` reads it.
      if (found[i] && *found[i]) known.insert_or_assign(fetch[i], **found[i]);
    }
  }
  o.mentions = qv_core::update::mentionable(ticket, me.id, people, o.members, known);
  return o;
}

UpdateOptions with_steps(UpdateOptions o, const qv_core::norms::Steps& steps) {
  // An owner who is not a member leaves the suggestions alone, while the next status and receivers
  // are still set. With suggestions 5, 7, 9 and member 7 as owner the result is 7, 5, 9; the old
  // entry is erased first so that 7 does not appear twice.
  if (steps.owner) {
    const auto member = std::ranges::find(o.members, steps.owner->id, &model::Named::id);
    if (member != o.members.end()) {
      std::erase_if(o.suggested, [&](const Suggestion& s) { return s.id == steps.owner->id; });
      o.suggested.insert(o.suggested.begin(),
                         Suggestion{member->id, member->name, std::string(k_usual_owner), steps.owner});
    }
  }
  o.usual_next = steps.next;
  o.receivers = steps.receivers;
  return o;
}

UpdateOptions with_sprints(UpdateOptions o, std::span<const model::Issue* const> tickets, Id project,
                           qv_core::dates::Date today) {
  o.sprints = qv_core::sprint::options(tickets, project, today);
  o.story_points = qv_core::sprint::story_points(tickets, project);
  return o;
}

}  // namespace qv_tray_lib::options
