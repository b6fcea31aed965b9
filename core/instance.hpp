// The server the application is bound to, kept in the shared record "instance"
// (instance.json) so the companion application sees the same server. Keys this
// application does not interpret are kept untouched, so values written by
// others survive our writes.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "shared.hpp"

namespace qv_core::instance {

// Written as "velmo" and "redmine"; any other text does not read as a Kind.
enum class Kind { Velmo, Redmine };

std::string_view kind_text(Kind kind);
std::expected<Kind, json::Error> read_kind(const json::Value& v);
inline json::Value write_kind(Kind kind) { return json::Value(std::string(kind_text(kind))); }

// The record's name in the shared data directory.
inline constexpr std::string_view k_record = "instance";

struct InstanceFile {
  std::optional<std::string> url;  // normalised server address; none when no server is stored
  Kind kind = Kind::Velmo;
  std::map<std::string, json::Value> extra;  // every other top-level key, kept as read

  // Fails (the file counts as damaged) on a non-object, a "url" that is not a
  // string or null, a "kind" that is not "velmo"/"redmine" (also accepted as
  // {"redmine": null}), or "url"/"kind" given twice. Another key given twice
  // keeps its later value.
  static std::expected<InstanceFile, json::Error> from_json(const json::Value& v);
  // "url" only when present, "kind" only when "redmine", then `extra` by key.
  json::Value to_json() const;
  bool operator==(const InstanceFile&) const = default;
};

// The connect step's change: sets the stored address and kind under the
// record's lock, keeping `extra`; writes only when something differs. A
// damaged file is set aside as instance.json.bad first.
shared::Status store_server(const std::filesystem::path& dir, std::string_view url, Kind kind);

}  // namespace qv_core::instance

namespace qv_core::json {
template <>
struct Decode<instance::Kind> {
  static std::expected<instance::Kind, Error> read(const Value& v) { return instance::read_kind(v); }
};
}  // namespace qv_core::json
