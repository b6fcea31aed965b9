/*
 * Checks how a partial ticket change is written and read back, above all its three-state fields:
 * absent (key left out), cleared (an empty text) or set (the value). A change has a file form in
 * record order and a request body in byte order, and one reader must take both back to an equal
 * change. Values picked in the window follow another rule, tested through picked: there null
 * clears and an empty text is an error.
 */
#include "model/issue_change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/tests/read_cases.hpp"

namespace qv_core::model {
namespace {

using Id = std::uint64_t;

dates::Date day(int y, unsigned m, unsigned d) { return date::year{y} / date::month{m} / date::day{d}; }

// The outer optional says whether the field is part of the change, the inner one whether it has a
// value.
template <class T>
ThreeState<T> cleared() {
  // in_place builds the outer optional around an empty inner one; a plain nullopt would mean
  // absent instead of cleared.
  return ThreeState<T>{std::in_place};
}
// Ids need the type spelled out, as in set_to<Id>(6), since a bare 6 would be deduced as int.
template <class T>
ThreeState<T> set_to(T value) {
  return ThreeState<T>{std::in_place, std::move(value)};
}

std::string file_form(const IssueChange& c) { return json::dump(c.to_json()); }
std::string body_form(const IssueChange& c) { return json::dump(c.to_body()); }

std::expected<IssueChange, json::Error> read(const std::string& text) {
  return json::read_text<IssueChange>(text);
}

// Each row touches one field, so key order plays no part and both forms must give the same text.
// Id 0 is a set value and differs from cleared. An empty subject is written as an empty text too,
// but subject has no cleared state, so there it is simply the new value. An empty upload list
// leaves no key.
TEST(IssueChangeWrite, three_state_fields_in_both_forms) {
  struct Case {
    const char* what;
    std::function<void(IssueChange&)> set;
    const char* written;  // both forms, one key each
  };
  const Case cases[] = {
      {"absent", [](IssueChange&) {}, "{}"},
      {"assignee cleared", [](IssueChange& c) { c.assigned_to_id.emplace(); }, R"({"assigned_to_id":""})"},
      {"assignee set", [](IssueChange& c) { c.assigned_to_id = set_to<Id>(6); }, R"({"assigned_to_id":6})"},
      {"assignee set to 0", [](IssueChange& c) { c.assigned_to_id = set_to<Id>(0); }, R"({"assigned_to_id":0})"},
      {"sprint cleared", [](IssueChange& c) { c.easy_sprint_id.emplace(); }, R"({"easy_sprint_id":""})"},
      {"sprint set", [](IssueChange& c) { c.easy_sprint_id = set_to<Id>(3); }, R"({"easy_sprint_id":3})"},
      {"points cleared", [](IssueChange& c) { c.easy_story_points.emplace(); }, R"({"easy_story_points":""})"},
      {"points 3.0", [](IssueChange& c) { c.easy_story_points = set_to(3.0); }, R"({"easy_story_points":3})"},
      {"points 2.5", [](IssueChange& c) { c.easy_story_points = set_to(2.5); }, R"({"easy_story_points":2.5})"},
      {"parent cleared", [](IssueChange& c) { c.parent_issue_id.emplace(); }, R"({"parent_issue_id":""})"},
      {"parent set", [](IssueChange& c) { c.parent_issue_id = set_to<Id>(40); }, R"({"parent_issue_id":40})"},
      {"due cleared", [](IssueChange& c) { c.due_date.emplace(); }, R"({"due_date":""})"},
      {"due set", [](IssueChange& c) { c.due_date = set_to(day(2025, 3, 1)); }, R"({"due_date":"2025-03-01"})"},
      {"hours cleared", [](IssueChange& c) { c.estimated_hours.emplace(); }, R"({"estimated_hours":""})"},
      {"hours 0.25", [](IssueChange& c) { c.estimated_hours = set_to(0.25); }, R"({"estimated_hours":0.25})"},
      {"hours 8.0", [](IssueChange& c) { c.estimated_hours = set_to(8.0); }, R"({"estimated_hours":8})"},
      {"notes only", [](IssueChange& c) { c.notes = "Done, thanks"; }, R"({"notes":"Done, thanks"})"},
      {"empty subject", [](IssueChange& c) { c.subject = ""; }, R"({"subject":""})"},
      {"empty uploads", [](IssueChange& c) { c.uploads.clear(); }, "{}"},
  };
  for (const auto& c : cases) {
    // A fresh change for each row, so nothing carries over from the row before.
    IssueChange change;
    c.set(change);
    EXPECT_EQ(file_form(change), c.written) << c.what;
    EXPECT_EQ(body_form(change), c.written) << c.what;
    // Reading the text back must restore the same state: "" gives cleared again, and 3 gives the
    // double 3.0.
    auto back = read(c.written);
    ASSERT_TRUE(back) << c.what << " -> " << back.error().message;
    EXPECT_EQ(*back, change) << c.what;
  }
}

// These two fields are chosen because their order flips: story points come before the due date in
// the record but after it in byte order.
TEST(IssueChangeWrite, file_form_in_record_order_body_in_byte_order) {
  IssueChange c;
  // emplace() without arguments makes the outer optional hold an empty inner one, which is the
  // cleared state.
  c.due_date.emplace();
  c.easy_story_points = set_to(3.0);
  EXPECT_EQ(file_form(c), R"({"easy_story_points":3,"due_date":""})");
  EXPECT_EQ(body_form(c), R"({"due_date":"","easy_story_points":3})");
  EXPECT_EQ(json::dump_pretty(c.to_json()), "{\n  \"easy_story_points\": 3,\n  \"due_date\": \"\"\n}");
}

// Fills the thirteen keys that the order test lists. A field added to the change belongs here and
// in both of those lists, or the order and round-trip tests do not cover it.
IssueChange every_field() {
  IssueChange c;
  c.subject = "s";
  c.status_id = 2;
  c.project_id = 1;
  c.assigned_to_id = set_to<Id>(6);
  c.priority_id = 4;
  c.author_id = 5;
  c.notes = "n";
  // One upload with a content type and one without, so both the written and the left-out key are
  // seen.
  c.uploads = {{"t1", "a.png", "image/png"}, {"t2", "b.txt", std::nullopt}};
  c.easy_sprint_id = set_to<Id>(3);
  c.easy_story_points = set_to(2.5);
  c.parent_issue_id = set_to<Id>(40);
  c.due_date = set_to(day(2025, 3, 1));
  c.estimated_hours = set_to(8.0);
  return c;
}

TEST(IssueChangeWrite, every_key_in_each_forms_order) {
  const IssueChange c = every_field();
  EXPECT_EQ(json::keys_of(c.to_json()),
            (std::vector<std::string>{"subject", "status_id", "project_id", "assigned_to_id", "priority_id",
                                      "author_id", "notes", "uploads", "easy_sprint_id", "easy_story_points",
                                      "parent_issue_id", "due_date", "estimated_hours"}));
  const json::Value body = c.to_body();
  EXPECT_EQ(json::keys_of(body),
            (std::vector<std::string>{"assigned_to_id", "author_id", "due_date", "easy_sprint_id",
                                      "easy_story_points", "estimated_hours", "notes", "parent_issue_id",
                                      "priority_id", "project_id", "status_id", "subject", "uploads"}));
  // Plain and sorted writing give the same text, so the body is in byte order by insertion and
  // does not depend on a sorting writer.
  EXPECT_EQ(json::dump(body), json::dump_sorted(body));
  // The nested uploads switch form together with the change: the body uses the request form of an
  // upload, the file its record form.
  EXPECT_EQ(json::dump(body["uploads"]),
            R"([{"content_type":"image/png","filename":"a.png","token":"t1"},{"filename":"b.txt","token":"t2"}])");
  EXPECT_EQ(json::dump(c.to_json()["uploads"]),
            R"([{"token":"t1","filename":"a.png","content_type":"image/png"},{"token":"t2","filename":"b.txt"}])");
}

// A change without any field is still a valid object and is wrapped as an empty "issue", not as
// null.
TEST(IssueChangeWrite, default_change_is_the_empty_object) {
  EXPECT_EQ(IssueChange{}, IssueChange{});
  EXPECT_EQ(file_form(IssueChange{}), "{}");
  EXPECT_EQ(json::dump_sorted(json::Value{{"issue", IssueChange{}.to_body()}}), R"({"issue":{}})");
}

TEST(IssueChangeWrite, every_state_combination_reads_back_equal) {
  const IssueChange full = every_field();
  // Each of the six three-state fields absent, cleared or set: 3^6 changes.
  for (int mask = 0; mask < 729; ++mask) {
    IssueChange c = full;
    int m = mask;
    // Takes the lowest base-3 digit of m as the state of one field and moves on to the next digit.
    // Mask 5 is 2 + 1*3, so the assignee keeps its value, the sprint is cleared and the other
    // four, with digit 0, are absent. State 2 needs no code because c starts as a copy with every
    // field set.
    const auto pick = [&m](auto& field) {
      const int state = m % 3;
      m /= 3;
      if (state == 0) field.reset();
      if (state == 1) field.emplace();
    };
    // The order of these calls fixes which digit belongs to which field; each field must be picked
    // exactly once for all combinations to occur.
    pick(c.assigned_to_id);
    pick(c.easy_sprint_id);
    pick(c.easy_story_points);
    pick(c.parent_issue_id);
    pick(c.due_date);
    pick(c.estimated_hours);
    // The plain fields vary with the same mask: odd masks drop these four and multiples of 5 the
    // three below. Mask 5 drops both groups and leaves only the assignee and the cleared sprint.
    if (mask % 2) c.subject.reset(), c.status_id.reset(), c.notes.reset(), c.uploads.clear();
    if (mask % 5 == 0) c.project_id.reset(), c.priority_id.reset(), c.author_id.reset();
    // Both forms go through the same reader, so neither key order nor the white space of the
    // pretty form may matter.
    for (const std::string& text : {json::dump_pretty(c.to_json()), body_form(c)}) {
      auto back = read(text);
      ASSERT_TRUE(back) << text << " -> " << back.error().message;
      EXPECT_EQ(*back, c) << text;
    }
  }
}

TEST(IssueChangeWrite, whole_numbers_beyond_64_bits_keep_their_value) {
  // Whole numbers are normally written as integers, but a double outside the signed 64-bit range
  // cannot be converted to one. 2^63 is the first value past the range and -2^63 the last inside
  // it. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already
  // rounded to the even neighbour. -0.0 may come back as 0, since the two compare equal.
  const double values[] = {1e20, -1e300, 9223372036854775808.0, -9223372036854775808.0, 4611686018427387904.0,
                           9007199254740993.0, -0.0};
  for (double v : values) {
    IssueChange c;
    c.easy_story_points = set_to(v);
    c.estimated_hours = set_to(v);
    for (const std::string& text : {json::dump_pretty(c.to_json()), body_form(c)}) {
      auto back = read(text);
      ASSERT_TRUE(back) << text;
      // The first star passes the outer optional, the second the inner one, so this also relies on
      // the field being set and not cleared.
      EXPECT_EQ(**back->easy_story_points, v) << text;
      EXPECT_EQ(**back->estimated_hours, v) << text;
    }
  }
}

// Whole values within the signed 64-bit range lose their decimal point, and -0.0 loses its sign.
// From 2^63 on the number is written with an exponent. JSON has no infinity or NaN, so these
// become null, while a value that is not there becomes the empty text.
TEST(PointsOrEmpty, written_values) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> value;
    const char* written;
  };
  const Case cases[] = {
      {std::nullopt, R"("")"},
      {3.0, "3"},
      {-2.0, "-2"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854774784.0, "9223372036854774784"},  // largest double below 2^63
      {9223372036854775808.0, "9.223372036854776e18"},
      {1e20, "1e20"},
      {inf, "null"},
      {-inf, "null"},
      {std::nan(""), "null"},
  };
  // The failure message needs a number, so the row without a value is reported as -1.
  for (const auto& c : cases)
    EXPECT_EQ(json::dump(points_or_empty(c.value)), c.written) << (c.value ? *c.value : -1);
}

// In a three-state field the empty text is the only text that clears: "6" in quotes is refused,
// and so is null. In plain fields such as subject or status_id null is accepted and means absent.
// Unknown keys are passed over whatever their value.
TEST(IssueChangeRead, acceptance_table) {
  // An id must be written as an integer, so 3.0 and 1e2 fail although they are whole.
  // 18446744073709551615 is 2^64 - 1 and passes; one more no longer fits and is read as floating
  // point. Dates need two-digit months and days and must exist, so 2025-3-1 and 2025-02-30 both
  // fail. Refused text is quoted in the message with its control characters escaped.
  qv_test::check_reads<IssueChange>({
      {"{}", nullptr},
      {R"({"assigned_to_id": "6"})", R"(unexpected "6")"},
      {R"({"assigned_to_id": null})", "invalid type: null"},
      {R"({"assigned_to_id": -1})", "invalid type: integer `-1`"},
      {R"({"assigned_to_id": 3.0})", "invalid type: floating point"},
      {R"({"assigned_to_id": 1e2})", "invalid type: floating point"},
      {R"({"assigned_to_id": 18446744073709551615})", nullptr},
      {R"({"assigned_to_id": 18446744073709551616})", "invalid type: floating point"},
      {R"({"easy_sprint_id": true})", "invalid type: boolean"},
      {R"({"parent_issue_id": [1]})", "invalid type: sequence"},
      {R"({"easy_story_points": "3"})", R"(unexpected "3")"},
      {R"({"easy_story_points": {}})", "invalid type: map"},
      {R"({"estimated_hours": null})", "invalid type: null"},
      {R"({"due_date": "tomorrow"})", R"(unexpected "tomorrow")"},
      {R"({"due_date": "2025-02-30"})", R"(unexpected "2025-02-30")"},
      {R"({"due_date": "2025-3-1"})", R"(unexpected "2025-3-1")"},
      {R"({"due_date": 20250301})", "invalid type: integer"},
      {R"({"due_date": "say \"hi\"\\\n\u0001"})", R"(unexpected "say \"hi\"\\\n\u{1}")"},
      {R"({"subject": null, "notes": null, "status_id": null, "project_id": null})", nullptr},
      {R"({"priority_id": null, "author_id": null})", nullptr},
      {R"({"subject": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"status_id": "2"})", "expected u64"},
      {R"({"status_id": -2})", "expected u64"},
      {R"({"uploads": null})", "invalid type: null"},
      {R"({"uploads": [{"token": "t"}]})", "missing field `filename`"},
      {R"({"notes": "a", "notes": "b"})", "duplicate field `notes`"},
      {R"({"due_date": "", "due_date": ""})", "duplicate field `due_date`"},
      {R"({"is_private": [1, {"x": null}], "custom_fields": 5})", nullptr},
      {"null", "expected struct IssueChange"},
      {"[]", "expected struct IssueChange"},
  });
}

// All the states in one text: the empty text reads as cleared, 0 as a set id, and the integer 3 as
// the double 3.0.
TEST(IssueChangeRead, states_read) {
  auto c = read(R"({"assigned_to_id": "", "easy_sprint_id": 0, "easy_story_points": 3, "due_date": "2025-03-01",
                    "estimated_hours": "", "subject": null, "status_id": null})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->assigned_to_id, cleared<Id>());
  EXPECT_EQ(c->easy_sprint_id, set_to<Id>(0));
  EXPECT_EQ(c->easy_story_points, set_to(3.0));
  EXPECT_EQ(c->due_date, set_to(day(2025, 3, 1)));
  EXPECT_EQ(c->estimated_hours, cleared<double>());
  EXPECT_FALSE(c->parent_issue_id);  // absent
  EXPECT_FALSE(c->subject);          // null is absent, not cleared
  EXPECT_FALSE(c->status_id);
  EXPECT_TRUE(c->uploads.empty());
}

// null in place of a whole change means that there is none, which is not the same as {}, a change
// without fields. Only the optional takes null; the change itself refuses it.
TEST(IssueChangeRead, a_missing_change_is_null) {
  auto missing = json::read_text<std::optional<IssueChange>>("null");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  const std::optional<IssueChange> none;
  EXPECT_EQ(json::dump(json::or_null(none, [](const IssueChange& c) { return c.to_json(); })), "null");
}

// null is how the window clears a value, so the empty text is an error even for ids, the reverse
// of what empty_or accepts.
TEST(Picked, window_values) {
  using Result = std::expected<std::optional<double>, json::Error>;
  struct Case {
    const char* text;
    std::function<std::string(const json::Value&)> read;  // "cleared", "set:<v>" or "error:<message>"
    const char* want;
  };
  // Folds the three outcomes into one text, so a single table can hold ids, numbers and dates. The
  // error is tested first because the optional inside exists only on success.
  const auto show = [](const auto& r, auto value) -> std::string {
    if (!r) return "error:" + r.error().message;
    if (!*r) return "cleared";
    return "set:" + value(**r);
  };
  const auto as_id = [&](const json::Value& v) {
    return show(picked<Id>(v), [](Id i) { return std::to_string(i); });
  };
  // format_double keeps the decimal point, so the integer 3 shows up as "set:3.0".
  const auto as_double = [&](const json::Value& v) {
    Result r = picked<double>(v);
    return show(r, [](double d) { return json::format_double(d); });
  };
  const auto as_date = [&](const json::Value& v) {
    return show(picked<dates::Date>(v), [](dates::Date d) { return dates::format_date(d); });
  };
  // The date rows tell the kinds of failure apart: too short ends early, a wrong character is
  // invalid, a full date followed by a time is trailing input, and a well-formed date that does
  // not exist, such as 2025-02-30, is out of range.
  const Case cases[] = {
      {"null", as_id, "cleared"},
      {"7", as_id, "set:7"},
      {"0", as_id, "set:0"},
      {"3.0", as_id, "error:invalid type: floating point `3.0`, expected u64 or null"},
      {"-1", as_id, "error:invalid type: integer `-1`, expected u64 or null"},
      {R"("7")", as_id, "error:invalid type: string \"7\", expected u64 or null"},
      {R"("")", as_id, "error:invalid type: string \"\", expected u64 or null"},
      {"null", as_double, "cleared"},
      {"3", as_double, "set:3.0"},
      {"2.5", as_double, "set:2.5"},
      {"-1", as_double, "set:-1.0"},
      {R"("2.5")", as_double, "error:invalid type: string \"2.5\", expected f64 or null"},
      {"true", as_double, "error:invalid type: boolean `true`, expected f64 or null"},
      {"null", as_date, "cleared"},
      {R"("2025-03-01")", as_date, "set:2025-03-01"},
      {R"("")", as_date, "error:premature end of input"},
      {R"("2025-03")", as_date, "error:premature end of input"},
      {R"("next week")", as_date, "error:input contains invalid characters"},
      {R"("2025/03/01")", as_date, "error:input contains invalid characters"},
      {R"("2025-03-01T10:00")", as_date, "error:trailing input"},
      {R"("2025-02-30")", as_date, "error:input is out of range"},
      {R"("2025-13-01")", as_date, "error:input is out of range"},
      {"20250301", as_date, "error:invalid type: integer `20250301`, expected a date (YYYY-MM-DD) or null"},
  };
  for (const auto& c : cases) {
    // Values come from text so that 3 and 3.0 stay different kinds of number, which the id rows
    // depend on.
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(c.read(*v), c.want) << c.text;
  }
}

// Calls the reader of three-state values directly for ids, numbers and dates. 2024 is a leap year
// and 2023 is not, so the same day passes once and fails once. value() throws on an error, so a
// refused value fails the test.
TEST(EmptyOr, each_type_reads_value_empty_text_and_fails_the_rest) {
  EXPECT_EQ(empty_or<Id>(json::Value("")).value(), std::nullopt);
  EXPECT_EQ(empty_or<Id>(json::Value(5)).value(), 5u);
  EXPECT_EQ(empty_or<double>(json::Value(5)).value(), 5.0);
  EXPECT_EQ(empty_or<dates::Date>(json::Value("2024-02-29")).value(), day(2024, 2, 29));
  EXPECT_EQ(empty_or<dates::Date>(json::Value("2023-02-29")).error().message, R"(unexpected "2023-02-29")");
  EXPECT_FALSE(empty_or<dates::Date>(json::Value(nullptr)));
}

}  // namespace
}  // namespace qv_core::model
