// The running program's tray icon "main" and window "main" together: the
// icon's clicks and menu drive the popover, and the rest of the program
// reaches both through the functions below. Set up once on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/popover.hpp"
#include "shell/tray_icon.hpp"
#include "state/app.hpp"

namespace qv_tray_lib::app {

struct TrayWindowHooks {
  // Whether the icon shows the red dot now (asked on every refresh, from any thread).
  std::function<bool()> tray_dot;
  // Ends the program with exit status 0.
  std::function<void()> quit;
  // The icon reached a tray (see `tray::IconEvents::settled`); may be empty.
  std::function<void()> tray_settled;
  WindowHooks window;
};

// Builds the icon (plain picture, tooltip "Brimwick Tray", the English menu)
// and wires the window's events when there is a window, with file drags on
// `drop_target` when given. Fails only when the icon or its menu cannot be
// created.
std::expected<void, std::string> set_up_tray_and_window(GtkWindow* window, GtkWidget* drop_target,
                                                        WindowFlags flags, TrayWindowHooks hooks);

// The hooks and flags of the running program: the state's dot, presence,
// last round, sync wake-up and store; `emit` sends to the page, `quit` ends
// the program. `state` outlives the process's tray.
WindowFlags state_flags(AppState& state);
TrayWindowHooks state_hooks(AppState& state, std::function<void(std::string, json::Value)> emit,
                            std::function<void()> quit);

// Saves `spot` as the store's widget spot when it differs (none removes it).
// Runs on the worker pool; of saves asked for in a row, the last one wins.
void save_widget_spot(AppState& state, std::optional<Pos> spot);
// The same on the calling thread (not the main one: it waits for the store);
// returns once saved, or once a later request took over.
void save_widget_spot_now(AppState& state, std::optional<Pos> spot);

// The set-up step's tray and window: the icon, the window's events, and the
// desk widget put back at its saved spot, all following the application state.
// `window` may be null (no window "main"); its web view comes later and takes
// file drags through `accept_drops`. `tray_settled` is called once the icon
// reached a tray. Fails as `set_up_tray_and_window`.
std::expected<void, std::string> install_tray_and_window(GtkWindow* window, AppState& state,
                                                         std::function<void(std::string, json::Value)> emit,
                                                         std::function<void()> quit,
                                                         std::function<void()> tray_settled);

// File drags on `target` (the web view that fills the window "main") reach
// the popover. Nothing happens before set-up or without a window.
void accept_drops(GtkWidget* target);

// The popover of the window "main"; nullptr before set-up.
Popover* popover();

// Redraws the icon's picture with or without the dot. Any thread; nothing
// happens before set-up.
void refresh_tray();
// Any thread; nothing happens before set-up.
void set_tray_tooltip(std::string text);
void set_tray_menu(bool polish);

// Whether `window` is on screen, asked of the main loop from any thread; once
// the loop has ended it counts as not visible.
bool window_on_screen(GtkWindow* window);

// The window operations for the rest of the program (main thread).
void show_window();
void hide_window();

// Tears the icon and the popover down (tests; destroy the window first, its
// event handlers use the popover).
void tear_down_tray_and_window();

}  // namespace qv_tray_lib::app
