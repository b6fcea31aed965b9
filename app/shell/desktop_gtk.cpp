#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/main_queue.hpp"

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

constexpr const char* k_notices = "org.freedesktop.Notifications";
constexpr const char* k_notices_path = "/org/freedesktop/Notifications";
// How long the daemon may take to say what it can; notices wait meanwhile.
constexpr gint k_caps_timeout_ms = 5000;
// Notices kept while the daemon has not answered; more are dropped.
constexpr std::size_t k_most_waiting = 16;

// Notices over the session bus with asynchronous calls only: a slow or hung
// notification daemon never holds up the main loop. Lives on the main thread.
class Notices : public std::enable_shared_from_this<Notices> {
 public:
  explicit Notices(std::string app_name) : m_app_name(std::move(app_name)) {}

  void show(std::string title, std::string body) {
    if (m_markup) return send(title, body);
    if (m_waiting.size() < k_most_waiting) m_waiting.emplace_back(std::move(title), std::move(body));
    if (!m_asking) ask();
  }

 private:
  // Whether the daemon reads markup in a body decides how bodies are sent,
  // so the first notice asks and the notices wait for the answer.
  void ask() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      m_waiting.clear();
      return;
    }
    m_asking = true;
    g_dbus_connection_call(
        bus, k_notices, k_notices_path, k_notices, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, k_caps_timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Notices>> self(static_cast<std::shared_ptr<Notices>*>(data));
          GVariant* caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          (*self)->answered(caps);
          if (caps) g_variant_unref(caps);
        },
        new std::shared_ptr<Notices>(shared_from_this()));
    g_object_unref(bus);
  }

  void answered(GVariant* caps) {
    m_asking = false;
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    // no daemon, or one that does not answer: what waited is dropped
    if (!caps) return;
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
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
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
                             // a notice the daemon refused is dropped
                             GVariant* id = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                             if (id) g_variant_unref(id);
                           },
                           nullptr);
    g_free(shown);
    g_object_unref(bus);
  }

  std::string m_app_name;
  std::optional<bool> m_markup;  // the daemon's answer, once it gave one
  bool m_asking = false;
  std::vector<std::pair<std::string, std::string>> m_waiting;
};

class BusNotifier final : public Notifier {
 public:
  explicit BusNotifier(const std::string& app_name) : m_notices(std::make_shared<Notices>(app_name)) {}

  void show_notice(std::string title, std::string body) override {
    // on the main loop, so a sync round holding the store's lock never waits
    on_main([notices = m_notices, title = std::move(title), body = std::move(body)]() mutable {
      notices->show(std::move(title), std::move(body));
    });
  }

 private:
  std::shared_ptr<Notices> m_notices;  // shared with the calls in flight
};

class MainClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string text) override {
    // GDK is the main thread's: the check and the write run there, and the
    // caller hears back once the clipboard holds the text
    return main_queue::call_on_main([text = std::move(text)]() -> std::expected<void, std::string> {
      // GTK has no clipboard without a display, and says nothing when it fails
      if (!gdk_display_get_default()) return std::unexpected(std::string("no display holds the clipboard"));
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), gint(text.size()));
      return {};
    });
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

std::unique_ptr<Notifier> make_notifier(const std::string& app_name) { return std::make_unique<BusNotifier>(app_name); }
std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<MainClipboard>(); }
std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace qv_tray_lib::desktop
