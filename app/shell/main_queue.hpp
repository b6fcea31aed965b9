// Work for the GTK main thread, posted from any thread.
#pragma once

#include <glib.h>

#include <future>
#include <type_traits>
#include <utility>

#include "base/runtime.hpp"

namespace qv_tray_lib::main_queue {

// The runtime's main queue on the default GLib main context: a posted task
// runs on the thread that runs that context's loop (the main thread), in the
// order posted, never on the poster's thread.
class GlibMainQueue final : public qv_core::runtime::MainQueue {
 public:
  void post(qv_core::runtime::Task task) override;
};

// Runs `task` on the main thread: at once when called there, else posted to
// the main loop. Never on the caller's thread otherwise, as
// g_main_context_invoke would do once g_application_run has released the
// context while quitting: GTK and WebKit are the main thread's alone. After
// `main_loop_ended` the task is dropped, with a debug line naming `what`.
void run_on_main(qv_core::runtime::Task task, const char* what);

// Said on the main thread once its loop has returned for good: work posted
// from then on is dropped, as nothing would run it.
void main_loop_ended();

// Whether the caller is the process's first thread, the one GTK runs on.
bool on_main_thread();

// Runs `f` on the main thread and answers its result: at once when called
// from the thread that runs the main loop, else posted there while the caller
// waits (so never call it off the loop thread while that thread waits for
// the caller).
template <class F>
auto call_on_main(F f) -> std::invoke_result_t<F&> {
  if (g_main_context_is_owner(g_main_context_default())) return f();
  std::packaged_task<std::invoke_result_t<F&>()> job(std::move(f));
  auto result = job.get_future();
  GlibMainQueue().post([job = std::move(job)]() mutable { job(); });
  return result.get();
}

}  // namespace qv_tray_lib::main_queue
