// plan: the day plan, its rules, the plan learner and muted suggestions. May
// use every folder from base to reminders.
//
// The day plan: the few tickets to work on today, each with why it is there,
// built from what needs the user, reminders, promises, due dates, picks and
// carry-overs, minus what the user put off. The plan is pure and never stored;
// the user's picks and skips live in the shared record "briefing":
//
//   {"version": 1, "skips": [{"issueId", "until", "at"?, ...}],
//    "picks": [{"issueId", "on", ...}], ...}
//
// The companion application writes the same file, so keys this side does not
// know are kept and written back after the known ones, in byte order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analyses/promises.hpp"
#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"
#include "calendar/workdays.hpp"
#include "model/model.hpp"

namespace qv_core::briefing {

namespace fs = std::filesystem;
using dates::Date;
using dates::Nanos;
using Id = std::uint64_t;

// Keys a record does not list, by key text (byte order).
using OtherKeys = std::map<std::string, json::Value>;

// ---- Skips and picks ---------------------------------------------------------------

// One ticket put off. In force on every day strictly before `until`.
struct Skip {
  Id issue_id = 0;                // "issueId"
  Date until{};  // "until"
  std::optional<std::string> at{};  // "at": RFC 3339 with the local offset of the moment
  OtherKeys other{};

  // Reading fails on a missing "issueId" or "until", a date or time that does
  // not parse, or a wrong type; null "at" reads as none.
  static std::expected<Skip, json::Error> from_json(const json::Value& v);
  // {"issueId", "until", "at" only when set, then the kept keys}
  json::Value to_json() const;
  bool operator==(const Skip&) const = default;
};

// One ticket pulled into the plan of the day `on`.
struct Pick {
  Id issue_id = 0;  // "issueId"
  Date on{};  // "on"
  OtherKeys other{};

  static std::expected<Pick, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Pick&) const = default;
};

// The whole of briefing.json; a missing file reads as this default.
struct SkipFile {
  std::uint32_t version = 1;  // required on reading, written back as read
  std::vector<Skip> skips{};
  std::vector<Pick> picks{};
  OtherKeys other{};

  static std::expected<SkipFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const SkipFile&) const = default;
};

// What one pick replaced, so that taking the pick back restores it exactly.
struct Unpick {
  std::optional<Skip> skip{};  // the ticket's skip in force on the pick day
  std::optional<Pick> pick{};  // the ticket's earlier pick of that day
  bool operator==(const Unpick&) const = default;
};

// The handle on "briefing" in one shared data directory. Every call reads the
// file again; edits hold the record's lock from the read to the rename. A file
// that does not read fails every call with the reader's error and is left as
// it is (never set aside or reset).
class Skips {
 public:
  explicit Skips(fs::path dir) : m_dir(std::move(dir)) {}
  const fs::path& dir() const { return m_dir; }

  // The skips whose "until" is after `day`, in file order. No lock.
  shared::Result<std::vector<Skip>> active_skips(Date day) const;
  // The tickets picked on `day`, in file order. No lock.
  shared::Result<std::vector<Id>> picked(Date day) const;

  // Puts `id` into the plan of `day`: drops its skips and earlier picks (and
  // every skip that ran out and every pick of another day), appends the pick
  // with the kept keys of the ticket's first pick. Returns what it replaced.
  shared::Result<Unpick> pick(Id id, Date day) const;
  // Puts `id` off until the next working day after the local date of `now`;
  // drops its pick. Returns the "until" date.
  shared::Result<Date> skip(Id id, Nanos now) const;
  // Takes back today's pick of `id` and restores what `undo` holds (its skip
  // only while it is still in force on `day`).
  shared::Status unpick(Id id, Date day, const Unpick& undo) const;
  // Drops every skip of `id` and every skip that ran out by `day`.
  shared::Status unskip(Id id, Date day) const;

 private:
  fs::path m_dir;
};

// The ticket ids the companion application keeps standing (standing.json in
// `dir`); never fails: a missing, unreadable or damaged file gives none.
std::set<Id> standing_ids(const fs::path& dir);

// ---- The plan ----------------------------------------------------------------------------

// The first working day after `day` under the installed calendar.
using workdays::next_workday;

// The second working day after `day`: a due date on or before it is near.
// Reads the installed calendar once per step.
Date due_horizon(Date day);

// One ticket as the plan sees it.
struct Candidate {
  Id issue_id = 0;
  std::uint32_t priority = 0;  // position in "priority_order"; 0 when not listed
  std::optional<std::uint32_t> default_priority{};
  std::optional<promises::Promise> promise{};
  std::optional<dates::OffsetTime> since{};  // when it started needing the user
  std::optional<dates::OffsetTime> reminder{};  // when the user's reminder falls due
  std::uint32_t carried = 0;
  std::optional<Date> carried_from{};
  bool pending = false;  // picked on the previous working day, untouched since
  std::optional<Date> due{};

  // Priority steps above the default; 0 without a default or below it.
  std::uint32_t levels() const;
  bool operator==(const Candidate&) const = default;
};

// Why a ticket is in the plan; written as "wait", "reminder", ...
enum class Kind { wait, reminder, promised, due, picked, carried, fill };

std::string_view kind_name(Kind kind);

// The learner's reasons for a suggested ticket.
namespace fill {
struct Time {
  Date on{};
  double hours = 0;
  bool operator==(const Time&) const = default;
};
struct Opened {
  Date on{};
  bool operator==(const Opened&) const = default;
};
struct Priority {
  std::string name;
  bool operator==(const Priority&) const = default;
};
struct Status {
  std::string name;
  std::uint32_t days = 0;
  bool operator==(const Status&) const = default;
};
struct Project {
  std::string name;
  bool operator==(const Project&) const = default;
};
struct Weekday {
  std::uint32_t day = 1;  // 1 = Monday .. 7 = Sunday
  std::string name;       // the project's
  bool operator==(const Weekday&) const = default;
};
struct InStatus {
  std::string name;
  bool operator==(const InStatus&) const = default;
};
struct Tracker {
  std::string name;
  bool operator==(const Tracker&) const = default;
};
}  // namespace fill

using Fill = std::variant<fill::Time, fill::Opened, fill::Priority, fill::Status, fill::Project, fill::Weekday,
                          fill::InStatus, fill::Tracker>;

// {"kind": "time"|"opened"|..., then the variant's fields}; a non-finite
// "hours" is written as null.
json::Value fill_json(const Fill& fill);

// One line of the plan.
struct Entry {
  Id issue_id = 0;
  Kind kind = Kind::wait;
  std::uint8_t tier = 0;  // 1 = most urgent; 0 for a pick
  std::uint32_t days = 0;
  bool stalled = false;
  bool above = false;
  std::optional<Date> due{};
  std::uint32_t carried = 0;
  std::optional<Date> carried_from{};
  std::optional<Fill> fill{};
  std::optional<promises::Promise> promise{};

  // {"issueId", "kind", "tier", "days", "stalled", "above" (only when true),
  //  "due", "carried", "carriedFrom", "fill" and "promise" (only when set)}
  json::Value to_json() const;
  bool operator==(const Entry&) const = default;
};

// The ticket that has needed the user longest.
struct Longest {
  Id issue_id = 0;
  std::uint32_t days = 0;
  json::Value to_json() const;  // {"issueId", "days"}
  bool operator==(const Longest&) const = default;
};

struct Plan {
  std::vector<Entry> entries{};  // picks, then ranked; the learner appends fills
  std::uint32_t rest = 0;      // ranked tickets beyond the limit
  std::uint32_t waiting = 0;   // considered tickets that need the user
  std::optional<Longest> longest{};
  std::uint32_t reminders = 0;  // considered tickets with a reminder due
  std::vector<Skip> skipped{};  // today's skips that still hold

  // {"entries", "rest", "waiting", "longest", "reminders", "skipped" (only
  // when not empty)}
  json::Value to_json() const;
  bool operator==(const Plan&) const = default;
};

// Today's plan at `now` from the candidates, today's skips in force and
// today's picks (ids in file order): the picks first, then at most `limit`
// ranked tickets. A ticket whose wait reaches `stall_after` working days is
// stalled. Pure but for the installed calendar.
Plan plan(std::span<const Candidate> candidates, std::span<const Skip> skips, std::span<const Id> picks, Nanos now,
          std::size_t limit = 5, std::uint32_t stall_after = 2);

}  // namespace qv_core::briefing
