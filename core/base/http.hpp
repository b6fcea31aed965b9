// A small HTTP client over libcurl: fixed settings per client, one request or
// an ordered batch with a bounded number in flight, and failures that say
// whether anything reached the server.
//
// Calls block the calling thread; the requests of one batch run concurrently
// on that thread. A Client may be used from several threads at once.
//
// Reads reuse kept-alive connections. A POST, PUT, PATCH or DELETE goes out
// once on a connection of its own: when its answer is lost the server may have
// applied it, so it is never sent again here, and the caller gets a transfer
// failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::http {

enum class Method { get, post, put, patch, del, head };  // head: the answer's body is not read

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::get;
  std::string url;  // absolute; characters a URL cannot hold are encoded
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the client's body cap for this request (a download's own limit).
  std::optional<std::uint64_t> body_cap;
};

// A request that got no answer.
struct Failure {
  enum class Stage {
    build,    // the request could not be made (bad URL, bad header value); nothing sent
    connect,  // no connection to the server; nothing of the request was sent
    transfer  // the request may have reached the server
  };
  Stage stage = Stage::transfer;
  std::string description;          // the client's own text for the failure
  std::vector<std::string> causes;  // further detail, outermost first
};

// Which stage a libcurl result code belongs to, given whether any byte of the
// request went out. A time-out counts as a connect failure only while nothing
// was sent.
Failure::Stage stage_of(int curl_code, bool request_sent);

// An answer whatever its status. The body was read as far as it went.
struct Answer {
  std::uint16_t status = 0;
  std::string url;  // the URL the answer came from
  std::vector<Header> headers;
  std::optional<std::uint64_t> declared_length;  // Content-Length, when sent
  std::string body;
  std::optional<std::string> body_error;  // why the body broke off, if it did
  // The body (or its declared length) passed the cap: the body holds what came
  // before reading stopped, and `body_error` says it was too large.
  bool over_cap = false;

  // The body, or the description of the failure that cut it off.
  std::expected<std::string, std::string> read_body() const;
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

using Result = std::expected<Answer, Failure>;

// What a body may grow to unless the client or the request says otherwise:
// far above any answer this program reads into memory, so a server that sends
// without end is cut off long before memory runs out.
inline constexpr std::uint64_t k_default_body_cap = 32ull << 20;

struct Settings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{20000};
  bool follow_redirects = false;  // at most 10 in a row; never for POST, PUT, PATCH, DELETE
  bool accept_gzip = true;
  // Reading stops once a body would grow past this many bytes, counted as
  // they come out of the decoding (a gzip body is counted unpacked); a
  // declared length past it stops the transfer before the body is read.
  std::uint64_t body_cap = k_default_body_cap;
};

// libcurl takes no URL longer than this (its input limit): a longer request
// fails before anything is sent.
inline constexpr std::size_t k_max_url_bytes = 8'000'000;

// A header value may hold tab and visible ASCII (space included) only: CR, LF
// and other control bytes would let a value add headers of its own.
bool valid_header_value(std::string_view value);

// The path of an absolute URL, without its query ("/redmine/issues/5.json");
// empty when the URL does not parse.
std::string path_of(std::string_view url);

class Client {
 public:
  // Never fails with these settings; a libcurl that cannot initialise is a
  // broken installation and ends the program.
  explicit Client(Settings settings);
  // The same, trusting only the certificate authorities of the PEM file
  // `ca_file` instead of the system's (a test's own CA).
  Client(Settings settings, std::string ca_file);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Settings& settings() const { return m_settings; }

  Result perform(const Request& request);

  // Runs requests 0 .. count-1. Request i is made by `make(i)` when it starts;
  // results are handed to `take(i, result)` strictly in index order. At most
  // `window` requests are started and not yet handed on at any time, so a
  // request that finishes early waits in its slot. When `take` returns false
  // the requests still running are abandoned and no more start.
  void perform_in_order(std::size_t count, std::size_t window,
                        const std::function<Request(std::size_t)>& make,
                        const std::function<bool(std::size_t, Result)>& take);

  // Runs all requests at once; results in the requests' order.
  std::vector<Result> perform_all(const std::vector<Request>& requests);

 private:
  struct Pool;
  Settings m_settings;
  std::string m_ca_file;  // empty: the system's authorities
  std::unique_ptr<Pool> m_pool;  // idle multi handles with their open connections
};

}  // namespace qv_core::http
