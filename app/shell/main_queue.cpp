#include "shell/main_queue.hpp"

#include <glib.h>

#include <unistd.h>

#include <atomic>
#include <memory>

#include "base/log.hpp"

namespace qv_tray_lib::main_queue {

namespace {

// A task on its way to the main loop. GLib hands it over under a lock of its
// own that the thread sanitizer cannot see; the flag's release and acquire
// make the hand-over visible to it as well.
struct Posted {
  explicit Posted(qv_core::runtime::Task t) : task(std::move(t)) { handed.store(true, std::memory_order_release); }
  qv_core::runtime::Task task;
  std::atomic<bool> handed{false};
};

gboolean run_task(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (posted->handed.load(std::memory_order_acquire)) posted->task();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<Posted*>(data); }

std::atomic<bool> g_loop_ended{false};

}  // namespace

void GlibMainQueue::post(qv_core::runtime::Task task) {
  // A source of our own rather than g_main_context_invoke: before the loop
  // runs, invoke would run the task right here on the poster's thread.
  auto owned = std::make_unique<Posted>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, owned.release(), drop_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool on_main_thread() { return ::gettid() == ::getpid(); }

void main_loop_ended() { g_loop_ended.store(true); }

void run_on_main(qv_core::runtime::Task work, const char* what) {
  // GTK and WebKit called from another thread fail much later and elsewhere:
  // work that reaches another thread is refused, and said loudly
  qv_core::runtime::Task task = [work = std::move(work), what]() mutable {
    if (!on_main_thread()) {
      qv_core::log::get("qv_tray_lib::main_queue")->error("{}: refused off the main thread", what);
      return;
    }
    work();
  };
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) return task();
  if (g_loop_ended.load()) {
    qv_core::log::get("qv_tray_lib::main_queue")->debug("{}: dropped, the main loop has ended", what);
    return;
  }
  // the main thread between turns of its loop (tests turn it by hand)
  if (on_main_thread() && g_main_context_acquire(main)) {
    task();
    g_main_context_release(main);
    return;
  }
  GlibMainQueue().post(std::move(task));
}

}  // namespace qv_tray_lib::main_queue
