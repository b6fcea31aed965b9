// The tray icon "main" on the desktop: a StatusNotifierItem of our own on the
// session bus (its left click "Activate" carries the click's point), with the
// menu served over D-Bus; where no StatusNotifierWatcher is on the bus, an
// XEmbed icon instead. Both deliver the same events.
//
// Build, use and destroy on the main thread; `post_*` may be called from any
// thread and take effect on the main loop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.hpp"

namespace qv_tray_lib::tray {

// A rectangle in physical pixels.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct IconEvents {
  // A menu item was chosen: "open" or "quit".
  std::function<void(std::string_view id)> menu;
  // A released left click on the icon. `at` is where the icon is (physical),
  // none when the host did not say.
  std::function<void(std::optional<Rect> at)> click;
  // The icon reached a tray: the watcher took the item, or the XEmbed icon is
  // up instead. Called once, on the main loop (during `build` when there is
  // no session bus).
  std::function<void()> settled;
};

enum class Host { none, item, xembed };

// How long after its build the icon may wait for a tray before the log warns
// that nothing shows it.
inline constexpr std::chrono::milliseconds k_unshown_wait{5000};

class Icon {
 public:
  // Builds the icon with the picture, tooltip and menu; fails only when the
  // icon or the menu cannot be created. An absent tray host is not a failure:
  // the icon waits for one. The log says which kind of tray took the icon
  // (a watcher by its program, and whether a host of the watcher shows it);
  // when nothing shows it `unshown_wait` after the build (one look, on the
  // main loop), it warns once and says how to open the window without it.
  static std::expected<std::unique_ptr<Icon>, std::string> build(IconEvents events,
                                                                 std::vector<std::uint8_t> rgba,
                                                                 std::string tooltip,
                                                                 std::array<MenuItem, 2> menu,
                                                                 std::chrono::milliseconds unshown_wait = k_unshown_wait);
  ~Icon();
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  void set_picture(std::vector<std::uint8_t> rgba);
  void set_tooltip(std::string tooltip);
  void set_menu(std::array<MenuItem, 2> menu);

  // Same, from any thread.
  void post_picture(std::vector<std::uint8_t> rgba);
  void post_tooltip(std::string tooltip);
  void post_menu(std::array<MenuItem, 2> menu);

  // Which kind of tray shows the icon now.
  Host host() const;
  // The item's bus name while it is on the bus ("org.kde.StatusNotifierItem-{pid}-1").
  std::string bus_name() const;
  // Where the XEmbed icon sits in its tray (physical); none when it is not embedded.
  std::optional<Rect> xembed_area() const;

  struct Impl;

 private:
  explicit Icon(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> m_impl;
};

// The StatusNotifierItem's ARGB32 pixmap bytes (network byte order) for an
// RGBA picture of `k_side` square pixels.
std::vector<std::uint8_t> argb_bytes(const std::vector<std::uint8_t>& rgba);

}  // namespace qv_tray_lib::tray
