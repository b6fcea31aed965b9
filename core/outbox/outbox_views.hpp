// The outbox as the window lists it: one view per queued change, with the
// change's fields spelled out by name ("status" as the status's name,
// "assignee" as the user's), so that the window never resolves ids itself.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "model/issue_change.hpp"
#include "model/lookups.hpp"
#include "outbox/outbox.hpp"

namespace qv_core::outbox {

// One readable field of a queued change: {"field": label, "value": text}.
struct Part {
  std::string field;  // one of "subject", "status", "assignee", "priority", "author",
                      // "sprint", "storyPoints", "parent", "due", "estimate"
  std::string value;  // "" for a cleared field
  json::Value to_json() const;
  bool operator==(const Part&) const = default;
};

// One queued change as the window receives it.
struct View {
  Id id = 0;
  Id issue_id = 0;
  std::string subject;
  std::string text;            // the note still to send; "" when none waits
  std::vector<Part> parts;     // empty when the entry carries no change
  std::optional<double> hours;
  std::optional<Held> held;
  dates::Nanos queued_at{};
  bool comment_sent = false;   // the entry's note is on the server: only the rest waits

  // {"id", "issueId", "subject", "text", "parts", "hours", "held", "queuedAt"},
  // every key always written, then "commentSent": true when set; "queuedAt"
  // in UTC with "Z".
  json::Value to_json() const;
  bool operator==(const View&) const = default;
};

// The readable parts of `change`, in the fixed order of the labels above;
// a field the change leaves alone gives no part. Ids are named from
// `lookups` ("statuses", "users", "priorities", "sprints"), else shown as
// "#17"; the parent is always "#17". The project, the note and the uploads
// never give a part.
std::vector<Part> parts(const model::IssueChange& change, const model::Lookups& lookups);

// One view per entry, in the same order. An entry whose note went while
// something of it still waits (its change cut to the rest, or gone with the
// hours left) shows no text and says its comment was sent.
std::vector<View> views(std::vector<Waiting> entries, const model::Lookups& lookups);

// A JSON array of the views.
json::Value views_json(const std::vector<View>& views);

// A number as the views show it: a whole value as a whole number without a
// point (clamped to the signed 64-bit range: 3.0 gives "3"), any other the
// shortest decimal that reads back the same, never in exponent form ("2.5",
// "0.25", "0.0000001").
std::string number_text(double value);

}  // namespace qv_core::outbox
