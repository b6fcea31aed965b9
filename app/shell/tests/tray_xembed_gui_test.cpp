#include "shell/tray_icon.hpp"

#include <gtest/gtest.h>

#include "shell/tests/desktop_bus.hpp"
#include "shell/tray.hpp"

namespace {

using namespace qv_tray_lib::tray;
using qv_test::Bus;
using qv_test::Child;
using qv_test::spin_for;
using qv_test::spin_until;

constexpr const char* k_watcher = "org.kde.StatusNotifierWatcher";

TEST(TrayIcon, without_a_watcher_the_xembed_icon_shows_and_toggles_on_release) {
  QV_NEED_DESKTOP();
  Bus bus;
  ASSERT_FALSE(bus.has_owner(k_watcher));
  Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  ASSERT_TRUE(tray.started()) << tray.error();

  std::vector<std::optional<Rect>> clicks;
  int settled = 0;
  auto built = Icon::build({[](std::string_view) {}, [&](std::optional<Rect> at) { clicks.push_back(at); },
                            [&] { ++settled; }},
                           tray_rgba(false, 0), "Brimwick Tray", menu_items(false));
  ASSERT_TRUE(built);
  auto& icon = *built;
  ASSERT_TRUE(spin_until([&] { return icon->host() == Host::xembed; }));
  // the fallback counts as reaching a tray, once
  EXPECT_EQ(settled, 1);
  // embedded, and given its size by the tray
  ASSERT_TRUE(spin_until([&] { return icon->xembed_area() && icon->xembed_area()->width >= 16; },
                         std::chrono::milliseconds(10000)))
      << "the icon never reached the tray";
  spin_for(std::chrono::milliseconds(200));
  const Rect area = *icon->xembed_area();

  // a press alone does nothing; the release clicks
  const auto x = std::to_string(int(area.x + area.width / 2));
  const auto y = std::to_string(int(area.y + area.height / 2));
  ASSERT_TRUE(qv_test::run({"xdotool", "mousemove", x, y, "mousedown", "1"}));
  spin_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(clicks.empty());
  ASSERT_TRUE(qv_test::run({"xdotool", "mouseup", "1"}));
  ASSERT_TRUE(spin_until([&] { return !clicks.empty(); })) << "no click on release";
  ASSERT_TRUE(clicks[0]);
  EXPECT_EQ(*clicks[0], area);
}

}  // namespace
