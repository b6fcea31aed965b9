#include "shell/main_queue.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
namespace mq = qv_tray_lib::main_queue;

TEST(MainQueue, work_posted_from_another_thread_runs_on_the_loop_thread_in_order) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;  // touched on the loop thread only
  std::atomic<bool> all_on_main{true};
  std::atomic<bool> all_taken{true};
  // posted before the loop runs: still deferred to the loop, not run by the poster
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      const bool taken = mq::run_on_main(
          [&, i] {
            if (std::this_thread::get_id() != main_id) all_on_main = false;
            order.push_back(i);
            if (i == 2) g_main_loop_quit(loop);
          },
          "a test's task");
      if (!taken) all_taken = false;
    }
  });
  poster.join();
  EXPECT_TRUE(all_taken);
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
  std::optional<int> answer;
  std::thread caller([&] {
    answer = mq::call_on_main(
        [&] {
          ran_on = std::this_thread::get_id();
          return 42;
        },
        "a test's call");
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  caller.join();
  EXPECT_EQ(answer, std::optional<int>(42));
  EXPECT_EQ(ran_on, main_id);

  // called by the loop thread itself: run there and then, not waiting for its own loop
  std::thread::id inner;
  g_idle_add_once([](gpointer data) {
    auto* got = static_cast<std::thread::id*>(data);
    *got = mq::call_on_main([] { return std::this_thread::get_id(); }, "a test's call").value();
  }, &inner);
  g_idle_add_once([](gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop);
  g_main_loop_run(loop);
  EXPECT_EQ(inner, main_id);
  g_main_loop_unref(loop);
}

TEST(MainQueue, a_task_is_freed_once_it_ran) {
  auto marker = std::make_shared<int>(1);
  std::thread([&] { mq::run_on_main([marker] {}, "a test's task"); }).join();
  EXPECT_EQ(marker.use_count(), 2);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(marker.use_count(), 1);
}

// Notes the thread it is destroyed on, as a page's reply or a widget would
// need it to be the main one.
struct Held {
  Held(std::atomic<bool>& off, std::atomic<int>& count) : off_main(&off), gone(&count) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  std::atomic<bool>* off_main;
  std::atomic<int>* gone;
  ~Held() {
    if (!mq::on_main_thread()) *off_main = true;
    ++*gone;
  }
};

// The end of the main loop, in a process of its own as it is for good: what
// waits in the queue then and what comes after never runs, is never released
// off the main thread, and a caller waiting for an answer hears of the drop.
// Answers what went wrong, empty when nothing did.
std::string end_of_the_loop() {
  std::string wrong;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) wrong += std::string(what) + "\n";
  };
  qv_test::LogCapture log;
  std::atomic<bool> ran{false};
  std::atomic<bool> off_main{false};
  std::atomic<int> gone{0};
  const auto post_held = [&] {
    return mq::run_on_main([&ran, held = std::make_shared<Held>(off_main, gone)] { ran = true; }, "a held task");
  };
  // queued from a worker before the end, and never turned
  bool taken = false;
  std::thread([&] { taken = post_held(); }).join();
  check(taken, "a task before the end was not taken");
  auto waiting = std::async(std::launch::async, [] { return mq::call_on_main([] { return 1; }, "a waiting call"); });
  check(waiting.wait_for(200ms) == std::future_status::timeout, "a call answered before the loop turned");

  mq::main_loop_ended();
  check(gone == 1, "a queued task was not released at the end");
  check(waiting.wait_for(2s) == std::future_status::ready, "a waiting call still waits after the end");
  if (waiting.valid() && waiting.wait_for(0s) == std::future_status::ready) {
    check(!waiting.get().has_value(), "a waiting call got an answer after the end");
  }

  // from a worker after the end
  std::thread([&] {
    taken = post_held();
    check(!mq::call_on_main([] { return 1; }, "a late call").has_value(), "a late call got an answer");
  }).join();
  check(!taken, "a task after the end was taken");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  check(!ran, "a dropped task ran");
  check(!off_main, "a dropped task was released off the main thread");

  const std::string text = log.text();
  check(text.find("a held task: dropped, the main loop has ended") != std::string::npos, "no drop in the log");
  check(text.find("a waiting call: dropped") != std::string::npos, "no drop of the waiting call in the log");
  check(text.find("a late call: dropped") != std::string::npos, "no drop of the late call in the log");
  return wrong;
}

TEST(MainQueue, after_the_loop_ends_work_is_dropped_unrun_said_in_the_log_and_never_released_off_the_main_thread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = end_of_the_loop();
        std::fputs(wrong.empty() ? "all well\n" : wrong.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^all well\n$");
}

// A worker that has found the loop not ended, and not queued yet, when the
// main thread ends it: its call is queued before the end and dropped there,
// said in the log, or refused; it never waits for good. Answers what went
// wrong, empty when nothing did.
std::string end_while_a_worker_queues() {
  std::string wrong;
  qv_test::LogCapture log;
  static std::atomic<bool> looked{false};
  static std::atomic<bool> ended{false};
  // holds the worker there until the end was said, or a while: the end may
  // have to wait for the worker to let go of the queue
  mq::set_pause_before_queueing(+[] {
    looked = true;
    looked.notify_all();
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  });
  // detached: a call that waits for good would hold up a join
  auto answer = std::make_shared<std::promise<std::optional<int>>>();
  auto got = answer->get_future();
  std::thread([answer] { answer->set_value(mq::call_on_main([] { return 1; }, "a call at the end")); }).detach();
  looked.wait(false);
  mq::main_loop_ended();
  ended = true;
  mq::set_pause_before_queueing(nullptr);
  if (got.wait_for(2s) != std::future_status::ready) return "a call made as the loop ended still waits\n";
  if (got.get().has_value()) wrong += "a call made as the loop ended got an answer\n";
  if (log.text().find("a call at the end: dropped, the main loop has ended") == std::string::npos) {
    wrong += "no drop of the call in the log\n";
  }
  return wrong;
}

TEST(MainQueue, a_call_made_as_the_loop_ends_is_dropped_and_said_never_left_waiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = end_while_a_worker_queues();
        std::fputs(wrong.empty() ? "all well\n" : wrong.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^all well\n$");
}

}  // namespace
