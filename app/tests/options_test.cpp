// Logging time against the server's default activity.
#include <gtest/gtest.h>

#include "options.hpp"
#include "test_support.hpp"
#include "tracker_fake.hpp"
#include "ui_lang.hpp"

namespace {

using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
using qv_test::TrackerFake;
namespace options = qv_tray_lib::options;

// Fixed, so that the "spent_on" sent to the server can be compared as text.
const qv_core::dates::Date k_day = qv_core::dates::parse_date("2025-01-06").value();

TrackerFake::Reply activities(const std::string& list) {
  return {200, R"({"time_entry_activities": )" + list + "}"};
}

// Two requests are expected: the activity list, then the entry. The default is listed second, so
// posting 9 rather than 8 shows that the `is_default` mark decides, not the position.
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
  // This test has no fixture to reset the process-wide flag, so it is put back by hand below. The
  // check between uses EXPECT, which carries on after a failure and still reaches the reset.
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(options::log_time(*client, 5, 1.0, k_day).error(),
            ApiError::Refused("Serwer nie ma aktywności, na którą można zapisać czas"));
  qv_tray_lib::lang::POLISH = false;

  TrackerFake failing([](const TrackerFake::Seen& s) -> TrackerFake::Reply {
    // The only activity carries no `is_default`, yet the expected error is the one from the POST.
    // So the activity was accepted and the entry was tried.
    if (s.method == "GET") return activities(R"([{"id": 9}])");
    return {422, R"({"errors": ["Hours is invalid"]})"};
  });
  auto refused = QvClient::make(failing.url(), "k");
  EXPECT_EQ(options::log_time(*refused, 5, 1.0, k_day).error(), ApiError::Refused("Hours is invalid"));
  // Each request gets 503, so the activity request already fails and its status comes back
  // unchanged instead of the "no time activity" text.
  TrackerFake broken([](const TrackerFake::Seen&) { return TrackerFake::Reply{503, ""}; });
  auto down = QvClient::make(broken.url(), "k");
  EXPECT_EQ(options::log_time(*down, 5, 1.0, k_day).error(), ApiError::ServerStatus(503));
}

}  // namespace
