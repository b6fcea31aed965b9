// The server client's transport against loopback fakes: status and transport
// mapping, headers, URLs, logging of refusals, byte and answer caps and the
// shared client.
#include "tracker/qv_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/log.hpp"
#include "base/tests/blank_server.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/raw_server.hpp"
#include "base/tests/test_support.hpp"
#include "tracker/instance.hpp"

namespace qv_core::qv_client {
namespace {

using Kind = ApiError::Kind;
using namespace std::chrono_literals;

using qv_test::LogCapture;

// Sets the server flavour, which is shared by the whole process, for the length of a test. The
// destructor goes back to false, not to the previous value, so scopes are not meant to nest. A
// test may switch the flavour by hand inside a scope, and the end of the scope still resets it,
// even after a failed ASSERT.
struct FlavourScope {
  explicit FlavourScope(bool redmine) { instance::set_current(redmine); }
  ~FlavourScope() { instance::set_current(false); }
};

// The error of a result; none for a success.
template <class T>
std::optional<ApiError> error_of(const std::expected<T, ApiError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// The address goes through the client's own url(), so the base path and slash rules apply as they
// do for real calls. No headers are set here; the key and Accept seen by the fake servers come
// from send.
http::Request get_request(QvClient& c, std::string_view path) {
  http::Request r;
  r.url = c.url(path);
  return r;
}

TEST(ApiErrorText, each_kind_has_its_fixed_text) {
  // The text of Unreachable names the server, so the flavour has to be fixed before the table is
  // compared.
  FlavourScope velmo(false);
  const std::vector<std::pair<ApiError, std::string>> cases = {
      {ApiError::ApiKeyRejected(), "api key rejected"},
      {ApiError::Forbidden(), "forbidden"},
      {ApiError::NotFound(), "not found"},
      {ApiError::ServerStatus(503), "server error 503"},
      {ApiError::Network("timed out"), "network error: timed out"},
      {ApiError::Unreachable("refused"), "can't reach Velmo: refused"},
      {ApiError::Unexpected("missing field `id`"), "unexpected response: missing field `id`"},
      {ApiError::TooLarge(), "file is too large"},
      {ApiError::Refused("Subject cannot be blank"), "Subject cannot be blank"},
      {ApiError::AnswerTooLarge(), "answer is too large"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(fmt::format("{}", error), text);
  // Only the product name in the text changes with the flavour; the detail after the colon stays
  // the same.
  instance::set_current(true);
  EXPECT_EQ(ApiError::Unreachable("refused").text(), "can't reach Redmine: refused");
}

TEST(Unsent, connect_failures_are_unreachable_and_carry_their_causes) {
  using Stage = http::Failure::Stage;
  // A failure is given as its stage, its message and a list of causes. The detail is the message
  // followed by the causes, joined with a colon and a space: "Timeout was reached" with two causes
  // becomes "Timeout was reached: Operation timed out: after 20000 ms". With no causes the message
  // stands alone.
  struct Case {
    http::Failure failure;
    Kind kind;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{Stage::connect, "Couldn't connect to server", {"Failed to connect to 127.0.0.1 port 9"}},
       Kind::Unreachable,
       "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9"},
      {{Stage::transfer, "Timeout was reached", {"Operation timed out", "after 20000 ms"}},
       Kind::Network,
       "Timeout was reached: Operation timed out: after 20000 ms"},
      {{Stage::build, "invalid value for header X-Redmine-API-Key", {}},
       Kind::Network,
       "invalid value for header X-Redmine-API-Key"},
  };
  for (const auto& c : cases) {
    // The stage decides the kind: connect gives Unreachable, while transfer and build both give
    // Network.
    ApiError e = unsent(c.failure);
    EXPECT_EQ(e.kind, c.kind) << c.detail;
    EXPECT_EQ(e.detail, c.detail);
  }
}

// Every status of the mapping, through the write path (send) and both reads.
TEST(StatusMapping, each_status_maps_to_its_kind_on_each_path) {
  qv_test::FakeServer fake;
  // The route answers with whatever status the path names, so status/404 gives a 404, always with
  // the same JSON body.
  fake.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // A redirect points at a route that answers 200 with a different body. If the client followed
    // it, the 301 and 302 rows would come back as successes instead of ServerStatus.
    if (res.status / 100 == 3) res.set_header("Location", "/elsewhere");
    res.set_content(R"({"ok": true})", "application/json");
  });
  fake.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"followed": true})", "application/json");
  });
  fake.start();
  auto client = QvClient::make(fake.url(), "k");

  struct Case {
    int status;
    // The two columns differ in one row: a 422 is Refused on the write path but a plain
    // ServerStatus on the reads. get and get_bytes share the read column.
    std::optional<Kind> send, read;  // nullopt: success
  };
  const std::vector<Case> cases = {
      {200, {}, {}},
      {201, {}, {}},
      {299, {}, {}},
      {301, Kind::ServerStatus, Kind::ServerStatus},
      {302, Kind::ServerStatus, Kind::ServerStatus},
      {400, Kind::ServerStatus, Kind::ServerStatus},
      {401, Kind::ApiKeyRejected, Kind::ApiKeyRejected},
      {402, Kind::ServerStatus, Kind::ServerStatus},
      {403, Kind::Forbidden, Kind::Forbidden},
      {404, Kind::NotFound, Kind::NotFound},
      {405, Kind::ServerStatus, Kind::ServerStatus},
      {409, Kind::ServerStatus, Kind::ServerStatus},
      {413, Kind::ServerStatus, Kind::ServerStatus},
      {422, Kind::Refused, Kind::ServerStatus},
      {429, Kind::ServerStatus, Kind::ServerStatus},
      {500, Kind::ServerStatus, Kind::ServerStatus},
      {502, Kind::ServerStatus, Kind::ServerStatus},
      {503, Kind::ServerStatus, Kind::ServerStatus},
  };
  for (const auto& c : cases) {
    const std::string path = fmt::format("status/{}", c.status);
    auto sent = client->send(get_request(*client, path));
    auto read = client->get<json::Value>(path);
    auto bytes = client->get_bytes(path, 1000);
    // An empty optional marks a success; send then hands back the response with its exact status,
    // so 201 stays 201.
    if (!c.send) {
      ASSERT_TRUE(sent) << c.status << " " << sent.error().text();
      EXPECT_EQ(sent->status, c.status);
    } else {
      ASSERT_FALSE(sent) << c.status;
      EXPECT_EQ(sent.error().kind, *c.send) << c.status;
    }
    if (!c.read) {
      ASSERT_TRUE(read) << c.status;
      EXPECT_EQ((*read)["ok"], true);
      ASSERT_TRUE(bytes) << c.status;
      EXPECT_EQ(*bytes, R"({"ok": true})");
    } else {
      ASSERT_FALSE(read) << c.status;
      EXPECT_EQ(read.error().kind, *c.read) << c.status;
      ASSERT_FALSE(bytes) << c.status;
      EXPECT_EQ(bytes.error().kind, *c.read) << c.status;
    }
    // An empty optional never equals a kind, so success rows skip this. The number must survive
    // the mapping: a 503 has to come back as ServerStatus(503).
    if (c.read == Kind::ServerStatus) {
      EXPECT_EQ(read.error(), ApiError::ServerStatus(static_cast<std::uint16_t>(c.status)));
    }
  }
}

// Transport failures: every verb says "unreachable" when no connection was
// made, and "network" once the request may have gone out.
TEST(TransportMapping, a_connection_not_made_is_unreachable_on_every_verb_and_a_lost_answer_is_network) {
  qv_test::FakeServer slow;
  slow.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Twice the client's time-out of 300 ms below, so the connection is made but the answer comes
    // too late.
    std::this_thread::sleep_for(600ms);
    res.set_content("{}", "application/json");
  });
  slow.start();
  qv_test::FullBacklog full;
  // The header promises 100 bytes but only 12 follow, so the status and headers arrive complete
  // and the body does not.
  qv_test::RawServer truncated(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"issues\": [");

  struct Case {
    std::string name;
    std::string base;
    Kind send, read;
    std::optional<Kind> bytes;  // none: a download has its own, longer time-outs
  };
  const std::vector<Case> cases = {
      {"refused connection", qv_test::refused_url(), Kind::Unreachable, Kind::Unreachable, Kind::Unreachable},
      {"connect never completes", full.url(), Kind::Unreachable, Kind::Unreachable, std::nullopt},
      {"no answer within the time-out", slow.url(), Kind::Network, Kind::Network, std::nullopt},
  };
  for (const auto& c : cases) {
    // The short time-out keeps the two waiting cases quick; it must stay well below the 600 ms of
    // the slow route.
    auto client = QvClient::with_timeout(c.base, "k", 300ms);
    auto sent = client->send(get_request(*client, "slow"));
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().kind, c.send) << c.name << ": " << sent.error().text();
    auto read = client->get<json::Value>("slow");
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, c.read) << c.name;
    EXPECT_FALSE(read.error().detail.empty());
    // get_texts gives one result per path, so a failed request shows up as an error in its own
    // slot and has to map to the same kind as a single read.
    auto pages = client->get_texts({"slow"});
    ASSERT_FALSE(pages.at(0)) << c.name;
    EXPECT_EQ(pages[0].error().kind, c.read) << c.name;
    if (!c.bytes) continue;
    auto bytes = client->get_bytes("slow", 1000);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error().kind, *c.bytes) << c.name;
  }

  // a body that breaks off: the answer is in, so the read fails on its body
  auto client = QvClient::make(truncated.url(), "k");
  auto read = client->get<json::Value>("x");
  ASSERT_FALSE(read);
  // The same broken body gives different kinds: a JSON read calls it Unexpected, whereas the
  // download below calls it Network.
  EXPECT_EQ(read.error().kind, Kind::Unexpected);
  auto bytes = client->get_bytes("x", 1000);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, Kind::Network);
  auto sent = client->send(get_request(*client, "x"));
  ASSERT_TRUE(sent);  // the write path leaves the body to its caller
  EXPECT_FALSE(sent->read_body());
}

TEST(TransportMapping, key_that_could_inject_headers_is_refused_before_sending) {
  qv_test::FakeServer fake;
  // Atomic because the handler runs on the server's thread while the test reads the count.
  std::atomic<int> hits{0};
  fake.server().Get("/users/current.json", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  fake.start();
  // Covers a full injected header line, a lone line feed, a NUL, non-ASCII bytes and DEL. The NUL
  // key needs its explicit length of 3, since a plain literal would end at the NUL and leave just
  // "a".
  for (const std::string& key : std::vector<std::string>{"abc\r\nX-Admin: 1", "abc\n", std::string("a\0b", 3), "ключ", "abc\x7f"}) {
    auto client = QvClient::make(fake.url(), key);
    auto sent = client->send(get_request(*client, "users/current.json"));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, Kind::Network);
    // The error text can end up on screen or in a log, so it must say what is wrong without
    // quoting the key.
    EXPECT_EQ(sent.error().detail.find(key), std::string::npos) << "the key must not show in the error";
    auto read = client->get<json::Value>("users/current.json");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::Network);
    EXPECT_FALSE(client->get_bytes("users/current.json", 10));
  }
  // Five keys with three calls apiece make fifteen attempts, and not one may reach the server.
  EXPECT_EQ(hits.load(), 0);
  // tab and visible ASCII, space included, are a valid header value
  auto client = QvClient::make(fake.url(), "a b\tc~!");
  EXPECT_TRUE(client->get<json::Value>("users/current.json"));
  EXPECT_EQ(hits.load(), 1);
}

TEST(Transport, sends_key_accept_and_user_agent_and_no_accept_on_downloads) {
  qv_test::FakeServer fake;
  // The handler runs on a server thread, so the list of headers is filled under a lock.
  std::mutex m;
  std::vector<httplib::Headers> seen;
  fake.server().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    seen.push_back(req.headers);
    res.set_content("{}", "application/json");
  });
  fake.start();
  auto client = QvClient::make(fake.url(), "secret-key");
  // The order of these three calls fixes the indexes below: 0 is the JSON read, 1 the write path,
  // 2 the download.
  ASSERT_TRUE(client->get<json::Value>("x"));
  ASSERT_TRUE(client->send(get_request(*client, "x")));
  ASSERT_TRUE(client->get_bytes("x", 100));
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = [&](const char* name) {
      auto it = seen[i].find(name);
      // The marker tells a header that was not sent from one sent with an empty value.
      return it == seen[i].end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value("X-Redmine-API-Key"), "secret-key");
    // The version is spelled out here, so this line has to change together with the client's user
    // agent.
    EXPECT_EQ(value("User-Agent"), "qv-core/0.210.0");
    EXPECT_NE(value("Accept-Encoding").find("gzip"), std::string::npos);
    // Indexes 0 and 1 ask for JSON; the download at index 2 must send no Accept, as a file can be
    // of any type.
    EXPECT_EQ(value("Accept"), i < 2 ? "application/json" : "<none>") << i;
  }
}

TEST(Transport, url_drops_leading_slashes_and_keeps_the_base_path) {
  auto plain = QvClient::make("https://tracker.example", "k");
  EXPECT_EQ(plain->url("issues.json"), "https://tracker.example/issues.json");
  EXPECT_EQ(plain->url("/issues.json"), "https://tracker.example/issues.json");
  EXPECT_EQ(plain->url("//issues.json"), "https://tracker.example/issues.json");
  // Trailing slashes of the base are dropped when the client is made, but its path stays, so a
  // Redmine installed below the root of a host still works.
  auto sub = QvClient::make("https://tracker.example/redmine///", "k");
  EXPECT_EQ(sub->base(), "https://tracker.example/redmine");
  EXPECT_EQ(sub->url("issues/5.json?include=children"), "https://tracker.example/redmine/issues/5.json?include=children");

  qv_test::FakeServer fake;
  std::string path;
  // Matches every path, so a wrongly joined address shows up as a wrong value in path and not as a
  // mere 404.
  fake.server().Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    path = req.path;
    res.set_content("{}", "application/json");
  });
  fake.start();
  auto client = QvClient::make(fake.url() + "/base///", "k");
  // The base ends in three slashes and the path starts with one; together they must give a single
  // slash on the wire.
  ASSERT_TRUE(client->get<json::Value>("/users/current.json"));
  EXPECT_EQ(path, "/base/users/current.json");
}

TEST(Forbidden, write_logs_the_plain_body_and_read_logs_nothing) {
  qv_test::FakeServer fake;
  // Both handlers read this by reference, so it has to be set before the request that should
  // receive it.
  std::string body;
  fake.server().Put(R"(/issues/5.json)", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(body, "text/html");
  });
  fake.server().Get(R"(/issues/5.json)", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(body, "text/html");
  });
  fake.start();
  auto client = QvClient::make(fake.url(), "k");
  // Goes through send, the path that logs a refusal; the GET at the end of the test uses the same
  // address and body route without logging.
  auto put = [&] {
    http::Request r;
    r.method = http::Method::put;
    r.url = client->url("issues/5.json");
    r.body = R"({"issue":{}})";
    r.headers.push_back({"Content-Type", "application/json"});
    return client->send(r);
  };
  const std::string long_text(600, 'x');
  // Each body is paired with its log line: tags are removed, runs of white space become one space,
  // a body with nothing left reads "empty body", and 600 characters are cut to 500.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>two    \n words</p>", "403 from /issues/5.json: two words"},
      {"", "403 from /issues/5.json: empty body"},
      {"  \n\t ", "403 from /issues/5.json: empty body"},
      {long_text, "403 from /issues/5.json: " + std::string(500, 'x')},
  };
  for (const auto& [b, line] : cases) {
    body = b;
    // A new capture for each case, so the text searched below holds no line from the case before.
    LogCapture log;
    auto r = put();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Forbidden);
    const std::string out = log.text();
    // The line break at the end of the searched text matters: an uncut body of 600 characters also
    // starts with those 500, and only the break right after them proves the cut.
    EXPECT_NE(out.find("warning qv_core::qv_client: " + line + "\n"), std::string::npos) << out;
  }
  {
    // a body that breaks off counts as empty
    qv_test::RawServer cut("HTTP/1.1 403 Forbidden\r\nContent-Length: 50\r\n\r\n<p>cut");
    auto raw = QvClient::make(cut.url(), "k");
    http::Request r;
    r.method = http::Method::put;
    r.url = raw->url("issues/5.json");
    r.body = "{}";
    LogCapture log;
    // The status alone decides the kind, so a body that cannot be read changes the log line but
    // not the error.
    EXPECT_EQ(raw->send(r).error(), ApiError::Forbidden());
    EXPECT_NE(log.text().find("403 from /issues/5.json: empty body\n"), std::string::npos) << log.text();
  }
  body = "<p>no</p>";
  LogCapture log;
  auto r = client->get<json::Value>("issues/5.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Forbidden);
  // A read that is forbidden stays silent even though the server sent a text with it.
  EXPECT_EQ(log.text(), "");
}

TEST(Refusal, unprocessable_write_gives_the_server_messages_or_the_flavoured_text) {
  qv_test::FakeServer fake;
  std::string body;
  fake.server().Post("/issues.json", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 422;
    res.set_content(body, "application/json");
  });
  fake.start();
  auto client = QvClient::make(fake.url(), "k");
  auto post = [&] {
    http::Request r;
    r.method = http::Method::post;
    r.url = client->url("issues.json");
    r.body = "{}";
    return client->send(r);
  };
  body = R"({"errors": ["Subject cannot be blank", "Tracker cannot be blank"]})";
  // Several messages are joined with a semicolon and a space, in the order the server gave them.
  EXPECT_EQ(post().error(), ApiError::Refused("Subject cannot be blank; Tracker cannot be blank"));
  // None of these gives a usable list of messages: an empty list, no list, null, a page that is
  // not JSON, and a list with a number in it. The last shows that one wrong entry discards the
  // whole list, as "a" does not appear in the error.
  for (std::string b : {R"({"errors": []})", "{}", R"({"errors": null})", "<html><body>nope</body></html>",
                        R"({"errors": ["a", 1]})"}) {
    body = b;
    FlavourScope redmine(true);
    EXPECT_EQ(post().error(), ApiError::Refused("Redmine refused the change")) << b;
    // Switches the flavour inside the scope, so the same body is tried under both names in one
    // round.
    instance::set_current(false);
    EXPECT_EQ(post().error(), ApiError::Refused("Velmo refused the change")) << b;
  }
}

TEST(Read, body_that_is_not_the_record_is_unexpected) {
  // The smallest type that get can read: it needs a static from_json that returns either the
  // record or a json::Error.
  struct Rec {
    std::uint64_t id = 0;
    static std::expected<Rec, json::Error> from_json(const json::Value& v) {
      json::Reader r(v, "struct Rec");
      Rec out;
      out.id = r.required<std::uint64_t>("id");
      // required hands back a value even when the field is missing; the error comes out at finish,
      // so out must not be used before this check.
      if (auto f = r.finish(); !f) return std::unexpected(f.error());
      return out;
    }
  };
  qv_test::FakeServer fake;
  std::string body;
  fake.server().Get("/r.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  fake.start();
  auto client = QvClient::make(fake.url(), "k");
  // White space after the JSON value is accepted, whereas the first case of the loop below has a
  // stray letter there and must fail.
  body = "{\"id\": 4}\n ";
  auto ok = client->get<Rec>("r.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, 4u);
  // The server answers these with 200, so each failure comes from the body: trailing text, a
  // missing id, an array in place of an object, HTML, and nothing at all.
  for (std::string b : {"{\"id\": 4} x", "{}", "[]", "<html>", ""}) {
    body = b;
    auto r = client->get<Rec>("r.json");
    ASSERT_FALSE(r) << b;
    EXPECT_EQ(r.error().kind, Kind::Unexpected) << b;
  }
}

// The cap is checked against the declared length before reading, and while
// reading when nothing is declared: a huge body is never read whole.
TEST(Bytes, download_stops_at_the_cap) {
  qv_test::FakeServer fake;
  // Counts the bytes both handlers managed to write, which shows from the server's side how early
  // the client stopped reading.
  std::atomic<std::size_t> written{0};
  // 64 shifted left by 20 is 67108864 bytes, far more than the socket buffers would take in
  // unnoticed.
  constexpr std::size_t k_huge = 64u << 20;
  fake.server().Get(R"(/declared/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.matches[1]);
    // An empty body is sent directly, without a content provider.
    if (n == 0) return res.set_content("", "application/octet-stream");
    res.set_content_provider(n, "application/octet-stream",
                             [&written, n](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Sends at most 64 KiB at a time, and the last piece is what
                               // remains: a length of 101 goes out as one piece of 101 bytes.
                               std::string chunk(std::min<std::size_t>(n - offset, 64 * 1024), 'b');
                               // Once the client has closed the connection the write fails, and
                               // returning false ends the provider before the piece is counted.
                               if (!sink.write(chunk.data(), chunk.size())) return false;
                               written += chunk.size();
                               return true;
                             });
  });
  fake.server().Get(R"(/chunked/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.matches[1]);
    // The provider is called after this handler has returned, so its progress lives in shared
    // memory rather than in a local variable.
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [&written, n, sent](std::size_t, httplib::DataSink& sink) {
                                       if (*sent >= n) {
                                         // No length is declared here, so done is what tells the
                                         // client that the body is complete.
                                         sink.done();
                                         return true;
                                       }
                                       std::string chunk(std::min<std::size_t>(n - *sent, 64 * 1024), 'b');
                                       if (!sink.write(chunk.data(), chunk.size())) return false;
                                       *sent += chunk.size();
                                       written += chunk.size();
                                       return true;
                                     });
  });
  fake.start();
  auto client = QvClient::make(fake.url(), "k");

  struct Case {
    std::string path;
    std::uint64_t cap;
    bool ok;
  };
  // The cap itself is allowed: with a cap of 100, a body of 100 bytes passes and one of 101 fails,
  // whether its length is declared or not. A cap of 0 still accepts an empty body.
  const std::vector<Case> cases = {
      {"declared/101", 100, false}, {"declared/100", 100, true}, {"chunked/101", 100, false},
      {"chunked/100", 100, true},   {"declared/0", 0, true},
  };
  for (const auto& c : cases) {
    auto r = client->get_bytes(c.path, c.cap);
    if (c.ok) {
      ASSERT_TRUE(r) << c.path << " " << r.error().text();
      // The expected size is the number after the slash, so "chunked/100" must give 100 bytes.
      EXPECT_EQ(r->size(), std::stoul(c.path.substr(c.path.find('/') + 1)));
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), ApiError::TooLarge()) << c.path;
    }
  }
  for (std::string path : {"declared/", "chunked/"}) {
    written = 0;
    auto r = client->get_bytes(path + std::to_string(k_huge), 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::TooLarge());
    // Gives the server thread time to run into the closed connection, so the count has settled
    // when it is read.
    std::this_thread::sleep_for(100ms);
    // A quarter is 16 MiB, which leaves room for bytes already in the socket buffers but fails if
    // the body was read to its end.
    EXPECT_LT(written.load(), k_huge / 4) << path;
  }
}

TEST(Bytes, downloads_may_take_longer_than_the_client_time_out) {
  qv_test::FakeServer fake;
  fake.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(500ms);
    res.set_content("ok", "text/plain");
  });
  fake.start();
  // The route answers after 500 ms, well past this time-out of 200 ms, so the download succeeds
  // only because it has a longer limit of its own.
  auto client = QvClient::with_timeout(fake.url(), "k", 200ms);
  auto bytes = client->get_bytes("slow", 10);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, "ok");
  // Same client and same route, so the time-out here shows that the longer limit holds for
  // downloads and not for ordinary reads.
  auto read = client->get<json::Value>("slow");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::Network);
}

// A server whose answers never end, plain or gzip-packed (the program asks
// for gzip), cannot fill memory through any read: a record, a listing and a
// GraphQL call each end at the answer cap with AnswerTooLarge, the process
// growing by about the cap. The server stops after eight times the cap, so a
// client that kept no cap ends too, with the test failed.
TEST(AnswerCap, an_endless_answer_to_any_read_is_too_large_with_memory_bounded) {
  using Packing = qv_test::BlankServer::Packing;
  for (Packing packing : {Packing::plain, Packing::gzip}) {
    // The server lives for one packing and serves its three reads in turn, so its byte count keeps
    // growing from read to read.
    qv_test::BlankServer server(packing, 8 * k_answer_cap);
    auto client = QvClient::make(server.url(), "k");
    // The reads return different result types; error_of reduces them to an optional error so that
    // one loop can run them all.
    const std::vector<std::pair<std::string, std::function<std::optional<ApiError>()>>> reads = {
        {"record", [&] { return error_of(client->get<json::Value>("issues/1.json")); }},
        {"listing", [&] { return error_of(client->list_issue_pages("assigned_to_id=me", k_no_cap)); }},
        {"graphql", [&] { return error_of(client->graphql_data("{ a }", json::Value::object())); }},
    };
    for (const auto& [what, read] : reads) {
      const std::string label = what + (packing == Packing::gzip ? " packed" : " plain");
      // Both readings have to be taken just before the read, because the checks below compare
      // differences and not totals.
      const std::uint64_t before = qv_test::peak_rss();
      const std::uint64_t produced = server.produced();
      const auto error = read();
      // the body's last growth holds two buffers at once, and the loopback
      // server runs in this process too: well under what it would send
      EXPECT_LT(qv_test::peak_rss() - before, 3 * k_answer_cap) << label;
      // packed, the server runs ahead into the socket's buffers: only a plain
      // body shows on the server's side that reading stopped
      if (packing == Packing::plain) {
        EXPECT_LT(server.produced() - produced, 2 * k_answer_cap) << label;
      }
      // A read that came back as a success has no error to compare, so the test stops here with
      // the label of the read.
      ASSERT_TRUE(error) << label;
      EXPECT_EQ(*error, ApiError::AnswerTooLarge()) << label << ": " << error->text();
    }
  }
}

TEST(Shared, reuses_the_client_for_the_same_address_key_and_flavour) {
  auto a = shared("https://t.example", "k1", false);
  // Compares the clients themselves, not their contents: the second call must hand back the very
  // same one.
  EXPECT_EQ(a, shared("https://t.example", "k1", false));
  auto b = shared("https://t.example", "k2", false);
  EXPECT_NE(a, b);
  // The address is compared as it was given, so a slash at the end makes a new client even though
  // both have the same base. This call also replaces the cached client, which leaves the flavour
  // as the one difference for the next call.
  EXPECT_NE(b, shared("https://t.example/", "k2", false));
  auto c = shared("https://t.example/", "k2", true);
  EXPECT_TRUE(c->plain_redmine());
  EXPECT_EQ(c->base(), "https://t.example");
  EXPECT_EQ(c, shared("https://t.example/", "k2", true));
  // The same arguments as the first call, yet a new client: the calls in between have pushed the
  // first one out.
  EXPECT_NE(a, shared("https://t.example", "k1", false));  // the cache holds one client only
}

}  // namespace
}  // namespace qv_core::qv_client
