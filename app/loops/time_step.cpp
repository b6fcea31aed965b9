// The sync round's time-logging step: the store's lock is taken only to copy
// the state and to write it back; the time entries are fetched without it, so
// a server change in between (a new generation) drops what was fetched.
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "loops/sync.hpp"
#include "state/remind.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::app {

namespace reminders = qv_core::reminders;

void remind_time(const Handle& app, QvClient& client) {
  AppState& state = app.state;
  remind::TimeCheck time;
  reminders::ReminderSettings settings;
  std::uint64_t generation = 0;
  {
    auto store = state.store.lock();
    // the generation is bumped under the store lock, so it pairs with this copy
    generation = state.server_generation.load();
    time = store->time;
    settings = store->settings.reminders;
  }
  const auto wall = std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now());
  const reminders::LocalTime now = qv_core::dates::local_zone().to_local(wall);
  const bool away = state.presence.lock()->away();
  const bool polish = lang::polish();

  auto notices = remind::check(client, time, settings, now, polish, away);
  if (!notices) {
    qv_core::log::get("qv_tray_lib::app")->warn("time reminder check failed: {}", notices.error().text());
    return;
  }
  const auto same_server = [&] { return state.server_generation.load() == generation; };
  if (!same_server()) return;
  const bool pending = away && reminders::due(now, settings, time.sent).has_value();
  state.held.lock()->time_pending = pending;
  auto store = state.store.lock();
  // the copy and the notices belong to the old server
  if (!same_server()) return;
  if (store->time != time) {
    store->time = std::move(time);
    save_logged(state.store_path, *store);
  }
  if (!store->settings.notifications) return;
  for (auto& n : *notices) show_notice(app, std::move(n.title), std::move(n.body));
}

}  // namespace qv_tray_lib::app
