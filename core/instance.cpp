/*
 * Converts the server record between JSON and InstanceFile, and changes the stored address and
 * kind. Reading goes key by key: "url" and "kind" are checked strictly, the others land in `extra`
 * so that writing can put them back. store_server hands update_or_reset a callback that edits the
 * InstanceFile in place.
 */
#include "instance.hpp"

#include <fmt/format.h>

namespace qv_core::instance {

std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Velmo:
      return "velmo";
    case Kind::Redmine:
      return "redmine";
  }
  // Reached only by a value outside the enumerators, which then gets the default kind's text.
  return "velmo";
}

std::expected<Kind, json::Error> read_kind(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "velmo") return Kind::Velmo;
  if (s == "redmine") return Kind::Redmine;
  return std::unexpected(json::Error{fmt::format("unknown variant `{}`, expected `velmo` or `redmine`", s)});
}

namespace {

// "kind" as a plain string, or in the tagged form {"redmine": null} that
// other writers of this file may use.
std::expected<Kind, json::Error> read_stored_kind(const json::Value& v) {
  if (!v.is_object()) return read_kind(v);
  const auto keys = json::keys_of(v);
  if (keys.size() != 1 || json::is_duplicate(v, keys.front()))
    return std::unexpected(json::Error{"invalid type: map, expected a single variant"});
  if (!v.at(keys.front()).is_null())
    return std::unexpected(json::invalid_type(v.at(keys.front()), "unit variant"));
  // The key goes back through read_kind, so {"redmine": null} and "redmine" give the same Kind,
  // and an unknown name fails with the same text.
  return read_kind(json::Value(keys.front()));
}

}  // namespace

std::expected<InstanceFile, json::Error> InstanceFile::from_json(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct InstanceFile"));
  InstanceFile out;
  for (const auto& key : json::keys_of(v)) {
    const json::Value& value = v.at(key);
    if (key == "url" || key == "kind") {
      if (json::is_duplicate(v, key)) return std::unexpected(json::Error{fmt::format("duplicate field `{}`", key)});
      if (key == "url") {
        auto url = json::decode<std::optional<std::string>>(value);
        if (!url) return std::unexpected(url.error());
        out.url = std::move(*url);
      } else {
        auto kind = read_stored_kind(value);
        if (!kind) return std::unexpected(kind.error());
        out.kind = *kind;
      }
    } else {
      out.extra.insert_or_assign(key, json::without_markers(value));
    }
  }
  return out;
}

json::Value InstanceFile::to_json() const {
  json::Value out = json::Value::object();
  if (url) out["url"] = *url;
  // Velmo is the member's default, so a missing key reads back as the same value.
  if (kind == Kind::Redmine) out["kind"] = write_kind(kind);
  // from_json never puts "url" or "kind" into `extra`; code that fills it otherwise must not
  // either, or this loop would overwrite the values set above.
  for (const auto& [key, value] : extra) out[key] = value;
  return out;
}

shared::Status store_server(const std::filesystem::path& dir, std::string_view url, Kind kind) {
  auto r = shared::update_or_reset<InstanceFile>(dir, k_record, [&](InstanceFile& file) {
    file.url = std::string(url);
    file.kind = kind;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace qv_core::instance
