/*
 * Turns the members of a JSON object into typed fields. The small factory functions each return a
 * reader bound to one field; a caller lists them with their key names in a table, and `walk` runs
 * the matching reader for each member it meets. Readers report only an error or nothing, and put
 * the converted value into the field themselves, so the field must outlive its reader. Beside them
 * stand the lookups from a name or number to a table position, and the helpers that put object
 * keys in order.
 */
#include "proposals/proposal_fields.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qv_core::proposals::detail {

namespace {

// Reduces a result to what a reader has to return: nothing on success, else the error.
std::optional<json::Error> error_of(const auto& r) {
  if (r) return std::nullopt;
  return r.error();
}

template <class T>
Read plain(T& slot) {
  // Captures the slot by reference; it is assigned only on success, so a failed read leaves the
  // old value in place.
  return [&slot](const json::Value& v) -> std::optional<json::Error> {
    auto r = json::decode<T>(v);
    if (r) slot = std::move(*r);
    return error_of(r);
  };
}

template <class T>
Read optional(std::optional<T>& slot) {
  return [&slot](const json::Value& v) -> std::optional<json::Error> {
    // Null clears the slot and does not merely skip it, so a value from an earlier member of the
    // same name is dropped.
    if (v.is_null()) {
      slot.reset();
      return std::nullopt;
    }
    auto r = json::decode<T>(v);
    if (r) slot = std::move(*r);
    return error_of(r);
  };
}

// Fails in two ways: a value that is no string gives the decoder's error, a string that does not
// parse is quoted in the message.
std::expected<LocalTime, json::Error> read_local(const json::Value& v) {
  auto s = json::decode<std::string>(v);
  if (!s) return std::unexpected(s.error());
  const auto t = parse_local(*s);
  if (!t) return std::unexpected(json::Error{"invalid value: string \"" + *s + "\", expected a local date and time"});
  return *t;
}

// For the names a and b this gives "one of `a`, `b`"; the comma is left out before the first name
// only.
std::string one_of(std::span<const std::string_view> names) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return out;
}

// The match is exact, including case, and the result is the position in `names`: among "relates",
// "blocks", "blockedBy", the name "blocks" gives 1.
std::expected<std::size_t, json::Error> by_name(std::string_view name, std::span<const std::string_view> names) {
  const auto it = std::ranges::find(names, name);
  if (it == names.end())
    return std::unexpected(json::Error{fmt::format("unknown variant `{}`, expected {}", name, one_of(names))});
  return static_cast<std::size_t>(it - names.begin());
}

}  // namespace

std::optional<json::Error> walk(const json::Value& rest, std::span<const Key> keys) {
  // One flag per entry of `keys`, at the same index.
  std::vector<bool> seen(keys.size(), false);
  for (const auto& [key, value] : json::members_of(rest)) {
    const auto it = std::ranges::find(keys, key, &Key::name);
    // Keys that the table does not name are skipped without an error.
    if (it == keys.end()) continue;
    // Slots filled before the failure keep their new values, so the caller should discard the
    // target.
    if (auto e = it->read(value)) return e;
    // Set only after a successful read. A repeated key is read again, so its last value stays.
    seen[static_cast<std::size_t>(it - keys.begin())] = true;
  }
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].required && !seen[i]) return json::Error{fmt::format("missing field `{}`", keys[i].name)};
  return std::nullopt;
}

Read number(double& slot) { return plain(slot); }
Read opt_number(std::optional<double>& slot) { return optional(slot); }
Read id(Id& slot) { return plain(slot); }
Read opt_id(std::optional<Id>& slot) { return optional(slot); }
Read text(std::string& slot) { return plain(slot); }
Read opt_text(std::optional<std::string>& slot) { return optional(slot); }
Read boolean(bool& slot) { return plain(slot); }

// A string that is no date gets a message with the expected form; any other type gets the
// decoder's own error.
Read date(dates::Date& slot) {
  return [&slot](const json::Value& v) -> std::optional<json::Error> {
    auto s = json::decode<std::string>(v);
    if (!s) return s.error();
    const auto d = dates::parse_date(*s);
    if (!d) return json::Error{"invalid value: string \"" + *s + "\", expected a date as YYYY-MM-DD"};
    slot = *d;
    return std::nullopt;
  };
}

Read local(LocalTime& slot) {
  return [&slot](const json::Value& v) -> std::optional<json::Error> {
    auto t = read_local(v);
    if (t) slot = *t;
    return error_of(t);
  };
}

// Handles null itself because the text goes through read_local, while `optional` always uses
// json::decode.
Read opt_local(std::optional<LocalTime>& slot) {
  return [&slot](const json::Value& v) -> std::optional<json::Error> {
    if (v.is_null()) {
      slot.reset();
      return std::nullopt;
    }
    auto t = read_local(v);
    if (t) slot = *t;
    return error_of(t);
  };
}

// Accepts every value and stores a sorted copy, so the order of object keys in the input does not
// show in what is kept.
Read any(std::optional<json::Value>& slot) {
  return [&slot](const json::Value& v) -> std::optional<json::Error> {
    if (v.is_null()) {
      slot.reset();
    } else {
      slot = sorted(v);
    }
    return std::nullopt;
  };
}

std::expected<std::size_t, json::Error> name_index(const json::Value& v, std::span<const std::string_view> names,
                                                   std::string_view what) {
  if (v.is_string()) return by_name(v.get_ref<const std::string&>(), names);
  if (v.is_object()) {
    const auto members = json::members_of(v);
    // An empty object fails here as well, so `front` below always has a member.
    if (members.size() != 1)
      return std::unexpected(json::Error{fmt::format("invalid value: map, expected map with a single key")});
    const auto& [key, value] = members.front();
    auto index = by_name(key, names);
    if (!index) return index;
    // With "due" first in the table, "due", {"due": null} and {"due": {}} all give 0, while
    // {"due": 1} is refused.
    if (!value.is_null() && !(value.is_object() && json::members_of(value).empty()))
      return std::unexpected(json::invalid_type(value, "unit variant"));
    return index;
  }
  return std::unexpected(json::invalid_type(v, fmt::format("enum {}", what)));
}

std::expected<std::size_t, json::Error> tag_index(const json::Value& v, std::span<const std::string_view> names) {
  if (v.is_string()) return by_name(v.get_ref<const std::string&>(), names);
  // The sign is checked before the conversion to unsigned, where a negative number would turn into
  // a huge one. Negative and fractional numbers fall through to the type error at the end. With
  // fifteen names, 14 is the last valid index and 15 is out of range.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto index = v.get<std::uint64_t>();
    if (index >= names.size())
      return std::unexpected(json::Error{
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, names.size())});
    return static_cast<std::size_t>(index);
  }
  return std::unexpected(json::invalid_type(v, "variant identifier"));
}

// The result points into `members`, so the caller must keep that vector alive and unchanged. The
// sort is stable, which leaves entries with equal keys in their original order.
std::vector<const json::Member*> by_key(const std::vector<json::Member>& members) {
  std::vector<const json::Member*> out;
  out.reserve(members.size());
  for (const json::Member& m : members) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  return out;
}

// Recurses through objects and arrays; only object keys are reordered, array items keep their
// places. {"b": [{"d": 1, "c": 2}], "a": 0} becomes {"a": 0, "b": [{"c": 2, "d": 1}]}.
json::Value sorted(const json::Value& v) {
  if (v.is_object()) {
    json::Value out = json::Value::object();
    const std::vector<json::Member> members = json::members_of(v);
    for (const json::Member* m : by_key(members)) json::append_member(out, m->key, sorted(m->value));
    return out;
  }
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : v) out.push_back(sorted(item));
    return out;
  }
  return v;
}

}  // namespace qv_core::proposals::detail
