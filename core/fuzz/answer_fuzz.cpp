// libFuzzer target: an answer read through the HTTP client to its cap, then
// through the strict JSON reader, as every server answer is. A loopback
// server on a thread of its own sends the answer the input describes; the
// client reads it with a small cap so that the cap is reached often.
//
// Input: one flags byte, one cap byte, one repeat byte, then the payload.
//   flags & 1   the payload is gzip-packed by this target (Content-Encoding: gzip)
//   flags & 2   chunked transfer, the chunk sizes taken from the payload's bytes
//   flags & 4   a declared length, off by (flags >> 5) - 4 bytes from the truth
//   flags & 8   the cap is the request's own, else the client's setting
//   flags & 16  raw: the payload is sent as it is, head and all
// The cap is 64 times the cap byte; the body is the payload repeated up to
// 256 times, so a short input reaches far past a cap, packed or not.
//
// Checked: the body never passes the cap; a body marked over the cap never
// reads; an answer whose framing was true and whose unpacked body fits the
// cap reads back exactly as sent, and one that does not fit is marked over.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/tests/raw_server.hpp"

namespace {

namespace http = qv_core::http;
namespace json = qv_core::json;

[[noreturn]] void fail(const char* what, std::size_t body, std::uint64_t cap) {
  std::fprintf(stderr, "answer_fuzz: %s (body %zu, cap %llu)\n", what, body, static_cast<unsigned long long>(cap));
  std::abort();
}

std::string gzip(std::string_view plain) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The wire body in chunks whose sizes the body's own bytes choose.
std::string chunked(std::string_view body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t n = std::min<std::size_t>(body.size() - at, 1 + static_cast<unsigned char>(body[at]) * 37);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body.substr(at, n));
    out += "\r\n";
    at += n;
  }
  return out + "0\r\n\r\n";
}

// What the server sends for the current input; guarded by g_mutex.
std::mutex g_mutex;
std::string g_reply;

void answer(int c) {
  std::string head;
  if (!qv_test::read_head(c, head)) return;
  std::string reply;
  {
    std::lock_guard lock(g_mutex);
    reply = g_reply;
  }
  for (std::string_view rest = reply; !rest.empty();) {
    pollfd q{c, POLLOUT, 0};
    if (::poll(&q, 1, 2000) <= 0) return;
    const auto n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the client stopped reading at its cap
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

qv_test::Listener& server() {
  static qv_test::Listener listener(16, qv_test::Listener::Each::in_turn, answer);
  return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned flags = data[0];
  const std::uint64_t cap = 64ull * data[1];
  const std::size_t repeat = 1 + data[2];
  const std::string_view payload(reinterpret_cast<const char*>(data + 3), size - 3);
  const bool packed = flags & 1, chunks = flags & 2, declared = flags & 4, own_cap = flags & 8, raw = flags & 16;

  std::string plain;
  plain.reserve(payload.size() * repeat);
  for (std::size_t i = 0; i < repeat; ++i) plain.append(payload);
  bool framing_true = !raw;
  std::string reply;
  if (raw) {
    reply = plain;
  } else {
    const std::string wire = packed ? gzip(plain) : plain;
    reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (packed) reply += "Content-Encoding: gzip\r\n";
    if (chunks) {
      reply += "Transfer-Encoding: chunked\r\n\r\n" + chunked(wire);
    } else {
      if (declared) {
        const long off = static_cast<long>(flags >> 5) - 4;
        const long length = std::max(0L, static_cast<long>(wire.size()) + off);
        framing_true = length == static_cast<long>(wire.size());
        reply += "Content-Length: " + std::to_string(length) + "\r\n";
      }
      reply += "\r\n" + wire;
    }
  }
  {
    std::lock_guard lock(g_mutex);
    g_reply = std::move(reply);
  }

  http::Settings settings;
  settings.user_agent = "answer-fuzz";
  settings.total_timeout = std::chrono::seconds(5);
  if (!own_cap) settings.body_cap = cap;
  http::Client client(settings);
  http::Request request;
  request.url = server().url() + "/";
  if (own_cap) request.body_cap = cap;
  const auto result = client.perform(request);
  if (!result) return 0;

  const auto& a = *result;
  if (a.body.size() > cap) fail("the body passed the cap", a.body.size(), cap);
  const auto body = a.read_body();
  if (a.over_cap && body) fail("a body over the cap reads", a.body.size(), cap);
  if (framing_true && a.status == 200) {
    if (plain.size() <= cap && !body) fail("a true answer within the cap does not read", a.body.size(), cap);
    if (plain.size() <= cap && *body != plain) fail("a true answer reads otherwise than sent", a.body.size(), cap);
    if (plain.size() > cap && !a.over_cap) fail("a true answer past the cap is not marked", a.body.size(), cap);
  }
  if (body) (void)json::parse(*body);
  return 0;
}
