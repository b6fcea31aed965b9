#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.hpp"
#include "base/tests/test_support.hpp"

namespace qv_core::text {
namespace {

TEST(Text, trim_uses_unicode_white_space) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\n", "a b"},
      {"\u00A0\u3000x\u2003", "x"},          // no-break, ideographic and em spaces
      {"\u200Bx\u200B", "\u200Bx\u200B"},    // zero-width space is not white space
      {"", ""},
      {" \u2029 ", ""},
      {"żółw ", "żółw"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim(in), want) << in;
}

TEST(Text, split_white_space_drops_empty_parts) {
  auto parts = split_white_space("  one\u00A0two \n three  ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "one");
  EXPECT_EQ(parts[1], "two");
  EXPECT_EQ(parts[2], "three");
  EXPECT_TRUE(split_white_space(" \t ").empty());
}

TEST(Text, alphanumeric_covers_letters_and_numbers_of_every_script) {
  const std::pair<char32_t, bool> cases[] = {
      {U'a', true},  {U'Z', true},  {U'7', true},  {U'ż', true},  {U'Ж', true},
      {U'漢', true}, {U'²', true},  {U'Ⅻ', true},  {U'٣', true},  {U'-', false},
      {U'_', false}, {U'.', false}, {U'@', false}, {U' ', false}, {0xA0, false},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(is_alphanumeric(c), want) << static_cast<unsigned>(c);
}

TEST(Text, code_points_count_and_cut) {
  EXPECT_EQ(char_count("zażółć"), 6u);
  EXPECT_EQ(take_chars("zażółć", 3), "zaż");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("😀x", 1), "😀");
  // A broken sequence counts byte by byte and never reads past the end.
  EXPECT_EQ(char_count("\xC5"), 1u);
  EXPECT_EQ(char_count("a\xE2\x82"), 3u);
}

TEST(Text, utf8_is_valid_only_as_the_json_reader_takes_it) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"zażółć 😀 €", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xff", false},                 // never a UTF-8 byte
      {"a\x80", false},                // a stray continuation byte
      {"\xC3", false},                 // cut short
      {"\xE2\x82", false},            // cut short
      {"\xC0\xAF", false},            // over-long
      {"\xE0\x80\xAF", false},       // over-long
      {"\xED\xA0\x80", false},       // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3(", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(json::parse("\"" + c.text + "\"").has_value(), c.valid) << "the reader agrees: " << c.text;
  }
}

TEST(Text, clipped_quotes_a_start_of_at_most_so_many_code_points) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string quoted;
  };
  const Case cases[] = {
      {"short", 40, "short"},
      {std::string(40, 'a'), 40, std::string(40, 'a')},
      {std::string(41, 'a'), 40, std::string(40, 'a') + "…"},
      {"żółw", 2, "żó…"},
      {"\xff" "ab", 2, "\uFFFD" "a…"},
      {std::string(10'000'000, 'k'), 3, "kkk…"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::clipped(c.text, c.max), c.quoted) << c.quoted;
}

TEST(Text, lower_casing_is_full_and_locale_independent) {
  qv_test::ScopedLocale tr("tr_TR.UTF-8");  // if present, must not change "I"
  const std::pair<std::string, std::string> cases[] = {
      {"ŻÓŁW", "żółw"}, {"İ", "i\u0307"}, {"I", "i"}, {"ΣΑΣ", "σας"}, {"Straße", "straße"}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_lower(in), want) << in;
}

TEST(Text, numbers_ignore_the_process_locale) {
  qv_test::ScopedLocale pl("pl_PL.UTF-8");
  if (!pl.ok() && qv_test::services_required()) FAIL() << "pl_PL.UTF-8 locale missing";
  const std::pair<std::string, std::optional<double>> doubles[] = {
      {"3.5", 3.5}, {"+2", 2.0}, {"-0.25", -0.25}, {"1e1", 10.0}, {".5", 0.5},
      {"2,5", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {"1.5x", std::nullopt}, {" 1", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& [in, want] : doubles) EXPECT_EQ(parse_double(in), want) << in;
  EXPECT_TRUE(std::isinf(*parse_double("1e400")));

  EXPECT_EQ(parse_u64("+42"), 42u);
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64("-1"), std::nullopt);
  EXPECT_EQ(parse_u64("1 "), std::nullopt);
  EXPECT_EQ(parse_i64("-9"), -9);
  EXPECT_EQ(parse_i64("+-9"), std::nullopt);
  EXPECT_EQ(parse_double("+-9"), std::nullopt);
}

}  // namespace
}  // namespace qv_core::text
