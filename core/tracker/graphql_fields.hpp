// GraphQL answer records may come as an object or as an array holding their
// fields in the order the record lists them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv_core::json {

// `v` as an object for a record of `keys`: an array becomes the object of
// its elements under the keys in order (missing trailing ones stay absent);
// anything else is returned as it is for the record's reader to judge. An
// array longer than the record fails with "invalid length".
inline std::expected<Value, Error> fields_of(const Value& v, std::initializer_list<std::string_view> keys,
                                             std::string_view what) {
  if (!v.is_array()) return v;
  if (v.size() > keys.size())
    return std::unexpected(Error{"invalid length " + std::to_string(v.size()) + ", expected " + std::string(what) +
                                 " with " + std::to_string(keys.size()) + " elements"});
  Value out = Value::object();
  std::size_t i = 0;
  for (std::string_view key : keys) {
    if (i == v.size()) break;
    out[std::string(key)] = v[i++];
  }
  return out;
}

}  // namespace qv_core::json
