/*
 * Checks how public holidays and the country list are decoded, filtered, cached and stored. The
 * plain tests feed JSON text or dates straight to the functions. The PublicRefreshTest cases write
 * a calendar.json, run refresh_public or public_countries against a local fake server, and compare
 * the requests, the file read back and the log. year_answer and year_days belong together: the
 * second is what must be left of the first after filtering, so a change to one needs the same
 * change in the other.
 */
#include "holidays/public_holidays.hpp"

#include <gtest/gtest.h>

#include "calendar/tests/calendar_fakes.hpp"

namespace qv_core::calendar {
namespace {

using qv_test::ymd;

// Only for valid literals, as the parse result is dereferenced without a check.
dates::Nanos at(std::string_view rfc3339) { return dates::parse_rfc3339(rfc3339)->instant; }

// A service year with a nationwide holiday, a Bavarian one and a bank holiday.
std::string year_answer(int year) {
  // The index in {0} lets one argument fill all three dates; the doubled braces come out as single
  // JSON braces.
  return fmt::format(R"([
  {{"date": "{0}-01-01", "localName": "Neujahr", "name": "New Year's Day", "countryCode": "DE",
    "fixed": true, "global": true, "counties": null, "launchYear": 1967, "types": ["Public"]}},
  {{"date": "{0}-01-06", "name": "Epiphany", "global": false, "counties": ["DE-BW", "DE-BY"], "types": ["Public"]}},
  {{"date": "{0}-12-24", "name": "Christmas Eve", "global": true, "types": ["Bank"]}}
])",
                     year);
}

// The entry of 24 December is absent because "Bank" is its only type. A nationwide day has no
// region list at all, whatever the service sent for counties.
std::vector<PublicDay> year_days(int year) {
  return {PublicDay{ymd(year, 1, 1), std::nullopt},
          PublicDay{ymd(year, 1, 6), std::vector<std::string>{"DE-BW", "DE-BY"}}};
}

std::string path(int year, const char* code = "DE") { return fmt::format("/api/v3/PublicHolidays/{}/{}", year, code); }

// A holiday stays if "Public" is among its types, in any position and in exactly this spelling:
// "public" and missing types are dropped. When global is true the counties are ignored, as on 1
// January; a missing global counts as false, as on 7 January.
TEST(PublicHolidays, only_public_holidays_are_kept) {
  const auto holidays = json::read_text<std::vector<ApiHoliday>>(R"([
    {"date": "2025-01-01", "global": true, "counties": ["DE-BY"], "types": ["Public", "Bank"]},
    {"date": "2025-01-02", "types": ["Bank"]},
    {"date": "2025-01-03", "global": true, "types": ["public"]},
    {"date": "2025-01-04", "global": true},
    {"date": "2025-01-05", "global": false, "types": ["Public"]},
    {"date": "2025-01-06", "global": false, "counties": null, "types": ["Public"]},
    {"date": "2025-01-07", "counties": ["DE-BY"], "types": ["Optional", "Public"]}
  ])");
  ASSERT_TRUE(holidays) << holidays.error().message;
  // nullopt and an empty list mean opposite things here: everywhere and nowhere. Mixing them up
  // would turn the days of 5 and 6 January into nationwide holidays.
  const std::vector<PublicDay> expected = {
      {ymd(2025, 1, 1), std::nullopt},
      {ymd(2025, 1, 5), std::vector<std::string>{}},
      {ymd(2025, 1, 6), std::vector<std::string>{}},
      {ymd(2025, 1, 7), std::vector<std::string>{"DE-BY"}},
  };
  EXPECT_EQ(public_days(*holidays), expected);
}

// One bad entry fails the whole list. Missing types are accepted in the test above, but an
// explicit null is not, and a repeated key is an error rather than a case of the last one winning.
TEST(PublicHolidays, service_answers_that_do_not_decode) {
  for (const char* text : {R"([{"global": true, "types": ["Public"]}])", R"([{"date": "2025-13-01"}])",
                           R"([{"date": "2025-01-01", "types": null}])", R"([{"date": "2025-01-01", "global": "yes"}])",
                           R"({"date": "2025-01-01"})", R"([{"date": "2025-01-01", "date": "2025-01-02"}])"})
    EXPECT_FALSE(json::read_text<std::vector<ApiHoliday>>(text)) << text;
  // Both fields of a country are required and have to be strings.
  for (const char* text : {R"([{"countryCode": "DE"}])", R"([{"name": "Germany"}])", R"([{"countryCode": 1, "name": "x"}])"})
    EXPECT_FALSE(json::read_text<std::vector<ApiCountry>>(text)) << text;
}

// An age equal to the limit still counts as fresh; staleness starts one day later.
TEST(PublicHolidays, stale_dates) {
  const Date today = ymd(2025, 6, 1);
  EXPECT_FALSE(stale(ymd(2025, 5, 2), today, 30));  // 30 days
  EXPECT_TRUE(stale(ymd(2025, 5, 1), today, 30));   // 31 days
  EXPECT_FALSE(stale(today, today, 30));
  EXPECT_TRUE(stale(ymd(2025, 6, 2), today, 30));  // ahead of today: a wrong clock stored it
}

class PublicRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    // The default answers for DE; a test that needs another country or a failure sets its own
    // routes.
    for (int y : {2024, 2025, 2026}) m_web.set(path(y), qv_test::ok(year_answer(y)));
  }
  void TearDown() override { dates::set_local_zone(""); }

  std::string base() const { return m_web.url() + "/api/v3"; }

  // Noon in Warsaw, so records and stamps written at this instant carry the local date 2025-06-01.
  const dates::Nanos m_now = at("2025-06-01T10:00:00Z");
  qv_test::Routes m_web;
  qv_test::TempDir m_dir;
};

// A stored "public" record of DE fetched on `fetched` with `years`.
std::string file_with_cache(const char* fetched, std::vector<int> years, bool unsupported = false,
                            const char* country = "DE") {
  std::string y;
  // The cached day, 1 May, does not occur in year_answer, so a kept record cannot pass for a
  // downloaded one.
  for (int year : years) y += fmt::format(R"({}"{}": [{{"date": "{}-05-01"}}])", y.empty() ? "" : ",", year, year);
  // The chosen country is always DE; the country parameter changes only the owner of the cached
  // record. The old failure stamp is there so that a case can see whether storing a download
  // clears it.
  return fmt::format(R"({{"holidays": "country", "country": "DE",
  "public": {{"country": "{}", "fetchedOn": "{}", "unsupported": {}, "years": {{{}}}}},
  "holidaysFailedOn": "2025-05-01", "holidaysFailedAt": "2025-05-01T08:00:00Z"}})",
                     country, fetched, unsupported ? "true" : "false", y);
}

TEST_F(PublicRefreshTest, cache_rules_and_service_answers) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, qv_test::Reply>> replies;
    std::vector<std::string> asked;
    // "kept" means that the record equals the one before the call, which may be no record at all.
    enum { kept, stored_years, stored_unsupported } result;
    bool stamped;  // a new failure stamp
  };
  const std::vector<std::string> all = {path(2024), path(2025), path(2026)};
  // The years are asked in order and the first bad answer ends the download, so later years are
  // missing from the expected requests. A 404 is a result and is stored; any other failure is
  // stamped and discards the years already received, as with the 500 for 2026. A cache lacking one
  // year is loaded again in full. The endless answer is one byte longer than k_service_cap, and
  // its year fails like a broken one.
  const Case cases[] = {
      {"no cache", R"({"holidays": "country", "country": "DE"})", {}, all, Case::stored_years, false},
      {"30 days old", file_with_cache("2025-05-02", {2024, 2025, 2026}), {}, {}, Case::kept, false},
      {"31 days old", file_with_cache("2025-05-01", {2024, 2025, 2026}), {}, all, Case::stored_years, false},
      {"fetched in the future", file_with_cache("2025-06-20", {2024, 2025, 2026}), {}, all, Case::stored_years, false},
      {"next year missing", file_with_cache("2025-05-30", {2024, 2025}), {}, all, Case::stored_years, false},
      {"unsupported and fresh", file_with_cache("2025-05-10", {}, true), {}, {}, Case::kept, false},
      {"unsupported and stale", file_with_cache("2025-04-10", {}, true), {}, all, Case::stored_years, false},
      {"cache of another country", file_with_cache("2025-05-30", {2024, 2025, 2026}, false, "AT"), {}, all,
       Case::stored_years, false},
      {"404 for the first year", R"({"holidays": "country", "country": "DE"})", {{path(2024), qv_test::status(404)}},
       {path(2024)}, Case::stored_unsupported, false},
      {"404 for the second year", file_with_cache("2025-01-01", {2024, 2025, 2026}),
       {{path(2025), qv_test::status(404)}}, {path(2024), path(2025)}, Case::stored_unsupported, false},
      {"500 for the third year", file_with_cache("2025-01-01", {2024, 2025, 2026}),
       {{path(2026), qv_test::status(500)}}, all, Case::kept, true},
      {"a holiday without a date", file_with_cache("2025-01-01", {2024, 2025, 2026}),
       {{path(2025), qv_test::ok(R"([{"name": "x", "types": ["Public"]}])")}}, {path(2024), path(2025)}, Case::kept,
       true},
      {"not JSON", R"({"holidays": "country", "country": "DE"})", {{path(2024), qv_test::ok("<html>")}},
       {path(2024)}, Case::kept, true},
      {"an endless answer", R"({"holidays": "country", "country": "DE"})",
       {{path(2025), qv_test::Reply{200, std::string(k_service_cap + 1, ' '), {}, true}}}, {path(2024), path(2025)},
       Case::kept, true},
  };
  // Every case has its own directory and server, so files and request lists do not carry over from
  // one case to the next.
  for (const auto& c : cases) {
    qv_test::TempDir dir;
    qv_test::Routes web;
    for (int y : {2024, 2025, 2026}) web.set(path(y), qv_test::ok(year_answer(y)));
    // Set after the defaults, so that a case's reply takes the place of the normal answer for that
    // year.
    for (const auto& [p, reply] : c.replies) web.set(p, reply);
    qv_test::put_calendar(dir.path(), c.file);
    const CalendarFile before = qv_test::calendar_of(dir.path());
    qv_test::LogCapture log;

    refresh_public(dir.path(), web.url() + "/api/v3", before, "DE", m_now);

    EXPECT_EQ(web.asked(), c.asked) << c.name;
    const CalendarFile after = qv_test::calendar_of(dir.path());
    switch (c.result) {
      case Case::kept:
        EXPECT_EQ(after.public_holidays, before.public_holidays) << c.name;
        break;
      // The old record is replaced as a whole, not merged: none of the cached 1 May days may
      // remain, and the failure stamps are cleared.
      case Case::stored_years: {
        const PublicFile expected{"DE", ymd(2025, 6, 1), false,
                                  {{2024, year_days(2024)}, {2025, year_days(2025)}, {2026, year_days(2026)}}};
        EXPECT_EQ(after.public_holidays, expected) << c.name;
        EXPECT_FALSE(after.holidays_failed_at) << c.name;
        break;
      }
      case Case::stored_unsupported:
        // The years of an earlier record are dropped too. Today's date makes this a cache entry
        // like any other, so the country is not asked for again until it is stale.
        EXPECT_EQ(after.public_holidays, (PublicFile{"DE", ymd(2025, 6, 1), true, {}})) << c.name;
        EXPECT_FALSE(after.holidays_failed_at) << c.name;
        break;
    }
    if (c.stamped) {
      EXPECT_EQ(after.holidays_failed_at, m_now) << c.name;
      EXPECT_EQ(after.holidays_failed_on, ymd(2025, 6, 1)) << c.name;
      EXPECT_NE(log.text().find("qv_core::calendar: downloading public holidays failed: "), std::string::npos)
          << c.name << ": " << log.text();
    } else {
      // A kept file may still hold its old stamp of 1 May, so the check is only that no new one
      // was written.
      EXPECT_NE(after.holidays_failed_at, m_now) << c.name;
      EXPECT_EQ(log.text(), "") << c.name;
    }
  }
}

// refresh_public works from a file read before the download, which still names DE. Storing has to
// look at the country in the file again, or it would put German holidays beside the choice of FR.
TEST_F(PublicRefreshTest, a_download_for_a_country_no_longer_chosen_is_dropped) {
  qv_test::FakeServer service;
  const auto dir = m_dir.path();
  // The first capture group is the year. The switch happens during the last request, so all three
  // answers arrive complete and only the changed country can stop the storing.
  service.server().Get(R"(/api/v3/PublicHolidays/(\d+)/DE)", [&](const httplib::Request& req, httplib::Response& res) {
    // The user picks another country while the download runs.
    if (req.matches[1] == "2026") {
      EXPECT_TRUE(choose_country(dir, "FR", std::nullopt));
    }
    res.set_content(year_answer(std::stoi(req.matches[1])), "application/json");
  });
  service.start();
  qv_test::put_calendar(dir, R"({"holidays": "country", "country": "DE"})");
  refresh_public(dir, service.url() + "/api/v3", qv_test::calendar_of(dir), "DE", m_now);
  const CalendarFile after = qv_test::calendar_of(dir);
  EXPECT_EQ(after.country, "FR");
  EXPECT_FALSE(after.public_holidays);
}

// The "pl" choice has no country field, yet a download for PL has to be accepted as belonging to
// it.
TEST_F(PublicRefreshTest, the_service_is_asked_plainly) {
  qv_test::put_calendar(m_dir.path(), R"({"holidays": "pl"})");
  for (int y : {2024, 2025, 2026}) m_web.set(path(y, "PL"), qv_test::ok("[]"));
  refresh_public(m_dir.path(), base(), qv_test::calendar_of(m_dir.path()), "PL", m_now);
  const auto headers = m_web.headers();
  ASSERT_EQ(headers.size(), 3u);
  for (const auto& h : headers) {
    EXPECT_EQ(h.find("User-Agent")->second, "qv-core/0.210.0");
    // No compressed answer is requested, and the tracker's key header must not go to this public
    // service.
    EXPECT_FALSE(h.contains("Accept-Encoding"));
    EXPECT_FALSE(h.contains("X-Redmine-API-Key"));
  }
  const auto stored = qv_test::calendar_of(m_dir.path()).public_holidays;
  ASSERT_TRUE(stored);
  // A year with no holidays still gets its entry. Without it the year would look missing and the
  // cache would never serve.
  EXPECT_EQ(stored->years.size(), 3u);
}

// Dots, slashes and the question mark are percent-encoded, so "../../x?y" can neither climb out of
// the year's path nor start a query.
TEST_F(PublicRefreshTest, the_address_is_built_from_the_base_and_one_segment_of_the_code) {
  // A code from a hand-edited or foreign calendar.json stays one path segment.
  m_web.set("/api/v3/PublicHolidays/2024/%2E%2E%2F%2E%2E%2Fx%3Fy", qv_test::status(404));
  qv_test::put_calendar(m_dir.path(), R"({"holidays": "country", "country": "../../x?y"})");
  // The slashes at the end of the base must not show up in the request. The 404 for 2024 ends the
  // download, hence the single request.
  refresh_public(m_dir.path(), base() + "//", qv_test::calendar_of(m_dir.path()), "../../x?y", m_now);
  EXPECT_EQ(m_web.asked(), (std::vector<std::string>{"/api/v3/PublicHolidays/2024/%2E%2E%2F%2E%2E%2Fx%3Fy"}));
  EXPECT_TRUE(qv_test::calendar_of(m_dir.path()).public_holidays->unsupported);
}

// AD appears twice on purpose: the list is passed on in the service's order, without sorting or
// removing duplicates.
const char* const k_countries = R"([{"countryCode": "AD", "name": "Andorra"}, {"countryCode": "DE", "name": "Germany"},
  {"countryCode": "AD", "name": "Andorra"}])";

// The list serves while it is at most 30 days old and not empty. When a download fails, even an
// old list is returned, and it is empty only if nothing was cached.
TEST_F(PublicRefreshTest, country_list_cache) {
  const std::vector<CountryEntry> fetched = {{"AD", "Andorra"}, {"DE", "Germany"}, {"AD", "Andorra"}};
  const std::vector<CountryEntry> cached = {{"PL", "Poland"}};
  const auto file = [](const char* fetched_on, const char* list) {
    return fmt::format(R"({{"countries": {}, "countriesFetchedOn": "{}"}})", list, fetched_on);
  };
  // The file names the code "code" while the service sends "countryCode", so the two texts are not
  // interchangeable.
  const char* const cached_list = R"([{"code": "PL", "name": "Poland"}])";
  struct Case {
    const char* name;
    std::string file;
    qv_test::Reply reply;
    bool asked;
    std::vector<CountryEntry> answer;
    bool stored;  // the fetched list and today are stored
    bool logged;
  };
  const Case cases[] = {
      {"no cache", "{}", qv_test::ok(k_countries), true, fetched, true, false},
      {"30 days old", file("2025-05-02", cached_list), qv_test::ok(k_countries), false, cached, false, false},
      {"31 days old", file("2025-05-01", cached_list), qv_test::ok(k_countries), true, fetched, true, false},
      {"fetched in the future", file("2025-06-05", cached_list), qv_test::ok(k_countries), true, fetched, true, false},
      {"empty cache", R"({"countriesFetchedOn": "2025-06-01"})", qv_test::ok(k_countries), true, fetched, true, false},
      {"service fails", file("2025-01-01", cached_list), qv_test::status(503), true, cached, false, true},
      {"entry without a name", file("2025-01-01", cached_list), qv_test::ok(R"([{"countryCode": "DE"}])"), true,
       cached, false, true},
      {"fails without a cache", "{}", qv_test::status(500), true, {}, false, true},
  };
  for (const auto& c : cases) {
    qv_test::TempDir dir;
    qv_test::Routes web;
    web.set("/api/v3/AvailableCountries", c.reply);
    qv_test::put_calendar(dir.path(), c.file);
    qv_test::LogCapture log;
    EXPECT_EQ(public_countries(dir.path(), web.url() + "/api/v3", ymd(2025, 6, 1)), c.answer) << c.name;
    EXPECT_EQ(web.asked().size(), c.asked ? 1u : 0u) << c.name;
    const CalendarFile after = qv_test::calendar_of(dir.path());
    if (c.stored) {
      EXPECT_EQ(after.countries, fetched) << c.name;
      EXPECT_EQ(after.countries_fetched_on, ymd(2025, 6, 1)) << c.name;
    } else {
      // The file has to be unchanged to the byte. Unlike a failed holiday download, a failed
      // country list leaves no failure stamp.
      EXPECT_EQ(qv_test::read_text(dir / "calendar.json"), c.file) << c.name;
    }
    EXPECT_EQ(log.text().find("downloading the holiday countries failed: ") != std::string::npos, c.logged)
        << c.name << ": " << log.text();
  }
}

// A list from 2020 is long stale but still better than none when the service cannot be reached.
TEST_F(PublicRefreshTest, country_list_without_any_network) {
  qv_test::put_calendar(m_dir.path(), R"({"countries": [{"code": "PL", "name": "Poland"}], "countriesFetchedOn": "2020-01-01"})");
  std::string dead;
  {
    // Started only to get an address; after the block nothing answers there.
    qv_test::FakeServer gone;
    gone.start();
    dead = gone.url();
  }
  qv_test::LogCapture log;
  EXPECT_EQ(public_countries(m_dir.path(), dead + "/api/v3", ymd(2025, 6, 1)),
            (std::vector<CountryEntry>{{"PL", "Poland"}}));
  // A directory that does not exist acts like an empty cache: the answer is an empty list, not an
  // error.
  EXPECT_EQ(public_countries(m_dir.path() / "nothing", dead + "/api/v3", ymd(2025, 6, 1)), std::vector<CountryEntry>{});
  EXPECT_NE(log.text().find("downloading the holiday countries failed: "), std::string::npos);
}

}  // namespace
}  // namespace qv_core::calendar
