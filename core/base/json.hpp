// base: the ground every folder stands on: JSON, text, dates, the log,
// the runtime, HTTP, addresses, pending files, the shared-file store, the
// language, presence and signatures. Uses no other folder.
//
// Strict JSON reading and deterministic writing over nlohmann-json.
//
// Reading: `parse` builds an insertion-ordered document and fails on malformed
// text, a byte-order mark, empty input, trailing text (a NUL byte included) and
// nesting deeper than `k_max_depth`, so code that walks a parsed value
// recursively never runs out of stack. A key given twice in one object is kept
// once (first place, last value) and remembered; `Reader` then fails only when
// the record lists that key, so repeated keys the record ignores stay harmless.
// Parsing takes time linear in the number of keys.
//
// Writing: `dump` writes keys in the order the value holds them (or sorted when
// asked), floats in their shortest round-trip form with ".0" on whole values,
// and exponents without "+".
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_core::json {

using Value = nlohmann::ordered_json;

// A read failure; `message` follows the serde wording the stored files and the
// window already show ("missing field `id`", "duplicate field `subject`", ...).
struct Error {
  std::string message;
};

// Arrays and objects nest at most this deep in a parsed document; the records
// of this application need fewer than ten levels.
inline constexpr std::size_t k_max_depth = 256;

// Parses one whole JSON document. Fails on malformed JSON, a leading UTF-8 BOM,
// empty or blank input, anything but white space after the value (a NUL byte
// too: "trailing characters"), and nesting deeper than `k_max_depth` ("nested
// too deeply"); each message ends with " at line L column C".
std::expected<Value, Error> parse(std::string_view text);

// The marker key under which a parsed object remembers the keys it was given
// twice (a sorted array of them, as the object's first member). It starts with
// the byte 0xFF, which no UTF-8 text holds, so no document can spell it.
inline constexpr std::string_view k_duplicates_key{"\xFF" "dup", 4};

// True when the object `v` was given `key` more than once.
bool is_duplicate(const Value& v, std::string_view key);

// Keys of `v` without the duplicate marker (for records that keep unknown keys).
std::vector<std::string> keys_of(const Value& v);

// One member of an object; both refer into the object.
struct Member {
  const std::string& key;
  const Value& value;
};

// The members of `v` in order, without the duplicate marker; empty unless `v`
// is an object. One pass: use it rather than `keys_of` and a look-up per key.
std::vector<Member> members_of(const Value& v);

// Adds `key` at the end of `object` (null becomes an empty object first)
// without looking for it; for writers whose keys cannot repeat, such as a
// map's. A key already there would be written twice.
void append_member(Value& object, std::string key, Value value);

// Copy of `v` with every duplicate marker removed (for values kept verbatim).
Value without_markers(const Value& v);

// The members of `v` whose keys are not `listed`, kept verbatim: what a record
// of a shared file carries for keys it does not know, to write them back.
using OtherKeys = std::map<std::string, Value>;
OtherKeys other_members(const Value& v, std::span<const std::string_view> listed);

// Appends `other` after the record's own members; a key the record already
// wrote is skipped. Appended, not looked up one by one: a file with many keys
// must not take quadratic time.
void put_other_members(Value& out, const OtherKeys& other);

// `v` as an object: an array gives its values to `keys` in order, for records
// that may come in either form; anything else is returned as it is.
Value as_object(const Value& v, std::initializer_list<std::string_view> keys);

// Copy of `v` without duplicate markers whose objects, at every depth, hold
// their keys in ascending byte order (kept values of shared files are written so).
Value with_sorted_keys(const Value& v);

enum class KeyOrder { as_held, sorted };
enum class NonFinite { null, error_text };

struct DumpOptions {
  int indent = -1;  // -1: compact; otherwise pretty with this many spaces
  KeyOrder order = KeyOrder::as_held;
};

// Writes `v`. Non-finite floats are written as null.
std::string dump(const Value& v, DumpOptions options = {});
inline std::string dump_pretty(const Value& v) { return dump(v, {.indent = 2}); }
inline std::string dump_sorted(const Value& v) { return dump(v, {.order = KeyOrder::sorted}); }

// Shortest text that reads back as `d`: "2.0", "0.1", "1e20", "1.5e-7".
// Non-finite values give "null".
std::string format_double(double d);

// Serde-style description of a value's type for error texts:
// `string "3"`, `floating point `2.5``, `integer `-1``, `null`, ...
std::string describe(const Value& v);

Error invalid_type(const Value& v, std::string_view expected);

// ---- Typed decoding ----------------------------------------------------------
//
// A record type T becomes readable by giving it
//   static std::expected<T, json::Error> from_json(const json::Value&);
// The built-in kinds are: std::uint64_t (non-negative whole number), std::int64_t,
// std::uint32_t, std::uint16_t, int (range-checked whole numbers), double (any
// number), bool, std::string, Value (anything), std::vector<T>, std::optional<T>
// (null reads as absent), std::set<T> (array; repeats kept once), and
// std::map<std::uint64_t, T> (object keyed by decimal ids).

template <class T>
struct Decode;

template <class T>
std::expected<T, Error> decode(const Value& v) {
  return Decode<T>::read(v);
}

namespace detail {
template <class T>
concept HasFromJson = requires(const Value& v) {
  { T::from_json(v) } -> std::same_as<std::expected<T, Error>>;
};
std::expected<std::uint64_t, Error> read_u64(const Value& v);
std::expected<std::int64_t, Error> read_i64(const Value& v);
}  // namespace detail

template <class T>
  requires detail::HasFromJson<T>
struct Decode<T> {
  static std::expected<T, Error> read(const Value& v) { return T::from_json(v); }
};

template <>
struct Decode<std::uint64_t> {
  static std::expected<std::uint64_t, Error> read(const Value& v) { return detail::read_u64(v); }
};
template <>
struct Decode<std::int64_t> {
  static std::expected<std::int64_t, Error> read(const Value& v) { return detail::read_i64(v); }
};

// Narrower whole numbers: out of range is an error, never wrapped.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::uint64_t> &&
           !std::is_same_v<T, std::int64_t>)
struct Decode<T> {
  static std::expected<T, Error> read(const Value& v) {
    if constexpr (std::is_unsigned_v<T>) {
      auto r = detail::read_u64(v);
      if (!r) return std::unexpected(r.error());
      if (*r > std::numeric_limits<T>::max())
        return std::unexpected(Error{"invalid value: integer `" + std::to_string(*r) + "`, expected " +
                                     (sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : "u32")});
      return static_cast<T>(*r);
    } else {
      auto r = detail::read_i64(v);
      if (!r) return std::unexpected(r.error());
      if (*r > std::numeric_limits<T>::max() || *r < std::numeric_limits<T>::min())
        return std::unexpected(Error{"invalid value: integer `" + std::to_string(*r) + "`, expected " +
                                     (sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : "i32")});
      return static_cast<T>(*r);
    }
  }
};

template <>
struct Decode<double> {
  static std::expected<double, Error> read(const Value& v);
};
template <>
struct Decode<bool> {
  static std::expected<bool, Error> read(const Value& v);
};
template <>
struct Decode<std::string> {
  static std::expected<std::string, Error> read(const Value& v);
};
template <>
struct Decode<Value> {
  static std::expected<Value, Error> read(const Value& v) { return without_markers(v); }
};

template <class T>
struct Decode<std::optional<T>> {
  static std::expected<std::optional<T>, Error> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = decode<T>(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>{std::move(*r)};
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, Error> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = decode<T>(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <class T>
struct Decode<std::set<T>> {
  static std::expected<std::set<T>, Error> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::set<T> out;
    for (const auto& item : v) {
      auto r = decode<T>(item);
      if (!r) return std::unexpected(r.error());
      out.insert(std::move(*r));
    }
    return out;
  }
};

namespace detail {
std::expected<std::uint64_t, Error> read_id_key(std::string_view key);
}

template <class T>
struct Decode<std::map<std::uint64_t, T>> {
  static std::expected<std::map<std::uint64_t, T>, Error> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::uint64_t, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == k_duplicates_key) continue;
      auto id = detail::read_id_key(it.key());
      if (!id) return std::unexpected(id.error());
      auto r = decode<T>(it.value());
      if (!r) return std::unexpected(r.error());
      out.insert_or_assign(*id, std::move(*r));
    }
    return out;
  }
};

// Reads the listed keys of one object with the common rules:
//  - required: missing is "missing field `k`";
//  - defaulted: missing gives the default, null is a type error;
//  - optional: missing or null gives an absent value.
// A listed key given twice fails with "duplicate field `k`". The first failure
// is kept; later calls return empty values and `finish` reports it.
class Reader {
 public:
  // Fails (kept in `error`) when `v` is not an object; `what` names the record
  // in that message ("struct Issue").
  explicit Reader(const Value& v, std::string_view what = "a map");

  bool ok() const { return !m_error.has_value(); }
  const std::optional<Error>& error() const { return m_error; }
  // The first failure, or success.
  std::expected<void, Error> finish() const;
  // The first failure, or `value` when every read succeeded.
  template <class T>
  std::expected<T, Error> done(T value) const {
    if (m_error) return std::unexpected(*m_error);
    return value;
  }

  // The raw value at `key`, nullptr when missing; checks for duplicates.
  const Value* find(std::string_view key);
  bool has(std::string_view key) { return find(key) != nullptr; }

  template <class T>
  T required(std::string_view key) {
    const Value* v = find(key);
    if (!ok()) return T{};
    if (!v) {
      fail(Error{"missing field `" + std::string(key) + "`"});
      return T{};
    }
    return take<T>(*v);
  }

  template <class T>
  T defaulted(std::string_view key, T fallback) {
    const Value* v = find(key);
    if (!ok() || !v) return fallback;
    return take<T>(*v);
  }

  template <class T>
  T defaulted(std::string_view key) {
    return defaulted<T>(key, T{});
  }

  template <class T>
  std::optional<T> optional(std::string_view key) {
    const Value* v = find(key);
    if (!ok() || !v || v->is_null()) return std::nullopt;
    return take<T>(*v);
  }

  // Absent, null and present differ: nullopt = missing, engaged nullopt = null.
  template <class T>
  std::optional<std::optional<T>> tristate(std::string_view key) {
    const Value* v = find(key);
    if (!ok() || !v) return std::nullopt;
    if (v->is_null()) return std::optional<std::optional<T>>{std::optional<T>{}};
    return std::optional<std::optional<T>>{std::optional<T>{take<T>(*v)}};
  }

  void fail(Error e) {
    if (!m_error) m_error = std::move(e);
  }

 private:
  template <class T>
  T take(const Value& v) {
    auto r = decode<T>(v);
    if (!r) {
      fail(std::move(r.error()));
      return T{};
    }
    return std::move(*r);
  }

  const Value* m_object = nullptr;
  std::optional<Error> m_error;
};

// Reads a whole document of type T: parse, then decode.
template <class T>
std::expected<T, Error> read_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  return decode<T>(*v);
}

// ---- Writing helpers ------------------------------------------------------------

// Builds a JSON object from id-keyed map entries in ascending numeric order.
template <class T, class F>
Value id_map(const std::map<std::uint64_t, T>& m, F&& write_value) {
  Value out = Value::object();
  for (const auto& [id, value] : m) append_member(out, std::to_string(id), write_value(value));
  return out;
}

// Writes an optional value as null when absent.
template <class T, class F>
Value or_null(const std::optional<T>& o, F&& write_value) {
  return o ? Value(write_value(*o)) : Value(nullptr);
}

}  // namespace qv_core::json
