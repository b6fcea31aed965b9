// The reminder loop: every 30 seconds of wall-clock time, or at once when the
// user comes back, it reloads the working-time calendar, fires due ticket
// reminders as one desktop notice, keeps the remembered reminder list current,
// tells the window when it changed ("reminders") and redraws the tray icon.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "reminders/ticket_reminders.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::app {

inline constexpr std::chrono::seconds k_reminder_period{30};

// Remembers `list` as the state's reminder list. Answers false when it equals
// the remembered one (nothing else happens). Otherwise replaces it, wakes the
// sync loop when a reminder's ticket is not stored, redraws the tray icon and
// answers true. Takes the reminders' lock, then the store's, never both.
bool remember_reminders(const Handle& app, const qv_core::ticket_reminders::Reminders& list);

// One tick at the runtime clock's time: one idle observation for presence,
// the check under a copy of the store's facts (the store's lock is held only
// to copy them), the notice shown, the list read again and remembered, then
// "reminders" emitted on a change or the tray icon redrawn otherwise. Failures
// are logged as warnings; a failed reread ends the tick.
void remind_tickets(const Handle& app);

// Waits, reloads the calendar and ticks, until `stop`. The first tick comes
// one period after start.
void reminder_loop(const Handle& app, std::stop_token stop);

// Runs `reminder_loop` on a thread of its own named "reminders".
std::jthread start_reminder_loop(const Handle& app);

}  // namespace qv_tray_lib::app
