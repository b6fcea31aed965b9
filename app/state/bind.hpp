// Following the server named by the shared "instance" file, and the queue
// snapshot sent to the window ("snapshot") or answered to `get_snapshot`.
//
// Every function here blocks its caller (a loop thread or a pool worker) and
// takes the store's lock itself: the caller must not hold it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "shell/desktop.hpp"
#include "state/app.hpp"
#include "state/snapshot.hpp"

namespace qv_tray_lib::app {

namespace json = qv_core::json;

// Sends one event with its payload to the window; any thread. A window that is
// not there drops it.
using EventSink = std::function<void(std::string event, json::Value payload)>;

// What the loops and commands reach besides the state: the window's events,
// desktop notices, the tray icon's picture, and the caches. The program builds
// one from the shell, the notifier and the tray; tests give recording fakes.
// Empty functions and a null notifier drop what they would have carried.
struct Handle {
  AppState& state;
  EventSink emit;
  desktop::Notifier* notifier = nullptr;
  std::function<void()> refresh_tray;
  std::filesystem::path attachments;  // the attachments cache; empty: none
  std::string holidays_service;       // public holidays (base address with "/api/v3")
};

// Shows one desktop notice through the handle's notifier.
void show_notice(const Handle& app, std::string title, std::string body);
// Redraws the tray icon (dot or not) through the handle.
void refresh_tray(const Handle& app);

// Makes the store follow the instance file and answers the bound server's
// address. None when no server is named (a stored server is then forgotten
// and the store saved, but only when the file says so; an unreadable file
// changes nothing), and none right after a switch to another server: the store
// was reset and saved and the sync loop woken, and the next call answers the
// new address. Sets the process-wide server flavour from the file first.
std::optional<std::string> bind(const Handle& app);

// The bound server's address and its API key; none without a server or a key.
struct Context {
  std::string base_url;
  std::string key;
};
std::optional<Context> connected(const Handle& app);
// `connected`, asked again when the first answer was none: right after a
// switch the second bind yields the new server.
std::optional<Context> connected_now(const Handle& app);

// The snapshot of the store as the window gets it: built under the store's
// lock (the caller holds it), with the current sync state, the UI language,
// the reply threshold, the bound address (`base_url`), the server kind, and
// without the waits the user stopped.
snapshot::Snapshot current_snapshot(const Handle& app, const store::StoreData& store,
                                    const std::optional<std::string>& base_url);

// Binds, then builds the snapshot and emits it as "snapshot" while the store's
// lock is held, so two snapshots never interleave with a store change.
void emit_snapshot(const Handle& app);

// Tells the window that the queued changes went with the server or user
// ("outbox-changed"); called after a reset, without the store's lock.
void outbox_cleared(const Handle& app);

// The `get_snapshot` command: binds, builds the snapshot under the store's
// lock and answers it as JSON once the lock is released; fails with the JSON
// writer's message.
std::expected<json::Value, std::string> get_snapshot(const Handle& app);

}  // namespace qv_tray_lib::app
