// The user's standard directories (XDG base directories) and the
// application's own directories under them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv_tray_lib::dirs {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; none
// without either.
std::optional<std::filesystem::path> user_data_dir();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache; none without either.
std::optional<std::filesystem::path> user_cache_dir();

// The user's data directory joined with the application identifier.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
// The user's cache directory joined with the application identifier.
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier);
// The user's (local) data directory joined with the identifier and "logs".
std::optional<std::filesystem::path> app_log_dir(std::string_view identifier);

}  // namespace qv_tray_lib::dirs
