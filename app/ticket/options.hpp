// The ticket update's server steps. Each blocks its caller (a pool worker or
// the sync loop) for the server's answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/dates.hpp"
#include "base/shared.hpp"
#include "outbox/outbox.hpp"
#include "state/members.hpp"
#include "ticket/ticket_update.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::options {

using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using qv_core::outbox::LogFailure;

// Logs `hours` on the ticket for `day` against the server's default time
// activity. A server without one fails as refused with "This server has no
// time activity to log against" in the UI language; the activity request's
// and the time entry's own errors are returned as they are, the activity's
// as not sent.
std::expected<void, LogFailure> log_time(QvClient& client, std::uint64_t issue, double hours, qv_core::dates::Date day);

// Whether a change that cannot reach the server may wait in the outbox, fixed
// before anything is sent. `offline`: the sync loop already knows the server
// is away, so no request is made and the change waits at once.
enum class Queue { never, may_queue, offline };

// The change (if any) went through; `time_error` is the window's text of a
// failed time entry after it. `checking`: an answer was lost, and the outbox
// holds what may not have landed until its next round has looked.
// `waiting`: something of it stays in the outbox (checking, or the hours, or
// the record of the change whose progress could not be saved), so the
// waiting list must be told; `hours_waiting`: its hours are among that.
struct Sent {
  std::optional<std::string> time_error;
  bool checking = false;
  bool waiting = false;
  bool hours_waiting = false;
  bool hours_held = false;  // the hours wait for the user's word: the server does not show logged time
  // the comment went through, the rest of the change was refused: the window's
  // text of the refusal; the rest is held in the outbox, its hours behind it
  std::optional<std::string> rest_error = {};
  // the server took the change; what is left of it is held in the outbox so
  std::optional<qv_core::outbox::Held> rest_held = {};
  bool operator==(const Sent&) const = default;
};
// Waits in the outbox. `recorded`: the send put it there itself; otherwise
// the caller queues `change` (none for the hours alone). `wait`: why.
struct Queued {
  std::optional<qv_core::model::IssueChange> change;
  bool recorded = false;
  qv_core::outbox::Wait wait = qv_core::outbox::Wait::connection;
  bool operator==(const Queued&) const = default;
};
struct Failed {
  ApiError error;
  bool operator==(const Failed&) const = default;
};
// The outbox could not record it, or another sender kept it busy: the
// window's text, nothing was sent.
struct NotSent {
  std::string text;
  bool operator==(const NotSent&) const = default;
};
using Outcome = std::variant<Sent, Queued, Failed, NotSent>;

// What the outbox keeps of the ticket with the change: shown while it waits.
struct Ticket {
  std::uint64_t id = 0;
  std::string subject;
  std::optional<std::string> seen;      // its "updated_on" as the user saw it
  std::optional<std::uint64_t> journal;  // its highest journal as the user saw it
};

// The outbox's entry for `update` on `ticket`, with `change` built from it
// (none for the hours alone), queued now.
qv_core::outbox::New entry(const Ticket& ticket, const TicketUpdate& update,
                           std::optional<qv_core::model::IssueChange> change);

// "Another change is being sent; try again in a moment", in the UI language.
std::string busy_text();
// "Can't save changes waiting to be sent", in the UI language.
std::string not_saved_text();

// The window's outcome of a direct send of `update` that ended as `sent`. A
// change that reached the server is never "not sent"; hours are reported
// waiting whenever something stays in the outbox after the change went through
// (the outbox keeps them for its next round).
Outcome outcome(const qv_core::outbox::DirectResult& sent, const TicketUpdate& update);

// Sends the change built from `update` (with `uploads` and the mention
// `logins`) and the hours for today (local date) through the outbox's own
// steps: recorded before the first request, a lost answer looked for, never
// sent twice. Only an unreachable server (or a busy sender) queues, and only
// in a queueing mode; an update with files never queues. A failed time entry
// after a change that went through is reported in `Sent`.
Outcome send_or_wait(qv_core::outbox::Outbox& outbox, QvClient& client, const TicketUpdate& update,
                     std::vector<qv_core::model::Upload> uploads, std::span<const std::string> logins,
                     const Ticket& ticket, Queue mode,
                     std::chrono::milliseconds lock_wait = qv_core::shared::k_sender_wait);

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
