// Times a sync round's reads against the loopback Redmine: list 200 issues and
// fetch each with its journals, four at a time, and sets that against the sum
// of the server's own answer times (its X-Runtime header) for the same requests.
//
//   set -a; . /tmp/redmine-test/env; set +a; ./build/core/qv_client_bench [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "tracker/qv_client.hpp"
#include "tracker/tests/paging_project.hpp"

namespace {

using namespace qv_core;
using qv_client::QvClient;
using Clock = std::chrono::steady_clock;

// main asks the server for the same number of pages, at offsets 0 and 100, so both sides of the
// comparison cover the same list.
constexpr std::uint64_t k_pages = 2;  // 200 issues
constexpr std::size_t k_in_flight = 4;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Round {
  double list = 0, fetch = 0, fetch_one_at_a_time = 0;
  std::size_t issues = 0;
  bool ok = true;
};

// Fetches every issue with journals, `width` requests at once.
bool fetch_all(QvClient& client, const std::vector<std::uint64_t>& ids, std::size_t width) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < width; ++w)
    workers.emplace_back([&] {
      // The post-increment hands each index to one worker, so no position is fetched twice; a
      // worker ends once its index reaches ids.size(). A failed fetch clears `ok` but the rest
      // still run, and `ok` never goes back to true.
      for (std::size_t i; (i = next++) < ids.size();)
        if (!client.issue_with_journals(ids[i])) ok = false;
    });
  // The workers hold references to this function's locals, so they must all have ended before it
  // returns.
  for (auto& t : workers) t.join();
  return ok;
}

Round round(const std::string& url, const std::string& key, const std::string& filter) {
  Round r;
  auto client = QvClient::make(url, key);
  auto t = Clock::now();
  auto list = client->list_issue_pages(filter, k_pages);
  r.list = since(t);
  if (!list) {
    std::fprintf(stderr, "listing failed: %s\n", list.error().text().c_str());
    r.ok = false;
    return r;
  }
  r.issues = list->size();
  std::vector<std::uint64_t> ids;
  for (const auto& i : *list) ids.push_back(i.id);
  t = Clock::now();
  r.ok = fetch_all(*client, ids, k_in_flight);
  r.fetch = since(t);
  t = Clock::now();
  // A failed parallel pass skips this one and leaves its time near zero; main stops on a false
  // `ok` before it uses the times.
  r.ok = r.ok && fetch_all(*client, ids, 1);
  r.fetch_one_at_a_time = since(t);
  return r;
}

// The server's own time for one GET, from its X-Runtime header.
double server_time(QvClient& client, const std::string& path) {
  http::Request r;
  r.url = client.url(path);
  auto answer = client.dispatch(r);
  // A request that fails, or whose header is missing or not a number, counts as 0 and adds nothing
  // to the sum.
  if (!answer) return 0;
  auto runtime = answer->header("X-Runtime");
  return runtime ? text::parse_double(*runtime).value_or(0) : 0;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value:
// index 2 of 4 values. `v` must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("REDMINE_URL");
  const char* key = std::getenv("REDMINE_API_KEY");
  if (!url || !key) {
    std::fputs("REDMINE_URL and REDMINE_API_KEY (the admin's) must be set\n", stderr);
    return 2;
  }
  // atoi gives 0 for text that is no number, and max lifts that to 1, so the medians have at least
  // one value to pick from.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto admin = QvClient::make(url, key);
  const std::uint64_t project = qv_test::paging_project(*admin);
  if (project == 0) {
    std::fputs("cannot set up the paging project\n", stderr);
    return 1;
  }
  const std::string filter = fmt::format("author_id=me&project_id={}&status_id=*&sort=id", project);

  // the same requests one by one, for the server's own answer times
  auto listed = admin->list_issue_pages(filter, k_pages);
  if (!listed) return 1;
  double server_list = 0, server_fetch = 0;
  for (std::uint64_t page = 0; page < k_pages; ++page)
    server_list +=
        server_time(*admin, fmt::format("issues.json?set_filter=1&{}&limit=100&offset={}", filter, page * 100));
  for (const auto& i : *listed)
    server_fetch += server_time(
        *admin, fmt::format("issues/{}.json?include=journals,attachments,relations,children", i.id));

  std::vector<double> list, fetch, serial, total;
  std::printf("run  issues  list_s  fetch4_s  total4_s  fetch1_s\n");
  for (int n = 0; n < runs; ++n) {
    Round r = round(url, key, filter);
    if (!r.ok) return 1;
    list.push_back(r.list);
    fetch.push_back(r.fetch);
    serial.push_back(r.fetch_one_at_a_time);
    // Summed per run, since the median of sums can differ from the sum of medians: runs (1, 5),
    // (2, 1), (3, 3) give 6 against 2 + 3.
    total.push_back(r.list + r.fetch);
    std::printf("%3d  %6zu  %6.3f  %8.3f  %8.3f  %8.3f\n", n + 1, r.issues, r.list, r.fetch, r.list + r.fetch,
                r.fetch_one_at_a_time);
  }
  std::printf("median: list %.3f s, fetch with journals at %zu in flight %.3f s, total %.3f s; "
              "fetch one at a time %.3f s\n",
              median(list), k_in_flight, median(fetch), median(total), median(serial));
  std::printf("server's own answer times (X-Runtime), same %zu requests: list %.3f s, fetch %.3f s, total %.3f s\n",
              static_cast<std::size_t>(k_pages) + listed->size(), server_list, server_fetch, server_list + server_fetch);
  // Can fall below 1, because the client overlaps four fetches while the server's times are added
  // up one by one.
  std::printf("client total / server total: %.2f\n", median(total) / (server_list + server_fetch));
  return 0;
}
