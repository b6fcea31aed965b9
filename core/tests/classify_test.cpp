/*
 * Tests how a ticket's history is read for attribute changes and for the person it was first
 * assigned to. The first two tests build detail records in memory and look them up by attribute
 * name. The last one parses whole tickets from JSON, sorts their journals and works back from the
 * reassignments.
 */
#include "classify.hpp"

#include <gtest/gtest.h>

#include "ticket_fixture.hpp"

namespace qv_core::classify {
namespace {

model::Detail attr_detail(std::string name, std::optional<std::string> old_value,
                          std::optional<std::string> new_value) {
  return model::Detail{"attr", std::move(name), std::move(old_value), std::move(new_value)};
}

// One leading plus is accepted; spaces, a minus sign and trailing letters are not. The largest
// 64-bit value still fits, and one more gives none instead of wrapping round to 0.
TEST(JournalAttributes, new_id_reads_unsigned_decimal_ids_only) {
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"42a", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 4", std::nullopt},
      {"++4", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    const std::vector<model::Detail> details{attr_detail("status_id", "1", value)};
    EXPECT_EQ(new_id(details, "status_id"), want) << value.value_or("(absent)");
  }
}

// The search stops at the first detail whose property is "attr" and whose name matches, even when
// it has no new value. For status_id that is the second entry, so the result is none and the later
// "3" is not used.
TEST(JournalAttributes, only_the_first_matching_attr_detail_counts) {
  const std::vector<model::Detail> details{
      {"cf", "status_id", std::nullopt, "9"},  // not an attribute
      attr_detail("status_id", "1", std::nullopt),
      attr_detail("status_id", "1", "3"),
      attr_detail("assigned_to_id", std::nullopt, "7"),
  };
  EXPECT_EQ(new_id(details, "status_id"), std::nullopt);
  EXPECT_EQ(new_id(details, "assigned_to_id"), 7u);
  EXPECT_EQ(new_id(details, "priority_id"), std::nullopt);

  model::Journal j;
  j.details = details;
  ASSERT_NE(attr(j, "status_id"), nullptr);
  // The result points into the journal's own details, not to a copy, so it is valid only as long
  // as that journal and its list stay unchanged.
  EXPECT_EQ(attr(j, "status_id"), &j.details[1]);
  EXPECT_EQ(attr(j, "priority_id"), nullptr);
}

// The old value of the earliest reassignment is the answer; only a ticket never reassigned falls
// back to its current assignee. An old value that is absent or unreadable gives none, not the
// current assignee.
TEST(JournalAttributes, initial_assignee_from_the_first_reassignment) {
  struct Case {
    const char* name;
    std::string extra;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"never reassigned", R"(, "assigned_to": {"id": 7, "name": "Bob"}, "journals": [
          {"id": 3, "user": {"id": 7, "name": "Bob"}, "created_on": "2025-01-07T09:00:00Z", "notes": "hi",
           "details": [{"property": "attr", "name": "status_id", "old_value": "1", "new_value": "2"}]}])",
       7},
      {"never assigned", "", std::nullopt},
      {"created unassigned, assigned later", R"(, "assigned_to": {"id": 7, "name": "Bob"}, "journals": [
          {"id": 3, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-07T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "new_value": "7"}]}])",
       std::nullopt},
      {"reassigned twice, journals out of order", R"(, "assigned_to": {"id": 9, "name": "Cy"}, "journals": [
          {"id": 8, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-08T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "old_value": "7", "new_value": "9"}]},
          {"id": 4, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-07T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "old_value": "+3", "new_value": "7"}]}])",
       3},
      {"unreadable old value", R"(, "assigned_to": {"id": 7, "name": "Bob"}, "journals": [
          {"id": 4, "user": {"id": 5, "name": "Alice"}, "created_on": "2025-01-07T09:00:00Z",
           "details": [{"property": "attr", "name": "assigned_to_id", "old_value": "x", "new_value": "7"}]}])",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const model::Issue issue = qv_test::ticket(c.extra);
    // Sorting matters for the ticket reassigned twice: as listed, the first change is 7 to 9, but
    // the earlier one is "+3" to 7, so the answer is 3.
    EXPECT_EQ(initial_assignee(issue, qv_test::sorted_journals(issue)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qv_core::classify
