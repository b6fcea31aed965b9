// What the command bodies reach of the running program's window and tray.
#include "commands/commands.hpp"
#include "program/tray_window.hpp"
#include "shell/main_queue.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::commands {

Desktop program_desktop(GtkApplication* app, app::AppState& state) {
  Desktop d;
  d.hide_window = [] { app::hide_window(); };
  // a task body: the window is the main thread's, so the change runs there;
  // the store is saved here, off the window's thread
  d.set_widget = [&state](bool on) {
    const auto spot = main_queue::call_on_main(
        [on]() -> std::optional<std::optional<app::Pos>> {
          app::Popover* p = app::popover();
          if (!p || !p->set_widget(on)) return std::nullopt;
          return p->widget_spot();
        },
        "a desk-mode change");
    if (!spot || !*spot) return false;
    app::save_widget_spot_now(state, **spot);
    return true;
  };
  d.quit = [app] { g_application_quit(G_APPLICATION(app)); };
  d.set_tray_tooltip = [](std::string text) { app::set_tray_tooltip(std::move(text)); };
  d.rebuild_tray_menu = []() -> std::expected<void, std::string> {
    app::set_tray_menu(lang::polish());
    return {};
  };
  d.clipboard = desktop::make_clipboard();
  d.opener = desktop::make_opener();
  return d;
}

}  // namespace qv_tray_lib::commands
