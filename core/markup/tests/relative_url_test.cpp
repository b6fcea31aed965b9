/*
 * Checks how a base address is parsed, how a scheme is recognised and how relative references are
 * resolved against the base. Results are compared as normalised text, with nullopt for input that
 * is refused. The resolve test builds its base with parse_base, so a fault there shows up in both
 * tables.
 */
#include "markup/relative_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_core::relative_url {
namespace {

TEST(RelativeUrl, parse_base_table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://rm.test/", "https://rm.test/"},
      {"HTTPS://RM.Test", "https://rm.test/"},
      {"http://u:p@RM.test:8080/a/./b/../c/?x=1#frag", "http://u:p@rm.test:8080/a/c/?x=1#frag"},
      {"https://rm.test:443/", "https://rm.test/"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      {"", std::nullopt},
      {"rm.test/", std::nullopt},
      {"https:/rm.test/", "https://rm.test/"},
      {"https:///x", "https://x/"},
      {"https://:80/", std::nullopt},
      {"mailto:a@b.test", std::nullopt},
      {"javascript://x/%0aalert(1)", std::nullopt},
      {"ftp://files.test/", std::nullopt},
      {"https://a b/", std::nullopt},
      {"https://a.test/\"x", "https://a.test/%22x"},
      {"https://B\u00fccher.test/", "https://xn--bcher-kva.test/"},
      {"1http://a.test/", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    auto base = parse_base(in);
    EXPECT_EQ(base ? std::optional<std::string>(base->href()) : std::nullopt, out) << in;
  }
}

TEST(RelativeUrl, scheme_of_table) {
  // A scheme starts with a letter and ends at the first colon; in "x/y:z" the slash comes before
  // it, so there is none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://x", "https"}, {"JavaScript:alert(1)", "javascript"}, {"a+b-c.d:x", "a+b-c.d"},
      {"/path", std::nullopt}, {"x/y:z", std::nullopt},           {"1a:b", std::nullopt},
      {":x", std::nullopt},    {"noscheme", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scheme_of(in), out) << in;
  // Tabs and line breaks are removed even inside the word; otherwise they would split the scheme
  // name and hide it.
  EXPECT_EQ(strip("\x01 java\tscri\npt:x \x1f"), "javascript:x");
}

TEST(RelativeUrl, resolve_table) {
  // Dereferenced without a check, so this address has to parse.
  const url::Url base = *parse_base("https://rm.test/sub/dir/page?q=1");
  // A relative path replaces the last segment, "page", and surplus ".." steps stop at the root.
  // "?p=2" keeps the path, and "#f" keeps the query too. Backslashes count as slashes only before
  // the query.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "https://rm.test/sub/dir/page?q=1"},
      {"x", "https://rm.test/sub/dir/x"},
      {"./x/", "https://rm.test/sub/dir/x/"},
      {"../x", "https://rm.test/sub/x"},
      {"../../../../x", "https://rm.test/x"},
      {"..", "https://rm.test/sub/"},
      {"%2e%2E/x", "https://rm.test/sub/x"},
      {"/abs", "https://rm.test/abs"},
      {"?p=2", "https://rm.test/sub/dir/page?p=2"},
      {"#f", "https://rm.test/sub/dir/page?q=1#f"},
      {"//Host.Test", "https://host.test/"},
      {"///Host.Test/p", "https://host.test/p"},
      {"//", std::nullopt},
      {"//@/x", std::nullopt},
      {"\\\\host.test\\a\\b?c\\d", "https://host.test/a/b?c\\d"},
      {"a b<c>\"d`{e}?f g'#h i`", "https://rm.test/sub/dir/a%20b%3Cc%3E%22d%60%7Be%7D?f%20g%27#h%20i%60"},
      {"caf\xc3\xa9", "https://rm.test/sub/dir/caf%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(resolve(base, in), out) << in;
}

}  // namespace
}  // namespace qv_core::relative_url
