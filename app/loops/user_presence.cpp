/*
 * Turns presence signals into away and back changes and wakes the loops that wait for the user.
 * on_presence and shown both go through sense, which updates the state under its locks and reports
 * the changes; idle answers the update loop's gate.
 */
#include "loops/user_presence.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace qv_tray_lib::app {

std::vector<Change> sense(AppState& state, std::span<const Signal> signals, Nanos now) {
  std::vector<Change> changes;
  {
    // Both locks span the whole batch, so signals of two callers do not mix; they are released
    // before held is locked.
    auto presence = state.presence.lock();
    auto absence = state.absence.lock();
    for (const auto& signal : signals) {
      const bool was_away = presence->away();
      presence->apply(signal);
      const bool away = presence->away();
      // Only a flip counts: a signal that leaves the user away, or present, yields no change.
      if (was_away == away) continue;
      const Change change = away ? Change::away : Change::back;
      qv_core::log::get("qv_tray_lib::app")->info("presence: {}", qv_core::presence::change_name(change));
      if (auto since = absence->on(signal, change == Change::back, now)) state.away_since.set(*since);
      changes.push_back(change);
    }
  }
  const bool back = std::ranges::find(changes, Change::back) != changes.end();
  bool waiting = false;
  {
    auto held = state.held.lock();
    if (back) held->came_back = true;
    waiting = held->time_pending || !held->list.empty();
  }
  const bool end1 = std::ranges::any_of(signals, [](const Signal& s) { return s.kind == Signal::Kind::end1; });
  if (waiting && back && !end1) state.sync_wake.wake();
  return changes;
}

void on_presence(AppState& state, Signal signal, const PresenceProbe& probe, Nanos now) {
  std::vector<Signal> batch;
  // Without a probe function the sample says 0 seconds.
  if (signal.is_end()) batch.push_back(Signal::idle(probe.idle ? probe.idle() : 0));
  batch.push_back(signal);
  const auto changes = sense(state, batch, now);
  if (std::ranges::find(changes, Change::back) != changes.end()) state.reminder_wake.wake();
  if (signal.kind == Signal::Kind::end1) {
    // the network may need a moment after the machine wakes
    qv_core::runtime::spawn([&state, settle = probe.settle] {
      // The task uses state after this call has returned, so state must outlive the settle time.
      qv_core::runtime::sleep_wall(settle);
      state.sync_wake.wake();
    });
  }
}

std::optional<Nanos> shown(AppState& state, const PresenceProbe& probe, Nanos now) {
  on_presence(state, Signal::shown(), probe, now);
  {
    auto held = state.held.lock();
    held->list.clear();
    held->since.reset();
  }
  auto away_since = state.away_since.lock();
  // Taking the value empties it, so a second call answers none until sense stores another absence.
  return std::exchange(*away_since, std::nullopt);
}

bool idle(const AppState& state, bool window_visible) { return !window_visible && !state.updating; }

}  // namespace qv_tray_lib::app
