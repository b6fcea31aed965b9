/*
 * Tests how calendar.json is parsed, written back and queried. JSON text goes through read() into
 * a CalendarFile, which is then dumped and compared as text or handed to the query functions; only
 * the load_file test works on a real file, in a temporary directory. The sample k_full is shared
 * by the round-trip, loading and region tests, so a change to it also changes what they expect.
 * The fixture fixes the time zone and installs a Polish locale before each test body runs.
 */
#include "calendar_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"

namespace qv_core::calendar {
namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date{date::year{y}, date::month{m}, date::day{d}}; }

// Binary mode keeps line ends as stored, so comparisons are byte for byte. A file that cannot be
// opened gives an empty string, not a failure.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream closes on return, so the bytes are in the file before
// the caller loads it.
void write_bytes(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A text that does not parse fails the test but still returns a default record, because ASSERT
// macros cannot be used in a function that returns a value.
CalendarFile read(const std::string& text) {
  auto r = json::read_text<CalendarFile>(text);
  EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error().message);
  return r ? *r : CalendarFile{};
}

std::string pretty(const CalendarFile& f) { return json::dump_pretty(f.to_json()); }

class CalendarFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    ASSERT_TRUE(m_locale.ok());
  }
  // The zone is set through a free function and outlives the fixture object, so it is set again
  // here to keep Warsaw from carrying over into the next test.
  void TearDown() override { dates::set_local_zone(""); }

  // Polish writes decimals with a comma. Under this locale a number such as 7.5 must still be read
  // and written with a point, or the JSON would be broken.
  qv_test::ScopedLocale m_locale{"pl_PL.UTF-8"};
  qv_test::TempDir m_dir;
};

// Every known key, in the order the file is written, and two unknown keys.
const char* const k_full = R"({
  "holidays": "country",
  "days": [
    "2025-01-02",
    "2025-01-03"
  ],
  "source": "",
  "j6": {
    "days": [
      "2025-05-02",
      "2025-05-02"
    ],
    "name": "Kalendarz PL",
    "fetchedOn": "2025-05-01"
  },
  "workingTime": {
    "hours": 7.5,
    "from": "2000-01-01T08:30:00.000+01:00"
  },
  "country": "DE",
  "region": "DE-BY",
  "public": {
    "country": "DE",
    "fetchedOn": "2025-01-10",
    "unsupported": false,
    "years": {
      "2024": [
        {
          "date": "2024-01-01"
        }
      ],
      "2025": [
        {
          "date": "2025-01-01"
        },
        {
          "date": "2025-01-06",
          "counties": [
            "DE-BY",
            "DE-BW"
          ]
        },
        {
          "date": "2025-03-08",
          "counties": []
        }
      ]
    }
  },
  "icsUrl": "https://example.org/cal.ics",
  "icsFetchedOn": "2025-02-01",
  "countries": [
    {
      "code": "DE",
      "name": "Germany"
    },
    {
      "code": "PL",
      "name": "Poland"
    }
  ],
  "countriesFetchedOn": "2025-02-02",
  "holidaysFailedOn": "2025-02-03",
  "holidaysFailedAt": "2025-02-03T09:10:11.250Z",
  "aUnknown": [
    1,
    {
      "x": null
    }
  ],
  "zUnknown": 8.0
})";

// The field checks come first, so that a value lost in parsing is reported by name and not only as
// a difference between two long texts.
TEST_F(CalendarFileTest, every_key_round_trips_byte_for_byte) {
  const CalendarFile f = read(k_full);
  EXPECT_EQ(f.holidays, "country");
  EXPECT_EQ(f.days, (std::set<Date>{ymd(2025, 1, 2), ymd(2025, 1, 3)}));
  EXPECT_EQ(f.source, "");
  ASSERT_TRUE(f.j6);
  // The repeated day survives here because the feed keeps a vector in file order, while the
  // top-level days are a set and would drop it.
  EXPECT_EQ(f.j6->days, (std::vector<Date>{ymd(2025, 5, 2), ymd(2025, 5, 2)}));
  ASSERT_TRUE(f.working_time);
  EXPECT_EQ(f.working_time->hours, 7.5);
  ASSERT_TRUE(f.public_holidays);
  EXPECT_EQ(f.public_holidays->years.size(), 2u);
  EXPECT_EQ(f.unknown.size(), 2u);
  // This holds only while k_full is laid out exactly as the writer does it: same key order, same
  // indentation, and 8.0 rather than 8.
  EXPECT_EQ(pretty(f), k_full);
  EXPECT_EQ(read(pretty(f)), f);
}

// Each input is parsed and dumped in compact form, so key order and number format count. Sorting
// differs by place: unknown keys go by byte value, which puts "Aa" before "mm", while years go by
// number, which puts 999 before 2026 although text order would reverse them.
TEST_F(CalendarFileTest, writing_rules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{}", "{}"},
      // empty arrays are left out, an empty text is kept, null optionals are absent
      {R"({"days": [], "countries": [], "source": "", "region": null})", R"({"source":""})"},
      // unknown keys go after the known ones, sorted by key
      {R"({"zz": 1, "holidays": "pl", "Aa": true, "mm": {"k": [1]}})", R"({"holidays":"pl","Aa":true,"mm":{"k":[1]},"zz":1})"},
      // days are written ascending and once
      {R"({"days": ["2025-03-02", "2025-01-01", "2025-03-02"]})", R"({"days":["2025-01-01","2025-03-02"]})"},
      // whole numbers get a fraction; an empty working time stays an object
      {R"({"workingTime": {"hours": 8}})", R"({"workingTime":{"hours":8.0}})"},
      {R"({"workingTime": {}})", R"({"workingTime":{}})"},
      // the feed always writes its days; unknown nested keys are dropped
      {R"({"j6": {"name": "x", "extra": 1}})", R"({"j6":{"days":[],"name":"x"}})"},
      // the download writes every key, years ascending by number
      {R"({"public": {"years": {"2026": [], "999": []}, "fetchedOn": "2025-01-01", "country": "FR", "more": 1}})",
       R"({"public":{"country":"FR","fetchedOn":"2025-01-01","unsupported":false,"years":{"999":[],"2026":[]}}})"},
      {R"({"countries": [{"name": "Poland", "code": "PL"}]})", R"({"countries":[{"code":"PL","name":"Poland"}]})"},
      // instants are kept in UTC, fractions only when not zero
      {R"({"holidaysFailedAt": "2025-02-03T10:10:11+01:00"})", R"({"holidaysFailedAt":"2025-02-03T09:10:11Z"})"},
      {R"({"holidaysFailedAt": "2025-02-03T09:10:11.000Z"})", R"({"holidaysFailedAt":"2025-02-03T09:10:11Z"})"},
      {R"({"holidaysFailedAt": "2025-02-03T09:10:11.5Z"})", R"({"holidaysFailedAt":"2025-02-03T09:10:11.500Z"})"},
      {R"({"holidaysFailedAt": "2025-02-03T09:10:11.000250Z"})",
       R"({"holidaysFailedAt":"2025-02-03T09:10:11.000250Z"})"},
      {R"({"holidaysFailedAt": "2025-02-03T09:10:11.123456789Z"})",
       R"({"holidaysFailedAt":"2025-02-03T09:10:11.123456789Z"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(read(c.in).to_json()), c.out) << c.in;
}

// One bad field rejects the whole record; nothing is read in part. Null is refused for the lists,
// although writing_rules shows it accepted for an optional such as region. Repeated keys are
// refused at the top level, inside j6 and among the years.
TEST_F(CalendarFileTest, damaged_records_do_not_read) {
  const char* const cases[] = {
      R"({"days": null})",
      R"({"countries": null})",
      R"({"days": ["2025-02-30"]})",
      R"({"days": [20250101]})",
      R"({"holidays": 1})",
      R"({"holidays": "pl", "holidays": "none"})",
      R"({"icsFetchedOn": "2025-1-01"})",
      R"({"holidaysFailedAt": "2025-02-03"})",
      R"({"holidaysFailedOn": "2025-02-03T00:00:00Z"})",
      R"({"j6": []})",
      R"({"j6": {"days": null}})",
      R"({"j6": {"days": [], "days": []}})",
      R"({"workingTime": {"hours": "7.5"}})",
      R"({"public": {"fetchedOn": "2025-01-01"}})",
      R"({"public": {"country": "DE"}})",
      R"({"public": {"country": "DE", "fetchedOn": "2025-01-01", "years": {"twenty": []}}})",
      R"({"public": {"country": "DE", "fetchedOn": "2025-01-01", "years": {"2025": [{"counties": []}]}}})",
      R"({"public": {"country": "DE", "fetchedOn": "2025-01-01", "years": {"2025": [], "2025": []}}})",
      R"({"countries": [{"code": "PL"}]})",
      R"([])",
      R"("calendar")",
  };
  for (const char* text : cases) EXPECT_FALSE(json::read_text<CalendarFile>(text)) << text;
}

TEST_F(CalendarFileTest, load_file_gives_the_default_for_missing_or_damaged_files) {
  EXPECT_EQ(load_file(m_dir.path()), CalendarFile{});
  EXPECT_FALSE(std::filesystem::exists(m_dir / "calendar.json"));

  // The final byte of the sample is its closing brace, so every cut (0, 7, 14 and so on, below the
  // full size) leaves unfinished JSON. Loading must give the default and leave the damaged bytes
  // on disk as they were.
  const std::string full(k_full);
  for (std::size_t cut = 0; cut < full.size(); cut += 7) {
    write_bytes(m_dir / "calendar.json", full.substr(0, cut));
    EXPECT_EQ(load_file(m_dir.path()), CalendarFile{}) << cut;
    EXPECT_EQ(read_bytes(m_dir / "calendar.json"), full.substr(0, cut));
  }
  write_bytes(m_dir / "calendar.json", full);
  EXPECT_EQ(load_file(m_dir.path()), read(full));

  // A directory under the file's name exists but cannot be read as a file. Unlike removed
  // permissions, this also works when the tests run as root.
  std::filesystem::remove(m_dir / "calendar.json");
  std::filesystem::create_directory(m_dir / "calendar.json");  // unreadable
  EXPECT_EQ(load_file(m_dir.path()), CalendarFile{});
}

TEST_F(CalendarFileTest, public_holidays_by_region) {
  const CalendarFile f = read(k_full);
  const PublicFile* de = cached_public(f, "DE");
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(cached_public(f, "de"), nullptr);
  EXPECT_EQ(cached_public(f, "PL"), nullptr);
  struct Case {
    std::optional<std::string> region;
    std::vector<Date> dates;
  };
  // A holiday without counties applies everywhere, so it is in each row. 2025-01-06 lists DE-BY
  // and DE-BW and appears only for DE-BY. 2025-03-08 has an empty county list, which matches no
  // region and is not the same as having no list.
  const Case cases[] = {
      {std::nullopt, {ymd(2024, 1, 1), ymd(2025, 1, 1)}},
      {"DE-BY", {ymd(2024, 1, 1), ymd(2025, 1, 1), ymd(2025, 1, 6)}},
      {"DE-BE", {ymd(2024, 1, 1), ymd(2025, 1, 1)}},
      {"de-by", {ymd(2024, 1, 1), ymd(2025, 1, 1)}},  // case matters
  };
  for (const auto& c : cases) EXPECT_EQ(public_holidays(de, c.region), c.dates) << c.region.value_or("-");
  EXPECT_TRUE(public_holidays(nullptr, "DE-BY").empty());
}

TEST_F(CalendarFileTest, choice_helpers) {
  struct Case {
    const char* file;
    std::optional<std::string> country;
  };
  // "pl" gives PL whatever country is stored, and "country" gives the stored one, if there is one.
  // Other values, including "PL" in capitals and a missing choice, give none even when a country
  // is stored.
  const Case cases[] = {
      {R"({"holidays": "pl"})", "PL"},
      {R"({"holidays": "pl", "country": "DE"})", "PL"},
      {R"({"holidays": "country", "country": "DE"})", "DE"},
      {R"({"holidays": "country"})", std::nullopt},
      {R"({"holidays": "PL"})", std::nullopt},
      {R"({"holidays": "none", "country": "DE"})", std::nullopt},
      {R"({"holidays": "days", "country": "DE"})", std::nullopt},
      {R"({"country": "DE"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(public_country(read(c.file)), c.country) << c.file;

  // A feed without days counts as no feed: both give a null pointer.
  EXPECT_EQ(j6_days(read(R"({"j6": {"days": [], "name": "x"}})")), nullptr);
  EXPECT_EQ(j6_days(read(R"({})")), nullptr);
  EXPECT_NE(j6_days(read(R"({"j6": {"days": ["2025-01-02"]}})")), nullptr);

  // Choosing "country" while PL is stored without a region is the same as "pl" and is stored that
  // way. A region such as PL-MZ keeps it as "country", since "pl" would lose the region.
  EXPECT_EQ(stored_choice("country", read(R"({"country": "PL"})")), "pl");
  EXPECT_EQ(stored_choice("country", read(R"({"country": "PL", "region": "PL-MZ"})")), "country");
  EXPECT_EQ(stored_choice("country", read(R"({"country": "DE"})")), "country");
  EXPECT_EQ(stored_choice("none", read(R"({"country": "PL"})")), "none");
}

TEST_F(CalendarFileTest, older_than_and_within_feed) {
  // The limit itself is not yet older: an age of 30 against 30 is false, 31 is true. A future day
  // has a negative age, and today's age of 0 exceeds -1.
  const Date today = ymd(2025, 3, 31);
  EXPECT_FALSE(older_than(ymd(2025, 3, 1), today, 30));  // 30 days ago
  EXPECT_TRUE(older_than(ymd(2025, 2, 28), today, 30));  // 31 days ago
  EXPECT_FALSE(older_than(ymd(2025, 4, 30), today, 30));  // in the future
  EXPECT_TRUE(older_than(today, today, -1));

  // Day arithmetic needs sys_days, as a calendar date cannot have days added to it. Both ends of
  // the window are inclusive: 400 days either way stays, 401 goes.
  const date::sys_days t{today};
  const std::set<Date> set = {Date{t - date::days{401}}, Date{t - date::days{400}}, Date{t + date::days{400}},
                              Date{t + date::days{401}}};
  EXPECT_EQ(within_feed(set, today), (std::vector<Date>{Date{t - date::days{400}}, Date{t + date::days{400}}}));
  EXPECT_TRUE(within_feed({}, today).empty());
}

}  // namespace
}  // namespace qv_core::calendar
