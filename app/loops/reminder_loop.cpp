/*
 * Checks ticket reminders periodically and keeps the list in memory in step with the reminder
 * store. Each pass of the loop reloads the calendar, then `remind_tickets` updates presence, shows
 * a notice if one is due and rereads the list. `remember_reminders` compares that list with the
 * remembered one and decides who has to be told. The state's locks are taken in short scopes, one
 * after the other.
 */
#include "loops/reminder_loop.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/presence.hpp"
#include "calendar/calendar.hpp"
#include "loops/ticket_notice.hpp"
#include "loops/user_presence.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::app {

namespace tr = qv_core::ticket_reminders;
using qv_core::runtime::Waited;

namespace {

auto logger() { return qv_core::log::get("qv_tray_lib::app"); }

// The check, with the store's lock held only while its facts are copied: the
// file locks it then takes may wait on the companion application, and nothing
// that needs the store should wait with them.
std::expected<std::optional<notify::Notice>, qv_core::shared::IoError> tick_notice(const Handle& app,
                                                                                   qv_core::dates::OffsetTime now,
                                                                                   bool away) {
  remind::NoticeFacts facts;
  {
    auto store = app.state.store.lock();
    facts = remind::notice_facts(*store);
  }
  return remind::ticket_notice(app.state.reminder_store, facts, now, lang::polish(), away);
}

}  // namespace

bool remember_reminders(const Handle& app, const tr::Reminders& list) {
  AppState& state = app.state;
  {
    auto remembered = state.reminders.lock();
    // Comparing and replacing under one lock means that of two callers bringing the same new list,
    // only one sees a change.
    if (*remembered == list) return false;
    *remembered = list;
  }
  {
    auto store = state.store.lock();
    const bool unknown = std::ranges::any_of(list, [&](const tr::Reminder& r) { return !store->issues.contains(r.issue_id); });
    // the next round polls the reminders' tickets too
    if (unknown) state.sync_wake.wake();
  }
  refresh_tray(app);
  return true;
}

void remind_tickets(const Handle& app) {
  AppState& state = app.state;
  const auto wall = std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now());
  const qv_core::dates::OffsetTime now = qv_core::dates::local_offset_time(wall);
  const qv_core::presence::Signal idle[] = {qv_core::presence::Signal::idle(qv_core::presence::other::idle_secs())};
  // Comes before `away` is read, so that the flag reflects this tick's idle time.
  sense(state, idle, wall);
  const bool away = state.presence.lock()->away();

  auto notice = tick_notice(app, now, away);
  // A failed check does not end the tick: the list is still reread below.
  if (!notice) {
    logger()->warn("ticket reminder check failed: {}", notice.error().text());
  } else if (*notice) {
    show_notice(app, (*notice)->title, (*notice)->body);
  }

  // Read after the check, so anything the check saved is already in the list.
  auto file = state.reminder_store.load();
  if (!file) {
    logger()->warn("reading ticket reminders failed: {}", file.error().text());
    return;
  }
  if (remember_reminders(app, file->reminders)) {
    if (app.emit) app.emit("reminders", tr::list_json(file->reminders));
  } else {
    // `remember_reminders` redraws the tray itself on a change, so this branch covers the
    // unchanged list and the tick redraws once either way.
    refresh_tray(app);
  }
}

void reminder_loop(const Handle& app, std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (app.state.reminder_wake.wait_wall(k_reminder_period, stop) == Waited::stopped) return;
    // Set before the tick, so the check works with the current calendar.
    qv_core::calendar::set(qv_core::calendar::load(app.state.shared_dir, region()));
    remind_tickets(app);
  }
}

std::jthread start_reminder_loop(const Handle& app) {
  // The thread keeps a reference to `app`, which therefore has to outlive it.
  return qv_core::runtime::start_loop("reminders", [&app](std::stop_token stop) { reminder_loop(app, stop); });
}

}  // namespace qv_tray_lib::app
