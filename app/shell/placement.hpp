// Where the popover goes: pure geometry over monitors, work areas and scale
// factors, and the small timing rules of showing and hiding. No platform
// calls here; the window code feeds these functions what the desktop reports.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/tray_icon.hpp"

namespace qv_tray_lib::app {

using tray::Rect;

struct Pos {
  double x = 0;
  double y = 0;
  bool operator==(const Pos&) const = default;
};

struct PhysicalPos {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPos&) const = default;
};

// A monitor as the platform reports it: bounds and work area in physical
// pixels, and its scale factor (physical per logical; positive and finite).
struct Monitor {
  Rect bounds;
  Rect work;
  double scale = 1;
};

// round(v): half away from zero, saturated to the signed 32-bit range; NaN is 0.
std::int32_t to_physical(double v);

// The first monitor (cursor's monitor first, found by its position; else
// index 0 first; then the rest in order) whose logical bounds hold the
// centre of `icon` taken in that monitor's scale. Answers the index and the
// logical anchor.
struct Anchor {
  std::size_t monitor = 0;
  Pos at;
};
std::optional<Anchor> icon_anchor(const Rect& icon, const std::vector<Monitor>& monitors,
                                  const std::optional<Monitor>& cursor_monitor);

// What the platform reported for a placement; every query may have failed.
struct PlaceInput {
  std::optional<Pos> cursor;  // physical
  std::optional<Monitor> cursor_monitor;
  std::optional<Rect> icon;  // physical
  std::optional<std::vector<Monitor>> monitors;
  std::optional<Pos> outer_size;  // physical width, height
  std::optional<double> window_scale;
};

// The physical top-left corner for the popover: centred on the icon (else the
// cursor), inside the chosen monitor's work area, against its top edge when
// the anchor is in the upper half, else against its bottom edge. None when
// neither anchor nor cursor monitor is known, or the window's size or scale is.
std::optional<PhysicalPos> popover_position(const PlaceInput& in);

// Where a saved logical top-left corner lies on the current monitors: the
// scale of the monitor holding the window's top strip (22 logical pixels down,
// halfway across); none when no monitor holds it or a query failed.
std::optional<PhysicalPos> desk_position(Pos saved, const std::optional<std::vector<Monitor>>& monitors,
                                         const std::optional<Pos>& outer_size,
                                         const std::optional<double>& window_scale);

// A tray click: what to do with the window.
enum class Toggle { hide, show, nothing };
// `now_ms` is none when the clock reads before 1970. A click within 250 ms of
// a hide does nothing, so the click that took the focus away does not reopen.
Toggle toggle_action(bool visible, bool widget_mode, bool focused, std::optional<std::uint64_t> now_ms,
                     std::uint64_t hidden_at_ms);

// Showing wakes the sync loop when the last good round is more than 60 s old.
bool show_wakes_sync(std::uint64_t now_ms, std::uint64_t last_round_ms);

}  // namespace qv_tray_lib::app
