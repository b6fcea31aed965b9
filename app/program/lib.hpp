// program: start-up, the tray window that ties the icon, the window and the
// commands together, and the desktop the command bodies reach. May use
// everything.
//
// The program: start-up, the set-up step and the event loop.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "state/app.hpp"
#include "state/store.hpp"

namespace qv_tray_lib {

// Builds and runs the application; returns only by ending the process.
[[noreturn]] void run();

// The one application state, made by the set-up step. Asking for it before
// set-up made it is a broken invariant and throws std::logic_error.
app::AppState& managed_state();

namespace startup {

// What the set-up step found; the application state is built from it.
struct SetupPaths {
  std::filesystem::path store_path;  // application data directory / "store.json"
  std::filesystem::path shared_dir;  // user's data directory / shared identifier
  store::StoreData store;            // loaded, with the logins and the resolved override put in
};

struct SetupError {
  std::string message;
};

// The set-up step up to the application state: logs the migration warnings,
// resolves the paths, loads the store and the calendar and the server kind.
// Fails when the application data directory or the user's data directory is
// unknown.
std::expected<SetupPaths, SetupError> prepare(const config::AppConfig& config, const std::vector<std::string>& migration_warnings);

// Copies the data of older versions; the warnings for set-up to log.
std::vector<std::string> copy_older_data(const config::AppConfig& config);

// Asks `loops` to stop and joins them on a thread of its own; answers a
// future that is ready once all of them have ended. The loops must outlive
// the joining (the process ends first).
std::shared_future<void> stop_loops(std::span<std::jthread* const> loops);

// Ends the process with `status` once the event loop returned (the tray's
// Quit, `quit_app`, a stop signal): waits for `stopped` until `deadline` at
// the latest, then ends at once, whatever still runs: tasks in flight are
// abandoned and no static destructor runs.
[[noreturn]] void end_process(const std::shared_future<void>& stopped, int status,
                              std::chrono::steady_clock::time_point deadline);

// end_process(stop_loops(loops), status, now + grace).
[[noreturn]] void end_process(std::span<std::jthread* const> loops, int status,
                              std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

}  // namespace startup

}  // namespace qv_tray_lib
