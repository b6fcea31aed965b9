// The user's own marks on stored tickets: read, noted (shared with the
// companion application through the "accepted" file) and pinned. No server
// request; each body first needs a bound server, takes the store's lock itself
// and must be called without it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "state/bind.hpp"
#include "state/poll.hpp"

namespace qv_tray_lib::commands {

using poll::Noted;

// Marks the ticket noted up to its newest journal (yes) or takes the mark back
// (no), in the store and in the shared file, and saves the store; the caller
// holds nothing. Fails with `gone` for a ticket the store does not hold (the
// shared file is then left alone), with "Only a comment or mention can be
// marked noted" when the ticket does not need the user for a mention or a
// comment, and with the file's own error text when taking a mark back cannot
// edit the file. A mark that cannot be written to the file is only logged.
std::expected<void, std::string> accept(app::AppState& state, std::uint64_t id, Noted noted);

// `accept`, answered with the ticket's detail after a tray redraw and a fresh
// snapshot; `gone` when the detail cannot be made afterwards.
std::expected<qv_core::json::Value, std::string> set_accepted(const app::Handle& app, std::uint64_t id, Noted noted);

// Moves the read mark of one stored ticket (an unknown id changes nothing) or
// of all of them, saves the store in every case and emits the snapshot; null.
std::expected<qv_core::json::Value, std::string> mark_read(const app::Handle& app, std::uint64_t id);
std::expected<qv_core::json::Value, std::string> mark_all_read(const app::Handle& app);

// Replaces the pinned set with `ids` (never saved: the window owns the list);
// wakes the sync loop once when one of them is not stored yet. Null.
std::expected<qv_core::json::Value, std::string> set_pinned(const app::Handle& app, const std::vector<std::uint64_t>& ids);

}  // namespace qv_tray_lib::commands
