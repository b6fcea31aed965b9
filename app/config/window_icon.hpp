// The default window icon: the bundle's 32 x 32 picture, carried as raw pixels
// so that nothing is decoded at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv_tray_lib::config {

inline constexpr int k_window_icon_side = 32;
inline constexpr std::size_t k_window_icon_bytes = std::size_t{k_window_icon_side} * k_window_icon_side * 4;

// Red, green, blue and alpha (not premultiplied) per pixel, rows top first.
std::span<const std::uint8_t, k_window_icon_bytes> window_icon();

}  // namespace qv_tray_lib::config
