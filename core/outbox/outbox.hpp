// outbox: changes waiting to be sent with their views, noted comments and
// stopped waits. May use every folder from base to plan.
//
// The outbox: ticket changes saved while the server could not be reached,
// kept in "outbox.json" of the application data directory until a send round
// delivers them or the user discards them.
//
//   {"next": 2, "items": [{"id": 2, "issueId": 7, "subject": "...", "change": {...},
//     "text": "...", "hours": 1.5, "activity": null, "seen": "...",
//     "queuedAt": "2025-01-06T09:00:00Z", "checked": true, "held": null,
//     "sending": {"step": "change", "since": "2025-01-06T09:05:00Z", "after": 41},
//     "failures": 1, "known": 40, "heldAt": 42}]}
//
// The user's word is a point on the ticket: what the user has seen and
// allowed of it, its highest journal id ("checked" with "known"), or its
// "updated_on" as queued ("seen", without "checked") where the journals did
// not tell; "checked" without "known": the next read of the ticket sets it.
// Anyone else's journal above the point holds the entry; the user's own
// journals never do. Files of older versions are read so ("released": the
// next read sets it) and never get "released" again. "heldAt": the ticket's
// highest journal when the entry was held, what "Send anyway" covers where
// the window has no such ticket to show.
//
// "sending" is written and flushed before a request of the entry goes out and
// dropped with the progress it leads to: an entry found with it after a kill
// is checked on the server before anything is sent again. Its "after" is what
// the server held before the request (the ticket's highest journal id, or the
// highest id of the user's time entries on that ticket and day), so only a
// newer record is taken for it. "failures" counts rounds whose server step
// failed unclearly; left out at 0. Keys this version does not know are written
// back as they were read.
//
// Every edit runs under the record's lock ("outbox.lock") and rewrites the
// file only when it changed. A file that does not read is moved aside under a
// free name ("outbox.json.bad", then "outbox.json.bad.1", ...), never over an
// earlier copy: it holds words the user has not sent yet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"
#include "model/issue_change.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::outbox {

namespace fs = std::filesystem;
using Id = std::uint64_t;
using qv_client::ApiError;
using qv_client::QvClient;

// The record's name in its directory.
inline constexpr std::string_view k_name = "outbox";

// Why an entry waits for the user.
struct Changed {  // the ticket changed on the server after the change was queued
  bool operator==(const Changed&) const = default;
};
struct Unsure {  // sending failed in a way that leaves open whether it landed
  // the server would not show what was logged, so it cannot be checked: never sent again by itself
  bool unreadable = false;
  bool operator==(const Unsure&) const = default;
};
struct Refused {  // the server refused it, or the ticket could not be read
  std::string message;
  // the fields (named as the views name them: "status", ...) the server answered
  // without applying; `message` says the same for a reader that knows no "kept"
  std::vector<std::string> kept = {};
  bool operator==(const Refused&) const = default;
};
using Held = std::variant<Changed, Unsure, Refused>;

// A request of an entry that may have reached the server.
enum class Step { change, hours };
struct Sending {
  Step step = Step::change;
  dates::Nanos since{};           // UTC, taken just before the latest request under it
  std::optional<Id> after;        // the server's highest id before it; none in marks of older versions
  std::optional<Id> journal;      // hours: the ticket's highest journal id before it
  bool blind = false;             // hours: the server would not list the user's time, so none can be looked up
  bool answered = false;          // every request under it was answered: nothing of it can land later
  bool lost = false;              // a request under it went unanswered: it may have landed
  bool taken = false;             // change: the server answered a request under it 2xx
  std::optional<std::string> updated;  // change: the ticket's "updated_on" as read before it

  Sending() = default;
  Sending(Step step_, dates::Nanos since_, std::optional<Id> after_, std::optional<Id> journal_ = std::nullopt)
      : step(step_), since(since_), after(after_), journal(journal_) {}

  // {"step": "change" | "hours", "since": RFC 3339, any offset on reading,
  // "after": id, "journal": id, "blind": true, "answered": true, "lost": true,
  // "taken": true, "updated": text, each optional}.
  static std::expected<Sending, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Sending&) const = default;
};

// {"kind": "changed"}, {"kind": "unsure"} (with "unreadable": true when set),
// {"kind": "refused", "message": ...} (with "kept": [field, ...] when set).
json::Value held_to_json(const Held& held);
// "kind" may stand anywhere; an unknown kind, or a refusal without "message", fails.
std::expected<Held, json::Error> held_from_json(const json::Value& v);

// The ticket as the user has seen and allowed it: its highest journal id, or
// its "updated_on" where the journals did not tell. Neither: the next read of
// the ticket sets it (the user has the ticket before them).
struct Point {
  std::optional<Id> journal;
  std::optional<std::string> updated;
  bool operator==(const Point&) const = default;
};

// One queued change of one ticket.
struct Waiting {
  Id id = 0;
  Id issue_id = 0;
  std::string subject;                        // for display
  std::optional<model::IssueChange> change;   // none: only hours left, or already applied
  std::string text;                           // the user's note, for display
  std::optional<double> hours;                // logged once the change is through
  std::optional<Id> activity;                 // kept, never read: time goes to the default activity
  std::optional<std::string> seen;            // the ticket's "updated_on" when queued
  dates::Nanos queued_at{};                   // UTC
  Point point;                                // what the user has seen and allowed
  std::optional<Held> held;                   // none: ready to send
  std::optional<Sending> sending;             // a request that may be in flight
  std::uint32_t failures = 0;                 // rounds whose server step failed unclearly
  std::optional<Id> held_at;                  // held: the ticket's highest journal then
  json::OtherKeys other;                      // keys this version does not know

  // Required: "id", "issueId", "subject", "queuedAt" (RFC 3339, any offset).
  // Unknown keys are kept in `other`.
  static std::expected<Waiting, json::Error> from_json(const json::Value& v);
  // Every key, in file order; absent values as null; "queuedAt" in UTC with
  // "Z"; "failures", "known" and "heldAt" only when set; then the
  // unknown keys.
  json::Value to_json() const;
  bool operator==(const Waiting&) const = default;
};

// The whole file. A missing file reads as this default.
struct Stored {
  Id next = 0;                  // the last id given out
  std::vector<Waiting> items;   // oldest first
  json::OtherKeys other;        // keys this version does not know

  static std::expected<Stored, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Stored&) const = default;
};

// What `Outbox::add` queues: a `Waiting` without id and hold. Its point is
// the ticket as the window showed it; without a journal there, its "seen".
struct New {
  Id issue_id = 0;
  std::string subject;
  std::optional<model::IssueChange> change;
  std::string text;
  std::optional<double> hours;
  std::optional<Id> activity;
  std::optional<std::string> seen;
  dates::Nanos queued_at{};
  std::optional<Id> point;  // the ticket's highest journal as the window showed it
};

// An entry as the round tells it apart from a later one that reused its id
// (ids start again at 1 after the file is cleared or reset).
using EntryKey = std::pair<Id, dates::Nanos>;
inline EntryKey key_of(const Waiting& w) { return {w.id, w.queued_at}; }

// The result of one server step of an entry.
struct Hold {
  Held held;
  bool operator==(const Hold&) const = default;
};
struct Sent {
  bool operator==(const Sent&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
using StepOutcome = std::variant<Hold, Sent, Stop>;

// A failed server step: refused holds for a rejected key, forbidden, not
// found, too large and the server's refusal (its text); unsure holds for a
// server error, a network error, an unexpected answer and one too large to
// read; a stop when the server cannot be reached.
StepOutcome step(const ApiError& error);

// A time log that failed. Not `sent`: it failed before its request went out
// (a read it needs first), so nothing of it can land.
struct LogFailure {
  ApiError error;
  bool sent = true;
  // a client's error is one of the request itself
  LogFailure(ApiError e, bool went = true) : error(std::move(e)), sent(went) {}  // NOLINT(google-explicit-constructor)
  bool operator==(const LogFailure&) const = default;
};

// Logs `hours` on the ticket for `day` (the time-logging operation the
// application hands to the round).
using LogTime = std::function<std::expected<void, LogFailure>(QvClient& client, Id issue, double hours, dates::Date day)>;

// Whether the round may still use its client: false once the server or its
// key changed, and the round then stops before its next request.
using StillCurrent = std::function<bool()>;

// After this many rounds whose look-up or request of an entry failed
// unclearly, the entry is held with its reason and the others go on.
inline constexpr std::uint32_t k_max_failures = 3;

// How long after its mark a request whose answer never came may still land: the
// client's time-out and a margin for a server that goes on after the client
// gave up. Until then a request not found on the server is only looked for.
inline constexpr std::chrono::milliseconds k_resend_after = qv_client::k_total_timeout + std::chrono::seconds(60);

// How a direct send ended.
enum class Direct {
  sent,       // everything is on the server
  queued,     // nothing more could go out: it waits in the outbox
  checking,   // an answer was lost: it stays recorded and the next round looks for it
  refused,    // the server refused it (`error`); nothing of it waits
  busy,       // another sender kept this folder's lock; nothing was recorded
  blocked,    // earlier changes of the ticket wait in the outbox and it could not wait behind them; nothing was sent
  changed,    // someone else changed the ticket since the window showed it; nothing was sent (`waiting`: held)
  not_saved,  // the record could not be written; nothing was sent
};
// Why a queued direct send waits.
enum class Wait {
  connection,  // the server could not be reached
  sender,      // another sender kept this folder's lock
  earlier,     // earlier changes of the ticket wait in the outbox: it goes after them
  saving,      // its record could not be updated before sending: it stays queued
  held,        // its hours may have been logged but the server does not show them: held for the user's word
  changed,     // someone else changed the ticket since the window showed it: held for the user's word
};
struct DirectResult {
  Direct end = Direct::sent;
  bool change_sent = false;                      // the change, if any, is on the server (its comment: `rest_held`)
  std::optional<ApiError> error;                 // refused, queued, or the hours' failure after the change
  std::optional<std::string> file_error;         // not_saved
  bool waiting = false;                          // something of it stays in the outbox
  Wait wait = Wait::connection;                  // queued: why
  bool hours_waiting = false;                    // the hours wait in the outbox (`wait` held: for the user's word)
  bool outbox_changed = false;                   // earlier entries of the ticket were sent or held on the way
  // sent: the server took the change, and what is left of it is held in the
  // outbox with `rest_hold` (a refusal in `error`, fields it kept, a
  // colleague's change since), its hours behind it
  bool rest_held = false;
  std::optional<Held> rest_hold = {};
};

// What a round did, for the caller's event and wake-up.
struct RoundResult {
  bool ran = false;       // false: another round was running
  bool changed = false;   // an entry was held or removed
  std::vector<Id> sent;   // tickets of the finished entries, each once, in order
};

// The process's handle on "outbox.json" in one directory. Shared by the send
// round and the commands; every file edit is one locked read-edit-write.
namespace detail {
class Sender;
}

class Outbox {
 public:
  // Keeps the directory; touches no file.
  explicit Outbox(fs::path dir) : m_dir(std::move(dir)) {}
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  const fs::path& dir() const { return m_dir; }

  // Appends the entry with id = "next" + 1; a copy of it as stored. Fails with
  // the file error (the file keeps its last good content).
  shared::Result<Waiting> add(New entry) const;

  // The entries in file order, read without the lock. A missing file gives
  // none; an unreadable or damaged one gives none, logs "reading the outbox
  // failed: {}" and stays as it is.
  std::vector<Waiting> list() const;

  // The first entry a command names (see `release`); none when there is none.
  std::optional<Waiting> find(Id id, std::optional<dates::Nanos> queued_at = std::nullopt) const;

  // Puts `held` on the first entry with the entry's id and queued time
  // (replacing an earlier hold); nothing when there is none. A failure is
  // logged, not returned.
  void hold(const Waiting& entry, Held held) const;

  // The commands' edits. With `queued_at` they act only on the entry of that
  // id and queued time, so a row shown before the queue was cleared never
  // names a later entry that reused its id; without it, by id alone. Release
  // clears the first such entry's hold. A hold for a colleague's change or for
  // fields the server left as they were moves its point to the ticket as the
  // window shows it (`shown`, its highest journal), or where the window has no
  // such ticket, as it was when held; without either, the next read. Any
  // other hold is only sent again, against the point it had. Discard removes
  // every such entry. An entry not in the file succeeds without writing.
  shared::Status release(Id id, std::optional<dates::Nanos> queued_at = std::nullopt,
                         std::optional<Id> shown = std::nullopt) const;
  shared::Status discard(Id id, std::optional<dates::Nanos> queued_at = std::nullopt) const;

  // Deletes "outbox.json" under its lock, then every set-aside copy. Neither
  // the applied pairs nor the busy flag change.
  shared::Status clear() const;

  // Runs `edit` as one locked edit; a failure is logged as "saving the outbox
  // after #{id} failed: {}" and the caller goes on.
  void save(Id id, const std::function<void(Stored&)>& edit) const;

  // One send round with `client` (see the source for its steps). Returns at
  // once, with `ran` false, when a round is already running or another
  // sender (this process or another on the same folder) holds the sender
  // lock. Holds no record lock while it waits for the server.
  RoundResult send(QvClient& client, const LogTime& log_time, const StillCurrent& still_current = {});

  // Sends `entry` at once through the same steps as a round, under this
  // folder's sender lock (waiting at most `lock_wait`) and recorded in the
  // file before its first request; its point is the ticket as the window
  // showed it, so a colleague's change since holds it as in a round. With
  // `may_wait` what cannot go out stays queued; without it, it is dropped and
  // the error returned. A lost answer stays
  // recorded for the next round (checking), never to be sent again by hand.
  DirectResult send_now(QvClient& client, const LogTime& log_time, New entry, bool may_wait,
                        std::chrono::milliseconds lock_wait, const StillCurrent& still_current = {});

  // Whether the server accepted this entry's change, or its hours, during this run.
  bool applied(const EntryKey& key) const;
  bool hours_logged(const EntryKey& key) const;

  // Set while a round runs.
  std::atomic<bool> busy{false};

  // See `k_resend_after`; tests shorten it. Set before the first round.
  std::chrono::milliseconds resend_after = k_resend_after;

 private:
  friend class detail::Sender;
  fs::path m_dir;
  mutable std::mutex m_applied_mutex;
  std::set<EntryKey> m_applied;       // guarded by m_applied_mutex; never shrinks
  std::set<EntryKey> m_hours_logged;  // guarded by m_applied_mutex; never shrinks
};

}  // namespace qv_core::outbox
