#include "loops/release_settings.hpp"

#include <mutex>

#include "shell/dirs.hpp"

// Given by the build (app/CMakeLists.txt); never written into the source.
#ifndef QV_UPDATE_ORIGIN
#define QV_UPDATE_ORIGIN ""
#endif
#ifndef QV_UPDATE_TOKEN
#define QV_UPDATE_TOKEN ""
#endif

namespace qv_tray_lib::app {

namespace {

std::mutex g_mutex;
ReleaseSettings g_settings;  // guarded by g_mutex

}  // namespace

ReleaseSettings built_in_release(const config::AppConfig& config) {
  return ReleaseSettings{{QV_UPDATE_ORIGIN, QV_UPDATE_TOKEN, std::nullopt}, config.version_text,
                         dirs::app_log_dir(config.identifier)};
}

ReleaseSettings release_settings() {
  std::lock_guard lock(g_mutex);
  return g_settings;
}

void set_release_settings(ReleaseSettings settings) {
  std::lock_guard lock(g_mutex);
  g_settings = std::move(settings);
}

}  // namespace qv_tray_lib::app
