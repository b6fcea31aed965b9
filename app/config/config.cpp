/*
 * Turns compiled-in constants into one AppConfig and holds the copy that the rest of the program
 * reads. build() fills a fresh record and runs the version text through parse_version(), whose
 * failure is the one error it can return. It stores nothing itself: the caller hands the result to
 * install(), and from then on current() returns a reference to the stored record. install() has to
 * run before the first current(), which throws otherwise.
 */
#include "config/config.hpp"

#include <charconv>
#include <optional>
#include <stdexcept>

// Given by the build (CMakeLists.txt): Unix seconds; 0 when not known.
#ifndef QV_BUILD_TIME
#define QV_BUILD_TIME 0
#endif

namespace qv_tray_lib::config {

namespace {

// Zero or less leaves built_at empty, so an unknown build time is not taken for 1 January 1970.
constexpr std::int64_t k_build_time = QV_BUILD_TIME;

// Public half of the maker's update-signing key (minisign), as Base64 of the
// two-line public-key document.
constexpr std::string_view k_updater_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjU3RTlDMzg4Q0Q0OUEwMwpSV1FEbXRTTU9KeCs5ZDRUc0FIUEl6T01kY0pIWmh6bUVlYjNpbC9NK3prelE3c21HQXBDeHJubwo=";

// No lock guards it, so install() must finish before another thread can call current().
std::optional<AppConfig> g_current;  // written once before the event loop, read-only after

}  // namespace

std::expected<Version, ConfigError> parse_version(std::string_view text) {
  Version v;
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::unexpected(ConfigError{"bad version: " + std::string(text)});
      ++p;
    }
    // no leading zeros, as semantic versions require
    if (p != end && *p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') {
      return std::unexpected(ConfigError{"bad version: " + std::string(text)});
    }
    // from_chars accepts no sign or leading space for an unsigned type and reports a value above
    // 4294967295 as an error, so "1.-2.3" and "4294967296.0.0" both fail here.
    const auto r = std::from_chars(p, end, *parts[i]);
    if (r.ec != std::errc() || r.ptr == p) return std::unexpected(ConfigError{"bad version: " + std::string(text)});
    p = r.ptr;
  }
  if (p != end) return std::unexpected(ConfigError{"bad version: " + std::string(text)});
  return v;
}

std::expected<AppConfig, ConfigError> build() {
  AppConfig c;
  c.product_name = "Brimwick Tray";
  c.version_text = "0.210.0";
  auto version = parse_version(c.version_text);
  if (!version) return std::unexpected(version.error());
  c.version = *version;
  c.identifier = "com.brimwick.tray";
  c.package_name = "qv-tray";
  c.window = WindowConfig{
      .label = "main",
      .start_path = "index.html",
      .title = "Brimwick Tray",
      .inner_width = 420,
      .inner_height = 640,
      .visible_at_start = false,
      .decorations = false,
      .transparent = true,
      .resizable = false,
      .always_on_top = true,
      .in_taskbar = false,
      .focus_at_creation = true,
  };
  c.content_policy = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";
  c.updater_public_key = std::string(k_updater_public_key);
  if (k_build_time > 0) c.built_at = std::chrono::sys_seconds(std::chrono::seconds(k_build_time));
  return c;
}

const AppConfig& current() {
  if (!g_current) throw std::logic_error("application configuration asked for before start-up built it");
  return *g_current;
}

void install(AppConfig config) { g_current = std::move(config); }

}  // namespace qv_tray_lib::config
