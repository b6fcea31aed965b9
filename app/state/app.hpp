// state: the one application state and what it holds: the store, the poll
// round and the queue snapshot, held notices, the caches of members and
// form choices, the server binding with the connect, link and proposal
// commands the state's tray helpers need, the log sink and the UI
// language. May use core/, config and shell.
//
// The one application state that every command, loop and handler shares, and
// application-level helpers of the tray.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dates.hpp"
#include "base/files.hpp"
#include "base/presence.hpp"
#include "base/runtime.hpp"
#include "outbox/accepted.hpp"
#include "outbox/outbox.hpp"
#include "plan/briefing.hpp"
#include "plan/learn.hpp"
#include "plan/mutes.hpp"
#include "reminders/habits.hpp"
#include "reminders/ticket_reminders.hpp"
#include "state/create_options.hpp"
#include "state/held.hpp"
#include "state/members.hpp"
#include "state/snapshot.hpp"
#include "state/store.hpp"
#include "state/update_status.hpp"

namespace qv_tray_lib::app {

namespace fs = std::filesystem;
using Id = std::uint64_t;
using qv_core::dates::Date;
using qv_core::dates::Nanos;
using qv_core::runtime::Guarded;
using qv_core::runtime::Wake;

// The user's first preferred locale as a language tag ("pl-PL", "en-US"),
// from LC_ALL, LC_MESSAGES or LANG (the first one set); none for no locale
// or the C/POSIX locale.
std::optional<std::string> preferred_locale();

// The region part of the preferred locale ("PL" for pl-PL); none without a
// locale or a locale without region.
std::optional<std::string> region();

// Built once at start-up and never replaced. Lock order: `store` first, then
// at most one of the short mutexes at a time (where a function takes several,
// it says so); `store` may be held across blocking work but never across a
// network request, and nothing waits while a short mutex is held. The shared
// data files the handles name all live in `shared_dir`.
class AppState {
 public:
  // Takes the loaded store: brings its noted marks in step with the shared
  // file, learns the norms, computes the tray's your-move flag and the time
  // of the last good round from "last_sync" (0 when absent or unreadable).
  AppState(fs::path store_path, fs::path shared_dir, store::StoreData loaded);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Makes the store follow the server at `url`. When the store held another
  // server (exact bytes), everything tied to it is reset first and the answer
  // is true; a first or the same server answers false. The store's base URL
  // becomes `url` either way. The caller holds the store's lock.
  bool adopt_server(store::StoreData& store, std::string_view url, const fs::path& attachments);

  // Forgets everything tied to the previous server: the store (settings but
  // role rules, and the widget, stay), the opened, pinned and remembered
  // tickets, the held notices, and the attachments cache at `attachments`
  // (an empty path removes nothing); bumps `server_generation`. Failures are
  // logged and the reset goes on. The caller holds the store's lock.
  void reset_server(store::StoreData& store, const fs::path& attachments);

  // The tickets polled beside the lists: pinned, opened, and those with a
  // remembered reminder, ascending, each once.
  std::set<Id> extras();

  // Whether the tray shows its dot at `now` (local offset included): the
  // user's move, a due reminder not yet seen, or a proposal to count today.
  bool tray_dot(qv_core::dates::OffsetTime now);

  // Whether a stored ticket is the user's move, not put off by today's skips.
  // The caller holds the store's lock.
  bool your_move(const store::StoreData& store);

  // The proposals counted for the tray's dot today.
  std::size_t proposal_count(Date today);

  const fs::path store_path;
  const fs::path shared_dir;

  // Held across a whole round or command, never across a network request.
  Guarded<store::StoreData> store;
  Guarded<snapshot::SyncState> sync_state{snapshot::Syncing{}};
  Wake sync_wake;
  Wake update_wake;
  Wake reminder_wake;

  Guarded<std::set<Id>> pinned_ids;
  Guarded<std::set<Id>> opened_ids;
  // The ticket reminders as last read from their file; replaced only by
  // `remember_reminders`, never held together with `store`.
  Guarded<qv_core::ticket_reminders::Reminders> reminders;
  Guarded<Held> held;
  // The update loop's last result; "checking" until the first one.
  Guarded<UpdateStatus> update_status;
  // Files waiting for the form that sends them; held for single calls only.
  Guarded<qv_core::files::Pending> pending_files;
  // The forms' project members and the users without a mail address; locks of its own.
  options::Members members;
  // The new-ticket form's projects, trackers and project details; locks of its own.
  create::CreateCache create_cache;

  Guarded<qv_core::presence::Presence> presence;
  Guarded<qv_core::presence::Absence> absence;
  // The start of the last long absence, until the window is next shown.
  Guarded<std::optional<Nanos>> away_since;
  Guarded<std::optional<qv_core::presence::other::Watch>> presence_watch;

  const qv_core::accepted::Accepted accepted;
  // The muted suggestions of the shared directory; only a path, shared freely.
  const qv_core::mutes::Mutes mutes;
  // reminders.json and habits.json in `shared_dir`.
  const qv_core::ticket_reminders::Store reminder_store;
  const qv_core::habits::Log habits;
  // briefing.json in `shared_dir`: the day plan's skips and picks.
  const qv_core::briefing::Skips skips{shared_dir};
  // The plan learner's file, "plan_learn.tray" in `shared_dir`.
  const qv_core::learn::Memory memory{shared_dir, "tray"};
  // What the last pick replaced, for `unpick_plan`; in memory only.
  Guarded<std::optional<std::pair<Id, qv_core::briefing::Unpick>>> unpick;
  // "outbox.json" beside the store file; the send round and the outbox commands share it.
  qv_core::outbox::Outbox outbox;

  // Read and written by several threads without a lock, hence atomic.
  std::atomic<std::uint64_t> server_generation{0};  // bumped by a reset and by a new API key
  std::atomic<std::uint64_t> widget_moves{0};       // the desk widget's move debounce
  std::atomic<std::uint64_t> hidden_at_ms{0};       // wall-clock ms of the window's last hide
  std::atomic<std::uint64_t> last_round_ms{0};      // wall-clock ms of the last good round
  std::atomic<bool> your_move_dot{false};
  std::atomic<bool> updating{false};     // a form is open in the window
  std::atomic<bool> install_now{false};  // install the downloaded update now
  std::atomic<bool> widget_mode{false};  // kept on the desktop
};

// Milliseconds since the Unix epoch of an RFC 3339 text; 0 when it does not
// read or lies before 1970.
std::uint64_t epoch_ms(std::string_view rfc3339);

// Saves the store; a failure is logged ("saving store failed: ...") and the
// in-memory store stays as it is.
void save_logged(const fs::path& path, const store::StoreData& store);

// Replaces the sync state. Emits nothing: callers emit the snapshot.
void set_sync(AppState& state, snapshot::SyncState sync);

// The day plan's skips in force today, when the day plan is on; empty when it
// is off (nothing is read) or the skips cannot be read.
std::vector<qv_core::briefing::Skip> put_off(const fs::path& shared_dir, bool plan);

// The attachments cache: the application's cache directory joined with
// "attachments"; an empty path when the cache directory is unknown.
fs::path attachments_dir(const std::optional<fs::path>& app_cache_dir);

// Whether the window lists a proposal of this action kind: all but
// "freeNote", "quiet", "roadmap", "readAttachment" and "relation".
bool listed_kind(std::string_view kind);

// Whether a listed proposal counts for the tray's dot today: not of a kind the
// user keeps dismissing (`quiet`), and a "logTime" one only once its day
// (`spent_on`) has come.
bool counts_today(std::string_view kind, std::optional<Date> spent_on, Date today,
                  const std::set<std::string, std::less<>>& quiet);

}  // namespace qv_tray_lib::app
