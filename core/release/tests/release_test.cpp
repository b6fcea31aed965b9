/*
 * Checks how an update is located and how it is judged to be newer than the running build. The
 * first tests cover the addresses: the accepted origin, the manifest's place under it, and whether
 * two URLs share an origin. The others follow the signature: its trusted comment yields a version
 * and a time, and `newer_by_signature` weighs these against the running version and its build
 * time. Most tests are tables of inputs and results, while the last one takes the real minisign
 * tool's output through the same chain.
 */
#include "release/release.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/minisign.hpp"
#include "base/tests/test_support.hpp"

namespace release = qv_core::release;

TEST(Release, origin_accepts_only_a_bare_https_origin) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A lone slash counts as no path, and a port may be given, even the default 443. Anything more
  // is refused, down to a `?` with nothing after it.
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
  // The origin's trailing slash must not be doubled in the result, and a port other than the
  // default has to survive.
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
  // Paths play no part, a missing port equals 443 for https, and the host is compared without
  // regard to case. Text that does not parse as a URL gives false, not an error.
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
  // Number parts compare as numbers, so 1.10.0 is above 1.9.9 and rc.2 is below rc.10. A
  // pre-release ranks below its release, a numeric identifier below a word, and build metadata
  // does not count.
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},     {"1.2.4", "1.2.3", 1},          {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},   {"1.0.0-rc.1", "1.0.0", -1},    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped pair must give the negated order, so each row tests both directions.
    EXPECT_EQ(release::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  // A leading `v` is refused here, so it has to be removed earlier, when the trusted comment is
  // read.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3.4", "v1.2.3", "", "1.2.3-"})
    EXPECT_FALSE(release::compare_versions(bad, "1.0.0")) << bad;
}

TEST(Release, the_trusted_comment_names_the_signed_version_and_time) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  struct Case {
    const char* comment;
    release::Signed expected;
  };
  // Fields are separated by tabs. Without a `version` field the version is taken from the end of
  // the file name, after any directories and a leading `v`. `1.0.0.AppImage` is no version, so
  // that row yields none, and a negative timestamp is dropped. A `version` field is passed on as
  // written, even `soon`.
  const Case cases[] = {
      {"timestamp:1000\tfile:qv-tray-0.100.0\tversion:0.100.0", {"0.100.0", sys_seconds(seconds(1000))}},
      {"timestamp:1797669962\tfile:qv-tray-0.220.0\thashed", {"0.220.0", sys_seconds(seconds(1797669962))}},
      {"file:/tmp/out/qv-tray-v1.2.3-rc.1", {"1.2.3-rc.1", std::nullopt}},
      {"file:qv-tray-9.0.0\tversion:0.1.0", {"0.1.0", std::nullopt}},  // the signer's word over the name
      {"version:v2.0.0\tversion:3.0.0", {"2.0.0", std::nullopt}},       // the first of a name counts
      {"version:soon\tfile:qv-tray-9.0.0", {"soon", std::nullopt}},       // no fallback to the name
      {"timestamp:1\tfile:qv-tray\thashed", {std::nullopt, sys_seconds(seconds(1))}},
      {"timestamp:-5\tfile:qv-tray-1.0.0.AppImage", {std::nullopt, std::nullopt}},
      {"release 1.2.3", {std::nullopt, std::nullopt}},
      {"", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_TRUE(release::read_trusted_comment(c.comment) == c.expected) << c.comment;
}

TEST(Release, a_package_is_newer_only_by_its_signed_version_and_time) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  using N = release::Newer;
  const auto built = sys_seconds(seconds(2000));
  struct Case {
    release::Signed signed_as;
    std::optional<sys_seconds> built_at;
    N expected;
  };
  // Version and time must both fit. A signing time equal to the build time passes, and one second
  // less is refused. If either time is unknown, the version alone decides. A late signature does
  // not help an equal or lower version, and `soon` is treated like a missing version.
  const Case cases[] = {
      {{"0.211.0", sys_seconds(seconds(2000))}, built, N::yes},  // signed the second the build was made
      {{"0.211.0", sys_seconds(seconds(1999))}, built, N::signed_before_build},
      {{"0.211.0", sys_seconds(seconds(1))}, std::nullopt, N::yes},  // the build's own time unknown
      {{"0.211.0", std::nullopt}, built, N::yes},
      {{"0.210.0", sys_seconds(seconds(9000))}, built, N::not_newer},
      {{"0.100.0", sys_seconds(seconds(9000))}, built, N::not_newer},
      {{"0.211.0-rc.1", sys_seconds(seconds(9000))}, built, N::yes},
      {{"0.210.0-rc.1", sys_seconds(seconds(9000))}, built, N::not_newer},
      {{std::nullopt, sys_seconds(seconds(9000))}, built, N::no_version},
      {{"soon", sys_seconds(seconds(9000))}, built, N::no_version},
  };
  // The running version is 0.210.0 in every row, so 0.210.0-rc.1 counts as older and 0.211.0-rc.1
  // as newer.
  for (const auto& c : cases)
    EXPECT_EQ(release::newer_by_signature(c.signed_as, "0.210.0", c.built_at), c.expected)
        << c.signed_as.version.value_or("(none)");
}

// What the minisign tool writes when told nothing: the version comes from the file name.
TEST(Release, a_package_signed_by_the_minisign_tool_names_its_version_by_its_file_name) {
  // A missing tool skips the test, except where services are required: there `FAIL` returns first
  // and the skip is not reached.
  if (std::system("command -v minisign >/dev/null") != 0) {
    if (qv_test::services_required()) FAIL() << "minisign is not installed";
    GTEST_SKIP() << "minisign is not installed";
  }
  qv_test::TempDir dir;
  qv_test::write_text(dir / "qv-tray-0.220.0", "package");
  // `-W` creates the key without a password, so nothing waits for input. Changing into the
  // directory keeps the name after `-m` free of a path, and no trusted comment is given, so the
  // tool writes its default one.
  const std::string cmd = "cd '" + dir.path().string() + "' && minisign -G -W -p key.pub -s key.sec >/dev/null && " +
                          "minisign -S -s key.sec -m qv-tray-0.220.0 >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto key = qv_core::minisign::read_public_key(qv_core::minisign::base64(qv_test::read_text(dir / "key.pub")));
  ASSERT_TRUE(key) << key.error();
  const auto comment =
      qv_core::minisign::trusted_comment(qv_core::minisign::base64(qv_test::read_text(dir / "qv-tray-0.220.0.minisig")), *key);
  ASSERT_TRUE(comment) << comment.error();
  const auto signed_as = release::read_trusted_comment(*comment);
  EXPECT_EQ(signed_as.version, "0.220.0") << *comment;
  ASSERT_TRUE(signed_as.timestamp) << *comment;
  const auto now = std::chrono::system_clock::now();
  // The tool stamps the current time; an hour's tolerance rules out a wrong unit or epoch without
  // depending on exact timing.
  EXPECT_LT(std::chrono::abs(now - *signed_as.timestamp), std::chrono::hours(1)) << *comment;
  // The assumed build time lies an hour back, so the fresh signature is later than it and 0.220.0
  // counts as newer.
  EXPECT_EQ(release::newer_by_signature(signed_as, "0.210.0", std::chrono::floor<std::chrono::seconds>(now) - std::chrono::hours(1)),
            release::Newer::yes);
}
