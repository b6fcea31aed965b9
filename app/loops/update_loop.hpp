// The update-check loop: at start, every 21,600 seconds of wall-clock time or
// at once on `check_updates`, asks the update server for a newer signed
// version, downloads it, waits until the user is idle (or asks), installs it
// and restarts. Every status change reaches the window as "update".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "loops/self_update.hpp"
#include "state/bind.hpp"
#include "state/update_status.hpp"

namespace qv_tray_lib::app {

// What the loop is given at start.
struct UpdateLoop {
  self_update::Server server;
  std::string public_key;       // Base64 of the minisign key document
  std::string running_version;  // this program's version
  // when this program was built; none: not known (an update's signing time is then not weighed)
  std::optional<std::chrono::sys_seconds> built_at;
  std::filesystem::path exe;    // the program file an install replaces
  // Whether the window is on screen; a failed query answers false.
  std::function<bool()> window_visible;
  // Starts the installed program in place of this one; returns the failure's
  // text, or none when the restart is done (only a stand-in does that).
  std::function<std::optional<std::string>(const std::filesystem::path&)> restart;
  std::chrono::nanoseconds gate_step = std::chrono::seconds(30);
  std::chrono::nanoseconds long_wait = std::chrono::seconds(21'600);
};

// The manifest at `release::manifest_endpoint(origin, "tray")` weighed by
// `self_update::check`: up to date, a newer update, a refused package, or a
// failure's text ("{origin} is not an https origin", "the update download is
// not on {origin}", or the updater's own).
std::expected<self_update::Checked, std::string> find_update(const Handle& app, const self_update::Server& server,
                                                             const self_update::Running& running);

// Emits "update" with the status (a failed emit is dropped), then stores it.
void set_update(const Handle& app, UpdateStatus status);

// Runs passes until `stop` or a restart; see the header comment. Without an
// origin (a build with no update server) it sets "off" and ends at once.
void update_loop(const Handle& app, const UpdateLoop& loop, std::stop_token stop);

// Runs `update_loop` on a thread of its own named "update".
std::jthread start_update_loop(const Handle& app, UpdateLoop loop);

// `check_updates`: "upToDate", "failed" or "refused" become "checking" (no event) and
// wake the loop; "ready" asks for the install now and wakes the loop;
// "checking" and "off" change nothing. Answers null.
qv_core::json::Value check_updates(AppState& state);

// `update_status`: the stored status.
qv_core::json::Value update_status(AppState& state);

}  // namespace qv_tray_lib::app
