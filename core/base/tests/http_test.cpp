// The HTTP layer's own rules: which failures left nothing sent, which header
// values may go out, the order and bound of a batch, and the cap on bodies.
#include "base/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/tests/blank_server.hpp"
#include "base/tests/raw_server.hpp"
#include "base/tests/test_support.hpp"

namespace qv_core::http {
namespace {

using namespace std::chrono_literals;
using Stage = Failure::Stage;

Request get_of(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Settings settings() {
  Settings s;
  s.user_agent = "t";
  return s;
}

TEST(StageOf, only_connect_phase_failures_with_nothing_sent_count_as_connect) {
  struct Case {
    CURLcode code;
    Stage unsent, sent;
  };
  const std::vector<Case> cases = {
      {CURLE_COULDNT_CONNECT, Stage::connect, Stage::transfer},
      {CURLE_COULDNT_RESOLVE_HOST, Stage::connect, Stage::transfer},
      {CURLE_COULDNT_RESOLVE_PROXY, Stage::connect, Stage::transfer},
      {CURLE_OPERATION_TIMEDOUT, Stage::connect, Stage::transfer},
      {CURLE_SSL_CONNECT_ERROR, Stage::connect, Stage::transfer},
      {CURLE_PEER_FAILED_VERIFICATION, Stage::connect, Stage::transfer},
      {CURLE_SEND_ERROR, Stage::transfer, Stage::transfer},
      {CURLE_RECV_ERROR, Stage::transfer, Stage::transfer},
      {CURLE_GOT_NOTHING, Stage::transfer, Stage::transfer},
      {CURLE_PARTIAL_FILE, Stage::transfer, Stage::transfer},
      {CURLE_WRITE_ERROR, Stage::transfer, Stage::transfer},
      {CURLE_URL_MALFORMAT, Stage::build, Stage::build},
      {CURLE_UNSUPPORTED_PROTOCOL, Stage::build, Stage::build},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stage_of(c.code, false), c.unsent) << c.code;
    EXPECT_EQ(stage_of(c.code, true), c.sent) << c.code;
  }
}

TEST(Head, sends_head_and_reads_the_status_without_a_body) {
  qv_test::FakeServer fake;
  std::string method;
  // this httplib routes HEAD to the GET handlers
  fake.server().Get("/probe", [&](const httplib::Request& req, httplib::Response& res) {
    method = req.method;
    res.status = 403;
    res.set_header("Content-Length", "1000");
  });
  fake.start();
  Client client(settings());
  Request r = get_of(fake.url() + "/probe");
  r.method = Method::head;
  auto answer = client.perform(r);
  ASSERT_TRUE(answer) << answer.error().description;
  EXPECT_EQ(method, "HEAD");
  EXPECT_EQ(answer->status, 403);
  EXPECT_EQ(answer->body, "");
}

TEST(HeaderValue, allows_tab_and_visible_ascii_only) {
  for (std::string_view ok : {"", "abc", "a b", "a\tb", "~!@#$%^&*()_+{}|:<>?"}) EXPECT_TRUE(valid_header_value(ok)) << ok;
  for (std::string_view bad :
       std::vector<std::string_view>{"a\r\nb", "a\n", "a\r", std::string_view("a\0", 2), "\x7f", "\x01", "ä"})
    EXPECT_FALSE(valid_header_value(bad));
}

TEST(PathOf, keeps_the_path_without_the_query) {
  EXPECT_EQ(path_of("http://h:3/redmine/issues/5.json?include=journals"), "/redmine/issues/5.json");
  EXPECT_EQ(path_of("https://h"), "/");
  EXPECT_EQ(path_of("not a url"), "");
}

// Requests answer in reverse order of their start; they are handed on in
// index order, and a new one starts only as an earlier one is handed on.
TEST(InOrder, hands_on_in_index_order_with_a_bounded_window) {
  qv_test::FakeServer fake;
  std::mutex m;
  std::vector<int> started, finished;
  std::atomic<int> open{0}, most{0};
  fake.server().Get(R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int i = std::stoi(req.matches[1]);
    {
      std::lock_guard lock(m);
      started.push_back(i);
    }
    int now = ++open;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 60 : 5));
    --open;
    {
      std::lock_guard lock(m);
      finished.push_back(i);
    }
    res.set_content(std::to_string(i), "text/plain");
  });
  fake.start();
  Client client(settings());
  std::vector<std::size_t> order;
  client.perform_in_order(
      12, 4,
      [&](std::size_t i) {
        // request i may start only once i-4 was handed on
        if (i >= 4) {
          EXPECT_GE(order.size(), i - 3) << i;
        }
        return get_of(fake.url() + "/r/" + std::to_string(i));
      },
      [&](std::size_t i, Result r) {
        EXPECT_TRUE(r);
        if (r) {
          EXPECT_EQ(r->body, std::to_string(i));
        }
        order.push_back(i);
        return true;
      });
  ASSERT_EQ(order.size(), 12u);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(most.load(), 4);
}

TEST(InOrder, stops_starting_requests_once_the_taker_declines) {
  qv_test::FakeServer fake;
  std::atomic<int> hits{0};
  fake.server().Get(R"(/r/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  fake.start();
  Client client(settings());
  std::size_t taken = 0;
  client.perform_in_order(
      100, 4, [&](std::size_t i) { return get_of(fake.url() + "/r/" + std::to_string(i)); },
      [&](std::size_t i, Result) {
        ++taken;
        return i < 2;
      });
  EXPECT_EQ(taken, 3u);
  EXPECT_LE(hits.load(), 7);
}

// A write on a reused keep-alive connection that dies before any answer byte
// may have been applied: libcurl would send it again by itself on a fresh
// connection, and the server would apply it twice. It goes out once, and the
// lost answer reaches the caller; reads still share the connection.
TEST(Writes, are_sent_once_when_the_connection_closes_before_the_answer) {
  for (Method method : {Method::put, Method::post, Method::patch, Method::del}) {
    qv_test::DroppingWriteServer server;
    Client client(settings());
    for (int i = 0; i < 2; ++i) {
      auto read = client.perform(get_of(server.url() + "/issues.json"));
      ASSERT_TRUE(read) << read.error().description;
      EXPECT_EQ(read->body, "ok");
    }
    EXPECT_EQ(server.connections(), 1);
    Request write = get_of(server.url() + "/issues/1.json");
    write.method = method;
    if (method != Method::del) write.body = R"({"issue":{"notes":"once"}})";
    auto answer = client.perform(write);
    ASSERT_FALSE(answer) << static_cast<int>(method);
    EXPECT_EQ(answer.error().stage, Stage::transfer) << static_cast<int>(method);
    EXPECT_EQ(server.writes(), 1) << static_cast<int>(method);
  }
}

// Every body is capped, by the client's setting unless the request sets its
// own, and the cap counts what comes out of the decoding: a packed body far
// smaller on the wire is refused all the same. Exactly the cap is accepted.
TEST(BodyCap, counts_unpacked_bytes_against_the_client_or_the_request_cap) {
  using Packing = qv_test::BlankServer::Packing;
  constexpr std::uint64_t k_cap = 64 * 1024;
  struct Case {
    Packing packing;
    std::uint64_t size;
    std::optional<std::uint64_t> client_cap;  // none: the layer's default
    std::optional<std::uint64_t> request_cap;
    bool over;
  };
  const std::vector<Case> cases = {
      {Packing::plain, k_cap, k_cap, {}, false},
      {Packing::plain, k_cap + 1, k_cap, {}, true},
      {Packing::gzip, k_cap, k_cap, {}, false},
      {Packing::gzip, k_cap + 1, k_cap, {}, true},
      {Packing::plain, 3 * k_cap, k_cap, 4 * k_cap, false},
      {Packing::gzip, 2 * k_cap, 4 * k_cap, k_cap, true},
      {Packing::plain, k_default_body_cap, {}, {}, false},
      {Packing::gzip, k_default_body_cap + 1, {}, {}, true},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} bytes {}, caps {}/{}", c.size, c.packing == Packing::gzip ? "packed" : "plain",
                                         c.client_cap.value_or(0), c.request_cap.value_or(0));
    qv_test::BlankServer server(c.packing, c.size);
    Settings s = settings();
    if (c.client_cap) s.body_cap = *c.client_cap;
    Client client(s);
    Request r = get_of(server.url());
    r.body_cap = c.request_cap;
    auto answer = client.perform(r);
    ASSERT_TRUE(answer) << what << ": " << answer.error().description;
    EXPECT_EQ(answer->status, 200) << what;
    EXPECT_EQ(answer->over_cap, c.over) << what;
    const auto body = answer->read_body();
    if (c.over) {
      ASSERT_FALSE(body) << what;
      EXPECT_EQ(body.error(), "the body is larger than allowed") << what;
      EXPECT_LE(answer->body.size(), c.request_cap.value_or(c.client_cap.value_or(k_default_body_cap))) << what;
    } else {
      ASSERT_TRUE(body) << what << ": " << body.error();
      EXPECT_EQ(body->size(), c.size) << what;
    }
  }
}

// An answer without end, plain or packed, stops at the default cap: the
// process grows by about the cap, not by what the server would send. The
// server gives up after eight times the cap, so a client without a cap still
// ends (and fails here) instead of eating the machine's memory.
TEST(BodyCap, an_endless_answer_ends_at_the_default_cap_with_memory_bounded) {
  using Packing = qv_test::BlankServer::Packing;
  for (Packing packing : {Packing::plain, Packing::gzip}) {
    const char* what = packing == Packing::gzip ? "packed" : "plain";
    qv_test::BlankServer server(packing, 8 * k_default_body_cap);
    Client client(settings());
    const std::uint64_t before = qv_test::peak_rss();
    auto answer = client.perform(get_of(server.url()));
    const std::uint64_t grown = qv_test::peak_rss() - before;
    ASSERT_TRUE(answer) << what << ": " << answer.error().description;
    EXPECT_TRUE(answer->over_cap) << what;
    EXPECT_FALSE(answer->read_body()) << what;
    // the body's last growth holds the old and the new buffer at once, and the
    // loopback server runs in this process too: well under what it would send
    EXPECT_LT(grown, 3 * k_default_body_cap) << what;
    // packed, the server runs ahead into the socket's buffers: only a plain
    // body shows on the server's side that reading stopped
    if (packing == Packing::plain) {
      EXPECT_LT(server.produced(), 2 * k_default_body_cap) << what;
    }
  }
}

}  // namespace
}  // namespace qv_core::http
