// Fakes of the holiday sources' tests: a loopback server with one canned
// answer per path that records what was asked, and a capture of the log.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "calendar/calendar_file.hpp"

namespace qv_test {

inline qv_core::dates::Date ymd(int y, unsigned m, unsigned d) {
  return qv_core::dates::Date{date::year{y}, date::month{m}, date::day{d}};
}

// One canned answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string location;  // sent as "Location" when not empty
  bool chunked = false;  // sent without a length, in chunks of 64 KiB
};

inline Reply ok(std::string body) { return Reply{200, std::move(body), {}, false}; }
inline Reply status(int code) { return Reply{code, "no", {}, false}; }
inline Reply redirect(std::string to) { return Reply{302, {}, std::move(to), false}; }

// A loopback server answering GETs from a table of request targets (path and
// query as sent); an unknown target gets 404. Every target is recorded.
class Routes {
 public:
  Routes() {
    m_fake.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& target = req.target;
      Reply reply;
      {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(target);
        m_headers.push_back(req.headers);
        auto it = m_replies.find(target);
        reply = it == m_replies.end() ? status(404) : it->second;
      }
      res.status = reply.status;
      if (!reply.location.empty()) res.set_header("Location", reply.location);
      if (!reply.chunked) {
        res.set_content(reply.body, "text/plain");
        return;
      }
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider("text/plain", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    });
    m_fake.start();
  }

  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.insert_or_assign(path, std::move(reply));
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }
  // The headers of every request, in order.
  std::vector<httplib::Headers> headers() {
    std::lock_guard lock(m_mutex);
    return m_headers;
  }
  void forget_asked() {
    std::lock_guard lock(m_mutex);
    m_asked.clear();
    m_headers.clear();
  }
  std::string url() const { return m_fake.url(); }

 private:
  std::mutex m_mutex;
  std::map<std::string, Reply> m_replies;  // guarded by m_mutex
  std::vector<std::string> m_asked;        // guarded by m_mutex
  std::vector<httplib::Headers> m_headers;  // guarded by m_mutex
  // Last, so it stops before the tables its handlers use are destroyed.
  FakeServer m_fake;
};

// calendar.json of `dir` as the record it holds (the default when missing).
inline qv_core::calendar::CalendarFile calendar_of(const std::filesystem::path& dir) {
  auto f = qv_core::shared::load<qv_core::calendar::CalendarFile>(dir, qv_core::calendar::k_record);
  EXPECT_TRUE(f) << (f ? "" : f.error().text());
  return f ? *f : qv_core::calendar::CalendarFile{};
}

// Writes calendar.json of `dir` from JSON text.
inline void put_calendar(const std::filesystem::path& dir, const std::string& json) {
  write_text(dir / "calendar.json", json);
}

// Makes every edit of calendar.json in `dir` fail (its lock cannot be opened)
// while plain reads still work.
inline void break_calendar_lock(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "calendar.lock");
}

}  // namespace qv_test
