// Ticket reminders: reminders.json in the shared data directory, shared with
// the companion application. One reminder per ticket ("issueId" is the key);
// file order is the order reminders were added. Keys this system does not
// know are kept on both levels and written back after the known ones.
//
// Every operation reads the file anew; changes hold reminders.lock from their
// second read until after the rename. A damaged file fails every operation
// and is never moved aside, reset or written over. All operations block on
// file work; they hold no lock of this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"
#include "reminders/habits.hpp"

namespace qv_core::ticket_reminders {

namespace fs = std::filesystem;
using dates::Nanos;
using dates::OffsetInstant;
using dates::OffsetTime;

// Keys of an object other than its known ones, written back in ascending order.
// Objects inside the values are held with their keys sorted, as they are
// written, so a list read back after a write compares equal to the one read.
using Kept = std::map<std::string, json::Value>;

struct Reminder {
  std::uint64_t issue_id = 0;             // "issueId"
  // exact, so a peer's date of any year reads
  OffsetInstant at;                       // "at": when to remind, as given
  OffsetInstant set_at;                   // "setAt"
  std::string set_in;                     // "setIn": "tray" for this application
  std::string subject;                    // "subject"
  std::string project;                    // "project"
  std::optional<OffsetInstant> notified_at;  // "notifiedAt"
  std::optional<OffsetInstant> seen_at;      // "seenAt"
  bool unless_changed = false;            // "unlessChanged"
  Kept extra;

  static std::expected<Reminder, json::Error> from_json(const json::Value& v);
  // The known keys in order ("notifiedAt" and "seenAt" as null when unset,
  // "unlessChanged" only when true), then the kept keys.
  json::Value to_json() const;
  // Times compare as instants; the offsets only decide how they are written.
  bool operator==(const Reminder& other) const;

  bool due(Nanos now) const { return at.instant <= dates::Instant(now); }
};

using Reminders = std::vector<Reminder>;

struct ReminderFile {
  std::uint32_t version = 1;
  Reminders reminders;
  Kept extra;

  static std::expected<ReminderFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
};

// The list as the window receives it (command answers and the "reminders"
// event): an array of reminders in file order.
json::Value list_json(const Reminders& reminders);

// The text of the latest change of a ticket by someone else, or none.
using ChangedAt = std::function<std::optional<std::string>(std::uint64_t issue)>;

// The handle on reminders.json in one directory. "now" is always the caller's
// current time in the local offset; stamps this writes are cut to whole seconds.
class Store {
 public:
  template <class T>
  using Result = shared::Result<T>;

  explicit Store(fs::path dir) : m_dir(std::move(dir)) {}

  const fs::path& dir() const { return m_dir; }

  // The whole file; a missing one gives "version" 1 and no reminders.
  Result<ReminderFile> load() const;

  // Puts a fresh reminder in place of the ticket's first one (taking over its
  // kept keys only), or appends it. Answers the reminders after the change.
  Result<Reminders> set(std::uint64_t issue, OffsetInstant at, std::string subject, std::string project,
                        std::string set_in, OffsetTime now) const;

  // `set`, noting "snoozed" in the habits log first when the ticket has a due
  // reminder (the note's outcome is ignored). Fails before noting when the
  // file does not read.
  Result<Reminders> set_noted(std::uint64_t issue, OffsetInstant at, std::string subject, std::string project,
                              std::string set_in, OffsetTime now) const;

  // Removes every reminder of the ticket, noting "reminderDone" first when one
  // of them is due.
  Result<Reminders> clear_noted(std::uint64_t issue, OffsetTime now) const;

  // Sets "seenAt" on the ticket's first due reminder not yet seen.
  Result<Reminders> mark_seen(std::uint64_t issue, OffsetTime now) const;

  // Marks every due reminder not yet notified as notified now and answers
  // them sorted by "at" (stable). Nothing to take: no lock, no write.
  Result<Reminders> take_to_notify(OffsetTime now) const;

  // Removes the reminders made void by someone else's change after they were
  // set ("unlessChanged", not notified, `changed_at` later than "setAt");
  // answers how many. None void: no lock, no write.
  Result<std::size_t> drop_changed(const ChangedAt& changed_at) const;

  // The habits log in the same directory.
  habits::Log habits() const { return habits::Log(m_dir); }

 private:
  // One locked edit; answers the file as written.
  template <class F>
  Result<ReminderFile> edit(F&& change) const;
  Result<Reminders> clear(std::uint64_t issue) const;

  fs::path m_dir;
};

// The local time of day at `t` as notices and presets write it: the hour
// without a leading zero, a colon, two-digit minutes ("9:05", "14:30", "0:00").
std::string clock_text(const dates::Instant& t);

// How many reminders of `reminders` are due at `now` and not yet seen.
std::size_t due_unseen(const Reminders& reminders, Nanos now);

}  // namespace qv_core::ticket_reminders
