// What the command bodies reach of the running program's window and tray.
#include <future>

#include "commands.hpp"
#include "main_queue.hpp"
#include "tray_window.hpp"
#include "ui_lang.hpp"

namespace qv_tray_lib::commands {

Desktop program_desktop(GtkApplication* app) {
  Desktop d;
  d.hide_window = [] { app::hide_window(); };
  // a task body: the window is the main thread's, so the change runs there
  // and the body waits for it
  d.set_widget = [](bool on) {
    static main_queue::GlibMainQueue main;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    main.post([on, done] {
      if (app::Popover* p = app::popover()) p->set_widget(on);
      done->set_value();
    });
    finished.wait();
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
