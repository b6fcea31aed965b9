#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/desktop.hpp"
#include "shell/main_queue.hpp"

namespace qv_tray_lib::desktop {

namespace {

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

constexpr const char* k_notices = "org.freedesktop.Notifications";
constexpr const char* k_notices_path = "/org/freedesktop/Notifications";
// Notices kept while the daemon has not answered; more are dropped, and said so.
constexpr std::size_t k_most_waiting = 64;

std::shared_ptr<spdlog::logger> logger() { return qv_core::log::get("qv_tray_lib::desktop"); }

void dropped(std::size_t count, std::string_view why) {
  logger()->warn("{} {} dropped: {}", count, count == 1 ? "notice" : "notices", why);
}

// Notices over the session bus with asynchronous calls only: a slow or hung
// notification daemon never holds up the main loop. Lives on the main thread.
class Notices : public std::enable_shared_from_this<Notices> {
 public:
  Notices(std::string app_name, std::chrono::milliseconds caps_wait)
      : m_app_name(std::move(app_name)), m_caps_wait(caps_wait) {}
  ~Notices() {
    if (m_watch) g_bus_unwatch_name(m_watch);
  }
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  void show(std::string title, std::string body) {
    watch();
    if (m_markup) return send(title, body);
    if (m_waiting.size() >= k_most_waiting) {
      return dropped(1, fmt::format("{} already wait for the notification service to answer", k_most_waiting));
    }
    m_waiting.emplace_back(std::move(title), std::move(body));
    if (!m_asking) ask();
  }

 private:
  // Another daemon that takes the name may read markup where the last did
  // not: its answer is asked for again with the next notice.
  void watch() {
    if (m_watch) return;
    m_watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, k_notices, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
          auto self = static_cast<std::weak_ptr<Notices>*>(data)->lock();
          if (!self) return;
          if (!self->m_owner.empty() && self->m_owner != owner) self->m_markup.reset();
          self->m_owner = owner;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto self = static_cast<std::weak_ptr<Notices>*>(data)->lock();
          if (!self) return;
          if (!self->m_owner.empty()) self->m_markup.reset();
          self->m_owner.clear();
        },
        new std::weak_ptr<Notices>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Notices>*>(data); });
  }

  // Whether the daemon reads markup in a body decides how bodies are sent,
  // so the first notice asks and the notices wait for the answer. A daemon
  // that D-Bus starts on the first call may take many seconds to answer.
  void ask() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      dropped(m_waiting.size(), "no session bus: " + take_message(error));
      m_waiting.clear();
      return;
    }
    m_asking = true;
    g_dbus_connection_call(
        bus, k_notices, k_notices_path, k_notices, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(m_caps_wait.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Notices>> self(static_cast<std::shared_ptr<Notices>*>(data));
          GError* failure = nullptr;
          GVariant* caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
          (*self)->answered(caps, failure);
          if (caps) g_variant_unref(caps);
        },
        new std::shared_ptr<Notices>(shared_from_this()));
    g_object_unref(bus);
  }

  void answered(GVariant* caps, GError* error) {
    m_asking = false;
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    if (!caps) {
      // no daemon, or one that does not answer in time
      return dropped(waiting.size(), "the notification service did not answer: " + take_message(error));
    }
    GVariantIter* it = nullptr;
    const gchar* cap = nullptr;
    bool markup = false;
    g_variant_get(caps, "(as)", &it);
    while (g_variant_iter_next(it, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(it);
    m_markup = markup;
    for (const auto& [title, body] : waiting) send(title, body);
  }

  void send(const std::string& title, const std::string& body) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return dropped(1, "no session bus: " + take_message(error));
    // ticket subjects and names are plain text: a daemon that reads markup
    // would take their "<" and "&" for tags; the title is never markup
    gchar* shown = *m_markup ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, k_notices, k_notices_path, k_notices, "Notify",
                           g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0U, "", title.c_str(), shown, &actions,
                                         &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer) {
                             GError* refused = nullptr;
                             GVariant* id = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &refused);
                             if (id) return g_variant_unref(id);
                             dropped(1, "the notification service refused it: " + take_message(refused));
                           },
                           nullptr);
    g_free(shown);
    g_object_unref(bus);
  }

  std::string m_app_name;
  std::chrono::milliseconds m_caps_wait;
  std::optional<bool> m_markup;  // the current daemon's answer, once it gave one
  bool m_asking = false;
  std::vector<std::pair<std::string, std::string>> m_waiting;
  guint m_watch = 0;     // the watch on the daemon's name, from the first notice on
  std::string m_owner;   // the daemon's unique name, once seen
};

class BusNotifier final : public Notifier {
 public:
  BusNotifier(const std::string& app_name, std::chrono::milliseconds caps_wait)
      : m_notices(std::make_shared<Notices>(app_name, caps_wait)) {}

  void show_notice(std::string title, std::string body) override {
    // on the main loop, so a sync round holding the store's lock never waits
    main_queue::run_on_main([notices = m_notices, title = std::move(title), body = std::move(body)]() mutable {
      notices->show(std::move(title), std::move(body));
    }, "a notice");
  }

 private:
  std::shared_ptr<Notices> m_notices;  // shared with the calls in flight
};

class MainClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string text) override {
    // GDK is the main thread's: the check and the write run there, and the
    // caller hears back once the clipboard holds the text
    auto done = main_queue::call_on_main(
        [text = std::move(text)]() -> std::expected<void, std::string> {
          // GTK has no clipboard without a display, and says nothing when it fails
          if (!gdk_display_get_default()) return std::unexpected(std::string("no display holds the clipboard"));
          gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), gint(text.size()));
          return {};
        },
        "a copy to the clipboard");
    if (!done) return std::unexpected(std::string("the program is quitting"));
    return *done;
  }
};

// How the manager's answer to the hand-over comes back.
struct HandOver {
  GMainLoop* loop = nullptr;
  bool answered = false;
};

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      return std::unexpected(take_message(error));
    }
    return {};
  }

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string text = uri;
    g_free(uri);
    return open_uri(text);
  }

  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    const gchar* uris[] = {uri, nullptr};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = nullptr;
    if (bus) {
      reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                          "org.freedesktop.FileManager1", "ShowItems",
                                          g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                          5000, nullptr, &error);
      g_object_unref(bus);
    }
    g_free(uri);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
    if (error) g_error_free(error);
    return open_path(path.parent_path());
  }
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(const std::string& app_name, std::chrono::milliseconds caps_wait) {
  return std::make_unique<BusNotifier>(app_name, caps_wait);
}
std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<MainClipboard>(); }
std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

void hand_over_clipboard(std::chrono::milliseconds limit) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD)) return;  // not ours
  if (gdk_display_supports_clipboard_persistence(display)) {
    // the manager's SAVE_TARGETS protocol as GTK speaks it, with our own time limit
    GtkWidget* requestor = gtk_invisible_new();
    gtk_widget_realize(requestor);
    HandOver wait{g_main_loop_new(nullptr, FALSE), false};
    const gulong handler = g_signal_connect(
        requestor, "selection-notify-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventSelection* event, gpointer data) -> gboolean {
          auto* w = static_cast<HandOver*>(data);
          if (event->selection != gdk_atom_intern_static_string("CLIPBOARD_MANAGER")) return FALSE;
          w->answered = true;
          g_main_loop_quit(w->loop);
          return TRUE;
        }),
        &wait);
    // a source we hold rather than an id: the answer and the limit may come in
    // the same turn of the loop, and the limit's source is gone by then
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<HandOver*>(data)->loop);
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(timer, nullptr);
    gdk_display_store_clipboard(display, gtk_widget_get_window(requestor), GDK_CURRENT_TIME, nullptr, 0);
    g_main_loop_run(wait.loop);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (!wait.answered) logger()->warn("the clipboard manager did not take the copied text within {} ms", limit.count());
    g_signal_handler_disconnect(requestor, handler);
    gtk_widget_destroy(requestor);
    g_main_loop_unref(wait.loop);
  }
  // what the manager took it holds on; GTK has nothing left to store
  gtk_clipboard_clear(clipboard);
}

}  // namespace qv_tray_lib::desktop
