// The notices held back and the pacer's state: one value behind the
// application state's `held` mutex. Nothing of it is stored on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/dates.hpp"
#include "state/poll.hpp"

namespace qv_tray_lib::app {

struct Held {
  std::vector<poll::Newly> list;             // in order of arrival; one per ticket
  std::optional<qv_core::dates::Date> day;   // the local day `count` belongs to
  std::uint32_t count = 0;                   // releases counted on `day`
  std::optional<qv_core::dates::Nanos> since;  // set exactly while `list` is not empty
  bool time_pending = false;  // a time-logging notice came due while the user was away
  bool came_back = false;     // presence saw "Back"; the next sync round takes it as an act

  bool operator==(const Held&) const = default;
};

}  // namespace qv_tray_lib::app
