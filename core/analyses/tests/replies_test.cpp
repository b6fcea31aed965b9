/*
 * Pins down how a recorded reply time, kept in `replies.json`, becomes a threshold in days. The
 * checks go from the inside out: first the rule on a record in memory, then the reading of its
 * JSON, then `threshold`, which takes a directory and does both. A record that is missing,
 * unreadable, undated, too old or of another version ends in the same fallback, 2. Rejected cases
 * therefore carry another figure, so that a result of 2 proves the rejection.
 */
#include "analyses/replies.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.hpp"
#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
using replies::TeamReplies;

dates::Date day(const char* text) { return *dates::parse_date(text); }

// The date limit includes the seventh day: from 2025-03-10, 2025-03-03 still counts and 2025-03-02
// does not. A future date counts as fresh, and a fresh figure of 0 is raised to 1.
TEST(Replies, threshold_follows_a_fresh_figure) {
  const dates::Date today = day("2025-03-10");
  struct Case {
    const char* what;
    TeamReplies record;
    std::uint32_t want;
  } cases[] = {
      {"seven days old", {1, 3, day("2025-03-03")}, 3},
      {"eight days old", {1, 3, day("2025-03-02")}, 2},
      {"today", {1, 5, today}, 5},
      {"dated in the future", {1, 4, day("2025-04-01")}, 4},
      {"zero days", {1, 0, today}, 1},
      {"another version", {2, 3, today}, 2},
      {"no date", {1, 3, std::nullopt}, 2},
      {"the empty record", {}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(replies::threshold_of(c.record, today), c.want) << c.what;
}

// An object may leave out "on" and carry unknown keys, but a repeated key fails. An array has no
// names to go by, so it needs all three places, with null for no date. 4294967296 is 2^32, one
// more than the 32-bit field holds.
TEST(Replies, record_reads_an_object_or_an_array) {
  struct Case {
    const char* text;
    std::optional<TeamReplies> want;
  } cases[] = {
      {R"({"version":1,"teamP75Days":3,"on":"2025-03-03"})", TeamReplies{1, 3, day("2025-03-03")}},
      {R"({"teamP75Days":3,"version":1,"extra":[1,2]})", TeamReplies{1, 3, std::nullopt}},
      {R"({"version":1,"teamP75Days":3,"on":null})", TeamReplies{1, 3, std::nullopt}},
      {R"([1,3,"2025-03-03"])", TeamReplies{1, 3, day("2025-03-03")}},
      {R"([1,3,null])", TeamReplies{1, 3, std::nullopt}},
      {R"([1,3])", std::nullopt},
      {R"({"version":1,"version":1,"teamP75Days":3})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {R"({"version":1,"teamP75Days":-1})", std::nullopt},
      {R"({"version":1,"teamP75Days":4294967296})", std::nullopt},
      {R"({"version":1,"teamP75Days":3,"on":"2025-02-30"})", std::nullopt},
      {R"({"version":1,"teamP75Days":3,"on":"2025-03-03T10:00:00Z"})", std::nullopt},
      {R"("1")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<TeamReplies>(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
}

// Binary mode keeps line ends as they are, so the comparison is byte for byte.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Replies, threshold_reads_the_shared_file) {
  qv_test::TempDir dir;
  const dates::Date today = day("2025-03-10");
  // No file has been written yet, so this is the fallback without an error.
  EXPECT_EQ(replies::threshold(dir.path(), today), 2u);

  struct Case {
    const char* content;
    std::uint32_t want;
  } cases[] = {
      {R"({"version": 1, "teamP75Days": 3, "on": "2025-03-03"})", 3},
      {R"({"version": 1, "teamP75Days": 3, "on": "2025-03-02"})", 2},
      {R"([1, 4, "2025-03-09"])", 4},
      {R"({"version": 2, "teamP75Days": 3, "on": "2025-03-09"})", 2},
      {R"({"version": 1, "teamP75Days": 3, "on": "2025-03-09")", 2},
      {"", 2},
  };
  const auto file = dir / "replies.json";
  for (const auto& c : cases) {
    // The stream is a temporary: it closes at the end of this statement, which puts the content on
    // disk before `threshold` reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(replies::threshold(dir.path(), today), c.want) << c.content;
    // Only read: a damaged file stays as it was, with no copy beside it.
    EXPECT_EQ(read_all(file), c.content);
    EXPECT_FALSE(std::filesystem::exists(dir / "replies.json.bad"));
  }
}

}  // namespace
