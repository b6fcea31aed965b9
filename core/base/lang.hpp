// The UI language as the window names it. Core functions that build user
// texts take the choice from their caller; only the application package keeps
// the current language.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/json.hpp"

namespace qv_core::lang {

enum class Lang { en, pl };

// "en", "pl".
std::string_view lang_text(Lang lang);

// "en" or "pl", or the tagged form {"pl": null}. Anything else fails with the
// reader's texts ("unknown variant `de`, expected `en` or `pl`").
std::expected<Lang, json::Error> read_lang(const json::Value& v);

// The Polish plural form for `n`: `one` for 1; `few` when n ends in 2, 3 or 4
// but not in 12, 13 or 14; `many` otherwise (0, 5-21, 25, 111, ...).
std::string_view plural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many);

}  // namespace qv_core::lang
