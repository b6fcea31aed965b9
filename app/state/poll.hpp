// One poll round against the tracker server, the reconciling of a polled copy
// of the store with the live one, and the noted-comment marks kept in step
// with the shared "accepted" file.
//
// Every function here works on a StoreData its caller owns or holds locked;
// none takes a lock. Only `poll_once` talks to the server, and it blocks its
// caller for the whole round.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyses/classify.hpp"
#include "base/dates.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"
#include "outbox/accepted.hpp"
#include "state/store.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::poll {

using Id = std::uint64_t;
using qv_core::classify::ReasonKind;
using qv_core::qv_client::ApiError;
using store::StoreData;

// At most this many full tickets are fetched at once.
inline constexpr std::size_t k_fetches_in_flight = 4;

// One list of the user's tickets that a round reads.
struct List {
  enum class Kind { assigned, authored, watched, role };
  Kind kind = Kind::assigned;
  Id project = 0;  // role lists only
  Id status = 0;   // role lists only

  static List assigned() { return {Kind::assigned, 0, 0}; }
  static List authored() { return {Kind::authored, 0, 0}; }
  static List watched() { return {Kind::watched, 0, 0}; }
  static List role(Id project, Id status) { return {Kind::role, project, status}; }

  // The filter part of the issue list request: "assigned_to_id=me&status_id=open",
  // ..., "project_id={project}&status_id={status}".
  std::string query() const;
  // "assigned list", "authored list", "watched list", "role list {project}/{status}".
  std::string label() const;

  bool operator==(const List&) const = default;
};

// Why a round failed. Nothing of the working copy changes when a round fails.
struct PollError {
  enum class Kind {
    api,              // a list, the projects or a full ticket failed (`api`)
    filter_ignored,   // a list returned a ticket outside its filter (`what`)
    role_unreadable,  // a role rule's project answered 403 or 404 (`project`)
  };
  Kind kind = Kind::api;
  ApiError api;      // api
  std::string what;  // filter_ignored: "{label} returned #{id}"
  Id project = 0;    // role_unreadable

  static PollError of(ApiError e) { return {Kind::api, std::move(e), {}, 0}; }
  static PollError filter_ignored(const List& list, Id issue);
  static PollError role_unreadable(Id project) { return {Kind::role_unreadable, {}, {}, project}; }

  // The API error's own text; "filter ignored by server: {what}";
  // "role rule project {project} is not readable".
  std::string text() const;
  // Whether the server rejected the API key (the sync loop stops polling with it).
  bool key_rejected() const { return kind == Kind::api && api.kind == ApiError::Kind::ApiKeyRejected; }

  bool operator==(const PollError&) const = default;
};

// A ticket that newly needs the user, for a notice.
struct Newly {
  Id issue_id = 0;
  std::string subject;
  ReasonKind kind = ReasonKind::assigned;
  std::string actor;  // who raised the reason
  std::string text;   // the ticket's current status name

  bool operator==(const Newly&) const = default;
};

// The server operations a round makes. `ClientTracker` is the real server;
// tests put a fake in its place.
class Tracker {
 public:
  using FullTicket = std::expected<qv_core::model::Issue, ApiError>;
  // Gets each result on the calling thread; false: start no further request.
  using TakeTicket = std::function<bool(Id, FullTicket)>;

  virtual ~Tracker() = default;
  // Every page of the open-ticket list with that filter.
  virtual std::expected<std::vector<qv_core::model::Issue>, ApiError> list_issues(std::string_view query) = 0;
  // Project id -> the project's status number, over every listed project.
  virtual std::expected<std::map<Id, std::uint8_t>, ApiError> project_statuses() = 0;
  // The full ticket (journals, attachments, relations, children) of each id,
  // at most k_fetches_in_flight at once, handed to `take` as they complete.
  // Returns once every started request is handed on or dropped after a stop.
  virtual void full_tickets(std::span<const Id> ids, const TakeTicket& take) = 0;
  // Refreshes the member sets of `projects` that are due (see QvClient).
  virtual void refresh_members(qv_core::model::Lookups& lookups, const std::set<Id>& projects,
                               qv_core::dates::Nanos now) = 0;
};

// The tracker client as a Tracker. Borrows the client for its own life.
class ClientTracker final : public Tracker {
 public:
  explicit ClientTracker(qv_core::qv_client::QvClient& client) : m_client(client) {}

  std::expected<std::vector<qv_core::model::Issue>, ApiError> list_issues(std::string_view query) override;
  std::expected<std::map<Id, std::uint8_t>, ApiError> project_statuses() override;
  void full_tickets(std::span<const Id> ids, const TakeTicket& take) override;
  void refresh_members(qv_core::model::Lookups& lookups, const std::set<Id>& projects,
                       qv_core::dates::Nanos now) override;

 private:
  qv_core::qv_client::QvClient& m_client;
};

// One poll round over `copy`, a working copy of the store the caller owns:
// the user's lists (assigned, authored, watched, one per role rule), the
// closed projects dropped, changed tickets, `extras` (tickets polled beside
// the lists) and tickets that left the lists after a hand-off fetched in full,
// then the records, look-ups, norms, member sets and "needs_you" rebuilt.
// Returns the tickets that newly need the user, oldest reason first; none on
// the first round (`baseline_done` false), which marks everything read.
// On failure `copy` is left exactly as it was. A full fetch refused with 403
// or 404 drops that ticket; another failure of one full fetch (not 401) keeps
// its stored record, logs a warning and the round still succeeds.
// Precondition: `copy.me` is set (a missing user throws std::logic_error).
std::expected<std::vector<Newly>, PollError> poll_once(Tracker& tracker, StoreData& copy, const std::set<Id>& extras,
                                                      qv_core::dates::Nanos now);
std::expected<std::vector<Newly>, PollError> poll_once(qv_core::qv_client::QvClient& client, StoreData& copy,
                                                      const std::set<Id>& extras);

// Whether a journal after `after` took the ticket away from `user`: the first
// "assigned_to_id" change with old value `user` and a different (or no) new value.
bool handed_off(const qv_core::model::Issue& issue, Id after, Id user);

// Noted: a mark that is not 0 and reaches the ticket's newest journal.
bool is_noted(const store::IssueRecord& record);

// Replaces `needs_you` with the tickets that are not noted and that the
// analysis says need the user. Callers run it only with `me` set.
void recount(StoreData& store);

// Before the polled copy replaces the live store: for tickets both hold, the
// later-updated ticket wins (the live one when only it reads as RFC 3339),
// the read mark is the larger, the noted mark the live one, and a polled
// ticket without sprint and story points takes the live story points. Live
// tickets the poll dropped are not brought back. Recounts when `me` is set.
void merge_live(StoreData& polled, const StoreData& live);

// Copies the live records of `new_extras` (ids that became extras while the
// poll ran) that the polled copy lacks; recounts when it copied any.
void carry_over(StoreData& polled, const StoreData& live, const std::set<Id>& new_extras);

// The story points a freshly fetched ticket is stored with when it has
// neither sprint nor points of its own.
struct PointsHint {
  enum class Kind { none, points, keep };
  Kind kind = Kind::keep;
  double points = 0;  // Kind::points only

  static PointsHint no_points() { return {Kind::none, 0}; }
  static PointsHint of(double points) { return {Kind::points, points}; }
  static PointsHint keep() { return {Kind::keep, 0}; }  // the stored copy's
};

// Stores a ticket fetched outside a poll (after the user's own update, or
// opened in the detail view) as read to its newest journal and not noted.
// Does nothing without a signed-in user.
void record_own_update(StoreData& store, qv_core::model::Issue fresh, PointsHint hint);

enum class AcceptError { not_signed_in, unknown_ticket, no_comment };
// "not signed in", "unknown ticket", "no comment to accept".
std::string_view accept_error_text(AcceptError e);

enum class Noted { yes, no };
// Marks (yes) the ticket noted up to its newest journal, when it needs the
// user because of a mention or a comment; or clears (no) the mark. Changes
// nothing on an error. The shared file is the caller's to write.
std::expected<void, AcceptError> set_accepted(StoreData& store, Id id, Noted noted);

// Brings the store's marks and the shared file into step: current marks the
// file lacks (or holds older) are written to it, one locked edit each; then
// every record takes the file's mark (0 when it has none). A file that cannot
// be read changes nothing; a failed write keeps that record's mark for this
// round. Logs warnings; never fails.
void sync_accepted(StoreData& store, const qv_core::accepted::Accepted& accepted);

// Every record's mark becomes `marks`' value for it, or 0; recounts when `me` is set.
void apply_accepted(StoreData& store, const std::map<Id, Id>& marks);

}  // namespace qv_tray_lib::poll
