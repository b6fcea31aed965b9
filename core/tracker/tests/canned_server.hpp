// A loopback tracker fake with canned answers by request target (path and
// query as sent) that records every target it was asked for.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/test_support.hpp"

namespace qv_test {

class CannedServer {
 public:
  struct Canned {
    int status = 200;
    std::string body;
  };

  CannedServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      m_targets.push_back(req.method + " " + req.target);
      m_bodies.push_back(req.body);
      auto it = m_answers.find(req.target);
      if (it == m_answers.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      res.set_content(it->second.body, "application/json");
    };
    m_fake.server().Get(R"(.*)", handler);
    m_fake.server().Put(R"(.*)", handler);
    m_fake.server().Post(R"(.*)", handler);
    m_fake.start();
  }

  // `target` as the client sends it, leading "/" included.
  void answer(const std::string& target, std::string body, int status = 200) {
    std::lock_guard lock(m_mutex);
    m_answers[target] = Canned{status, std::move(body)};
  }

  std::vector<std::string> targets() {
    std::lock_guard lock(m_mutex);
    return m_targets;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(m_mutex);
    return m_bodies;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_targets.clear();
    m_bodies.clear();
  }
  std::string url() const { return m_fake.url(); }

 private:
  std::mutex m_mutex;
  std::map<std::string, Canned> m_answers;  // guarded by m_mutex
  std::vector<std::string> m_targets;       // guarded by m_mutex
  std::vector<std::string> m_bodies;        // guarded by m_mutex
  FakeServer m_fake;                        // last: stops before the rest goes
};

}  // namespace qv_test
