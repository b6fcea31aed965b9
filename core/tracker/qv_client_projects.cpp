// Projects and memberships of the tracker client, and the refresh of the
// per-project member sets kept in the look-up tables.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

using model::Named;

// A member list is good for a day; after a failed fetch the next waits an hour.
constexpr std::chrono::seconds k_members_life{86'400};
constexpr std::chrono::seconds k_failure_pause{3'600};
// Counts the calling thread, so at most three helper threads are started.
constexpr std::size_t k_member_fetches = 4;

// The user is optional because a membership can belong to something else, such as a group;
// project_members drops rows without one.
struct MemberRow {
  std::optional<Named> user;

  static std::expected<MemberRow, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Membership");
    MemberRow m;
    m.user = r.optional<Named>("user");
    return r.done(std::move(m));
  }
};

using UserMembership = Envelope<"project", Named>;

struct User {
  std::vector<UserMembership> memberships;

  static std::expected<User, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct User");
    User u;
    u.memberships = r.defaulted<std::vector<UserMembership>>("memberships");
    return r.done(std::move(u));
  }
};

using UserWrap = Envelope<"user", User>;
using ProjectWrap = Envelope<"project", model::ProjectMeta>;
using ProjectsPage = Page<"projects", ProjectInfo>;
using MembersPage = Page<"memberships", MemberRow>;

// Stable by lower-cased name, compared as bytes; of neighbours with one id
// only the first stays.
std::vector<Named> by_name(std::vector<Named> list) {
  // The lower-cased name is stored beside each item, so it is worked out once per item and not in
  // each comparison of the sort.
  std::vector<std::pair<std::string, Named>> keyed;
  keyed.reserve(list.size());
  for (auto& n : list) keyed.emplace_back(text::to_lower(n.name), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Named> out;
  out.reserve(keyed.size());
  for (auto& [_, n] : keyed)
    if (out.empty() || out.back().id != n.id) out.push_back(std::move(n));
  return out;
}

// The stamp reads and lies less than `life` before `now`, not after it.
bool fresh(std::string_view stamp, dates::Nanos now, std::chrono::seconds life) {
  // compared, not subtracted: a stamp centuries away would overflow the age
  auto at = dates::parse_instant(stamp);
  // An unreadable stamp counts as not fresh. With a life of 3600 seconds, a stamp 3599 seconds old
  // passes and one exactly 3600 seconds old does not.
  return at && *at <= now && *at > now - life;
}

// A project without a stamp is not fresh, which is what makes a first fetch due.
bool fresh(const std::map<model::Id, std::string>& stamps, model::Id project, dates::Nanos now,
           std::chrono::seconds life) {
  auto it = stamps.find(project);
  return it != stamps.end() && fresh(it->second, now, life);
}

}  // namespace

// Only the id is required; a missing name becomes an empty string and a missing status 0.
std::expected<ProjectInfo, json::Error> ProjectInfo::from_json(const json::Value& v) {
  json::Reader r(v, "struct ProjectInfo");
  ProjectInfo p;
  p.id = r.required<std::uint64_t>("id");
  p.name = r.defaulted<std::string>("name");
  p.status = r.defaulted<std::uint8_t>("status", 0);
  p.parent = r.optional<Named>("parent");
  return r.done(std::move(p));
}

// Each membership is reduced to its project, and by_name then sorts them and folds neighbours with
// the same id.
std::expected<std::vector<Named>, ApiError> QvClient::memberships() {
  auto wrap = get<UserWrap>("users/current.json?include=memberships");
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  std::vector<Named> projects;
  projects.reserve(wrap->value.memberships.size());
  for (auto& m : wrap->value.memberships) projects.push_back(std::move(m.value));
  return by_name(std::move(projects));
}

std::expected<std::vector<Named>, ApiError> QvClient::project_members(std::uint64_t project) {
  auto pages = this->pages<MembersPage>(fmt::format("projects/{}/memberships.json?limit=100", project), k_no_cap,
                                        ShortFirstPage::counts_decide);
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::vector<Named> users;
  for (auto& page : *pages)
    for (auto& row : page.items)
      if (row.user) users.push_back(std::move(*row.user));
  return by_name(std::move(users));
}

std::expected<std::vector<ProjectInfo>, ApiError> QvClient::projects() {
  auto pages = this->pages<ProjectsPage>("projects.json?set_filter=1&limit=100", k_no_cap,
                                         ShortFirstPage::counts_decide);
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::vector<ProjectInfo> out;
  for (auto& page : *pages) std::move(page.items.begin(), page.items.end(), std::back_inserter(out));
  return out;
}

std::expected<std::map<std::uint64_t, std::uint8_t>, ApiError> QvClient::project_statuses() {
  auto list = projects();
  if (!list) return std::unexpected(std::move(list.error()));
  std::map<std::uint64_t, std::uint8_t> out;
  // If a project turns up twice, for instance because the list shifted between two pages, the
  // later status wins.
  for (const auto& p : *list) out.insert_or_assign(p.id, p.status);
  return out;
}

// The include text enters the URL unencoded, so it has to be a plain parameter value.
std::expected<model::ProjectMeta, ApiError> QvClient::project_including(std::uint64_t project,
                                                                        std::string_view include) {
  auto wrap = get<ProjectWrap>(fmt::format("projects/{}.json?include={}", project, include));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  return std::move(wrap->value);
}

// Runs in three phases: choose the projects that are due, fetch them in parallel, then write the
// results and prune. The workers touch only due, next and results; the look-up tables are read and
// written by the calling thread alone and so need no lock here. Errors are not returned but leave
// a failure stamp.
void QvClient::refresh_members(model::Lookups& lookups, const std::set<std::uint64_t>& projects,
                               dates::Nanos now) {
  // One stamp serves the whole run. Rounding down matters: a stamp rounded up could lie after now,
  // and fresh() would reject it.
  const std::string stamp = dates::format_utc(std::chrono::floor<std::chrono::seconds>(now));

  std::vector<model::Id> due;
  for (auto p : projects) {
    if (fresh(lookups.members_at, p, now, k_members_life)) continue;
    // A recent failure holds back the next try even though the member list itself is out of date.
    if (fresh(lookups.members_failed_at, p, now, k_failure_pause)) continue;
    due.push_back(p);
  }

  // Workers take the due projects in id order; the calling thread is one of them.
  std::vector<std::expected<std::vector<Named>, ApiError>> results(due.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to one worker only, and results has its full size beforehand, so
    // no two threads write the same element. project_members therefore runs on this client from
    // several threads at once.
    for (std::size_t i; (i = next.fetch_add(1)) < due.size();) results[i] = project_members(due[i]);
  };
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread is the first worker: with one project due there is no
  // helper, with two there is one, with ten there are three.
  for (std::size_t n = 1; n < std::min(k_member_fetches, due.size()); ++n) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer fetches at once, same outcome
    }
  }
  work();
  // The helpers use local variables by reference and fill results, so they must all have ended
  // before the results are read or the function returns.
  for (auto& t : helpers) t.join();

  for (std::size_t i = 0; i < due.size(); ++i) {
    const model::Id p = due[i];
    if (!results[i]) {
      // The old members and their stamp stay untouched, so a failed fetch does not wipe a list
      // that was known before.
      lookups.members_failed_at[p] = stamp;
      continue;
    }
    if (results[i]->empty()) {
      // No members means no entry in the table, yet the stamp below is still set, so an empty
      // project is not asked for again until the day is over.
      lookups.members.erase(p);
    } else {
      model::IdSet ids;
      for (const auto& u : *results[i]) ids.insert(u.id);
      lookups.members[p] = std::move(ids);
    }
    lookups.members_at[p] = stamp;
    lookups.members_failed_at.erase(p);
  }

  // Kept: projects still needed, and the others while their list is a day old.
  std::set<model::Id> keep;
  // Must be settled before the erasing starts, because it reads members_at, which is itself pruned
  // below.
  auto consider = [&](model::Id p) {
    if (projects.contains(p) || fresh(lookups.members_at, p, now, k_members_life)) keep.insert(p);
  };
  for (const auto& [p, _] : lookups.members) consider(p);
  for (const auto& [p, _] : lookups.members_at) consider(p);
  std::erase_if(lookups.members, [&](const auto& e) { return !keep.contains(e.first); });
  std::erase_if(lookups.members_at, [&](const auto& e) { return !keep.contains(e.first); });
  std::erase_if(lookups.members_failed_at, [&](const auto& e) {
    // A project that has only ever failed is in neither of the other tables and thus not in keep.
    // Its stamp survives through this second test until the hour is up, so the pause holds even if
    // the project is not needed in between.
    return !keep.contains(e.first) && !fresh(e.second, now, k_failure_pause);
  });
}

}  // namespace qv_core::qv_client
