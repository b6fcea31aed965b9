// The window "main" as popover and desk widget: showing, hiding and toggling
// it, placing it, the widget mode with its saved spot and the move debounce,
// focus loss and dropped files. The desktop is reached through `Desk`, the
// rest of the application through `WindowHooks`, so all of it runs against
// fakes in tests. Every member runs on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "shell/placement.hpp"

namespace qv_tray_lib::app {

namespace json = qv_core::json;

// The desktop under the window "main", in physical pixels. Every query may
// fail (none); `exists` is false when there is no such window, and then the
// window operations do nothing.
class Desk {
 public:
  virtual ~Desk() = default;
  Desk() = default;
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  virtual bool exists() = 0;
  virtual std::optional<Pos> cursor() = 0;
  virtual std::optional<Monitor> monitor_at(Pos physical) = 0;
  virtual std::optional<std::vector<Monitor>> monitors() = 0;
  virtual std::optional<Pos> outer_size() = 0;  // width, height
  virtual std::optional<double> scale() = 0;     // the window's own
  virtual std::optional<Pos> outer_position() = 0;
  virtual bool move(PhysicalPos to) = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual bool visible() = 0;
  virtual bool focused() = 0;
  virtual void keep_above(bool on) = 0;
};

// The window's flags, held by the application state.
struct WindowFlags {
  std::atomic<bool>& widget_mode;              // kept on the desktop
  std::atomic<bool>& updating;                 // a form is open: no hide on focus loss, drops accepted
  std::atomic<std::uint64_t>& hidden_at_ms;    // epoch ms of the last hide
  std::atomic<std::uint64_t>& widget_moves;    // the move debounce's ticket
};

// The files a drop added: pending-file records {"id", "name", "size"} and the
// texts of the files that failed.
struct DropResult {
  json::Value files = json::Value::array();
  std::vector<std::string> errors;
};

struct WindowHooks {
  // Sends an event to the page; failures are the emitter's to drop.
  std::function<void(std::string event, json::Value payload)> emit;
  // The presence step of a show: answers the away-since instant, if any.
  std::function<std::optional<qv_core::runtime::WallTime>(qv_core::runtime::WallTime now)> shown;
  // Epoch milliseconds of the last good sync round.
  std::function<std::uint64_t()> last_round_ms;
  std::function<void()> wake_sync;
  // Puts the widget's logical spot into the store (none removes it) and saves
  // it when it changed. May run its work elsewhere; returns at once.
  std::function<void(std::optional<Pos> spot)> save_widget;
  // Adds dropped paths to the pending files.
  std::function<DropResult(const std::vector<std::string>& paths)> add_files;
  std::function<void()> refresh_tray;
  // Runs `f` on the main loop after `delay` (a plain timer).
  std::function<void(std::chrono::milliseconds delay, std::function<void()> f)> after;
};

// The payload of "files-dropped": {"files": [...], "error": "a; b" or null}.
json::Value dropped_json(const DropResult& r);

// The away-since instant as the page gets it: RFC 3339 in UTC with "+00:00",
// the fraction in 3, 6 or 9 digits, left out when zero.
std::string away_text(qv_core::runtime::WallTime t);

// Whether the store's saved widget spot must change to `spot`: one present and
// the other absent, or x or y unequal (NaN is unequal to everything).
bool widget_differs(const std::optional<Pos>& stored, const std::optional<Pos>& spot);

// Epoch milliseconds of `t`; none before 1970.
std::optional<std::uint64_t> epoch_ms(qv_core::runtime::WallTime t);

class Popover {
 public:
  Popover(Desk& desk, WindowFlags flags, WindowHooks hooks);

  // `icon` is where the tray icon is (physical) when the show comes from a
  // click on it; none for the menu, a second launch and the like.
  void show_window(std::optional<Rect> icon = std::nullopt);
  void hide_window();
  void toggle_window(std::optional<Rect> icon = std::nullopt);
  bool place(std::optional<Rect> icon = std::nullopt);
  void restore_widget(double x, double y);
  // Desk mode in the window: the flag, "always on top" and, leaving it, the
  // popover's place. Saves and tells nothing: the caller saves `widget_spot`
  // and then tells the page. False when there is no window (nothing changed).
  bool set_widget(bool on);
  // The spot the store keeps: the window's while in desk mode, else none.
  std::optional<Pos> widget_spot();
  std::optional<Pos> desk_spot();

  // Window events.
  void moved();
  void focus_lost();
  void drag_entered();
  void drag_left();
  void dropped(const std::vector<std::string>& paths);
  void theme_changed();

  void save_widget();

 private:
  std::uint64_t now_ms_or_zero() const;

  Desk& m_desk;
  WindowFlags m_flags;
  WindowHooks m_hooks;
};

}  // namespace qv_tray_lib::app
