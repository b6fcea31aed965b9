/*
 * Bridges GTK 3 and the popover code in both directions. Inward, window, settings and drag signals
 * reach the Popover through one Wiring per window, stored on the window under a key, which
 * wire_window creates and wire_drops and on_theme look up again. Outward, GtkDesk asks m_window
 * for the window on every call, so the window may come and go, and multiplies GDK's coordinates by
 * a scale factor, or divides by it in move.
 */
#include "shell/desk_gtk.hpp"

#include <cmath>
#include <cstring>

namespace qv_tray_lib::app {

namespace {

// The cast drops the handler's type, so the compiler can't check it: each handler's parameters and
// return type must match what its signal passes.
template <class F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(f);
}

Rect scaled(const GdkRectangle& r, double s) { return {r.x * s, r.y * s, r.width * s, r.height * s}; }

// Per window: the last position seen, so a resize is not taken for a move,
// and whether a file drag is over the drop target.
struct Wiring {
  Popover* popover = nullptr;
  bool placed = false;
  gint x = 0;
  gint y = 0;
  bool hovering = false;
};

// GTK sends configure events for moves and resizes alike, so only a changed x or y counts as a
// move. The first event has nothing to compare with and just records the position: (10, 10), (10,
// 10), (30, 10) reports one move, at the third.
gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  auto* w = static_cast<Wiring*>(data);
  if (w->placed && (ev->x != w->x || ev->y != w->y)) w->popover->moved();
  w->placed = true;
  w->x = ev->x;
  w->y = ev->y;
  return FALSE;
}

gboolean on_focus_out(GtkWidget* window, GdkEventFocus*, gpointer data) {
  // GTK also reports focus loss for the unmap of our own hide
  if (!gtk_widget_get_visible(window)) return FALSE;
  static_cast<Wiring*>(data)->popover->focus_lost();
  return FALSE;
}

// Connected swapped and tied to the window: the first argument is the window.
void on_theme(GObject* window, GParamSpec*, gpointer) {
  if (auto* w = static_cast<Wiring*>(g_object_get_data(window, "qv-popover-wiring"))) w->popover->theme_changed();
}

// GDK atoms are interned, so equal names give equal pointers and comparing those is enough.
bool offers_uris(GdkDragContext* ctx) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// Motion repeats while the pointer moves over the target; the hovering flag turns that into a
// single drag_entered until the drag leaves or drops.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  if (!offers_uris(ctx)) return FALSE;  // other drags are the view's own
  auto* w = static_cast<Wiring*>(data);
  if (!w->hovering) {
    w->hovering = true;
    w->popover->drag_entered();
  }
  // With no default drag handling set, the source learns that a copy is accepted only through this
  // reply.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK also emits drag-leave just before drag-drop, so the popover hears drag_left before dropped.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Wiring*>(data);
  if (!w->hovering) return;
  w->hovering = false;
  w->popover->drag_left();
}

// Only requests the data, which arrives later in on_drag_data; returning TRUE accepts the drop and
// obliges that handler to call gtk_drag_finish.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!offers_uris(ctx)) return FALSE;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                  gpointer data) {
  auto* w = static_cast<Wiring*>(data);
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(sel);
  for (gchar** u = uris; u && *u; ++u) {
    // only local files: a dragged web link is not a file to attach
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  // TRUE reports success and FALSE keeps the source from deleting its original, since the drop is
  // a copy.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  w->hovering = false;
  w->popover->dropped(paths);
}

}  // namespace

GtkDesk::GtkDesk(std::function<GtkWindow*()> window, std::function<void()> show, std::function<void()> hide)
    : m_window(std::move(window)), m_show(std::move(show)), m_hide(std::move(hide)) {}

bool GtkDesk::exists() { return m_window() != nullptr; }

// The scale is that of the monitor under the pointer: (700, 400) at scale 2 gives (1400, 800).
// Without a monitor it counts as 1.
std::optional<Pos> GtkDesk::cursor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const double s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return Pos{x * s, y * s};
}

// Right and bottom edges are exclusive, so adjoining monitors don't both claim a point: with
// bounds 0 to 1920 and 1920 to 3840, x = 1920 belongs to the second.
std::optional<Monitor> GtkDesk::monitor_at(Pos physical) {
  const auto all = monitors();
  if (!all) return std::nullopt;
  for (const Monitor& m : *all) {
    const Rect& b = m.bounds;
    if (b.x <= physical.x && physical.x < b.x + b.width && b.y <= physical.y && physical.y < b.y + b.height) {
      return m;
    }
  }
  return std::nullopt;
}

// Nothing is returned without a display, which differs from an empty list. Each monitor is scaled
// by its own factor, origin included.
std::optional<std::vector<Monitor>> GtkDesk::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  std::vector<Monitor> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    const double s = gdk_monitor_get_scale_factor(m);
    out.push_back({scaled(geometry, s), scaled(work, s), s});
  }
  return out;
}

// A visible window is measured with the window manager's frame. A hidden or unrealized one has no
// current frame, so GTK's own window size stands in, without such decorations.
std::optional<Pos> GtkDesk::outer_size() {
  GtkWindow* w = m_window();
  if (!w) return std::nullopt;
  const double s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (gdk && gtk_widget_get_visible(GTK_WIDGET(w))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return Pos{frame.width * s, frame.height * s};
  }
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(w, &width, &height);
  return Pos{width * s, height * s};
}

std::optional<double> GtkDesk::scale() {
  GtkWindow* w = m_window();
  if (!w) return std::nullopt;
  return double(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

std::optional<Pos> GtkDesk::outer_position() {
  GtkWindow* w = m_window();
  if (!w) return std::nullopt;
  const double s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(w, &x, &y);
  return Pos{x * s, y * s};
}

// GTK takes whole application pixels, so an odd physical position at scale 2 is rounded: 301 / 2 =
// 150.5 becomes 151, which is physical 302. True means the move was requested; the window manager
// may still place the window elsewhere.
bool GtkDesk::move(PhysicalPos to) {
  GtkWindow* w = m_window();
  if (!w) return false;
  const double s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  gtk_window_move(w, int(std::lround(to.x / s)), int(std::lround(to.y / s)));
  return true;
}

void GtkDesk::show() {
  if (m_show) {
    m_show();
  } else if (GtkWindow* w = m_window()) {
    gtk_widget_show(GTK_WIDGET(w));
  }
}

void GtkDesk::focus() {
  if (GtkWindow* w = m_window()) gtk_window_present_with_time(w, GDK_CURRENT_TIME);
}

void GtkDesk::hide() {
  if (m_hide) {
    m_hide();
  } else if (GtkWindow* w = m_window()) {
    gtk_widget_hide(GTK_WIDGET(w));
  }
}

bool GtkDesk::visible() {
  GtkWindow* w = m_window();
  return w && gtk_widget_get_visible(GTK_WIDGET(w));
}

bool GtkDesk::focused() {
  GtkWindow* w = m_window();
  return w && gtk_window_is_active(w);
}

void GtkDesk::keep_above(bool on) {
  if (GtkWindow* w = m_window()) gtk_window_set_keep_above(w, on);
}

// Call once per window: storing a second Wiring under the same key would free the one the first
// handlers still use.
void wire_window(GtkWindow* window, GtkWidget* drop_target, Popover& popover) {
  auto* w = new Wiring{&popover};
  // the wiring lives as long as the window
  g_object_set_data_full(G_OBJECT(window), "qv-popover-wiring", w,
                         [](gpointer data) { delete static_cast<Wiring*>(data); });
  g_signal_connect(window, "configure-event", callback(on_configure), w);
  g_signal_connect(window, "focus-out-event", callback(on_focus_out), w);
  GtkSettings* settings = gtk_settings_get_default();
  // The settings object outlives the window, so these handlers are bound to the window's lifetime
  // and go away with it.
  g_signal_connect_object(settings, "notify::gtk-theme-name", callback(on_theme), window, G_CONNECT_SWAPPED);
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme", callback(on_theme), window,
                          G_CONNECT_SWAPPED);
  // Must follow the storing of the Wiring, which wire_drops looks up.
  if (drop_target) wire_drops(window, drop_target);
}

// Does nothing for a window that was never wired. Call it once per target, or each drag signal
// would be handled twice.
void wire_drops(GtkWindow* window, GtkWidget* drop_target) {
  auto* w = static_cast<Wiring*>(g_object_get_data(G_OBJECT(window), "qv-popover-wiring"));
  if (!w) return;
  // gtk_drag_dest_set would replace an existing drop setup, so a view that already has targets
  // keeps them and just gains the URI ones.
  if (!gtk_drag_dest_get_target_list(drop_target)) {
    gtk_drag_dest_set(drop_target, GtkDestDefaults(0), nullptr, 0, GDK_ACTION_COPY);
  }
  gtk_drag_dest_add_uri_targets(drop_target);
  g_signal_connect(drop_target, "drag-motion", callback(on_drag_motion), w);
  g_signal_connect(drop_target, "drag-leave", callback(on_drag_leave), w);
  g_signal_connect(drop_target, "drag-drop", callback(on_drag_drop), w);
  g_signal_connect(drop_target, "drag-data-received", callback(on_drag_data), w);
}

// Runs f once on the default main loop. The heap copy is freed by the source's destroy notify,
// after the run or if the source is removed earlier. The delay must not be negative, as it is cast
// to unsigned.
void after_on_main(std::chrono::milliseconds delay, std::function<void()> f) {
  auto* job = new std::function<void()>(std::move(f));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qv_tray_lib::app
