// Work for the GTK main thread, posted from any thread.
#pragma once

#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/runtime.hpp"

namespace qv_tray_lib::main_queue {

// Runs `task` on the main thread: at once when called there, else queued for
// the default GLib context's loop and run there in the order posted; never on
// the caller's thread otherwise (GTK and WebKit are the main thread's alone).
// Answers false when the task was dropped instead: once `main_loop_ended` was
// said, nothing runs any more, and the drop is logged at info with `what`.
// A dropped task is destroyed on the main thread; one handed in by another
// thread after the end is kept, never destroyed, until the process ends, as
// what it holds (a page's reply, a window) may be released there alone.
bool run_on_main(qv_core::runtime::Task task, const char* what);

// Said on the main thread once its loop has returned for good: the tasks still
// queued are dropped there and then (logged as above), and work posted from
// then on is dropped.
void main_loop_ended();

// For tests: `pause` is called by every `run_on_main` that queues, after it
// has found the loop not ended and before it queues, with the queue's lock
// held (so it may not post, nor end the loop); nullptr, the default, calls
// nothing.
using Pause = void (*)();
void set_pause_before_queueing(Pause pause);

// Whether the caller is the process's first thread, the one GTK runs on.
bool on_main_thread();

// Runs `f` on the main thread as `run_on_main` does and answers its result,
// the caller waiting meanwhile (so never call it off the loop thread while
// that thread waits for the caller, unless the loop has ended). Answers
// nullopt when `f` was dropped, at once after the loop's end, or when the end
// comes while the call waits in the queue.
template <class F>
auto call_on_main(F f, const char* what) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "answer something the caller can tell from a drop");
  std::packaged_task<R()> job(std::move(f));
  auto result = job.get_future();
  if (!run_on_main([job = std::move(job)]() mutable { job(); }, what)) return std::nullopt;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped unrun at the loop's end: its promise was broken
  }
}

}  // namespace qv_tray_lib::main_queue
