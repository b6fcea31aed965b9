/*
 * Checks that tasks posted to the GLib queue wait for the main loop, run on its thread in posting
 * order, and are destroyed after running.
 */
#include "main_queue.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(MainQueue, work_posted_from_another_thread_runs_on_the_loop_thread_in_order) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  qv_tray_lib::main_queue::GlibMainQueue queue;
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;  // touched on the loop thread only
  std::atomic<bool> all_on_main{true};
  // posted before the loop runs: still deferred to the loop, not run by the poster
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      // `i` is captured by value because the poster's loop is over before a task runs.
      queue.post([&, i] {
        if (std::this_thread::get_id() != main_id) all_on_main = false;
        order.push_back(i);
        // The last task posted ends the loop; if it ran early, `order` would come out short.
        if (i == 2) g_main_loop_quit(loop);
      });
    }
  });
  poster.join();
  EXPECT_TRUE(order.empty());
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_TRUE(all_on_main);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainQueue, a_task_is_freed_once_it_ran) {
  auto marker = std::make_shared<int>(1);
  qv_tray_lib::main_queue::GlibMainQueue queue;
  queue.post([marker] {});
  // One reference is the test's own, the other belongs to the waiting task.
  EXPECT_EQ(marker.use_count(), 2);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(marker.use_count(), 1);
}

}  // namespace
