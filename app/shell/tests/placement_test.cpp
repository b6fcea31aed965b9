/*
 * Tables of inputs and wanted answers for the functions that place the window and decide what a
 * click on the tray does. Cursor, icon, monitors, window size, scale and times go in as plain
 * values, so no window or clock is needed, and an empty optional stands for a value that could not
 * be read. Answers are in physical pixels, or empty when no place can be given. The shared
 * monitors differ in panel side, size and scale, each picked to reach one rule.
 */
#include "shell/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qv_tray_lib::app;

// Bounds, work area, scale. The panel takes 32 pixels off the top, so the work area starts at y 32
// and is 1080 - 32 = 1048 high.
const Monitor k_top_panel{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1};
// The panel takes 40 pixels off the bottom: a window 600 high that rests on the work area's bottom
// starts at 1040 - 600 = 440.
const Monitor k_bottom_panel{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1};
// right of the first, twice as dense
const Monitor k_hidpi{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 2};
// Narrower than the 500-pixel window tried on it. The rightmost start would be 400 - 500 = -100,
// so the left edge has to win over the right one.
const Monitor k_small{{0, 0, 400, 300}, {0, 0, 400, 300}, 1};
// The height puts the middle at exactly 500, where the choice between upper and lower half is
// tested.
const Monitor k_even{{0, 0, 1920, 1000}, {0, 0, 1920, 1000}, 1};
// At scale 1.5 this is 1920 × 1080 in logical units. With the icon's centre at x 1515 and a window
// 600 × 900, the left edge is 1515 - 300 = 1215 and the top 1560 - 900 = 660.
const Monitor k_fractional{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5};

TEST(Placement, popover_position_table) {
  struct Case {
    const char* what;
    PlaceInput in;
    std::optional<PhysicalPos> want;
  };
  // Physical size at scale 1. The cases at scale 2 and 1.5 pass 800 × 1200 and 600 × 900, which is
  // the same 400 × 600 in logical units.
  const Pos window{400, 600};
  const Case cases[] = {
      {"top panel: under the icon, against the work area's top, kept inside on the right",
       {Pos{1810, 10}, k_top_panel, Rect{1800, 4, 24, 24}, std::vector{k_top_panel}, window, 1.0},
       PhysicalPos{1520, 32}},
      {"bottom panel: centred on the icon, bottom on the work area's bottom",
       {Pos{910, 1060}, k_bottom_panel, Rect{900, 1050, 24, 24}, std::vector{k_bottom_panel}, window, 1.0},
       PhysicalPos{712, 440}},
      {"no icon: the cursor, clamped to the left edge, lower half",
       {Pos{100, 900}, k_bottom_panel, std::nullopt, std::vector{k_bottom_panel}, window, 1.0},
       PhysicalPos{0, 440}},
      {"icon on the second monitor while the cursor is on the first",
       {Pos{10, 10}, k_top_panel, Rect{2400, 10, 24, 24}, std::vector{k_top_panel, k_hidpi}, Pos{800, 1200}, 2.0},
       PhysicalPos{2012, 0}},
      {"icon centre on no monitor: the cursor rule",
       {Pos{100, 100}, k_top_panel, Rect{5000, 5000, 24, 24}, std::vector{k_top_panel}, window, 1.0},
       PhysicalPos{0, 32}},
      {"icon but no monitor list: the cursor rule",
       {Pos{1000, 100}, k_top_panel, Rect{1800, 4, 24, 24}, std::nullopt, window, 1.0},
       PhysicalPos{800, 32}},
      {"no icon and no cursor monitor: nothing", {Pos{1, 1}, std::nullopt, std::nullopt, std::vector{k_top_panel}, window, 1.0},
       std::nullopt},
      {"window wider than the work area sits at its left edge",
       {Pos{200, 50}, k_small, std::nullopt, std::vector{k_small}, Pos{500, 100}, 1.0},
       PhysicalPos{0, 0}},
      {"anchor exactly on the middle counts as lower half",
       {Pos{960, 500}, k_even, std::nullopt, std::vector{k_even}, window, 1.0},
       PhysicalPos{760, 400}},
      {"fractional scale, rounded to physical pixels",
       {Pos{0, 0}, k_fractional, Rect{1500, 1570, 30, 30}, std::vector{k_fractional}, Pos{600, 900}, 1.5},
       PhysicalPos{1215, 660}},
      {"window size unknown: nothing",
       {Pos{100, 100}, k_top_panel, Rect{1800, 4, 24, 24}, std::vector{k_top_panel}, std::nullopt, 1.0},
       std::nullopt},
      {"window scale unknown: nothing",
       {Pos{100, 100}, k_top_panel, Rect{1800, 4, 24, 24}, std::vector{k_top_panel}, window, std::nullopt},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(popover_position(c.in), c.want) << c.what;
  }
}

TEST(Placement, icon_anchor_searches_the_cursor_monitor_first) {
  // two monitors whose logical bounds overlap: the first holding the anchor wins
  const Monitor left{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
  // Divided by its scale of 2, this one spans x 500 to 1460, inside the 0 to 1920 of the left one,
  // so the icon's centre falls on both.
  const Monitor right{{1000, 0, 1920, 1080}, {1000, 0, 1920, 1080}, 2};
  const Rect icon{1900, 10, 20, 20};  // centre (1910, 20): on left at scale 1, (955, 10) on right at 2
  // `monitor` is an index into the list passed in. With no cursor monitor the list's own order
  // decides.
  EXPECT_EQ(icon_anchor(icon, {left, right}, std::nullopt)->monitor, 0u);
  EXPECT_EQ(icon_anchor(icon, {left, right}, right)->monitor, 1u);
  EXPECT_EQ(icon_anchor(icon, {left, right}, right)->at, (Pos{955, 10}));
  EXPECT_FALSE(icon_anchor(icon, {}, std::nullopt));
}

TEST(Placement, desk_position_table) {
  struct Case {
    const char* what;
    // In logical units: a saved (1000, 10) on the monitor of scale 2 comes back as physical (2000,
    // 20).
    Pos saved;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<Pos> outer;
    std::optional<double> scale;
    std::optional<PhysicalPos> want;
  };
  const Case cases[] = {
      {"on the first monitor", {100, 100}, std::vector{k_top_panel}, Pos{400, 600}, 1.0, PhysicalPos{100, 100}},
      {"on a scaled monitor", {1000, 10}, std::vector{k_hidpi}, Pos{800, 1200}, 2.0, PhysicalPos{2000, 20}},
      {"off every monitor", {5000, 5000}, std::vector{k_top_panel, k_hidpi}, Pos{400, 600}, 1.0, std::nullopt},
      {"top strip just above the monitor", {100, -23}, std::vector{k_top_panel}, Pos{400, 600}, 1.0, std::nullopt},
      {"top strip just inside", {100, -22}, std::vector{k_top_panel}, Pos{400, 600}, 1.0, PhysicalPos{100, -22}},
      {"no monitor list", {100, 100}, std::nullopt, Pos{400, 600}, 1.0, std::nullopt},
      {"no window size", {100, 100}, std::vector{k_top_panel}, std::nullopt, 1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    // At scale 1 a saved y of -22 is still accepted and -23 is not, so a window may start slightly
    // above its monitor but not further.
    EXPECT_EQ(desk_position(c.saved, c.monitors, c.outer, c.scale), c.want) << c.what;
  }
}

TEST(Placement, physical_rounding_and_saturation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round away from zero, on both sides of it. Converting NaN or an out-of-range double to
  // an integer is undefined in C++, so these must be caught before the cast: NaN gives 0 and the
  // rest stop at the type's limits.
  const std::pair<double, std::int32_t> cases[] = {
      {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {nan, 0}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}};
  for (auto [v, want] : cases) EXPECT_EQ(to_physical(v), want) << v;
}

TEST(Placement, toggle_table) {
  struct Case {
    const char* what;
    bool visible, widget, focused;
    std::optional<std::uint64_t> now;
    // Zero when the window was never hidden. It gets no special treatment: at clock 5 the
    // difference is 5 ms, too soon to show, while a present-day clock is far past the wait.
    std::uint64_t hidden_at;
    Toggle want;
  };
  const Case cases[] = {
      {"visible popover hides", true, false, false, 10'000, 0, Toggle::hide},
      {"visible focused widget hides", true, true, true, 10'000, 0, Toggle::hide},
      {"visible widget without focus is brought forward", true, true, false, 10'000, 0, Toggle::show},
      {"249 ms after a hide does nothing", false, false, false, 10'249, 10'000, Toggle::nothing},
      {"250 ms after a hide shows", false, false, false, 10'250, 10'000, Toggle::show},
      {"clock stepped back before the hide", false, false, false, 9'000, 10'000, Toggle::nothing},
      {"clock before 1970", false, false, false, std::nullopt, 0, Toggle::nothing},
      {"never hidden", false, false, false, 5, 0, Toggle::nothing},
      {"never hidden, a real clock", false, false, false, 1'700'000'000'000, 0, Toggle::show},
  };
  for (const Case& c : cases) {
    // Both times are unsigned, so a clock at 9'000 minus a hide at 10'000 would wrap to a huge age
    // and show the window; the wanted answer is to do nothing.
    EXPECT_EQ(toggle_action(c.visible, c.widget, c.focused, c.now, c.hidden_at), c.want) << c.what;
  }
}

TEST(Placement, showing_wakes_sync_only_after_a_minute) {
  // The limit is exclusive: 160'000 - 100'000 is exactly 60'000 ms and does not wake the sync, one
  // more does.
  EXPECT_FALSE(show_wakes_sync(160'000, 100'000));
  EXPECT_TRUE(show_wakes_sync(160'001, 100'000));
  // A last round later than the present must not wrap into a long wait.
  EXPECT_FALSE(show_wakes_sync(50'000, 100'000));
}

}  // namespace
