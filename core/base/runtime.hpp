// The small runtime every loop and command runs on, a thin layer over the
// standard library: a worker pool for command bodies and blocking work, one
// thread per background loop, one-permit wake-up signals, waits measured on the
// wall clock, an injectable clock and a value behind its mutex. Work for the
// main (GTK) thread goes through the shell's main queue.
//
// Idle means asleep: nothing here polls. A loop that waits wakes only for its
// signal, its deadline, a stop request, or one step of a wall-clock wait (at
// most 30 seconds, so a machine that slept notices its deadline soon after it
// resumes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv_core::runtime {

using Duration = std::chrono::nanoseconds;
// Wall-clock time (the same type as dates::Nanos).
using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using Task = std::move_only_function<void()>;

// The longest single step of a wall-clock wait.
inline constexpr Duration k_wall_step = std::chrono::seconds(30);

// How long until `deadline` is worth sleeping in one step: none when the
// deadline is not after `now`, or when more than `total` is left (the wall
// clock was set back, so the wait counts as over); else the time left, at most
// k_wall_step. Never overflows.
std::optional<Duration> next_tick(WallTime deadline, WallTime now, Duration total);

// `t + d`, held at the ends of the representable range instead of wrapping.
WallTime saturating_add(WallTime t, Duration d);

// Where the time comes from. The system clock unless a test installs another.
class Clock {
 public:
  virtual ~Clock() = default;
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  virtual WallTime now() = 0;

  // Blocks the calling thread, which holds `lock`, for at most `step` of
  // monotonic time. Returns earlier once `ready()` is true after `cv` is
  // notified, or when `stop` is requested; may also return early for no
  // reason (callers re-check). `ready` is called with `lock` held; `lock` is
  // held again on return.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                    Duration step, const std::function<bool()>& ready) = 0;
};

// The installed clock.
Clock& clock();

// Installs `clock` for its own lifetime (tests); the previous one comes back
// at the end. Not for use while loops run on the clock being replaced.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* m_previous;
};

// Sleeps until the wall clock has passed now + `duration`, in steps of at most
// k_wall_step. Returns false when `stop` was requested first.
bool sleep_wall(Duration duration, std::stop_token stop = {});

enum class Waited { woken, elapsed, stopped };

// A one-permit wake-up signal: a wake while nobody waits is kept, once, and
// ends the next wait at once; more wakes before that wait add nothing.
// Meant for one waiting loop; any thread may wake it.
class Wake {
 public:
  void wake();

  // Until woken (the permit is taken) or `stop` is requested (the permit, if
  // any, stays). A stop request wins over a pending permit.
  Waited wait(std::stop_token stop);

  // The same, raced against the wall clock passing now + `duration`; elapsed
  // when the time came first.
  Waited wait_wall(Duration duration, std::stop_token stop);

  // Whether a wake is kept and not yet taken.
  bool pending() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable_any m_cv;
  bool m_permit = false;  // guarded by m_mutex
};

// A value behind its own mutex, reached only through a lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : m_value(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : m_value(std::move(value)) {}

  class Locked {
   public:
    explicit Locked(Guarded& g) : m_lock(g.m_mutex), m_value(&g.m_value) {}
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

   private:
    std::unique_lock<std::mutex> m_lock;
    T* m_value;
  };

  // Holds the mutex until the handle goes.
  Locked lock() { return Locked(*this); }

  // A copy taken under the lock.
  T get() {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void set(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }

 private:
  std::mutex m_mutex;
  T m_value;  // guarded by m_mutex
};

// A fixed set of worker threads running tasks in the order they came.
class Pool {
 public:
  explicit Pool(std::size_t threads);
  // Takes no more work, drops the tasks not yet started and waits for the
  // running ones to end.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `task` on a worker. A task that throws ends the program (a broken
  // invariant); use `submit` for a task whose failure the caller wants.
  void spawn(Task task);

  // Runs `f` on a worker; its result or exception arrives through the future.
  template <class F>
  auto submit(F f) -> std::future<std::invoke_result_t<F&>> {
    std::packaged_task<std::invoke_result_t<F&>()> job(std::move(f));
    auto result = job.get_future();
    spawn([job = std::move(job)]() mutable { job(); });
    return result;
  }

  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void work(std::stop_token stop);

  std::mutex m_mutex;
  std::condition_variable_any m_ready;  // a task was queued
  std::condition_variable m_idle;       // the pool ran out of work
  std::deque<Task> m_queue;             // guarded by m_mutex
  std::size_t m_running = 0;            // guarded by m_mutex
  std::vector<std::jthread> m_workers;  // last: they start after the rest is built
};

// The process-wide pool, four workers, built on first use.
Pool& pool();
// pool().spawn(task).
void spawn(Task task);

// Runs `task` on a detached thread of its own, for a request that a caller may
// stop waiting for; here and now when no thread can be made.
void detach_or_run(Task task);

// A background loop's own thread, named `name` (at most 15 bytes are kept) so
// it can be told apart in the process's task list. The thread is asked to stop
// and joined when the handle goes.
std::jthread start_loop(std::string name, std::move_only_function<void(std::stop_token)> body);

}  // namespace qv_core::runtime
