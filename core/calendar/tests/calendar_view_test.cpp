/*
 * Checks the summary that view() builds from a calendar.json, a locale region and a given day, by
 * comparing its JSON form. Each case writes its file into a new directory, calls view() and
 * compares the result with a set of empty values on which the case's own changes are laid. A last
 * test compares the written text, which fixes the order of the keys.
 */
#include "calendar/calendar_view.hpp"

#include <gtest/gtest.h>

#include "calendar/tests/calendar_fakes.hpp"

namespace qv_core::calendar {
namespace {

using qv_test::ymd;

// Every key at its empty value; cases list only what differs.
json::Value expected(const json::Value& changes) {
  json::Value out = json::parse(R"({"choice": "none", "source": null, "count": 0, "last": null, "j6Active": false,
    "j6Name": null, "country": null, "region": null, "regions": [], "publicCount": 0, "publicStatus": null,
    "icsUrl": null})")
                        .value();
  // The changes overwrite the empty values key by key, so {"choice": "days"} leaves the other
  // eleven as they were. Each case thereby also checks that nothing it does not mention has been
  // filled in.
  for (const auto& [key, value] : changes.items()) out[key] = value;
  return out;
}

// Public holidays of DE for 2024 to 2026: two nationwide days a year, one for
// DE-BY and DE-BW, one for DE-BE.
const char* const k_de_cache = R"("public": {"country": "DE", "fetchedOn": "2025-05-20", "years": {
    "2024": [{"date": "2024-01-01"}, {"date": "2024-01-06", "counties": ["DE-BY", "DE-BW"]}],
    "2025": [{"date": "2025-01-01"}, {"date": "2025-10-03"}, {"date": "2025-01-06", "counties": ["DE-BY", "DE-BW"]},
             {"date": "2025-03-08", "counties": ["DE-BE"]}, {"date": "2025-06-07", "counties": []}],
    "2026": [{"date": "2026-01-01"}]}})";

// With today fixed at 1 June 2025, publicCount covers 2025 only. For DE-BY it is 3: 1 January, 3
// October and 6 January. Without a region it is 2, and the entry with an empty county list counts
// in neither. The regions are gathered from the entries, sorted and listed once each.
TEST(CalendarView, views_of_stored_choices) {
  struct Case {
    const char* name;
    std::string file;  // "" for no file
    std::optional<std::string> region;
    // Holds JSON text with the keys that differ from the empty view; it is parsed only when the
    // case is compared.
    std::string changes;
  };
  // The status is "ready" only if the stored data is for the chosen country and includes today's
  // year; otherwise it is "pending", or "unsupported" if the data says so. Poland counts 12 days
  // from the built-in rules while still pending. A stored day set keeps its count and last day
  // even when the choice is "none", and a feed without days counts as no feed.
  const Case cases[] = {
      {"no file, no locale region", "", std::nullopt, "{}"},
      {"no file, a locale country", "", "de",
       R"({"choice": "country", "country": "DE", "publicStatus": "pending"})"},
      {"no file, a locale region that is no country", "", "419", "{}"},
      {"damaged file", R"({"days": null})", std::nullopt, "{}"},
      {"the Polish choice counts the built-in holidays", R"({"holidays": "pl"})", std::nullopt,
       R"({"choice": "country", "country": "PL", "publicCount": 12, "publicStatus": "pending"})"},
      {"country without a country", R"({"holidays": "country"})", std::nullopt,
       R"({"choice": "country", "publicStatus": "pending"})"},
      {"country without a country uses the locale", R"({"holidays": "country"})", "AT",
       R"({"choice": "country", "country": "AT", "publicStatus": "pending"})"},
      {"a day set after switching to none",
       R"({"holidays": "none", "days": ["2025-01-02", "2025-12-24"], "source": "example.com",
          "icsUrl": "https://example.com/cal.ics"})",
       std::nullopt,
       R"({"source": "example.com", "count": 2, "last": "2025-12-24", "icsUrl": "https://example.com/cal.ics"})"},
      {"the day set in force", R"({"holidays": "days", "days": ["2025-01-02"], "source": ""})", std::nullopt,
       R"({"choice": "days", "source": "", "count": 1, "last": "2025-01-02"})"},
      {"days chosen without days", R"({"holidays": "days"})", std::nullopt, R"({"choice": "days"})"},
      {"cached country with a region",
       std::string(R"({"holidays": "country", "country": "DE", "region": "DE-BY", )") + k_de_cache + "}", std::nullopt,
       R"({"choice": "country", "country": "DE", "region": "DE-BY", "regions": ["DE-BE", "DE-BW", "DE-BY"],
           "publicCount": 3, "publicStatus": "ready"})"},
      {"cached country without a region",
       std::string(R"({"holidays": "country", "country": "DE", )") + k_de_cache + "}", std::nullopt,
       R"({"choice": "country", "country": "DE", "regions": ["DE-BE", "DE-BW", "DE-BY"], "publicCount": 2,
           "publicStatus": "ready"})"},
      {"cache without today's year",
       R"({"holidays": "country", "country": "DE", "public": {"country": "DE", "fetchedOn": "2024-05-20",
           "years": {"2024": [{"date": "2024-01-01"}]}}})",
       std::nullopt, R"({"choice": "country", "country": "DE", "publicStatus": "pending"})"},
      {"cache without years",
       R"({"holidays": "country", "country": "DE", "public": {"country": "DE", "fetchedOn": "2025-05-20"}})",
       std::nullopt, R"({"choice": "country", "country": "DE", "publicStatus": "pending"})"},
      {"unsupported country",
       R"({"holidays": "country", "country": "XK", "public": {"country": "XK", "fetchedOn": "2025-05-20",
           "unsupported": true}})",
       std::nullopt, R"({"choice": "country", "country": "XK", "publicStatus": "unsupported"})"},
      {"cache of another country", std::string(R"({"holidays": "country", "country": "AT", )") + k_de_cache + "}",
       std::nullopt, R"({"choice": "country", "country": "AT", "publicStatus": "pending"})"},
      {"tracker feed with days",
       R"({"holidays": "none", "j6": {"days": ["2025-05-02"], "name": "Kalendarz PL", "fetchedOn": "2025-06-01"}})",
       std::nullopt, R"({"j6Active": true, "j6Name": "Kalendarz PL"})"},
      {"tracker feed without days", R"({"holidays": "none", "j6": {"days": [], "name": "Kalendarz PL"}})",
       std::nullopt, "{}"},
  };
  for (const auto& c : cases) {
    qv_test::TempDir dir;
    // An empty text writes no file at all, so these cases test a missing calendar.json and not an
    // empty one.
    if (!c.file.empty()) qv_test::put_calendar(dir.path(), c.file);
    // The day is passed in rather than taken from the clock, so the counts and the status do not
    // change as time goes by.
    const CalendarView v = view(dir.path(), c.region, ymd(2025, 6, 1));
    EXPECT_EQ(v.to_json(), expected(json::parse(c.changes).value())) << c.name;
  }
}

TEST(CalendarView, keys_are_written_in_order) {
  qv_test::TempDir dir;
  // Compares the dumped text and not the values, so a moved key, a left-out null or an added space
  // makes it fail. The directory is empty and there is no region, so each key shows its empty
  // value.
  EXPECT_EQ(json::dump(view(dir.path(), std::nullopt, ymd(2025, 6, 1)).to_json()),
            R"({"choice":"none","source":null,"count":0,"last":null,"j6Active":false,"j6Name":null,"country":null,)"
            R"("region":null,"regions":[],"publicCount":0,"publicStatus":null,"icsUrl":null})");
}

}  // namespace
}  // namespace qv_core::calendar
