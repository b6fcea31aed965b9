// The new-ticket form's `create_ticket`: uploads of the waiting files, the
// ticket's POST, and a failure record that tells the window what happened,
// with the attempt's time whenever the ticket may exist after all.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "base/shared.hpp"
#include "state/bind.hpp"
#include "tracker/create.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::create {

namespace json = qv_core::json;

// The form's contents: the `create_ticket` argument "ticket".
struct NewTicket {
  std::uint64_t project_id = 0;
  std::uint64_t tracker_id = 0;
  std::string subject;
  std::optional<std::string> description;
  std::optional<std::uint64_t> assignee_id;
  std::vector<std::uint64_t> files;  // pending-file ids, in upload order
  std::optional<qv_core::create::Earlier> check;
  std::optional<std::string> draft;  // the form's key of the draft sent

  // {"projectId", "trackerId", "subject", "description", "assigneeId",
  // "files", "check", "draft"}: the first three required; "files" may be
  // missing but not null; unknown keys ignored. Also the values as an array
  // in that order.
  static std::expected<NewTicket, json::Error> from_json(const json::Value& v);
  bool operator==(const NewTicket&) const = default;
};

enum class Failure { rejected, forbidden, offline, unsure, unchecked, other };

std::string_view failure_text(Failure kind);  // "rejected", "forbidden", ...

// What a failed creation rejects with.
struct CreateFailure {
  Failure kind = Failure::other;
  std::string message;                         // in the UI language
  std::optional<qv_core::dates::Nanos> since;  // the attempt, when the ticket may exist
  // unsure: the ticket that is probably the attempt's, for the user to judge
  std::optional<std::uint64_t> candidate{};

  // The record for a definite server error: its window text, no "since".
  static CreateFailure from(qv_core::qv_client::ApiError error);
  // {"kind", "message", "since", "candidate"}; "since" (RFC 3339 in UTC) and
  // "candidate" only when set.
  json::Value to_json() const;
  bool operator==(const CreateFailure&) const = default;
};

// The body sent for the form: trimmed subject, a description only when it
// holds something besides white space, the assignee when given, the uploads.
qv_core::model::NewIssue new_issue(const NewTicket& ticket, std::vector<qv_core::model::Upload> uploads);

// One creation with `client` for `author`: the check of an earlier attempt,
// the waiting files read and uploaded one by one, the POST with its look-up
// after an unclear failure, and the sent files taken out of `pending` on
// success. `checking` is called when a look-up starts; `now` gives the
// attempt's time when there is no earlier one.
// With `keep` (the data directory) the attempt is kept there while its answer
// is awaited (nothing is sent when it cannot be), and a ticket sent without a
// check first looks for what a kept attempt of the same ticket, server and
// author made, however long ago. A match that is only probably the earlier
// attempt's, or any match of a kept attempt sent from another draft (or one
// whose draft is not known), comes back as unsure with its id as the
// candidate, and nothing is sent. A draft whose kept attempt made its ticket
// gets that ticket, found, and one whose attempt asked about a ticket gets
// the same question, with nothing sent: the answer may have died with the
// program before the form took it. The whole
// creation holds the folder's sender lock, waiting at most `lock_wait` for
// another sender (this instance's or another's) before it fails unsent.
std::expected<qv_core::create::Created, CreateFailure> send(
    qv_core::qv_client::QvClient& client, std::uint64_t author, const NewTicket& ticket,
    qv_core::runtime::Guarded<qv_core::files::Pending>& pending, const qv_core::create::Checking& checking,
    const std::function<qv_core::dates::Nanos()>& now = qv_core::dates::now,
    const std::optional<std::filesystem::path>& keep = std::nullopt,
    std::chrono::milliseconds lock_wait = qv_core::shared::k_sender_wait);

}  // namespace qv_tray_lib::create

namespace qv_tray_lib::commands {

// `create_ticket`: the bound server's client and the signed-in user's id
// (from the store, else asked of the server), then `create::send`, emitting
// "create-checking" when a look-up starts. Writes nothing to the store.
std::expected<qv_core::create::Created, create::CreateFailure> create_ticket(const app::Handle& app,
                                                                           const create::NewTicket& ticket);

// `discard_new_ticket`: the user threw the draft away, so the attempt kept for
// it (if any) is removed and can never claim a later ticket.
void discard_new_ticket(const app::Handle& app);

// `new_ticket_options`: the form's projects and the chosen project's options
// (`create::options` over the state's caches) as JSON, or the connect text or
// the server failure's text.
std::expected<qv_core::json::Value, std::string> new_ticket_options(const app::Handle& app,
                                                                    std::optional<std::uint64_t> project);

}  // namespace qv_tray_lib::commands
