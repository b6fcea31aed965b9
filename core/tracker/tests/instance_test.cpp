/*
 * Checks the stored record of which server is used: its JSON reading and writing, the file that
 * store_server keeps, and the process-wide flavour flag. The parsing tests go through the local
 * read helper, while the file tests give store_server a fresh temporary directory and compare the
 * exact bytes it leaves. Unknown keys run through both halves: they must survive parsing, dumping
 * and connecting again. The flavour test changes global state and puts it back at its end.
 */
#include "tracker/instance.hpp"

#include <gtest/gtest.h>

#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
using instance::InstanceFile;
using instance::Kind;
namespace fs = std::filesystem;

using qv_test::read_text;
using qv_test::write_text;

std::expected<InstanceFile, json::Error> read(std::string_view text) { return json::read_text<InstanceFile>(text); }

TEST(Instance, reads_address_kind_and_keeps_other_keys) {
  auto r = read(R"({"url": "https://t.example/r", "kind": "redmine", "resolvedStatusId": 5, "zeta": [1, "a"]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->url, "https://t.example/r");
  EXPECT_EQ(r->kind, Kind::Redmine);
  ASSERT_EQ(r->extra.size(), 2u);
  EXPECT_EQ(r->extra.at("resolvedStatusId"), json::Value(5));
  EXPECT_EQ(r->extra.at("zeta"), json::parse(R"([1, "a"])").value());
}

// A kind may be a plain string or an object whose single key has the value null. A null url counts
// as absent.
TEST(Instance, default_forms_read_as_the_default_record) {
  for (const char* text : {"{}", R"({"url": null})", R"({"kind": "velmo"})", R"({"kind": {"velmo": null}})"}) {
    auto r = read(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, InstanceFile{}) << text;
  }
  // Velmo is the default, so only a Redmine tag proves that the object form is really read and not
  // ignored.
  auto tagged = read(R"({"kind": {"redmine": null}})");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->kind, Kind::Redmine);
}

// Kind names are case-sensitive, and a known key given twice is refused even when both values are
// equal. Null is accepted for url but not for kind.
TEST(Instance, damaged_forms_do_not_read) {
  for (const char* text : {R"({"kind": "Redmine"})", R"({"url": 5})", R"([])", R"({"kind": "velmo", "kind": "velmo"})",
                           R"({"url": "a", "url": "a"})", R"({"kind": {"redmine": 1}})",
                           R"({"kind": {"redmine": null, "velmo": null}})", R"({"kind": null})"}) {
    EXPECT_FALSE(read(text)) << text;
  }
}

TEST(Instance, other_key_given_twice_keeps_the_later_value) {
  auto r = read(R"({"x": 1, "x": {"y": 2}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::dump(r->extra.at("x")), R"({"y":2})");
}

// Only values that differ from the default are written, so a default record dumps as an empty
// object. The other keys follow in key order: "b" is inserted first here, yet "a" comes out first.
TEST(Instance, writes_url_then_redmine_kind_then_other_keys_sorted) {
  InstanceFile f;
  EXPECT_EQ(json::dump(f.to_json()), "{}");
  f.url = "https://a";
  f.extra["b"] = 1;
  f.extra["a"] = "x";
  EXPECT_EQ(json::dump(f.to_json()), R"({"url":"https://a","a":"x","b":1})");
  f.kind = Kind::Redmine;
  EXPECT_EQ(json::dump(f.to_json()), R"({"url":"https://a","kind":"redmine","a":"x","b":1})");
}

// The stored kind is redmine and the new one Velmo, which is written by leaving the key out.
TEST(Instance, connecting_again_keeps_other_keys_and_drops_velmo_kind) {
  qv_test::TempDir dir;
  write_text(dir / "instance.json",
             R"({"zeta": [1, 2], "url": "https://t.example", "kind": "redmine", "resolvedStatusId": 5})");
  ASSERT_TRUE(instance::store_server(dir.path(), "https://t.example", Kind::Velmo));
  EXPECT_EQ(read_text(dir / "instance.json"),
            "{\n  \"url\": \"https://t.example\",\n  \"resolvedStatusId\": 5,\n  \"zeta\": [\n    1,\n    2\n  ]\n}");
}

TEST(Instance, same_address_and_kind_write_nothing) {
  qv_test::TempDir dir;
  // Stored in compact form on purpose: store_server writes with two-space indentation, so even a
  // rewrite with equal content would change these bytes.
  const std::string stored = R"({"url":"https://t.example","kind":"redmine","other":true})";
  write_text(dir / "instance.json", stored);
  ASSERT_TRUE(instance::store_server(dir.path(), "https://t.example", Kind::Redmine));
  EXPECT_EQ(read_text(dir / "instance.json"), stored);
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".tmp");
}

// The capitalised kind makes the whole file unreadable, so "keep" is not carried into the new
// record and survives only in the .bad copy.
TEST(Instance, connecting_over_a_damaged_file_sets_it_aside) {
  qv_test::TempDir dir;
  write_text(dir / "instance.json", R"({"kind": "Redmine", "keep": 1})");
  ASSERT_TRUE(instance::store_server(dir.path(), "http://r.local", Kind::Redmine));
  EXPECT_EQ(read_text(dir / "instance.json"), "{\n  \"url\": \"http://r.local\",\n  \"kind\": \"redmine\"\n}");
  EXPECT_EQ(read_text(dir / "instance.json.bad"), R"({"kind": "Redmine", "keep": 1})");
  // the plain readers see the default for a damaged file, `load` an error
  write_text(dir / "instance.json", "[]");
  EXPECT_EQ(shared::load_or_default<InstanceFile>(dir.path(), instance::k_record).value(), InstanceFile{});
  EXPECT_FALSE(shared::load<InstanceFile>(dir.path(), instance::k_record));
}

TEST(Instance, connecting_without_a_file_creates_it) {
  qv_test::TempDir dir;
  // The "shared" directory does not exist yet, so store_server has to create it along with the
  // file.
  ASSERT_TRUE(instance::store_server(dir / "shared", "https://v.example", Kind::Velmo));
  auto r = shared::load<InstanceFile>(dir / "shared", instance::k_record);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://v.example");
  EXPECT_EQ(read_text(dir / "shared" / "instance.json"), "{\n  \"url\": \"https://v.example\"\n}");
}

}  // namespace

namespace {

// The first check needs the flag untouched, so a test in the same process that leaves it true
// would break this one.
TEST(CurrentFlavour, starts_as_velmo_and_names_the_server_in_texts) {
  using namespace qv_core;
  EXPECT_FALSE(instance::current());
  EXPECT_EQ(instance::server_word(), "Velmo");
  instance::set_current(true);
  EXPECT_TRUE(instance::current());
  EXPECT_EQ(instance::server_word(), "Redmine");
  instance::set_current(false);
  EXPECT_EQ(instance::server_word(), "Velmo");
}

}  // namespace
