// loops: the background loops: sync with time logging and notices,
// reminders, update checks with the self-updater, and presence. May use
// core/, config, shell, state and ticket.
//
// The sync loop and one sync round: bind to the server, poll, merge into the
// store and save it, pace the notices, run the time-logging step, and send the
// window a fresh snapshot; then wait for the poll interval, a back-off, the
// pause after a rejected key, or, without a key, only for a wake-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "state/bind.hpp"
#include "state/poll.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::app {

using qv_core::qv_client::QvClient;

// The waits after a failed round: 1, 2, 4, 8 and then 15 minutes.
inline constexpr std::chrono::seconds k_backoff[] = {std::chrono::seconds(60), std::chrono::seconds(120),
                                                     std::chrono::seconds(240), std::chrono::seconds(480),
                                                     std::chrono::seconds(900)};
// The pause after the server rejected the API key.
inline constexpr std::chrono::seconds k_rejected_pause{300};
// A round is late after more than twice the poll interval.
inline constexpr std::uint64_t k_late_ms_per_minute = 120'000;

// The wait after `failures` failed rounds in a row (at least 1).
std::chrono::seconds backoff(std::uint32_t failures);
// The wait between good rounds: max(poll_minutes, 1) minutes, at most the
// longest wait the runtime can hold (about 292 years). Never overflows.
std::chrono::seconds poll_wait(std::uint32_t poll_minutes);
// Whether a round at `now_ms` is late: after a failed round, or when more than
// max(poll_minutes, 1) x 120,000 ms passed since `last_ms` (a clock set back
// never makes it late). Never overflows.
bool is_late(bool after_failure, std::uint64_t now_ms, std::uint64_t last_ms, std::uint32_t poll_minutes);

// Wall-clock milliseconds since the Unix epoch from the installed clock; 0
// before the epoch.
std::uint64_t wall_ms();

// What the loop keeps between passes.
struct LoopState {
  std::uint32_t failures = 0;            // failed rounds in a row
  bool notice_shown = false;             // the rejected-key notice was shown for `rejected_key`
  std::optional<std::string> rejected_key;
  bool woken = true;                     // the last wait ended by the wake-up (the first pass counts)
};

// How a pass ends: a wait of `duration`, or none for a wait on the wake-up alone.
struct Wait {
  std::optional<std::chrono::seconds> duration;
  bool operator==(const Wait&) const = default;
};

// One pass of the loop up to its wait: binds, runs a round when it may, sets
// the sync state, emits the snapshot where the outcome calls for it, shows the
// rejected-key notice once per rejected key, refreshes the tray. Answers the
// wait to make.
Wait pass(const Handle& app, LoopState& loop);

// The sync loop: passes and their waits (wall-clock sleeps raced against the
// state's sync wake-up) until `stop` is requested.
void run_loop(const Handle& app, std::stop_token stop);

// Runs `run_loop` on a thread of its own named "sync"; the handle's state must
// outlive the thread (stopped and joined when the handle goes).
std::jthread start_sync_loop(Handle app);

// One sync round against `client` (the bound server's). Fails only when the
// signed-in user, the look-up tables or the poll fail; everything after the
// merge is handled inside. A round whose poll overlapped a server reset or a
// key change succeeds without storing, notifying or emitting anything.
std::expected<void, poll::PollError> sync_once(const Handle& app, QvClient& client, bool after_failure);

// The round's time-logging step: checks the reminders' due kinds against the
// user's time entries, keeps the short days in the store's "time" (saved only
// when it changed), shows the due notices, and marks a notice that came due
// while the user was away. Failures are logged; never fails the round.
void remind_time(const Handle& app, QvClient& client);

}  // namespace qv_tray_lib::app
