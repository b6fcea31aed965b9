// The ticket update's server steps. Each blocks its caller (a pool worker or
// the sync loop) for the server's answers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/dates.hpp"
#include "state/members.hpp"
#include "ticket/ticket_update.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::options {

using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;

// Logs `hours` on the ticket for `day` against the server's default time
// activity. A server without one fails as refused with "This server has no
// time activity to log against" in the UI language; the activity request's
// and the time entry's own errors are returned as they are.
std::expected<void, ApiError> log_time(QvClient& client, std::uint64_t issue, double hours, qv_core::dates::Date day);

// Whether a change that cannot reach the server may wait in the outbox, fixed
// before anything is sent. `offline`: the sync loop already knows the server
// is away, so no request is made and the change waits at once.
enum class Queue { never, may_queue, offline };

// The change (if any) went through; `time_error` is the window's text of a
// failed time entry after it.
struct Sent {
  std::optional<std::string> time_error;
  bool operator==(const Sent&) const = default;
};
// To be put into the outbox: the change, or none for the hours alone.
struct Queued {
  std::optional<qv_core::model::IssueChange> change;
  bool operator==(const Queued&) const = default;
};
struct Failed {
  ApiError error;
  bool operator==(const Failed&) const = default;
};
using Outcome = std::variant<Sent, Queued, Failed>;

// Sends the change built from `update` (with `uploads` and the mention
// `logins`) through the client's double-comment guard, then logs the hours
// for today (local date). Only an unreachable server queues, and only in a
// queueing mode; an update with files never queues. A failed time entry after
// a change that went through is reported in `Sent`, never queued or failed.
Outcome send_or_wait(QvClient& client, const TicketUpdate& update, std::vector<qv_core::model::Upload> uploads,
                     std::span<const std::string> logins, std::uint64_t id, Queue mode);

// Whether the members may be fetched, or only a fresh cached list is used
// (the change will wait in the outbox without a request).
enum class MemberFetch { allowed, cached_only };

// The logins a note on `ticket` may mention: those of the known people, then,
// for a stored ticket, those of `update::mentionable` over its project's
// members (through the member cache, at `now`). A failed member fetch is
// logged as a warning and leaves the members out.
std::vector<std::string> mention_logins(QvClient& client, Members& members, const std::filesystem::path& shared_dir,
                                        const std::optional<qv_core::model::Issue>& ticket, std::uint64_t me,
                                        Instant now, MemberFetch fetch = MemberFetch::allowed);

}  // namespace qv_tray_lib::options
