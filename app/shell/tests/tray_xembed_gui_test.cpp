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
// Shorter than the program's wait, long enough for trayer to start and take the icon.
constexpr std::chrono::milliseconds k_tray_wait{1500};

TEST(TrayIcon, without_a_watcher_the_xembed_icon_shows_and_toggles_on_release) {
  QV_NEED_DESKTOP();
  Bus bus;
  ASSERT_FALSE(bus.has_owner(k_watcher));
  Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  ASSERT_TRUE(tray.started()) << tray.error();

  qv_test::LogCapture log;
  std::vector<std::optional<Rect>> clicks;
  int settled = 0;
  const auto start = std::chrono::steady_clock::now();
  auto built = Icon::build({[](std::string_view) {}, [&](std::optional<Rect> at) { clicks.push_back(at); },
                            [&] { ++settled; }},
                           tray_rgba(false, 0), "Brimwick Tray", menu_items(false), k_tray_wait);
  ASSERT_TRUE(built);
  auto& icon = *built;
  ASSERT_TRUE(spin_until([&] { return icon->host() == Host::xembed; }));
  // the fallback counts as reaching a tray, once
  EXPECT_EQ(settled, 1);
  // embedded, and given its size by the tray
  ASSERT_TRUE(spin_until([&] { return icon->xembed_area() && icon->xembed_area()->width >= 16; },
                         std::chrono::milliseconds(10000)))
      << "the icon never reached the tray";
  ASSERT_LT(std::chrono::steady_clock::now() - start, k_tray_wait) << "the tray took longer than the wait";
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

  // the log names the tray, and the look after the wait finds the icon shown
  spin_for(k_tray_wait + std::chrono::milliseconds(300) -
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
  EXPECT_NE(log.text().find("tray: an XEmbed system tray shows the icon"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("nothing shows the icon"), std::string::npos) << log.text();
}

// Neither a watcher nor a tray: a moment after the build the log warns that
// nothing shows the icon and says how to open the window all the same.
TEST(TrayIcon, without_a_watcher_or_a_tray_the_log_warns_after_the_wait) {
  QV_NEED_DESKTOP();
  Bus bus;
  ASSERT_FALSE(bus.has_owner(k_watcher));
  qv_test::LogCapture log;
  auto built = Icon::build({}, tray_rgba(false, 0), "Brimwick Tray", menu_items(false), std::chrono::milliseconds(300));
  ASSERT_TRUE(built);
  EXPECT_TRUE(spin_until([&] { return log.text().find("nothing shows the icon") != std::string::npos; },
                         std::chrono::milliseconds(3000)))
      << log.text();
  const std::string text = log.text();
  EXPECT_NE(text.find("no StatusNotifier watcher on the session bus"), std::string::npos) << text;
  EXPECT_NE(text.find("start the program again to open its window"), std::string::npos) << text;
  EXPECT_EQ((*built)->xembed_area(), std::nullopt);
}

}  // namespace
