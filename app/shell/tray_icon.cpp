/*
 * Puts one tray icon on the desktop by two routes: an item object exported on the session bus and
 * offered to a watcher, and a GtkStatusIcon when there is no bus, no watcher or a refusal. The bus
 * route is a chain of asynchronous calls, from the watcher's appearance through registration and
 * its process id to the question whether it has a host, which ends in the log line. Both routes
 * share one Impl, whose picture, tooltip and menu fields are the source that each route reads, and
 * both end in the same event callbacks. The menu has to exist before the item starts, and the
 * event callbacks have to be in place too, because the fallback can report itself settled during
 * the build. The icon can change route later as watchers come and go.
 */
#include "shell/tray_icon.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "base/log.hpp"
#include "shell/main_queue.hpp"
#include "shell/timing.hpp"

// GtkStatusIcon is the only XEmbed tray icon GTK 3 has; it is deprecated for
// the newer protocol that the item above speaks.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace qv_tray_lib::tray {

namespace {

constexpr const char* k_item_path = "/StatusNotifierItem";
constexpr const char* k_menu_path = "/MenuBar";
constexpr const char* k_watcher = "org.kde.StatusNotifierWatcher";
constexpr const char* k_item_iface = "org.kde.StatusNotifierItem";
constexpr const char* k_watcher_path = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before it runs a handler. That is why
// on_method can unpack "(ii)" without testing the signature, and why a property added here also
// needs a branch in on_property.
constexpr const char* k_item_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Casts a handler to the untyped form that g_signal_connect takes. The compiler no longer compares
// signatures after this, so each handler's parameters must match its signal by hand.
template <class F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(f);
}

// Wraps the picture as an array with one (width, height, bytes) entry. GLib copies the bytes into
// the variant, so the local argb buffer may go on return. The result is a floating reference,
// which GDBus takes over as the property's answer. The picture must be k_side square, since the
// size is written as 36 × 36 whatever the vector holds.
GVariant* pixmap_variant(const std::vector<std::uint8_t>& rgba) {
  const auto argb = argb_bytes(rgba);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", k_side, k_side, bytes);
  return g_variant_builder_end(&b);
}

std::shared_ptr<spdlog::logger> logger() { return qv_core::log::get("qv_tray_lib::tray"); }

// g_bytes_new copies the pixels and the pixbuf keeps its own reference on that copy, so the result
// doesn't depend on the vector. A row is 36 × 4 = 144 bytes. The caller owns the pixbuf and must
// unref it.
GdkPixbuf* pixbuf_of(const std::vector<std::uint8_t>& rgba) {
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, k_side, k_side, k_side * 4);
  g_bytes_unref(bytes);
  return p;
}

// The program behind a process id, as the log names it: its command's file
// name, else the kernel's short name; empty when neither can be read (another
// user's or another namespace's process).
std::string program_of(std::uint32_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
  std::string first;
  // The arguments in cmdline are separated by NUL bytes, so reading up to the first one gives the
  // command alone.
  std::getline(cmdline, first, '\0');
  // For "/usr/bin/panel" the last slash is at 8 and the name starts at 9. Without a slash rfind
  // gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  if (!first.empty()) return first.substr(first.rfind('/') + 1);
  std::ifstream comm(proc + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// GDK reports application pixels; the window code works in physical ones.
double scale_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  // Without a display or a monitor the factor is 1, which leaves the coordinates as they came.
  if (!display) return 1;
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  return m ? gdk_monitor_get_scale_factor(m) : 1;
}

}  // namespace

// Held by a shared_ptr so that post can take a weak reference to it. The GLib callbacks get a
// plain pointer instead, so whatever is registered with `this` has to be undone in the destructor.
struct Icon::Impl : std::enable_shared_from_this<Icon::Impl> {
  IconEvents events;
  std::vector<std::uint8_t> rgba;
  std::string tooltip;
  std::array<MenuItem, 2> menu;
  // Stays none until the watcher takes the item or the fallback starts, and can switch between the
  // two afterwards.
  Host host = Host::none;
  bool settled = false;  // `events.settled` was called

  // the item on the bus
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  guint owner = 0;
  guint watch = 0;
  // Set by start_item once the object is exported; it stays empty without a bus or when the export
  // failed.
  std::string name;
  std::string watcher;  // the watcher's unique bus name while it is there
  std::string watcher_named;  // how the log names the watcher, once it took the item
  // Set by the answer to the host question or by the watcher's signal, whichever comes first, and
  // cleared when the watcher vanishes.
  bool host_registered = false;  // the watcher has a host that shows its items
  guint host_signal = 0;
  // Shared by the whole chain of calls to the watcher and the bus, so one cancel ends whichever of
  // them is pending.
  GCancellable* cancel = nullptr;
  guint unshown_check = 0;  // the one look whether a tray took the icon, until it ran
  std::chrono::milliseconds unshown_wait{0};

  // the menu over D-Bus
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  // Borrowed pointers: menu_root holds the references. Index i here belongs to index i of `menu`.
  std::array<DbusmenuMenuitem*, 2> menu_items{};

  // the XEmbed fallback, made when first needed
  GtkStatusIcon* status = nullptr;
  // Made at the first popup and dropped when the labels change, so null means "build it from
  // `menu`".
  GtkWidget* status_menu = nullptr;

  // Cancelling comes first: a pending call still runs its callback later, but with a cancelled
  // error, at which the callback returns before it touches this object. The bus reference goes
  // only after the signal, watch, name and object that were registered through it.
  ~Impl() {
    if (cancel) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    if (unshown_check) g_source_remove(unshown_check);
    if (host_signal && bus) g_dbus_connection_signal_unsubscribe(bus, host_signal);
    if (watch) g_bus_unwatch_name(watch);
    if (owner) g_bus_unown_name(owner);
    if (registration && bus) g_dbus_connection_unregister_object(bus, registration);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    // The menu server or others may keep an item alive longer than this object, so the handlers
    // that carry `this` are cut before the references are dropped.
    for (DbusmenuMenuitem* i : menu_items) {
      if (i) g_signal_handlers_disconnect_by_data(i, this);
    }
    if (menu_root) g_object_unref(menu_root);
    if (menu_server) g_object_unref(menu_server);
    if (status) {
      // Disconnected before hiding, so that nothing the hiding sets off calls back into an object
      // under destruction.
      g_signal_handlers_disconnect_by_data(status, this);
      gtk_status_icon_set_visible(status, FALSE);
      g_object_unref(status);
    }
    if (status_menu) gtk_widget_destroy(status_menu);
  }

  // The callbacks in `events` may be left empty, and calling an empty std::function would throw,
  // hence the test here and in the two methods below.
  void menu_chosen(std::string_view id) {
    if (events.menu) events.menu(id);
  }

  void clicked(std::optional<Rect> at) {
    if (events.click) events.click(at);
  }

  // Several paths end here, for example the fallback first and a watcher that appears later. The
  // flag lets only the first through, and it is set before the call so that a callback that leads
  // back here does nothing.
  void tell_settled() {
    if (settled) return;
    settled = true;
    if (events.settled) events.settled();
  }

  // Broadcasts a signal of the item. The signals sent here only say that something changed, and
  // hosts then read the property again, so the field must hold the new value before this is
  // called.
  void emit(const char* signal, GVariant* args = nullptr) {
    if (!bus || !registration) {
      // The arguments arrive as a floating reference that sending would have consumed. Sinking and
      // then releasing it frees them on this path too.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    g_dbus_connection_emit_signal(bus, nullptr, k_item_path, k_item_iface, signal, args, nullptr);
  }

  // --- the item's D-Bus interface

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Each method gets its empty reply, the ignored ones included, since a caller would otherwise
    // wait until its timeout. Replying before the click is handled keeps the host from waiting for
    // what the click does.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Only the left click acts; the other buttons and the wheel are ignored.
    if (std::strcmp(method, "Activate") != 0) return;
    timing::mark("activate");
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // some hosts send (0, 0) when they do not know the point
    std::optional<Rect> at;
    // A point becomes a rectangle without size: (1900, 12) gives {1900, 12, 0, 0}. One zero
    // coordinate is still a point, so (0, 12) is passed on; only (0, 0) gives none.
    if (x != 0 || y != 0) at = Rect{double(x), double(y), 0, 0};
    self->clicked(at);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                               GError** error, gpointer data) {
    // Answers are built from the fields at each read, so a host that reads after a change signal
    // gets the new picture or tooltip without further bookkeeping.
    auto* self = static_cast<Impl*>(data);
    const std::string_view p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("brimwick-tray");
    if (p == "Title") return g_variant_new_string("Brimwick Tray");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmap_variant(self->rgba);
    if (p == "ToolTip") {
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
      // The "a(iiay)" part of the format takes the builder itself and ends it, so `empty` needs no
      // clearing. The tooltip's text goes into the title member.
      return g_variant_new("(sa(iiay)ss)", "", &empty, self->tooltip.c_str(), "");
    }
    // False tells hosts that a left click is to call Activate and not to open the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(k_menu_path);
    // GDBus requires an error to be set whenever the getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
    return nullptr;
  }

  // --- the watcher

  static void on_watcher_appeared(GDBusConnection* conn, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Stored before the call goes out. The callbacks further down the chain take an empty
    // `watcher` as the sign that it vanished while they waited.
    self->watcher = owner;
    // Sends our bus name, under which the watcher finds the object at its usual path. This runs
    // each time a watcher appears, so an icon that had fallen back to XEmbed is offered again
    // after a panel restarts.
    g_dbus_connection_call(conn, k_watcher, k_watcher_path, k_watcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel, on_registered, self);
  }

  // Settles which route holds the icon. The cancelled case is tested before `data` is used,
  // because the object behind it is already destroyed then; any other error moves the icon to the
  // fallback.
  static void on_registered(GObject* source, GAsyncResult* res, gpointer data) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (error) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the icon is gone
        g_error_free(error);
        return;
      }
      logger()->warn("tray: the StatusNotifier watcher refused the icon ({}); the icon waits for an XEmbed system tray",
                     error->message);
      g_error_free(error);
      static_cast<Impl*>(data)->use_xembed();
      return;
    }
    g_variant_unref(r);
    timing::mark("tray-registered");
    auto* self = static_cast<Impl*>(data);
    self->host = Host::item;
    // Hidden and not destroyed, so only one icon is seen and use_xembed can bring the same one
    // back if the watcher goes.
    if (self->status) gtk_status_icon_set_visible(self->status, FALSE);
    self->tell_settled();
    if (self->watcher.empty()) return;  // gone meanwhile: its vanishing was logged
    // the log line waits for who the watcher is and whether a host shows what it took
    g_dbus_connection_call(self->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", self->watcher.c_str()),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancel, on_watcher_pid, self);
  }

  // The answer of a call the log line waits for: none when it failed, and
  // `cancelled` set when the icon went meanwhile.
  static GVariant* answer_of(GObject* source, GAsyncResult* res, bool& cancelled) {
    // `cancelled` is written only on an error, so callers start it as false. They own the returned
    // variant and must release it, also when they give up early.
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (error) {
      cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
    }
    return r;
  }

  static void on_watcher_pid(GObject* source, GAsyncResult* res, gpointer data) {
    bool cancelled = false;
    GVariant* r = answer_of(source, res, cancelled);
    if (cancelled) return;
    auto* self = static_cast<Impl*>(data);
    // The watcher vanished while its process id was being asked for. Going on would fill
    // watcher_named for a watcher that is no longer there.
    if (self->watcher.empty()) {
      if (r) g_variant_unref(r);
      return;
    }
    std::string program;
    if (r) {
      guint32 pid = 0;
      g_variant_get(r, "(u)", &pid);
      g_variant_unref(r);
      program = program_of(pid);
    }
    // never the unique name (":1.2"), which says nothing to a person
    self->watcher_named = program.empty() ? std::string(k_watcher) : program;
    // Asks the unique name and not the well-known one, so the answer comes from the process that
    // was just identified even if the well-known name has changed hands.
    g_dbus_connection_call(self->bus, self->watcher.c_str(), k_watcher_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", k_watcher, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancel, on_host_answer, self);
  }

  static void on_host_answer(GObject* source, GAsyncResult* res, gpointer data) {
    bool cancelled = false;
    GVariant* r = answer_of(source, res, cancelled);
    if (cancelled) return;
    auto* self = static_cast<Impl*>(data);
    // a watcher that cannot say has no host to count on
    if (r) {
      GVariant* value = nullptr;
      g_variant_get(r, "(v)", &value);
      // "(v)" fixes only the outer shape, so the content's type is checked before it is read as a
      // boolean. The flag is only ever raised here: a host may have registered while the question
      // was under way, and an older "no" must not undo that.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value)) self->host_registered = true;
      g_variant_unref(value);
      g_variant_unref(r);
    }
    if (self->host_registered) {
      logger()->info("tray: the StatusNotifier watcher ({}) took the icon; its host shows it", self->watcher_named);
    } else {
      logger()->info("tray: the StatusNotifier watcher ({}) took the icon, but no StatusNotifier host is registered "
                     "with it to show it",
                     self->watcher_named);
    }
  }

  // A host that comes to the watcher later (a panel that starts after this program).
  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                 gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->host_registered) return;
    self->host_registered = true;
    // An empty watcher_named means the chain has not yet reached its log line. The flag alone is
    // enough then, since on_host_answer reads it and reports the host, and the log does not say
    // the same thing twice.
    if (self->host == Host::item && !self->watcher_named.empty()) {
      logger()->info("tray: a StatusNotifier host registered with the watcher ({}); it shows the icon",
                     self->watcher_named);
    }
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    // GDBus also calls this soon after the watch starts when the name has no owner, so a desktop
    // without a watcher reaches the fallback by this way too.
    auto* self = static_cast<Impl*>(data);
    self->watcher.clear();
    self->watcher_named.clear();
    self->host_registered = false;
    logger()->info("tray: no StatusNotifier watcher on the session bus; the icon waits for an XEmbed system tray");
    self->use_xembed();
  }

  // The object is exported before the name is requested and the watcher is looked for; in another
  // order a watcher could ask for properties of an object that is not there yet. Failing at the
  // bus or at the export leads straight to the fallback, within this call.
  void start_item() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      logger()->info("tray: no session bus ({}); the icon waits for an XEmbed system tray", error->message);
      g_error_free(error);
      use_xembed();
      return;
    }
    node = g_dbus_node_info_new_for_xml(k_item_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    registration = g_dbus_connection_register_object(bus, k_item_path, node->interfaces[0], &vtable, this,
                                                     nullptr, &error);
    if (!registration) {
      g_error_free(error);
      use_xembed();
      return;
    }
    // With process id 4242 this is "org.kde.StatusNotifierItem-4242-1". The suffix is fixed, so
    // the name serves one icon per process.
    name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    owner = g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                         nullptr, nullptr);
    cancel = g_cancellable_new();
    // Subscribed before the watch, so a host that registers right after the watcher appears is not
    // missed.
    host_signal = g_dbus_connection_signal_subscribe(bus, k_watcher, k_watcher, "StatusNotifierHostRegistered",
                                                     k_watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     on_host_registered, this, nullptr);
    // The two callbacks run later from the main loop, not inside this call. With a working bus the
    // build therefore returns while `host` is still none.
    watch = g_bus_watch_name_on_connection(bus, k_watcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                           on_watcher_vanished, this, nullptr);
  }

  // --- the menu

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The item is found by its address, and its index then picks the id from `menu`, so ids follow
    // a menu that was replaced after the items were made.
    for (std::size_t i = 0; i < self->menu_items.size(); ++i) {
      if (self->menu_items[i] == item) self->menu_chosen(self->menu[i].id);
    }
  }

  // The root has id 0, as dbusmenu expects, and the entries get 1 and 2. On failure the parts made
  // so far stay in the fields for the destructor to release.
  bool build_menu() {
    menu_server = dbusmenu_server_new(k_menu_path);
    menu_root = dbusmenu_menuitem_new_with_id(0);
    if (!menu_server || !menu_root) return false;
    for (std::size_t i = 0; i < menu_items.size(); ++i) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(int(i) + 1);
      if (!item) return false;
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, callback(on_item_activated), this);
      dbusmenu_menuitem_child_append(menu_root, item);
      menu_items[i] = item;
      g_object_unref(item);  // the root holds it
    }
    // Labels are set before the root is handed to the server, so the menu is never served without
    // them.
    label_menu();
    dbusmenu_server_set_root(menu_server, menu_root);
    return true;
  }

  // Copies each label because a string_view need not end in a NUL, which the C call relies on. The
  // items must already exist. The GTK menu is not relabelled but thrown away, and the next popup
  // builds it from the new texts.
  void label_menu() {
    for (std::size_t i = 0; i < menu_items.size(); ++i) {
      const std::string label(menu[i].label);
      dbusmenu_menuitem_property_set(menu_items[i], DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    }
    if (status_menu) {
      gtk_widget_destroy(status_menu);
      status_menu = nullptr;
    }
  }

  // --- the XEmbed fallback

  std::optional<Rect> status_area() const {
    GdkRectangle area{};
    if (!status || !gtk_status_icon_get_geometry(status, nullptr, &area, nullptr)) return std::nullopt;
    // The factor is that of the monitor at the icon's corner. At factor 2 an area of (960, 0) with
    // 24 × 24 becomes (1920, 0) with 48 × 48.
    const double s = scale_at(area.x, area.y);
    return Rect{area.x * s, area.y * s, area.width * s, area.height * s};
  }

  static gboolean on_status_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
    // Only the release of the left button counts; returning FALSE leaves other events to GTK,
    // which reports the menu request through "popup-menu".
    if (ev->button != 1 || ev->type != GDK_BUTTON_RELEASE) return FALSE;
    auto* self = static_cast<Impl*>(data);
    self->clicked(self->status_area());
    return TRUE;
  }

  static void on_status_embedded(GtkStatusIcon* status, GParamSpec*, gpointer) {
    // The signal comes for both directions of the change, and only the arrival in a tray is
    // logged.
    if (gtk_status_icon_is_embedded(status)) logger()->info("tray: an XEmbed system tray shows the icon");
  }

  static void on_status_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The id comes back as a C string, which works because the literals behind the menu table end
    // in a NUL.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qv-id"));
    if (id) self->menu_chosen(id);
  }

  static void on_status_popup(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->status_menu) {
      self->status_menu = gtk_menu_new();
      for (const MenuItem& m : self->menu) {
        const std::string label(m.label);
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        // ids are string literals of the menu table, alive for the program
        g_object_set_data(G_OBJECT(item), "qv-id", const_cast<char*>(m.id.data()));
        g_signal_connect(item, "activate", callback(on_status_menu_item), self);
        gtk_menu_shell_append(GTK_MENU_SHELL(self->status_menu), item);
      }
      gtk_widget_show_all(self->status_menu);
    }
    // A null event makes GTK use the one being handled at the moment.
    gtk_menu_popup_at_pointer(GTK_MENU(self->status_menu), nullptr);
  }

  // May run many times: the icon and its handlers are made once, from the current picture and
  // tooltip, and later calls only show it again. Host::xembed means the icon waits for such a
  // tray, not that one has taken it; shown() asks for that.
  void use_xembed() {
    host = Host::xembed;
    if (!status) {
      GdkPixbuf* p = pixbuf_of(rgba);
      status = gtk_status_icon_new_from_pixbuf(p);
      g_object_unref(p);
      gtk_status_icon_set_tooltip_text(status, tooltip.c_str());
      gtk_status_icon_set_title(status, "Brimwick Tray");
      g_signal_connect(status, "button-release-event", callback(on_status_release), this);
      g_signal_connect(status, "popup-menu", callback(on_status_popup), this);
      // Connected before the icon becomes visible, so that its first embedding is noticed.
      g_signal_connect(status, "notify::embedded", callback(on_status_embedded), this);
    }
    gtk_status_icon_set_visible(status, TRUE);
    tell_settled();
  }

  // --- whether anything shows the icon

  bool shown() const {
    // Being registered is not enough: a watcher without a host draws nothing, and a GtkStatusIcon
    // without a tray stays unembedded. Both cases count as not shown.
    return (host == Host::item && host_registered) ||
           (host == Host::xembed && status && gtk_status_icon_is_embedded(status));
  }

  void check_shown_after(std::chrono::milliseconds wait) {
    unshown_wait = wait;
    // The source id is kept so that the destructor can remove a check that has not run yet.
    unshown_check = g_timeout_add(static_cast<guint>(wait.count()), on_unshown_check, this);
  }

  static gboolean on_unshown_check(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The source ends with this call, so its id is forgotten first; otherwise the destructor would
    // try to remove a source that no longer exists.
    self->unshown_check = 0;
    if (!self->shown()) {
      logger()->warn(
          "tray: nothing shows the icon {:g} s after start: the desktop has no StatusNotifier host (a desktop's "
          "AppIndicator/StatusNotifier support) and no XEmbed system tray; start the program again to open its window",
          std::chrono::duration<double>(self->unshown_wait).count());
    }
    return G_SOURCE_REMOVE;
  }

  // --- changes

  void apply_picture(std::vector<std::uint8_t> pixels) {
    // The field changes before the signal, because hosts answer it by reading IconPixmap. A
    // GtkStatusIcon is updated even while hidden, so it has the right picture if the fallback
    // returns.
    rgba = std::move(pixels);
    emit("NewIcon");
    if (status) {
      GdkPixbuf* p = pixbuf_of(rgba);
      gtk_status_icon_set_from_pixbuf(status, p);
      g_object_unref(p);
    }
  }

  void apply_tooltip(std::string text) {
    // Same order as for the picture: store, signal, then the fallback icon.
    tooltip = std::move(text);
    emit("NewToolTip");
    if (status) gtk_status_icon_set_tooltip_text(status, tooltip.c_str());
  }

  void apply_menu(std::array<MenuItem, 2> items) {
    // label_menu reads `menu`, so the new entries must be in place first.
    menu = items;
    label_menu();
  }

  // Runs `f` on the main loop with this object, unless it is gone by then.
  template <class F>
  void post(F f) {
    // The queued job holds only a weak reference and so does not keep a dropped icon alive. While
    // `f` runs, the locked pointer keeps the object in place. The lambda is mutable because the
    // changes move their payload out of it.
    main_queue::run_on_main(
        [self = weak_from_this(), f = std::move(f)]() mutable {
          if (auto s = self.lock()) f(*s);
        },
        "a tray item change");
  }
};

std::expected<std::unique_ptr<Icon>, std::string> Icon::build(IconEvents events, std::vector<std::uint8_t> rgba,
                                                              std::string tooltip, std::array<MenuItem, 2> menu,
                                                              std::chrono::milliseconds unshown_wait) {
  auto impl = std::make_shared<Impl>();
  impl->events = std::move(events);
  impl->rgba = std::move(rgba);
  impl->tooltip = std::move(tooltip);
  impl->menu = menu;
  if (!impl->build_menu()) return std::unexpected("the tray menu could not be created");
  // Can call `settled` before it returns, when there is no bus or the export fails, so the fields
  // above are filled first.
  impl->start_item();
  impl->check_shown_after(unshown_wait);
  // The constructor is private, which puts it out of reach of std::make_unique.
  return std::unique_ptr<Icon>(new Icon(std::move(impl)));
}

Icon::Icon(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Icon::~Icon() = default;

void Icon::set_picture(std::vector<std::uint8_t> rgba) { m_impl->apply_picture(std::move(rgba)); }
void Icon::set_tooltip(std::string tooltip) { m_impl->apply_tooltip(std::move(tooltip)); }
void Icon::set_menu(std::array<MenuItem, 2> menu) { m_impl->apply_menu(menu); }

void Icon::post_picture(std::vector<std::uint8_t> rgba) {
  m_impl->post([p = std::move(rgba)](Impl& i) mutable { i.apply_picture(std::move(p)); });
}
void Icon::post_tooltip(std::string tooltip) {
  m_impl->post([t = std::move(tooltip)](Impl& i) mutable { i.apply_tooltip(std::move(t)); });
}
void Icon::post_menu(std::array<MenuItem, 2> menu) {
  m_impl->post([menu](Impl& i) { i.apply_menu(menu); });
}

Host Icon::host() const { return m_impl->host; }
std::string Icon::bus_name() const { return m_impl->name; }

std::optional<Rect> Icon::xembed_area() const {
  GtkStatusIcon* status = m_impl->status;
  // A fallback icon that is hidden or still waiting for a tray has no place worth reporting, so
  // this asks for embedding before it asks for the geometry.
  if (!status || !gtk_status_icon_is_embedded(status)) return std::nullopt;
  return m_impl->status_area();
}

std::vector<std::uint8_t> argb_bytes(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  // Moves alpha from the last place to the first, so red 10, green 20, blue 30, alpha 255 becomes
  // 255, 10, 20, 30. Working byte by byte gives the same order on any machine. The condition i + 3
  // < size stops before an incomplete last pixel, whose output bytes stay 0.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

}  // namespace qv_tray_lib::tray
