// libFuzzer target: the strict JSON reader. Whatever goes in either fails
// cleanly or reads as a value that every writer (compact, pretty, sorted)
// writes as text that reads back to the same value, nested no deeper than the
// reader allows, with no NUL byte taken in and each key of an object once.
//
// Input: the document's bytes, as a server or a shared file would give them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace {

namespace json = qv_core::json;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()),
               detail.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view detail) {
  if (!ok) fail(what, detail);
}

// Depth of `v` (a scalar is 0) and the object rules: the duplicate marker only
// first, every other key once.
std::size_t walk(const json::Value& v, std::size_t depth, std::string_view text) {
  check(depth <= json::k_max_depth, "a value nested deeper than the limit was read", text);
  std::size_t deepest = depth;
  if (v.is_object()) {
    std::set<std::string_view> seen;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == json::k_duplicates_key) {
        check(first && it->is_array() && !it->empty(), "the duplicate marker is out of place", text);
        for (const auto& k : *it) check(k.is_string() && json::is_duplicate(v, k.get<std::string>()),
                                        "a remembered repeat is not found", text);
      } else {
        check(seen.insert(it.key()).second, "a key is held twice", text);
        deepest = std::max(deepest, walk(*it, depth + 1, text));
      }
      first = false;
    }
  } else if (v.is_array()) {
    for (const auto& item : v) deepest = std::max(deepest, walk(item, depth + 1, text));
  }
  return deepest;
}

// `v` with the keys of every object in ascending byte order.
json::Value sorted(const json::Value& v) {
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : v) out.push_back(sorted(item));
    return out;
  }
  if (!v.is_object()) return v;
  std::set<std::string> keys;
  for (const auto& [key, value] : json::members_of(v)) keys.insert(key);
  json::Value out = json::Value::object();
  for (const auto& k : keys) json::append_member(out, k, sorted(v.at(k)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = json::parse(text);
  if (!read) {
    check(!read.error().message.empty(), "a failure without a message", text);
    return 0;
  }
  check(text.find('\0') == std::string_view::npos, "a NUL byte was taken into a document", text);
  walk(*read, 0, text);
  const json::Value clean = json::without_markers(*read);

  for (const json::DumpOptions options : {json::DumpOptions{}, json::DumpOptions{.indent = 2},
                                          json::DumpOptions{.order = json::KeyOrder::sorted}}) {
    const std::string written = json::dump(*read, options);
    auto again = json::parse(written);
    if (!again) fail("written text does not read back", written + "\n" + again.error().message);
    walk(*again, 0, written);
    check(*again == json::without_markers(*again), "written text repeats a key", written);
    const json::Value expected = options.order == json::KeyOrder::sorted ? sorted(clean) : clean;
    check(*again == expected, "the value changed on its way through text", written);
    check(json::dump(*again, options) == written, "writing the value read back gives other text", written);
  }
  return 0;
}
