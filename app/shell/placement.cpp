/*
 * Does the arithmetic that places the window and times its toggling, keeping no state between
 * calls. Physical rectangles are divided by a monitor's scale to compare them with logical points,
 * and the chosen corner is multiplied back by that same scale. popover_position asks icon_anchor
 * first and falls back to the cursor; desk_position tries a saved spot on one monitor after
 * another.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv_tray_lib::app {

namespace {

struct Logical {
  double left, top, width, height;
  // The right and bottom edges are outside, so neighbours of equal scale never both hold a point
  // on their shared edge.
  bool holds(Pos p) const { return left <= p.x && p.x < left + width && top <= p.y && p.y < top + height; }
};

Logical logical(const Rect& r, double s) { return {r.x / s, r.y / s, r.width / s, r.height / s}; }

}  // namespace

std::int32_t to_physical(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // half away from zero
  // The range is checked before the cast, as casting a double beyond the 32-bit range is
  // undefined.
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::optional<Anchor> icon_anchor(const Rect& icon, const std::vector<Monitor>& monitors,
                                  const std::optional<Monitor>& cursor_monitor) {
  if (monitors.empty()) return std::nullopt;
  std::size_t first = 0;
  if (cursor_monitor) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      if (monitors[i].bounds.x == cursor_monitor->bounds.x && monitors[i].bounds.y == cursor_monitor->bounds.y) {
        first = i;
        break;
      }
    }
  }
  std::vector<std::size_t> order{first};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (i != first) order.push_back(i);
  }
  for (std::size_t i : order) {
    const double s = monitors[i].scale;
    const Pos at{(icon.x + icon.width * 0.5) / s, (icon.y + icon.height * 0.5) / s};
    if (logical(monitors[i].bounds, s).holds(at)) return Anchor{i, at};
  }
  return std::nullopt;
}

std::optional<PhysicalPos> popover_position(const PlaceInput& in) {
  std::optional<Monitor> chosen;
  Pos anchor;
  if (in.icon && in.monitors) {
    if (auto a = icon_anchor(*in.icon, *in.monitors, in.cursor_monitor)) {
      chosen = (*in.monitors)[a->monitor];
      anchor = a->at;
    }
  }
  if (!chosen) {
    if (!in.cursor || !in.cursor_monitor) return std::nullopt;
    chosen = in.cursor_monitor;
    anchor = {in.cursor->x / chosen->scale, in.cursor->y / chosen->scale};
  }
  if (!in.outer_size || !in.window_scale) return std::nullopt;
  const double w = in.outer_size->x / *in.window_scale;
  const double h = in.outer_size->y / *in.window_scale;

  const double s = chosen->scale;
  const Logical work = logical(chosen->work, s);
  // With a work area from 0 to 1920, width 400 and anchor 1850, 1650 is pulled back to 1520. The
  // max keeps the upper bound from falling below the lower, which std::clamp forbids; a window
  // wider than the area starts at its left edge.
  const double x = std::clamp(anchor.x - w * 0.5, work.left, std::max(work.left, work.left + work.width - w));
  const double y = anchor.y < work.top + work.height * 0.5 ? work.top : work.top + work.height - h;
  return PhysicalPos{to_physical(x * s), to_physical(y * s)};
}

std::optional<PhysicalPos> desk_position(Pos saved, const std::optional<std::vector<Monitor>>& monitors,
                                         const std::optional<Pos>& outer_size,
                                         const std::optional<double>& window_scale) {
  if (!monitors || !outer_size || !window_scale) return std::nullopt;
  const Pos probe{saved.x + (outer_size->x / *window_scale) * 0.5, saved.y + 22};
  for (const Monitor& m : *monitors) {
    // Logical areas of monitors with different scales can overlap; the first in the list wins.
    if (logical(m.bounds, m.scale).holds(probe)) {
      return PhysicalPos{to_physical(saved.x * m.scale), to_physical(saved.y * m.scale)};
    }
  }
  return std::nullopt;
}

Toggle toggle_action(bool visible, bool widget_mode, bool focused, std::optional<std::uint64_t> now_ms,
                     std::uint64_t hidden_at_ms) {
  if (visible && !widget_mode) return Toggle::hide;
  // An unfocused widget falls through to the time test, so a click can show it again and focus it.
  if (visible && focused) return Toggle::hide;
  if (!now_ms) return Toggle::nothing;
  // A clock set back counts as no time passed: after a hide at 1000, a click at 900 or 1249 does
  // nothing and one at 1250 shows.
  const std::uint64_t since = *now_ms > hidden_at_ms ? *now_ms - hidden_at_ms : 0;
  return since >= 250 ? Toggle::show : Toggle::nothing;
}

bool show_wakes_sync(std::uint64_t now_ms, std::uint64_t last_round_ms) {
  const std::uint64_t since = now_ms > last_round_ms ? now_ms - last_round_ms : 0;
  return since > 60'000;
}

}  // namespace qv_tray_lib::app
