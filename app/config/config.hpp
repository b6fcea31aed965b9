// The application configuration carried in the executable: identity, the
// window "main", the page's security policy and the updater's public key.
// Built once at start and never changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv_tray_lib::config {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string start_path;  // inside the embedded assets
  std::string title;
  int inner_width = 0;   // logical pixels
  int inner_height = 0;  // logical pixels
  bool visible_at_start = false;
  bool decorations = false;
  bool transparent = false;
  bool resizable = false;
  bool always_on_top = false;
  bool in_taskbar = false;
  bool focus_at_creation = false;
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  Version version;
  std::string identifier;  // names the application's own directories
  std::string package_name;
  WindowConfig window;
  std::string content_policy;
  std::string updater_public_key;  // Base64 of the two-line minisign public-key document
  // When this build was made (the time the build was given, or its source's
  // last commit); none when the build was not told. An update signed before
  // it is no newer build.
  std::optional<std::chrono::sys_seconds> built_at;
};

// The configuration record. Fails only on a value that does not parse, which
// a release build never carries.
struct ConfigError {
  std::string message;
};

// Builds the record from the constants; parses the version.
std::expected<AppConfig, ConfigError> build();

// Parses "MAJOR.MINOR.PATCH" with no pre-release or build part.
std::expected<Version, ConfigError> parse_version(std::string_view text);

// The record built at start (set once by `install`, read by everyone after).
const AppConfig& current();
void install(AppConfig config);

// Identifiers of the application's and the shared data directories, and the
// older ones whose data is copied over at start.
inline constexpr std::string_view k_shared_identifier = "com.brimwick.shared";
inline constexpr std::string_view k_old_shared_identifier = "com.brimwick.qv-shared";
inline constexpr std::string_view k_old_app_identifier = "com.brimwick.qv-tray";

}  // namespace qv_tray_lib::config
