/*
 * Runs the two background refreshes, refresh_holidays and refresh_daily, against local fake
 * servers and checks what they request, store and log. A test writes calendar.json into a
 * temporary directory, calls the refresh with a fixed time or day, then compares the server's list
 * of requests and the file as read back. RefreshTest plays both the holiday service and the host
 * of a calendar link on one server; FeedTest plays the tracker behind a real client. Both fixtures
 * fix the local time zone first, because fetch dates and failure days are local dates. One test
 * without a fixture covers the text put into failure messages.
 */
#include "holidays/holiday_refresh.hpp"

#include <gtest/gtest.h>

#include "calendar/calendar_http.hpp"
#include "calendar/ics.hpp"
#include "calendar/tests/calendar_fakes.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::calendar {
namespace {

using qv_test::ymd;

// The parse result is dereferenced unchecked, so the argument has to be a valid RFC 3339 literal.
dates::Nanos at(std::string_view rfc3339) { return dates::parse_rfc3339(rfc3339)->instant; }

// Gives the request target as the server sees it, including the path of base(), so it serves both
// as a route and as an expected entry of asked().
std::string path(int year, const char* code = "DE") { return fmt::format("/api/v3/PublicHolidays/{}/{}", year, code); }

// One all-day event on 2025-06-02, with no VCALENDAR wrapper around it; the date is the only day a
// stored download of /cal.ics may leave.
const char* const k_event = "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20250602\r\nEND:VEVENT\r\n";

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes gtest skip the test body, so no case runs under another zone's
    // dates.
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    // These are the years around m_now's 2025. An empty list is a valid answer, so a due country
    // refresh goes through all three years instead of stopping at an error.
    for (const char* code : {"DE", "PL"})
      for (int y : {2024, 2025, 2026}) m_web.set(path(y, code), qv_test::ok("[]"));
    m_web.set("/cal.ics", qv_test::ok(k_event));
  }
  void TearDown() override { dates::set_local_zone(""); }

  std::string base() const { return m_web.url() + "/api/v3"; }
  std::string link() const { return m_web.url() + "/cal.ics"; }

  const dates::Nanos m_now = at("2025-06-01T10:00:00Z");  // local date 2025-06-01
  qv_test::Routes m_web;
};

// A table of stored files and the requests each one should cause, in order. It checks only whether
// and what the refresh asks; what becomes of the answers is left to the tests below.
TEST_F(RefreshTest, what_is_due_and_what_holds_off) {
  const std::vector<std::string> de = {path(2024), path(2025), path(2026)};
  const std::vector<std::string> ics = {"/cal.ics"};
  // With nullptr the icsFetchedOn key is left out altogether, which is how a link that was never
  // fetched looks. Doubled braces are fmt's escape for literal JSON braces.
  const auto days_file = [&](const char* fetched_on) {
    return fmt::format(R"({{"holidays": "days", "days": ["2025-01-01"], "icsUrl": "{}"{}}})", link(),
                       fetched_on ? fmt::format(R"(, "icsFetchedOn": "{}")", fetched_on) : "");
  };
  // holidaysFailedOn is the same in every case, so the instant alone decides the outcome.
  const auto failed_at = [](const char* instant) {
    return fmt::format(R"({{"holidays": "country", "country": "DE", "holidaysFailedOn": "2025-06-01",
      "holidaysFailedAt": "{}"}})",
                       instant);
  };
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> asked;
  };
  // The hold-off after a failure ends at exactly one hour: at 10:00:00Z a stamp of 09:00:01Z still
  // blocks and one of 09:00:00Z does not, while a stamp ahead of now never blocks. A link is used
  // for 7 whole days, so 2025-05-25 is fresh on 2025-06-01 and 2025-05-24 is due. Stored tracker
  // days make the country download needless, but an empty list of them does not. A link counts
  // only under the "days" choice.
  const Case cases[] = {
      {"failure 3,599 seconds ago", failed_at("2025-06-01T09:00:01Z"), {}},
      {"failure 3,600 seconds ago", failed_at("2025-06-01T09:00:00Z"), de},
      {"failure stamped in the future", failed_at("2025-06-01T12:00:00Z"), de},
      {"failure stamped a year ahead", failed_at("2026-06-01T09:30:00Z"), de},
      {"tracker feed with days", R"({"holidays": "country", "country": "DE", "j6": {"days": ["2025-05-01"]}})", {}},
      {"tracker feed without days", R"({"holidays": "country", "country": "DE", "j6": {"days": []}})", de},
      {"the Polish choice", R"({"holidays": "pl"})", {path(2024, "PL"), path(2025, "PL"), path(2026, "PL")}},
      {"country without a country", R"({"holidays": "country"})", {}},
      {"no choice stored", "{}", {}},
      {"no file", "", {}},
      {"link fetched 7 days ago", days_file("2025-05-25"), {}},
      {"link fetched 8 days ago", days_file("2025-05-24"), ics},
      {"link never fetched", days_file(nullptr), ics},
      {"link fetched in the future", days_file("2025-06-09"), ics},
      {"days without a link", R"({"holidays": "days", "days": ["2025-01-01"]})", {}},
      {"none with a link", fmt::format(R"({{"holidays": "none", "icsUrl": "{}"}})", link()), {}},
      {"country with a link", fmt::format(R"({{"holidays": "country", "country": "DE", "icsUrl": "{}"}})", link()), de},
  };
  for (const auto& c : cases) {
    qv_test::TempDir dir;
    if (!c.file.empty()) qv_test::put_calendar(dir.path(), c.file);
    // The server is shared by all cases, so requests of the previous case have to be dropped
    // before the comparison.
    m_web.forget_asked();
    refresh_holidays(dir.path(), base(), m_now);
    EXPECT_EQ(m_web.asked(), c.asked) << c.name;
  }
}

// The link is 31 days old and the failure 26 hours old, so neither the cache nor the hold-off
// stops this download.
TEST_F(RefreshTest, a_downloaded_link_is_stored_and_clears_the_stamps) {
  qv_test::TempDir dir;
  qv_test::put_calendar(dir.path(), fmt::format(R"({{"holidays": "days", "icsUrl": "{}", "icsFetchedOn": "2025-05-01",
    "holidaysFailedOn": "2025-05-31", "holidaysFailedAt": "2025-05-31T08:00:00Z"}})",
                                                link()));
  refresh_holidays(dir.path(), base(), m_now);
  const CalendarFile f = qv_test::calendar_of(dir.path());
  EXPECT_EQ(f.days, (std::set<Date>{ymd(2025, 6, 2)}));
  EXPECT_EQ(f.ics_fetched_on, ymd(2025, 6, 1));
  EXPECT_FALSE(f.holidays_failed_at);
}

// Each address carries a marker in its path, its query or its user part, and none of them may
// reach the log. Every kind of failure also has to stamp the file and leave the stored days alone.
TEST_F(RefreshTest, a_failed_link_is_logged_without_its_address_and_stamped) {
  m_web.set("/private/broken.ics?token=s3cret-token", qv_test::status(500));
  m_web.set("/private/empty.ics?token=s3cret-token", qv_test::ok("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
  m_web.set("/private/away.ics?token=s3cret-token", qv_test::redirect("http://127.0.0.1:1/next.ics?token=s3cret-token"));
  // The server is started only to obtain an address and is gone at the end of the block, so
  // connecting to it later fails.
  std::string dead;
  {
    qv_test::FakeServer gone;
    gone.start();
    dead = gone.url();
  }
  const std::string token = "?token=s3cret-token";
  // An empty reason means the wording comes from the HTTP layer and may vary; the search then
  // matches the fixed prefix alone.
  const std::pair<std::string, std::string> cases[] = {
      {m_web.url() + "/private/broken.ics" + token, "server answered with status 500"},
      {m_web.url() + "/private/empty.ics" + token, "the file has no all-day dates"},
      {m_web.url() + "/private/away.ics" + token, ""},
      {dead + "/private/cal.ics" + token, ""},
      {"https://s3cret-token@[::1]:1/private/cal.ics", ""},
  };
  for (const auto& [url, reason] : cases) {
    qv_test::TempDir dir;
    qv_test::put_calendar(dir.path(), fmt::format(R"({{"holidays": "days", "days": ["2025-01-01"], "icsUrl": "{}"}})", url));
    qv_test::LogCapture log;
    refresh_holidays(dir.path(), base(), m_now);
    const std::string text = log.text();
    EXPECT_NE(text.find("qv_core::calendar: downloading the calendar link failed: " + reason), std::string::npos)
        << url << "\n" << text;
    // This covers the token in the query, in the redirect target and in the user part of the last
    // address; the next check covers the path.
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("/private"), std::string::npos) << text;
    const CalendarFile f = qv_test::calendar_of(dir.path());
    EXPECT_EQ(f.holidays_failed_at, m_now) << url;
    EXPECT_EQ(f.days, (std::set<Date>{ymd(2025, 1, 1)})) << url;
  }
}

// The request's own address is cut exactly, so the brackets around it stay. Any other http or
// https address goes up to the next space, whatever its letter case, which leaves two spaces in
// "redirected to  now". A bare host name is not an address and stays.
TEST(CalendarHttp, failure_texts_leave_addresses_out) {
  const std::string url = "https://cal.example.com/feed/abc123.ics?key=xyz";
  EXPECT_EQ(failed("Could not resolve host: cal.example.com", url), "Could not resolve host: cal.example.com");
  EXPECT_EQ(failed("error sending request for url (" + url + ")", url), "error sending request for url ()");
  EXPECT_EQ(failed("redirected to HTTPS://other.example/x?key=xyz now", url), "redirected to  now");
  EXPECT_EQ(failed("", url), "");
}

// The download succeeds and only storing it fails. The hold-off must work in that case too, or
// every round would fetch all three years again.
TEST_F(RefreshTest, an_unstorable_public_download_is_logged_and_held_off) {
  qv_test::TempDir dir;
  qv_test::put_calendar(dir.path(), R"({"holidays": "country", "country": "DE"})");
  qv_test::break_calendar_lock(dir.path());
  qv_test::LogCapture log;
  refresh_holidays(dir.path(), base(), m_now);
  EXPECT_EQ(m_web.asked().size(), 3u);
  EXPECT_NE(log.text().find("qv_core::calendar: storing public holidays failed: "), std::string::npos) << log.text();

  // The next rounds within the hour download nothing.
  m_web.forget_asked();
  refresh_holidays(dir.path(), base(), m_now + std::chrono::minutes(3));
  refresh_holidays(dir.path(), base(), m_now + std::chrono::minutes(59));
  EXPECT_TRUE(m_web.asked().empty());
  // Exactly 60 minutes after the failure the hold-off is over, the same limit as for a stamp in
  // the file.
  refresh_holidays(dir.path(), base(), m_now + std::chrono::minutes(60));
  EXPECT_EQ(m_web.asked().size(), 3u);
}

// Both rounds together make one request. For a link, a failure to store is logged under the same
// text as a failed download.
TEST_F(RefreshTest, an_unstorable_link_download_is_logged_and_held_off) {
  qv_test::TempDir dir;
  qv_test::put_calendar(dir.path(), fmt::format(R"({{"holidays": "days", "icsUrl": "{}"}})", link()));
  qv_test::break_calendar_lock(dir.path());
  qv_test::LogCapture log;
  refresh_holidays(dir.path(), base(), m_now);
  refresh_holidays(dir.path(), base(), m_now + std::chrono::minutes(3));
  EXPECT_EQ(m_web.asked(), (std::vector<std::string>{"/cal.ics"}));
  EXPECT_NE(log.text().find("downloading the calendar link failed: "), std::string::npos) << log.text();
}

// ---- Tracker feed ----------------------------------------------------------------

// The feed's request for `today`: today ± 400 days in Unix seconds.
std::string feed_target(Date today) {
  // A sys_days value counts from the Unix epoch, so the bounds are midnights in UTC, not in the
  // local zone.
  const auto seconds = [](date::sys_days d) { return std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count(); };
  const date::sys_days t{today};
  return fmt::format("/easy_calendar/feed.json?start={}&end={}&enabled_calendars[]=easy_holiday_calendar",
                     seconds(t - date::days{400}), seconds(t + date::days{400}));
}

// working_time is raw JSON, inserted as it is; an empty string leaves the whole key out of the
// user.
std::string user_with(const std::string& working_time) {
  return R"({"user": {"id": 5, "login": "alice", "firstname": "Alice", "lastname": "Nowak")" +
         (working_time.empty() ? std::string() : R"(, "working_time_calendar": )" + working_time) + "}}";
}

class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw")); }
  void TearDown() override { dates::set_local_zone(""); }

  // Matches by prefix, since the query changes with the day.
  int feed_requests() {
    int n = 0;
    for (const auto& t : m_tracker.asked()) n += t.starts_with("/easy_calendar/feed.json") ? 1 : 0;
    return n;
  }

  qv_test::Routes m_tracker;
  // Built from the address of m_tracker, which therefore has to be declared first.
  std::shared_ptr<qv_client::QvClient> m_client = qv_client::QvClient::make(m_tracker.url(), "k3y");
  qv_test::TempDir m_dir;
};

// 2025-01-01 is 1735689600 and 400 days are 34560000 seconds, which gives 1701129600 and
// 1770249600. The literal keeps feed_target honest, as the other tests build their routes with it.
TEST_F(FeedTest, the_query_covers_today_plus_and_minus_400_days) {
  EXPECT_EQ(feed_target(ymd(2025, 1, 1)),
            "/easy_calendar/feed.json?start=1701129600&end=1770249600&enabled_calendars[]=easy_holiday_calendar");
}

TEST_F(FeedTest, feed_is_asked_once_a_day_and_a_failure_keeps_what_was_stored) {
  const Date day1 = ymd(2025, 5, 1);
  m_tracker.set("/users/current.json",
                qv_test::ok(user_with(R"({"default_working_hours": 7.5, "name": "Kalendarz PL", "time_from": "08:30"})")));
  // The end day is exclusive, so the first event gives 1 and 2 May. The second has no end and
  // gives 2 May again even though allDay is false; the expected list repeats that day. Entries
  // without a start or of another type are skipped without failing the rest.
  m_tracker.set(feed_target(day1), qv_test::ok(R"([
    {"start": "2025-05-01", "end": "2025-05-03", "allDay": true},
    {"start": "2025-05-02", "allDay": false},
    {"title": "no start"}, 7
  ])"));
  refresh_daily(*m_client, m_dir.path(), day1);
  CalendarFile f = qv_test::calendar_of(m_dir.path());
  // The user's calendar is split in two: hours and start time go to the working time, the name
  // goes to the feed record.
  EXPECT_EQ(f.working_time, (WorkingFile{7.5, "08:30"}));
  EXPECT_EQ(f.j6, (J6File{{ymd(2025, 5, 1), ymd(2025, 5, 2), ymd(2025, 5, 2)}, "Kalendarz PL", day1}));
  for (const auto& headers : m_tracker.headers()) EXPECT_EQ(headers.find("X-Redmine-API-Key")->second, "k3y");

  // The same day asks nothing.
  refresh_daily(*m_client, m_dir.path(), day1);
  EXPECT_EQ(m_tracker.asked().size(), 2u);

  // Both requests fail the next day (as on a plain Redmine): only the day of the attempt changes.
  m_tracker.set("/users/current.json", qv_test::status(500));
  // The query for 2 May differs from the one set for day1 and has no route, so the feed fails
  // along with the user request.
  refresh_daily(*m_client, m_dir.path(), ymd(2025, 5, 2));
  f = qv_test::calendar_of(m_dir.path());
  EXPECT_EQ(f.working_time, (WorkingFile{7.5, "08:30"}));
  EXPECT_EQ(f.j6, (J6File{{ymd(2025, 5, 1), ymd(2025, 5, 2), ymd(2025, 5, 2)}, "Kalendarz PL", ymd(2025, 5, 2)}));
  EXPECT_EQ(feed_requests(), 2);

  // A user without a working-time calendar loses it; the name stays. An
  // answer that is not a list empties the days.
  m_tracker.set("/users/current.json", qv_test::ok(user_with("")));
  m_tracker.set(feed_target(ymd(2025, 5, 3)), qv_test::ok(R"({"events": []})"));
  refresh_daily(*m_client, m_dir.path(), ymd(2025, 5, 3));
  f = qv_test::calendar_of(m_dir.path());
  EXPECT_FALSE(f.working_time);
  EXPECT_EQ(f.j6, (J6File{{}, "Kalendarz PL", ymd(2025, 5, 3)}));
}

// No route is set at all. The record is still written with the day of the attempt, which keeps the
// feed from being asked again that day, and the user's holiday choice is untouched.
TEST_F(FeedTest, a_plain_redmine_leaves_an_empty_feed_record) {
  qv_test::put_calendar(m_dir.path(), R"({"holidays": "pl"})");
  refresh_daily(*m_client, m_dir.path(), ymd(2025, 6, 1));
  const CalendarFile f = qv_test::calendar_of(m_dir.path());
  EXPECT_EQ(f.j6, (J6File{{}, std::nullopt, ymd(2025, 6, 1)}));
  EXPECT_EQ(f.holidays, "pl");
}

// If a later date counted as already asked, the feed would stand still until 10 June. The attempt
// replaces it with today.
TEST_F(FeedTest, a_fetch_date_ahead_does_not_stop_the_feed) {
  qv_test::put_calendar(m_dir.path(), R"({"j6": {"days": [], "fetchedOn": "2025-06-10"}})");
  refresh_daily(*m_client, m_dir.path(), ymd(2025, 6, 1));
  EXPECT_EQ(feed_requests(), 1);
  EXPECT_EQ(qv_test::calendar_of(m_dir.path()).j6->fetched_on, ymd(2025, 6, 1));
}

// With nothing stored, the file cannot tell that the feed was asked, yet feed_tried must still
// answer true for this directory and day. The next day is asked anew.
TEST_F(FeedTest, an_unstorable_feed_is_logged_and_not_asked_again_that_day) {
  qv_test::break_calendar_lock(m_dir.path());
  m_tracker.set("/users/current.json", qv_test::ok(user_with(R"({"default_working_hours": 8})")));
  qv_test::LogCapture log;
  refresh_daily(*m_client, m_dir.path(), ymd(2025, 6, 1));
  refresh_daily(*m_client, m_dir.path(), ymd(2025, 6, 1));
  EXPECT_EQ(feed_requests(), 1);
  EXPECT_TRUE(feed_tried(m_dir.path(), ymd(2025, 6, 1)));
  EXPECT_NE(log.text().find("qv_core::calendar: storing the holiday feed failed: "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("qv_core::calendar: storing the working time failed: "), std::string::npos) << log.text();
  refresh_daily(*m_client, m_dir.path(), ymd(2025, 6, 2));
  EXPECT_EQ(feed_requests(), 2);
}

}  // namespace
}  // namespace qv_core::calendar
