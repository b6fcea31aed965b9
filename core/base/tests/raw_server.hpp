// Loopback TCP fakes for transport failures an HTTP server library will not
// produce: an answer cut off mid-body, a write whose connection closes before
// any answer, and a port whose listen queue is full so that a connect never
// completes; and the accepting loop these and other loopback fakes share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv_test {

inline int listen_loopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  if (::listen(fd, backlog) != 0) throw std::runtime_error("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Accepts loopback connections on a thread of its own until destroyed and
// hands each socket to `talk`, then shuts it down and closes it. Connections
// are talked to in turn on the accepting thread, or each on a thread of its
// own; all are joined before the destructor returns. An owner declares its
// listener last, so it goes first, while what `talk` uses still exists.
class Listener {
 public:
  enum class Each { in_turn, on_own_thread };
  using Talk = std::function<void(int socket)>;

  Listener(int backlog, Each each, Talk talk) : m_talk(std::move(talk)), m_each(each) {
    m_fd = listen_loopback(backlog, m_port);
    m_thread = std::thread([this] { accept_all(); });
  }
  ~Listener() {
    m_stop = true;
    m_thread.join();
    for (auto& t : m_connections) t.join();
    ::close(m_fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // True once the listener is going: a talk waiting on its peer gives up.
  bool stopping() const { return m_stop.load(); }

 private:
  void accept_all() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      if (m_each == Each::in_turn) {
        talk_and_close(c);
      } else {
        m_connections.emplace_back([this, c] { talk_and_close(c); });
      }
    }
  }

  void talk_and_close(int c) {
    m_talk(c);
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }

  Talk m_talk;
  Each m_each;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_connections;  // used by the accepting thread only, then joined
  std::thread m_thread;
};

// Reads a request's head from `c`: true once it is in, false when the client
// closed or stayed quiet for two seconds.
inline bool read_head(int c, std::string& head) {
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd q{c, POLLIN, 0};
    if (::poll(&q, 1, 2000) <= 0) return false;
    const auto n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Answers every connection with `reply` once the request's head is in, then
// closes it; `requests` counts the connections that sent a request.
class RawServer {
 public:
  explicit RawServer(std::string reply) : m_reply(std::move(reply)) {}
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return m_listener.url(); }
  int requests() const { return m_requests.load(); }

 private:
  void answer(int c) {
    std::string head;
    if (read_head(c, head)) {
      ++m_requests;
      ::send(c, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
    }
  }

  std::string m_reply;
  std::atomic<int> m_requests{0};
  Listener m_listener{16, Listener::Each::in_turn, [this](int c) { answer(c); }};
};

// Keeps connections open: answers a GET with "ok" and waits for the next
// request on the same connection; any other request is read in full, counted
// and its connection closed without an answer, as by a server restarted after
// its commit.
class DroppingWriteServer {
 public:
  DroppingWriteServer() = default;
  DroppingWriteServer(const DroppingWriteServer&) = delete;
  DroppingWriteServer& operator=(const DroppingWriteServer&) = delete;

  std::string url() const { return m_listener.url(); }
  int connections() const { return m_accepted.load(); }
  int writes() const { return m_writes.load(); }

 private:
  // Appends to `in` until `done` holds; false when the peer closed or the server stops.
  bool read_until(int c, std::string& in, auto done) {
    char buf[4096];
    while (!done()) {
      pollfd q{c, POLLIN, 0};
      if (m_listener.stopping()) return false;
      if (::poll(&q, 1, 20) <= 0) continue;
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  void talk(int c) {
    ++m_accepted;
    std::string in;
    for (;;) {
      if (!read_until(c, in, [&] { return in.find("\r\n\r\n") != std::string::npos; })) break;
      const auto end = in.find("\r\n\r\n") + 4;
      std::string head = in.substr(0, end);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      std::size_t length = 0;
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 17));
      if (!read_until(c, in, [&] { return in.size() >= end + length; })) break;
      in.erase(0, end + length);
      if (head.starts_with("GET ")) {
        static constexpr std::string_view ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        ::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
        continue;
      }
      ++m_writes;
      break;
    }
  }

  std::atomic<int> m_accepted{0};
  std::atomic<int> m_writes{0};
  Listener m_listener{16, Listener::Each::on_own_thread, [this](int c) { talk(c); }};
};

// A port that never completes a connect: its listen queue is filled and never
// accepted, so the kernel drops further SYNs.
class FullBacklog {
 public:
  FullBacklog() {
    m_fd = listen_loopback(0, m_port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(m_port));
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      m_fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullBacklog() {
    for (int c : m_fillers) ::close(c);
    ::close(m_fd);
  }
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

// A loopback port with nothing listening: connects are refused.
inline std::string refused_url() {
  int port = 0;
  int fd = listen_loopback(1, port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace qv_test
