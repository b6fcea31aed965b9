// Logging time against the server's default activity, and sending or queueing
// the update sheet's change.
#include <gtest/gtest.h>

#include <atomic>

#include "base/tests/raw_server.hpp"
#include "base/tests/test_support.hpp"
#include "state/ui_lang.hpp"
#include "ticket/options.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using qv_test::TrackerFake;
namespace options = qv_tray_lib::options;

const qv_core::dates::Date k_day = qv_core::dates::parse_date("2025-01-06").value();

TrackerFake::Reply activities(const std::string& list) {
  return {200, R"({"time_entry_activities": )" + list + "}"};
}

TEST(LogTime, books_the_hours_on_the_default_activity_for_the_day) {
  TrackerFake fake([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.method == "GET") return activities(R"([{"id": 8, "name": "Design"}, {"id": 9, "is_default": true}])");
    return {201, R"({"time_entry": {"id": 41}})"};
  });
  auto client = QvClient::make(fake.url(), "k");
  ASSERT_TRUE(options::log_time(*client, 5, 1.5, k_day));
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/time_entries.json");
  const auto body = qv_core::json::parse(seen[1].body).value()["time_entry"];
  EXPECT_EQ(body["activity_id"], 9);
  EXPECT_EQ(body["issue_id"], 5);
  EXPECT_EQ(body["spent_on"], "2025-01-06");
  EXPECT_EQ(body["hours"], 1.5);
}

TEST(LogTime, a_server_without_an_activity_refuses_in_the_ui_language_and_errors_pass_through) {
  TrackerFake none([](const TrackerFake::Seen&) { return activities("[]"); });
  auto client = QvClient::make(none.url(), "k");
  EXPECT_EQ(options::log_time(*client, 5, 1.0, k_day).error(),
            ApiError::Refused("This server has no time activity to log against"));
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(options::log_time(*client, 5, 1.0, k_day).error(),
            ApiError::Refused("Serwer nie ma aktywności, na którą można zapisać czas"));
  qv_tray_lib::lang::POLISH = false;

  TrackerFake failing([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.method == "GET") return activities(R"([{"id": 9}])");
    return {422, R"({"errors": ["Hours is invalid"]})"};
  });
  auto refused = QvClient::make(failing.url(), "k");
  EXPECT_EQ(options::log_time(*refused, 5, 1.0, k_day).error(), ApiError::Refused("Hours is invalid"));
  TrackerFake broken([](const TrackerFake::Seen&) { return TrackerFake::Reply{503, ""}; });
  auto down = QvClient::make(broken.url(), "k");
  EXPECT_EQ(options::log_time(*down, 5, 1.0, k_day).error(), ApiError::ServerStatus(503));
}

}  // namespace

namespace {

using qv_tray_lib::options::Failed;
using qv_tray_lib::options::Outcome;
using qv_tray_lib::options::Queue;
using qv_tray_lib::options::Queued;
using qv_tray_lib::options::Sent;
using qv_tray_lib::options::TicketUpdate;
using Kind = ApiError::Kind;

// A tracker whose issue update and time entry answer as told; the activity
// list has one default activity unless `activity` is false.
struct Tracker {
  std::atomic<int> put{204};
  std::atomic<int> time{201};
  std::atomic<bool> activity{true};
  TrackerFake fake{[this](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    if (s.method == "PUT") return {put.load(), ""};
    if (s.method == "GET") return activities(activity ? R"([{"id": 9, "is_default": true}])" : "[]");
    if (time == 422) return {422, R"({"errors": ["Hours is invalid"]})"};
    return {time.load(), time == 201 ? R"({"time_entry": {"id": 41}})" : ""};
  }};
};

TicketUpdate status_change(std::optional<double> hours = std::nullopt) {
  TicketUpdate u;
  u.status_id = 3;
  u.hours = hours;
  return u;
}

TicketUpdate hours_only(double hours) {
  TicketUpdate u;
  u.hours = hours;
  return u;
}

const char* name(const Outcome& o) {
  if (std::holds_alternative<Sent>(o)) return "sent";
  if (std::holds_alternative<Queued>(o)) return "queued";
  return "failed";
}

TEST(SendOrWait, only_a_server_that_cannot_be_reached_queues_and_only_when_allowed) {
  Tracker bad_gateway;
  bad_gateway.put = 502;
  const auto refused = QvClient::make(qv_test::refused_url(), "k");
  const auto failing = QvClient::make(bad_gateway.fake.url(), "k");
  TicketUpdate with_file = status_change();
  with_file.files = {1};
  struct Case {
    const char* what;
    QvClient& client;
    TicketUpdate update;
    Queue mode;
    std::string want;  // "queued", "sent" or the failure's kind
  };
  const Case cases[] = {
      {"unreachable, may queue", *refused, status_change(1.0), Queue::may_queue, "queued"},
      {"unreachable, never", *refused, status_change(), Queue::never, "Unreachable"},
      {"unreachable with a file", *refused, with_file, Queue::may_queue, "Unreachable"},
      {"server error, may queue", *failing, status_change(), Queue::may_queue, "ServerStatus"},
      {"server error, offline mode makes no request", *failing, status_change(), Queue::offline, "queued"},
      // the activity look-up is a read: a refused connection there waits in the outbox too
      {"hours alone, unreachable, may queue", *refused, hours_only(2.0), Queue::may_queue, "queued"},
      {"hours alone, unreachable, never", *refused, hours_only(2.0), Queue::never, "sent"},
  };
  for (const auto& c : cases) {
    const Outcome got = options::send_or_wait(c.client, c.update, {}, {}, 5, c.mode);
    if (const auto* f = std::get_if<Failed>(&got)) {
      EXPECT_EQ(c.want, f->error.kind == Kind::Unreachable    ? "Unreachable"
                        : f->error.kind == Kind::ServerStatus ? "ServerStatus"
                                                              : f->error.text())
          << c.what;
    } else {
      EXPECT_EQ(c.want, name(got)) << c.what;
    }
  }
  EXPECT_EQ(bad_gateway.fake.seen().size(), 1u) << "one PUT; the offline mode asked nothing";

  // what is queued: the change with the hours left for later, or nothing but the hours
  const auto change = std::get<Queued>(options::send_or_wait(*refused, status_change(1.0), {}, {}, 5, Queue::offline));
  ASSERT_TRUE(change.change);
  EXPECT_EQ(change.change->status_id, 3u);
  EXPECT_EQ(std::get<Queued>(options::send_or_wait(*refused, hours_only(2.0), {}, {}, 5, Queue::offline)), Queued{});
}

TEST(SendOrWait, a_time_entry_that_fails_after_a_good_change_is_reported_not_failed_or_queued) {
  const auto refused = QvClient::make(qv_test::refused_url(), "k");
  struct Case {
    const char* what;
    int time;
    bool activity;
    TicketUpdate update;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"all good", 201, true, status_change(1.5), std::nullopt},
      {"no hours", 422, true, status_change(), std::nullopt},
      {"refused entry", 422, true, status_change(1.5), "Hours is invalid"},
      {"no activity", 201, false, status_change(1.5), "This server has no time activity to log against"},
      {"entry alone refused", 422, true, hours_only(1.5), "Hours is invalid"},
      {"entry alone, server error", 503, true, hours_only(1.5), "server error 503"},
  };
  for (const auto& c : cases) {
    Tracker t;
    t.time = c.time;
    t.activity = c.activity;
    auto client = QvClient::make(t.fake.url(), "k");
    const Outcome got = options::send_or_wait(*client, c.update, {}, {}, 5, Queue::may_queue);
    ASSERT_TRUE(std::holds_alternative<Sent>(got)) << c.what << ": " << name(got);
    EXPECT_EQ(std::get<Sent>(got).time_error, c.want) << c.what;
  }
  // a time entry alone that cannot reach the server, and may not queue
  const auto alone = options::send_or_wait(*refused, hours_only(1.0), {}, {}, 5, Queue::never);
  ASSERT_TRUE(std::holds_alternative<Sent>(alone));
  EXPECT_TRUE(std::get<Sent>(alone).time_error->starts_with("can't reach")) << *std::get<Sent>(alone).time_error;
}

TEST(SendOrWait, an_update_that_changes_nothing_makes_no_request) {
  Tracker t;
  auto client = QvClient::make(t.fake.url(), "k");
  TicketUpdate blank;
  blank.note = "  ";
  EXPECT_EQ(std::get<Sent>(options::send_or_wait(*client, blank, {}, {}, 5, Queue::may_queue)), Sent{});
  EXPECT_TRUE(t.fake.seen().empty());
}

TEST(SendOrWait, the_change_goes_out_as_one_put_with_trimmed_note_and_uploads_and_the_hours_for_today) {
  Tracker t;
  auto client = QvClient::make(t.fake.url(), "k");
  TicketUpdate u = status_change(0.5);
  u.note = "  thanks @bob \n";
  const std::vector<std::string> logins = {"bob"};
  ASSERT_TRUE(std::holds_alternative<Sent>(
      options::send_or_wait(*client, u, {{"tok.1", "a.txt", std::nullopt}}, logins, 5, Queue::may_queue)));
  const auto seen = t.fake.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "PUT /issues/5.json");
  EXPECT_EQ(seen[0].body,
            R"({"issue":{"notes":"thanks <span class=\"mention\" data-mention=\"@bob\">@bob</span>","status_id":3,)"
            R"("uploads":[{"filename":"a.txt","token":"tok.1"}]}})");
  const auto entry = qv_core::json::parse(seen[2].body).value()["time_entry"];
  EXPECT_EQ(entry["spent_on"], qv_core::dates::format_date(qv_core::dates::local_date(qv_core::dates::now())));
  EXPECT_EQ(entry["hours"], 0.5);
}

}  // namespace
