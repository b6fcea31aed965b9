/*
 * Turns the UI language into its short name and back from JSON, and picks Polish plural forms.
 * read_lang takes a bare string or a one-key object and passes the name to read_name in both
 * cases, so the two forms share one list of variants and one error text.
 */
#include "base/lang.hpp"

#include <fmt/format.h>

namespace qv_core::lang {

std::string_view lang_text(Lang lang) {
  switch (lang) {
    case Lang::en: return "en";
    case Lang::pl: return "pl";
  }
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
  return read_name(json::Value(keys.front()));
}

std::string_view plural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
  if (n == 1) return one;
  const auto last = n % 10;
  const auto last_two = n % 100;
  // For 22, last is 2 and last_two is 22, so `few`; for 112, last is 2 but last_two is 12, so
  // `many`.
  if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) return few;
  return many;
}

}  // namespace qv_core::lang
