/*
 * Provides wall-clock waits, a wake-up signal, a worker pool and named loop threads. sleep_wall
 * and Wake::wait_wall share wait_until_wall, which sleeps in short steps on the installed clock
 * and looks at the wall time again after each one. Wake and Pool each keep their state under their
 * own mutex and change it before notifying, so a waiter cannot miss a change between its test and
 * its sleep.
 */
#include "base/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

namespace qv_core::runtime {

namespace {

class SystemClock final : public Clock {
 public:
  WallTime now() override { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); }

  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop, Duration step,
            const std::function<bool()>& ready) override {
    // condition_variable_any times its waits on the steady clock
    cv.wait_for(lock, stop, step, ready);
  }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

// The common wait: until `ready`, the deadline, or a stop request.
Waited wait_until_wall(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                       Duration total, const std::function<bool()>& ready) {
  Clock& c = clock();
  const WallTime deadline = saturating_add(c.now(), total);
  for (;;) {
    // The order of the tests sets the priority: a stop request beats a pending wake, and a wake
    // beats a deadline that has passed.
    if (stop.stop_requested()) return Waited::stopped;
    if (ready()) return Waited::woken;
    const auto step = next_tick(deadline, c.now(), total);
    if (!step) return Waited::elapsed;
    c.wait(lock, cv, stop, *step, ready);
  }
}

}  // namespace

std::optional<Duration> next_tick(WallTime deadline, WallTime now, Duration total) {
  const auto d = deadline.time_since_epoch().count();
  const auto n = now.time_since_epoch().count();
  if (d <= n) return std::nullopt;
  // the true difference is below 2^64, so the unsigned subtraction is exact
  const std::uint64_t left = static_cast<std::uint64_t>(d) - static_cast<std::uint64_t>(n);
  // With a 60-second total, setting the clock back an hour leaves about 3660 seconds, more than
  // the wait ever had, so it ends. The sign test must come first, as a negative total would turn
  // into a huge unsigned number.
  if (total.count() < 0 || left > static_cast<std::uint64_t>(total.count())) return std::nullopt;
  // 45 seconds left gives a step of 30 and then one of 15. `left` is at most `total` here, so the
  // cast back to signed fits.
  return std::min(Duration(static_cast<Duration::rep>(left)), k_wall_step);
}

WallTime saturating_add(WallTime t, Duration d) {
  Duration::rep sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of `d` tells which
  // end was passed.
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum)) {
    return d.count() > 0 ? WallTime::max() : WallTime::min();
  }
  return WallTime(Duration(sum));
}

Clock& clock() { return *g_clock.load(); }

ScopedClock::ScopedClock(Clock& clock) : m_previous(g_clock.exchange(&clock)) {}
ScopedClock::~ScopedClock() { g_clock.store(m_previous); }

bool sleep_wall(Duration duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nothing notifies this local condition variable, so only the passing of time or a stop request
  // ends the sleep.
  return wait_until_wall(lock, cv, std::move(stop), duration, [] { return false; }) == Waited::elapsed;
}

void Wake::wake() {
  {
    std::lock_guard lock(m_mutex);
    m_permit = true;
  }
  m_cv.notify_all();
}

Waited Wake::wait(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, stop, [this] { return m_permit; });
  // The stop test comes before the permit is taken, so a wake that arrives along with a stop stays
  // pending.
  if (stop.stop_requested()) return Waited::stopped;
  m_permit = false;
  return Waited::woken;
}

Waited Wake::wait_wall(Duration duration, std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  const Waited result = wait_until_wall(lock, m_cv, std::move(stop), duration, [this] { return m_permit; });
  // The lock has been held since `ready` saw the permit, so no wake can slip in between and be
  // lost by this reset.
  if (result == Waited::woken) m_permit = false;
  return result;
}

bool Wake::pending() const {
  std::lock_guard lock(m_mutex);
  return m_permit;
}

Pool::Pool(std::size_t threads) {
  m_workers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    m_workers.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

Pool::~Pool() {
  // Every worker is asked to stop before the first join, so they wind down side by side instead of
  // one after another.
  for (auto& w : m_workers) w.request_stop();
  m_workers.clear();  // joins; a running task finishes first
}

void Pool::spawn(Task task) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
  }
  m_ready.notify_one();
}

void Pool::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

void Pool::work(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_ready.wait(lock, stop, [this] { return !m_queue.empty(); });
    // Tested even when the queue has tasks, which is how the destructor drops those not yet
    // started.
    if (stop.stop_requested()) return;
    Task task = std::move(m_queue.front());
    m_queue.pop_front();
    // Counted under the same lock as the pop, so wait_idle never sees an empty queue and a zero
    // count while a task is in hand. The lock is then released so that other workers and spawn can
    // go on during the task.
    ++m_running;
    lock.unlock();
    task();
    task = nullptr;  // what the task captured goes before the pool counts it done
    lock.lock();
    --m_running;
    if (m_queue.empty() && m_running == 0) m_idle.notify_all();
  }
}

Pool& pool() {
  static Pool p(4);
  return p;
}

void spawn(Task task) { pool().spawn(std::move(task)); }

void detach_or_run(Task task) {
  // shared, so a thread that cannot be made leaves the task here to run
  auto shared = std::make_shared<Task>(std::move(task));
  try {
    std::thread([shared] { (*shared)(); }).detach();
  } catch (const std::system_error&) {
    (*shared)();
  }
}

std::jthread start_loop(std::string name, std::move_only_function<void(std::stop_token)> body) {
  // pthread_setname_np refuses a longer name outright, which would leave the thread without it.
  if (name.size() > 15) name.resize(15);  // the kernel keeps 15 bytes
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
    pthread_setname_np(pthread_self(), name.c_str());
    body(std::move(stop));
  });
}

}  // namespace qv_core::runtime
