// The window "main" and the monitors as GTK reports them, for the popover
// code: GDK's application pixels are turned into physical ones with the
// scale factor. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/popover.hpp"

namespace qv_tray_lib::app {

class GtkDesk final : public Desk {
 public:
  // `window` answers the window "main", or nullptr while there is none.
  // `show` and `hide`, when given, replace the plain GTK calls (the shell
  // tells its page about visibility).
  explicit GtkDesk(std::function<GtkWindow*()> window, std::function<void()> show = {},
                   std::function<void()> hide = {});

  bool exists() override;
  std::optional<Pos> cursor() override;
  std::optional<Monitor> monitor_at(Pos physical) override;
  std::optional<std::vector<Monitor>> monitors() override;
  std::optional<Pos> outer_size() override;
  std::optional<double> scale() override;
  std::optional<Pos> outer_position() override;
  bool move(PhysicalPos to) override;
  void show() override;
  void focus() override;
  void hide() override;
  bool visible() override;
  bool focused() override;
  void keep_above(bool on) override;

 private:
  std::function<GtkWindow*()> m_window;
  std::function<void()> m_show;
  std::function<void()> m_hide;
};

// Connects the window's events to `popover`: moves, focus loss, the theme,
// and file drags on `drop_target` (the window or the view that fills it; none
// when null). `popover` must outlive the window.
void wire_window(GtkWindow* window, GtkWidget* drop_target, Popover& popover);
// File drags on `drop_target` for the popover of a window wired above; for a
// view made after the window.
void wire_drops(GtkWindow* window, GtkWidget* drop_target);

// A plain main-loop timer for the popover's hooks.
void after_on_main(std::chrono::milliseconds delay, std::function<void()> f);

}  // namespace qv_tray_lib::app
