/*
 * Runs the startup step against a temporary home directory and checks the order of its log lines,
 * the paths it resolves and the store it loads. ScopedHome redirects the environment for the
 * length of a test and puts it back afterwards. The environment belongs to the whole process, so
 * these tests must not run in parallel threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"

namespace {

using namespace qv_tray_lib;

// Points the user's directories at `home` for one test.
class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<std::filesystem::path>& home) {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
      if (const char* old = std::getenv(v)) m_saved.emplace_back(v, old);
      unsetenv(v);
    }
    if (home) setenv("HOME", home->c_str(), 1);
  }
  ~ScopedHome() {
    // Cleared first, so that a HOME that was unset before the test ends unset again; the
    // constructor has already unset the other two.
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
  // The first line break of the whole log is also the first one after the warning, so no line
  // precedes it.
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

}  // namespace
