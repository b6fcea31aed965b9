#include "shell/main_queue.hpp"

#include <glib.h>

#include <atomic>
#include <memory>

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

}  // namespace qv_tray_lib::main_queue
