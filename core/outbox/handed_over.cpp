#include "outbox/handed_over.hpp"

#include <algorithm>

#include "outbox/outbox_lookups.hpp"

namespace qv_core::outbox {

namespace {

std::expected<Found, ApiError> comment_landed(QvClient& client, Id issue, const Handed& reply) {
  if (!reply.journal) {
    // an older window noted only when: its time, less the server's clock margin, is all there is
    auto found = client.note_landed(issue, reply.note, reply.since);
    if (!found) return std::unexpected(std::move(found.error()));
    return *found ? Found::yes : Found::no;
  }
  auto me = client.current_user();
  if (!me) return std::unexpected(std::move(me.error()));
  auto ticket = client.issue_with_journals(issue);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  // the same words written before the handing over are an older reply's
  const bool found = std::ranges::any_of(ticket->journals, [&](const model::Journal& j) {
    return j.id > *reply.journal && j.user.id == me->id && qv_client::same_note(j, reply.note);
  });
  return found ? Found::yes : Found::no;
}

std::expected<Found, ApiError> hours_landed(QvClient& client, Id issue, const Handed& reply) {
  // a window that knew the journals but not the time entries has nothing to tell an older entry by
  if (reply.journal && !reply.time_entry) return Found::unknown;
  auto me = client.current_user();
  if (!me) return std::unexpected(std::move(me.error()));
  auto ticket = detail::ticket_read(client, issue);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  // a role may log time without seeing it: the list would be empty whatever was logged
  if (!ticket->shows_time) return Found::unknown;
  const Sending mark{Step::hours, reply.since, reply.time_entry};
  auto logged = detail::user_entries(client, issue, dates::local_date(reply.since), me->id);
  if (!logged) {
    if (detail::refused_read(logged.error())) return Found::unknown;
    return std::unexpected(std::move(logged.error()));
  }
  return hours_under(*logged, *reply.hours, mark) ? Found::yes : Found::no;
}

}  // namespace

std::expected<Found, ApiError> handed_landed(QvClient& client, Id issue, const Handed& reply) {
  if (!reply.note.empty()) return comment_landed(client, issue, reply);
  if (reply.hours) return hours_landed(client, issue, reply);
  return Found::no;
}

std::expected<Id, ApiError> highest_time_entry(QvClient& client, Id issue, dates::Date day, Id me) {
  auto logged = detail::user_entries(client, issue, day, me);
  if (!logged) return std::unexpected(std::move(logged.error()));
  return highest_entry(*logged);
}

}  // namespace qv_core::outbox
