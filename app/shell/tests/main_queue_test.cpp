#include "shell/main_queue.hpp"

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
      queue.post([&, i] {
        if (std::this_thread::get_id() != main_id) all_on_main = false;
        order.push_back(i);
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

TEST(MainQueue, call_on_main_answers_from_the_loop_thread_and_runs_at_once_there) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  int answer = 0;
  std::thread caller([&] {
    answer = qv_tray_lib::main_queue::call_on_main([&] {
      ran_on = std::this_thread::get_id();
      return 42;
    });
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  caller.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(ran_on, main_id);

  // called by the loop thread itself: run there and then, not waiting for its own loop
  std::thread::id inner;
  g_idle_add_once([](gpointer data) {
    auto* got = static_cast<std::thread::id*>(data);
    *got = qv_tray_lib::main_queue::call_on_main([] { return std::this_thread::get_id(); });
  }, &inner);
  g_idle_add_once([](gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop);
  g_main_loop_run(loop);
  EXPECT_EQ(inner, main_id);
  g_main_loop_unref(loop);
}

TEST(MainQueue, a_task_is_freed_once_it_ran) {
  auto marker = std::make_shared<int>(1);
  qv_tray_lib::main_queue::GlibMainQueue queue;
  queue.post([marker] {});
  EXPECT_EQ(marker.use_count(), 2);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(marker.use_count(), 1);
}

}  // namespace
