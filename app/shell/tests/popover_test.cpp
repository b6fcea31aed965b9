/*
 * Drives the popover's behaviour against a fake window, a fake clock and recording hooks. A test
 * sets the shared flags and the fake's state, calls the popover as the tray, window or page would,
 * and then reads what was moved, shown, emitted or saved. Delayed work does not run by itself: the
 * popover hands it to the `after` hook, which queues it until `pass` moves the clock over its due
 * time. The same flags are read and written by the popover and the tests.
 */
#include "shell/popover.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "base/tests/fake_clock.hpp"

namespace {

using namespace qv_tray_lib::app;
using namespace std::chrono_literals;

// One 1920 × 1080 monitor with a 32-pixel panel on top.
const Monitor k_screen{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1};

// Stands in for the window and its screens. Its fields are set directly by the tests, and the
// calls that change a window write back to the same fields, so a later question sees the effect of
// an earlier call.
class FakeDesk final : public Desk {
 public:
  bool there = true;
  std::optional<Pos> pointer = Pos{100, 500};
  std::vector<Monitor> screens{k_screen};
  Pos size{400, 600};
  Pos position{0, 0};
  bool shown = false;
  bool has_focus = false;
  // Empty until `keep_above` is called, so a test can tell "never asked" from "asked for false".
  std::optional<bool> above;
  std::vector<PhysicalPos> moves;

  bool exists() override { return there; }
  std::optional<Pos> cursor() override { return pointer; }
  std::optional<Monitor> monitor_at(Pos p) override {
    for (const auto& m : screens) {
      // The right and bottom edges are outside: on a 1920-wide screen at x 0, x 1919 is on it and
      // 1920 is not. Screens that touch therefore never both hold a point.
      if (p.x >= m.bounds.x && p.x < m.bounds.x + m.bounds.width && p.y >= m.bounds.y &&
          p.y < m.bounds.y + m.bounds.height) {
        return m;
      }
    }
    return std::nullopt;
  }
  std::optional<std::vector<Monitor>> monitors() override { return screens; }
  std::optional<Pos> outer_size() override { return size; }
  std::optional<double> scale() override { return 1.0; }
  std::optional<Pos> outer_position() override { return position; }
  bool move(PhysicalPos to) override {
    moves.push_back(to);
    // Physical and logical positions are the same here, since `scale` answers 1.0; another scale
    // would need a conversion.
    position = {double(to.x), double(to.y)};
    return true;
  }
  void show() override { shown = true; }
  void focus() override { has_focus = true; }
  // Hiding drops the focus too. Otherwise a window shown again would still count as focused.
  void hide() override {
    shown = false;
    has_focus = false;
  }
  bool visible() override { return shown; }
  bool focused() override { return has_focus; }
  void keep_above(bool on) override { above = on; }
};

struct Timer {
  qv_core::runtime::WallTime due;
  std::function<void()> f;
};

class PopoverTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not in the order written here: the popover
  // comes last, after the clock, the desk, the flags and everything its hooks write to.
  PopoverTest() : m_scoped(clock), popover(desk, flags, hooks()) {}

  WindowHooks hooks() {
    WindowHooks h;
    h.emit = [this](std::string event, json::Value payload) { events.emplace_back(event, payload); };
    // The answer becomes the payload of the "popover-shown" event: null when `away` is empty, else
    // its text.
    h.shown = [this](qv_core::runtime::WallTime) { return away; };
    h.last_round_ms = [this] { return last_round; };
    h.wake_sync = [this] { ++wakes; };
    h.save_widget = [this](std::optional<Pos> spot) { saves.push_back(spot); };
    h.add_files = [this](const std::vector<std::string>& paths) {
      added.insert(added.end(), paths.begin(), paths.end());
      return drop_answer;
    };
    h.refresh_tray = [this] { ++tray_refreshes; };
    // Notes the due time by the fake clock and returns at once; nothing runs before `pass` reaches
    // it.
    h.after = [this](std::chrono::milliseconds d, std::function<void()> f) {
      timers.push_back({clock.now() + d, std::move(f)});
    };
    return h;
  }

  // `epoch_ms` gives an optional that is not checked here, so the fake clock must stay at a time
  // it can express.
  std::uint64_t now_ms() { return *epoch_ms(clock.now()); }

  // Moves the clock on, firing the timers that come due, in order.
  void pass(std::chrono::milliseconds d) {
    const auto end = clock.now() + d;
    // Looks through the queue afresh after each callback, so a timer added by one and due before
    // `end` also fires in this call.
    for (;;) {
      auto next = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        // The strict comparison keeps the earlier-queued timer first when two are due at the same
        // moment.
        if (it->due <= end && (next == timers.end() || it->due < next->due)) next = it;
      }
      if (next == timers.end()) break;
      // The callback must see its own due time, not the end of the whole step.
      clock.set(next->due);
      // Taken out and erased before the call: the callback may queue another timer, and the
      // vector's growth would make `next` invalid.
      auto f = std::move(next->f);
      timers.erase(next);
      f();
    }
    clock.set(end);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }

  qv_test::FakeClock clock;
  qv_core::runtime::ScopedClock m_scoped;
  FakeDesk desk;
  std::atomic<bool> widget_mode{false};
  std::atomic<bool> updating{false};
  std::atomic<std::uint64_t> hidden_at_ms{0};
  std::atomic<std::uint64_t> widget_moves{0};
  // Atomics cannot be copied, so this refers to the four above, and they must be declared before
  // it. Writing through `flags` changes what the popover sees.
  WindowFlags flags{widget_mode, updating, hidden_at_ms, widget_moves};
  std::vector<std::pair<std::string, json::Value>> events;
  std::optional<qv_core::runtime::WallTime> away;
  std::uint64_t last_round = 0;
  int wakes = 0;
  std::vector<std::optional<Pos>> saves;
  std::vector<std::string> added;
  DropResult drop_answer;
  int tray_refreshes = 0;
  std::vector<Timer> timers;
  // Declared last, so it is also destroyed first, while the state its hooks point to still exists.
  Popover popover;
};

TEST_F(PopoverTest, tray_click_after_focus_loss_hide_waits_250_ms) {
  popover.toggle_window(Rect{1800, 4, 24, 24});
  ASSERT_TRUE(desk.shown);
  EXPECT_EQ(desk.moves.back(), (PhysicalPos{1520, 32}));
  popover.focus_lost();  // the click on the tray took the focus away
  ASSERT_FALSE(desk.shown);
  // The hide stamps the time from which the next click's 250 ms are counted.
  EXPECT_EQ(flags.hidden_at_ms, now_ms());

  pass(200ms);
  popover.toggle_window(Rect{1800, 4, 24, 24});
  EXPECT_FALSE(desk.shown) << "the same click must not reopen the popover";
  pass(49ms);
  popover.toggle_window();
  EXPECT_FALSE(desk.shown) << "249 ms";
  pass(1ms);
  popover.toggle_window();
  EXPECT_TRUE(desk.shown) << "250 ms";
  popover.toggle_window();
  EXPECT_FALSE(desk.shown) << "a visible popover hides on a click";
  // The two refused clicks leave no event behind, neither shown nor hidden.
  EXPECT_EQ(names(), (std::vector<std::string>{"popover-shown", "popover-hidden", "popover-shown", "popover-hidden"}));
}

TEST_F(PopoverTest, widget_toggle_hides_when_focused_and_raises_when_not) {
  flags.widget_mode = true;
  desk.position = {300, 300};
  desk.shown = true;
  desk.has_focus = false;
  popover.toggle_window();
  EXPECT_TRUE(desk.shown);
  EXPECT_TRUE(desk.has_focus);
  EXPECT_TRUE(desk.moves.empty()) << "a widget on a monitor stays where the user left it";
  // The first toggle gave the widget the focus, so the same call now takes the other branch and
  // hides it.
  popover.toggle_window();
  EXPECT_FALSE(desk.shown);
}

TEST_F(PopoverTest, focus_loss_keeps_window_with_form_open_or_in_widget_mode) {
  struct Case {
    bool updating, widget, stays;
  };
  // Either flag alone keeps the window; the last case, with both off, proves that the loss of
  // focus does hide it otherwise.
  for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    flags.updating = c.updating;
    flags.widget_mode = c.widget;
    desk.shown = true;
    popover.focus_lost();
    EXPECT_EQ(desk.shown, c.stays) << c.updating << c.widget;
  }
}

TEST_F(PopoverTest, show_wakes_sync_only_after_a_minute_and_sends_away_since) {
  last_round = now_ms() - 60'000;
  popover.show_window();
  EXPECT_EQ(wakes, 0);
  // The clock stands still between the two shows, so one millisecond in `last_round` is the whole
  // difference between no wake and one.
  last_round = now_ms() - 60'001;
  // 90 seconds before 09:00:00 is 08:58:30, and the added 250 ms come out as the fraction ".250".
  away = qv_test::k_fake_start - 90s + 250ms;
  popover.show_window();
  EXPECT_EQ(wakes, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second, nullptr);
  EXPECT_EQ(events[1].second, "2026-03-02T08:58:30.250+00:00");
}

TEST_F(PopoverTest, away_text_fraction_digits) {
  const auto t = qv_test::k_fake_start;
  // The fraction has no digits, three, six or nine: the shortest of these that loses nothing.
  EXPECT_EQ(away_text(t), "2026-03-02T09:00:00+00:00");
  EXPECT_EQ(away_text(t + 5ms), "2026-03-02T09:00:00.005+00:00");
  EXPECT_EQ(away_text(t + 5us), "2026-03-02T09:00:00.000005+00:00");
  EXPECT_EQ(away_text(t + 5ns), "2026-03-02T09:00:00.000000005+00:00");
}

TEST_F(PopoverTest, five_close_moves_give_one_save_after_the_last) {
  flags.widget_mode = true;
  desk.position = {250, 260};
  for (int i = 0; i < 5; ++i) {
    popover.moved();
    pass(100ms);
  }
  // The loop ends 500 ms after the first move and 100 ms after the last, so a save timed from the
  // first move would already be here.
  EXPECT_TRUE(saves.empty());
  pass(399ms);
  EXPECT_TRUE(saves.empty()) << "499 ms after the last move";
  // 100 + 399 + 1 makes 500 ms after the fifth move, the moment the single save is due.
  pass(1ms);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0], (Pos{250, 260}));

  flags.widget_mode = false;
  popover.moved();
  pass(1s);
  EXPECT_EQ(saves.size(), 1u) << "moves of the popover save nothing";
}

TEST_F(PopoverTest, set_widget_keeps_the_spot_and_off_drops_it) {
  desk.position = {700, 200};
  EXPECT_TRUE(popover.set_widget(true));
  // A widget is not kept above other windows; the popover is, as the switch back shows below.
  EXPECT_EQ(desk.above, false);
  EXPECT_EQ(popover.widget_spot(), (Pos{700, 200}));
  EXPECT_TRUE(desk.moves.empty());

  EXPECT_TRUE(popover.set_widget(false));
  EXPECT_EQ(desk.above, true);
  EXPECT_EQ(popover.widget_spot(), std::nullopt);
  ASSERT_EQ(desk.moves.size(), 1u) << "back next to the cursor";
  // the caller saves the spot and tells the page, after the save
  EXPECT_TRUE(saves.empty());
  EXPECT_TRUE(events.empty());

  desk.there = false;
  EXPECT_FALSE(popover.set_widget(true));
  EXPECT_FALSE(flags.widget_mode) << "no window: nothing changes";
}

TEST_F(PopoverTest, restore_widget_on_a_lost_monitor_shows_next_to_the_cursor) {
  flags.widget_mode = true;
  popover.restore_widget(3000, 200);  // that monitor is gone
  ASSERT_EQ(desk.moves.size(), 1u);
  // The cursor at x 100 would put the left edge at 100 - 200 = -100, which is held at 0. At y 500
  // it is in the upper half, so the window goes under the panel at 32.
  EXPECT_EQ(desk.moves[0], (PhysicalPos{0, 32})) << "the cursor rule";
  EXPECT_TRUE(desk.shown);
  EXPECT_EQ(desk.above, false);

  desk.moves.clear();
  popover.restore_widget(800, 300);
  ASSERT_EQ(desk.moves.size(), 1u);
  EXPECT_EQ(desk.moves[0], (PhysicalPos{800, 300}));
}

TEST_F(PopoverTest, drops_reach_pending_files_only_with_a_form_open) {
  popover.drag_entered();
  popover.dropped({"/tmp/a.txt"});
  // With no form open the paths go nowhere, yet the second "drop-hover" with false still comes, so
  // the page can end its hover state.
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"drop-hover", "drop-hover"}));
  EXPECT_EQ(events[0].second, true);
  EXPECT_EQ(events[1].second, false);

  events.clear();
  flags.updating = true;
  drop_answer.errors = {"gone.txt: No such file or directory"};
  popover.dropped({"/tmp/folder", "/tmp/gone.txt"});
  // The folder and the missing file are passed on as they came: judging them is left to the hook,
  // whose errors go back to the page.
  EXPECT_EQ(added, (std::vector<std::string>{"/tmp/folder", "/tmp/gone.txt"}));
  ASSERT_EQ(names(), (std::vector<std::string>{"drop-hover", "files-dropped"}));
  EXPECT_EQ(qv_core::json::dump(events[1].second), R"({"files":[],"error":"gone.txt: No such file or directory"})");

  drop_answer = {};
  drop_answer.files.push_back({{"id", 1}, {"name", "a.txt"}, {"size", 3}});
  // Several errors become one string joined with "; ", and none at all becomes null rather than an
  // empty string.
  drop_answer.errors = {"x: e1", "y: e2"};
  EXPECT_EQ(qv_core::json::dump(dropped_json(drop_answer)),
            R"({"files":[{"id":1,"name":"a.txt","size":3}],"error":"x: e1; y: e2"})");
  EXPECT_EQ(qv_core::json::dump(dropped_json({})), R"({"files":[],"error":null})");
}

TEST_F(PopoverTest, no_window_means_nothing_happens) {
  desk.there = false;
  popover.show_window();
  popover.toggle_window();
  popover.hide_window();
  EXPECT_FALSE(desk.shown);
  EXPECT_TRUE(events.empty());
  // `place` reports that it could not place anything, while the calls above just return without an
  // event.
  EXPECT_FALSE(popover.place());
}

TEST(WidgetSpot, differs_table) {
  // NaN never equals itself, so a spot that holds one counts as different even from an identical
  // spot.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<Pos> stored, spot;
    bool differs;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {Pos{1, 2}, std::nullopt, true},
      {std::nullopt, Pos{1, 2}, true},
      {Pos{1, 2}, Pos{1, 2}, false},
      {Pos{1, 2}, Pos{1, 3}, true},
      {Pos{nan, 2}, Pos{nan, 2}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(widget_differs(c.stored, c.spot), c.differs);
}

TEST_F(PopoverTest, theme_change_redraws_the_tray_icon) {
  popover.theme_changed();
  EXPECT_EQ(tray_refreshes, 1);
}

}  // namespace
