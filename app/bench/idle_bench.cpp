// Measures how often the process's threads run while the sync loop idles
// between two rounds: the loop runs against the loopback Redmine with a poll
// interval of 2 minutes; 15 seconds after the first round's snapshot, every
// thread's context switches are read from /proc/self/task/<tid>/status, again
// 60 seconds later, and the differences printed per thread. The goal is one
// wake-up of the sync thread per 30-second step of its wall-clock wait and
// none elsewhere.
//
// Needs the keyring (run under desktop-session) and the Redmine's env:
//   set -a; . /tmp/redmine-test/env; set +a
//   /work/shared/tools/desktop-session ./build/app/idle_bench
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "loops/sync.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"

namespace {

namespace fs = std::filesystem;

struct Counts {
  std::string name;
  long voluntary = 0;
  long involuntary = 0;
};

std::map<std::string, Counts> read_tasks() {
  std::map<std::string, Counts> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    Counts c;
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) c.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("voluntary_ctxt_switches:")) c.voluntary = std::stol(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) c.involuntary = std::stol(line.substr(27));
    }
    out[task.path().filename().string()] = c;
  }
  return out;
}

}  // namespace

int main() {
  const char* url = std::getenv("REDMINE_URL");
  const char* key = std::getenv("REDMINE_API_KEY_BOB");
  if (!url || !key) {
    std::fputs("REDMINE_URL and REDMINE_API_KEY_BOB must be set\n", stderr);
    return 2;
  }
  setenv("USER", fmt::format("qv-idle-bench-{}", getpid()).c_str(), 1);
  const fs::path dir = fs::temp_directory_path() / fmt::format("qv-idle-bench-{}", getpid());
  fs::create_directories(dir / "shared");
  const auto address = *qv_core::instance::normalize(url);
  if (!qv_core::instance::store_server(dir / "shared", address, qv_core::instance::Kind::Redmine) ||
      !qv_core::secret::set_key(address, key)) {
    std::fputs("setting up the server or the key failed\n", stderr);
    return 1;
  }
  qv_tray_lib::store::StoreData store;
  store.settings.poll_minutes = 2;
  qv_tray_lib::app::AppState state(dir / "app" / "store.json", dir / "shared", std::move(store));

  std::mutex mutex;
  std::condition_variable cv;
  int snapshots = 0;
  qv_tray_lib::app::Handle app{state,
                               [&](std::string event, qv_core::json::Value) {
                                 if (event != "snapshot") return;
                                 std::lock_guard lock(mutex);
                                 ++snapshots;
                                 cv.notify_all();
                               },
                               nullptr,
                               {},
                               {},
                               // a port nothing listens on: the holiday refresh stays local
                               "http://127.0.0.1:9/api/v3"};
  auto loop = qv_tray_lib::app::start_sync_loop(app);
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return snapshots > 0; });
  }
  std::this_thread::sleep_for(std::chrono::seconds(15));
  const auto before = read_tasks();
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const auto after = read_tasks();
  int rounds = 0;
  {
    std::lock_guard lock(mutex);
    rounds = snapshots;
  }
  std::printf("%-8s %-16s %10s %12s\n", "tid", "name", "voluntary", "involuntary");
  for (const auto& [tid, a] : after) {
    const auto b = before.find(tid);
    const long v = a.voluntary - (b == before.end() ? 0 : b->second.voluntary);
    const long n = a.involuntary - (b == before.end() ? 0 : b->second.involuntary);
    std::printf("%-8s %-16s %10ld %12ld\n", tid.c_str(), a.name.c_str(), v, n);
  }
  std::printf("snapshots during the run: %d (1 = no round inside the window)\n", rounds);
  (void)qv_core::secret::delete_key();
  loop.request_stop();
  state.sync_wake.wake();
  loop.join();
  fs::remove_all(dir);
  return 0;
}
