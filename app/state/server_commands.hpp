// The connect and settings screens' command bodies: binding a server with a
// key, disconnecting, the stored key's hint, and the user's settings; and
// `base`, the guard every server-bound body awaits first. Each body blocks
// its task (network, secret store, files) and takes the store's lock itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "state/bind.hpp"
#include "state/store.hpp"
#include "tracker/instance.hpp"

namespace qv_tray_lib::commands {

namespace json = qv_core::json;

// The bound server's address, or "Connect your API key first" in the UI language.
std::expected<std::string, std::string> base(const app::Handle& app);

// Checks `url` with `key` (trimmed; blank reuses the stored key for the same
// server), stores the key and the server, makes the store follow the server
// and the user (another user's data is reset, with the desk widget's spot:
// the widget mode goes off too), emits the snapshot and wakes the sync loop. Answers the signed-in user {"id", "login", "name"}, or the
// `Rejected` record; nothing is stored on a rejection before the connect step.
std::expected<json::Value, qv_core::instance::Rejected> set_api_key(const app::Handle& app, std::string_view url,
                                                                     std::string_view key);

// Blanks the key, forgets the server and its data; answers null, or the
// disconnect step's error text (then the store is left as it was).
std::expected<json::Value, std::string> change_server(const app::Handle& app);

// The stored key's last four characters, or null when no key is stored.
json::Value key_hint();

// The stored settings as JSON.
json::Value get_settings(const app::Handle& app);

// Replaces the settings (poll minutes kept in 1..60) and saves the store;
// applies launch at login when it changed; wakes the sync loop. `call` is the
// call's place in the page's order and `applied` the last one stored (guarded
// by the store's lock): a save behind a later one changes nothing. A store that
// cannot be written fails with shared::k_save_failed and logs the system's
// text; the new settings stay in
// force in memory, so the page can say they were not kept.
std::expected<void, std::string> save_settings(const app::Handle& app, store::Settings settings, std::uint64_t call, std::uint64_t& applied,
                   const std::function<void(bool on)>& apply_autostart);

}  // namespace qv_tray_lib::commands
