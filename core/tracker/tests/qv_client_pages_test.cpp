// Paged listings against a loopback fake that counts requests and how many
// are open at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "base/tests/test_support.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {
namespace {

using namespace std::chrono_literals;
using Kind = ApiError::Kind;

using Things = Page<"things", std::uint64_t>;

// Serves "things.json": `available` records, pages of `page_size` (the limit
// it answers with, when `says_limit`), and `total` as its count.
struct PagedFake {
  std::uint64_t available = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t page_size = 100;
  bool says_limit = false;
  std::map<std::uint64_t, int> fail;                       // offset -> status
  std::map<std::uint64_t, std::chrono::milliseconds> delay;  // offset -> time before answering
  std::set<std::uint64_t> broken;                          // offsets answered without "things"
  // Offsets that answer only once all of them have arrived (or after 5 s), so
  // the overlap the client allows is seen whatever the machine's load.
  std::set<std::uint64_t> gate;
  std::condition_variable gate_cv;
  std::size_t gate_arrived = 0;  // guarded by mutex

  std::mutex mutex;
  std::vector<std::uint64_t> offsets;           // in arrival order; guarded by mutex
  std::map<std::uint64_t, std::set<std::uint64_t>> done_before;  // offset -> pages done when it arrived
  std::set<std::uint64_t> finished;               // guarded by mutex
  std::atomic<int> open{0}, most{0};

  qv_test::FakeServer fake;

  void start() {
    fake.server().Get("/things.json", [this](const httplib::Request& req, httplib::Response& res) {
      const std::uint64_t offset = std::stoull(req.get_param_value("offset"));
      EXPECT_EQ(req.get_param_value("limit"), "100");
      {
        std::lock_guard lock(mutex);
        offsets.push_back(offset);
        done_before[offset] = finished;
      }
      const int now = ++open;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      if (gate.contains(offset)) {
        std::unique_lock lock(mutex);
        ++gate_arrived;
        gate_cv.notify_all();
        gate_cv.wait_for(lock, 5s, [this] { return gate_arrived >= gate.size(); });
      }
      if (auto d = delay.find(offset); d != delay.end()) std::this_thread::sleep_for(d->second);
      if (auto f = fail.find(offset); f != fail.end()) {
        res.status = f->second;
      } else {
        json::Value page = json::Value::object();
        json::Value items = json::Value::array();
        for (std::uint64_t i = offset; i < std::min(available, offset + page_size); ++i) items.push_back(i);
        if (!broken.contains(offset)) page["things"] = items;
        if (total) page["total_count"] = *total;
        page["offset"] = offset;
        if (says_limit) page["limit"] = page_size;
        res.set_content(page.dump(), "application/json");
      }
      --open;
      std::lock_guard lock(mutex);
      finished.insert(offset);
    });
    fake.start();
  }

  std::vector<std::uint64_t> sorted_offsets() {
    std::lock_guard lock(mutex);
    auto out = offsets;
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::expected<std::vector<std::uint64_t>, ApiError> list(PagedFake& f, std::uint64_t cap, ShortFirstPage rule) {
  auto client = QvClient::make(f.fake.url(), "k");
  auto pages = client->pages<Things>("things.json?x=1&limit=100", cap, rule);
  if (!pages) return std::unexpected(pages.error());
  std::vector<std::uint64_t> out;
  for (const auto& p : *pages) out.insert(out.end(), p.items.begin(), p.items.end());
  return out;
}

std::vector<std::uint64_t> iota(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(Pages, come_back_in_page_order_with_at_most_four_in_flight) {
  PagedFake f;
  f.available = 1000;
  f.total = 1000;
  f.gate = {100, 200, 300, 400};  // pages 1-4 are all open at once
  f.delay[100] = 150ms;           // then page 1 holds up the hand-on
  for (std::uint64_t off = 200; off < 1000; off += 100) f.delay[off] = std::chrono::milliseconds(2 + (off / 100) % 3 * 10);
  f.start();
  auto r = list(f, k_no_cap, ShortFirstPage::ends_listing);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, iota(1000));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t off = 0; off < 1000; off += 100) expected.push_back(off);
  EXPECT_EQ(f.sorted_offsets(), expected);
  EXPECT_EQ(f.most.load(), 4);
  // pages 2-4 finish long before page 1, yet page 5 starts only once page 1
  // was handed on: finished pages waiting for their turn keep their slots
  std::lock_guard lock(f.mutex);
  EXPECT_TRUE(f.done_before[500].contains(100));
  EXPECT_FALSE(f.done_before[400].contains(100));
}

TEST(Pages, page_count_follows_the_first_page_the_count_and_the_cap) {
  struct Case {
    std::string name;
    std::uint64_t available;
    std::optional<std::uint64_t> total;
    std::uint64_t page_size;
    bool says_limit;
    std::uint64_t cap;
    ShortFirstPage rule;
    std::vector<std::uint64_t> offsets;
    std::uint64_t records;
  };
  const auto issues = ShortFirstPage::ends_listing;
  const auto entries = ShortFirstPage::counts_decide;
  const std::vector<Case> cases = {
      {"short first page ends an issue listing", 99, 250, 99, false, k_no_cap, issues, {0}, 99},
      {"full first page, 250 in all", 250, 250, 100, false, k_no_cap, issues, {0, 100, 200}, 250},
      {"cap 2", 250, 250, 100, false, 2, issues, {0, 100}, 200},
      {"cap 1", 250, 250, 100, false, 1, issues, {0}, 100},
      {"cap 0", 250, 250, 100, false, 0, issues, {0}, 100},
      {"no count", 250, std::nullopt, 100, false, k_no_cap, issues, {0}, 100},
      {"count of one page", 100, 100, 100, false, k_no_cap, issues, {0}, 100},
      {"301 gives four pages", 301, 301, 100, false, k_no_cap, issues, {0, 100, 200, 300}, 301},
      {"time entries: short first page still counts", 140, 150, 40, false, k_no_cap, entries, {0, 100}, 80},
      {"time entries: full first page, no count", 250, std::nullopt, 100, false, k_no_cap, entries, {0}, 100},
      {"smaller server pages are stepped by their size", 110, 110, 25, true, k_no_cap, issues, {0, 25, 50, 75, 100}, 110},
      {"smaller server pages, time entries", 110, 110, 25, true, k_no_cap, entries, {0, 25, 50, 75, 100}, 110},
      {"larger server pages", 250, 250, 250, true, k_no_cap, issues, {0}, 250},
  };
  for (const auto& c : cases) {
    PagedFake f;
    f.available = c.available;
    f.total = c.total;
    f.page_size = c.page_size;
    f.says_limit = c.says_limit;
    f.start();
    auto r = list(f, c.cap, c.rule);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(f.sorted_offsets(), c.offsets) << c.name;
    EXPECT_EQ(r->size(), c.records) << c.name;
  }
}

// A count that claims far more than the server holds: the listing ends at the
// first empty page, and never reads more than the page bound.
TEST(Pages, an_inflated_count_is_bounded) {
  PagedFake ends;
  ends.available = 300;
  ends.total = 1'000'000'000'000'000ull;
  ends.start();
  auto r = list(ends, k_no_cap, ShortFirstPage::ends_listing);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, iota(300));
  EXPECT_LE(ends.sorted_offsets().size(), 4u + k_pages_in_flight);

  PagedFake endless;
  endless.available = UINT64_MAX;
  endless.total = UINT64_MAX;
  endless.start();
  auto all = list(endless, k_no_cap, ShortFirstPage::counts_decide);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), k_max_pages * 100);
  EXPECT_EQ(endless.sorted_offsets().size(), k_max_pages);
  EXPECT_LE(endless.most.load(), 4);
}

TEST(Pages, the_lowest_failing_page_decides_the_error) {
  {
    PagedFake f;  // pages 1 and 2 fail, page 3 succeeds
    f.available = f.total.emplace(400);
    f.fail = {{100, 401}, {200, 500}};
    f.delay[100] = 50ms;
    f.start();
    auto r = list(f, k_no_cap, ShortFirstPage::ends_listing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::ApiKeyRejected());
  }
  {
    PagedFake f;  // page 2 of 7 fails after page 3 arrived
    f.available = f.total.emplace(700);
    f.fail = {{200, 500}};
    f.delay[200] = 60ms;
    f.start();
    auto r = list(f, k_no_cap, ShortFirstPage::ends_listing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::ServerStatus(500));
    for (auto off : f.sorted_offsets()) EXPECT_LE(off, 500u) << "no page starts past the window";
  }
  {
    PagedFake f;
    f.available = f.total.emplace(300);
    f.broken = {200};
    f.start();
    auto r = list(f, k_no_cap, ShortFirstPage::ends_listing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Unexpected);
  }
  {
    PagedFake f;
    f.available = f.total.emplace(300);
    f.fail = {{0, 403}};
    f.start();
    auto r = list(f, k_no_cap, ShortFirstPage::ends_listing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::Forbidden());
    EXPECT_EQ(f.sorted_offsets().size(), 1u);
  }
}

}  // namespace
}  // namespace qv_core::qv_client
