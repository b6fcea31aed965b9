#include "ticket/options.hpp"

#include "analyses/logins.hpp"
#include "analyses/people.hpp"
#include "base/log.hpp"
#include "state/command_context.hpp"
#include "state/ui_lang.hpp"
#include "tracker/update.hpp"

namespace qv_tray_lib::options {

namespace model = qv_core::model;
using Kind = ApiError::Kind;

std::expected<void, ApiError> log_time(QvClient& client, std::uint64_t issue, double hours, qv_core::dates::Date day) {
  auto activity = client.default_activity_id();
  if (!activity) return std::unexpected(std::move(activity.error()));
  if (!*activity) {
    return std::unexpected(ApiError::Refused(lang::pick("This server has no time activity to log against",
                                                        "Serwer nie ma aktywności, na którą można zapisać czas")));
  }
  auto logged = client.log_time(issue, day, hours, **activity);
  if (!logged) return std::unexpected(std::move(logged.error()));
  return {};
}

Outcome send_or_wait(QvClient& client, const TicketUpdate& update, std::vector<model::Upload> uploads,
                     std::span<const std::string> logins, std::uint64_t id, Queue mode) {
  // the outbox never refers to waiting files
  if (!update.files.empty()) mode = Queue::never;
  const auto offline = [] { return ApiError::Unreachable("offline"); };
  auto change = options::change(update, std::move(uploads), logins, client.plain_redmine());
  if (change) {
    auto sent = mode == Queue::offline ? std::expected<void, ApiError>(std::unexpected(offline()))
                                       : client.update_issue(id, *change);
    if (!sent) {
      if (sent.error().kind == Kind::Unreachable && mode != Queue::never) return Queued{std::move(change)};
      return Failed{std::move(sent.error())};
    }
  }
  if (!update.hours) return Sent{};
  const auto today = qv_core::dates::local_date(qv_core::dates::now());
  auto logged = mode == Queue::offline ? std::expected<void, ApiError>(std::unexpected(offline()))
                                       : log_time(client, id, *update.hours, today);
  if (logged) return Sent{};
  if (!change && logged.error().kind == Kind::Unreachable && mode != Queue::never) return Queued{};
  return Sent{commands::api_error(std::move(logged.error()))};
}

std::vector<std::string> mention_logins(QvClient& client, Members& members, const std::filesystem::path& shared_dir,
                                        const std::optional<model::Issue>& ticket, std::uint64_t me, Instant now,
                                        MemberFetch fetch) {
  const auto people = qv_core::people::known(shared_dir);
  std::vector<std::string> out;
  // a person without a login cannot be mentioned
  const auto add = [&out](const std::string& login) {
    if (!login.empty()) out.push_back(login);
  };
  for (const auto& p : people) add(p.login);
  if (!ticket) return out;
  std::expected<std::vector<model::Named>, ApiError> listed;
  if (fetch == MemberFetch::allowed) {
    listed = members.get(client, ticket->project.id, now);
  } else if (auto cached = members.fresh(ticket->project.id, now)) {
    listed = std::move(*cached);
  }
  if (!listed) {
    qv_core::log::get("qv_tray_lib::options")
        ->warn("project members for mentions in #{} failed: {}", ticket->id, listed.error().text());
  }
  const std::vector<model::Named> none;
  const auto mentionable = qv_core::update::mentionable(*ticket, me, people, listed ? *listed : none,
                                                        qv_core::logins::known(shared_dir));
  for (const auto& m : mentionable) add(m.login);
  return out;
}

}  // namespace qv_tray_lib::options
