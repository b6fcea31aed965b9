// proposals: the companion application's action proposals, read from the
// shared data directory. May use every folder from base to outbox (it needs
// only base).
//
// Action proposals that the companion application leaves for the user in the
// shared data directory ("proposals.json"). Read only: this side never writes,
// locks or repairs that file.
//
//   {"next": 12, "list": [{"id": 11, "createdAt": "...", "source": "...",
//     "issueId": 7, "subject": "...", "why": "...", "kind": "logTime",
//     "hours": 2.0, "spentOn": "2025-03-04", "comment": "", ...}]}
//
// An element whose kind (or an enumerated value inside its action) this side
// does not know is skipped; any other fault fails the whole file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"

namespace qv_core::proposals {

namespace fs = std::filesystem;
using Id = std::uint64_t;

// The record's name in the shared data directory.
inline constexpr std::string_view k_name = "proposals";

// A JSON object kept as given, its keys in ascending byte order.
using Object = std::map<std::string, json::Value>;

// A local wall-clock date and time without offset: "2025-03-04T09:00:00",
// with a fraction of a second when it is not zero.
using LocalTime = date::local_time<std::chrono::nanoseconds>;

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction (digits past the ninth
// dropped); nothing before or after, no offset. None when it does not read.
std::optional<LocalTime> parse_local(std::string_view text);
// The fraction only when not zero, in 3, 6 or 9 digits.
std::string format_local(LocalTime t);

// The ticket field of a "set" proposal.
enum class Field { due, sprint, priority, parent, status };
// The relation of a "relation" proposal.
enum class Link { relates, blocks, blocked_by };
// The text field of a roadmap row.
enum class RowField { title, info, ac, pm, pm_backup };

// The kinds of a roadmap change.
namespace roadmap {
struct Move {
  std::optional<std::string> from, to, was_from, was_to;
  bool operator==(const Move&) const = default;
};
struct Reorder {
  std::string team;
  std::optional<std::string> before;
  bool operator==(const Reorder&) const = default;
};
struct Link {
  std::optional<Id> issue_id, was;
  bool operator==(const Link&) const = default;
};
struct Add {
  std::string team, title;
  std::optional<std::string> from, to;
  std::optional<Id> issue_id;
  bool operator==(const Add&) const = default;
};
struct Edit {
  RowField field = RowField::title;
  std::string value, was;
  bool operator==(const Edit&) const = default;
};
}  // namespace roadmap

// The proposed change of a roadmap row, tagged by "kind" inside "change".
struct RoadmapChange {
  using Move = roadmap::Move;
  using Reorder = roadmap::Reorder;
  using Link = roadmap::Link;
  using Add = roadmap::Add;
  using Edit = roadmap::Edit;
  std::variant<Move, Reorder, Link, Add, Edit> value;

  static std::expected<RoadmapChange, json::Error> from_json(const json::Value& v);
  // {"kind", then the kind's keys in order}; none as null.
  json::Value to_json() const;
  bool operator==(const RoadmapChange&) const = default;
};

// The kinds of an action, each with its own keys.
namespace action {
struct LogTime {
  double hours = 0;
  dates::Date spent_on;
  std::string comment;
  bool operator==(const LogTime&) const = default;
};
struct Estimate {
  double hours = 0;
  std::optional<double> current;
  bool operator==(const Estimate&) const = default;
};
struct Points {
  double points = 0;
  std::optional<double> current;
  bool operator==(const Points&) const = default;
};
struct HandOff {
  Id assignee_id = 0;
  std::string assignee;
  std::optional<Id> status_id;
  std::optional<std::string> status;
  std::optional<std::string> note;
  bool operator==(const HandOff&) const = default;
};
struct Comment {
  std::string text;
  bool operator==(const Comment&) const = default;
};
struct Nudge {
  Id person_id = 0;
  std::string person;
  std::string text;
  bool operator==(const Nudge&) const = default;
};
struct Reminder {
  LocalTime at{};
  bool operator==(const Reminder&) const = default;
};
struct Note {
  std::string text;
  bool operator==(const Note&) const = default;
};
struct FreeNote {
  std::string text;
  std::optional<LocalTime> at;
  bool operator==(const FreeNote&) const = default;
};
struct Quiet {
  bool operator==(const Quiet&) const = default;
};
struct NewIssue {
  Id project_id = 0;
  std::string project;
  std::string title;
  std::string description;
  std::optional<Id> assignee_id;
  std::optional<std::string> assignee;
  bool parent = false;
  bool operator==(const NewIssue&) const = default;
};
struct Set {
  Field field = Field::due;
  std::optional<json::Value> value;
  std::optional<std::string> label;
  std::optional<json::Value> current;
  std::optional<std::string> current_label;
  bool operator==(const Set&) const = default;
};
struct Roadmap {
  std::string row_id;
  std::string row;
  RoadmapChange change;
  bool operator==(const Roadmap&) const = default;
};
struct ReadAttachment {
  Id attachment_id = 0;
  std::string filename;
  std::uint64_t filesize = 0;
  bool operator==(const ReadAttachment&) const = default;
};
struct Relation {
  Id other_id = 0;
  std::string other;
  proposals::Link relation = proposals::Link::relates;
  bool remove = false;
  bool operator==(const Relation&) const = default;
};
}  // namespace action

// What a proposal proposes: one of fifteen kinds, in the order of their
// index ("kind" may also be given as that index).
struct Action {
  using LogTime = action::LogTime;
  using Estimate = action::Estimate;
  using Points = action::Points;
  using HandOff = action::HandOff;
  using Comment = action::Comment;
  using Nudge = action::Nudge;
  using Reminder = action::Reminder;
  using Note = action::Note;
  using FreeNote = action::FreeNote;
  using Quiet = action::Quiet;
  using NewIssue = action::NewIssue;
  using Set = action::Set;
  using Roadmap = action::Roadmap;
  using ReadAttachment = action::ReadAttachment;
  using Relation = action::Relation;

  std::variant<LogTime, Estimate, Points, HandOff, Comment, Nudge, Reminder, Note, FreeNote, Quiet, NewIssue, Set,
               Roadmap, ReadAttachment, Relation>
      value;

  // The kind's name as written under "kind" ("logTime", ...).
  std::string_view kind() const;

  // The action of the kind named by `kind` (a name or an index) from the
  // proposal's other keys `rest` (an object; its keys are walked in byte
  // order and a repeated key counts once, with its last value). An unknown
  // name fails with a message that begins "unknown variant".
  static std::expected<Action, json::Error> from_json(const json::Value& kind, const json::Value& rest);

  // Appends "kind" and then every key of the kind in order to `out`; none is
  // written as null, save the "at" of "freeNote", which is left out.
  void write(json::Value& out) const;
  bool operator==(const Action&) const = default;
};

// One proposal of the companion application.
struct Proposal {
  Id id = 0;
  std::string created_at;  // RFC 3339, never parsed here
  std::string source;
  Id issue_id = 0;
  std::string subject;
  std::string why;
  Action action;
  std::optional<std::string> revised_at;
  std::optional<Object> previous;
  Object masked;

  // One element of "list": the common keys first (by key), then the action.
  static std::expected<Proposal, json::Error> from_json(const json::Value& v);
  // The window's form: the common keys, "kind" and the kind's keys, then
  // "revisedAt" and "previous" when present and "masked" when not empty.
  json::Value to_json() const;
  bool operator==(const Proposal&) const = default;
};

// The whole file. A missing file reads as this default.
struct Proposals {
  Id next = 0;                  // kept by the companion; not used here
  std::vector<Proposal> list;   // file order, without skipped elements

  static std::expected<Proposals, json::Error> from_json(const json::Value& v);
  bool operator==(const Proposals&) const = default;
};

// The proposals of `shared_dir` in file order, read without a lock; none when
// the file is missing. A file that cannot be read or does not read fails with
// the error (invalid data with the reader's message) and is left as it is.
shared::Result<std::vector<Proposal>> list(const fs::path& shared_dir);

// The window's JSON array of `proposals`.
json::Value list_json(const std::vector<Proposal>& proposals);

}  // namespace qv_core::proposals
