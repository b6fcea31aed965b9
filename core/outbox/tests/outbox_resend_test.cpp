// The outbox's own resend wait, `k_resend_after`, against a server that
// commits a write long after the client gave up on it. The client's time-out
// is shortened, and the wait and the server's delay are scaled with it, so
// the product's own ratio of wait to time-out is what is tested.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/tests/test_support.hpp"
#include "outbox/outbox.hpp"
#include "outbox/tests/fake_redmine.hpp"

namespace qv_core::outbox {
namespace {

using qv_test::FakeRedmine;
using std::chrono::milliseconds;

constexpr milliseconds k_client_timeout{300};

// A span of the product's time at the shortened client time-out.
milliseconds scaled(milliseconds product) {
  return milliseconds(product.count() * k_client_timeout.count() / qv_client::k_total_timeout.count());
}

std::expected<void, ApiError> log_time(QvClient& client, Id issue, double hours, dates::Date day) {
  auto logged = client.log_time(issue, day, hours, FakeRedmine::k_activity);
  if (!logged) return std::unexpected(logged.error());
  return {};
}

TEST(ResendWait, a_write_committed_long_after_the_client_gave_up_is_found_and_never_sent_again) {
  struct Case {
    const char* name;
    bool hours;
  };
  for (const Case& c : {Case{"change", false}, Case{"hours", true}}) {
    SCOPED_TRACE(c.name);
    FakeRedmine server;
    const Id ticket = server.add_ticket("Late", 1);
    // a server may go on for the product's margin after the client gave up: this one 45 s of the 60
    const milliseconds commit_after = scaled(qv_client::k_total_timeout + std::chrono::seconds(45));
    std::atomic<int> writes{0};
    server.choose_faults([&](const FakeRedmine::Seen& s) {
      FakeRedmine::Fault f;
      if (s.write() && writes++ == 0) {
        f.kind = FakeRedmine::Fault::Kind::late_commit;
        f.delay = commit_after;
        f.answer_late = true;
      }
      return f;
    });
    qv_test::TempDir dir;
    Outbox box(dir.path());
    box.resend_after = scaled(k_resend_after);
    New entry;
    entry.issue_id = ticket;
    entry.subject = "Late";
    if (c.hours) {
      entry.hours = 1.25;
    } else {
      model::IssueChange change;
      change.notes = "Sent once";
      entry.change = change;
    }
    entry.queued_at = dates::now();
    ASSERT_TRUE(box.add(entry).has_value());
    auto client = QvClient::with_timeout(server.url(), FakeRedmine::k_me_key, k_client_timeout, true);

    // rounds as often as a busy sync loop would run them
    const auto until = std::chrono::steady_clock::now() + commit_after + box.resend_after + std::chrono::seconds(3);
    while (!box.list().empty() && std::chrono::steady_clock::now() < until) {
      box.send(*client, log_time);
      std::this_thread::sleep_for(milliseconds(20));
    }
    server.quiesce();
    EXPECT_TRUE(box.list().empty());
    int landed = 0;
    if (c.hours) {
      for (const auto& e : server.entries()) landed += std::abs(e.hours - 1.25) < 0.001 ? 1 : 0;
    } else {
      const auto tickets = server.tickets();
      for (const auto& j : tickets.at(ticket).journals) landed += j.notes == "Sent once" ? 1 : 0;
    }
    EXPECT_EQ(landed, 1) << "the write was sent again while it could still land";
    EXPECT_EQ(writes.load(), 1);
  }
}

}  // namespace
}  // namespace qv_core::outbox
