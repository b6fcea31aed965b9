// The habits log: a dated record of the user's small actions on tickets
// (habits.json in the shared data directory, shared with the companion
// application), and the pure queries the day plan, the reminder presets and
// the reminder notices ask of it.
//
// Entries this system does not understand stay in the file as raw values and
// are written back after the ones it does. Every change holds habits.lock from
// before the read until after the rename; nothing is cached between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"

namespace qv_core::model {
struct Issue;
}

namespace qv_core::habits {

namespace fs = std::filesystem;
using dates::Date;
using dates::Nanos;
using dates::OffsetTime;

// In this order; the unknown-name error lists the names so.
enum class HabitKind {
  skipped,        // "skipped": put off for today (plan)
  picked,         // "picked": put into today's plan
  nudged,         // "nudged": written only by other programs; survives a clear
  snoozed,        // "snoozed": a due reminder pushed to a later time
  reminder_done,  // "reminderDone": a due reminder cleared
  reminder_at,    // "reminderAt": a chosen time of day ("extra" "9:00")
  opened,         // "opened": the ticket's detail stayed on screen
  hidden,         // "hidden": written only by other programs
  acted,          // "acted": the user worked on the ticket
};

// "skipped", "reminderDone", ...
std::string_view kind_name(HabitKind kind);

// A kind name, or the tagged form {"picked": null}. Anything else fails with
// the reader's text ("unknown variant `x`, expected one of `skipped`, ...").
std::expected<HabitKind, json::Error> read_kind(const json::Value& v);

// One recorded action.
struct Entry {
  HabitKind kind = HabitKind::opened;
  std::uint64_t issue_id = 0;        // "issueId"
  OffsetTime at;                     // "at", with the offset it was written with
  std::optional<std::string> extra;  // "extra"; null reads as absent

  // An object {"kind", "issueId", "at", "extra"?} (other keys ignored) or an
  // array [kind, issueId, at, extra?].
  static std::expected<Entry, json::Error> from_json(const json::Value& v);
  // {"kind", "issueId", "at", "extra" only when present}
  json::Value to_json() const;
  // Same fields, the instant and its offset both.
  bool operator==(const Entry& other) const;
};

// The file as stored: "version" (required), "entries" (any values; absent
// reads as none), and every other key kept. Written in that order, the kept
// keys ascending.
struct HabitFile {
  std::uint32_t version = 1;
  json::Value entries = json::Value::array();
  std::map<std::string, json::Value> extra;

  static std::expected<HabitFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
};

// The values that read as entries, and the others unchanged; both in the
// given order. Only objects and arrays are tried.
struct Split {
  std::vector<Entry> entries;
  std::vector<json::Value> raw;
};
Split split(const json::Value& values);

// Entries older than this many days before today go with the next note.
inline constexpr int k_keep_days = 56;

// The handle on habits.json in one directory. Holds nothing else; every
// operation reads the file anew and answers the entries of the file after it
// (raw values left out), in file order, or the first I/O error. A missing
// file reads as empty; a damaged one fails every operation and stays as it is.
// Blocking file work; a change waits for the file's lock.
class Log {
 public:
  using Entries = shared::Result<std::vector<Entry>>;

  explicit Log(fs::path dir) : m_dir(std::move(dir)) {}

  const fs::path& dir() const { return m_dir; }

  // Takes no lock.
  Entries load() const;

  // Records `kind` for `issue` at `now` cut to whole seconds (its offset kept),
  // dropping entries and raw values dated before today minus 56 days. An
  // "acted" or "opened" already noted today for the ticket adds nothing.
  // "Today" and an entry's date are taken in `now`'s own offset.
  Entries note(HabitKind kind, std::uint64_t issue, std::optional<std::string> extra, OffsetTime now) const;

  // Removes the latest entry in file order of `kind` for `issue` dated today.
  Entries undo(HabitKind kind, std::uint64_t issue, OffsetTime now) const;

  // Removes every "reminderAt" entry whose "extra" is exactly `time`.
  Entries forget_time(std::string_view time) const;

  // Keeps only the "nudged" entries, as the values they were.
  Entries clear() const;

 private:
  fs::path m_dir;
};

// ---- Queries --------------------------------------------------------------------
// Pure over a list of entries as `Log::load` gives them; "local date" is the
// date of an entry's instant in the local zone.

// The "extra" texts of "reminderAt" entries chosen at least `threshold` times,
// most often first, ties in ascending byte order.
std::vector<std::string> usual_times(const std::vector<Entry>& entries, std::size_t threshold);

// How often the ticket's reminder was pushed: its "snoozed" entries after its
// latest "reminderDone", or all of them without one.
std::size_t pushed(const std::vector<Entry>& entries, std::uint64_t issue);

// The ticket's entry of `kind` with the latest instant (the later in the list
// among equal ones); none without one.
std::optional<Entry> last(const std::vector<Entry>& entries, HabitKind kind, std::uint64_t issue);

// The latest "created_on" that parses among the journals `user` wrote on the
// ticket; none when there is none.
std::optional<Nanos> last_journal_by(const model::Issue& issue, std::uint64_t user);

// The working days before `day` (never `day` itself), newest first, at most
// `count` of them (10 by default), under the calendar installed now. The walk
// stops after a year of days, so a calendar that marks everything as holidays
// gives fewer.
std::vector<Date> workdays_before(Date day, std::size_t count = 10);

// How a ticket was carried over from recent working days.
struct Carry {
  std::uint32_t days = 0;     // distinct recent working days picked or skipped on
  std::optional<Date> from;   // the earliest of them
  bool pending = false;       // picked on the previous working day and left since
  bool operator==(const Carry&) const = default;
};

// The days part of `carry`: the distinct local dates among the 10 working days
// before `today` on which the ticket was picked or skipped after `mine`.
Carry carried(const std::vector<Entry>& entries, std::uint64_t issue, std::optional<Nanos> mine, Date today);

// `carried` for the date of `now` (in its own offset), and pending: a pick on
// the previous working day later than `mine` and than the latest skip.
Carry carry(const std::vector<Entry>& entries, std::uint64_t issue, std::optional<Nanos> mine, OffsetTime now);

// The kinds of the ticket's entries whose local date is `day`, in list order.
std::vector<HabitKind> kinds_on(const std::vector<Entry>& entries, std::uint64_t issue, Date day);

// The instants of the ticket's "skipped" entries, in list order.
std::vector<Nanos> skips(const std::vector<Entry>& entries, std::uint64_t issue);

}  // namespace qv_core::habits
