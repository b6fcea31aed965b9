// A loopback server whose every answer is a 200 with a body of blanks, sent
// plainly or gzip-packed, without a declared length (the body ends when the
// connection closes). It stops early once the client stops reading, so an
// answer far larger than any cap is cheap when the client keeps its cap, and
// still ends when it does not. Blanks pack about 1000:1, as in an attack that
// slips under a time-out.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "base/tests/raw_server.hpp"

namespace qv_test {

// The peak resident memory of this process so far, in bytes. Each test runs
// in a process of its own, so the growth over a call is what the call took.
inline std::uint64_t peak_rss() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<std::uint64_t>(u.ru_maxrss) * 1024;
}

class BlankServer {
 public:
  enum class Packing { plain, gzip };

  BlankServer(Packing packing, std::uint64_t size) : m_packing(packing), m_size(size) {}
  BlankServer(const BlankServer&) = delete;
  BlankServer& operator=(const BlankServer&) = delete;

  std::string url() const { return m_listener.url(); }
  // Unpacked bytes of body handed to the socket so far, over all answers.
  std::uint64_t produced() const { return m_produced.load(); }

 private:
  // Sends all of `bytes`; false once the client is gone or the server stops.
  bool send_all(int c, const char* bytes, std::size_t n) {
    while (n > 0) {
      pollfd p{c, POLLOUT, 0};
      if (m_listener.stopping()) return false;
      if (::poll(&p, 1, 20) <= 0) continue;
      const auto sent = ::send(c, bytes, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes += sent;
      n -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  void answer(int c) {
    std::string head;
    if (!read_head(c, head)) return;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (m_packing == Packing::gzip) reply += "Content-Encoding: gzip\r\n";
    reply += "\r\n";
    if (!send_all(c, reply.data(), reply.size())) return;

    static const std::string blanks(64 * 1024, ' ');
    z_stream z{};
    // 15 + 16: a gzip wrapper around the deflate stream
    if (m_packing == Packing::gzip && deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
    std::string packed(64 * 1024, '\0');
    std::uint64_t left = m_size;
    bool going = true;
    while (going) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, blanks.size()));
      left -= n;
      m_produced += n;
      if (m_packing == Packing::plain) {
        going = n > 0 && send_all(c, blanks.data(), n);
        continue;
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
      z.avail_in = static_cast<uInt>(n);
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int status = Z_OK;
      do {
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        status = deflate(&z, flush);
        const std::size_t out = packed.size() - z.avail_out;
        if (out > 0 && !send_all(c, packed.data(), out)) going = false;
      } while (going && z.avail_out == 0);
      if (status == Z_STREAM_END) going = false;
    }
    if (m_packing == Packing::gzip) deflateEnd(&z);
  }

  Packing m_packing;
  std::uint64_t m_size;
  std::atomic<std::uint64_t> m_produced{0};
  Listener m_listener{16, Listener::Each::on_own_thread, [this](int c) { answer(c); }};
};

}  // namespace qv_test
