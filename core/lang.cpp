/*
 * Converts the UI language to its short text and reads it back from JSON, where a plain string and
 * a single-key object both end in read_name.
 */
#include "lang.hpp"

#include <fmt/format.h>

namespace qv_core::lang {

std::string_view lang_text(Lang lang) {
  switch (lang) {
    case Lang::en: return "en";
    case Lang::pl: return "pl";
  }
  // Reached only by a value outside the enumerators.
  return "en";
}

namespace {

std::expected<Lang, json::Error> read_name(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "en") return Lang::en;
  if (s == "pl") return Lang::pl;
  return std::unexpected(json::Error{fmt::format("unknown variant `{}`, expected `en` or `pl`", s)});
}

}  // namespace

std::expected<Lang, json::Error> read_lang(const json::Value& v) {
  if (!v.is_object()) return read_name(v);
  const auto keys = json::keys_of(v);
  if (keys.size() != 1 || json::is_duplicate(v, keys.front()))
    return std::unexpected(json::Error{"invalid type: map, expected a single variant"});
  if (!v.at(keys.front()).is_null()) return std::unexpected(json::invalid_type(v.at(keys.front()), "unit variant"));
  // Wrapping the key as a string lets {"pl": null} pass the same name check as "pl", with the same
  // error for an unknown name.
  return read_name(json::Value(keys.front()));
}

}  // namespace qv_core::lang
