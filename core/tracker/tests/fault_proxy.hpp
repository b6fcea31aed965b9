// A loopback proxy in front of a real server that can lose the answer to one
// ticket creation after the server made the ticket, or answer it 502 without
// passing it on, or answer one look-up of the author's newest tickets 502.
// A hook may also see each request once the server has answered it and have
// the answer lost, or see it before it is passed on and drop it unsent.
// Every answer it passes on closes its connection.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include <httplib.h>

#include "base/tests/raw_server.hpp"

namespace qv_test {

class FaultProxy {
 public:
  enum class Fault { none, drop_answer, bad_gateway };

  explicit FaultProxy(std::string upstream) : m_upstream(std::move(upstream)) {}
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string url() const { return m_listener.url(); }
  // The next POST of a ticket meets this fault.
  void fault_next_post(Fault f) { m_post_fault = f; }
  // The next look-up of the author's newest tickets after a lost answer is answered 502.
  void fail_next_look_up() { m_fail_look_up = true; }
  int posts() const { return m_posts.load(); }
  // Called with each request and the status the server answered it with;
  // true loses the answer. Set before the requests it is meant for.
  using Answered = std::function<bool(const httplib::Request&, int status)>;
  void on_answered(Answered hook) {
    std::lock_guard lock(m_mutex);
    m_answered = std::move(hook);
  }
  // Called with each request before it is passed on; true drops it unsent
  // and closes the connection.
  using Arrived = std::function<bool(const httplib::Request&)>;
  void on_arrived(Arrived hook) {
    std::lock_guard lock(m_mutex);
    m_arrived = std::move(hook);
  }

 private:
  static bool read_more(int c, std::string& in) {
    pollfd q{c, POLLIN, 0};
    if (::poll(&q, 1, 5000) <= 0) return false;
    char buf[65536];
    const auto n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  static void write_all(int c, const std::string& out) { ::send(c, out.data(), out.size(), MSG_NOSIGNAL); }

  void handle(int c) {
    std::string in;
    while (in.find("\r\n\r\n") == std::string::npos) {
      if (!read_more(c, in)) return;
    }
    const auto head_end = in.find("\r\n\r\n");
    const std::string head = in.substr(0, head_end);
    std::string body = in.substr(head_end + 4);
    httplib::Request req;
    std::size_t length = 0;
    bool expect = false;
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    req.method = request_line.substr(0, request_line.find(' '));
    const auto target_start = request_line.find(' ') + 1;
    req.path = request_line.substr(target_start, request_line.rfind(' ') - target_start);
    while (line_end != std::string::npos) {
      const auto start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      std::string lower;
      for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == "content-length") length = std::stoul(value);
      if (lower == "expect") expect = true;
      if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "expect" ||
          lower == "accept-encoding" || lower == "transfer-encoding") {
        continue;
      }
      req.headers.emplace(name, value);
    }
    if (expect) write_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < length) {
      if (!read_more(c, body)) return;
    }
    req.body = body;

    const bool post = req.method == "POST" && req.path.starts_with("/issues.json");
    if (post) ++m_posts;
    const Fault fault = post ? m_post_fault.exchange(Fault::none) : Fault::none;
    if (fault == Fault::bad_gateway) return write_all(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    if (req.method == "GET" && req.path.find("sort=created_on") != std::string::npos && m_fail_look_up.exchange(false)) {
      return write_all(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    Arrived arrived;
    {
      std::lock_guard lock(m_mutex);
      arrived = m_arrived;
    }
    if (arrived && arrived(req)) return;
    httplib::Client upstream(m_upstream);
    auto res = upstream.send(req);
    if (fault == Fault::drop_answer) return;  // the server has acted; its answer is lost
    if (!res) return;
    Answered hook;
    {
      std::lock_guard lock(m_mutex);
      hook = m_answered;
    }
    if (hook && hook(req, res->status)) return;
    std::string out = "HTTP/1.1 " + std::to_string(res->status) + " X\r\n";
    if (res->has_header("Content-Type")) out += "Content-Type: " + res->get_header_value("Content-Type") + "\r\n";
    if (res->has_header("Date")) out += "Date: " + res->get_header_value("Date") + "\r\n";
    out += "Content-Length: " + std::to_string(res->body.size()) + "\r\nConnection: close\r\n\r\n" + res->body;
    write_all(c, out);
  }

  std::string m_upstream;
  std::atomic<Fault> m_post_fault{Fault::none};
  std::atomic<bool> m_fail_look_up{false};
  std::atomic<int> m_posts{0};
  std::mutex m_mutex;
  Answered m_answered;  // guarded by m_mutex
  Arrived m_arrived;    // guarded by m_mutex
  Listener m_listener{64, Listener::Each::on_own_thread, [this](int c) { handle(c); }};
};

}  // namespace qv_test
