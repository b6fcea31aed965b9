/*
 * Checks that read_lang takes a language from a bare name or from a one-entry object whose value
 * is null, and refuses other shapes with an exact message. Case counts: "PL" fails though "pl"
 * reads.
 */
#include "base/lang.hpp"

#include <gtest/gtest.h>

namespace lg = qv_core::lang;

namespace {

TEST(Lang, reads_the_two_names_and_their_tagged_form_and_nothing_else) {
  struct Case {
    const char* json;
    std::optional<lg::Lang> lang;
    const char* error;
  };
  const Case cases[] = {
      {R"("en")", lg::Lang::en, ""},
      {R"("pl")", lg::Lang::pl, ""},
      {R"({"pl":null})", lg::Lang::pl, ""},
      {R"("de")", std::nullopt, "unknown variant `de`, expected `en` or `pl`"},
      {R"("PL")", std::nullopt, "unknown variant `PL`, expected `en` or `pl`"},
      {R"(1)", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      {R"({"pl":1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
      {R"({"pl":null,"en":null})", std::nullopt, "invalid type: map, expected a single variant"},
  };
  for (const auto& c : cases) {
    // A row that isn't valid JSON stops the test here, so the errors compared below come from
    // read_lang and not from the parser.
    const auto v = qv_core::json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    const auto got = lg::read_lang(*v);
    if (c.lang) {
      ASSERT_TRUE(got) << c.json << ": " << got.error().message;
      EXPECT_EQ(*got, *c.lang) << c.json;
      // lang_text gives the bare name, which must read back as the same value.
      EXPECT_EQ(lg::read_lang(qv_core::json::Value(std::string(lg::lang_text(*got)))).value(), *got) << "round trip";
    } else {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error().message, c.error) << c.json;
    }
  }
}

}  // namespace
