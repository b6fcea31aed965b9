// The readers of the proposals' own keys, shared by the frame and the kinds.
// Internal to the proposals module.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "proposals/proposals.hpp"

namespace qv_core::proposals::detail {

// Reads one key's value into its slot; the error when it does not convert.
using Read = std::function<std::optional<json::Error>(const json::Value&)>;

struct Key {
  std::string_view name;
  bool required;
  Read read;
};

// Walks the members of the object `rest` in order, reading those that `keys`
// names (the first failure ends the walk); then fails with "missing field
// `{}`" for the first required key, in the order of `keys`, that was not met.
// An optional key that was not met keeps its empty slot.
std::optional<json::Error> walk(const json::Value& rest, std::span<const Key> keys);

Read number(double& slot);
Read opt_number(std::optional<double>& slot);
Read id(Id& slot);
Read opt_id(std::optional<Id>& slot);
Read text(std::string& slot);
Read opt_text(std::optional<std::string>& slot);
Read date(dates::Date& slot);
Read local(LocalTime& slot);
Read opt_local(std::optional<LocalTime>& slot);
Read boolean(bool& slot);
// Any JSON value; null is none.
Read any(std::optional<json::Value>& slot);

// The index of the name `v` gives among `names`: a string, or an object with
// exactly one key that is a name and a null or empty-object value. An unknown
// name fails with "unknown variant `{}`, expected one of `a`, `b`, ...".
std::expected<std::size_t, json::Error> name_index(const json::Value& v, std::span<const std::string_view> names,
                                                   std::string_view what);

// The same for a tag ("kind"), which may also be given as its index.
std::expected<std::size_t, json::Error> tag_index(const json::Value& v, std::span<const std::string_view> names);

// Pointers to `members` in ascending byte order of the key.
std::vector<const json::Member*> by_key(const std::vector<json::Member>& members);

// A copy without duplicate markers whose objects hold their keys in byte order.
json::Value sorted(const json::Value& v);

}  // namespace qv_core::proposals::detail
