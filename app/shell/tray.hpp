// The tray icon's picture, drawn in memory, and the texts of its menu.
// Only cairo here: no GTK, so the picture is testable without a display.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv_tray_lib::tray {

// Side of the square picture in pixels and its size in bytes (RGBA).
inline constexpr int k_side = 36;
inline constexpr std::size_t k_bytes = std::size_t{k_side} * k_side * 4;

struct Point {
  double x = 0;
  double y = 0;
};

// One step of a path: a move, a line, a cubic curve (c1, c2, end) or a close.
struct Step {
  enum class Kind { move, line, curve, close };
  Kind kind;
  std::array<Point, 3> p{};  // move/line use p[0]; curve uses all three
};

// The closed outline of the figure's body in design units (16 × 16 square,
// y downwards). Never fails.
std::vector<Step> pawn();

// The 36 × 36 picture: 5,184 bytes, rows top to bottom, pixels red, green,
// blue, alpha with straight (not premultiplied) alpha. `dot` fills the body
// and adds the red dot top right; `style` 0 paints black, 1 a slightly
// translucent figure and a red dot. The program uses (false, 0) and (true, 1).
std::vector<std::uint8_t> tray_rgba(bool dot, int style);

// The two menu items, in order.
struct MenuItem {
  std::string_view id;     // "open" or "quit"
  std::string_view label;  // in the chosen language
};
std::array<MenuItem, 2> menu_items(bool polish);

inline constexpr std::string_view k_icon_id = "main";
inline constexpr std::string_view k_tooltip = "Brimwick Tray";

}  // namespace qv_tray_lib::tray
