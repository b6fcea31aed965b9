#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <utility>

#include "desktop.hpp"

namespace qv_tray_lib::desktop {

namespace {

// Runs `f` on the main loop (at once when called there).
template <class F>
void on_main(F f) {
  auto* job = new F(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<F*>(data); });
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Whether the notification daemon reads markup in a notification's body.
bool body_takes_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) markup = markup || g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(const std::string& app_name) { notify_init(app_name.c_str()); }

  void show_notice(std::string title, std::string body) override {
    // The bus call is made on the main loop, so a sync round holding the
    // store's lock never waits for the notification daemon.
    on_main([title = std::move(title), body = std::move(body)] {
      // ticket subjects and names are plain text: a daemon that reads markup
      // would take their "<" and "&" for tags; the title is never markup
      gchar* shown = body_takes_markup() ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
      NotifyNotification* n = notify_notification_new(title.c_str(), shown, nullptr);
      g_free(shown);
      GError* error = nullptr;
      if (!notify_notification_show(n, &error) && error) g_error_free(error);
      g_object_unref(n);
    });
  }
};

class MainClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string text) override {
    // GTK has no clipboard without a display, and says nothing when it fails
    if (!gdk_display_get_default()) return std::unexpected(std::string("no display holds the clipboard"));
    on_main([text = std::move(text)] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), gint(text.size()));
    });
    return {};
  }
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

std::unique_ptr<Notifier> make_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}
std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<MainClipboard>(); }
std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace qv_tray_lib::desktop
