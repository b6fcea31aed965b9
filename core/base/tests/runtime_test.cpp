/*
 * Covers wall-clock waits that are cut into steps, a wake flag, named loop threads, a worker pool
 * and a lock-guarded value. The step arithmetic is checked first on plain time points. Most wait
 * tests then run on a FakeClock that ScopedClock installs for the test's scope: it records the
 * steps, and its on_wait hook moves time, wakes or stops in the middle of a wait, so hours pass
 * without sleeping. Loop and pool tests use real threads, which refer to locals of the test, so
 * those locals are declared before the loop or pool and outlive its threads.
 */
#include "base/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/tests/fake_clock.hpp"
#include "base/tests/test_support.hpp"

namespace rt = qv_core::runtime;
using namespace std::chrono_literals;
using qv_test::FakeClock;
using rt::Duration;
using rt::WallTime;

namespace {

struct TickCase {
  const char* name;
  Duration deadline_from_now;
  // The length of the whole wait. A deadline further away than this means that the clock went
  // back.
  Duration total;
  // The step to sleep, or nullopt when the wait is over.
  std::optional<Duration> expect;
};

// A step is the smaller of 30 s and the time left, so 12 s left gives 12 s. With 61 s left of a 60
// s wait the clock must have gone back, and the wait ends; exactly 60 s of 60 s is a normal start
// and still gives a step.
TEST(Runtime, next_tick_steps_at_most_thirty_seconds_and_ends_when_the_deadline_is_reached_or_the_clock_went_back) {
  const WallTime now = qv_test::k_fake_start;
  const TickCase cases[] = {
      {"95 s left", 95s, 95s, 30s},
      {"12 s left", 12s, 60s, 12s},
      {"exactly one step", 30s, 30s, 30s},
      {"deadline reached", 0s, 60s, std::nullopt},
      {"deadline passed", -5s, 60s, std::nullopt},
      {"clock set back: more than the whole wait left", 61s, 60s, std::nullopt},
      {"whole wait left", 60s, 60s, 30s},
      {"a nanosecond left", 1ns, 60s, 1ns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::next_tick(now + c.deadline_from_now, now, c.total), c.expect) << c.name;
  }
}

TEST(Runtime, next_tick_and_deadlines_do_not_overflow_at_the_ends_of_time) {
  // The distance from min to max does not fit in a Duration, so a plain subtraction would
  // overflow. Here it counts as more than the whole wait.
  EXPECT_EQ(rt::next_tick(WallTime::max(), WallTime::min(), Duration::max()), std::nullopt);
  EXPECT_EQ(rt::next_tick(WallTime::max(), WallTime::max() - 5s, Duration::max()), 5s);
  EXPECT_EQ(rt::next_tick(WallTime::min(), WallTime::max(), Duration::max()), std::nullopt);
  EXPECT_EQ(rt::saturating_add(WallTime::max() - 1s, 1h), WallTime::max());
  EXPECT_EQ(rt::saturating_add(WallTime::min() + 1s, -1h), WallTime::min());
  EXPECT_EQ(rt::saturating_add(qv_test::k_fake_start, 1h), qv_test::k_fake_start + 1h);
}

TEST(Runtime, sleep_wall_sleeps_in_steps_until_the_wall_clock_passes_the_deadline) {
  FakeClock clock;
  rt::ScopedClock use(clock);
  EXPECT_TRUE(rt::sleep_wall(95s));
  // 95 s is three full steps and a rest: 30 + 30 + 30 + 5.
  EXPECT_EQ(clock.steps(), (std::vector<Duration>{30s, 30s, 30s, 5s}));
  EXPECT_EQ(clock.now(), qv_test::k_fake_start + 95s);
}

TEST(Runtime, sleep_wall_after_a_suspend_ends_at_the_next_step) {
  FakeClock clock;
  rt::ScopedClock use(clock);
  // the machine sleeps for an hour during the first step
  clock.on_wait([&, first = true](Duration) mutable {
    // With the extra hour the clock is far past the ten-minute deadline, so the look after the
    // first step ends the wait. One sleep of ten minutes would not notice this.
    if (first) clock.advance(1h);
    first = false;
  });
  EXPECT_TRUE(rt::sleep_wall(10min));
  EXPECT_EQ(clock.steps(), (std::vector<Duration>{30s}));
}

TEST(Runtime, sleep_wall_ends_when_the_clock_is_set_back_past_the_whole_wait) {
  FakeClock clock;
  rt::ScopedClock use(clock);
  clock.on_wait([&, first = true](Duration) mutable {
    // After the first step the clock stands at -2 h + 30 s, which leaves 2 h 9 min 30 s until the
    // deadline. That is more than the ten minutes asked for, so the wait ends instead of lasting
    // hours longer.
    if (first) clock.advance(-2h);
    first = false;
  });
  EXPECT_TRUE(rt::sleep_wall(10min));
  EXPECT_EQ(clock.steps().size(), 1u);
}

TEST(Runtime, sleep_wall_returns_false_when_stopped) {
  FakeClock clock;
  rt::ScopedClock use(clock);
  std::stop_source stop;
  // The stop arrives inside the first step, which is still recorded; no second step follows.
  clock.on_wait([&](Duration) { stop.request_stop(); });
  EXPECT_FALSE(rt::sleep_wall(10min, stop.get_token()));
  EXPECT_EQ(clock.steps().size(), 1u);
  EXPECT_FALSE(rt::sleep_wall(10min, stop.get_token()));  // already stopped: no step at all
  EXPECT_EQ(clock.steps().size(), 1u);
}

TEST(Runtime, a_wake_while_nobody_waits_is_kept_once) {
  FakeClock clock;
  rt::ScopedClock use(clock);
  rt::Wake wake;
  wake.wake();
  wake.wake();  // a second wake adds nothing
  EXPECT_TRUE(wake.pending());
  EXPECT_EQ(wake.wait_wall(1h, {}), rt::Waited::woken);
  EXPECT_TRUE(clock.steps().empty());  // ended at once
  EXPECT_FALSE(wake.pending());
  // The first wait used up the wake, so this one runs its full 60 s in two steps.
  EXPECT_EQ(wake.wait_wall(60s, {}), rt::Waited::elapsed);
  EXPECT_EQ(clock.steps(), (std::vector<Duration>{30s, 30s}));
}

TEST(Runtime, a_wake_during_a_wall_wait_ends_it_before_its_deadline) {
  FakeClock clock;
  rt::ScopedClock use(clock);
  rt::Wake wake;
  int step = 0;
  clock.on_wait([&](Duration) {
    // The wake cuts the third step short, and a step cut short adds no time: the clock shows 2 x
    // 30 s, not 90 s.
    if (++step == 3) wake.wake();
  });
  EXPECT_EQ(wake.wait_wall(3min, {}), rt::Waited::woken);
  EXPECT_EQ(clock.now(), qv_test::k_fake_start + 60s);  // two steps passed, the third was cut short
  EXPECT_FALSE(wake.pending());
}

// Both waits must look at the stop before they take the wake, or pending() would be false at the
// end. No fake clock is needed, as neither call sleeps.
TEST(Runtime, a_stop_request_wins_over_a_kept_wake_and_leaves_it_kept) {
  rt::Wake wake;
  std::stop_source stop;
  stop.request_stop();
  wake.wake();
  EXPECT_EQ(wake.wait(stop.get_token()), rt::Waited::stopped);
  EXPECT_EQ(wake.wait_wall(1h, stop.get_token()), rt::Waited::stopped);
  EXPECT_TRUE(wake.pending());
}

TEST(Runtime, another_thread_wakes_or_stops_a_waiting_loop_on_the_real_clock) {
  rt::Wake wake;
  std::promise<rt::Waited> first, second;
  auto loop = rt::start_loop("qv-test-loop", [&](std::stop_token stop) {
    first.set_value(wake.wait_wall(10min, stop));
    second.set_value(wake.wait(stop));
  });
  // This may run before the loop has begun to wait. The wake is kept, so the result is the same
  // either way.
  wake.wake();
  auto f = first.get_future();
  // Ten seconds is far below the ten-minute wait, so a ready result shows that the wake ended it.
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), rt::Waited::woken);
  loop.request_stop();
  auto s = second.get_future();
  ASSERT_EQ(s.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(s.get(), rt::Waited::stopped);
}

// Voluntary and forced context switches of one thread of this process.
long switches(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      // The two keys cannot match the same line, because the comparison is made at its start. An
      // unreadable status file gives 0.
      if (line.starts_with(key)) total += std::stol(line.substr(std::string(key).size()));
    }
  }
  return total;
}

TEST(Runtime, an_idle_loop_sleeps_between_its_wall_steps) {
  rt::Wake wake;
  std::atomic<long> tid{0};
  auto loop = rt::start_loop("qv-idle-loop", [&](std::stop_token stop) {
    // The kernel's thread id names the thread's folder under /proc/self/task. Zero means that the
    // loop has not started yet.
    tid = syscall(SYS_gettid);
    wake.wait_wall(10min, stop);
  });
  while (tid == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);  // into its first 30-second step
  const long before = switches(tid);
  std::this_thread::sleep_for(1s);
  // Within a 30-second step nothing should wake the thread during this second; one switch is
  // tolerated.
  EXPECT_LE(switches(tid) - before, 1) << "the loop woke while it should sleep";
  // its name is visible to whoever measures it
  EXPECT_EQ(qv_test::read_text("/proc/self/task/" + std::to_string(tid.load()) + "/comm"), "qv-idle-loop\n");
}

// Linux keeps 15 bytes of a thread name, so the 24 bytes given here end after "qv-a-very-long-".
// Reading comm adds a newline.
TEST(Runtime, start_loop_keeps_fifteen_bytes_of_the_name_and_stops_the_loop_with_its_handle) {
  std::atomic<long> tid{0};
  std::atomic<bool> ended{false};
  {
    auto loop = rt::start_loop("qv-a-very-long-loop-name", [&](std::stop_token stop) {
      tid = syscall(SYS_gettid);
      rt::Wake never;
      // Nobody wakes this one, so only the stop from the loop's handle can end it.
      never.wait(stop);
      ended = true;
    });
    while (tid == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(qv_test::read_text("/proc/self/task/" + std::to_string(tid.load()) + "/comm"), "qv-a-very-long-\n");
  }
  // This holds only if the end of the handle both requests the stop and waits for the thread to
  // finish.
  EXPECT_TRUE(ended);
}

TEST(Runtime, pool_runs_tasks_side_by_side_and_hands_back_results_and_failures) {
  rt::Pool pool(4);
  std::barrier meet(4);  // only four workers at once can pass it
  std::vector<std::future<int>> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(pool.submit([&meet, i] {
      // With fewer than four tasks running at the same time none would get past this point, and
      // the first wait_for below would time out.
      meet.arrive_and_wait();
      return i * 10;
    }));
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(results[i].get(), i * 10);
  }
  auto failed = pool.submit([]() -> int { throw std::runtime_error("body failed"); });
  // The exception is kept in the future and thrown again by get(), in the thread that asks.
  EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(Runtime, pool_wait_idle_returns_after_every_queued_task_ran) {
  rt::Pool pool(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) pool.spawn([&] { ran.fetch_add(1); });
  // spawn returns no future, so this is the only sign that the tasks are done. It must cover
  // running tasks as well as queued ones for the count to be 50.
  pool.wait_idle();
  EXPECT_EQ(ran.load(), 50);
}

TEST(Runtime, pool_end_lets_the_running_task_finish_and_drops_the_queued_ones) {
  std::latch started(1), release(1);
  std::atomic<bool> finished{false}, queued_ran{false};
  // A single worker keeps the second task queued while the first one runs. The pointer lets the
  // test choose when the pool ends.
  auto pool = std::make_unique<rt::Pool>(1);
  pool->spawn([&] {
    started.count_down();
    release.wait();
    finished = true;
  });
  pool->spawn([&] { queued_ran = true; });
  // Without this the pool might end before the first task was picked up, and that task would be
  // dropped too.
  started.wait();
  // Ending the pool blocks until the running task returns, and that task waits for this thread's
  // release, so the end needs a thread of its own.
  std::thread ender([&] { pool.reset(); });
  std::this_thread::sleep_for(200ms);  // the pool is ending before its worker is free
  release.count_down();
  ender.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
}

TEST(Runtime, guarded_value_is_changed_only_under_its_lock) {
  rt::Guarded<std::vector<int>> values;
  rt::Pool pool(4);
  // The temporary that lock() returns lives until the end of the statement, so push_back runs
  // under the lock.
  for (int i = 0; i < 400; ++i) pool.spawn([&values, i] { values.lock()->push_back(i); });
  pool.wait_idle();
  EXPECT_EQ(values.get().size(), 400u);
}

}  // namespace
