// Times one write (an empty change of a ticket, which Redmine saves without a
// journal) against the loopback Redmine: on a fresh connection, as the client
// sends every write so that libcurl can never send it a second time, and on a
// reused keep-alive connection, as writes went before. Both with libcurl's
// easy handle and the same options, so the difference is the connection; the
// client's own write is timed beside them.
//
//   set -a; . /tmp/redmine-test/env; set +a; ./build/core/write_bench [writes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/http.hpp"
#include "base/json.hpp"

namespace {

using namespace qv_core;
using Clock = std::chrono::steady_clock;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

http::Request request(http::Method method, std::string url, const std::vector<http::Header>& headers,
                      std::optional<std::string> body = std::nullopt) {
  http::Request r;
  r.method = method;
  r.url = std::move(url);
  r.headers = headers;
  r.body = std::move(body);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One easy handle kept across calls: libcurl keeps its connection alive for
// the next one unless `fresh`.
class Raw {
 public:
  Raw(const std::string& url, const std::string& key, bool fresh) : m_easy(curl_easy_init()) {
    m_headers = curl_slist_append(m_headers, ("X-Redmine-API-Key: " + key).c_str());
    m_headers = curl_slist_append(m_headers, "Content-Type: application/json");
    m_headers = curl_slist_append(m_headers, "Expect:");
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, k_body);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(m_easy, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  }
  ~Raw() {
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headers);
  }
  // Seconds for one write; negative when it failed.
  double write() {
    const auto t = Clock::now();
    const CURLcode code = curl_easy_perform(m_easy);
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 204) return -1;
    return std::chrono::duration<double>(Clock::now() - t).count();
  }
  static constexpr const char* k_body = R"({"issue":{}})";

 private:
  CURL* m_easy;
  curl_slist* m_headers = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("REDMINE_URL");
  const char* key = std::getenv("REDMINE_API_KEY");
  if (!base || !key) {
    std::fputs("REDMINE_URL and REDMINE_API_KEY (the admin's) must be set\n", stderr);
    return 2;
  }
  const int writes = argc > 1 ? std::max(3, std::atoi(argv[1])) : 50;
  http::Settings settings;
  settings.user_agent = "write_bench";
  http::Client client(settings);
  const std::vector<http::Header> auth = {{"X-Redmine-API-Key", key}, {"Content-Type", "application/json"}};

  auto list = client.perform(request(http::Method::get, fmt::format("{}/issues.json?limit=1", base), auth));
  std::optional<json::Value> page;
  if (list && list->status == 200) {
    if (auto parsed = json::parse(list->body)) page = std::move(*parsed);
  }
  if (!page || (*page)["issues"].empty()) {
    std::fputs("no ticket to write to\n", stderr);
    return 1;
  }
  const std::string url = fmt::format("{}/issues/{}.json", base, (*page)["issues"][0]["id"].get<std::uint64_t>());

  Raw reused(url, key, false), fresh(url, key, true);
  std::vector<double> on_reused, on_fresh, by_client;
  // a first write of each opens its connection
  reused.write();
  fresh.write();
  for (int i = 0; i < writes; ++i) {
    const double r = reused.write(), f = fresh.write();
    // the client holds a kept connection from its last call, as between a round's requests
    client.perform(request(http::Method::get, url, auth));
    const auto t = Clock::now();
    auto c = client.perform(request(http::Method::put, url, auth, Raw::k_body));
    const double own = std::chrono::duration<double>(Clock::now() - t).count();
    if (r < 0 || f < 0 || !c || c->status != 204) {
      std::fputs("a write failed\n", stderr);
      return 1;
    }
    on_reused.push_back(r);
    on_fresh.push_back(f);
    by_client.push_back(own);
  }
  const double a = median(on_reused) * 1000, b = median(on_fresh) * 1000, c = median(by_client) * 1000;
  std::printf("median of %d writes: reused connection %.2f ms, fresh connection %.2f ms (%+.2f ms), "
              "the client's write %.2f ms\n",
              writes, a, b, b - a, c);
  return 0;
}
