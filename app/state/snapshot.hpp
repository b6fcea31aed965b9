// The queue as the window sees it: one snapshot value built from the
// application store, the list rows that the search commands answer too, and
// the detail of one opened ticket. The native side only writes these records.
//
// Every function here is a pure read of the store: no file, no network, no
// lock. Callers hold the application state's store lock around the call. The
// local clock is the zone `qv_core::dates::local_zone()` gives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analyses/changes.hpp"
#include "analyses/classify.hpp"
#include "analyses/norms.hpp"
#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/directory.hpp"
#include "model/model.hpp"
#include "plan/briefing.hpp"
#include "reminders/habits.hpp"
#include "reminders/reminders.hpp"
#include "reminders/ticket_reminders.hpp"
#include "state/store.hpp"
#include "tracker/instance.hpp"
#include "tracker/sprint.hpp"

namespace qv_tray_lib::snapshot {

namespace json = qv_core::json;
using Id = std::uint64_t;
using qv_core::dates::Nanos;

// ---- Sync state ------------------------------------------------------------------

struct NeedsKey {  // no server or key yet: the window shows the connect screen
  bool operator==(const NeedsKey&) const = default;
};
struct Syncing {  // before the sync loop first reports
  bool operator==(const Syncing&) const = default;
};
struct Ok {
  std::string at;  // RFC 3339 time of the round
  bool operator==(const Ok&) const = default;
};
struct Offline {
  std::optional<std::string> updated;  // RFC 3339 time of the last good round
  bool operator==(const Offline&) const = default;
};
struct KeyRejected {
  bool operator==(const KeyRejected&) const = default;
};
struct RoleUnavailable {  // a role rule names a project that cannot be read
  bool operator==(const RoleUnavailable&) const = default;
};

using SyncState = std::variant<NeedsKey, Syncing, Ok, Offline, KeyRejected, RoleUnavailable>;

// {"kind": "needsKey"|"syncing"|"ok"|"offline"|"keyRejected"|"roleUnavailable"},
// with "at" after "kind" for ok and "updated" (null when none) for offline.
json::Value sync_state_json(const SyncState& state);

// ---- Rows ------------------------------------------------------------------------------

// The list section, in sort order.
enum class Bucket { move, updated, progress, rest };

// "move", "updated", "progress", "rest".
std::string_view bucket_name(Bucket bucket);

// One ticket row.
struct Item {
  Id id = 0;
  std::string subject;
  std::string project;
  std::string tracker;
  std::string status;
  std::string priority;
  std::optional<std::string> assignee;
  bool assignee_is_me = false;
  std::string author;
  std::optional<std::string> due_date;  // as the server sent it
  bool due_near = false;
  bool done_for_me = false;
  std::string updated_on;
  std::optional<qv_core::classify::Reason> needs_you;  // text in the UI language
  bool stalled = false;
  std::optional<qv_core::changes::Unread> unread;
  Bucket bucket = Bucket::rest;
  bool accepted = false;  // noted
  std::optional<qv_core::norms::StayNote> norm;
  std::optional<qv_core::model::Named> parent;  // name: the stored parent's subject, else ""
  std::optional<qv_core::model::Named> sprint;
  std::optional<double> story_points;
  std::optional<double> estimated_hours;

  // 19 keys in the window's order; "parent", "sprint", "storyPoints" and
  // "estimatedHours" left out when absent; non-finite numbers as null.
  json::Value to_json() const;
  bool operator==(const Item&) const = default;
};

// A JSON array of the items in the given order.
json::Value items_json(std::span<const Item> items);

// A ticket where the user waits on someone else.
struct WaitingRow {
  Id issue_id = 0;
  std::string since;  // RFC 3339 UTC, whole seconds, "Z"
  std::uint32_t days = 0;

  json::Value to_json() const;  // {"issueId", "since", "days"}
  bool operator==(const WaitingRow&) const = default;
};

// ---- The queue -------------------------------------------------------------------------

struct Snapshot {
  SyncState state = Syncing{};
  std::optional<qv_core::model::Me> me;
  std::vector<Item> items;  // list order
  std::vector<qv_core::reminders::ShortDay> time;
  std::optional<qv_core::sprint::Ending> sprint;
  std::vector<std::string> off_days;  // ISO dates
  std::vector<WaitingRow> waiting;
  std::optional<std::string> base_url;  // set by the caller
  qv_core::instance::Kind server = qv_core::instance::Kind::Velmo;  // set by the caller

  // {"state", "me", "items", "time", "sprint", "offDays", "waiting", "baseUrl", "server"}
  json::Value to_json() const;
  bool operator==(const Snapshot&) const = default;
};

// The snapshot as compact JSON text, the form the window receives.
std::string write(const Snapshot& snapshot);

// Stored tickets with a parent, under their parent's id, in ascending id order.
using Children = std::map<Id, std::vector<const qv_core::model::Issue*>>;

// The queue of `store` at `now`. `threshold` is the number of working days
// after which a wait on a colleague is shown. Without a signed-in user only
// the state and the days off are filled. "baseUrl" is left absent and
// "server" velmo: the caller sets both.
Snapshot build(const store::StoreData& store, SyncState state, bool polish, Nanos now, std::uint32_t threshold);

// The row of one record as seen by `user`.
Item item(const store::IssueRecord& record, const store::StoreData& store, const qv_core::model::Me& user,
          bool polish, Nanos now);

// Rows for tickets found on the server that are not stored, in the given
// order, as if seen up to their newest journal. Empty without a signed-in user.
std::vector<Item> found(const store::StoreData& store, std::span<const qv_core::model::Issue> tickets, bool polish,
                        Nanos now);

// The stored children per parent, for `waiting`.
Children children_of(const store::StoreData& store);

// The waits to show for the sorted `items`, in their order: tickets that do
// not need the user, are not closed, and on which the user has waited at least
// `threshold` working days.
std::vector<WaitingRow> waiting(std::span<const Item> items, const store::StoreData& store, const Children& children,
                                const qv_core::model::Me& user, Nanos now, std::uint32_t threshold);

// Whether some ticket of the store's "needs_you" set is the user's move and
// not put off by one of `skips` (the day plan's skips in force today). A skip
// made before the ticket's current reason no longer holds it back.
bool your_move(const store::StoreData& store, std::span<const qv_core::briefing::Skip> skips);

// The open stored tickets assigned to `user` that are not noted and not done
// for them, ascending id; empty while the closed statuses are unknown.
// Points into `store`.
std::vector<const store::IssueRecord*> assigned_open(const store::StoreData& store, const qv_core::model::Me& user);

// ---- The day plan's candidates -------------------------------------------------------

// One candidate per stored ticket, ascending id, for the day plan at `now`,
// then one per reminder of a ticket the store does not hold. A ticket with
// several reminders takes the earliest, so a later one never hides one that
// is due. Empty when nobody is signed in.
std::vector<qv_core::briefing::Candidate> candidates(const store::StoreData& store,
                                                     std::span<const qv_core::ticket_reminders::Reminder> reminders,
                                                     const std::vector<qv_core::habits::Entry>& habits, bool polish,
                                                     Nanos now);

// ---- Ticket detail --------------------------------------------------------------------

struct Comment {
  Id id = 0;  // the journal's
  std::string author;
  std::string at;    // as the server sent it
  std::string html;  // sanitised
  bool mine = false;

  json::Value to_json() const;  // {"id", "author", "at", "html", "mine"}
  bool operator==(const Comment&) const = default;
};

struct AttachmentView {
  Id id = 0;
  std::string filename;
  std::uint64_t size = 0;
  std::optional<std::string> content_type;
  std::string author;      // "" when the server named nobody
  std::string created_on;  // "" when the server sent none
  bool image = false;      // the server offers a thumbnail

  // {"id", "filename", "size", "contentType", "author", "createdOn", "image"}
  json::Value to_json() const;
  bool operator==(const AttachmentView&) const = default;
};

struct IssueDetail {
  Item item;
  std::string description_html;  // sanitised
  std::vector<Comment> comments;  // oldest first
  std::string url;
  std::vector<AttachmentView> attachments;
  std::vector<qv_core::model::Child> children;
  Id last_journal = 0;  // the ticket's highest journal id, 0 without any

  // {"item", "descriptionHtml", "comments", "url", "attachments", "children", "lastJournal"}
  json::Value to_json() const;
  bool operator==(const IssueDetail&) const = default;
};

// What the detail of a stored ticket is built from, copied out of the store:
// cleaning a ticket's HTML is the slow part, and it needs no lock.
struct DetailCopy {
  Item item;  // the row as it is when copied, unread changes and all
  qv_core::model::Issue issue;
  Id me = 0;  // the signed-in user
};

// The copy of the stored ticket `id`; none when nobody is signed in or the
// ticket is not stored. The caller holds the store's lock.
std::optional<DetailCopy> detail_copy(const store::StoreData& store, Id id, bool polish, Nanos now);

// The detail of a copied ticket, its HTML cleaned against `base_url` (the
// bound server's address, with or without a final "/"). Takes no lock.
IssueDetail detail(const DetailCopy& copy, std::string_view base_url);

// Called first in every build from a copy; empty but in tests, which hold a
// build there. Set it only while no detail is being built.
inline std::function<void()> on_detail_build;

}  // namespace qv_tray_lib::snapshot
