#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/runtime.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "program/lib.hpp"
#include "shell/main_queue.hpp"

namespace {

using namespace qv_tray_lib;

// Points the user's directories at `home` for one test.
class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<std::filesystem::path>& home) {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      if (const char* old = std::getenv(v)) m_saved.emplace_back(v, old);
      unsetenv(v);
    }
    if (home) setenv("HOME", home->c_str(), 1);
  }
  ~ScopedHome() {
    unsetenv("HOME");
    for (const auto& [k, v] : m_saved) setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST(Startup, setup_logs_the_migration_warnings_first_and_resolves_the_paths) {
  qv_test::TempDir home;
  ScopedHome scoped(home.path());
  qv_test::LogCapture log;
  const auto config = config::build();
  ASSERT_TRUE(config);
  const auto paths = startup::prepare(*config, {"copying the data of the previous version failed: busy", "kept /x"});
  ASSERT_TRUE(paths.has_value());
  const auto data = home.path() / ".local/share";
  EXPECT_EQ(paths->store_path, data / "com.brimwick.tray" / "store.json");
  EXPECT_EQ(paths->shared_dir, data / "com.brimwick.shared");
  EXPECT_EQ(paths->store, store::StoreData{});  // a first start: the default store
  const std::string text = log.text();
  const auto first = text.find("copying the data of the previous version failed: busy");
  const auto second = text.find("kept /x");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(text.find('\n'), text.find('\n', first) ) << "a migration warning is the first line: " << text;
}

TEST(Startup, setup_fails_without_a_data_directory) {
  ScopedHome scoped(std::nullopt);
  const auto config = config::build();
  ASSERT_TRUE(config);
  EXPECT_FALSE(startup::prepare(*config, {}).has_value());
}

TEST(Startup, state_asked_for_before_setup_is_a_broken_invariant) {
  EXPECT_THROW(managed_state(), std::logic_error);
}

// Quits while a task waits for the main loop that no longer turns (a
// desk-mode change in flight), a loop is deep in a request that never ends,
// and a loop stops when asked.
[[noreturn]] void quit_while_busy() {
  qv_core::runtime::spawn([] { main_queue::call_on_main([] { return 0; }, "a test's call"); });
  std::jthread stuck = qv_core::runtime::start_loop(
      "stuck", [](std::stop_token) { std::this_thread::sleep_for(std::chrono::minutes(1)); });
  std::jthread idle = qv_core::runtime::start_loop("idle", [](std::stop_token stop) {
    qv_core::runtime::Wake never;
    never.wait(stop);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all of them under way
  // still running two seconds after the quit began: a failure, not a stuck test
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    _exit(3);
  }).detach();
  std::jthread* loops[] = {&idle, &stuck};
  startup::end_process(loops, 0);
}

TEST(Quit, ends_with_status_0_within_two_seconds_whatever_still_runs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_while_busy(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
