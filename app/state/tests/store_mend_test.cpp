// A wrong value under the reminder settings or the time state resets that
// value alone when the store loads, so the next save keeps the user's other
// settings and tickets; the settings command still refuses it.
#include <gtest/gtest.h>

#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "state/store.hpp"

namespace {

using namespace qv_tray_lib::store;
namespace fs = std::filesystem;

// The rest of the store that must survive.
const std::string k_rest = R"("pollMinutes": 10, "notifications": false)";

// Both arguments go into the text as they are, so a case can pass a value of the wrong type as
// long as it is JSON. With "null" and "7" the result is {"settings": {"pollMinutes": 10,
// "notifications": false, "reminders": null}, "time": 7, "baseline_done": true}.
std::string store_with(const std::string& reminders, const std::string& time) {
  return R"({"settings": {)" + k_rest + R"(, "reminders": )" + reminders + R"(}, "time": )" + time +
         R"(, "baseline_done": true})";
}

TEST(StoreMend, a_wrong_reminder_or_time_value_resets_only_itself) {
  // Reads without a reset, so in the reminder cases the one warning can only come from the
  // reminders.
  const std::string good_time =
      R"({"sent": {"gaps": "2026-03-02", "endOfDay": null}, "earlier": [], "today": [{"day": "2026-03-02", "logged": 6, "missing": 2}]})";
  struct Case {
    const char* label;
    std::string text;
    const char* logged;  // the reset the warning names
    std::function<void(const StoreData&)> check;
  };
  // Each text holds one wrong value, and the logged path shows how far its reset reaches: one
  // field where the neighbours still read, the whole member where it is null or not an object, the
  // whole list where an entry lacks a field.
  const Case cases[] = {
      {"times not a list", store_with(R"({"on": false, "times": "17:00"})", good_time), "settings.reminders.times",
       [](const StoreData& s) {
         // False is not the default, so it proves that the value beside the bad list was kept.
         EXPECT_FALSE(s.settings.reminders.on);
         EXPECT_EQ(s.settings.reminders.times, std::vector<std::string>{"16:30"});
       }},
      {"on as text", store_with(R"({"on": "yes", "times": ["08:00"]})", good_time), "settings.reminders.on",
       [](const StoreData& s) {
         EXPECT_TRUE(s.settings.reminders.on);
         EXPECT_EQ(s.settings.reminders.times, std::vector<std::string>{"08:00"});
       }},
      {"reminders null", store_with("null", good_time), "settings.reminders",
       [](const StoreData& s) { EXPECT_EQ(s.settings.reminders, qv_core::reminders::ReminderSettings{}); }},
      {"end of day neither moment nor date", store_with("{}", R"({"sent": {"gaps": "2026-03-02", "endOfDay": "later"}})"),
       "time.sent.endOfDay", [](const StoreData& s) {
         EXPECT_EQ(s.time.sent.gaps, qv_core::dates::parse_date("2026-03-02"));
         EXPECT_FALSE(s.time.sent.end_of_day);
       }},
      {"short day without missing", store_with("{}", R"({"earlier": [{"day": "2026-03-02", "logged": 6}], "today": []})"),
       "time.earlier", [](const StoreData& s) { EXPECT_TRUE(s.time.earlier.empty()); }},
      {"time not an object", store_with("{}", "7"), "time",
       [](const StoreData& s) { EXPECT_EQ(s.time, qv_tray_lib::remind::TimeCheck{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qv_test::TempDir dir;
    const fs::path path = dir / "store.json";
    qv_test::write_text(path, c.text);
    qv_test::LogCapture log;
    const StoreData s = load(path);
    // These three differ from the defaults 3, true and false, so a reset of the whole store would
    // fail here.
    EXPECT_EQ(s.settings.poll_minutes, 10u);
    EXPECT_FALSE(s.settings.notifications);
    EXPECT_TRUE(s.baseline_done);
    c.check(s);
    // A reset value is not damage, so no copy is set aside.
    EXPECT_FALSE(fs::exists(dir / "store.json.bad"));
    const std::string text = log.text();
    EXPECT_NE(text.find(std::string("warning qv_tray_lib::store: reading store: reset to the default: ") + c.logged),
              std::string::npos)
        << text;
    // The first newline must be the last character. An empty log would pass too, because npos
    // equals 0 - 1 in size_t; the search above rules that out.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one line

    // the next save keeps the rest, and the file then reads without a reset
    ASSERT_TRUE(save(path, s));
    // Created after the save, so the empty text below speaks for the second load alone.
    qv_test::LogCapture again;
    EXPECT_EQ(load(path), s);
    EXPECT_EQ(again.text(), "");
  }
}

TEST(StoreMend, the_settings_command_still_refuses_a_wrong_reminder_value) {
  auto parsed = qv_core::json::parse(R"({"pollMinutes": 5, "reminders": {"times": "17:00"}})");
  ASSERT_TRUE(parsed);
  // The strict reader fails as a whole on one wrong value, so the valid interval of 5 is not
  // handed back either.
  auto settings = Settings::from_json(*parsed);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message, R"(invalid type: string "17:00", expected a sequence)");
}

}  // namespace
