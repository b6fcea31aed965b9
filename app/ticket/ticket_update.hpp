// ticket: the ticket update (what the sheet sends and offers, and the
// server steps that the update command and the outbox's send share),
// ticket creation and the ticket as Markdown. May use core/, config, shell
// and state.
//
// What the window's reply and update sheet sends for one ticket, the partial
// change the server receives from it, and the answer of the update command.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "model/issue_change.hpp"
#include "outbox/outbox.hpp"
#include "state/snapshot.hpp"

namespace qv_tray_lib::options {

namespace json = qv_core::json;
using qv_core::model::ThreeState;

// The "update" argument of `update_ticket`. The four plain ids can be set but
// never cleared (null reads as absent); the last four fields are three-state
// (absent: no change; null: clear; a value: set).
struct TicketUpdate {
  std::optional<std::uint64_t> status_id;    // "statusId"
  std::optional<std::uint64_t> assignee_id;  // "assigneeId"
  std::optional<std::uint64_t> priority_id;  // "priorityId"
  std::optional<std::uint64_t> author_id;    // "authorId"
  std::string note;                          // "note", required, may be empty
  std::optional<double> hours;               // "hours": logged as a time entry, not part of the change
  std::vector<std::uint64_t> files;          // "files": waiting-file ids in upload order; null fails
  ThreeState<std::uint64_t> sprint_id;       // "sprintId"
  ThreeState<double> story_points;           // "storyPoints"
  ThreeState<qv_core::dates::Date> due_date; // "dueDate": a year-month-day text
  ThreeState<double> estimated_hours;        // "estimatedHours"

  // An object with camelCase keys (unknown keys ignored, a listed key given
  // twice fails), or an array of the eleven values in the order above of
  // which the first six must be given. Ids are non-negative whole numbers.
  static std::expected<TicketUpdate, json::Error> from_json(const json::Value& v);
  bool operator==(const TicketUpdate&) const = default;
};

// The note without Unicode white space at either end.
std::string trimmed_note(const TicketUpdate& update);

// The partial change for the server, or none when it would change nothing.
// The note is trimmed and, on a vendor server (`plain_redmine` false), its
// @-mentions of `logins` are wrapped in the tracker's mention span. Fields are
// sent as given, even when they equal the ticket's; the hours are not part of it.
std::optional<qv_core::model::IssueChange> change(const TicketUpdate& update,
                                                  std::vector<qv_core::model::Upload> uploads,
                                                  std::span<const std::string> logins, bool plain_redmine);

}  // namespace qv_tray_lib::options

namespace qv_tray_lib::commands {

// The answer of `update_ticket`.
struct UpdateResult {
  // After the refresh when sent; as stored before when queued. None: sent,
  // but the ticket could not be reloaded.
  std::optional<snapshot::IssueDetail> detail;
  std::optional<std::string> time_error;  // the time entry failed though the change (if any) went through
  bool queued = false;                    // the change went into the outbox
  bool checking = false;                  // an answer was lost: the outbox looks for it on its next round
  bool hours_waiting = false;             // the change went through; its hours wait in the outbox
  std::optional<qv_core::outbox::Wait> wait;  // queued: why
  std::optional<std::string> rest_error = {};  // the comment went through; the rest was refused and is held in the outbox
  std::optional<qv_core::outbox::Held> rest_held = {};  // the server took the change; the rest is held so

  // {"detail", "timeError", "queued", "checking", "hoursWaiting", "wait", "restError", "restHeld"}; "detail",
  // "timeError", "wait", "restError" and "restHeld" are null when there is none; "wait" is "connection",
  // "sender", "earlier", "saving", "held" or "changed"; "restHeld" is the waiting list's "held".
  qv_core::json::Value to_json() const;
};

}  // namespace qv_tray_lib::commands
