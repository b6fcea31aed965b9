// A bound application for sync tests: a fresh store and shared directory, an
// instance file naming a loopback tracker fake, and recording outlets (events,
// notices, tray refreshes). The tracker answers a quiet account by default;
// tests replace single answers by path.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/raw_server.hpp"
#include "base/tests/test_support.hpp"
#include "calendar/calendar.hpp"
#include "loops/tests/recording_notifier.hpp"
#include "state/app.hpp"
#include "state/bind.hpp"
#include "tracker/instance.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace qv_test {

namespace json = qv_core::json;

struct Emitted {
  std::string event;
  json::Value payload;
};

// The answers of a quiet account: bob (id 6), no tickets, no time entries.
inline TrackerFake::Reply quiet_answer(const std::string& path) {
  if (path == "/users/current.json") return {200, R"({"user":{"id":6,"login":"bob","firstname":"Bob","lastname":"Baker"}})"};
  if (path == "/issue_statuses.json")
    return {200, R"({"issue_statuses":[{"id":1,"name":"New","is_closed":false},{"id":5,"name":"Closed","is_closed":true}]})"};
  if (path == "/enumerations/issue_priorities.json")
    return {200, R"({"issue_priorities":[{"id":2,"name":"Normal","is_default":true}]})"};
  if (path == "/trackers.json") return {200, R"({"trackers":[{"id":1,"name":"Bug","default_status":{"id":1,"name":"New"}}]})"};
  if (path == "/enumerations/time_entry_activities.json")
    return {200, R"({"time_entry_activities":[{"id":9,"name":"Development","is_default":true}]})"};
  if (path == "/issues.json") return {200, R"({"issues":[],"total_count":0})"};
  if (path == "/projects.json") return {200, R"({"projects":[],"total_count":0})"};
  if (path == "/time_entries.json") return {200, R"({"time_entries":[],"total_count":0})"};
  return {404, "{}"};
}

class SyncApp {
 public:
  using Route = std::function<std::optional<TrackerFake::Reply>(const TrackerFake::Seen&)>;

  explicit SyncApp(bool bind_fake = true)
      : m_fake([this](const TrackerFake::Seen& s) { return answer(s); }) {
    std::filesystem::create_directories(shared_dir());
    if (bind_fake) point_at(m_fake.url());
    state = std::make_unique<qv_tray_lib::app::AppState>(store_path(), shared_dir(), qv_tray_lib::store::StoreData{});
    handle = std::make_unique<qv_tray_lib::app::Handle>(qv_tray_lib::app::Handle{
        *state,
        [this](std::string event, json::Value payload) {
          std::lock_guard lock(m_mutex);
          m_events.push_back({std::move(event), std::move(payload)});
        },
        &notifier, [this] { ++tray_refreshes; }, {}, refused_url() + "/api/v3"});
  }

  // Names `url` in the instance file (plain Redmine).
  void point_at(const std::string& url) {
    auto stored = qv_core::instance::store_server(shared_dir(), url, qv_core::instance::Kind::Redmine);
    if (!stored) throw std::runtime_error("writing the instance file failed");
  }

  std::filesystem::path store_path() const { return m_dir / "app" / "store.json"; }
  std::filesystem::path shared_dir() const { return m_dir / "shared"; }
  std::string url() const { return m_fake.url(); }
  TrackerFake& server() { return m_fake; }

  // Answers requests before the quiet account does; none falls through.
  void route(Route r) {
    std::lock_guard lock(m_mutex);
    m_route = std::move(r);
  }

  std::vector<Emitted> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::size_t snapshots() {
    std::size_t n = 0;
    for (const auto& e : events()) n += e.event == "snapshot" ? 1 : 0;
    return n;
  }
  void clear_events() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }
  // How many requests went to `path` (without query).
  std::size_t asked(const std::string& path) {
    std::size_t n = 0;
    for (const auto& t : m_fake.targets()) n += path_of(t) == path ? 1 : 0;
    return n;
  }

  RecordingNotifier notifier;
  std::atomic<int> tray_refreshes{0};
  std::unique_ptr<qv_tray_lib::app::AppState> state;
  std::unique_ptr<qv_tray_lib::app::Handle> handle;

 private:
  TrackerFake::Reply answer(const TrackerFake::Seen& s) {
    Route r;
    {
      std::lock_guard lock(m_mutex);
      r = m_route;
    }
    if (r)
      if (auto reply = r(s)) return *reply;
    return quiet_answer(path_of(s.target));
  }

  TempDir m_tmp;
  std::filesystem::path m_dir = m_tmp.path();
  std::mutex m_mutex;
  Route m_route;                  // guarded by m_mutex
  std::vector<Emitted> m_events;  // guarded by m_mutex
  TrackerFake m_fake;
};

// Installs a calendar without holidays for the scope, the previous one after.
class PlainCalendar {
 public:
  PlainCalendar() : m_before(*qv_core::calendar::current()) {
    qv_core::calendar::Calendar c;
    c.holidays = qv_core::calendar::NoHolidays{};
    qv_core::calendar::set(c);
  }
  ~PlainCalendar() { qv_core::calendar::set(m_before); }

 private:
  qv_core::calendar::Calendar m_before;
};

}  // namespace qv_test
