#include "release/release.hpp"

#include <gtest/gtest.h>

namespace release = qv_core::release;

TEST(Release, origin_accepts_only_a_bare_https_origin) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"https://updates.example.com", true},
      {"https://updates.example.com/", true},
      {"https://updates.example.com:8443/", true},
      {"https://updates.example.com:443", true},
      {"http://updates.example.com/", false},
      {"https://updates.example.com/base", false},
      {"https://updates.example.com/base/", false},
      {"https://user@updates.example.com/", false},
      {"https://user:pw@updates.example.com/", false},
      {"https://updates.example.com/?q=1", false},
      {"https://updates.example.com/?", false},
      {"https://updates.example.com/#top", false},
      {"updates.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(release::origin(c.text).has_value(), c.ok) << c.text;
}

TEST(Release, manifest_endpoint_is_the_word_and_latest_json_under_the_origin) {
  EXPECT_EQ(release::manifest_endpoint("https://u.example.com", "tray")->href(), "https://u.example.com/tray/latest.json");
  EXPECT_EQ(release::manifest_endpoint("https://u.example.com:8443/", "tray")->href(),
            "https://u.example.com:8443/tray/latest.json");
  EXPECT_FALSE(release::manifest_endpoint("https://u.example.com/base", "tray"));
}

TEST(Release, same_origin_compares_scheme_host_and_port) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://u.example.com/", "https://u.example.com/tray/pkg.bin", true},
      {"https://u.example.com/", "https://u.example.com:443/pkg", true},
      {"https://U.Example.com/", "https://u.example.com/pkg", true},
      {"https://u.example.com/", "https://cdn.example.com/pkg", false},
      {"https://u.example.com/", "http://u.example.com/pkg", false},
      {"https://u.example.com/", "https://u.example.com:8443/pkg", false},
      {"https://u.example.com/", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(release::same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(Release, versions_compare_by_semantic_version_order) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},     {"1.2.4", "1.2.3", 1},          {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},   {"1.0.0-rc.1", "1.0.0", -1},    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(release::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"1.2", "01.2.3", "1.2.3.4", "v1.2.3", "", "1.2.3-"})
    EXPECT_FALSE(release::compare_versions(bad, "1.0.0")) << bad;
}
