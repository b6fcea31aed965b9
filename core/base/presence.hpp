// Whether the user is at the machine: the observations that say so, the
// combined away state, the start of the current absence, and the wall-clock
// sleep every background loop uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/dates.hpp"
#include "base/runtime.hpp"

namespace qv_core::presence {

using dates::Nanos;

// One observation. The four numbered away conditions are the platform
// observers' own (one begin and one end each); `idle` carries the user's idle
// time; `shown` is the popover being shown.
struct Signal {
  enum class Kind { begin1, end1, begin2, end2, begin3, end3, begin4, end4, idle, shown };
  Kind kind = Kind::shown;
  std::uint64_t idle_secs = 0;  // Kind::idle only

  static Signal of(Kind kind) { return {kind, 0}; }
  static Signal idle(std::uint64_t secs) { return {Kind::idle, secs}; }
  static Signal shown() { return {Kind::shown, 0}; }

  bool is_end() const;
  bool operator==(const Signal&) const = default;
};

// Idle for this many seconds or more counts as away.
inline constexpr std::uint64_t k_idle_away_secs = 600;
// An absence at least this long is reported to the window when it next opens.
inline constexpr std::int64_t k_long_absence_secs = 2700;

// The user's away flags; away when any is set. All clear at start.
struct Presence {
  bool cond1 = false;
  bool cond2 = false;
  bool cond3 = false;
  bool cond4 = false;
  bool idle = false;

  bool away() const { return cond1 || cond2 || cond3 || cond4 || idle; }
  // One signal's effect on the flags.
  void apply(const Signal& signal);
  bool operator==(const Presence&) const = default;
};

// A change of the combined away state.
enum class Change { away, back };
// "Away", "Back".
std::string_view change_name(Change change);

// When the current absence began.
struct Absence {
  std::optional<Nanos> since;

  // The user went away (`present` false): the absence starts now, or for an
  // idle sample its idle seconds before now (held at the earliest instant the
  // clock can hold); answers none. The user is back (`present` true): takes
  // the start and answers it when the absence lasted k_long_absence_secs or
  // more; a start after `now` (the clock went back) is a short absence.
  std::optional<Nanos> on(const Signal& signal, bool present, Nanos now);
};

using runtime::next_tick;
using runtime::sleep_wall;

// This platform's layer: no observers, and no idle time to read.
namespace other {

// The user's idle time in whole seconds; always 0 here.
std::uint64_t idle_secs();

// The platform's observers of the away conditions, held for the process's life.
class Watch {
 public:
  // Registers the observers this platform has (none).
  static Watch start() { return Watch{}; }
  std::size_t observers() const { return 0; }
};

}  // namespace other

}  // namespace qv_core::presence
