// The update status the window shows and the application state keeps.
#pragma once

#include <string>

#include "base/json.hpp"

namespace qv_tray_lib::app {

struct UpdateStatus {
  enum class Kind {
    off,         // the build has no update server; `check_updates` ignores it
    checking,    // a check is due or running; the initial value
    up_to_date,  // the last check found no newer version
    ready,       // `version` is downloaded, verified and waits for the install
    failed,      // the last check, download or install failed
    refused      // the last check was offered a package whose signature shows it is not newer
  };
  Kind kind = Kind::checking;
  std::string version;  // for ready; for refused the signed version, empty when it names none

  // {"kind": ...} with "version" after it for ready, and for refused when known.
  qv_core::json::Value to_json() const;
  bool operator==(const UpdateStatus&) const = default;
};

}  // namespace qv_tray_lib::app
