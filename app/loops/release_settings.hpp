// The update server's origin and access token (settings of the build), with
// the program's version and log directory: what the update loop and the
// feedback commands are handed. Set once at start; tests set their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "loops/self_update.hpp"

namespace qv_tray_lib::app {

struct ReleaseSettings {
  self_update::Server server;
  std::string version;                          // this program's version text
  std::optional<std::filesystem::path> log_dir;  // none: the log cannot be read back
};

// The origin and token the build was configured with (QV_UPDATE_ORIGIN,
// QV_UPDATE_TOKEN; empty when not given: the updater is off and reports have
// nowhere to go), the version of `config` and the application's log directory.
ReleaseSettings built_in_release(const config::AppConfig& config);

// The settings in force; empty ones until `set_release_settings`.
ReleaseSettings release_settings();
void set_release_settings(ReleaseSettings settings);

}  // namespace qv_tray_lib::app
