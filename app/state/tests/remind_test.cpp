/*
 * Checks how TimeCheck is read from and written to JSON: missing keys take their defaults, and
 * null or incomplete values are refused.
 */
#include "state/remind.hpp"

#include <gtest/gtest.h>

namespace {

using qv_tray_lib::remind::TimeCheck;
namespace json = qv_core::json;

TEST(TimeCheck, empty_object_is_the_default_and_writes_every_key) {
  auto r = json::read_text<TimeCheck>("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, TimeCheck{});
  EXPECT_EQ(json::dump(r->to_json()), R"({"sent":{"gaps":null,"endOfDay":null},"earlier":[],"today":[]})");
}

TEST(TimeCheck, round_trips_and_rejects_null_keys) {
  // Already in the writer's own form, with its key order, no spaces and 4.0 for whole hours, so
  // the dump can be compared as text.
  const char* full =
      R"({"sent":{"gaps":"2024-05-06","endOfDay":"2024-05-07T16:30:00.250"},)"
      R"("earlier":[{"day":"2024-05-06","logged":4.0,"missing":4.0}],"today":[{"day":"2024-05-07","logged":7.5,"missing":0.5}]})";
  auto r = json::read_text<TimeCheck>(full);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json::dump(r->to_json()), full);
  // A key may be absent but not null, and a day entry needs more than its date.
  for (const char* text : {R"({"sent": null})", R"({"earlier": null})", R"({"today": null})",
                           R"({"today": [{"day": "2024-05-07"}]})"}) {
    EXPECT_FALSE(json::read_text<TimeCheck>(text)) << text;
  }
}

}  // namespace
