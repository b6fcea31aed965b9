/*
 * Sends HTTP requests through libcurl's multi interface on the calling thread and gives back an
 * answer, or a failure that tells how far the request got. Single requests and batches both run
 * through perform_in_order, which borrows a multi handle from the client's pool, has prepare build
 * a Transfer per request, drives them and hands results on by index. Meanwhile on_header and
 * on_body fill the Transfer's answer, and finish turns it into a Result. Threads sharing a client
 * share its pool of idle handles, guarded by a mutex; a borrowed handle belongs to one call until
 * it is given back.
 */
#include "base/http.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text.hpp"

namespace qv_core::http {

namespace {

// call_once makes threads that arrive together wait until libcurl is ready. The constructors and
// path_of each call this, so it does not matter which comes first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("http client: libcurl failed to initialise\n", stderr);
      std::abort();
    }
  });
}

// Refuses the empty name, spaces, control bytes, non-ASCII and separators. A colon would end the
// name early and a line break would start another header: "X-Id" passes, "X Id" and "X:Id" do not.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' && c != '<' &&
           c != '>' && c != '@' && c != '[' && c != ']' && c != '\\' && c != '"' && c != '/' && c != '=' &&
           c != '?' && c != '{' && c != '}';
  });
}

// One request on its way: the easy handle and everything it points into.
struct Transfer {
  // Position in the batch, and the key under which perform_in_order files the transfer and its
  // result.
  std::size_t index = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // libcurl keeps only a pointer to these bytes, so they must stay unchanged until the transfer is
  // over.
  std::string request_body;
  std::uint64_t cap = 0;  // of the decoded body
  Answer answer;
  bool final_headers = false;  // a non-1xx header block arrived in full
  // Status of the latest header block; 0 when its status line could not be read.
  std::uint16_t last_status = 0;
  char error[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  // libcurl holds pointers to this object and its error buffer, so it must stay at one address; it
  // lives behind a unique_ptr for that reason.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The easy handle goes first because it still refers to the header list. It must already be off
  // its multi handle.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

// libcurl calls this once per header line, including the status line and the blank line that ends
// a block. Returning anything but n would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // a new header block: an interim 1xx answer is replaced by the final one
    t->answer.headers.clear();
    auto space = line.find(' ');
    t->last_status = 0;
    if (space != std::string_view::npos) {
      // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 on give 200.
      auto code = text::parse_u64(line.substr(space + 1, 3));
      if (code && *code < 1000) t->last_status = static_cast<std::uint16_t>(*code);
    }
  } else if (line.empty()) {
    // The blank line ends the block. After a 100 the flag stays unset and the next block is
    // awaited; after a 200 it is set.
    if (t->last_status >= 200) t->final_headers = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->answer.headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1)))});
  }
  return n;
}

// A compressed body's declared length is not the length of what is read.
bool encoded(const Transfer& t) {
  for (const auto& h : t.answer.headers)
    if (text::iequals_ascii(h.name, "Content-Encoding") && !text::iequals_ascii(h.value, "identity")) return true;
  return false;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The declared length needs checking only before the first bytes are stored.
  if (t->answer.body.empty() && !encoded(*t)) {
    curl_off_t declared = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared >= 0 &&
        static_cast<std::uint64_t>(declared) > t->cap) {
      t->answer.over_cap = true;
      return 0;  // stops the transfer before the body is read
    }
  }
  // libcurl hands the body on already unpacked, so this counts decoded bytes
  if (n > t->cap - t->answer.body.size()) {
    t->answer.over_cap = true;
    return 0;
  }
  // With a cap of 100, a full capacity of 60 and 10 more bytes, doubling asks for 120 and the cap
  // makes it 100. The check above ensures that the capped size still fits the new bytes.
  std::string& body = t->answer.body;
  // doubling, but never past the cap: a body just under it would take twice the cap
  if (body.size() + n > body.capacity())
    body.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(2 * body.capacity(), body.size() + n), t->cap)));
  body.append(data, n);
  return n;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::put:
      return "PUT";
    case Method::patch:
      return "PATCH";
    case Method::del:
      return "DELETE";
    case Method::head:
      return "HEAD";
  }
  // Reached only by a value outside the enum.
  return "GET";
}

// libcurl takes 0 as "no limit" or "use the default", so zero and negative durations become 1 ms.
long millis(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

// Sets up the easy handle; a request that cannot be made gives its failure.
std::expected<std::unique_ptr<Transfer>, Failure> prepare(const Settings& s, const std::string& ca_file, const Request& r,
                                                          std::size_t index) {
  // Allocated on the heap so that the pointers given to libcurl below stay valid when the
  // unique_ptr moves into the caller's map.
  auto t = std::make_unique<Transfer>();
  t->index = index;
  t->cap = r.body_cap.value_or(s.body_cap);
  for (const auto& h : r.headers) {
    if (!valid_header_name(h.name))
      return std::unexpected(Failure{Failure::Stage::build, "invalid header name", {}});
    // the value is never quoted back: it may be a secret
    if (!valid_header_value(h.value))
      return std::unexpected(Failure{Failure::Stage::build, fmt::format("invalid value for header {}", h.name), {}});
    // "Name;" is libcurl's way of sending an empty value ("Name:" would drop the header)
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // The list copies the line, so the local string may go.
    t->headers = curl_slist_append(t->headers, line.c_str());
  }
  // only the headers asked for: no default "Accept: */*"
  if (std::none_of(r.headers.begin(), r.headers.end(),
                   [](const Header& h) { return text::iequals_ascii(h.name, "Accept"); }))
    t->headers = curl_slist_append(t->headers, "Accept:");
  // a body is sent at once, never after an interim "100 Continue"
  t->headers = curl_slist_append(t->headers, "Expect:");

  t->easy = curl_easy_init();
  if (!t->easy) return std::unexpected(Failure{Failure::Stage::build, "cannot start a request", {}});
  CURL* e = t->easy;
  // Lets perform_in_order get from a finished easy handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  // Keeps libcurl from using signals for time-outs, which would not work with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // libcurl copies string options such as this one, so the request need not outlive this call; the
  // body is the exception and is kept in the Transfer.
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, s.follow_redirects ? 1L : 0L);
  if (s.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // This libcurl follows without limit by default: a redirect loop would run out the time-out.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }
  curl_easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millis(s.connect_timeout));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, millis(r.timeout.value_or(s.total_timeout)));
  if (s.accept_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  // A GET with a body takes the last branch: setting POST fields turns it into a POST, and the
  // custom method then puts "GET" back on the request line. HEAD ignores a request body.
  if (r.method == Method::get && !r.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == Method::head) {
    // Tells libcurl not to wait for the body that a HEAD answer's Content-Length announces.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // POST, PUT and PATCH without a body send an empty one with length 0; a DELETE without a body
    // only changes the method name.
    if (r.body || r.method == Method::post || r.method == Method::put || r.method == Method::patch) {
      t->request_body = r.body.value_or("");
      // The size is given explicitly because the body may contain NUL bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
    }
    if (r.method != Method::post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(r.method));
  }
  if (r.method == Method::post || r.method == Method::put || r.method == Method::patch || r.method == Method::del) {
    // When a reused keep-alive connection dies before any answer byte, libcurl
    // sends the request again on a new one by itself (this version has no
    // option against it), though the server may have applied the first copy.
    // It does so only on a reused connection: a write takes a fresh one, and a
    // lost answer reaches the caller as a transfer failure. A redirect's next
    // hop could take a kept connection again, so a write follows none.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  return t;
}

// Once a final header block has arrived the outcome is an Answer, even if the body broke off;
// before that it is a Failure. The easy handle must still exist, as its details are read here.
Result finish(Transfer& t, CURLcode code) {
  char* url = nullptr;
  // The URL text belongs to the easy handle, so it is copied.
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t.answer.url = url;
  curl_off_t declared = -1;
  if (t.final_headers && curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
      declared >= 0)
    t.answer.declared_length = static_cast<std::uint64_t>(declared);

  std::string detail = t.error;
  const std::string description = curl_easy_strerror(code);

  if (t.final_headers) {
    t.answer.status = t.last_status;
    // Also catches a large declared length when on_body did not run, as with HEAD.
    if (t.answer.declared_length && !encoded(t) && *t.answer.declared_length > t.cap)
      t.answer.over_cap = true;
    // Checked before the code, because a stop by on_body reaches here as a write error, which
    // would hide the real reason.
    if (t.answer.over_cap) {
      t.answer.body_error = "the body is larger than allowed";
    } else if (code != CURLE_OK) {
      t.answer.body_error = detail.empty() || detail == description ? description : description + ": " + detail;
    }
    return std::move(t.answer);
  }

  long request_size = 0;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &request_size);
  curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  Failure f;
  // A time-out while connecting finds both values 0 and counts as connect; once the request was
  // about to go out, it counts as transfer. A clean end without an answer is treated as
  // CURLE_GOT_NOTHING, so also transfer.
  f.stage = stage_of(code == CURLE_OK ? CURLE_GOT_NOTHING : code, request_size > 0 || pretransfer > 0);
  f.description = code == CURLE_OK ? std::string("no answer from the server") : description;
  if (!detail.empty() && detail != f.description) f.causes.push_back(detail);
  return std::unexpected(std::move(f));
}

}  // namespace

Failure::Stage stage_of(int curl_code, bool request_sent) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
      // These give build whatever request_sent says.
      return Failure::Stage::build;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      // The same code can come up before or after the request went out, so only request_sent
      // decides.
      return request_sent ? Failure::Stage::transfer : Failure::Stage::connect;
    // Unlisted codes, such as a send or receive error, take the cautious stage: the server may
    // have acted on the request.
    default:
      return Failure::Stage::transfer;
  }
}

// An empty value passes and is sent by prepare as "Name;". The bytes of non-ASCII UTF-8 text are
// 0x80 or above and fail.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u < 0x7F);
  });
}

std::string path_of(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* path = nullptr;
    // libcurl allocates the path and the caller frees it. A URL without a path gives "/", and
    // percent escapes stay as they are.
    if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
      out = path;
      curl_free(path);
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::expected<std::string, std::string> Answer::read_body() const {
  // The part that did arrive is still in body.
  if (body_error) return std::unexpected(*body_error);
  return body;
}

// The view points into this Answer, so it must not outlive it or a change to its headers.
std::optional<std::string_view> Answer::header(std::string_view name) const {
  for (const auto& h : headers)
    if (text::iequals_ascii(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// Idle multi handles; each keeps the connections its transfers opened, so a
// later call to the same server reuses them.
struct Client::Pool {
  // Guards only the list. A handle in use is off the list, so transfers run without the lock.
  std::mutex mutex;
  std::vector<CURLM*> idle;  // guarded by mutex

  ~Pool() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
  }
  CURLM* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // Takes the handle given back last, whose connections have been idle for the shortest
        // time.
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (!m) {
      std::fputs("http client: no multi handle\n", stderr);
      std::abort();
    }
    return m;
  }
  void give(CURLM* m) {
    std::lock_guard lock(mutex);
    // Six calls at once use six handles; when they end, four are kept and two are closed with
    // their connections.
    if (idle.size() < 4) {
      idle.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }
};

Client::Client(Settings settings) : m_settings(std::move(settings)), m_pool(std::make_unique<Pool>()) {
  global_init();
}

Client::Client(Settings settings, std::string ca_file)
    : m_settings(std::move(settings)), m_ca_file(std::move(ca_file)), m_pool(std::make_unique<Pool>()) {
  global_init();
}

// Defined here because the unique_ptr's destructor needs the complete Pool.
Client::~Client() = default;

// With a count of 1, take runs exactly once, so out is set when it is read.
Result Client::perform(const Request& request) {
  std::optional<Result> out;
  perform_in_order(
      1, 1, [&](std::size_t) { return request; },
      [&](std::size_t, Result r) {
        out = std::move(r);
        return true;
      });
  return std::move(*out);
}

std::vector<Result> Client::perform_all(const std::vector<Request>& requests) {
  std::vector<Result> out;
  out.reserve(requests.size());
  // The window equals the count, so nothing waits to start, and in-order delivery puts the result
  // of requests[i] at out[i].
  perform_in_order(
      requests.size(), requests.size(), [&](std::size_t i) { return requests[i]; },
      [&](std::size_t, Result r) {
        out.push_back(std::move(r));
        return true;
      });
  return out;
}

void Client::perform_in_order(std::size_t count, std::size_t window,
                              const std::function<Request(std::size_t)>& make,
                              const std::function<bool(std::size_t, Result)>& take) {
  if (count == 0) return;
  // A window of 0 would start nothing and the loop below would not end.
  window = std::max<std::size_t>(window, 1);
  CURLM* multi = m_pool->take();
  std::map<std::size_t, std::unique_ptr<Transfer>> running;
  std::map<std::size_t, Result> done;
  std::size_t next_start = 0, next_take = 0;

  // A request that cannot start gets its failure filed as a result, so it keeps its place in the
  // order like any other.
  auto start = [&](std::size_t i) {
    auto t = prepare(m_settings, m_ca_file, make(i), i);
    if (!t) {
      done.emplace(i, std::unexpected(std::move(t.error())));
      return;
    }
    if (curl_multi_add_handle(multi, (*t)->easy) != CURLM_OK) {
      done.emplace(i, std::unexpected(Failure{Failure::Stage::build, "cannot start a request", {}}));
      return;
    }
    running.emplace(i, std::move(*t));
  };
  // Handles leave the multi handle before their Transfers are destroyed, as it goes back to the
  // pool and must not refer to them.
  auto abandon = [&] {
    for (auto& [i, t] : running) curl_multi_remove_handle(multi, t->easy);
    running.clear();
  };

  // Each round fills the window, hands on the next result if it is there, and otherwise drives
  // libcurl. With window 2, requests 0 and 1 start; if 1 ends first it waits in done, and 2 starts
  // only after 0 was handed on.
  while (next_take < count) {
    while (next_start < count && next_start - next_take < window) start(next_start++);

    if (auto it = done.find(next_take); it != done.end()) {
      Result r = std::move(it->second);
      done.erase(it);
      if (!take(next_take++, std::move(r))) {
        abandon();
        break;
      }
      // Goes round again so that the freed slot is filled before any waiting.
      continue;
    }

    int active = 0;
    curl_multi_perform(multi, &active);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied now, because msg is no longer valid once the handle is removed.
      const CURLcode code = msg->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
      curl_multi_remove_handle(multi, easy);
      if (!t) continue;
      auto it = running.find(t->index);
      if (it == running.end()) continue;
      // finish reads the Transfer and its easy handle, so it must run before the erase destroys
      // both.
      done.emplace(t->index, finish(*t, code));
      running.erase(it);
    }
    // Skips the wait when the next result in order is ready. Otherwise poll sleeps until a socket
    // is active or for at most 200 ms.
    if (done.contains(next_take)) continue;
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  // Both ways out of the loop leave running empty, so the multi handle goes back with no transfers
  // attached, only its open connections.
  m_pool->give(multi);
}

}  // namespace qv_core::http
