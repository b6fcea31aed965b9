// Test helpers for the desktop: mock D-Bus services (python3-dbusmock),
// helper programs such as an XEmbed tray, and D-Bus calls made from a
// connection of the test's own while the main loop keeps running (the code
// under test answers on that same loop).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/tests/test_support.hpp"

namespace qv_test {

// True when a display and a session bus are there and GTK starts; skips the
// test otherwise (fails when the runner said the services must be there).
#define QV_NEED_DESKTOP()                                                                 \
  do {                                                                                    \
    if (!qv_test::desktop_ready()) {                                                      \
      if (qv_test::services_required()) FAIL() << "no display or session bus";          \
      GTEST_SKIP() << "no display or session bus";                                       \
    }                                                                                     \
  } while (0)

// A session bus of this test process alone: test programs run side by side in
// one desktop session, and a mock watcher or notification daemon of one must
// not be seen by another. Ended when the process exits.
class PrivateBus {
 public:
  PrivateBus() {
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &m_pid, nullptr, &out, nullptr, &error)) {
      g_error_free(error);
      return;
    }
    std::string address;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') address += c;
    close(out);
    if (!address.empty()) g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    m_ok = !address.empty();
  }
  ~PrivateBus() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool ok() const { return m_ok; }

 private:
  GPid m_pid = 0;
  bool m_ok = false;
};

inline bool desktop_ready() {
  if (!env("DISPLAY") || !env("DBUS_SESSION_BUS_ADDRESS")) return false;
  static PrivateBus bus;
  static const bool ok = bus.ok() && gtk_init_check(nullptr, nullptr);
  return ok;
}

// Runs the default main context until `done` or the time-out; answers `done()`.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// A child process, ended (SIGTERM) and reaped when the object dies.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &m_pid, &error)) {
      m_error = error->message;
      g_error_free(error);
      m_pid = 0;
    }
  }
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return m_pid > 0; }
  const std::string& error() const { return m_error; }

 private:
  GPid m_pid = 0;
  std::string m_error;
};

// Runs a program to its end; answers whether it exited with 0.
inline bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gint status = -1;
  if (!g_spawn_sync(nullptr, args.data(), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr)) {
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

// A second connection to the session bus, so calls to objects of this process
// go through the bus while the main loop dispatches them.
class Bus {
 public:
  Bus() {
    GError* error = nullptr;
    m_conn = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Bus() {
    if (m_conn) g_object_unref(m_conn);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  GDBusConnection* conn() const { return m_conn; }

  // Calls a method and waits for its answer while the main loop runs. Takes
  // `args` (floating). Answers the reply (owned by the caller) or nullptr;
  // `error_text` gets the error's message.
  GVariant* call(const char* name, const char* path, const char* iface, const char* method, GVariant* args,
                 std::string* error_text = nullptr) {
    struct Wait {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } wait;
    g_dbus_connection_call(
        m_conn, name, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          GError* e = nullptr;
          w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
          if (e) {
            w->error = e->message;
            g_error_free(e);
          }
          w->done = true;
        },
        &wait);
    spin_until([&] { return wait.done; }, std::chrono::milliseconds(6000));
    if (error_text) *error_text = wait.error;
    return wait.reply;
  }

  // The value of a property, or nullptr.
  GVariant* property(const char* name, const char* path, const char* iface, const char* prop) {
    GVariant* r = call(name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, prop));
    if (!r) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    g_variant_unref(r);
    return inner;
  }

  bool has_owner(const char* name) {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", name));
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }

  bool wait_for_owner(const char* name) {
    return spin_until([&] { return has_owner(name); }, std::chrono::milliseconds(10000));
  }

 private:
  GDBusConnection* m_conn = nullptr;
};

// The calls a dbusmock object recorded: method names with their arguments as text.
inline std::vector<std::pair<std::string, std::string>> mock_calls(Bus& bus, const char* name, const char* path) {
  std::vector<std::pair<std::string, std::string>> out;
  GVariant* r = bus.call(name, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr);
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(tsav))", &it);
  guint64 when = 0;
  const char* method = nullptr;
  GVariantIter* args = nullptr;
  while (g_variant_iter_loop(it, "(t&sav)", &when, &method, &args)) {
    std::string text;
    GVariant* a = nullptr;
    while (g_variant_iter_loop(args, "v", &a)) {
      gchar* printed = g_variant_print(a, FALSE);
      if (!text.empty()) text += " ";
      text += printed;
      g_free(printed);
    }
    out.emplace_back(method, text);
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

// The display's clipboard is one for every process on it. A test that writes it
// and reads it back holds this lock, so that a copy made by a test running
// beside it never comes in between.
class ClipboardLock {
 public:
  ClipboardLock() {
    const char* display = std::getenv("DISPLAY");
    const auto path =
        std::filesystem::temp_directory_path() / ("qv-test-clipboard" + std::string(display ? display : "") + ".lock");
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
  }
  ~ClipboardLock() {
    if (m_fd >= 0) close(m_fd);
  }
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;

 private:
  int m_fd = -1;
};

inline const char* k_python = "/usr/bin/python3";  // Debian's, with python3-dbusmock

// A clipboard manager on the display: "silent" takes the manager's selection
// and never answers; "keeps" takes what the clipboard holds when asked to
// keep it, into the file `argv[2]`; "at-once" answers at once, taking nothing.
inline constexpr const char* k_clipboard_manager = R"py(
import sys, time
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gtk, Gdk
manager = Gdk.Atom.intern('CLIPBOARD_MANAGER', False)
w = Gtk.Invisible()
w.realize()
if sys.argv[1] == 'keeps':
    def keep(widget, event):
        text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
        with open(sys.argv[2], 'w') as f:
            f.write(text or '')
        Gdk.selection_send_notify_for_display(widget.get_display(), event.requestor, event.selection, event.target,
                                              event.property, event.time)
        return True
    w.connect('selection-request-event', keep)
if sys.argv[1] == 'at-once':
    def answer(widget, event):
        Gdk.selection_send_notify_for_display(widget.get_display(), event.requestor, event.selection, event.target,
                                              event.property, event.time)
        widget.get_display().flush()
        return True
    w.connect('selection-request-event', answer)
Gtk.selection_owner_set(w, manager, Gdk.CURRENT_TIME)
Gdk.Display.get_default().flush()
if sys.argv[1] == 'silent':
    time.sleep(3600)
Gtk.main()
)py";

}  // namespace qv_test
