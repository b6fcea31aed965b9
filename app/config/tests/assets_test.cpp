/*
 * Checks how request paths become served files and how a page's security policy is put together.
 * Most tests run against a small fixture table whose keys and contents are known; the last one
 * uses the table embedded in the product with the policy from build(). Policies are compared
 * through directives(), so the order of whole directives does not matter, while the order of
 * sources inside one does. The stored streams are also decoded with the Brotli library directly,
 * independently of asset().
 */
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include "config/assets.hpp"
#include "config/config.hpp"

namespace qv_tray_lib::config {
// config/assets.hpp declares only the embedded table, so the fixture's accessor is declared here,
// in the namespace its definition must share.
const AssetTable& fixture_assets();
}

namespace {

using namespace qv_tray_lib::config;

// Same text as content_policy in build(). It has no script-src, so serving a page must create that
// directive.
const std::string k_policy = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";

// Splits at "; " and sorts the pieces: "b; a" and "a; b" both give {"a", "b"}. An empty policy
// gives one empty piece, and a trailing "; " adds one.
std::vector<std::string> directives(const std::string& policy) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const auto end = policy.find("; ", start);
    out.push_back(policy.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The candidates are tried in order and the first stored key wins: "/docs/" loses its slash,
// "/docs" and "/docs.html" are not stored, so "/docs/index.html" answers.
TEST(Assets, serving_follows_the_path_fallbacks) {
  struct Case {
    std::string path;
    std::string key;  // empty: not found
    bool policy;
  };
  const Case cases[] = {
      {"", "/index.html", true},
      {"/", "/index.html", true},
      {"index.html", "/index.html", true},
      {"/index.html", "/index.html", true},
      {"/assets/index-fixture.css", "/assets/index-fixture.css", false},
      {"/assets/index-fixture.js", "/assets/index-fixture.js", false},
      {"/about", "/about.html", true},
      {"/docs", "/docs/index.html", true},
      {"/docs/", "/docs/index.html", true},
      {"/assets/a%20b.txt", "/assets/a b.txt", false},
      {"/queue/ticket", "/index.html", true},  // two segments naming no asset: the page
      {"/nothing.png", "/index.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto served = serve(fixture_assets(), c.path, k_policy);
    // Holds even for paths that name no asset, because "index.html" is the last candidate and the
    // fixture stores it.
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->policy.has_value(), c.policy);
  }
}

TEST(Assets, served_bytes_and_types_match_the_files) {
  const auto css = serve(fixture_assets(), "/assets/index-fixture.css", k_policy);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->content_type, "text/css");
  EXPECT_NE(css->bytes.find("rgb(200, 30, 120)"), std::string::npos);
  const auto txt = serve(fixture_assets(), "/assets/a%20b.txt", k_policy);
  ASSERT_TRUE(txt);
  EXPECT_EQ(txt->bytes, "plain text with a space in its name\n");
  EXPECT_EQ(serve(fixture_assets(), "/", k_policy)->content_type, "text/html");
  EXPECT_EQ(serve(fixture_assets(), "/assets/index-fixture.js", k_policy)->content_type, "text/javascript");
}

TEST(Assets, page_policy_adds_self_once_and_the_script_hashes) {
  const auto page = serve(fixture_assets(), "/", k_policy);
  ASSERT_TRUE(page && page->policy);
  const auto hashes = script_hashes(fixture_assets(), "/index.html");
  // the bundle's hash and the page's one inline script
  ASSERT_EQ(hashes.size(), 2U);
  // Built in the order script_hashes() returns, since directives() does not sort the sources
  // within a directive.
  std::string script_src = "script-src 'self'";
  for (const auto& h : hashes) script_src += " " + h;
  EXPECT_EQ(directives(*page->policy), directives("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                                                  "connect-src ipc: http://ipc.localhost; " + script_src));

  // a configured script-src that already names 'self' keeps one 'self'
  const std::string with_self = page_policy("script-src 'self' https://x; default-src 'self'", hashes);
  EXPECT_EQ(directives(with_self), directives("script-src 'self' https://x " + hashes[0] + " " + hashes[1] + "; default-src 'self'"));
  // With no hashes to add, a missing script-src is not created and the policy comes back
  // unchanged.
  EXPECT_EQ(page_policy("default-src 'self'", {}), "default-src 'self'");
}

TEST(Assets, hashes_are_sha256_base64_sources) {
  // the fixture page's inline script, hashed as the policy expects
  const auto hashes = script_hashes(fixture_assets(), "/index.html");
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), "'sha256-UgwgXgUWePRzSe8iL/t6qE6aWu+tL+UHsuyva6Svk/w='"), hashes.end());
  // The inline hash of "/index.html" must not show up for another page; only the table-wide hash
  // is shared.
  EXPECT_TRUE(script_hashes(fixture_assets(), "/about.html").size() == 1);  // the bundle only
}

TEST(Assets, every_stored_stream_is_standard_brotli) {
  const AssetTable& t = fixture_assets();
  std::size_t stored = 0;
  for (const AssetEntry& e : t.slots) {
    if (e.key.empty()) continue;
    ++stored;
    // The pointer difference is the entry's index. A look-up probes a single slot, so a key stored
    // anywhere else could not be found.
    EXPECT_EQ(slot_of(t.seed, e.key, t.slots.size()), static_cast<std::size_t>(&e - t.slots.data()));
    std::string plain(e.plain_size, '\0');
    // Holds the buffer's capacity going in and the number of bytes written coming out; a
    // plain_size that is too small makes the decoder fail, one that is too large shows up in the
    // comparison below.
    std::size_t size = plain.size();
    EXPECT_EQ(BrotliDecoderDecompress(e.brotli.size(), e.brotli.data(), &size, reinterpret_cast<std::uint8_t*>(plain.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(size, e.plain_size);
  }
  EXPECT_EQ(stored, 6U);
  EXPECT_FALSE(asset(t, "/missing").has_value());
  EXPECT_FALSE(asset(t, "index.html").has_value());  // keys start with "/"
}

// A "%" without two hex digits after it stays as it is, so "100%" and "%4" pass through. The UTF-8
// check applies to the decoded bytes as a whole: "%C5%81" is one letter, while a lone "%FF" is
// replaced.
TEST(Assets, percent_decoding_is_lossy_utf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a%20b", "a b"},
      {"%C5%81%C3%B3d%C5%BA", "Łódź"},
      {"%FF", "\xEF\xBF\xBD"},  // not UTF-8: the replacement character
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Ties the real front end to the real policy: the page has its mount element, and its script-src
// starts with 'self' followed by a hash.
TEST(Assets, the_product_page_is_embedded_with_its_bundle) {
  const auto page = serve(embedded_assets(), "/", build()->content_policy);
  ASSERT_TRUE(page && page->policy);
  EXPECT_NE(page->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->policy->find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_FALSE(embedded_assets().script_hashes.empty());
}

}  // namespace
