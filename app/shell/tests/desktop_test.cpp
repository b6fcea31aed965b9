#include "shell/desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "base/tests/log_capture.hpp"
#include "shell/tests/desktop_bus.hpp"

namespace {

using namespace qv_tray_lib::desktop;
using qv_test::Bus;
using qv_test::Child;
using qv_test::spin_until;

constexpr const char* k_notifications = "org.freedesktop.Notifications";

// The arguments of the last notice the mock daemon on `bus` was given, once it
// has one; empty when none came.
std::string notify_args(Bus& bus) {
  std::string out;
  spin_until([&] {
    for (const auto& [method, args] : qv_test::mock_calls(bus, k_notifications, "/org/freedesktop/Notifications")) {
      if (method == "Notify") out = args;
    }
    return !out.empty();
  });
  return out;
}

TEST(Desktop, notification_reaches_the_daemon_with_title_and_body) {
  QV_NEED_DESKTOP();
  Bus bus;
  Child daemon({qv_test::k_python, "-m", "dbusmock", "--session", "-t", "notification_daemon"});
  ASSERT_TRUE(daemon.started()) << daemon.error();
  ASSERT_TRUE(bus.wait_for_owner(k_notifications));

  auto notifier = make_notifier("Brimwick Tray");
  // from a worker, as the sync round does; it must come back at once
  std::thread([&] { notifier->show_notice("Fix the login page", "Anna assigned it to you"); }).join();
  const std::string args = notify_args(bus);
  ASSERT_FALSE(args.empty());
  // app name, replaces id, icon, summary, body, ...
  EXPECT_EQ(args.rfind("'Brimwick Tray' 0 '' 'Fix the login page' 'Anna assigned it to you'", 0), 0u) << args;
}

// Ticket subjects and names come from the server or the companion application:
// a daemon that reads markup in a body must show them as the text they are.
TEST(Desktop, a_body_is_shown_as_plain_text_also_by_a_daemon_that_reads_markup) {
  QV_NEED_DESKTOP();
  struct Case {
    const char* caps;
    const char* body;
  };
  const Case cases[] = {
      {"body body-markup", "'Ops &amp; &lt;i&gt;Support&lt;/i&gt;'"},
      {"body", "'Ops & <i>Support</i>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    Bus bus;
    const std::string caps = std::string(R"({"capabilities": ")") + c.caps + R"("})";
    Child daemon({qv_test::k_python, "-m", "dbusmock", "--session", "-t", "notification_daemon", "-p", caps});
    ASSERT_TRUE(daemon.started()) << daemon.error();
    ASSERT_TRUE(bus.wait_for_owner(k_notifications));
    auto notifier = make_notifier("Brimwick Tray");
    notifier->show_notice("Fix <b>login</b> & more", "Ops & <i>Support</i>");
    const std::string args = notify_args(bus);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.rfind(std::string("'Brimwick Tray' 0 '' 'Fix <b>login</b> & more' ") + c.body, 0), 0u) << args;
  }
}

TEST(Desktop, notification_without_a_daemon_is_dropped) {
  QV_NEED_DESKTOP();
  Bus bus;
  ASSERT_FALSE(bus.has_owner(k_notifications));
  auto notifier = make_notifier("Brimwick Tray");
  notifier->show_notice("title", "body");
  qv_test::spin_for(std::chrono::milliseconds(300));  // nothing to see, and no crash or hang
}

// A notification daemon that answers what it shows after `argv[2]` ms (never
// when negative), showing what `argv[3]` lists, and refuses each notice when
// `argv[4]` says "refuse"; each call goes to a line of `argv[1]`, a notice as
// "Notify <summary>".
constexpr const char* k_slow_daemon = R"py(
import sys
from gi.repository import Gio, GLib
node = Gio.DBusNodeInfo.new_for_xml('''<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
<arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/></method>
</interface></node>''')
calls, delay, caps, refuse = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4] == 'refuse'
held = []
def called(conn, sender, path, iface, method, args, invocation):
    with open(calls, 'a') as f:
        f.write(method + (' ' + args[3] if method == 'Notify' else '') + '\n')
    if method == 'GetCapabilities':
        if delay < 0:
            held.append(invocation)
            return
        def answer():
            invocation.return_value(GLib.Variant('(as)', (caps,)))
            return False
        GLib.timeout_add(delay, answer)
    elif refuse:
        invocation.return_dbus_error('org.freedesktop.Notifications.Error.Refused', 'not now')
    else:
        invocation.return_value(GLib.Variant('(u)', (1,)))
def acquired(conn, name):
    conn.register_object('/org/freedesktop/Notifications', node.interfaces[0], called, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.Notifications', Gio.BusNameOwnerFlags.NONE, acquired,
                 None, None)
GLib.MainLoop().run()
)py";

TEST(Desktop, a_daemon_that_never_answers_holds_up_neither_the_loop_nor_the_caller) {
  QV_NEED_DESKTOP();
  Bus bus;
  qv_test::TempDir dir;
  const auto calls = dir / "calls";
  Child daemon({qv_test::k_python, "-c", k_slow_daemon, calls.string(), "-1", "body", "accept"});
  ASSERT_TRUE(daemon.started()) << daemon.error();
  ASSERT_TRUE(bus.wait_for_owner(k_notifications));

  auto notifier = make_notifier("Brimwick Tray");
  // from the main thread, where the sync round's notices end up
  const auto start = std::chrono::steady_clock::now();
  notifier->show_notice("Fix the login page", "Anna assigned it to you");
  notifier->show_notice("Fix the logout page", "Bob assigned it to you");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // the loop keeps turning: no iteration waits for the daemon
  auto longest = std::chrono::steady_clock::duration::zero();
  ASSERT_TRUE(spin_until([&] {
    const auto before = std::chrono::steady_clock::now();
    g_main_context_iteration(nullptr, FALSE);
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
    return qv_test::read_text(calls).find("GetCapabilities") != std::string::npos;
  })) << "the daemon was never asked";
  qv_test::spin_for(std::chrono::milliseconds(300));
  EXPECT_LT(longest, std::chrono::milliseconds(250));
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// As when D-Bus starts the daemon on the first notice and it takes its time.
TEST(Desktop, a_daemon_that_answers_its_capabilities_after_8_s_gets_every_notice) {
  QV_NEED_DESKTOP();
  Bus bus;
  qv_test::TempDir dir;
  const auto calls = dir / "calls";
  Child daemon({qv_test::k_python, "-c", k_slow_daemon, calls.string(), "8000", "body", "accept"});
  ASSERT_TRUE(daemon.started()) << daemon.error();
  ASSERT_TRUE(bus.wait_for_owner(k_notifications));
  qv_test::LogCapture log;
  auto notifier = make_notifier("Brimwick Tray");
  for (const char* title : {"First", "Second", "Third"}) notifier->show_notice(title, "body");
  EXPECT_TRUE(spin_until([&] { return count_of(qv_test::read_text(calls), "Notify ") == 3; },
                         std::chrono::seconds(15)))
      << qv_test::read_text(calls) << log.text();
  for (const char* title : {"First", "Second", "Third"}) {
    EXPECT_NE(qv_test::read_text(calls).find(std::string("Notify ") + title + "\n"), std::string::npos) << title;
  }
  EXPECT_EQ(log.text().find("dropped"), std::string::npos) << log.text();
}

TEST(Desktop, every_dropped_notice_is_logged_with_why) {
  QV_NEED_DESKTOP();
  struct Case {
    const char* what;
    std::vector<std::string> daemon;  // the slow daemon's arguments after the calls file; none: no daemon
    int shown;
    std::vector<std::pair<std::string, std::size_t>> lines;  // a text of the log, how often
  };
  const Case cases[] = {
      {"no daemon", {}, 2, {{"2 notices dropped: the notification service did not answer", 1}}},
      {"a daemon that never says what it shows", {"-1", "body", "accept"}, 2,
       {{"2 notices dropped: the notification service did not answer", 1}}},
      {"a daemon that refuses each notice", {"0", "body", "refuse"}, 2,
       {{"1 notice dropped: the notification service refused it", 2}}},
      {"more notices than may wait", {"-1", "body", "accept"}, 66,
       {{"1 notice dropped: 64 already wait for the notification service to answer", 2},
        {"64 notices dropped: the notification service did not answer", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bus bus;
    qv_test::TempDir dir;
    std::optional<Child> daemon;
    if (!c.daemon.empty()) {
      std::vector<std::string> argv = {qv_test::k_python, "-c", k_slow_daemon, (dir / "calls").string()};
      argv.insert(argv.end(), c.daemon.begin(), c.daemon.end());
      daemon.emplace(argv);
      ASSERT_TRUE(daemon->started()) << daemon->error();
      ASSERT_TRUE(bus.wait_for_owner(k_notifications));
    } else {
      ASSERT_TRUE(spin_until([&] { return !bus.has_owner(k_notifications); }));
    }
    qv_test::LogCapture log;
    auto notifier = make_notifier("Brimwick Tray", std::chrono::milliseconds(500));
    for (int i = 0; i < c.shown; ++i) notifier->show_notice("title " + std::to_string(i), "body");
    const auto logged = [&] {
      const std::string text = log.text();
      return std::ranges::all_of(c.lines, [&](const auto& l) { return count_of(text, l.first) == l.second; });
    };
    EXPECT_TRUE(spin_until(logged)) << log.text();
    qv_test::spin_for(std::chrono::milliseconds(200));  // and no more than that
    EXPECT_TRUE(logged()) << log.text();
  }
}

// The daemon's answer belongs to the daemon that gave it: one that takes the
// name later is asked again, and a body is escaped for it when it reads markup.
TEST(Desktop, a_daemon_that_replaces_another_is_asked_what_it_shows) {
  QV_NEED_DESKTOP();
  Bus bus;
  auto notifier = make_notifier("Brimwick Tray");
  const auto notice_to_daemon = [&](const char* caps) {
    const std::string props = std::string(R"({"capabilities": ")") + caps + R"("})";
    Child daemon({qv_test::k_python, "-m", "dbusmock", "--session", "-t", "notification_daemon", "-p", props});
    EXPECT_TRUE(daemon.started()) << daemon.error();
    EXPECT_TRUE(bus.wait_for_owner(k_notifications));
    qv_test::spin_for(std::chrono::milliseconds(300));  // the change of owner is seen
    notifier->show_notice("Ops", "Ops & <i>Support</i>");
    const std::string args = notify_args(bus);
    EXPECT_FALSE(args.empty());
    return args;
  };
  EXPECT_EQ(notice_to_daemon("body").rfind("'Brimwick Tray' 0 '' 'Ops' 'Ops & <i>Support</i>'", 0), 0u);
  ASSERT_TRUE(spin_until([&] { return !bus.has_owner(k_notifications); }));
  EXPECT_EQ(notice_to_daemon("body body-markup").rfind("'Brimwick Tray' 0 '' 'Ops' 'Ops &amp; &lt;i&gt;Support&lt;/i&gt;'", 0),
            0u);
}

// What GTK does at quit with the clipboard follows the hand-over: a manager
// that never answers holds up neither for long, one that answers keeps the text.
TEST(Desktop, quitting_hands_the_clipboard_over_within_two_seconds) {
  QV_NEED_DESKTOP();
  const qv_test::ClipboardLock alone;
  for (const char* mode : {"silent", "keeps"}) {
    SCOPED_TRACE(mode);
    qv_test::TempDir dir;
    const auto kept = dir / "kept";
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_TRUE(spin_until([&] { return !gdk_display_supports_clipboard_persistence(display); }));
    Child manager({qv_test::k_python, "-c", qv_test::k_clipboard_manager, mode, kept.string()});
    ASSERT_TRUE(manager.started()) << manager.error();
    ASSERT_TRUE(spin_until([&] { return gdk_display_supports_clipboard_persistence(display); }));
    // from a worker, as the copy commands do
    std::atomic<bool> copied{false};
    std::thread([&] { copied = make_clipboard()->set_text(std::string("#42 Fix the login page, ") + mode).has_value(); })
        .detach();
    ASSERT_TRUE(spin_until([&] { return copied.load(); }));

    const auto start = std::chrono::steady_clock::now();
    hand_over_clipboard(std::chrono::seconds(1));
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));  // as GTK's own shutdown does
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (std::string(mode) == "keeps") {
      EXPECT_EQ(qv_test::read_text(kept), "#42 Fix the login page, keeps");
    }
  }
}

// The manager's answer and the hand-over's time limit due in the same turn of
// the loop (the turn before is held up past both): GLib logs nothing.
TEST(Desktop, an_answer_due_with_the_time_limit_leaves_glib_quiet) {
  QV_NEED_DESKTOP();
  const qv_test::ClipboardLock alone;
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(spin_until([&] { return !gdk_display_supports_clipboard_persistence(display); }));
  Child manager({qv_test::k_python, "-c", qv_test::k_clipboard_manager, "at-once", "-"});
  ASSERT_TRUE(manager.started()) << manager.error();
  ASSERT_TRUE(spin_until([&] { return gdk_display_supports_clipboard_persistence(display); }));
  ASSERT_TRUE(make_clipboard()->set_text("#42 Fix the login page").has_value());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        gdk_display_flush(gdk_display_get_default());  // the hand-over's request is on its way
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  testing::internal::CaptureStderr();
  hand_over_clipboard(std::chrono::milliseconds(50));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
}

TEST(Desktop, clipboard_holds_the_text_when_the_call_returns) {
  QV_NEED_DESKTOP();
  const qv_test::ClipboardLock alone;
  auto clipboard = make_clipboard();
  std::atomic<bool> done{false};
  std::expected<void, std::string> set;
  // from a worker, as the copy commands do: it waits for the main loop to write
  std::thread worker([&] {
    set = clipboard->set_text("#42 Fix the login page");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "answered before the main loop wrote the text";
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(set) << set.error();
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text, "#42 Fix the login page");
  g_free(text);
}

// A handler for the "qvtest" scheme and for plain text, writing what it was given.
class FakeHandler {
 public:
  explicit FakeHandler(const std::filesystem::path& marker) {
    const auto data = std::filesystem::path(qv_test::env("XDG_DATA_HOME").value()) / "applications";
    const auto config = std::filesystem::path(qv_test::env("XDG_CONFIG_HOME").value());
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(config);
    std::ofstream(data / "qvtest.desktop") << "[Desktop Entry]\nType=Application\nName=QV test\n"
                                           << "Exec=sh -c 'echo \"$1\" >> " << marker.string() << "' sh %u\n"
                                           << "MimeType=x-scheme-handler/qvtest;text/plain;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/qvtest=qvtest.desktop\ntext/plain=qvtest.desktop\n";
  }
};

bool desktop_dirs_are_private() {
  // only inside the throw-away session: never write handlers into a real home
  return qv_test::env("DESKTOP_SESSION_INNER").has_value() && qv_test::env("XDG_DATA_HOME") &&
         qv_test::env("XDG_CONFIG_HOME");
}

TEST(Desktop, opener_uses_the_registered_handler_and_fails_without_one) {
  QV_NEED_DESKTOP();
  if (!desktop_dirs_are_private()) GTEST_SKIP() << "needs the throw-away desktop session";
  qv_test::TempDir dir;
  const auto marker = dir / "opened.txt";
  FakeHandler handler(marker);
  auto opener = make_opener();

  const auto opened = opener->open_uri("qvtest://issues/42");
  ASSERT_TRUE(opened) << opened.error();
  const auto file = dir / "notes.txt";
  qv_test::write_text(file, "x");
  ASSERT_TRUE(opener->open_path(file));
  ASSERT_TRUE(spin_until([&] {
    return qv_test::read_text(marker).find("notes.txt") != std::string::npos &&
           qv_test::read_text(marker).find("qvtest://") != std::string::npos;
  }));
  EXPECT_NE(qv_test::read_text(marker).find("qvtest://issues/42\n"), std::string::npos);
  // as a path or a file: address, the handler's choice
  EXPECT_NE(qv_test::read_text(marker).find(file.string()), std::string::npos);

  const auto failed = opener->open_uri("qvnohandler://x");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

TEST(Desktop, reveal_asks_the_file_manager_for_the_file) {
  QV_NEED_DESKTOP();
  Bus bus;
  constexpr const char* k_fm = "org.freedesktop.FileManager1";
  Child fm({qv_test::k_python, "-m", "dbusmock", "--session", k_fm, "/org/freedesktop/FileManager1", k_fm});
  ASSERT_TRUE(bus.wait_for_owner(k_fm));
  GVariant* r = bus.call(k_fm, "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Mock", "AddMethod",
                         g_variant_new("(sssss)", k_fm, "ShowItems", "ass", "", ""));
  ASSERT_TRUE(r);
  g_variant_unref(r);

  auto opener = make_opener();
  std::expected<void, std::string> result;
  // a blocking call: made off the main loop as the commands do
  std::thread([&] { result = opener->reveal("/tmp/report folder/log.txt"); }).join();
  ASSERT_TRUE(result) << result.error();
  const auto calls = qv_test::mock_calls(bus, k_fm, "/org/freedesktop/FileManager1");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "ShowItems");
  EXPECT_EQ(calls[0].second, "['file:///tmp/report%20folder/log.txt'] ''");
}

}  // namespace
