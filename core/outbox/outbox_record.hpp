// The outbox file's one locked read-edit-write and the match of an entry by
// its id and queued time, shared by the queue's edits and the sender.
#pragma once

#include <type_traits>
#include <utility>

#include "base/log.hpp"
#include "base/shared.hpp"
#include "outbox/outbox.hpp"

namespace qv_core::outbox::detail {

inline auto logger() { return log::get("qv_core::outbox"); }

// Moves the damaged file to the first free copy name. The rename refuses to
// replace a file, so a copy made meanwhile by another process is never lost.
shared::Result<fs::path> move_aside(const fs::path& record);

// One locked read-edit-write: a missing file starts from the empty queue, a
// damaged one is moved aside (logged) and the edit starts from the empty
// queue, as does one that is not a file (logged, left in place); the file is
// written only when the edit changed it.
template <class F>
auto update(const fs::path& dir, F&& change) -> shared::Result<std::invoke_result_t<F&, Stored&>> {
  using R = std::invoke_result_t<F&, Stored&>;
  auto guard = shared::locked(dir, k_name);
  if (!guard) return std::unexpected(guard.error());
  const fs::path path = shared::record_path(dir, k_name);
  auto read = shared::detail::read_record<Stored>(path);
  if (!read) return std::unexpected(read.error());
  Stored record;
  if (*read && **read) {
    record = std::move(***read);
  } else if (*read && (**read).error().kind == shared::IoKind::not_a_file) {
    // nothing to keep, and only a file is ever renamed: a write replaces it
    logger()->error("the outbox did not read ({})", (**read).error().message);
  } else if (*read) {
    auto moved = move_aside(path);
    if (!moved) return std::unexpected(moved.error());
    logger()->error("the outbox did not read ({}); kept as {}", (**read).error().message, moved->string());
  }
  const Stored before = record;
  auto write = [&]() -> shared::Status {
    if (record == before) return {};
    return shared::write_record(dir, k_name, record);
  };
  if constexpr (std::is_void_v<R>) {
    change(record);
    if (auto w = write(); !w) return std::unexpected(w.error());
    return {};
  } else {
    R value = change(record);
    if (auto w = write(); !w) return std::unexpected(w.error());
    return value;
  }
}

inline auto same_entry(const EntryKey& key) {
  return [key](const Waiting& w) { return key_of(w) == key; };
}

}  // namespace qv_core::outbox::detail
