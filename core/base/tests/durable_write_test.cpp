// A replaced file outlives a power cut: its bytes and the directory entry of
// the rename both reach the disk. The suite stands in for the C library's
// fsync to see which files and folders were flushed.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/shared.hpp"
#include "base/tests/test_support.hpp"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_synced;  // guarded by g_mutex: what each fsync flushed, by path

}  // namespace

extern "C" int fsync(int fd) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  {
    std::lock_guard lock(g_mutex);
    g_synced.emplace_back(n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string());
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
using namespace qv_core;

std::vector<std::string> synced() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_synced, {});
}

TEST(DurableWrite, the_file_then_its_folder_are_flushed_for_every_writer) {
  qv_test::TempDir dir;
  const std::string folder = fs::canonical(dir.path()).string();
  struct Case {
    const char* name;
    std::function<shared::Status()> write;
  };
  const Case cases[] = {
      {"replace", [&] { return shared::replace(shared::tmp(dir.path(), "a"), dir / "a.json", "{}"); }},
      {"write_file", [&] { return shared::write_file(dir.path(), "b.txt", "b"); }},
      {"record edit", [&]() -> shared::Status {
         auto r = shared::edit<std::vector<std::uint64_t>>(dir.path(), "c", [](auto& v) { v.push_back(1); });
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synced();
    ASSERT_TRUE(c.write());
    const auto flushed = synced();
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_TRUE(flushed[0].starts_with(folder + "/") && flushed[0].ends_with(".tmp")) << flushed[0];
    EXPECT_EQ(flushed[1], folder);
  }
}

TEST(DurableWrite, a_failed_write_flushes_no_folder) {
  qv_test::TempDir dir;
  fs::create_directories(dir / "target" / "inside");
  synced();
  ASSERT_FALSE(shared::replace(shared::tmp(dir.path(), "target"), dir / "target", "{}"));
  EXPECT_EQ(synced().size(), 1u);  // the temporary file only
}

}  // namespace
