/*
 * Keeps the stored server in step with the one configured in the shared directory, and builds the
 * window's snapshot on top of that. bind compares the two under the store's lock and resets the
 * state on a change; connected adds the key that belongs to the address bind returns. The snapshot
 * functions call bind first, then lock the store and pass both to current_snapshot. The small
 * helpers do nothing when the handle lacks their callback.
 */
#include "state/bind.hpp"

#include "analyses/replies.hpp"
#include "base/dates.hpp"
#include "base/runtime.hpp"
#include "outbox/stopped_waits.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"

namespace qv_tray_lib::app {

namespace instance = qv_core::instance;
namespace dates = qv_core::dates;

void show_notice(const Handle& app, std::string title, std::string body) {
  if (app.notifier) app.notifier->show_notice(std::move(title), std::move(body));
}

void refresh_tray(const Handle& app) {
  if (app.refresh_tray) app.refresh_tray();
}

void outbox_cleared(const Handle& app) {
  if (app.emit) app.emit("outbox-changed", nullptr);
}

// Returns the address only when the store already followed it or had none before. The call that
// switches servers resets, saves, wakes the sync loop and returns none; the next call finds equal
// addresses and returns the new one.
std::optional<std::string> bind(const Handle& app) {
  AppState& state = app.state;
  instance::set_current(instance::kind(state.shared_dir));
  const auto url = instance::load(state.shared_dir);
  bool reset = false;
  std::optional<std::string> bound;
  {
    auto store = state.store.lock();
    if (!url) {
      // an unreadable file is not a request to forget the server
      if (store->base_url && instance::forgotten(state.shared_dir)) {
        state.reset_server(*store, app.attachments);
        save_logged(state.store_path, *store);
        reset = true;
      }
    } else if (store->base_url == *url) {
      bound = url;
    } else {
      reset = state.adopt_server(*store, *url, app.attachments);
      save_logged(state.store_path, *store);
      if (reset) {
        // woken under the lock: the loop's next round starts after it is released
        state.sync_wake.wake();
      } else {
        bound = url;
      }
    }
  }
  // the window's rows of the old server's queue are gone
  if (reset) outbox_cleared(app);
  return bound;
}

std::optional<Context> connected(const Handle& app) {
  auto url = bind(app);
  if (!url) return std::nullopt;
  auto key = qv_core::secret::get_key(*url);
  if (!key) return std::nullopt;
  return Context{std::move(*url), std::move(*key)};
}

std::optional<Context> connected_now(const Handle& app) {
  // If the first try has just switched servers it yields none, and the second finds the new
  // address already stored. A missing key is simply looked up twice.
  if (auto bound = connected(app)) return bound;
  return connected(app);
}

snapshot::Snapshot current_snapshot(const Handle& app, const store::StoreData& store,
                                    const std::optional<std::string>& base_url) {
  AppState& state = app.state;
  const auto sync = state.sync_state.get();
  const bool polish = lang::polish();
  const dates::Nanos now = std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now());
  const auto threshold = qv_core::replies::threshold(state.shared_dir, dates::local_date(now));
  auto snap = snapshot::build(store, sync, polish, now, threshold);
  // Shows the address bind returned, not the store's: right after a switch it is none, although
  // the store already holds the new one.
  snap.base_url = base_url;
  snap.server = instance::kind(state.shared_dir) ? instance::Kind::Redmine : instance::Kind::Velmo;
  // a stop file that cannot be read hides nothing: every wait shows
  const auto stopped = qv_core::stopped_waits::StoppedWaits(state.shared_dir).load();
  if (stopped) {
    std::erase_if(snap.waiting,
                  [&](const snapshot::WaitingRow& row) { return stopped->holds(row.issue_id, row.since); });
  }
  return snap;
}

void emit_snapshot(const Handle& app) {
  // bind takes the store's lock itself, so it runs before the lock below. That lock is kept while
  // emitting, so a later snapshot cannot overtake an earlier one.
  const auto url = bind(app);
  auto store = app.state.store.lock();
  auto snap = current_snapshot(app, *store, url);
  if (app.emit) app.emit("snapshot", snap.to_json());
}

std::expected<json::Value, std::string> get_snapshot(const Handle& app) {
  const auto url = bind(app);
  snapshot::Snapshot snap;
  {
    auto store = app.state.store.lock();
    snap = current_snapshot(app, *store, url);
  }
  try {
    return snap.to_json();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qv_tray_lib::app
