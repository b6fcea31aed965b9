/*
 * Runs the tray icon over the session bus against a mocked StatusNotifierItem watcher and plays
 * the part of the desktop host. The mock has to be ready before the icon is built, since building
 * starts the registration. The icon's callbacks write into a Seen, while the tests read its
 * properties, click it and open its menu by calling its bus name. What arrives later is awaited by
 * spinning, then compared with the pictures and labels that the tray library itself returns.
 */
#include "shell/tray_icon.hpp"

#include <gtest/gtest.h>

#include "base/tests/log_capture.hpp"
#include "shell/tests/desktop_bus.hpp"
#include "shell/tray.hpp"

namespace {

using namespace qv_tray_lib::tray;
using qv_test::Bus;
using qv_test::Child;
using qv_test::spin_for;
using qv_test::spin_until;

constexpr const char* k_watcher = "org.kde.StatusNotifierWatcher";
constexpr const char* k_item = "org.kde.StatusNotifierItem";
constexpr const char* k_menu = "com.canonical.dbusmenu";

// The callbacks hold a reference to this, so it has to outlive the icon: declare it before the
// icon, as the tests do.
struct Seen {
  std::vector<std::string> menu;
  std::vector<std::optional<Rect>> clicks;
  int settled = 0;
};

// The order of the lambdas is the order of the fields in IconEvents: menu id, click, settled. The
// id is copied into a string because a view need not outlast the call.
IconEvents recording(Seen& seen) {
  return {[&seen](std::string_view id) { seen.menu.emplace_back(id); },
          [&seen](std::optional<Rect> at) { seen.clicks.push_back(at); }, [&seen] { ++seen.settled; }};
}

// A failed build is recorded as a test failure and gives null, so callers assert on the result
// before using it.
std::unique_ptr<Icon> build_icon(Seen& seen, std::chrono::milliseconds unshown_wait = k_unshown_wait) {
  auto icon = Icon::build(recording(seen), tray_rgba(false, 0), "Brimwick Tray", menu_items(false), unshown_wait);
  EXPECT_TRUE(icon) << (icon ? "" : icon.error());
  return icon ? std::move(*icon) : nullptr;
}

// A StatusNotifierWatcher that accepts every item and records the calls;
// `host` is what it answers when asked whether a host shows its items.
struct MockWatcher {
  // The process starts as soon as a MockWatcher is constructed; the last three arguments are the
  // bus name, object path and interface it takes.
  Child process{{qv_test::k_python, "-m", "dbusmock", "--session", k_watcher, "/StatusNotifierWatcher", k_watcher}};
  // Waits until the name is owned, as the mock can be set up only then. Call it before building
  // the icon, which would otherwise find a watcher without its method and property.
  bool ready(Bus& bus, bool host = true) {
    if (!process.started() || !bus.wait_for_owner(k_watcher)) return false;
    // The method takes one string; the empty output signature and body make it accept the call and
    // return nothing.
    return mock(bus, "AddMethod", g_variant_new("(sssss)", k_watcher, "RegisterStatusNotifierItem", "s", "", "")) &&
           mock(bus, "AddProperty",
                g_variant_new("(ssv)", k_watcher, "IsStatusNotifierHostRegistered", g_variant_new_boolean(host)));
  }
  // A host comes to the watcher.
  bool host_arrives(Bus& bus) {
    // The property changes before the signal goes out, so a listener that reads it on the signal
    // already finds true.
    GVariant* set = bus.call(k_watcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Set",
                             g_variant_new("(ssv)", k_watcher, "IsStatusNotifierHostRegistered", g_variant_new_boolean(true)));
    if (!set) return false;
    g_variant_unref(set);
    // The signal has no arguments, but the mock still wants an array of them. g_variant_new ends
    // the builder, so it needs no clearing.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
    return mock(bus, "EmitSignal", g_variant_new("(sssav)", k_watcher, "StatusNotifierHostRegistered", "", &none));
  }

 private:
  static bool mock(Bus& bus, const char* method, GVariant* args) {
    GVariant* r = bus.call(k_watcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", method, args);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }
};

// Gives the bytes of the first picture in the property, or an empty vector if the property can't
// be read or lists no picture.
std::vector<std::uint8_t> pixmap_of(Bus& bus, const std::string& name) {
  GVariant* v = bus.property(name.c_str(), "/StatusNotifierItem", k_item, "IconPixmap");
  std::vector<std::uint8_t> out;
  if (!v) return out;
  GVariantIter* it = nullptr;
  g_variant_get(v, "a(iiay)", &it);
  gint32 w = 0;
  gint32 h = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands over the byte array as a variant with its own reference, which is released below.
  // The data pointer points into it, so the bytes are copied out first.
  if (g_variant_iter_next(it, "(ii@ay)", &w, &h, &bytes)) {
    gsize n = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    out.assign(data, data + n);
    EXPECT_EQ(w, k_side);
    EXPECT_EQ(h, k_side);
    g_variant_unref(bytes);
  }
  g_variant_iter_free(it);
  g_variant_unref(v);
  return out;
}

// ASSERT_TRUE leaves only this helper: after a failed call the test is marked as failed but goes
// on with its next line.
void call_item(Bus& bus, const std::string& name, const char* method, GVariant* args) {
  GVariant* r = bus.call(name.c_str(), "/StatusNotifierItem", k_item, method, args);
  ASSERT_TRUE(r) << method;
  g_variant_unref(r);
}

// The menu's labels by item id, through the dbusmenu layout.
std::vector<std::pair<int, std::string>> menu_layout(Bus& bus, const std::string& name) {
  std::vector<std::pair<int, std::string>> out;
  // In the dbusmenu protocol an empty list of names asks for all properties; parent 0 is the root
  // and depth -1 means every level.
  const char* all_properties[] = {nullptr};
  GVariant* r =
      bus.call(name.c_str(), "/MenuBar", k_menu, "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties));
  if (!r) return out;
  // The reply is (revision, layout) and the layout is (id, properties, children), hence the
  // indexes 1 and 2. Each child is wrapped in a variant of its own.
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* sub = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &sub);
    // "&s" borrows the text from props, so it is copied into the result before props is released.
    // An item without a label gets an empty string.
    const char* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    out.emplace_back(id, label ? label : "");
    g_variant_unref(props);
    g_variant_unref(sub);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

void menu_click(Bus& bus, const std::string& name, int id) {
  GVariant* r = bus.call(name.c_str(), "/MenuBar", k_menu, "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(r);
  g_variant_unref(r);
}

TEST(TrayIcon, item_registers_and_answers_clicks_and_menu) {
  QV_NEED_DESKTOP();
  Bus bus;
  MockWatcher watcher;
  ASSERT_TRUE(watcher.ready(bus)) << watcher.process.error();

  Seen seen;
  auto icon = build_icon(seen);
  ASSERT_TRUE(icon);
  EXPECT_EQ(seen.settled, 0) << "settled before the watcher answered";
  ASSERT_TRUE(spin_until([&] { return icon->host() == Host::item; })) << "never registered";
  // what waits on the tray hears of it once, when the watcher took the item
  EXPECT_EQ(seen.settled, 1);
  const std::string name = icon->bus_name();
  bool registered = false;
  for (const auto& [method, args] : qv_test::mock_calls(bus, k_watcher, "/StatusNotifierWatcher")) {
    // Arguments come as printed text in which a string keeps its quotes, so the name :1.7 is
    // looked for as ':1.7'.
    if (method == "RegisterStatusNotifierItem" && args == "'" + name + "'") registered = true;
  }
  EXPECT_TRUE(registered);

  // the picture follows the dot, as ARGB in network order
  EXPECT_EQ(pixmap_of(bus, name), argb_bytes(tray_rgba(false, 0)));
  icon->post_picture(tray_rgba(true, 1));
  // The picture is posted, not set at once, so the loop gets time to deliver it before it is read
  // back.
  spin_for(std::chrono::milliseconds(50));
  const auto dotted = pixmap_of(bus, name);
  ASSERT_EQ(dotted, argb_bytes(tray_rgba(true, 1)));
  // Pixel (30, 5) is in the dot: (5 * 36 + 30) * 4 = 840. Alpha comes first here, so red 255, 59,
  // 48 follows a leading 255.
  const std::size_t red = (5 * k_side + 30) * 4;
  EXPECT_EQ((std::array{dotted[red], dotted[red + 1], dotted[red + 2], dotted[red + 3]}),
            (std::array<std::uint8_t, 4>{255, 255, 59, 48}));

  GVariant* is_menu = bus.property(name.c_str(), "/StatusNotifierItem", k_item, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  // the left click carries its point; (0, 0) means the host did not know it
  call_item(bus, name, "Activate", g_variant_new("(ii)", 1210, 12));
  call_item(bus, name, "Activate", g_variant_new("(ii)", 0, 0));
  call_item(bus, name, "SecondaryActivate", g_variant_new("(ii)", 5, 5));
  call_item(bus, name, "Scroll", g_variant_new("(is)", 1, "vertical"));
  call_item(bus, name, "ContextMenu", g_variant_new("(ii)", 5, 5));
  // Only the two Activate calls count as clicks; the other three must be answered without reaching
  // the click callback.
  ASSERT_EQ(seen.clicks.size(), 2u);
  EXPECT_EQ(seen.clicks[0], (Rect{1210, 12, 0, 0}));
  EXPECT_EQ(seen.clicks[1], std::nullopt);

  // the menu: English at first, Polish after a change; items report their ids
  const std::vector<std::pair<int, std::string>> english{{1, "Open Brimwick Tray"}, {2, "Quit Brimwick Tray"}};
  EXPECT_EQ(menu_layout(bus, name), english);
  menu_click(bus, name, 1);
  menu_click(bus, name, 2);
  ASSERT_TRUE(spin_until([&] { return seen.menu.size() == 2; }));
  EXPECT_EQ(seen.menu, (std::vector<std::string>{"open", "quit"}));
  icon->post_menu(menu_items(true));
  spin_for(std::chrono::milliseconds(50));
  const std::vector<std::pair<int, std::string>> polish{{1, "Otwórz Brimwick Tray"}, {2, "Zakończ Brimwick Tray"}};
  EXPECT_EQ(menu_layout(bus, name), polish);

  GVariant* tip = bus.property(name.c_str(), "/StatusNotifierItem", k_item, "ToolTip");
  ASSERT_TRUE(tip);
  const char* title = nullptr;
  // The tooltip is (icon name, pictures, title, text), so the title is child 2. It is borrowed
  // from tip and must be checked before the release.
  g_variant_get_child(tip, 2, "&s", &title);
  EXPECT_STREQ(title, "Brimwick Tray");
  g_variant_unref(tip);
}

// The log names the watcher that took the icon by its program, never by its
// bus name (":1.2"), and says a host shows the icon only when the watcher has
// one; without one the look a moment later warns as when there is no tray at
// all, and a host that comes later is logged.
TEST(TrayIcon, the_log_names_the_watcher_and_warns_when_it_has_no_host) {
  QV_NEED_DESKTOP();
  struct Case {
    bool host;
    const char* line;
    bool warned;
  };
  const Case cases[] = {
      {true, "tray: the StatusNotifier watcher (python3) took the icon; its host shows it\n", false},
      {false,
       "tray: the StatusNotifier watcher (python3) took the icon, but no StatusNotifier host is registered with it to "
       "show it\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host ? "with a host" : "without a host");
    Bus bus;
    MockWatcher watcher;
    ASSERT_TRUE(watcher.ready(bus, c.host)) << watcher.process.error();
    // Capturing starts before the build so that the registration line can't be missed.
    qv_test::LogCapture log;
    Seen seen;
    auto icon = build_icon(seen, std::chrono::milliseconds(400));
    ASSERT_TRUE(icon);
    ASSERT_TRUE(spin_until([&] { return icon->host() == Host::item; })) << "never registered";
    EXPECT_TRUE(spin_until([&] { return log.text().find(c.line) != std::string::npos; })) << log.text();
    // With the 400 ms wait counted from the build, 700 ms more puts the look in the past, so a
    // missing warning really means there was none.
    spin_for(std::chrono::milliseconds(700));
    const std::string text = log.text();
    EXPECT_EQ(text.find("StatusNotifier watcher (:"), std::string::npos) << text;
    EXPECT_EQ(text.find("nothing shows the icon 0.4 s after start") != std::string::npos, c.warned) << text;
    // The host comes only after the warning was checked, so this covers a late arrival.
    if (!c.host) {
      ASSERT_TRUE(watcher.host_arrives(bus));
      EXPECT_TRUE(spin_until([&] {
        return log.text().find("tray: a StatusNotifier host registered with the watcher (python3); it shows the icon\n") !=
               std::string::npos;
      })) << log.text();
    }
  }
}

}  // namespace
