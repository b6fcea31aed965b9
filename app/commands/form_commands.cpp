/*
 * Answers the form's lookups with live requests to the ticket server. Each body first gets a
 * client for the connected server and stops with its error text if there is none, then makes its
 * request and turns a failure into text with `api_error`. Results go back as JSON, with null where
 * a single lookup finds nothing.
 */
#include "commands/form_commands.hpp"

#include <utility>
#include <vector>

#include "analyses/logins.hpp"
#include "model/directory.hpp"
#include "state/command_context.hpp"

namespace qv_tray_lib::commands {

namespace json = qv_core::json;
namespace model = qv_core::model;
using Answer = std::expected<json::Value, std::string>;

Answer mention_login(const app::Handle& app, std::uint64_t user) {
  auto c = client(app);
  if (!c) return std::unexpected(std::move(c.error()));
  auto found = qv_core::logins::look_up(**c, app.state.shared_dir, app.state.members.no_mail, user);
  if (!found) return std::unexpected(api_error(std::move(found.error())));
  // The outer check has dealt with failure, so an empty value here means no login was found, which
  // is an answer and not an error.
  return *found ? json::Value(**found) : json::Value(nullptr);
}

Answer list_statuses(const app::Handle& app) {
  auto c = client(app);
  if (!c) return std::unexpected(std::move(c.error()));
  auto statuses = (*c)->open_statuses();
  if (!statuses) return std::unexpected(api_error(std::move(statuses.error())));
  return model::named_list(*statuses);
}

Answer list_projects(const app::Handle& app) {
  auto c = client(app);
  if (!c) return std::unexpected(std::move(c.error()));
  auto projects = (*c)->memberships();
  if (!projects) return std::unexpected(api_error(std::move(projects.error())));
  return model::named_list(*projects);
}

Answer last_own_entry(const app::Handle& app, std::uint64_t issue) {
  auto c = client(app);
  if (!c) return std::unexpected(std::move(c.error()));
  auto entries = (*c)->own_time(issue);
  if (!entries) return std::unexpected(api_error(std::move(entries.error())));
  // The listing holds only the user's own entries; keep those on this ticket
  // (an entry without one is passed over) and let the newest-entry rule pick.
  std::vector<model::TimeEntry> on_ticket;
  for (auto& e : *entries) {
    // The test for a missing ticket must come first, since the id is read through it.
    if (!e.issue || e.issue->id != issue) continue;
    // Gives each kept entry user id 0, matching the 0 passed to `last_entry` below, so the user's
    // real id isn't needed.
    e.user = model::Named{0, {}};
    on_ticket.push_back(std::move(e));
  }
  const auto last = model::last_entry(on_ticket, 0);
  return last ? last->to_json() : json::Value(nullptr);
}

}  // namespace qv_tray_lib::commands
