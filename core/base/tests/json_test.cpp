/*
 * Checks the JSON layer in both directions: strict parsing, typed reading through Reader and
 * decode, and writing in compact, sorted and pretty form. Text goes through parse into a Value,
 * and read_text carries on from there into a type such as Rec. Repeated keys tie the parts
 * together: parse keeps the last value but remembers the repeat, Reader refuses it for a field it
 * asks for, and the writers leave no trace of it. The hostile cases pin down depth, NUL bytes and
 * parse time.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace qv_core::json {
namespace {

// Sample record with one field for each reading rule: id must be present, note may be missing or
// null, and flag falls back to false only when missing.
struct Rec {
  std::uint64_t id = 0;
  std::optional<std::string> note;
  bool flag = false;

  // The field calls return plain values even when a field is bad; the failure stays in the Reader.
  // So finish must be checked before out is handed on.
  static std::expected<Rec, Error> from_json(const Value& v) {
    Reader r(v, "struct Rec");
    Rec out;
    out.id = r.required<std::uint64_t>("id");
    out.note = r.optional<std::string>("note");
    out.flag = r.defaulted<bool>("flag", false);
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return out;
  }
};

TEST(JsonParse, rejects_damaged_documents) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing"},
      {"   \n", "EOF while parsing"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "at line 1"},
      {"{\"a\":1}{}", "at line 1"},
      {"{\"a\":", "at line 1"},
      {"[1,]", "at line 1"},
  };
  for (const auto& [text, fragment] : cases) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    // Compares a fragment only, so the rest of the wording may change without breaking the table.
    EXPECT_NE(r.error().message.find(fragment), std::string::npos) << text << " -> " << r.error().message;
  }
  EXPECT_TRUE(parse(" {\"a\": [1, 2.5, null]} \n"));
}

TEST(JsonReader, record_rules_table) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;
  };
  // Integers are judged by how they are written: 3.0 and 1e2 are refused though whole.
  // 18446744073709551616 is 2^64, one past the largest u64, and is reported as a floating point
  // number.
  const Case cases[] = {
      {R"({"id": 7})", true, ""},
      {R"({"id": 7, "note": null})", true, ""},
      {R"({"id": 7, "unknown": {"deep": [1]}, "unknown": 2})", true, ""},  // unlisted repeats are skipped
      {R"({"id": 7, "id": 8})", false, "duplicate field `id`"},
      {R"({"note": "x"})", false, "missing field `id`"},
      {R"({"id": null})", false, "invalid type: null, expected u64"},
      {R"({"id": 3.0})", false, "invalid type: floating point `3.0`, expected u64"},
      {R"({"id": 1e2})", false, "invalid type: floating point `100.0`, expected u64"},
      {R"({"id": -1})", false, "invalid value: integer `-1`, expected u64"},
      {R"({"id": "7"})", false, "invalid type: string \"7\", expected u64"},
      {R"({"id": 18446744073709551615})", true, ""},
      {R"({"id": 18446744073709551616})", false, "invalid type: floating point"},
      {R"({"id": 1, "flag": null})", false, "invalid type: null, expected a boolean"},
      {R"({"id": 1, "note": 5})", false, "invalid type: integer `5`, expected a string"},
      {R"([1])", false, "invalid type: sequence, expected struct Rec"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Rec>(c.text);
    EXPECT_EQ(bool(r), c.ok) << c.text;
    // The !r test matters: asking for error() on a result that holds a value is undefined, and the
    // EXPECT above does not stop the loop.
    if (!c.ok && !r) {
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.text << " -> " << r.error().message;
    }
  }
  auto big = read_text<Rec>(R"({"id": 18446744073709551615})");
  ASSERT_TRUE(big);
  // Compares exactly, since a detour through double would round 2^64 - 1 up to 2^64.
  EXPECT_EQ(big->id, std::numeric_limits<std::uint64_t>::max());
}

// The result is an optional inside an optional: the outer one is empty when the key is missing,
// the inner one when its value is null.
TEST(JsonReader, tristate_tells_missing_from_null) {
  auto v = parse(R"({"a": null, "b": 3})");
  ASSERT_TRUE(v);
  Reader r(*v);
  auto a = r.tristate<int>("a");
  auto b = r.tristate<int>("b");
  auto c = r.tristate<int>("c");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->has_value());
  ASSERT_TRUE(b.has_value() && b->has_value());
  EXPECT_EQ(**b, 3);
  EXPECT_FALSE(c.has_value());
}

TEST(JsonReader, narrow_integers_are_range_checked) {
  EXPECT_FALSE(decode<std::uint16_t>(Value(70000u)));
  EXPECT_EQ(*decode<std::uint16_t>(Value(65535u)), 65535);
  // 2^40 does not fit a 32-bit int and must fail rather than be cut down to its low bits.
  EXPECT_FALSE(decode<int>(Value(std::int64_t{1} << 40)));
  EXPECT_EQ(*decode<int>(Value(-5)), -5);
}

TEST(JsonReader, id_maps_read_decimal_keys) {
  auto v = parse(R"({"10": "a", "9": "b"})");
  auto m = decode<std::map<std::uint64_t, std::string>>(*v);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(9), "b");
  using IdMap = std::map<std::uint64_t, std::string>;
  EXPECT_FALSE(decode<IdMap>(*parse(R"({"x": "a"})")));
}

TEST(JsonReader, sets_keep_one_of_each_in_order) {
  auto s = read_text<std::set<std::uint64_t>>("[5, 3, 5]");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::set<std::uint64_t>{3, 5}));
  // null does not count as an empty set, and in the next line one bad element fails the whole set.
  EXPECT_FALSE(read_text<std::set<std::uint64_t>>("null"));
  EXPECT_FALSE(read_text<std::set<std::uint64_t>>("[1, -1]"));
}

TEST(JsonReader, unsigned_ids_from_values_built_in_code) {
  // nlohmann stores a literal 5 as a signed number; it is still a valid id.
  EXPECT_EQ(decode<std::uint64_t>(Value(5)).value_or(0), 5u);
  EXPECT_FALSE(decode<std::uint64_t>(Value(-1)));
  EXPECT_FALSE(decode<std::uint64_t>(Value(2.0)));
}

// Whole numbers keep a ".0" so they read back as floating point. The exponent form is used at 1e16
// but not at 1e15, and at 1e-7 but not at 1e-5. JSON has no infinity or NaN, so both become null.
TEST(JsonWrite, doubles_in_shortest_round_trip_form) {
  const std::pair<double, const char*> cases[] = {
      {2.0, "2.0"},         {0.1, "0.1"},          {-1.5, "-1.5"},         {1e20, "1e20"},
      {1e16, "1e16"},       {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {1e-5, "0.00001"},
      {1e-7, "1e-7"},       {1.5e-7, "1.5e-7"},    {123.456, "123.456"},   {0.0, "0.0"},
      {-0.0, "-0.0"},       {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (const auto& [d, want] : cases) {
    EXPECT_EQ(format_double(d), want);
    // The non-finite rows were written as null, which cannot be read back as a double.
    if (std::isfinite(d)) {
      auto back = parse(format_double(d));
      ASSERT_TRUE(back);
      // -0.0 equals 0.0 here, so only the text comparison above checks the sign.
      EXPECT_EQ(back->get<double>(), d);
    }
  }
}

TEST(JsonWrite, keeps_key_order_and_escapes) {
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = "line\n\"q\"\x01 ż";
  v["m"] = Value::array();
  v["e"] = Value::object();
  EXPECT_EQ(dump(v), R"({"z":1,"a":"line\n\"q\"\u0001 ż","m":[],"e":{}})");
  EXPECT_EQ(dump_sorted(v), R"({"a":"line\n\"q\"\u0001 ż","e":{},"m":[],"z":1})");
  Value p = Value::object();
  p["b"] = Value::array({1, 2});
  p["a"] = Value::object();
  EXPECT_EQ(dump_pretty(p), "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": {}\n}");
}

// The last value wins, and the repeat is remembered beside the document, so it shows neither in
// the dump nor in the key list, even for the nested object.
TEST(JsonWrite, duplicate_markers_never_reach_output) {
  auto v = parse(R"({"a": 1, "a": 2, "b": {"c": 1, "c": 1}})");
  ASSERT_TRUE(v);
  EXPECT_TRUE(is_duplicate(*v, "a"));
  EXPECT_EQ(dump(*v), R"({"a":2,"b":{"c":1}})");
  EXPECT_EQ(keys_of(*v), (std::vector<std::string>{"a", "b"}));
}

TEST(JsonWrite, id_map_in_numeric_order) {
  std::map<std::uint64_t, int> m{{10, 1}, {9, 2}, {100, 3}};
  // Sorting the keys as text would give 10, 100, 9.
  EXPECT_EQ(dump(id_map(m, [](int x) { return x; })), R"({"9":2,"10":1,"100":3})");
}

// The outer object counts as a level too, so the depth reached is levels + 1. The tail goes after
// the arrays, inside the object.
std::string nested(std::size_t levels, std::string_view tail = "") {
  return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + std::string(tail) + "}";
}

// Each level adds five characters before the next brace, which fixes the column expected in the
// table below.
std::string deep_objects(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += "{\"a\":";
  return out + "1" + std::string(levels, '}');
}

// One bad answer or one damaged file must fail cleanly: no crash, no stall,
// nothing accepted that is not one whole JSON value.
TEST(JsonHostile, parse_fails_cleanly_on_hostile_documents) {
  struct Case {
    std::string name;
    std::string text;
    const char* error;  // nullptr: reads
  };
  // The columns follow from a limit of 256 levels. Bare brackets fail at the 257th; behind the
  // five characters of {"x": the 256th bracket is level 257, at column 5 + 256 = 261; nested
  // objects fail at 256 * 5 + 1 = 1281. Texts with a NUL pass their length, because a std::string
  // built from a bare literal would end at the NUL.
  const Case cases[] = {
      {"deep nesting", std::string(100'000, '['), "nested too deeply at line 1 column 257"},
      {"deep nesting, sibling after", nested(100'000, ",\"y\":0"), "nested too deeply at line 1 column 261"},
      {"deep objects", deep_objects(100'000), "nested too deeply at line 1 column 1281"},
      {"deepest allowed", nested(k_max_depth - 1, ",\"y\":0"), nullptr},
      {"brackets in strings do not count", "[\"" + std::string(1000, '[') + "\"]", nullptr},
      {"NUL after the value", std::string("{\"settings\":{\"pollMinutes\":9}}\0garbage", 38),
       "trailing characters at line 1 column 31"},
      {"NUL alone after the value", std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {"NUL inside", std::string("{\"a\":\0}", 7), "unexpected NUL byte at line 1 column 6"},
      {"NUL in a string", std::string("[\"a\0\"]", 6), "unexpected NUL byte at line 1 column 4"},
      {"error before a NUL", std::string("[1,,]\0", 6), "at line 1 column 4"},
      {"raw 0xFF byte", "{\"\xFF" "dup\":[\"a\"]}", "at line 1"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message);
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.name << " -> " << r.error().message;
  }
}

// What parse accepts at the limit must also be writable and parse again to an equal value;
// otherwise a saved document could not be loaded.
TEST(JsonHostile, values_at_the_depth_limit_write_and_read_back) {
  auto v = parse(nested(k_max_depth - 1, ",\"y\":0"));
  ASSERT_TRUE(v);
  const std::string text = dump(*v);
  auto again = parse(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
  EXPECT_EQ(dump_pretty(without_markers(*v)).size(), dump_pretty(*again).size());
}

// Both texts have 100,000 members. In the second, i % 50'000 makes each key appear twice, so the
// handling of repeats is timed as well.
TEST(JsonHostile, many_keys_parse_in_linear_time) {
  std::string distinct = "{", repeated = "{";
  for (int i = 0; i < 100'000; ++i) {
    distinct += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    repeated += (i ? ",\"k" : "\"k") + std::to_string(i % 50'000) + "\":" + std::to_string(i);
  }
  distinct += "}";
  repeated += "}";
  // The clock starts after the texts are built, so it covers the two parses only.
  const auto start = std::chrono::steady_clock::now();
  auto a = parse(distinct);
  auto b = parse(repeated);
  const auto took = std::chrono::steady_clock::now() - start;
#ifdef __OPTIMIZE__
  EXPECT_LT(took, std::chrono::seconds(1));  // quadratic: 15 s
#else
  EXPECT_LT(took, std::chrono::seconds(10));  // an unoptimised parser is about ten times slower
#endif
  ASSERT_TRUE(a && b);
  EXPECT_EQ(keys_of(*a).size(), 100'000u);
  EXPECT_EQ(a->at("k99999"), 99'999);
  // a repeated key keeps its first place and its last value
  EXPECT_EQ(keys_of(*b).size(), 50'000u);
  EXPECT_EQ(keys_of(*b).front(), "k0");
  // k7 is written at i = 7 and again at i = 50,007, and the later value stays.
  EXPECT_EQ(b->at("k7"), 50'007);
  EXPECT_TRUE(is_duplicate(*b, "k49999"));
  EXPECT_FALSE(is_duplicate(*a, "k1"));
  EXPECT_EQ(dump(*b).substr(0, 15), R"({"k0":50000,"k1)");
}

// The old in-document marker spelling is an ordinary key now; neither hides a
// real repeat nor invents one.
TEST(JsonHostile, no_key_of_a_document_acts_as_the_duplicate_marker) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"\u0000dup": ["id"], "id": 1})", nullptr},
      {R"({"id": 1, "\u0000dup": ["id"]})", nullptr},
      {R"({"id": 1, "id": 2, "\u0000dup": []})", "duplicate field `id`"},
      {R"({"\u0000dup": [], "id": 1, "id": 2})", "duplicate field `id`"},
      {R"({"\u00ffdup": ["id"], "id": 1})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_text<Rec>(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << c.text << " -> " << r.error().message;
      EXPECT_EQ(r->id, 1u) << c.text;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  auto kept = parse(R"({"\u0000dup": 1, "a": 2, "a": 3})");
  ASSERT_TRUE(kept);
  // The length 4 is needed to keep the leading NUL in the expected key.
  EXPECT_EQ(keys_of(*kept), (std::vector<std::string>{std::string("\0dup", 4), "a"}));
  EXPECT_EQ(dump(*kept), R"({"\u0000dup":1,"a":3})");
}

TEST(JsonWrite, members_come_in_order_without_the_marker) {
  auto v = parse(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(v);
  std::vector<std::string> seen;
  for (const auto& [key, value] : members_of(*v)) seen.push_back(key + "=" + dump(value));
  // b keeps its first place but carries its last value, 3.
  EXPECT_EQ(seen, (std::vector<std::string>{"b=3", "a=2"}));
  // A value that is not an object gives an empty list instead of failing.
  EXPECT_TRUE(members_of(Value::array({1})).empty());
  Value out;
  // out was never made an object; the first append turns it into one.
  append_member(out, "z", 1);
  append_member(out, "a", 2);
  EXPECT_EQ(dump(out), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace qv_core::json
