/*
 * Builds the tray icon and the popover window as one heap object and publishes it through an
 * atomic pointer. The free functions for picture, tooltip, menu and visibility go through that
 * pointer and do nothing while it is null, before set-up or after tear-down. Icon events go the
 * other way, to the popover or the quit hook.
 */
#include "tray_window.hpp"

#include <atomic>
#include <memory>

#include "desk_gtk.hpp"
#include "tray.hpp"

namespace qv_tray_lib::app {

namespace {

// Members are destroyed in reverse order, so the popover goes before the desk it was built on.
struct TrayWindow {
  TrayWindowHooks hooks;
  std::unique_ptr<tray::Icon> icon;
  std::unique_ptr<GtkDesk> desk;
  std::unique_ptr<Popover> popover;
};

WindowFlags g_flags;
// Set once at set-up, before any loop runs; read from any thread after.
std::atomic<TrayWindow*> g_tray{nullptr};

}  // namespace

std::expected<void, std::string> set_up_tray_and_window(GtkWindow* window, GtkWidget* drop_target,
                                                        TrayWindowHooks hooks) {
  auto tw = std::make_unique<TrayWindow>();
  tw->hooks = std::move(hooks);
  tw->desk = std::make_unique<GtkDesk>([window] { return window; });
  tw->popover = std::make_unique<Popover>(*tw->desk, g_flags, tw->hooks.window);
  TrayWindow* raw = tw.get();

  // The popover already exists here, so an event finds it however early it comes. The callbacks
  // hold the object's heap address, which stays the same when ownership moves to `g_tray`.
  tray::IconEvents events;
  events.menu = [raw](std::string_view id) {
    if (id == "open") {
      raw->popover->show_window();
    } else if (id == "quit") {
      if (raw->hooks.quit) raw->hooks.quit();
    }
  };
  events.click = [raw](std::optional<tray::Rect> at) { raw->popover->toggle_window(at); };
  auto icon = tray::Icon::build(std::move(events), tray::tray_rgba(false, 0), std::string(tray::k_tooltip),
                                tray::menu_items(false));
  if (!icon) return std::unexpected(icon.error());
  tw->icon = std::move(*icon);

  // Wired only after the last step that can fail, so a failed icon leaves no handlers on a
  // destroyed popover.
  if (window) wire_window(window, drop_target ? drop_target : GTK_WIDGET(window), *tw->popover);
  g_tray = tw.release();
  return {};
}

Popover* popover() {
  TrayWindow* tw = g_tray;
  return tw ? tw->popover.get() : nullptr;
}

WindowFlags& window_flags() { return g_flags; }

void refresh_tray() {
  TrayWindow* tw = g_tray;
  if (!tw || !tw->icon) return;
  const bool dot = tw->hooks.tray_dot && tw->hooks.tray_dot();
  tw->icon->post_picture(dot ? tray::tray_rgba(true, 1) : tray::tray_rgba(false, 0));
}

void set_tray_tooltip(std::string text) {
  if (TrayWindow* tw = g_tray) tw->icon->post_tooltip(std::move(text));
}

void set_tray_menu(bool polish) {
  if (TrayWindow* tw = g_tray) tw->icon->post_menu(tray::menu_items(polish));
}

void show_window() {
  if (Popover* p = popover()) p->show_window();
}

void hide_window() {
  if (Popover* p = popover()) p->hide_window();
}

// The pointer is cleared before the delete, so a second call deletes null, which does nothing.
// Pointers got from `popover()` end here.
void tear_down_tray_and_window() { delete g_tray.exchange(nullptr); }

}  // namespace qv_tray_lib::app
