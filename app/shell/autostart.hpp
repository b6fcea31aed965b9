// Launch at login through the freedesktop autostart directory: one desktop
// entry "<name>.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart
// when the variable is unset or not absolute) that starts the executable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv_tray_lib::autostart {

namespace fs = std::filesystem;

// The entry the set-up registers.
inline constexpr std::string_view k_entry = "Brimwick Tray";
// Entries of earlier versions, removed in this order.
inline constexpr std::string_view k_older_entries[] = {"ZO Zozu", "Z6 Irar"};

// The autostart directory; none when neither XDG_CONFIG_HOME nor HOME is usable.
std::optional<fs::path> directory();

// The running executable (/proc/self/exe); none when it cannot be read.
std::optional<fs::path> executable();

// The desktop entry's text for `name` starting `exe`. Fails when a name or
// path holds a control character, which an entry cannot carry.
std::expected<std::string, std::string> desktop_entry(std::string_view name, const fs::path& exe);

// Writes the entry (through a temporary file and a rename, so a login never
// reads half an entry), creating the directory. Fails with a text.
std::expected<void, std::string> enable(std::string_view name, const fs::path& exe);

// Removes the entry; a missing one is no failure.
std::expected<void, std::string> disable(std::string_view name);

// Whether the entry exists.
bool enabled(std::string_view name);

}  // namespace qv_tray_lib::autostart

namespace qv_tray_lib::app {

// Applies the launch-at-login setting: removes the older versions' entries
// (failures ignored), then writes or removes the current entry. A failure is
// logged ("autostart: ...") and never reaches the caller. `exe` defaults to
// the running executable; without one only the current entry is removed.
void apply_autostart(bool on, std::optional<std::filesystem::path> exe = autostart::executable());

}  // namespace qv_tray_lib::app
