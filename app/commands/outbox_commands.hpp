// The window's commands over the outbox and the stopped waits: list the queued
// changes as views, release or discard one, stop and resume waiting on a
// ticket. Each body blocks its task (file work under the files' own locks) and
// takes the store's lock itself: the caller must not hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

namespace json = qv_core::json;
using Answer = std::expected<json::Value, std::string>;

// The queued changes as a JSON array of views, named with the store's look-up
// tables as they are now. An unreadable outbox gives [].
json::Value outbox(const app::Handle& app);

// Clears the hold of queued change `id` and lets its next send skip the
// conflict check; then "outbox-changed" and a wake-up of the sync loop, whose
// next good poll sends it. An id not in the queue still answers null. A file
// error answers its own text, emits nothing and wakes nothing.
// With `queued_at` (the view's "queuedAt") only the entry queued then is
// meant: a row of a queue that was cleared since names nothing.
Answer send_waiting(const app::Handle& app, std::uint64_t id, std::optional<std::string> queued_at = std::nullopt);

// Removes queued change `id`, then "outbox-changed"; as `send_waiting` for an
// unknown id and for file errors.
Answer discard_waiting(const app::Handle& app, std::uint64_t id, std::optional<std::string> queued_at = std::nullopt);

// Hides the current waiting episode of ticket `id` from the snapshot and
// emits a fresh one. Fails with the connect text without a server, with
// "who you are is not known yet", "ticket {} is not cached", "you are not
// waiting on ticket {}", or the stop's own error text.
Answer stop_waiting(const app::Handle& app, std::uint64_t id);

// Shows ticket `id`'s waits again and emits a fresh snapshot. Fails with the
// connect text without a server, or the file error's text.
Answer resume_waiting(const app::Handle& app, std::uint64_t id);

}  // namespace qv_tray_lib::commands
