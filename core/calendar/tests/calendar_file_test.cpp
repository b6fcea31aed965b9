/*
 * Exercises the calendar record's JSON form, its read helpers and its edits against real files in
 * temporary directories. The first group mostly reads JSON text into a CalendarFile and compares
 * fields or the written form. The edit group puts bytes in place, runs an edit and compares what
 * is stored, either byte for byte or as compact JSON. Its fixture extends the first one, so both
 * run under the same time zone and locale with a new directory per test. Tables whose cases need
 * an empty start make a TempDir for each case.
 */
#include "calendar/calendar_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tests/test_support.hpp"

namespace qv_core::calendar {
namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date{date::year{y}, date::month{m}, date::day{d}}; }

// Binary mode keeps line endings as they are on disk, which the byte comparisons rely on. A file
// that cannot be opened reads as empty text.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates what was there, and the stream closes on return, so the bytes are in place
// before the next step reads them.
void write_bytes(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Reports a failed read but returns a default record, so the test goes on to its comparisons
// instead of using a missing value. Texts that are meant to fail must call json::read_text
// directly.
CalendarFile read(const std::string& text) {
  auto r = json::read_text<CalendarFile>(text);
  EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error().message);
  return r ? *r : CalendarFile{};
}

// The indented form, which is also the form an edit leaves on disk.
std::string pretty(const CalendarFile& f) { return json::dump_pretty(f.to_json()); }

class CalendarFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is fixed because stamp_failure derives a local day from an instant; on the
    // machine's own zone the expected day could differ. A failed ASSERT here skips the test body.
    ASSERT_TRUE(dates::set_local_zone("Europe/Warsaw"));
    ASSERT_TRUE(m_locale.ok());
  }
  void TearDown() override { dates::set_local_zone(""); }

  // Polish formatting uses a decimal comma, so a number such as 7.5 would come out differently if
  // reading or writing followed the locale.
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

// Comparing whole texts covers what single fields cannot show: key order, indentation, the
// fraction in 8.0 and the place of the unknown keys after the known ones. The field checks before
// it make sure the values were really understood and not merely carried along.
TEST_F(CalendarFileTest, every_key_round_trips_byte_for_byte) {
  const CalendarFile f = read(k_full);
  EXPECT_EQ(f.holidays, "country");
  EXPECT_EQ(f.days, (std::set<Date>{ymd(2025, 1, 2), ymd(2025, 1, 3)}));
  EXPECT_EQ(f.source, "");
  ASSERT_TRUE(f.j6);
  // The feed's days are a list, so the repeated 2025-05-02 stays twice, whereas the record's own
  // days are a set.
  EXPECT_EQ(f.j6->days, (std::vector<Date>{ymd(2025, 5, 2), ymd(2025, 5, 2)}));
  ASSERT_TRUE(f.working_time);
  EXPECT_EQ(f.working_time->hours, 7.5);
  ASSERT_TRUE(f.public_holidays);
  EXPECT_EQ(f.public_holidays->years.size(), 2u);
  EXPECT_EQ(f.unknown.size(), 2u);
  EXPECT_EQ(pretty(f), k_full);
  // Reads the written text back and compares records, so a value that is written in a form the
  // reader takes differently would show up.
  EXPECT_EQ(read(pretty(f)), f);
}

// Each input is read and written again without indentation, so the table shows what a round trip
// normalises.
TEST_F(CalendarFileTest, writing_rules) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Some cases need a second look. Year keys sort as numbers: "999" comes before "2026", although
  // as text it would come after. Times move to UTC, so 10:10:11+01:00 becomes 09:10:11Z, and a
  // fraction is written with three, six or nine digits: .5 becomes .500, while .000250 and
  // .123456789 keep their length.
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

TEST_F(CalendarFileTest, damaged_records_do_not_read) {
  // These are all well-formed JSON, so it is the record's rules that refuse them: null in place of
  // a list, a wrong type, a date that does not exist or is not written in full, a repeated key, an
  // object without a needed key, or a top level that is not an object. One bad value fails the
  // whole record.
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
  // Calls read_text itself, because the read helper would count the expected failure as a test
  // failure.
  for (const char* text : cases) EXPECT_FALSE(json::read_text<CalendarFile>(text)) << text;
}

TEST_F(CalendarFileTest, load_file_gives_the_default_for_missing_or_damaged_files) {
  EXPECT_EQ(load_file(m_dir.path()), CalendarFile{});
  // Loading must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(m_dir / "calendar.json"));

  const std::string full(k_full);
  // The object closes with its last byte, so every shorter piece is incomplete JSON. The cuts fall
  // at 0, 7, 14 and so on, which includes the empty file.
  for (std::size_t cut = 0; cut < full.size(); cut += 7) {
    write_bytes(m_dir / "calendar.json", full.substr(0, cut));
    EXPECT_EQ(load_file(m_dir.path()), CalendarFile{}) << cut;
    // A plain load must leave damaged bytes where they are; setting them aside is left to the
    // edits.
    EXPECT_EQ(read_bytes(m_dir / "calendar.json"), full.substr(0, cut));
  }
  write_bytes(m_dir / "calendar.json", full);
  // The uncut text loads in full, which shows that the defaults above came from the cuts.
  EXPECT_EQ(load_file(m_dir.path()), read(full));

  std::filesystem::remove(m_dir / "calendar.json");
  // With a directory under the record's name the file exists but cannot be read as one, and the
  // result is still the default instead of an error.
  std::filesystem::create_directory(m_dir / "calendar.json");  // unreadable
  EXPECT_EQ(load_file(m_dir.path()), CalendarFile{});
}

TEST_F(CalendarFileTest, public_holidays_by_region) {
  const CalendarFile f = read(k_full);
  const PublicFile* de = cached_public(f, "DE");
  ASSERT_NE(de, nullptr);
  // Country codes are matched exactly, so callers have to pass them in upper case.
  EXPECT_EQ(cached_public(f, "de"), nullptr);
  EXPECT_EQ(cached_public(f, "PL"), nullptr);
  struct Case {
    std::optional<std::string> region;
    std::vector<Date> dates;
  };
  // A day without a county list counts everywhere, while one with a list counts just for the
  // regions named. So 2025-01-06 appears for DE-BY but not for DE-BE or without a region.
  // 2025-03-08 has an empty list, names no region and therefore appears in none of the results.
  const Case cases[] = {
      {std::nullopt, {ymd(2024, 1, 1), ymd(2025, 1, 1)}},
      {"DE-BY", {ymd(2024, 1, 1), ymd(2025, 1, 1), ymd(2025, 1, 6)}},
      {"DE-BE", {ymd(2024, 1, 1), ymd(2025, 1, 1)}},
      {"de-by", {ymd(2024, 1, 1), ymd(2025, 1, 1)}},  // case matters
  };
  for (const auto& c : cases) EXPECT_EQ(public_holidays(de, c.region), c.dates) << c.region.value_or("-");
  // A null cache gives no days, so the result of cached_public can be passed on without a check.
  EXPECT_TRUE(public_holidays(nullptr, "DE-BY").empty());
}

TEST_F(CalendarFileTest, choice_helpers) {
  struct Case {
    const char* file;
    std::optional<std::string> country;
  };
  // "pl" stands for Poland whatever country is stored beside it, and "country" depends on the
  // stored code. The match is exact: "PL" as a choice gives no country, just like "none", "days"
  // or a missing choice.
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

  // A feed without days counts as no feed, even when it has a name.
  EXPECT_EQ(j6_days(read(R"({"j6": {"days": [], "name": "x"}})")), nullptr);
  EXPECT_EQ(j6_days(read(R"({})")), nullptr);
  EXPECT_NE(j6_days(read(R"({"j6": {"days": ["2025-01-02"]}})")), nullptr);

  // Poland without a region is stored in its short form "pl". A region such as PL-MZ needs the
  // general form "country", and so does another country. Choices other than "country" pass through
  // unchanged.
  EXPECT_EQ(stored_choice("country", read(R"({"country": "PL"})")), "pl");
  EXPECT_EQ(stored_choice("country", read(R"({"country": "PL", "region": "PL-MZ"})")), "country");
  EXPECT_EQ(stored_choice("country", read(R"({"country": "DE"})")), "country");
  EXPECT_EQ(stored_choice("none", read(R"({"country": "PL"})")), "none");
}

TEST_F(CalendarFileTest, older_than_and_within_feed) {
  // The limit is strict: 1 March is exactly 30 days before 31 March and not yet older, while 28
  // February is 31 days before and is. A future date has a negative age. With a limit of -1 even
  // today counts as older, since 0 is greater than -1.
  const Date today = ymd(2025, 3, 31);
  EXPECT_FALSE(older_than(ymd(2025, 3, 1), today, 30));  // 30 days ago
  EXPECT_TRUE(older_than(ymd(2025, 2, 28), today, 30));  // 31 days ago
  EXPECT_FALSE(older_than(ymd(2025, 4, 30), today, 30));  // in the future
  EXPECT_TRUE(older_than(today, today, -1));

  // Day arithmetic needs sys_days, because a calendar date cannot be moved by days directly.
  const date::sys_days t{today};
  // Both ends of the window are inclusive: the dates 400 days away stay and those 401 days away
  // go.
  const std::set<Date> set = {Date{t - date::days{401}}, Date{t - date::days{400}}, Date{t + date::days{400}},
                              Date{t + date::days{401}}};
  EXPECT_EQ(within_feed(set, today), (std::vector<Date>{Date{t - date::days{400}}, Date{t + date::days{400}}}));
  EXPECT_TRUE(within_feed({}, today).empty());
}

// ---- Edits ------------------------------------------------------------------------

class CalendarEditTest : public CalendarFileTest {
 protected:
  // The record's path inside the fixture's directory.
  std::filesystem::path file() const { return m_dir / "calendar.json"; }
  std::string bytes() const { return read_bytes(file()); }
  void put(const std::string& text) { write_bytes(file(), text); }
  // Parses the stored bytes as plain JSON rather than as a CalendarFile, so key order and dropped
  // keys stay visible to the checks.
  json::Value stored() const {
    auto v = json::parse(bytes());
    EXPECT_TRUE(v) << bytes();
    return v ? *v : json::Value();
  }
  // Files in the directory other than the record and its lock.
  std::vector<std::string> leftovers() const {
    // A temporary file left behind by a write, or a copy of a damaged record, would be listed
    // here.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.path())) {
      const auto name = e.path().filename().string();
      if (name != "calendar.json" && name != "calendar.lock") out.push_back(name);
    }
    return out;
  }
};

TEST_F(CalendarEditTest, edits_that_change_nothing_leave_the_file_alone) {
  put(R"({"holidays":"pl"})");
  EXPECT_EQ(load_file(m_dir.path()), read(R"({"holidays": "pl"})"));
  // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
  // and without a common one the list's type could not be deduced.
  const auto unchanged = {
      +[](const std::filesystem::path& d) { return remember_for_install(d, true, "DE"); },
      +[](const std::filesystem::path& d) { return remember_for_install(d, false, "DE"); },
      +[](const std::filesystem::path& d) { return remember_for_region(d, std::nullopt); },
      +[](const std::filesystem::path& d) { return remember_working_time(d, std::nullopt, std::nullopt); },
      +[](const std::filesystem::path& d) { return forget_j6(d); },
  };
  // The edits run one after another on the same file, so each must leave the bytes alone for the
  // next to start from the same record. Here the choice is already made, and there is no feed or
  // working time to remove.
  for (auto edit_fn : unchanged) {
    ASSERT_TRUE(edit_fn(m_dir.path()));
    EXPECT_EQ(bytes(), R"({"holidays":"pl"})");
  }
  // The store would write it pretty; compact bytes show it was not written.
  put(R"({"holidays":"pl","country":"PL"})");
  // Neither call changes the record: "pl" is raised to the stored "PL", and "country" with Poland
  // and no region is stored as "pl" again.
  ASSERT_TRUE(choose_country(m_dir.path(), "pl", std::nullopt));
  ASSERT_TRUE(choose(m_dir.path(), "country"));
  EXPECT_EQ(bytes(), R"({"holidays":"pl","country":"PL"})");
  // Skipped writes must leave no helper files either.
  EXPECT_TRUE(leftovers().empty());

  // An edit that changes something writes the whole record, pretty.
  ASSERT_TRUE(choose(m_dir.path(), "none"));
  // The stored country survives a switch to "none", so it is still there if the user returns to
  // "country".
  EXPECT_EQ(bytes(), "{\n  \"holidays\": \"none\",\n  \"country\": \"PL\"\n}");
}

TEST_F(CalendarEditTest, unknown_keys_survive_every_edit) {
  put(R"({"zeta": {"a": [1, 2]}, "holidays": "pl", "alpha": null,
          "public": {"country": "DE", "fetchedOn": "2025-01-10", "extra": true, "years": {}}})");
  // The edits run in sequence on one file, and later ones undo parts of earlier ones: choosing
  // "days" clears the failure stamps, and forget_j6 removes the feed together with the working
  // time. That is why none of those keys is in the list below.
  ASSERT_TRUE(choose_country(m_dir.path(), "de", "DE-BY"));
  ASSERT_TRUE(stamp_failure(m_dir.path(), dates::parse_rfc3339("2025-02-03T09:00:00Z")->instant));
  ASSERT_TRUE(remember_j6(m_dir.path(), std::vector<Date>{ymd(2025, 5, 2)}, "Team", ymd(2025, 5, 1)));
  ASSERT_TRUE(remember_working_time(m_dir.path(), 7.5, std::nullopt));
  ASSERT_TRUE(choose(m_dir.path(), "days"));
  ASSERT_TRUE(forget_j6(m_dir.path()));
  const json::Value v = stored();
  // Unknown keys come out sorted, "alpha" before "zeta", although the file had them the other way
  // round.
  EXPECT_EQ(json::keys_of(v), (std::vector<std::string>{"holidays", "country", "region", "public", "alpha", "zeta"}));
  EXPECT_EQ(v["zeta"], json::parse(R"({"a": [1, 2]})").value());
  // For an unknown key null is a value and is kept, whereas a known optional with null is left
  // out.
  EXPECT_TRUE(v["alpha"].is_null());
  // Only top-level unknown keys are carried along; an extra key inside "public" is lost on the
  // first write.
  EXPECT_FALSE(v["public"].contains("extra"));

  // Switching to France without a region removes DE-BY, but the holidays cached for Germany
  // remain.
  ASSERT_TRUE(choose_country(m_dir.path(), "FR", std::nullopt));
  ASSERT_TRUE(stamp_failure(m_dir.path(), dates::parse_rfc3339("2025-02-03T09:00:00.5Z")->instant));
  // The stamps are present this time because no later choice clears them.
  EXPECT_EQ(json::keys_of(stored()), (std::vector<std::string>{"holidays", "country", "public", "holidaysFailedOn",
                                                               "holidaysFailedAt", "alpha", "zeta"}));
}

TEST_F(CalendarEditTest, damaged_file_is_set_aside_and_the_edit_starts_fresh) {
  // The null in "days" makes the whole record unreadable, although the holiday choice and country
  // before it are fine.
  const std::string damaged = R"({"holidays": "country", "country": "DE", "days": null})";
  put(damaged);
  EXPECT_EQ(load_file(m_dir.path()), CalendarFile{});
  // This reader also treats a damaged file as having no feed and does not move it.
  EXPECT_EQ(j6_fetched_on(m_dir.path()), std::nullopt);
  EXPECT_EQ(bytes(), damaged);  // plain reads leave it alone

  // The edit copies nothing over from the damaged record: "holidays" and "country" are gone from
  // the new file and survive only in the .bad copy.
  ASSERT_TRUE(remember_working_time(m_dir.path(), 6.0, std::nullopt));
  EXPECT_EQ(read_bytes(m_dir / "calendar.json.bad"), damaged);
  EXPECT_EQ(bytes(), "{\n  \"workingTime\": {\n    \"hours\": 6.0\n  }\n}");

  // A second damaged file replaces the older copy.
  put("{\"holidays\": ");
  ASSERT_TRUE(choose(m_dir.path(), "none"));
  // There is one .bad name, so just the latest damaged bytes can be recovered.
  EXPECT_EQ(read_bytes(m_dir / "calendar.json.bad"), "{\"holidays\": ");
  EXPECT_EQ(json::dump(stored()), R"({"holidays":"none"})");

  // Reset to the default and nothing to change: the record is not written.
  put("[]");
  // The edit succeeds and yet no calendar.json remains: the damaged file was set aside, and
  // forgetting a feed the default record does not have leaves nothing to write.
  ASSERT_TRUE(forget_j6(m_dir.path()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(read_bytes(m_dir / "calendar.json.bad"), "[]");
}

TEST_F(CalendarEditTest, choose_country_validates_and_stores) {
  struct Case {
    const char* country;
    std::optional<std::string> region;
    const char* stored;  // compact JSON, or the refusal text
    bool ok;
  };
  // The country may be typed in any case and is raised to upper case, but the region must already
  // be exact: two capitals, a hyphen and one to three capitals or digits. DE-1 and DE-BAV pass,
  // DE-BAVA and DE-B- do not. A well-formed region of another country is dropped without an error.
  // The last country is two bytes long but not two ASCII letters, so a length check alone would
  // let it through.
  const Case cases[] = {
      {"de", "DE-BY", R"({"holidays":"country","country":"DE","region":"DE-BY"})", true},
      {"pl", std::nullopt, R"({"holidays":"pl","country":"PL"})", true},
      {"PL", "PL-MZ", R"({"holidays":"country","country":"PL","region":"PL-MZ"})", true},
      {"Pl", "DE-BY", R"({"holidays":"pl","country":"PL"})", true},   // region of another country: dropped
      {"fr", "DE-BY", R"({"holidays":"country","country":"FR"})", true},
      {"DE", "DE-1", R"({"holidays":"country","country":"DE","region":"DE-1"})", true},
      {"DE", "DE-BAV", R"({"holidays":"country","country":"DE","region":"DE-BAV"})", true},
      {"DE", "DE-", "unknown region code", false},
      {"DE", "DE-BAVA", "unknown region code", false},
      {"DE", "de-by", "unknown region code", false},
      {"DE", "D-BY", "unknown region code", false},
      {"DE", "DEBY", "unknown region code", false},
      {"DE", "DE-B-", "unknown region code", false},
      {"POL", std::nullopt, "unknown country code", false},
      {"P1", std::nullopt, "unknown country code", false},
      {"", std::nullopt, "unknown country code", false},
      {"\xC5\x81", std::nullopt, "unknown country code", false},
  };
  for (const auto& c : cases) {
    // A directory per case keeps an earlier region from leaking into the next result and lets a
    // refusal be checked by the absence of the file.
    qv_test::TempDir dir;
    auto r = choose_country(dir.path(), c.country, c.region);
    // Must stop the test on a mismatch, since the branches below read the file or the error that
    // the expected outcome implies.
    ASSERT_EQ(bool(r), c.ok) << c.country << " " << c.region.value_or("-");
    if (c.ok) {
      // Parsing and dumping again removes the indentation, so the expected text can stay on one
      // line.
      EXPECT_EQ(json::dump(*json::parse(read_bytes(dir / "calendar.json"))), c.stored) << c.country;
    } else {
      EXPECT_EQ(r.error().text(), c.stored) << c.country;
      // A refused code is caught before the store is touched, so no file appears.
      EXPECT_FALSE(std::filesystem::exists(dir / "calendar.json")) << c.country;
    }
  }
}

TEST_F(CalendarEditTest, choose_switches_the_source_and_clears_stamps) {
  // Shared by several cases to show which choices clear the stamps.
  const std::string stamps = R"("holidaysFailedOn": "2025-02-03", "holidaysFailedAt": "2025-02-03T09:00:00Z")";
  struct Case {
    std::string before;
    const char* choice;
    const char* after;
  };
  // Leaving "pl" for "days" writes the country PL, so the later return to "country" still finds
  // Poland. Choosing "days" or "country" clears both failure stamps, while "none" keeps them.
  // Stored days and regions outlast the switch.
  const Case cases[] = {
      {R"({"holidays": "pl"})", "country", R"({"holidays":"pl","country":"PL"})"},
      {R"({"holidays": "pl"})", "days", R"({"holidays":"days","country":"PL"})"},
      {R"({"holidays": "days", "country": "PL", "region": "PL-MZ"})", "country",
       R"({"holidays":"country","country":"PL","region":"PL-MZ"})"},
      {R"({"holidays": "none", "country": "DE", "days": ["2025-01-02"]})", "days",
       R"({"holidays":"days","days":["2025-01-02"],"country":"DE"})"},
      {"{" + stamps + "}", "none",
       R"({"holidays":"none","holidaysFailedOn":"2025-02-03","holidaysFailedAt":"2025-02-03T09:00:00Z"})"},
      {"{" + stamps + "}", "days", R"({"holidays":"days"})"},
      {"{" + stamps + "}", "country", R"({"holidays":"country"})"},
  };
  for (const auto& c : cases) {
    put(c.before);
    ASSERT_TRUE(choose(m_dir.path(), c.choice)) << c.before;
    EXPECT_EQ(json::dump(stored()), c.after) << c.before << " + " << c.choice;
  }

  put(R"({"holidays": "pl"})");
  // "pl" is a value the file may hold but not one a caller may choose; it comes about through
  // "country". Matching is exact, so "None" is refused too.
  for (const char* bad : {"pl", "None", "", "countries"}) {
    auto r = choose(m_dir.path(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ChoiceError::Kind::unknown_choice);
    EXPECT_EQ(r.error().text(), "unknown holiday choice");
    // The spaces in the text show that a refusal did not rewrite the file in the store's own
    // format.
    EXPECT_EQ(bytes(), R"({"holidays": "pl"})");
  }
}

TEST_F(CalendarEditTest, first_start_choice) {
  struct Case {
    std::optional<std::string> before;  // none: no file
    bool existed;
    std::optional<std::string> region;
    std::optional<std::string> after;  // compact JSON; none: no file
  };
  // An earlier installation gets "pl" whatever the locale says. A new one takes the locale's
  // region as its country, raised to upper case, or "none" when there is no region or it is no
  // two-letter code, as with "419". Poland is stored here as "country", not in the short form that
  // choose_country uses. A file that already has a choice keeps it.
  const Case cases[] = {
      {std::nullopt, true, "DE", R"({"holidays":"pl"})"},
      {std::nullopt, false, "de", R"({"holidays":"country","country":"DE"})"},
      {std::nullopt, false, "PL", R"({"holidays":"country","country":"PL"})"},
      {std::nullopt, false, std::nullopt, R"({"holidays":"none"})"},
      {std::nullopt, false, "419", R"({"holidays":"none"})"},
      {R"({"country": "FR"})", false, std::nullopt, R"({"holidays":"none","country":"FR"})"},
      {R"({"holidays": "days"})", false, "DE", R"({"holidays":"days"})"},
      {R"({"holidays": "none"})", true, "PL", R"({"holidays":"none"})"},
  };
  for (const auto& c : cases) {
    qv_test::TempDir dir;
    if (c.before) write_bytes(dir / "calendar.json", *c.before);
    ASSERT_TRUE(remember_for_install(dir.path(), c.existed, c.region));
    EXPECT_EQ(json::dump(*json::parse(read_bytes(dir / "calendar.json"))), *c.after)
        << c.before.value_or("-") << " " << c.existed << " " << c.region.value_or("-");
  }
}

TEST_F(CalendarEditTest, working_time_and_failure_stamps) {
  ASSERT_TRUE(remember_working_time(m_dir.path(), 7.5, std::nullopt));
  EXPECT_EQ(json::dump(stored()), R"({"workingTime":{"hours":7.5}})");
  // Each call replaces both values: storing the start time alone removes the 7.5 hours from
  // before.
  ASSERT_TRUE(remember_working_time(m_dir.path(), std::nullopt, "2000-01-01T08:30:00.000+01:00"));
  EXPECT_EQ(json::dump(stored()), R"({"workingTime":{"from":"2000-01-01T08:30:00.000+01:00"}})");
  ASSERT_TRUE(remember_working_time(m_dir.path(), std::nullopt, std::nullopt));
  // With neither value the whole "workingTime" object goes, not just its contents.
  EXPECT_EQ(json::dump(stored()), "{}");

  // 23:30 UTC is already the next day in Warsaw.
  ASSERT_TRUE(stamp_failure(m_dir.path(), dates::parse_rfc3339("2025-02-03T23:30:00.250+00:00")->instant));
  // The day is local and the instant stays in UTC, so the two fields name different dates: 23:30
  // UTC is 00:30 on 4 February in Warsaw's winter time.
  EXPECT_EQ(json::dump(stored()), R"({"holidaysFailedOn":"2025-02-04","holidaysFailedAt":"2025-02-03T23:30:00.250Z"})");
}

TEST_F(CalendarEditTest, tracker_feed_is_stored_and_forgotten) {
  EXPECT_EQ(j6_fetched_on(m_dir.path()), std::nullopt);
  // A failed first attempt: no days yet, only the day of the attempt.
  ASSERT_TRUE(remember_j6(m_dir.path(), std::nullopt, std::nullopt, ymd(2025, 5, 1)));
  EXPECT_EQ(json::dump(stored()), R"({"j6":{"days":[],"fetchedOn":"2025-05-01"}})");
  // The day of the attempt can be read back even though no days were received, so a failed attempt
  // is remembered too.
  EXPECT_EQ(j6_fetched_on(m_dir.path()), ymd(2025, 5, 1));

  ASSERT_TRUE(remember_j6(m_dir.path(), std::vector<Date>{ymd(2025, 5, 2), ymd(2025, 5, 2), ymd(2025, 4, 30)},
                          "Team PL", ymd(2025, 5, 2)));
  // The list is stored as received, neither sorted nor freed of repeats.
  EXPECT_EQ(json::dump(stored()),
            R"({"j6":{"days":["2025-05-02","2025-05-02","2025-04-30"],"name":"Team PL","fetchedOn":"2025-05-02"}})");
  // A failed fetch keeps days and name; only the day moves.
  ASSERT_TRUE(remember_j6(m_dir.path(), std::nullopt, std::nullopt, ymd(2025, 5, 3)));
  EXPECT_EQ(json::dump(stored()),
            R"({"j6":{"days":["2025-05-02","2025-05-02","2025-04-30"],"name":"Team PL","fetchedOn":"2025-05-03"}})");
  // An answer without events empties the days; the name stays.
  ASSERT_TRUE(remember_j6(m_dir.path(), std::vector<Date>{}, std::nullopt, ymd(2025, 5, 4)));
  // An empty list and a missing one mean different things: the empty list replaces the stored
  // days, while nullopt in the step before left them alone.
  EXPECT_EQ(json::dump(stored()), R"({"j6":{"days":[],"name":"Team PL","fetchedOn":"2025-05-04"}})");
  EXPECT_EQ(j6_days(load_file(m_dir.path())), nullptr);

  // Sets working time and country first, so the next edit can show which of them goes with the
  // feed.
  ASSERT_TRUE(remember_working_time(m_dir.path(), 8.0, "08:00"));
  ASSERT_TRUE(choose_country(m_dir.path(), "DE", "DE-BY"));
  ASSERT_TRUE(forget_j6(m_dir.path()));
  // Forgetting the feed also removes the working time, but the user's choice of country and region
  // stays.
  EXPECT_EQ(json::dump(stored()), R"({"holidays":"country","country":"DE","region":"DE-BY"})");
  EXPECT_EQ(j6_fetched_on(m_dir.path()), std::nullopt);
}

TEST_F(CalendarEditTest, choose_country_in_force_stores_the_choice_with_its_country) {
  const std::string stamps = R"("holidaysFailedOn": "2025-02-03", "holidaysFailedAt": "2025-02-03T09:00:00Z")";
  struct Case {
    std::string before;
    std::optional<std::string> locale;
    const char* after;  // compact JSON, or the refusal text
    bool ok;
  };
  // The stored choice and country come before the locale: "pl" stays Poland under a German locale,
  // and a stored "de" wins over FR. The locale's country fills in when none is stored, and then a
  // stored region is dropped, even DE-BY under DE. With neither, the choice is stored without a
  // country. A malformed stored code is refused instead of being replaced by the locale's.
  const Case cases[] = {
      {R"({"holidays": "none"})", "de", R"({"holidays":"country","country":"DE"})", true},
      {R"({"holidays": "none", "region": "DE-BY"})", "DE", R"({"holidays":"country","country":"DE"})", true},
      {R"({"holidays": "pl"})", "DE", R"({"holidays":"pl","country":"PL"})", true},
      {R"({"holidays": "days", "country": "de", "region": "DE-BY"})", "FR",
       R"({"holidays":"country","country":"DE","region":"DE-BY"})", true},
      {R"({"holidays": "none", "country": "FR", "region": "DE-BY"})", std::nullopt,
       R"({"holidays":"country","country":"FR"})", true},
      {"{" + stamps + "}", std::nullopt, R"({"holidays":"country"})", true},
      {R"({"holidays": "none", "country": "DEU"})", "DE", "unknown country code", false},
      {R"({"holidays": "none", "country": "DE", "region": "de-by"})", "DE", "unknown region code", false},
  };
  for (const auto& c : cases) {
    put(c.before);
    auto r = choose_country_in_force(m_dir.path(), c.locale);
    ASSERT_EQ(bool(r), c.ok) << c.before;
    if (c.ok) {
      EXPECT_EQ(json::dump(stored()), c.after) << c.before;
    } else {
      EXPECT_EQ(r.error().text(), c.after) << c.before;
      // A refusal leaves the record exactly as it was, including the code that caused it.
      EXPECT_EQ(bytes(), c.before);
    }
  }
}

TEST_F(CalendarEditTest, store_failures_are_returned) {
  // The directory is a regular file: nothing can be locked or written.
  const auto blocked = m_dir / "blocked";
  // A path below a regular file cannot be created, so this fails without relying on file
  // permissions.
  write_bytes(blocked, "x");
  EXPECT_FALSE(remember_working_time(blocked, 7.0, std::nullopt));
  EXPECT_FALSE(remember_j6(blocked, std::nullopt, std::nullopt, ymd(2025, 5, 1)));
  auto r = choose(blocked, "none");
  ASSERT_FALSE(r);
  // The kind tells a failed store apart from a refused choice, which leaves through the same error
  // type.
  EXPECT_EQ(r.error().kind, ChoiceError::Kind::io);
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_EQ(read_bytes(blocked), "x");

  // A record file that is a directory is a read error, never reset.
  std::filesystem::create_directory(file());
  // Being unreadable is not the same as being damaged: resetting is meant for bytes that were read
  // and did not parse. Here nothing could be read, so the edit fails, the directory stays and no
  // .bad copy appears.
  EXPECT_FALSE(choose_country(m_dir.path(), "DE", std::nullopt));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "calendar.json.bad"));
}

}  // namespace
}  // namespace qv_core::calendar
