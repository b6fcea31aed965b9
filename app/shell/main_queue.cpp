#include "shell/main_queue.hpp"

#include <glib.h>

#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "base/log.hpp"

namespace qv_tray_lib::main_queue {

namespace {

struct Queued {
  qv_core::runtime::Task task;
  const char* what;
};

// The queue is ours, under a lock the thread sanitizer sees, rather than one
// GLib source a task: GLib hands a source over under locks of its own, and a
// source left behind when the loop ends would keep its task unsaid for good.
std::mutex g_mutex;
std::deque<Queued> g_queued;  // guarded by g_mutex
bool g_drain_attached = false;  // guarded by g_mutex: an idle source will drain g_queued
bool g_ended = false;           // guarded by g_mutex
// Tasks dropped by other threads after the end; never freed, as the process
// ends without static destructors.
auto* const g_kept = new std::vector<qv_core::runtime::Task>();  // guarded by g_mutex
std::atomic<Pause> g_pause = nullptr;

bool ended() {
  std::lock_guard lock(g_mutex);
  return g_ended;
}

std::shared_ptr<spdlog::logger> logger() { return qv_core::log::get("qv_tray_lib::main_queue"); }

void say_dropped(const char* what) { logger()->info("{}: dropped, the main loop has ended", what); }

gboolean drain(gpointer) {
  // the default context turned by another thread: GTK and WebKit would fail
  // much later and elsewhere, so nothing runs, and that is said loudly
  if (!on_main_thread()) {
    logger()->error("main-thread work refused off the main thread");
    std::lock_guard lock(g_mutex);
    g_drain_attached = false;
    return G_SOURCE_REMOVE;
  }
  std::deque<Queued> batch;
  {
    std::lock_guard lock(g_mutex);
    batch.swap(g_queued);
    g_drain_attached = false;
  }
  for (Queued& q : batch) q.task();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool on_main_thread() { return ::gettid() == ::getpid(); }

void main_loop_ended() {
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(g_mutex);
    g_ended = true;
    dropped.swap(g_queued);
  }
  // destroyed here, unrun: a caller waiting for one hears of the drop
  for (const Queued& q : dropped) say_dropped(q.what);
}

void set_pause_before_queueing(Pause pause) { g_pause = pause; }

bool run_on_main(qv_core::runtime::Task task, const char* what) {
  const bool main = on_main_thread();
  GMainContext* context = g_main_context_default();
  if (main && !ended()) {
    // the end is said on this thread alone, so it cannot come before the run
    if (g_main_context_is_owner(context)) {
      task();
      return true;
    }
    // the main thread between turns of its loop (tests turn it by hand)
    if (g_main_context_acquire(context)) {
      task();
      g_main_context_release(context);
      return true;
    }
  }
  // the end looked at and the task queued under one hold: a task queued just
  // after `main_loop_ended` took the queue would never run nor be dropped
  std::unique_lock lock(g_mutex);
  if (g_ended) {
    if (!main) g_kept->push_back(std::move(task));
    lock.unlock();
    say_dropped(what);
    return false;
  }
  if (Pause pause = g_pause) pause();
  g_queued.push_back({std::move(task), what});
  if (!g_drain_attached) {
    // an idle source rather than g_main_context_invoke: before the loop runs,
    // or once it has released the context, invoke would run the task right
    // here on the poster's thread
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    g_drain_attached = true;
  }
  return true;
}

}  // namespace qv_tray_lib::main_queue
