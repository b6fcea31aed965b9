/*
 * Starts the program at login by keeping a desktop entry in the user's autostart directory.
 * `apply_autostart` is the entry point for the setting: it clears entries under older names, then
 * writes or removes the current one and logs a failure. The file's presence is the whole state,
 * which `enabled` reads back.
 */
#include "shell/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"

namespace qv_tray_lib::autostart {

namespace {

bool has_control(std::string_view s) {
  // Unsigned, so the bytes of UTF-8 letters (0x80 and up) are not negative and do not pass for
  // control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// One argument of an Exec line: quoted when it holds a reserved character,
// with ", `, $ and \ escaped inside the quotes.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(reserved) == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A string value of a desktop entry: backslashes doubled, and "%" doubled
// in Exec so no field code is read into the path.
std::string entry_value(std::string_view v, bool exec) {
  std::string out;
  for (char c : v) {
    if (c == '\\') out += '\\';
    if (exec && c == '%') out += '%';
    out += c;
  }
  return out;
}

fs::path entry_path(const fs::path& dir, std::string_view name) { return dir / (std::string(name) + ".desktop"); }

}  // namespace

std::optional<fs::path> directory() {
  // A relative XDG_CONFIG_HOME is ignored, and HOME is used instead.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::optional<fs::path> executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::expected<std::string, std::string> desktop_entry(std::string_view name, const fs::path& exe) {
  const std::string path = exe.string();
  // A line break in the name or path would start a new line, and so a new key, in the entry.
  if (has_control(name) || has_control(path)) return std::unexpected("a control character cannot go into a desktop entry");
  // Exec is escaped twice, first as an argument and then as a string value: /opt/a$b becomes
  // "/opt/a\$b" in quotes, then "/opt/a\\$b". A reader undoes the two layers in reverse.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={0}\n"
      "Comment={0} startup script\n"
      "Exec={1}\n"
      "StartupNotify=false\n"
      "Terminal=false\n",
      entry_value(name, false), entry_value(exec_argument(path), true));
}

std::expected<void, std::string> enable(std::string_view name, const fs::path& exe) {
  const auto dir = directory();
  if (!dir) return std::unexpected("no autostart directory: neither XDG_CONFIG_HOME nor HOME is set");
  auto text = desktop_entry(name, exe);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", dir->string(), ec.message()));
  const fs::path target = entry_path(*dir, name);
  // Written beside the target and renamed over it, so a failed write leaves the old entry whole.
  // The ending .tmp keeps the half-written file from counting as a desktop entry.
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *text;
    // Flushed before the check, since an error such as a full disk may show only when the buffer
    // is written out.
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return std::unexpected(fmt::format("{}: cannot write", tmp.string()));
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    // A separate code, so the clean-up does not overwrite the rename's error reported below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(fmt::format("{}: {}", target.string(), ec.message()));
  }
  return {};
}

std::expected<void, std::string> disable(std::string_view name) {
  const auto dir = directory();
  if (!dir) return std::unexpected("no autostart directory: neither XDG_CONFIG_HOME nor HOME is set");
  std::error_code ec;
  // Removing a file that is not there sets no error, so disabling twice succeeds.
  fs::remove(entry_path(*dir, name), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", entry_path(*dir, name).string(), ec.message()));
  return {};
}

bool enabled(std::string_view name) {
  const auto dir = directory();
  std::error_code ec;
  return dir && fs::is_regular_file(entry_path(*dir, name), ec);
}

}  // namespace qv_tray_lib::autostart

namespace qv_tray_lib::app {

void apply_autostart(bool on, std::optional<std::filesystem::path> exe) {
  if (exe) {
    // Done whether autostart is on or off, with failures ignored; when the executable is unknown
    // the older entries stay.
    for (std::string_view older : autostart::k_older_entries) (void)autostart::disable(older);
  }
  std::expected<void, std::string> done;
  if (on && exe) {
    // Runs even when the entry exists, so its path follows the executable if that has moved.
    done = autostart::enable(autostart::k_entry, *exe);
  } else if (on) {
    done = std::unexpected(std::string("the running executable is unknown"));
  } else {
    done = autostart::disable(autostart::k_entry);
  }
  // The caller is not told of a failure; it goes to the log alone.
  if (!done) qv_core::log::get("qv_tray_lib::app")->warn("autostart: {}", done.error());
}

}  // namespace qv_tray_lib::app
