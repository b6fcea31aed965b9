// What the sender reads of the server to decide an entry's step: the ticket
// with its journals as the server lists them and whether it shows logged
// time, and the user's time entries on a ticket and day.
#pragma once

#include <expected>
#include <vector>

#include "base/dates.hpp"
#include "model/model.hpp"
#include "outbox/decide.hpp"
#include "outbox/outbox.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::outbox::detail {

// The ticket as the server lists it, its texts as sent (not made into HTML),
// and whether it shows the user time logged on it (a role that may not see
// time entries gets no "spent_hours", and none listed).
struct TicketRead {
  model::Issue issue;
  bool shows_time = false;
};
std::expected<TicketRead, ApiError> ticket_read(QvClient& client, Id issue);

// The user's time entries on the ticket and day. The server's filters are not
// trusted: an entry of another ticket, day or user is left out here.
std::expected<std::vector<Logged>, ApiError> user_entries(QvClient& client, Id issue, dates::Date day, Id me);

// A read the server refuses to this user, for good: a role that may log time
// but not see it.
bool refused_read(const ApiError& error);

}  // namespace qv_core::outbox::detail
