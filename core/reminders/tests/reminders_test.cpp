/*
 * Checks how the reminder settings, the record of sent reminders and the short day are read from
 * JSON and written back. Text goes in through json::read_text, the value is compared, and to_json
 * gives the form that is stored. The settings reader forgives bad contents but not bad types: a
 * string that is no time is dropped, while a wrong JSON type or a repeated key fails the whole
 * read. Several tests compare exact error messages, so a change of wording in the readers shows up
 * here.
 */
#include "reminders/reminders.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qv_core;
using reminders::ReminderSettings;
using reminders::Sent;
using reminders::ShortDay;

// A text that does not read is recorded as a failure, and the test goes on with default settings
// instead of stopping.
ReminderSettings settings(std::string_view text) {
  auto r = json::read_text<ReminderSettings>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r.value_or(ReminderSettings{});
}

// In the first case "noon" is dropped, the second 18:00 counts once, and 23:59 is the fifth time
// and falls off. The older "at" key is merged into the list, and a null there is accepted. 16:30
// is filled in when no time is left, so {"at": "17:00"} gives 17:00 alone. "9:05" is accepted and
// padded to "09:05", but "16:30:00" is not a time here.
TEST(Reminders, stored_times_are_parsed_sorted_deduplicated_and_cut_to_four) {
  struct Case {
    const char* stored;
    bool on;
    std::vector<std::string> times;
  };
  const Case cases[] = {
      {R"({"on": true, "times": ["18:00", "08:15", "18:00", "noon", "12:00", "07:45", "23:59"]})", true,
       {"07:45", "08:15", "12:00", "18:00"}},
      {R"({"on": false, "times": []})", false, {"16:30"}},
      {R"({"at": "17:00"})", true, {"17:00"}},
      {R"({"times": ["16:30"], "at": "08:00"})", true, {"08:00", "16:30"}},
      {R"({"times": ["16:30"], "at": "16:30"})", true, {"16:30"}},
      {R"({"times": ["08:00", "16:30", "08:00", "later"]})", true, {"08:00", "16:30"}},
      {R"({"times": ["25:00", "16:30:00", "12:60", "", "9:05"], "at": null})", true, {"09:05"}},
      {R"({})", true, {"16:30"}},
  };
  for (const auto& c : cases) {
    const auto s = settings(c.stored);
    EXPECT_EQ(s.on, c.on) << c.stored;
    EXPECT_EQ(s.times, c.times) << c.stored;
  }
}

// A value read from "at" is written under "times", so one read and write moves old settings to the
// present form.
TEST(Reminders, settings_are_written_without_the_older_key) {
  EXPECT_EQ(json::dump(settings(R"({"at": "17:00"})").to_json()), R"({"on":true,"times":["17:00"]})");
  EXPECT_EQ(json::dump(ReminderSettings{}.to_json()), R"({"on":true,"times":["16:30"]})");
}

// A null is refused for "on", unlike for "at" above. An entry of the wrong type inside "times"
// fails the read, whereas a string that is no time is merely dropped.
TEST(Reminders, wrongly_typed_settings_do_not_read) {
  for (const char* text : {R"({"on": "yes"})", R"({"times": "16:30"})", R"({"times": [1630]})", R"({"at": 17})",
                           R"({"on": null})", R"({"on": true, "on": false})", R"([])"}) {
    EXPECT_FALSE(json::read_text<ReminderSettings>(text)) << text;
  }
  auto dup = json::read_text<ReminderSettings>(R"({"times": [], "times": []})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `times`");
}

// A bare date is read as the last second of that day. Since reminder times are whole minutes,
// 23:59 at the latest, such a record covers each time of its day.
TEST(Reminders, end_of_day_takes_a_moment_or_a_whole_day) {
  auto whole = json::read_text<Sent>(R"({"gaps": "2024-05-06", "endOfDay": "2024-05-06"})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(json::dump(whole->to_json()), R"({"gaps":"2024-05-06","endOfDay":"2024-05-06T23:59:59"})");

  // The fraction is written with three, six or nine digits, whichever is the shortest that loses
  // nothing, and a zero fraction disappears.
  const std::pair<const char*, const char*> moments[] = {
      {"2024-05-06T16:30:00", "2024-05-06T16:30:00"},
      {"2024-05-06T16:30:00.5", "2024-05-06T16:30:00.500"},
      {"2024-05-06T16:30:00.000123", "2024-05-06T16:30:00.000123"},
      {"2024-05-06T16:30:00.123456789", "2024-05-06T16:30:00.123456789"},
      {"2024-05-06T16:30:00.000", "2024-05-06T16:30:00"},
  };
  for (const auto& [in, out] : moments) {
    auto t = reminders::parse_local_time(in);
    ASSERT_TRUE(t) << in;
    EXPECT_EQ(reminders::format_local_time(*t), out);
  }

  // A time without seconds is refused as well, and the three failures share one message because
  // neither form, moment nor day, fits.
  for (const char* text : {R"({"endOfDay": "later"})", R"({"endOfDay": 5})", R"({"endOfDay": "2024-05-06T16:30"})"}) {
    auto r = json::read_text<Sent>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum Stored");
  }
  // A null and an absent key both mean "not sent yet". A date given as text still needs two-digit
  // months and days.
  auto empty = json::read_text<Sent>(R"({"gaps": null})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Sent{});
  EXPECT_FALSE(json::read_text<Sent>(R"({"gaps": "2024-5-6"})"));
}

TEST(Reminders, short_days_compare_by_value) {
  auto day = json::read_text<ShortDay>(R"({"day": "2024-05-06", "logged": 7.5, "missing": 0.5})");
  ASSERT_TRUE(day);
  EXPECT_EQ(json::dump(day->to_json()), R"({"day":"2024-05-06","logged":7.5,"missing":0.5})");
  EXPECT_EQ(json::read_text<ShortDay>(json::dump(day->to_json())).value(), *day);
  ShortDay other = *day;
  other.missing = 0.49;
  EXPECT_NE(other, *day);
  // The number has no default: a short day without it is an error and is not read as 0 missing.
  auto missing = json::read_text<ShortDay>(R"({"day": "2024-05-06", "logged": 7.5})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `missing`");
}

}  // namespace
