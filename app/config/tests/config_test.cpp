/*
 * Pins the values that build() puts into the configuration and the strictness of parse_version().
 * The updater key is taken apart down to its binary form, so a truncated or wrongly pasted
 * constant fails here and not at the first update.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "config/config.hpp"

namespace {

using namespace qv_tray_lib::config;

// The length is passed on explicitly because decoded key bytes may include zeros; GLib allocates
// the buffer, so g_free releases it.
std::string base64(const std::string& text) {
  gsize len = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<const char*>(bytes), len);
  g_free(bytes);
  return out;
}

TEST(Config, identity_window_and_policy) {
  const auto c = build();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->product_name, "Brimwick Tray");
  EXPECT_EQ(c->version_text, "0.210.0");
  EXPECT_EQ(c->version.minor, 210U);
  EXPECT_EQ(c->package_name, "qv-tray");
  EXPECT_EQ(c->window.label, "main");
  EXPECT_EQ(c->window.inner_width, 420);
  EXPECT_EQ(c->window.inner_height, 640);
  EXPECT_FALSE(c->window.visible_at_start);
  EXPECT_FALSE(c->window.decorations);
  EXPECT_TRUE(c->window.transparent);
  EXPECT_TRUE(c->window.always_on_top);
  EXPECT_FALSE(c->window.in_taskbar);
  // A length check stands in for repeating the text, so an edit that keeps 113 characters goes
  // unnoticed.
  EXPECT_EQ(c->content_policy.size(), 113U);
}

TEST(Config, versions_parse_strictly) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {{"0.210.0", true}, {"1.2.3", true}, {"1.2", false}, {"1.2.3-rc1", false},
                        {"01.2.3", false}, {"a.b.c", false}, {"1.2.3.4", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.ok) << c.text;
}

// The constant is Base64 twice over: the outer layer gives the two-line document, and its second
// line is Base64 again.
TEST(Config, updater_key_is_a_minisign_public_key_document) {
  const std::string b64 = build()->updater_public_key;
  ASSERT_EQ(b64.size(), 152U);
  const std::string doc = base64(b64);
  const auto nl = doc.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(doc.substr(0, 38), "untrusted comment: minisign public key");
  // the key line: "Ed", an 8-byte key id and a 32-byte Ed25519 key
  const std::string line = doc.substr(nl + 1, doc.size() - nl - 2);
  // The substring above starts after the first newline and leaves out the document's last
  // character, its closing newline.
  const std::string key = base64(line);
  EXPECT_EQ(key.size(), 42U);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

}  // namespace
