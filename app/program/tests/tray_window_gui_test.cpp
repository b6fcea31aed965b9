/*
 * Runs the tray icon and its window against a live display and session bus. A mock watcher takes
 * the icon's registration, D-Bus calls play the clicks and menu choices, and the results are read
 * from the window's position, the screen's pixels, the hooks and the store file. The test thread
 * is also the main loop's thread, so it waits with `spin_for` and `spin_until`, which keep the
 * loop turning while worker threads wait for its answers. The two tests that set up the tray share
 * the program's one global tray and tear it down at their end.
 */
#include "program/tray_window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "commands/commands.hpp"
#include "shell/desk_gtk.hpp"
#include "shell/tests/desktop_bus.hpp"

namespace {

using namespace qv_tray_lib::app;
using qv_test::Bus;
using qv_test::Child;
using qv_test::spin_for;
using qv_test::spin_until;

// Used as the mock's bus name and as its interface name.
constexpr const char* k_watcher = "org.kde.StatusNotifierWatcher";
// The expected window positions below are worked out from this size.
constexpr int k_width = 400;
constexpr int k_height = 600;

// A stand-in for the program's window: undecorated, one solid colour.
GtkWindow* make_window() {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(w), k_width, k_height);
  gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  // The pixel checks look for this colour as 0x2a6f97. The style context keeps its own reference
  // to the provider, so the unref below does not take the colour away.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: #2a6f97; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(w), gtk_label_new("Brimwick Tray"));
  return GTK_WINDOW(w);
}

// The screen's pixel at (x, y) as 0xRRGGBB; saves the whole screen as PNG
// when `save_as` is given.
std::uint32_t screen_pixel(int x, int y, const std::string& save_as = {}) {
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root);
  const int h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  // 0 stands for a failed capture; it differs from the colour the tests expect, so such a check
  // fails.
  if (!shot) return 0;
  if (!save_as.empty()) gdk_pixbuf_save(shot, save_as.c_str(), "png", nullptr, nullptr);
  // Rows may be padded, so the offset goes by the rowstride and not by width times channels: with
  // 3 channels and a rowstride of 3840, the pixel (10, 2) starts at byte 2 * 3840 + 10 * 3 = 7710.
  const guchar* p = gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                    x * gdk_pixbuf_get_n_channels(shot);
  // The bytes 2a, 6f, 97 become 0x2a6f97; a fourth channel, if there is one, is left out.
  const std::uint32_t rgb = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

// Without QV_SCREENSHOT_DIR the path is empty, which `screen_pixel` takes as "save nothing".
std::string screenshot_path(const char* name) {
  const auto dir = qv_test::env("QV_SCREENSHOT_DIR");
  return dir ? *dir + "/" + name : std::string();
}

TEST(TrayWindow, clicks_on_the_item_show_the_popover_next_to_the_point_and_hide_it) {
  QV_NEED_DESKTOP();
  Bus bus;
  Child watcher({qv_test::k_python, "-m", "dbusmock", "--session", k_watcher, "/StatusNotifierWatcher", k_watcher});
  ASSERT_TRUE(bus.wait_for_owner(k_watcher));
  // The mock has to know the method before the icon is built, since the icon registers itself by
  // calling it. The five strings are the interface, the method, its input signature, its output
  // signature and the code to run, here none.
  GVariant* added = bus.call(k_watcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", "AddMethod",
                             g_variant_new("(sssss)", k_watcher, "RegisterStatusNotifierItem", "s", "", ""));
  ASSERT_TRUE(added);
  g_variant_unref(added);

  GtkWindow* window = make_window();
  std::vector<std::string> events;
  bool quit = false;
  TrayWindowHooks hooks;
  hooks.tray_dot = [] { return false; };
  hooks.quit = [&] { quit = true; };
  hooks.window.emit = [&](std::string event, qv_core::json::Value) { events.push_back(event); };
  hooks.window.after = after_on_main;
  std::atomic<bool> widget_mode{false};
  std::atomic<bool> updating{false};
  std::atomic<std::uint64_t> hidden_at_ms{0};
  std::atomic<std::uint64_t> widget_moves{0};
  ASSERT_TRUE(set_up_tray_and_window(window, nullptr, {widget_mode, updating, hidden_at_ms, widget_moves}, hooks));

  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // The clicks below need the item on the bus. For process 4321 its name is
  // org.kde.StatusNotifierItem-4321-1, and the mock's log shows string arguments in single quotes.
  ASSERT_TRUE(spin_until([&] {
    for (const auto& [method, args] : qv_test::mock_calls(bus, k_watcher, "/StatusNotifierWatcher")) {
      if (method == "RegisterStatusNotifierItem" && args == "'" + item + "'") return true;
    }
    return false;
  }));
  // A failed ASSERT in here leaves the lambda and not the test, so the test goes on to its next
  // check.
  auto activate = [&](int x, int y) {
    GVariant* r = bus.call(item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", x, y));
    ASSERT_TRUE(r);
    g_variant_unref(r);
  };
  // Waits until the window is both mapped and at the exact spot, as either may come first.
  auto shown_at = [&](int x, int y) {
    return spin_until([&] {
      gint wx = -1;
      gint wy = -1;
      gtk_window_get_position(window, &wx, &wy);
      return gtk_widget_get_mapped(GTK_WIDGET(window)) && wx == x && wy == y;
    });
  };
  // Without a window manager, X gives the focus to whatever window is under
  // the pointer when a focused window unmaps; keep the pointer in a corner.
  ASSERT_TRUE(qv_test::run({"xdotool", "mousemove", "0", "0"}));
  GdkRectangle screen{};
  // The sums below use just the width and height, so they hold for a work area that starts at (0,
  // 0).
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);

  // a top panel: the icon near the top right corner
  activate(screen.width - 70, 12);
  ASSERT_FALSE(quit);
  // The window is centred on the click until the screen's edge stops it: on a screen 1280 wide the
  // click is at 1210, centring would span 1010 to 1410, and the window is held at 1280 - 400 =
  // 880.
  ASSERT_TRUE(shown_at(screen.width - k_width, 0));
  // Mapped does not yet mean painted; the loop needs some turns to draw before the pixel is read.
  spin_for(std::chrono::milliseconds(300));
  // The point is in the window's middle column but 100 pixels down, clear of the label's text
  // halfway down the window.
  EXPECT_EQ(screen_pixel(screen.width - k_width / 2, 100, screenshot_path("popover-top.png")), 0x2a6f97u);

  // The same click on a visible window hides it.
  activate(screen.width - 70, 12);
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));

  // a bottom panel, after the 250 ms that follow a hide
  spin_for(std::chrono::milliseconds(260));
  activate(screen.width / 2, screen.height - 10);
  // Here nothing stops the centring: on 1280 x 800 the click at (640, 790) puts the window at
  // (440, 200), its lower edge on the screen's.
  ASSERT_TRUE(shown_at(screen.width / 2 - k_width / 2, screen.height - k_height));
  spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(screen_pixel(screen.width / 2, screen.height - 20, screenshot_path("popover-bottom.png")), 0x2a6f97u);

  // the menu's "open" shows it even when shown; "quit" ends the program
  GVariant* r = bus.call(item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  // The three clicks gave shown, hidden, shown; "open" adds a fourth event although the window is
  // already up, where a click would have hidden it.
  ASSERT_TRUE(spin_until([&] { return events.size() == 4; })) << ::testing::PrintToString(events);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  // Menu entry 2 is "quit"; entry 1 above was "open".
  r = bus.call(item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  ASSERT_TRUE(spin_until([&] { return quit; }));
  EXPECT_EQ(events, (std::vector<std::string>{"popover-shown", "popover-hidden", "popover-shown", "popover-shown"}));

  gtk_widget_destroy(GTK_WIDGET(window));
  tear_down_tray_and_window();
}

// The desk-mode command's window part runs on the main loop; the command
// returns, and the page hears of it, only once the spot is in the store file.
TEST(TrayWindow, desk_mode_returns_once_the_spot_is_saved) {
  QV_NEED_DESKTOP();
  qv_test::TempDir dir;
  AppState state(dir / "store.json", dir / "shared", qv_tray_lib::store::StoreData{});
  GtkWindow* window = make_window();
  TrayWindowHooks hooks;
  hooks.tray_dot = [] { return false; };
  hooks.window.after = after_on_main;
  ASSERT_TRUE(set_up_tray_and_window(window, nullptr, state_flags(state), hooks));
  gtk_window_move(window, 100, 80);
  gtk_widget_show_all(GTK_WIDGET(window));
  spin_for(std::chrono::milliseconds(200));
  auto desktop = qv_tray_lib::commands::program_desktop(nullptr, state);

  std::atomic<bool> done{false};
  bool followed = false;
  std::thread worker;
  {
    // a sync round holds the store: the spot cannot be saved yet
    auto held = state.store.lock();
    // The command gets a thread of its own because this one has to turn the main loop for it
    // meanwhile.
    worker = std::thread([&] {
      followed = desktop.set_widget(true);
      done = true;
    });
    spin_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(state.widget_mode) << "the window followed on the main loop";
    EXPECT_FALSE(done) << "returned before the spot was saved";
  }
  // The store is free again here. The wait spins before joining, so the main loop still turns if
  // the worker needs it.
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(followed);
  // Loaded from the file and not read from `state`, so it shows that the spot reached the disk.
  ASSERT_TRUE(qv_tray_lib::store::load(dir / "store.json").widget.has_value());

  worker = std::thread([&] { followed = desktop.set_widget(false); });
  // The flag changes in the main loop's part of the command. After that the join may block this
  // thread while the worker saves.
  ASSERT_TRUE(spin_until([&] { return !state.widget_mode.load(); }));
  worker.join();
  EXPECT_FALSE(qv_tray_lib::store::load(dir / "store.json").widget.has_value());

  gtk_widget_destroy(GTK_WIDGET(window));
  tear_down_tray_and_window();
}

// The update loop asks from its own thread whether the window is open; the
// main loop answers.
TEST(TrayWindow, a_loop_learns_whether_the_window_is_on_screen) {
  QV_NEED_DESKTOP();
  // No tray is set up: `window_on_screen` works on the window it is given and does not look at the
  // global tray.
  GtkWindow* window = make_window();
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    gtk_widget_set_visible(GTK_WIDGET(window), shown);
    std::atomic<bool> done{false};
    // Starts as the wrong answer, so a call that failed to set it could not pass.
    bool answer = !shown;
    std::thread loop([&] {
      answer = window_on_screen(window);
      done = true;
    });
    EXPECT_TRUE(spin_until([&] { return done.load(); }, std::chrono::milliseconds(1500))) << "no answer in time";
    loop.join();
    EXPECT_EQ(answer, shown);
  }
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace
