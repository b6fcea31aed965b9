// A loopback tracker fake whose answers come from one function of the
// request: it records every request and how many were open at once, and can
// hold answers back to show what runs concurrently.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/test_support.hpp"

namespace qv_test {

class TrackerFake {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
    std::string content_type;
  };
  struct Reply {
    int status = 200;
    std::string body;
  };
  using Answer = std::function<Reply(const Seen&)>;

  explicit TrackerFake(Answer answer, std::chrono::milliseconds hold = std::chrono::milliseconds(0))
      : m_answer(std::move(answer)), m_hold(hold) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.target, req.body, req.get_header_value("Content-Type")};
      {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(seen);
        m_most = std::max(m_most, ++m_open);
      }
      std::this_thread::sleep_for(m_hold);
      Reply reply = m_answer(seen);
      {
        std::lock_guard lock(m_mutex);
        --m_open;
      }
      res.status = reply.status;
      if (!reply.body.empty()) res.set_content(reply.body, "application/json");
    };
    m_fake.server().Get(R"(.*)", handler);
    m_fake.server().Post(R"(.*)", handler);
    m_fake.server().Put(R"(.*)", handler);
    m_fake.start();
  }

  std::string url() const { return m_fake.url(); }

  std::vector<Seen> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  // The targets in arrival order.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.target);
    return out;
  }
  // The targets in byte order, for requests whose arrival order is free.
  std::vector<std::string> sorted_targets() {
    auto out = targets();
    std::sort(out.begin(), out.end());
    return out;
  }
  int most_at_once() {
    std::lock_guard lock(m_mutex);
    return m_most;
  }
  // Takes no new connection from now on, as a server going away: the request
  // in hand is still answered, and a later one finds its connection refused.
  // May be called from an answer.
  void stop_listening() { m_fake.server().stop(); }

 private:
  Answer m_answer;
  std::chrono::milliseconds m_hold;
  std::mutex m_mutex;
  std::vector<Seen> m_seen;  // guarded by m_mutex
  int m_open = 0;            // guarded by m_mutex
  int m_most = 0;            // guarded by m_mutex
  FakeServer m_fake;         // last: stops before the rest goes
};

// The value of one query parameter of a target ("" when missing).
inline std::string query_value(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string_view rest(target);
  rest.remove_prefix(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (pair.starts_with(name + "=")) return std::string(pair.substr(name.size() + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

// The path of a target, without its query.
inline std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace qv_test
