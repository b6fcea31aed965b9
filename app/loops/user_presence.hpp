// Presence in the application: observations folded into the state's away
// flags, long absences kept for the window, and the loops woken when the user
// comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/presence.hpp"
#include "base/runtime.hpp"
#include "state/app.hpp"

namespace qv_tray_lib::app {

using qv_core::presence::Change;
using qv_core::presence::Signal;

// What the caller of `on_presence` knows of the platform.
struct PresenceProbe {
  std::function<std::uint64_t()> idle = qv_core::presence::other::idle_secs;  // idle seconds
  qv_core::runtime::Duration settle = std::chrono::seconds(5);  // wall time before the late sync wake
};

// Folds `signals`, in order, into the state's away flags; each change is
// logged ("presence: Away", "presence: Back"), a return after a long absence
// keeps its start for the window, and a return marks `Held.came_back`. When
// the user came back while notices or a time-logging notice wait, the sync
// loop is woken, unless an end of condition 1 is among the signals (that one
// wakes it later). Answers the changes in order.
std::vector<Change> sense(AppState& state, std::span<const Signal> signals, Nanos now);

// Feeds one signal: an end of a condition comes with a fresh idle sample
// first. A return wakes the reminder loop; an end of condition 1 wakes the
// sync loop `probe.settle` of wall time later, whatever changed.
void on_presence(AppState& state, Signal signal, const PresenceProbe& probe, Nanos now);

// The popover was shown: the user is here, held notices are dropped unshown
// (the user is looking at the window), and the start of a long absence not yet
// reported is answered once.
std::optional<Nanos> shown(AppState& state, const PresenceProbe& probe, Nanos now);

// Whether an update may be installed now without disturbing the user: the
// window is not visible (a failed query counts as not visible) and no form is
// open.
bool idle(const AppState& state, bool window_visible);

}  // namespace qv_tray_lib::app
