// Creating a ticket without ever creating it twice: the POST, and after an
// answer that may have been lost, a look among the author's newest tickets
// for the one just sent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/new_issue.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::create {

// A look-up starts before a ticket created this early before the attempt is
// no longer taken for it.
inline constexpr std::chrono::seconds k_look_back{120};

// An earlier attempt at a ticket whose outcome is unknown.
struct Earlier {
  dates::Nanos since;  // when that attempt started (UTC)
  std::uint64_t project_id = 0;
  std::string subject;
  std::optional<std::string> description;  // as sent; none: none was sent, or not known

  // {"since": RFC 3339 with any offset, "projectId", "subject", "description"},
  // the first three required; also the values as an array in that order.
  static std::expected<Earlier, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;  // the object form; "description" only when set
  bool operator==(const Earlier&) const = default;
};

// The attempt whose answer is awaited, kept as "creating.json" in the data
// directory: written and flushed before the POST, removed once the outcome is
// known. A run killed while it waited leaves it, and the next creation of the
// same ticket looks for what that POST made before it sends anything.
inline constexpr std::string_view k_kept_name = "creating";

// The kept attempt in `dir` when it is one of this ticket (project, trimmed
// subject and description); none for another ticket, or no readable file.
std::optional<Earlier> kept_attempt(const std::filesystem::path& dir, const model::NewIssue& issue);
// Removes the kept attempt once its ticket is found; a failure is only logged.
void forget_kept(const std::filesystem::path& dir);

// The answer of a creation: the ticket's id, and whether an earlier attempt's
// look-up found it before anything was sent.
struct Created {
  std::uint64_t id = 0;
  bool found = false;

  json::Value to_json() const;  // {"id", "found"}
  bool operator==(const Created&) const = default;
};

// How a failed POST ended: no look-up was made (definite), the look-up found
// nothing (unsure), or the look-up itself failed (unchecked).
enum class Outcome { definite, unsure, unchecked };

struct Failed {
  qv_client::ApiError error;  // the POST's own error
  Outcome outcome = Outcome::definite;
  bool operator==(const Failed&) const = default;
};

// Called when a look-up for an already created ticket starts.
using Checking = std::function<void()>;

// Whether a failed POST may still have created the ticket: Network,
// Unexpected, and server errors 500-599.
bool unclear(const qv_client::ApiError& error);

// A ticket that matches an earlier attempt. Not `sure`: it was made so close
// before the attempt, by what the server's clock allows, that it may be an
// older ticket of the same words; it is never taken for the new one.
struct Match {
  std::uint64_t id = 0;
  bool sure = false;
  bool operator==(const Match&) const = default;
};

// The author's ticket that matches the earlier attempt: among the author's 25
// newest, the first (newest) of the same project whose trimmed subject and
// trimmed description (none as empty) equal the attempt's, made at or after
// the attempt by the server's clock when the answer's "Date" tells it, and
// then sure; without it, made no earlier than `since` - 120 s by this clock,
// and sure only when made at or after `since`. Both allow a second, as the
// server keeps whole seconds. None when none matches; the request's error
// when it fails.
std::expected<std::optional<Match>, qv_client::ApiError> already_created(qv_client::QvClient& client,
                                                                         std::uint64_t author, const Earlier& earlier);

// POSTs the ticket. After an unclear failure it calls `checking` and looks
// for the ticket created since `attempt` (the subject and description as
// sent): surely found, that id is the success; otherwise the POST's error as
// unsure, or as unchecked when the look-up failed.
// With `keep`, the attempt is kept in that directory while its answer is
// awaited (see `k_kept_name`).
std::expected<std::uint64_t, Failed> create_once(qv_client::QvClient& client, std::uint64_t author,
                                                 const model::NewIssue& issue, dates::Nanos attempt,
                                                 const Checking& checking,
                                                 const std::optional<std::filesystem::path>& keep = std::nullopt);

}  // namespace qv_core::create
