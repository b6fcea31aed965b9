#include "config/permissions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace qv_tray_lib::config {

namespace {

// Sorted. Everything else of the shell (closing or resizing the window, the
// clipboard, notifications, ...) happens from native code, never from the page.
constexpr std::array<std::string_view, 6> k_allowed = {
    "app|name", "app|version", "event|listen", "event|unlisten", "window|start_dragging", "window|toggle_maximize",
};

// The only window the grant is bound to.
constexpr std::string_view k_window = "main";

}  // namespace

std::optional<ShellName> shell_name(std::string_view name) {
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return ShellName{name.substr(0, bar), name.substr(bar + 1)};
}

Route route(std::string_view name, std::string_view window_label, Origin origin) {
  const bool shell = shell_name(name).has_value();
  if (!shell && origin == Origin::own_assets) return Route::dispatcher;
  if (origin != Origin::own_assets || window_label != k_window) return Route::refused;
  return std::binary_search(k_allowed.begin(), k_allowed.end(), name) ? Route::shell : Route::refused;
}

std::span<const std::string_view> allowed_shell_commands() { return k_allowed; }

std::string not_allowed_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

std::string not_found_text(std::string_view name) {
  const auto shell = shell_name(name);
  return fmt::format("Command {} not found", shell ? shell->command : name);
}

}  // namespace qv_tray_lib::config
