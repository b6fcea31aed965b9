// Application-level helpers of the tray.
#pragma once

#include <optional>
#include <string>

namespace qv_tray_lib::app {

// The user's first preferred locale as a language tag ("pl-PL", "en-US"),
// from LC_ALL, LC_MESSAGES or LANG (the first one set); none for no locale
// or the C/POSIX locale.
std::optional<std::string> preferred_locale();

// The region part of the preferred locale ("PL" for pl-PL); none without a
// locale or a locale without region.
std::optional<std::string> region();

}  // namespace qv_tray_lib::app
