// A clock for tests: wall time moves only when the test or a wait moves it.
//
// A wait step does not block: it records the step, calls the hook (if any) on
// the waiting thread with the waiter's lock released, and then, unless the
// waiter became ready or was asked to stop, moves the clock forward by the
// whole step. So a loop's waits run at once, in simulated time, and the hook
// decides what happens "during" each step: the machine sleeps (advance), the
// clock is set back (set), a signal is raised (wake), the loop is stopped, or
// the test blocks the waiter until it has looked around.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/runtime.hpp"

namespace qv_test {

using qv_core::runtime::Duration;
using qv_core::runtime::WallTime;

// 2026-03-02T09:00:00Z, a Monday.
inline constexpr WallTime k_fake_start{std::chrono::seconds(1772442000)};

class FakeClock final : public qv_core::runtime::Clock {
 public:
  using Hook = std::function<void(Duration step)>;

  explicit FakeClock(WallTime start = k_fake_start) : m_now(start) {}

  WallTime now() override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  void set(WallTime t) {
    std::lock_guard lock(m_mutex);
    m_now = t;
  }
  void advance(Duration d) {
    std::lock_guard lock(m_mutex);
    m_now += d;
  }

  // Called once per wait step, before the step passes.
  void on_wait(Hook hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
  }

  // Every step asked for so far, in order.
  std::vector<Duration> steps() const {
    std::lock_guard lock(m_mutex);
    return m_steps;
  }
  Duration slept() const {
    std::lock_guard lock(m_mutex);
    Duration sum{0};
    for (auto s : m_steps) sum += s;
    return sum;
  }

  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any&, std::stop_token stop, Duration step,
            const std::function<bool()>& ready) override {
    Hook hook;
    {
      std::lock_guard own(m_mutex);
      m_steps.push_back(step);
      hook = m_hook;
    }
    if (hook) {
      lock.unlock();
      hook(step);
      lock.lock();
    }
    if (stop.stop_requested() || ready()) return;
    advance(step);
  }

 private:
  mutable std::mutex m_mutex;
  WallTime m_now;             // guarded by m_mutex
  Hook m_hook;                // guarded by m_mutex
  std::vector<Duration> m_steps;  // guarded by m_mutex
};

}  // namespace qv_test
