/*
 * Runs the calendar commands against a loopback web server and a temporary directory, and compares
 * the answer with calendar.json, the installed calendar and the number of snapshots sent to the
 * window. The fixture serves the holiday lists, the country list and the .ics files, and starts
 * from a default calendar because the installed one is shared by the whole process. A `rename`
 * defined here takes the place of the C library's, so a test can make a chosen store write fail;
 * while its counter is zero it passes calls through. The locale is pinned through LC_ALL, since it
 * can supply the country.
 */
#include "commands/calendar_commands.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "calendar/calendar.hpp"
#include "calendar/ics.hpp"
#include "calendar/tests/calendar_fakes.hpp"
#include "state/app.hpp"

namespace {

// Counts renames down to the one that fails (EIO); zero: none fails. Every
// store write ends in a rename, so this fails the n-th write from now.
std::atomic<int> g_renames_to_failure{0};

}  // namespace

// The suite stands in for the C library's rename.
extern "C" int rename(const char* from, const char* to) noexcept {
  // The exchange takes the counter down once per rename even when threads rename together; a lost
  // race reads it again and retries. Set to 2, the first rename leaves 1 and goes through, the
  // second leaves 0 and fails, and later ones see 0 and go through.
  for (int n = g_renames_to_failure.load(); n > 0; n = g_renames_to_failure.load()) {
    if (!g_renames_to_failure.compare_exchange_weak(n, n - 1)) continue;
    // `n` still holds the value from before the decrement, so 1 marks the chosen call.
    if (n == 1) {
      errno = EIO;
      return -1;
    }
    break;
  }
  // With AT_FDCWD on both sides this does what rename does, without calling back into this
  // function.
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace qv_tray_lib::commands {
namespace {

namespace cal = qv_core::calendar;
namespace dates = qv_core::dates;

// LC_ALL for one test (it decides the locale's region), restored afterwards.
class LcAll {
 public:
  explicit LcAll(const char* value) {
    // The old value is copied, because the pointer from getenv may not survive setenv. A variable
    // that was not set leaves `m_old` empty, and the destructor then unsets it instead of leaving
    // it blank.
    if (const char* old = std::getenv("LC_ALL")) m_old = old;
    setenv("LC_ALL", value, 1);
  }
  ~LcAll() {
    if (m_old)
      setenv("LC_ALL", m_old->c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  // A copy would restore the variable a second time, perhaps after another guard had set it.
  LcAll(const LcAll&) = delete;
  LcAll& operator=(const LcAll&) = delete;

 private:
  std::optional<std::string> m_old;
};

int this_year() { return static_cast<int>(dates::local_date(dates::now()).year()); }

// An all-day event on the day after today, and a timed one.
std::string all_day_ics() {
  // Added on sys_days, which carries over the end of a month: 31 January and one day is 1
  // February.
  const auto tomorrow = dates::Date{date::sys_days{dates::local_date(dates::now())} + date::days{1}};
  std::string d = dates::format_date(tomorrow);
  // An iCalendar DATE has no dashes: 2025-06-03 is written 20250603.
  d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:" + d + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}
const char* const k_timed_ics =
    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20250602T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

class CalendarCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int y = this_year();
    // Last year, this year and the next, the three lists a country's download asks for. Each
    // German list has 1 January for the whole country and 6 January for DE-BY alone, so the region
    // changes the count.
    for (int year = y - 1; year <= y + 1; ++year) {
      m_web.set(fmt::format("/api/v3/PublicHolidays/{}/DE", year),
                qv_test::ok(fmt::format(R"([{{"date": "{0}-01-01", "global": true, "types": ["Public"]}},
                  {{"date": "{0}-01-06", "global": false, "counties": ["DE-BY"], "types": ["Public"]}}])",
                                        year)));
      m_web.set(fmt::format("/api/v3/PublicHolidays/{}/PL", year), qv_test::ok("[]"));
    }
    m_web.set("/api/v3/AvailableCountries", qv_test::ok(R"([{"countryCode": "DE", "name": "Germany"}])"));
    m_web.set("/cal.ics", qv_test::ok(all_day_ics()));
    m_web.set("/timed.ics", qv_test::ok(k_timed_ics));
    // One byte over the cap, the smallest body that must be refused as too large.
    m_web.set("/big.ics", qv_test::ok(std::string(cal::k_ics_cap + 1, 'x')));
    m_app.shared_dir = m_dir.path();
    m_app.holidays_service = m_web.url() + "/api/v3";
    m_app.emit_snapshot = [this] { ++m_snapshots; };
    // The installed calendar outlives a test, so each starts from the default one, which has the
    // Polish holidays.
    cal::set(cal::Calendar{});
  }

  std::string file() const { return qv_test::read_text(m_dir / "calendar.json"); }

  // The C locale names no country, so the machine's own locale cannot leak into the answers. Tests
  // that need a country put a second guard on top, which restores "C" when it goes.
  LcAll m_locale{"C"};
  qv_test::Routes m_web;
  qv_test::TempDir m_dir;
  CalendarApp m_app;
  int m_snapshots = 0;
};

// Without a file the locale alone decides: no country gives the choice "none", a German locale
// gives "country" with DE. Reading the calendar downloads nothing, so the status stays "pending"
// and the server is not asked.
TEST_F(CalendarCommandsTest, get_calendar_without_a_file) {
  EXPECT_EQ(json::dump(get_calendar(m_app)),
            R"({"choice":"none","source":null,"count":0,"last":null,"j6Active":false,"j6Name":null,"country":null,)"
            R"("region":null,"regions":[],"publicCount":0,"publicStatus":null,"icsUrl":null})");
  LcAll german("de_DE.UTF-8");
  const json::Value v = get_calendar(m_app);
  EXPECT_EQ(v["choice"], "country");
  EXPECT_EQ(v["country"], "DE");
  EXPECT_EQ(v["publicStatus"], "pending");
  EXPECT_TRUE(m_web.asked().empty());
}

TEST_F(CalendarCommandsTest, subscribe_ics_stores_installs_and_tells_the_window) {
  const std::string link = m_web.url() + "/cal.ics";
  // The spaces around the link are trimmed before it is stored, as `icsUrl` shows below. The
  // source shown is the host without its port.
  auto v = subscribe_ics(m_app, "  " + link + " ");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["choice"], "days");
  EXPECT_EQ((*v)["count"], 1);
  EXPECT_EQ((*v)["source"], "127.0.0.1");
  EXPECT_EQ((*v)["icsUrl"], link);
  EXPECT_EQ(m_snapshots, 1);
  EXPECT_TRUE(std::holds_alternative<cal::Days>(cal::current()->holidays));

  // Failures leave the stored source, the installed calendar and the window alone.
  const std::string stored = file();
  const std::pair<std::string, std::string> failures[] = {
      {m_web.url() + "/timed.ics", "no-days"},
      {m_web.url() + "/big.ics", "too-large"},
      {m_web.url() + "/missing.ics", "server answered with status 404"},
      {"ftp://127.0.0.1/cal.ics", "not an http or https link"},
  };
  // Back to the default, so that a failing link that still installed its days would show up as
  // something other than the Polish holidays.
  cal::set(cal::Calendar{});
  for (const auto& [url, text] : failures) {
    auto r = subscribe_ics(m_app, url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), text) << url;
  }
  EXPECT_EQ(file(), stored);
  EXPECT_EQ(m_snapshots, 1);
  EXPECT_TRUE(std::holds_alternative<cal::Polish>(cal::current()->holidays));
}

// Pasted text has no address to fetch again, so `icsUrl` is null and the source is the name given
// with it. Text without an all-day event is refused and sends no snapshot.
TEST_F(CalendarCommandsTest, import_ics_stores_pasted_text) {
  auto v = import_ics(m_app, "Team", all_day_ics());
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["source"], "Team");
  EXPECT_EQ((*v)["icsUrl"], nullptr);
  EXPECT_EQ(m_snapshots, 1);

  auto r = import_ics(m_app, "Team", k_timed_ics);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no-days");
  EXPECT_EQ(m_snapshots, 1);
}

TEST_F(CalendarCommandsTest, set_calendar_country_checks_stores_and_fetches) {
  // A country code has two letters and may come in lower case, as "de" does below. A region has to
  // be in upper case already, and DE-BAVA is too long. All three are refused before anything is
  // written or announced.
  EXPECT_EQ(set_calendar_country(m_app, "DEU", std::nullopt).error(), "unknown country code");
  EXPECT_EQ(set_calendar_country(m_app, "de", "de-by").error(), "unknown region code");
  EXPECT_EQ(set_calendar_country(m_app, "de", "DE-BAVA").error(), "unknown region code");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "calendar.json"));
  EXPECT_EQ(m_snapshots, 0);

  auto v = set_calendar_country(m_app, "de", "DE-BY");
  ASSERT_TRUE(v) << v.error();
  // One request for each of the three years.
  EXPECT_EQ(m_web.asked().size(), 3u);
  EXPECT_EQ((*v)["choice"], "country");
  EXPECT_EQ((*v)["country"], "DE");
  EXPECT_EQ((*v)["region"], "DE-BY");
  EXPECT_EQ((*v)["regions"], json::Value::array({"DE-BY"}));
  EXPECT_EQ((*v)["publicStatus"], "ready");
  // 1 January and the DE-BY holiday on 6 January. The count is 2 and not 6 although three years
  // were fetched. Without the region below only 1 January is left.
  EXPECT_EQ((*v)["publicCount"], 2);
  EXPECT_EQ(m_snapshots, 1);
  // Held in a variable, so that the pointer taken into it stays valid for the checks.
  const auto installed = cal::current();
  const auto* country = std::get_if<cal::Country>(&installed->holidays);
  ASSERT_TRUE(country);
  EXPECT_EQ(country->region, "DE-BY");

  // No region: the stored one goes, and the fresh cache is not asked again.
  v = set_calendar_country(m_app, "DE", std::nullopt);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["region"], nullptr);
  EXPECT_EQ((*v)["publicCount"], 1);
  EXPECT_EQ(m_web.asked().size(), 3u);
}

TEST_F(CalendarCommandsTest, a_failed_download_is_not_the_commands_failure) {
  // One failing year out of three is enough for the download to count as failed: the choice is
  // stored, the status stays "pending" and the time of the failure goes into the file.
  m_web.set(fmt::format("/api/v3/PublicHolidays/{}/DE", this_year() - 1), qv_test::status(500));
  qv_test::LogCapture log;
  auto v = set_calendar_country(m_app, "DE", std::nullopt);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["publicStatus"], "pending");
  EXPECT_TRUE(qv_test::calendar_of(m_dir.path()).holidays_failed_at);
  EXPECT_NE(log.text().find("downloading public holidays failed: "), std::string::npos);

  // Choosing the country again clears the stamp, so the download runs at once.
  m_web.set(fmt::format("/api/v3/PublicHolidays/{}/DE", this_year() - 1), qv_test::ok("[]"));
  v = set_calendar_country(m_app, "DE", std::nullopt);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["publicStatus"], "ready");
}

TEST_F(CalendarCommandsTest, set_calendar_choice) {
  EXPECT_EQ(set_calendar_choice(m_app, "weekly").error(), "unknown holiday choice");

  // "country" without any country known: stored, nothing fetched.
  auto v = set_calendar_choice(m_app, "country");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["choice"], "country");
  EXPECT_EQ((*v)["country"], nullptr);
  EXPECT_EQ((*v)["publicStatus"], "pending");
  EXPECT_TRUE(m_web.asked().empty());

  // With the locale's country it is stored and fetched.
  {
    LcAll german("de_DE.UTF-8");
    // The country offered by the locale is written into the file with the choice, so it no longer
    // depends on the locale.
    v = set_calendar_choice(m_app, "country");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)["country"], "DE");
    EXPECT_EQ((*v)["publicStatus"], "ready");
    EXPECT_EQ(qv_test::calendar_of(m_dir.path()).country, "DE");
  }

  v = set_calendar_choice(m_app, "none");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["choice"], "none");
  EXPECT_TRUE(std::holds_alternative<cal::NoHolidays>(cal::current()->holidays));
  // One snapshot for each of the three stored choices; the refused "weekly" sent none.
  EXPECT_EQ(m_snapshots, 3);
}

// Whichever write of a country choice fails, calendar.json holds either the
// whole choice or what it held before, and the answer and the calendar in
// force say what it holds.
TEST_F(CalendarCommandsTest, a_country_choice_is_stored_whole_or_not_at_all) {
  LcAll german("de_DE.UTF-8");
  const std::string before = R"({"holidays": "none"})";
  int refused = 0;
  // Each round fails a later write than the one before, and the loop ends with the first round
  // that makes fewer writes than `failing`. The limit of 10 stops a command that would never get
  // there.
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    ASSERT_LT(failing, 10);
    qv_test::TempDir dir;
    qv_test::put_calendar(dir.path(), before);
    // A copy with its own directory, so no round sees the files of another. Its `emit_snapshot`
    // still counts in the fixture's `m_snapshots`.
    CalendarApp app = m_app;
    app.shared_dir = dir.path();
    // Installs what the file says, so that the comparison after the command starts from a matching
    // pair.
    cal::set(cal::load(dir.path(), app::region()));
    m_snapshots = 0;
    qv_test::LogCapture log;
    g_renames_to_failure = failing;
    const Answer r = set_calendar_choice(app, "country");
    // Reads the counter and disarms it in one step, before the checks go on. Zero means the chosen
    // rename came and failed; anything else means the command finished with fewer.
    const bool reached = g_renames_to_failure.exchange(0) == 0;

    EXPECT_EQ(*cal::current(), cal::load(dir.path(), app::region()));
    // A failed write need not fail the command: if the choice itself was stored, the answer must
    // be a success that matches the file.
    if (!r) {
      ++refused;
      EXPECT_EQ(r.error(), "save-failed");
      EXPECT_EQ(qv_test::read_text(dir / "calendar.json"), before);
      EXPECT_NE(log.text().find("saving the days off failed"), std::string::npos) << log.text();
      EXPECT_EQ(m_snapshots, 0);
    } else {
      const cal::CalendarFile stored = qv_test::calendar_of(dir.path());
      EXPECT_EQ(stored.holidays, "country");
      EXPECT_EQ(stored.country, "DE");
      EXPECT_EQ(json::dump(*r), json::dump(get_calendar(app)));
      EXPECT_EQ(m_snapshots, 1);
    }
    if (!reached) {
      ASSERT_TRUE(r) << r.error();
      break;
    }
  }
  // At least one round must have been refused; otherwise the injected failures never hit the write
  // that stores the choice, and the test would have shown nothing.
  EXPECT_GT(refused, 0);
}

// A file, link or choice that could not be stored answers the code the window
// says as a failed save, not as a bad file or a refused choice; the system's
// text is logged.
TEST_F(CalendarCommandsTest, a_calendar_that_cannot_be_stored_answers_save_failed) {
  qv_test::break_calendar_lock(m_dir.path());
  // Kept as functions and called inside the loop, so each command runs under its own log capture.
  const std::pair<const char*, std::function<Answer()>> calls[] = {
      {"import", [&] { return import_ics(m_app, "x", all_day_ics()); }},
      {"subscribe", [&] { return subscribe_ics(m_app, m_web.url() + "/cal.ics"); }},
      {"country", [&] { return set_calendar_country(m_app, "DE", std::nullopt); }},
      {"choice", [&] { return set_calendar_choice(m_app, "none"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    qv_test::LogCapture log;
    auto r = call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "save-failed");
    EXPECT_NE(log.text().find("calendar.lock"), std::string::npos) << log.text();
  }
  EXPECT_EQ(m_snapshots, 0);
}

TEST_F(CalendarCommandsTest, public_countries_from_the_service_or_the_cache) {
  EXPECT_EQ(json::dump(public_countries(m_app)), R"([{"code":"DE","name":"Germany"}])");
  // The service fails from here on, yet the same list is answered: it was cached by the first
  // call, and the request count stays at one.
  m_web.set("/api/v3/AvailableCountries", qv_test::status(500));
  EXPECT_EQ(json::dump(public_countries(m_app)), R"([{"code":"DE","name":"Germany"}])");
  EXPECT_EQ(m_web.asked().size(), 1u);  // the fresh cache answered

  // A directory without a cached list brings the failure to light. The answer is an empty list and
  // not an error, and the reason goes to the log.
  qv_test::TempDir empty;
  m_app.shared_dir = empty.path();
  qv_test::LogCapture log;
  EXPECT_EQ(json::dump(public_countries(m_app)), "[]");
  EXPECT_NE(log.text().find("downloading the holiday countries failed: server answered with status 500"),
            std::string::npos);
}

}  // namespace
}  // namespace qv_tray_lib::commands
