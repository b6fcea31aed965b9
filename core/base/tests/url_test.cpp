#include "base/url.hpp"

#include <gtest/gtest.h>

namespace {

using qv_core::url::parse;

struct Case {
  const char* input;
  const char* expected;  // nullptr: does not parse
};

// What a browser's URL parser gives for each input (minus user, query and fragment).
const Case k_cases[] = {
    {"https://Example.COM", "https://example.com/"},
    {"HTTP://EXAMPLE.com:80/a", "http://example.com/a"},
    {"https://example.com:443/", "https://example.com/"},
    {"https://example.com:8443/x", "https://example.com:8443/x"},
    {"https://example.com:/x", "https://example.com/x"},
    {"https://user:pass@example.com/p?q=1#f", "https://example.com/p"},
    {"https://a@b@example.com/", "https://example.com/"},
    {"https://example.com?q", "https://example.com/"},
    {"https://example.com/a b/\xc4\x85", "https://example.com/a%20b/%C4%85"},
    {"https://example.com/{x}/%7E/\"q\"", "https://example.com/%7Bx%7D/%7E/%22q%22"},
    {"https://example.com/a/../b/./c", "https://example.com/b/c"},
    {"https://example.com/a/%2e%2E/b/%2e", "https://example.com/b/"},
    {"https://example.com/..", "https://example.com/"},
    {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
    {"https:example.com", "https://example.com/"},
    {"https:////example.com//x", "https://example.com//x"},
    {"  https://exa\tmple.com/\n ", "https://example.com/"},
    {"https://b\xc3\xbc" "cher.de", "https://xn--bcher-kva.de/"},
    {"https://XN--BCHER-KVA.de", "https://xn--bcher-kva.de/"},
    {"https://ex%41mple.com", "https://example.com/"},
    {"https://example.com./", "https://example.com./"},
    {"https://0x7f.1/", "https://127.0.0.1/"},
    {"http://3232235521", "http://192.168.0.1/"},
    {"http://0300.0250.0.1", "http://192.168.0.1/"},
    {"http://192.168.0.257", nullptr},
    {"http://1.2.3.4.5", nullptr},
    {"http://foo.09", nullptr},
    {"http://1.2.3.x", "http://1.2.3.x/"},
    {"https://[::1]:3000/x", "https://[::1]:3000/x"},
    {"https://[0:0:0:0:0:0:0:1]", "https://[::1]/"},
    {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/"},
    {"https://[1:0:2:3:4:5:6:7]", "https://[1:0:2:3:4:5:6:7]/"},
    {"https://[::ffff:1.2.3.4]", "https://[::ffff:102:304]/"},
    {"https://[::1", nullptr},
    {"https://[zz]", nullptr},
    {"https://ex ample.com", nullptr},
    {"https://exa<mple.com", nullptr},
    {"https://", nullptr},
    {"https://:443", nullptr},
    {"https://user@/", nullptr},
    {"https://example.com:99999", nullptr},
    {"https://example.com:12a", nullptr},
    {"ws://example.com:80", "ws://example.com/"},
    {"ftp://example.com", "ftp://example.com/"},
    {"file:///etc", nullptr},
    {"mailto:x@example.com", nullptr},
    {"example.com", nullptr},
    {"1http://example.com", nullptr},
    {"", nullptr},
};

// Parses every case and compares what `write` makes of the result.
template <class Cases, class Write>
void expect_parses(const Cases& cases, Write write) {
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (!c.expected) {
      EXPECT_FALSE(u.has_value()) << c.input << " gave " << write(*u);
    } else if (!u) {
      ADD_FAILURE() << c.input << " did not parse";
    } else {
      EXPECT_EQ(write(*u), c.expected) << c.input;
    }
  }
}

TEST(Url, parses_like_a_browser) {
  expect_parses(k_cases, [](const qv_core::url::Url& u) { return u.serialize(); });
}

TEST(Url, set_path_reparses_like_the_pathname_setter) {
  auto u = parse("https://example.com/old");
  ASSERT_TRUE(u);
  const std::pair<const char*, const char*> cases[] = {
      {"a/b", "https://example.com/a/b"}, {"/a/b/", "https://example.com/a/b/"}, {"", "https://example.com/"},
      {"/", "https://example.com/"},      {"//x", "https://example.com//x"},     {"a?b#c", "https://example.com/a%3Fb%23c"},
  };
  for (const auto& [path, expected] : cases) {
    u->set_path(path);
    EXPECT_EQ(u->serialize(), expected) << path;
  }
}

// The whole address, as a browser's href gives it.
TEST(Url, href_keeps_user_query_and_fragment) {
  const Case cases[] = {
      {"https://Example.COM", "https://example.com/"},
      {"https://user:pass@example.com/p?q=1#f", "https://user:pass@example.com/p?q=1#f"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://u:p:q@example.com/", "https://u:p%3Aq@example.com/"},
      {"https://:secret@example.com/", "https://:secret@example.com/"},
      {"https://user:@example.com/", "https://user@example.com/"},
      {"https://example.com?q", "https://example.com/?q"},
      {"https://example.com/?", "https://example.com/?"},
      {"https://example.com/cal.ics?token=a b'\"<>&x=%41#", "https://example.com/cal.ics?token=a%20b%27%22%3C%3E&x=%41#"},
      {"https://example.com/a#x y`?#", "https://example.com/a#x%20y%60?#"},
      {"https://example.com/?\xc4\x85", "https://example.com/?%C4%85"},
      {"https://us er@example.com/", "https://us%20er@example.com/"},
      {"https://user@/", nullptr},
  };
  expect_parses(cases, [](const qv_core::url::Url& u) { return u.href(); });
}

}  // namespace
