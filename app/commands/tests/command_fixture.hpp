// An application for command tests: a fresh store and shared directory, the
// state, a handle that records the events, and a command context whose task
// bodies wait in a list until the test runs them.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/tests/test_support.hpp"
#include "commands/commands.hpp"
#include "state/app.hpp"
#include "state/bind.hpp"

namespace qv_test {

class CommandApp {
 public:
  CommandApp() {
    std::filesystem::create_directories(shared_dir());
    state = std::make_unique<qv_tray_lib::app::AppState>(store_path(), shared_dir(), qv_tray_lib::store::StoreData{});
    handle = std::make_unique<qv_tray_lib::app::Handle>(qv_tray_lib::app::Handle{
        *state,
        [this](std::string event, qv_core::json::Value) {
          std::lock_guard lock(m_mutex);
          m_events.push_back(std::move(event));
        },
        nullptr, {}, {}, "http://127.0.0.1:9/api/v3"});
    context = std::make_unique<qv_tray_lib::commands::Context>(*handle);
    context->desktop.spawn = [this](qv_core::runtime::Task t) {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(t));
    };
  }

  // A lane's worker still looks at its queue after the answer it gave: the
  // context lives until the lane has stopped.
  ~CommandApp() {
    while (context && !context->lane.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CommandApp(const CommandApp&) = delete;
  CommandApp& operator=(const CommandApp&) = delete;

  std::filesystem::path store_path() const { return m_dir / "app" / "store.json"; }
  std::filesystem::path shared_dir() const { return m_dir / "shared"; }

  // Runs the task bodies started so far; how many ran.
  std::size_t run_tasks() {
    std::vector<qv_core::runtime::Task> tasks;
    {
      std::lock_guard lock(m_mutex);
      tasks.swap(m_tasks);
    }
    for (auto& t : tasks) t();
    return tasks.size();
  }

  // Calls `name` through the window's command table and waits for its answer.
  // Task bodies then run at once instead of waiting in the list.
  qv_tray_lib::commands::Result call(std::string_view name, const qv_core::json::Value& args) {
    context->desktop.spawn = nullptr;
    std::promise<qv_tray_lib::commands::Result> p;
    EXPECT_TRUE(qv_tray_lib::commands::dispatch(*context, qv_tray_lib::commands::table(), name, args,
                                                [&p](qv_tray_lib::commands::Result r) { p.set_value(std::move(r)); }))
        << name;
    return p.get_future().get();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  TempDir m_dir;
  std::unique_ptr<qv_tray_lib::app::AppState> state;
  std::unique_ptr<qv_tray_lib::app::Handle> handle;
  std::unique_ptr<qv_tray_lib::commands::Context> context;

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;              // guarded by m_mutex
  std::vector<qv_core::runtime::Task> m_tasks;    // guarded by m_mutex
};

// The answers one call received.
struct Answers {
  std::vector<qv_tray_lib::commands::Result> got;
  qv_tray_lib::commands::Respond respond() {
    return [this](qv_tray_lib::commands::Result r) { got.push_back(std::move(r)); };
  }
};

}  // namespace qv_test
