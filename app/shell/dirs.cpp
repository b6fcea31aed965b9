/*
 * Works out per-user data, cache and log paths from the environment on each call; it neither
 * creates nor checks the directories.
 */
#include "shell/dirs.hpp"

#include <cstdlib>

namespace qv_tray_lib::dirs {

namespace {

// Unset, empty and relative values all fall back to HOME: XDG_CACHE_HOME=cache with HOME=/home/u
// gives /home/u/.cache.
std::optional<std::filesystem::path> base(const char* xdg_var, const char* home_suffix) {
  if (const char* v = std::getenv(xdg_var); v && *v) {
    std::filesystem::path p(v);
    // a relative XDG value is invalid and must be ignored
    if (p.is_absolute()) return p;
  }
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / home_suffix;
  return std::nullopt;
}

// The name must be relative, because operator/ lets an absolute path replace dir altogether. A
// missing dir stays missing.
std::optional<std::filesystem::path> joined(std::optional<std::filesystem::path> dir, std::string_view name) {
  if (!dir) return std::nullopt;
  return *dir / name;
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() { return base("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> user_cache_dir() { return base("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) { return joined(user_data_dir(), identifier); }
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) { return joined(user_cache_dir(), identifier); }
std::optional<std::filesystem::path> app_log_dir(std::string_view identifier) {
  auto dir = app_data_dir(identifier);
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

}  // namespace qv_tray_lib::dirs
