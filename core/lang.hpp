// The UI language as the window names it. Core functions that build user
// texts take the choice from their caller; only the application package keeps
// the current language.
#pragma once

#include <expected>
#include <string_view>

#include "json.hpp"

namespace qv_core::lang {

enum class Lang { en, pl };

// "en", "pl".
std::string_view lang_text(Lang lang);

// "en" or "pl", or the tagged form {"pl": null}. Anything else fails with the
// reader's texts ("unknown variant `de`, expected `en` or `pl`").
std::expected<Lang, json::Error> read_lang(const json::Value& v);

}  // namespace qv_core::lang
