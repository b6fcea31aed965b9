/*
 * Checks how the widget's spot gets into the store and its file, without a window or a tray. Saves
 * run on the worker pool, so the tests wait for the pool to be idle before they look at the
 * result.
 */
#include "program/tray_window.hpp"

#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"
#include "state/app.hpp"

namespace {

using namespace qv_tray_lib::app;
using qv_tray_lib::store::Widget;

class WidgetSaveTest : public ::testing::Test {
 protected:
  qv_test::TempDir m_dir;  // first: the state is made in it
  std::unique_ptr<AppState> state =
      std::make_unique<AppState>(m_dir / "store.json", m_dir / "shared", qv_tray_lib::store::StoreData{});
};

TEST_F(WidgetSaveTest, spot_is_saved_changed_and_removed) {
  save_widget_spot(*state, Pos{120.5, 40});
  qv_core::runtime::pool().wait_idle();
  EXPECT_EQ(state->store.get().widget, (Widget{120.5, 40}));
  EXPECT_EQ(qv_tray_lib::store::load(m_dir / "store.json").widget, (Widget{120.5, 40}));

  // the same spot again writes nothing
  std::filesystem::remove(m_dir / "store.json");
  // With the file gone, any write would bring it back, so its absence proves that the save was
  // skipped.
  save_widget_spot(*state, Pos{120.5, 40});
  qv_core::runtime::pool().wait_idle();
  EXPECT_FALSE(std::filesystem::exists(m_dir / "store.json"));

  save_widget_spot(*state, std::nullopt);
  qv_core::runtime::pool().wait_idle();
  EXPECT_EQ(state->store.get().widget, std::nullopt);
  EXPECT_EQ(qv_tray_lib::store::load(m_dir / "store.json").widget, std::nullopt);
}

TEST_F(WidgetSaveTest, of_saves_asked_in_a_row_the_last_wins) {
  // hold the store so both requests wait, then let them race
  {
    // The three requests are numbered before the lock is released; whichever task runs first, the
    // two older ones find a newer number and give way.
    auto held = state->store.lock();
    save_widget_spot(*state, Pos{1, 1});
    save_widget_spot(*state, std::nullopt);
    save_widget_spot(*state, Pos{3, 3});
  }
  qv_core::runtime::pool().wait_idle();
  EXPECT_EQ(state->store.get().widget, (Widget{3, 3}));
}

}  // namespace
