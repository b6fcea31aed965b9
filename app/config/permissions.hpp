// Which commands the page may call. Shell commands carry a module prefix
// ("event|listen"); the page in window "main" may call only the few the front
// end uses. Plain names go to the application's dispatcher unchecked, but only
// from the application's own pages.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv_tray_lib::config {

enum class Origin { own_assets, remote };

// A shell command split at its prefix: module "event", command "listen".
struct ShellName {
  std::string_view module;
  std::string_view command;
};

// The shell command named by `name`, or none for a plain application command.
std::optional<ShellName> shell_name(std::string_view name);

enum class Route {
  shell,       // a permitted shell command
  dispatcher,  // an application command
  refused,     // answer with `not_allowed_text`
};

// Decides where one call from the page goes.
Route route(std::string_view name, std::string_view window_label, Origin origin);

// The full list of shell commands the page may call, sorted.
std::span<const std::string_view> allowed_shell_commands();

// "Command {name} not allowed by ACL", with the name as sent.
std::string not_allowed_text(std::string_view name);
// "Command {name} not found": the command without its prefix for a shell
// command, the full name otherwise.
std::string not_found_text(std::string_view name);

}  // namespace qv_tray_lib::config
