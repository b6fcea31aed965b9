/*
 * Checks how all-day dates are read from iCalendar text, how a typed link is cleaned up, and how
 * the result of a download or a paste ends up in calendar.json. The Ics tests call the functions
 * on literal strings. The IcsStoreTest ones work in temporary directories and, where a download
 * has to succeed or fail, serve it from a web server inside the test. Text builders such as event
 * and calendar feed both groups, and a fixed m_today anchors the range of dates that is kept.
 * After a refused or failed import the tests compare the file's whole text, so not even a failure
 * stamp may be added.
 */
#include "calendar/ics.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "calendar/tests/calendar_fakes.hpp"

namespace qv_core::calendar {
namespace {

using qv_test::ymd;

// Dates become text so that a failed comparison prints readably. The set makes the list ascending
// and free of duplicates, so expected lists must be written that way.
std::vector<std::string> iso(const std::set<Date>& days) {
  std::vector<std::string> out;
  for (const auto& d : days) out.push_back(dates::format_date(d));
  return out;
}

// One all-day event, lines ended by CRLF.
std::string event(const std::string& start, const std::string& end = "") {
  std::string out = "BEGIN:VEVENT\r\nSUMMARY:Off\r\nDTSTART;VALUE=DATE:" + start + "\r\n";
  // An empty end leaves DTEND out altogether, which is a different input from an end equal to the
  // start; the table below has a case for each.
  if (!end.empty()) out += "DTEND;VALUE=DATE:" + end + "\r\n";
  return out + "END:VEVENT\r\n";
}

// Nothing is inserted between the events and END:VCALENDAR, so each event has to bring its own
// final CRLF, as event() does.
std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// DTEND is exclusive: 20250101 to 20250103 gives the 1st and the 2nd. A missing, equal or earlier
// end still gives the start day. Anything that is not a plain eight-digit date adds no day and
// raises no error, since parse_ics returns just a set.
TEST(Ics, parse_ics_reads_all_day_events) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  // A line break followed by one space or tab is removed before names are matched, so "DTST" and
  // "ART:20250501" join to DTSTART:20250501. Several cases have no VCALENDAR around the event and
  // still expect dates, so the parser must not require it.
  const Case cases[] = {
      {"end is exclusive", calendar(event("20250101", "20250103")), {"2025-01-01", "2025-01-02"}},
      {"no end", calendar(event("20250101")), {"2025-01-01"}},
      {"end equal to start", calendar(event("20250101", "20250101")), {"2025-01-01"}},
      {"end before start", calendar(event("20250105", "20250101")), {"2025-01-05"}},
      {"overlapping events give the union",
       calendar(event("20250101", "20250104") + event("20250102", "20250106")),
       {"2025-01-01", "2025-01-02", "2025-01-03", "2025-01-04", "2025-01-05"}},
      {"timed event with a zone adds nothing",
       calendar("BEGIN:VEVENT\r\nDTSTART;TZID=Europe/Warsaw:20250101T090000\r\n"
                "DTEND;TZID=Europe/Warsaw:20250101T100000\r\nEND:VEVENT\r\n"),
       {}},
      {"UTC date-time adds nothing", calendar("BEGIN:VEVENT\r\nDTSTART:20250101T090000Z\r\nEND:VEVENT\r\n"), {}},
      {"a date folded in its middle", "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:2025\r\n 0501\r\nEND:VEVENT\r\n", {"2025-05-01"}},
      {"folded with a tab", "BEGIN:VEVENT\r\nDTST\r\n\tART:20250501\r\nEND:VEVENT\r\n", {"2025-05-01"}},
      {"lower-case names", "begin:vevent\r\ndtstart;value=date:20250501\r\nend:vevent\r\n", {"2025-05-01"}},
      {"LF line ends", "BEGIN:VEVENT\nDTSTART:20250501\nDTEND:20250503\nEND:VEVENT\n", {"2025-05-01", "2025-05-02"}},
      {"CR line ends are one line", "BEGIN:VEVENT\rDTSTART:20250501\rEND:VEVENT\r", {}},
      {"white space at line ends and around the value",
       "BEGIN:VEVENT \r\nDTSTART: 20250501 \t\r\nEND:VEVENT\t\r\n", {"2025-05-01"}},
      {"no final line end", "BEGIN:VEVENT\r\nDTSTART:20250501\r\nEND:VEVENT", {"2025-05-01"}},
      {"impossible date", calendar(event("20250230")), {}},
      {"seven digits", calendar(event("2025051")), {}},
      {"DTSTARTX is another property", "BEGIN:VEVENT\r\nDTSTARTX:20250501\r\nEND:VEVENT\r\n", {}},
      {"a bare DTSTART is no property", "BEGIN:VEVENT\r\nDTSTART\r\nEND:VEVENT\r\n", {}},
      {"a first line with a leading space keeps it", " DTSTART:20250501\r\nEND:VEVENT\r\n", {}},
      {"an event without start adds nothing", "BEGIN:VEVENT\r\nDTEND:20250501\r\nEND:VEVENT\r\n", {}},
      {"recurrence rules are ignored",
       "BEGIN:VEVENT\r\nDTSTART:20250501\r\nRRULE:FREQ=YEARLY\r\nEXDATE:20260501\r\nEND:VEVENT\r\n", {"2025-05-01"}},
      {"a new event forgets the last end",
       event("20250501", "20250504") + "BEGIN:VEVENT\r\nDTSTART:20250601\r\nEND:VEVENT\r\n",
       {"2025-05-01", "2025-05-02", "2025-05-03", "2025-06-01"}},
      {"not a calendar", "<html><body>Sign in</body></html>", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(iso(parse_ics(c.text)), c.expected) << c.name;
}

// The event covers 730 days, from 1 January 2025 to the end of 2026. The start is day one and 2025
// has 365 days, so day 366, the last one kept, is 1 January 2026.
TEST(Ics, one_event_adds_at_most_366_days) {
  const auto days = parse_ics(calendar(event("20250101", "20270101")));
  // This has to stop the test on a mismatch, because the lines below dereference iterators that an
  // empty set does not have.
  ASSERT_EQ(days.size(), 366u);
  EXPECT_EQ(*days.begin(), ymd(2025, 1, 1));
  EXPECT_EQ(*days.rbegin(), ymd(2026, 1, 1));
}

// A property matches when its name, in either case, is directly followed by ":" or ";". The date
// is what follows the first ":", and it must be exactly eight digits that form a real day.
TEST(Ics, property_and_date_of_a_line) {
  EXPECT_TRUE(property("DTSTART:20250101", "DTSTART"));
  EXPECT_TRUE(property("dtstart;VALUE=DATE:20250101", "DTSTART"));
  EXPECT_FALSE(property("DTSTART", "DTSTART"));
  EXPECT_FALSE(property("DTSTARTX:1", "DTSTART"));
  EXPECT_FALSE(property("DTEND:20250101", "DTSTART"));

  // 29 February exists in 2024 but not in 2025, so the same day is accepted here and refused
  // below.
  EXPECT_EQ(ics_date("DTSTART;VALUE=DATE:20240229"), ymd(2024, 2, 29));
  EXPECT_EQ(ics_date("DTSTART;X=a:b:20240229"), std::nullopt);  // the value starts at the first ":"
  EXPECT_EQ(ics_date("DTSTART;VALUE=DATE 20240229"), std::nullopt);
  EXPECT_EQ(ics_date("DTSTART:20250229"), std::nullopt);
  EXPECT_EQ(ics_date("DTSTART:20250101T000000"), std::nullopt);
  // The value has the right length of eight characters, so only a check that each one is a digit
  // refuses the sign.
  EXPECT_EQ(ics_date("DTSTART:+0250101"), std::nullopt);
}

// webcal turns into https, the scheme and host become lower case, and a missing path becomes "/".
// White space around the link goes, including the no-break space and the em space of the third
// case, while user, port, query and fragment stay. "webcalx" shows that the whole scheme must
// match and not just its beginning.
TEST(Ics, links_are_normalised_or_refused) {
  const std::pair<const char*, const char*> cases[] = {
      {"  WebCal://Example.COM/cal.ics  ", "https://example.com/cal.ics"},
      {"WEBCAL://example.com", "https://example.com/"},
      {"\xc2\xa0https://example.com/x\xe2\x80\x83", "https://example.com/x"},
      {"http://example.com/a.ics?token=s3cret#f", "http://example.com/a.ics?token=s3cret#f"},
      {"https://user:pw@example.com:8443/c.ics", "https://user:pw@example.com:8443/c.ics"},
      {"webcal://", nullptr},
      {"webcalx://example.com", nullptr},
      {"ftp://example.com/cal.ics", nullptr},
      {"file:///etc/passwd", nullptr},
      {"plain words", nullptr},
      {"", nullptr},
  };
  for (const auto& [typed, expected] : cases) {
    const auto link = ics_link(typed);
    // The two outcomes need separate branches, because a std::string must not be built from the
    // null pointer that marks a refused link.
    if (expected)
      EXPECT_EQ(link, std::optional<std::string>(expected)) << typed;
    else
      EXPECT_EQ(link, std::nullopt) << typed;
  }
}

// import_error gives a short code or message, while text() gives a full sentence for the same
// error. The second member carries the download message and the third the system error of a failed
// store; the other kinds leave both empty.
TEST(Ics, import_error_texts) {
  EXPECT_EQ(import_error(IcsError{IcsError::Kind::no_days, {}, {}}), "no-days");
  EXPECT_EQ(import_error(IcsError{IcsError::Kind::too_large, {}, {}}), "too-large");
  EXPECT_EQ(import_error(IcsError{IcsError::Kind::not_a_link, {}, {}}), "not an http or https link");
  // A download failure has no code of its own; its message is passed on unchanged.
  EXPECT_EQ(import_error(IcsError{IcsError::Kind::download, "Couldn't connect to server", {}}),
            "Couldn't connect to server");
  // our own record that could not be stored is no fault of the user's file or link
  const IcsError full{IcsError::Kind::store, {}, shared::os_error(ENOSPC, "/data/calendar.json")};
  // The code leaves out the path and the system's reason, which text() keeps.
  EXPECT_EQ(import_error(full), "save-failed");
  EXPECT_EQ(full.text(), "/data/calendar.json: No space left on device");
  EXPECT_EQ((IcsError{IcsError::Kind::too_large, {}, {}}.text()), "the calendar is larger than 2 MB");
  EXPECT_EQ((IcsError{IcsError::Kind::no_days, {}, {}}.text()), "the file has no all-day dates");
}

// calendar.json with a country choice, a failure stamp and an unknown key.
const char* const k_before = R"({
  "holidays": "country",
  "country": "DE",
  "holidaysFailedOn": "2025-05-31",
  "holidaysFailedAt": "2025-05-31T10:00:00Z",
  "zz": 1
})";

// The zone is set through a free function and so outlives the fixture object; TearDown sets it
// again so that later tests do not inherit Warsaw.
class IcsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw")); }
  void TearDown() override { dates::set_local_zone(""); }

  // Passed in place of the clock, so the edges of the kept range stay the same whenever the tests
  // run.
  const Date m_today = ymd(2025, 6, 1);
  qv_test::TempDir m_dir;
};

// A body of exactly `size` bytes holding one all-day event on 2 June 2025.
std::string padded(std::size_t size) {
  std::string text = calendar(event("20250602"));
  const std::string head = "X-PAD:";
  text += head;
  // The 2 leaves room for the closing CRLF. The subtraction is unsigned, so size must be at least
  // the calendar text plus eight bytes, six for the head and two for the line end. The padding
  // follows END:VCALENDAR and adds no date.
  text += std::string(size - text.size() - 2, 'x');
  text += "\r\n";
  EXPECT_EQ(text.size(), size);
  return text;
}

// Each path is one way a download can go. A success must replace the holiday choice and keep the
// rest of the file; a failure must leave the file untouched.
TEST_F(IcsStoreTest, links_from_the_fake_server) {
  qv_test::Routes web;
  const std::string good = calendar(event("20250602", "20250604"));
  web.set("/good.ics", qv_test::ok(good));
  web.set("/moved.ics", qv_test::redirect(web.url() + "/good.ics"));
  // The cap is inclusive: a body of k_ics_cap bytes is stored and one byte more is refused. The
  // chunked replies announce no length in advance, so for them the limit has to be applied to the
  // bytes that arrive.
  web.set("/exact.ics", qv_test::ok(padded(k_ics_cap)));
  web.set("/over.ics", qv_test::ok(padded(k_ics_cap + 1)));
  web.set("/over-chunked.ics", qv_test::Reply{200, padded(k_ics_cap + 1), {}, true});
  web.set("/exact-chunked.ics", qv_test::Reply{200, padded(k_ics_cap), {}, true});
  web.set("/broken.ics", qv_test::status(500));
  web.set("/timed.ics",
          qv_test::ok(calendar("BEGIN:VEVENT\r\nDTSTART:20250602T090000Z\r\nDTEND:20250602T100000Z\r\nEND:VEVENT\r\n")));
  // Dates up to 400 days either side of m_today are kept. From 1 June 2025 that is 27 April 2024
  // to 6 July 2026, so these two events miss by one day each and the two of /edge.ics just fit.
  web.set("/far.ics", qv_test::ok(calendar(event("20240426") + event("20260707"))));
  web.set("/edge.ics", qv_test::ok(calendar(event("20240427") + event("20260706"))));
  web.set("/page.ics", qv_test::ok("<html><body>Sign in</body></html>"));
  // The first line is not valid UTF-8; it must not keep the event after it from being read.
  web.set("/latin1.ics", qv_test::ok("SUMMARY:\xff\xfe\xc3(\r\n" + calendar(event("20250602"))));
  web.set("/moved-away.ics", qv_test::redirect(web.url() + "/nothing-here"));
  // This route points at itself, so only the limit on redirects ends the download.
  web.set("/loop.ics", qv_test::redirect(web.url() + "/loop.ics"));
  // The link itself is http, so the protocol has to be checked again for the redirect's target.
  web.set("/to-file.ics", qv_test::redirect("file:///etc/passwd"));

  struct Case {
    std::string path;
    std::string outcome;  // "" for success, else import_error's text
    std::vector<std::string> days;
  };
  const Case cases[] = {
      {"/good.ics", "", {"2025-06-02", "2025-06-03"}},
      {"/moved.ics", "", {"2025-06-02", "2025-06-03"}},
      {"/exact.ics", "", {"2025-06-02"}},
      {"/exact-chunked.ics", "", {"2025-06-02"}},
      {"/over.ics", "too-large", {}},
      {"/over-chunked.ics", "too-large", {}},
      {"/broken.ics", "server answered with status 500", {}},
      {"/moved-away.ics", "server answered with status 404", {}},
      {"/loop.ics", "Number of redirects hit maximum amount: Maximum (10) redirects followed", {}},
      {"/to-file.ics", "Unsupported protocol: Protocol \"file\" not supported or disabled in libcurl", {}},
      {"/timed.ics", "no-days", {}},
      {"/far.ics", "no-days", {}},
      {"/edge.ics", "", {"2024-04-27", "2026-07-06"}},
      {"/page.ics", "no-days", {}},
      {"/latin1.ics", "", {"2025-06-02"}},
  };
  for (const auto& c : cases) {
    // A directory per case keeps a stored success from becoming the starting point of the next
    // case.
    qv_test::TempDir dir;
    qv_test::put_calendar(dir.path(), k_before);
    const std::string link = web.url() + c.path;
    auto r = store_link(dir.path(), link, m_today, Redownload::no);
    if (!c.outcome.empty()) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(import_error(r.error()), c.outcome) << c.path;
      EXPECT_EQ(qv_test::read_text(dir / "calendar.json"), k_before) << c.path;
      continue;
    }
    ASSERT_TRUE(r) << c.path << ": " << r.error().text();
    const CalendarFile f = qv_test::calendar_of(dir.path());
    EXPECT_EQ(f.holidays, "days") << c.path;
    EXPECT_EQ(iso(f.days), c.days) << c.path;
    // The source is the host alone, without the port that the server's address carries.
    EXPECT_EQ(f.source, "127.0.0.1") << c.path;
    // For /moved.ics this is the link the user gave and not the redirect's target, so a later
    // download starts from the same address.
    EXPECT_EQ(f.ics_url, link) << c.path;
    EXPECT_EQ(f.ics_fetched_on, m_today) << c.path;
    // A success clears both failure stamps, whereas the country and the unknown key survive the
    // rewrite.
    EXPECT_FALSE(f.holidays_failed_on || f.holidays_failed_at) << c.path;
    EXPECT_EQ(f.country, "DE") << c.path;
    EXPECT_EQ(f.unknown.size(), 1u) << c.path;
  }
}

TEST_F(IcsStoreTest, downloads_ask_plainly_and_follow_redirects_without_referer) {
  qv_test::Routes web;
  web.set("/good.ics", qv_test::ok(calendar(event("20250602"))));
  web.set("/moved.ics", qv_test::redirect(web.url() + "/good.ics"));
  ASSERT_TRUE(store_link(m_dir.path(), web.url() + "/moved.ics", m_today, Redownload::no));
  EXPECT_EQ(web.asked(), (std::vector<std::string>{"/moved.ics", "/good.ics"}));
  // The headers of both requests are checked, since the Referer could only appear on the one made
  // after the redirect.
  for (const auto& headers : web.headers()) {
    EXPECT_FALSE(headers.contains("Referer"));
    EXPECT_FALSE(headers.contains("Accept-Encoding"));
    ASSERT_TRUE(headers.contains("User-Agent"));
    EXPECT_EQ(headers.find("User-Agent")->second, "qv-core/0.210.0");
  }
}

// The kind must be not_a_link: an attempted request, such as the ftp one, would fail as a download
// instead. The missing file at the end shows that a refusal does not create calendar.json.
TEST_F(IcsStoreTest, refused_links_download_nothing) {
  for (const char* typed : {"", "webcal://", "ftp://127.0.0.1/cal.ics", "words"}) {
    auto r = store_link(m_dir.path(), typed, m_today, Redownload::no);
    ASSERT_FALSE(r) << typed;
    EXPECT_EQ(r.error().kind, IcsError::Kind::not_a_link) << typed;
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir / "calendar.json"));
}

// With Redownload::yes the result is written only if the link is still the one in use; with
// Redownload::no it is written regardless. Each snapshot is taken just before a redownload that
// has to be dropped.
TEST_F(IcsStoreTest, a_redownload_writes_only_while_its_link_is_the_source) {
  qv_test::Routes web;
  web.set("/a.ics", qv_test::ok(calendar(event("20250602"))));
  web.set("/b.ics", qv_test::ok(calendar(event("20250603"))));
  const std::string a = web.url() + "/a.ics";
  const std::string b = web.url() + "/b.ics";

  ASSERT_TRUE(store_link(m_dir.path(), a, ymd(2025, 5, 20), Redownload::no));
  ASSERT_TRUE(store_link(m_dir.path(), a, m_today, Redownload::yes));
  EXPECT_EQ(qv_test::calendar_of(m_dir.path()).ics_fetched_on, m_today);

  // The user subscribed to another link meanwhile.
  ASSERT_TRUE(store_link(m_dir.path(), b, m_today, Redownload::no));
  const std::string with_b = qv_test::read_text(m_dir / "calendar.json");
  // A dropped result still counts as success. The date passed is a day later than the stored one,
  // so a write would show in the text.
  ASSERT_TRUE(store_link(m_dir.path(), a, ymd(2025, 6, 2), Redownload::yes));
  EXPECT_EQ(qv_test::read_text(m_dir / "calendar.json"), with_b);

  // The user chose public holidays meanwhile.
  ASSERT_TRUE(choose(m_dir.path(), "country"));
  const std::string with_country = qv_test::read_text(m_dir / "calendar.json");
  ASSERT_TRUE(store_link(m_dir.path(), b, ymd(2025, 6, 2), Redownload::yes));
  EXPECT_EQ(qv_test::read_text(m_dir / "calendar.json"), with_country);

  // A subscription by the user always writes.
  ASSERT_TRUE(store_link(m_dir.path(), b, ymd(2025, 6, 2), Redownload::no));
  EXPECT_EQ(qv_test::calendar_of(m_dir.path()).holidays, "days");
}

// The download itself works, so the error can come only from the broken lock, and it must be
// reported as a store failure.
TEST_F(IcsStoreTest, a_store_failure_is_returned_and_nothing_changes) {
  qv_test::Routes web;
  web.set("/a.ics", qv_test::ok(calendar(event("20250602"))));
  qv_test::put_calendar(m_dir.path(), k_before);
  qv_test::break_calendar_lock(m_dir.path());
  auto r = store_link(m_dir.path(), web.url() + "/a.ics", m_today, Redownload::no);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IcsError::Kind::store);
  EXPECT_EQ(import_error(r.error()), "save-failed");
  EXPECT_EQ(qv_test::read_text(m_dir / "calendar.json"), k_before);
}

TEST_F(IcsStoreTest, import_stores_pasted_text_and_forgets_the_link) {
  qv_test::put_calendar(m_dir.path(), R"({
  "holidays": "days",
  "days": ["2025-01-01"],
  "source": "example.com",
  "icsUrl": "https://example.com/cal.ics",
  "icsFetchedOn": "2025-05-30",
  "holidaysFailedOn": "2025-05-31",
  "holidaysFailedAt": "2025-05-31T10:00:00Z"
})");
  // 1 January 2020 is outside the kept range and is dropped without failing the import, because
  // other days remain. On its own, further down, the same date gives "no-days".
  ASSERT_TRUE(import_ics(m_dir.path(), "", calendar(event("20250602", "20250604") + event("20200101")), m_today));
  const CalendarFile f = qv_test::calendar_of(m_dir.path());
  EXPECT_EQ(f.holidays, "days");
  // 1 January 2025 is in range but gone, so an import replaces the earlier days instead of adding
  // to them.
  EXPECT_EQ(iso(f.days), (std::vector<std::string>{"2025-06-02", "2025-06-03"}));
  EXPECT_EQ(f.source, "");  // an empty name is stored, not dropped
  // Without the link and its date, no later download can overwrite the pasted days.
  EXPECT_FALSE(f.ics_url);
  EXPECT_FALSE(f.ics_fetched_on);
  EXPECT_EQ(f.holidays_failed_on, ymd(2025, 5, 31));  // an import does not clear the stamps

  const std::string stored = qv_test::read_text(m_dir / "calendar.json");
  auto r = import_ics(m_dir.path(), "work", calendar(event("20200101")), m_today);
  ASSERT_FALSE(r);
  EXPECT_EQ(import_error(r.error()), "no-days");
  EXPECT_EQ(qv_test::read_text(m_dir / "calendar.json"), stored);
}

}  // namespace
}  // namespace qv_core::calendar
