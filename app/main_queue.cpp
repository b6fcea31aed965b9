#include "main_queue.hpp"

#include <glib.h>

#include <memory>

namespace qv_tray_lib::main_queue {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<qv_core::runtime::Task*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<qv_core::runtime::Task*>(data); }

}  // namespace

void GlibMainQueue::post(qv_core::runtime::Task task) {
  // A source of our own rather than g_main_context_invoke: before the loop
  // runs, invoke would run the task right here on the poster's thread.
  auto owned = std::make_unique<qv_core::runtime::Task>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, owned.release(), drop_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace qv_tray_lib::main_queue
