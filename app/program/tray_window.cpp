/*
 * Ties the tray icon to the popover and gives the rest of the program one global way to reach
 * both. Set-up builds the desk, the popover and the icon, wires the window and then publishes them
 * through `g_tray`; until then the functions that go through it do nothing or answer null. Clicks
 * and menu choices go from the icon to the popover, whose hooks lead back to the application
 * state. Spots of the desk widget are saved under the store's lock, with a request counter
 * deciding which save counts.
 */
#include "program/tray_window.hpp"

#include <atomic>
#include <chrono>
#include <memory>

#include "base/dates.hpp"
#include "commands/feedback_commands.hpp"
#include "loops/user_presence.hpp"
#include "shell/desk_gtk.hpp"
#include "shell/main_queue.hpp"
#include "shell/tray.hpp"

namespace qv_tray_lib::app {

namespace {

// The order of the members matters: `popover` uses `*desk`, and members are destroyed last to
// first, so the popover goes before the desk.
struct TrayWindow {
  GtkWindow* window = nullptr;
  TrayWindowHooks hooks;
  std::unique_ptr<tray::Icon> icon;
  std::unique_ptr<GtkDesk> desk;
  std::unique_ptr<Popover> popover;
};

// The number of the newest save request, shared by pooled and direct saves.
std::atomic<std::uint64_t> g_save_requests{0};
// Set once at set-up, before any loop runs; read from any thread after.
std::atomic<TrayWindow*> g_tray{nullptr};

}  // namespace

std::expected<void, std::string> set_up_tray_and_window(GtkWindow* window, GtkWidget* drop_target,
                                                        WindowFlags flags, TrayWindowHooks hooks) {
  auto tw = std::make_unique<TrayWindow>();
  tw->window = window;
  tw->hooks = std::move(hooks);
  tw->desk = std::make_unique<GtkDesk>([window] { return window; });
  tw->popover = std::make_unique<Popover>(*tw->desk, flags, tw->hooks.window);
  // The icon's handlers keep this plain pointer. It stays valid after `release()` below, as the
  // object itself does not move.
  TrayWindow* raw = tw.get();

  tray::IconEvents events;
  events.menu = [raw](std::string_view id) {
    if (id == "open") {
      raw->popover->show_window();
    } else if (id == "quit") {
      if (raw->hooks.quit) raw->hooks.quit();
    }
  };
  events.click = [raw](std::optional<tray::Rect> at) { raw->popover->toggle_window(at); };
  events.settled = raw->hooks.tray_settled;
  auto icon = tray::Icon::build(std::move(events), tray::tray_rgba(false, 0), std::string(tray::k_tooltip),
                                tray::menu_items(false));
  // On failure `tw` frees everything built so far; the window is not wired yet and `g_tray` is
  // unchanged.
  if (!icon) return std::unexpected(icon.error());
  tw->icon = std::move(*icon);

  if (window) wire_window(window, drop_target, *tw->popover);
  g_tray = tw.release();
  return {};
}

std::expected<void, std::string> install_tray_and_window(GtkWindow* window, AppState& state,
                                                         std::function<void(std::string, json::Value)> emit,
                                                         std::function<void()> quit,
                                                         std::function<void()> tray_settled) {
  TrayWindowHooks hooks = state_hooks(state, std::move(emit), std::move(quit));
  hooks.tray_settled = std::move(tray_settled);
  auto ok = set_up_tray_and_window(window, nullptr, state_flags(state), std::move(hooks));
  if (!ok) return ok;
  // Copies the spot out, so the lock is dropped at the end of this statement and is not held while
  // the widget is put back.
  const auto saved = state.store.lock()->widget;
  if (window && saved) popover()->restore_widget(saved->x, saved->y);
  return {};
}

void accept_drops(GtkWidget* target) {
  TrayWindow* tw = g_tray;
  if (tw && tw->window) wire_drops(tw->window, target);
}

Popover* popover() {
  TrayWindow* tw = g_tray;
  return tw ? tw->popover.get() : nullptr;
}

WindowFlags state_flags(AppState& state) {
  return {state.widget_mode, state.updating, state.hidden_at_ms, state.widget_moves};
}

namespace {

// The request number is compared after the lock is taken, because newer requests may arrive during
// the wait. If requests 1, 2 and 3 all wait, the counter stands at 3: 1 and 2 return without
// writing and 3 is stored, in whatever order they get the lock.
void save_spot(AppState& state, std::optional<Pos> spot, std::uint64_t request) {
  auto store = state.store.lock();
  // a later request is queued or done: its spot is the one to keep
  if (g_save_requests != request) return;
  std::optional<Pos> stored;
  if (store->widget) stored = Pos{store->widget->x, store->widget->y};
  // An unchanged spot leaves the file untouched.
  if (!widget_differs(stored, spot)) return;
  store->widget = spot ? std::optional<store::Widget>(store::Widget{spot->x, spot->y}) : std::nullopt;
  save_logged(state.store_path, *store);
}

}  // namespace

void save_widget_spot(AppState& state, std::optional<Pos> spot) {
  // Numbered here and not in the task, so the order of the calls counts and not the order in which
  // the pool runs them. The task refers to `state`, which must outlive it.
  const std::uint64_t request = ++g_save_requests;
  qv_core::runtime::spawn([&state, spot, request] { save_spot(state, spot, request); });
}

// Takes a number from the same counter, so it also overrides pooled saves still waiting from
// earlier calls.
void save_widget_spot_now(AppState& state, std::optional<Pos> spot) { save_spot(state, spot, ++g_save_requests); }

// The hooks hold `state` by reference, so it must live as long as they do.
TrayWindowHooks state_hooks(AppState& state, std::function<void(std::string, json::Value)> emit,
                            std::function<void()> quit) {
  TrayWindowHooks h;
  h.tray_dot = [&state] {
    const auto now = qv_core::runtime::clock().now();
    return state.tray_dot({now, qv_core::dates::local_offset(now)});
  };
  h.quit = std::move(quit);
  h.window.emit = std::move(emit);
  h.window.shown = [&state](qv_core::runtime::WallTime now) { return shown(state, PresenceProbe{}, now); };
  h.window.last_round_ms = [&state] { return state.last_round_ms.load(); };
  h.window.wake_sync = [&state] { state.sync_wake.wake(); };
  h.window.save_widget = [&state](std::optional<Pos> spot) { save_widget_spot(state, spot); };
  h.window.add_files = [&state](const std::vector<std::string>& paths) {
    auto added = commands::add_dropped_files(state, paths);
    return DropResult{std::move(added.files), std::move(added.errors)};
  };
  h.window.refresh_tray = [] { refresh_tray(); };
  h.window.after = after_on_main;
  return h;
}

void refresh_tray() {
  TrayWindow* tw = g_tray;
  if (!tw || !tw->icon) return;
  // A missing `tray_dot` hook counts as no dot.
  const bool dot = tw->hooks.tray_dot && tw->hooks.tray_dot();
  tw->icon->post_picture(dot ? tray::tray_rgba(true, 1) : tray::tray_rgba(false, 0));
}

void set_tray_tooltip(std::string text) {
  if (TrayWindow* tw = g_tray) tw->icon->post_tooltip(std::move(text));
}

void set_tray_menu(bool polish) {
  if (TrayWindow* tw = g_tray) tw->icon->post_menu(tray::menu_items(polish));
}

// Blocks the caller until the main loop has looked, since GTK widgets may be touched only on its
// thread; no answer counts as not visible.
bool window_on_screen(GtkWindow* window) {
  return main_queue::call_on_main([window] { return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE; },
                                  "a look at the window")
      .value_or(false);
}

void show_window() {
  if (Popover* p = popover()) p->show_window();
}

void hide_window() {
  if (Popover* p = popover()) p->hide_window();
}

// Clears the global before deleting, so later calls find null; a second tear-down deletes null,
// which does nothing.
void tear_down_tray_and_window() { delete g_tray.exchange(nullptr); }

}  // namespace qv_tray_lib::app
