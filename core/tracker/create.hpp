// Creating a ticket without ever creating it twice: the POST, and after an
// answer that may have been lost, a look among the author's newest tickets
// for the one just sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/new_issue.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::create {

// A look-up starts before a ticket created this early before the attempt is
// no longer taken for it.
inline constexpr std::chrono::seconds k_look_back{120};

// How long after its POST went out a creation may still have made its ticket:
// the client's total time-out, and a margin for a server that goes on after
// the client gave up.
inline constexpr std::chrono::seconds k_creation_margin{60};

// An earlier attempt at a ticket whose outcome is unknown.
struct Earlier {
  dates::Nanos since;  // when that attempt started (UTC)
  std::uint64_t project_id = 0;
  std::string subject;
  std::optional<std::string> description;  // as sent; none: none was sent, or not known
  // The last moment (this clock) its POST could still have made the ticket;
  // none: not known, and no upper bound.
  std::optional<dates::Nanos> until{};
  // The server (the client's base URL) and the user it was sent as; a kept
  // attempt without them is never taken.
  std::optional<std::string> server{};
  std::optional<std::uint64_t> user{};
  // The form's key of the draft it was sent from; none: not known.
  std::optional<std::string> draft{};
  // The author's highest ticket id before its POST went out: that ticket and
  // older ones are never the attempt's, however alike; none: not known.
  std::optional<std::uint64_t> after{};
  // The ticket it made, once known, or the one only probably its own that the
  // user was asked about: the same draft sent again gets the same answer, as
  // it may have died with the program before the form took it.
  std::optional<std::uint64_t> made{};
  std::optional<std::uint64_t> asked{};

  // {"since": RFC 3339 with any offset, "projectId", "subject", "description",
  // "until", "server", "userId", "draft", "after", "made", "asked"}, the first three
  // required; also the values as an array in that order.
  static std::expected<Earlier, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;  // the object form; optional keys only when set
  bool operator==(const Earlier&) const = default;
};

// The attempt whose answer is awaited, kept as "creating.json" in the data
// directory: written and flushed before the POST, removed once the outcome is
// known, when the user discards the draft, and when the server changes. A run
// killed while it waited leaves it, and the next creation of the same ticket,
// however late, looks for what that POST made (within the attempt's own
// times) before it sends anything. An attempt of a named draft that made its
// ticket, or that asked the user about one, stays with the ticket's id until
// another draft is sent or this one discarded: the form that never took the
// answer sends the draft again, and the user's word that an offered ticket
// is another comes as a new draft.
inline constexpr std::string_view k_kept_name = "creating";

// The kept attempt in `dir` when it is one of this ticket (project, trimmed
// subject and description) sent to `server` as `user`; none otherwise, for a
// file without server, user or end, or no readable file.
std::optional<Earlier> kept_attempt(const std::filesystem::path& dir, const model::NewIssue& issue,
                                    std::string_view server, std::uint64_t user);
// The author's highest ticket id the server shows now (0 for none), read just
// before a POST so that its look-up never takes an older ticket of the same
// words. None when the server refuses the read (forbidden, not found: a role
// that may not list tickets); any other failure is the read's error, and
// nothing should be posted then.
std::expected<std::optional<std::uint64_t>, qv_client::ApiError> newest_id(qv_client::QvClient& client,
                                                                           std::uint64_t author);

// Removes the kept attempt; a failure is only logged.
void forget_kept(const std::filesystem::path& dir);

// What an attempt came to that its draft may be sent again for.
enum class Settled { made, asked };

// The attempt made ticket `id`, or asked the user about it: kept with it when
// it names a draft, removed otherwise; a failure is only logged, and leaves
// the file as it was.
void settle_kept(const std::filesystem::path& dir, Earlier attempt, Settled how, std::uint64_t id);

// The answer of a creation: the ticket's id, and whether an earlier attempt's
// look-up found it before anything was sent.
struct Created {
  std::uint64_t id = 0;
  bool found = false;

  json::Value to_json() const;  // {"id", "found"}
  bool operator==(const Created&) const = default;
};

// How a failed creation ended: no look-up was made (definite), the look-up
// found nothing sure (unsure), or the look-up itself failed (unchecked); or
// nothing was sent, as the attempt could not be kept (unkept).
enum class Outcome { definite, unsure, unchecked, unkept };

struct Failed {
  qv_client::ApiError error;  // the POST's own error; unkept: none was sent
  Outcome outcome = Outcome::definite;
  std::optional<std::uint64_t> candidate{};  // unsure: a ticket only probably ours
  std::string unkept{};                    // unkept: why the attempt could not be written
  bool operator==(const Failed&) const = default;
};

// Called when a look-up for an already created ticket starts.
using Checking = std::function<void()>;

// Whether a failed POST may still have created the ticket: Network,
// Unexpected, an answer too large to read, and server errors 500-599.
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
// trimmed description (none as empty) equal the attempt's and that was made
// within the attempt. With the answer's "Date", the server's clock places the
// attempt: its offset to this one lies between "Date" less the moment the
// answer arrived and "Date" less the moment the request went out, plus a
// second; the attempt's start is placed by the lower bound and its "until" by
// the upper one, so neither the look-up's own latency nor the server's whole
// seconds can hide the ticket. Without "Date", a ticket made at or after
// `since` and no later than "until" (a second's leeway each) is sure. Either
// way one up to 120 s outside either end is only probably ours: the host that
// stamps "Date" need not be the one that stamps the ticket. With the
// attempt's `after`, a ticket of that id or older is never taken, and a newer
// one outside these times is only probably ours: clocks aside, it was made
// after the attempt began. None when none matches; the request's error when
// it fails.
std::expected<std::optional<Match>, qv_client::ApiError> already_created(qv_client::QvClient& client,
                                                                         std::uint64_t author, const Earlier& earlier);

// The one place a ticket is POSTed. With `keep` it first keeps the attempt in
// that directory (see `k_kept_name`), bound to the client's server, `author`
// and the time the POST may take; when that write fails nothing is sent
// (unkept). After an unclear failure it calls `checking` and looks for the
// ticket created since `attempt` (the subject and description as sent): surely
// found, that id is the success; otherwise the POST's error as unsure (with a
// probable ticket's id when one matched), or as unchecked when the look-up
// failed. `draft`, the form's key of the draft, is kept with the attempt, and
// so is `after` (see `Earlier::after`): the author's newest ticket before
// the attempt began.
std::expected<std::uint64_t, Failed> create_once(qv_client::QvClient& client, std::uint64_t author,
                                                 const model::NewIssue& issue, dates::Nanos attempt,
                                                 const Checking& checking,
                                                 const std::optional<std::filesystem::path>& keep = std::nullopt,
                                                 const std::optional<std::string>& draft = std::nullopt,
                                                 std::optional<std::uint64_t> after = std::nullopt);

}  // namespace qv_core::create
