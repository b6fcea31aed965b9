/*
 * Changes marks in the locked store and saves it before the lock is released; only then is the
 * window told through a snapshot. Noted marks also live in the shared file, and `accept` keeps the
 * two in step by choosing which is written first. Pins are the exception: they go to their own
 * set, and no save or snapshot follows.
 */
#include "commands/mark_commands.hpp"

#include <chrono>
#include <set>
#include <utility>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "state/command_context.hpp"
#include "state/poll.hpp"
#include "state/server_commands.hpp"
#include "state/snapshot.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::commands {

namespace {

namespace model = qv_core::model;
using Id = std::uint64_t;

auto logger() { return qv_core::log::get("qv_tray_lib::commands"); }

// The stored ticket, for the shared file's clean-up of stale entries.
qv_core::accepted::StoredTicket stored_in(const store::StoreData& store) {
  // The lambda keeps a reference to the store, so it may be used only while the caller still holds
  // the lock. A ticket that is not stored gives a null pointer.
  return [&store](Id id) -> const model::Issue* {
    auto it = store.issues.find(id);
    return it == store.issues.end() ? nullptr : &it->second.issue;
  };
}

}  // namespace

std::expected<void, std::string> accept(app::AppState& state, Id id, Noted noted) {
  auto store = state.store.lock();
  const bool on = noted == Noted::yes;
  if (!on) {
    // an unknown ticket is answered before the file is touched, so the file
    // never loses a mark the command then reports as gone
    if (!store->issues.contains(id)) return std::unexpected(gone());
    // Taking back edits the file before the store: if the edit fails, the function returns with
    // both still holding the mark.
    if (auto cleared = state.accepted.clear(id, stored_in(*store)); !cleared)
      return std::unexpected(cleared.error().text());
  }
  auto set = poll::set_accepted(*store, id, noted);
  if (!set) {
    // Only a `yes` can get here with an unknown ticket, since a `no` was checked above under the
    // same lock.
    if (set.error() == poll::AcceptError::unknown_ticket) return std::unexpected(gone());
    return std::unexpected(lang::pick("Only a comment or mention can be marked noted",
                                      "Tylko komentarz lub wzmiankę można oznaczyć jako przyjęte"));
  }
  if (on) {
    auto it = store->issues.find(id);
    // Read after `set_accepted` succeeded, so the file gets the journal number the store now
    // holds.
    const Id journal = it == store->issues.end() ? 0 : it->second.accepted_journal_id;
    if (auto written = state.accepted.set(id, journal, stored_in(*store)); !written)
      logger()->warn("writing accept #{} to the shared file: {}", id, written.error().text());
  }
  app::save_logged(state.store_path, *store);
  // Worked out after the mark changed and under the same lock. `set_accepted` redraws the tray
  // afterwards and needs the new value in place.
  state.your_move_dot = state.your_move(*store);
  return {};
}

std::expected<qv_core::json::Value, std::string> set_accepted(const app::Handle& app, Id id, Noted noted) {
  auto base = commands::base(app);
  if (!base) return std::unexpected(std::move(base.error()));
  if (auto done = accept(app.state, id, noted); !done) return std::unexpected(std::move(done.error()));
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now());
  // The lock lasts only for this statement, and the detail is then built from the copy. `accept`
  // has released its own lock by now, so the ticket can vanish in between. The answer is then
  // `gone`, although the mark was saved.
  auto copy = snapshot::detail_copy(*app.state.store.lock(), id, lang::polish(), now);
  if (!copy) return std::unexpected(gone());
  qv_core::json::Value answer = snapshot::detail(*copy, *base).to_json();
  app::refresh_tray(app);
  app::emit_snapshot(app);
  return answer;
}

std::expected<qv_core::json::Value, std::string> mark_read(const app::Handle& app, Id id) {
  // The base serves only as a gate here: without one, nothing is marked or saved.
  auto base = commands::base(app);
  if (!base) return std::unexpected(std::move(base.error()));
  {
    auto store = app.state.store.lock();
    store::mark_read(*store, id);
    app::save_logged(app.state.store_path, *store);
  }
  app::emit_snapshot(app);
  return nullptr;
}

std::expected<qv_core::json::Value, std::string> mark_all_read(const app::Handle& app) {
  auto base = commands::base(app);
  if (!base) return std::unexpected(std::move(base.error()));
  {
    auto store = app.state.store.lock();
    store::mark_all_read(*store);
    app::save_logged(app.state.store_path, *store);
  }
  app::emit_snapshot(app);
  return nullptr;
}

std::expected<qv_core::json::Value, std::string> set_pinned(const app::Handle& app, const std::vector<Id>& ids) {
  auto base = commands::base(app);
  if (!base) return std::unexpected(std::move(base.error()));
  // With ids 5 and 9 and only 5 stored, this ends false and the loop is woken. An empty list
  // leaves it true, so clearing the pins wakes nothing.
  bool all_stored = true;
  {
    auto store = app.state.store.lock();
    for (Id id : ids) all_stored = all_stored && store->issues.contains(id);
  }
  // the store's lock is gone before the pinned set's is taken
  app.state.pinned_ids.set(std::set<Id>(ids.begin(), ids.end()));
  // Comes after the pinned set was replaced, so the woken loop finds the new ids there.
  if (!all_stored) app.state.sync_wake.wake();
  return nullptr;
}

}  // namespace qv_tray_lib::commands
