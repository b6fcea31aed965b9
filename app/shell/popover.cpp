/*
 * Drives one window as tray popover or desk widget, turning window events and the application's
 * calls into operations on m_desk and calls through m_hooks, where an empty hook is skipped.
 * toggle_window ends in show_window, hide_window or nothing, and hide_window leaves the time that
 * the next toggle reads. In widget mode, moved arms a timer that may end in save_widget.
 */
#include "shell/popover.hpp"

#include <fmt/format.h>

#include <date/date.h>

namespace qv_tray_lib::app {

namespace {

constexpr std::chrono::milliseconds k_move_debounce{500};

}  // namespace

json::Value dropped_json(const DropResult& r) {
  json::Value out = json::Value::object();
  out["files"] = r.files;
  if (r.errors.empty()) {
    out["error"] = nullptr;
  } else {
    out["error"] = fmt::format("{}", fmt::join(r.errors, "; "));
  }
  return out;
}

std::string away_text(qv_core::runtime::WallTime t) {
  using namespace std::chrono;
  // Flooring keeps the remainder non-negative even before 1970. The shortest exact form is then
  // used: 120000000 gives .120, 120500000 gives .120500 and 1 gives .000000001.
  const auto secs = floor<seconds>(t);
  const auto ns = (t - secs).count();
  std::string fraction;
  if (ns % 1'000'000 == 0 && ns != 0) {
    fraction = fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0 && ns != 0) {
    fraction = fmt::format(".{:06}", ns / 1'000);
  } else if (ns != 0) {
    fraction = fmt::format(".{:09}", ns);
  }
  return date::format("%Y-%m-%dT%H:%M:%S", secs) + fraction + "+00:00";
}

std::optional<std::uint64_t> epoch_ms(qv_core::runtime::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

bool widget_differs(const std::optional<Pos>& stored, const std::optional<Pos>& spot) {
  if (stored.has_value() != spot.has_value()) return true;
  if (!stored) return false;
  return !(stored->x == spot->x && stored->y == spot->y);
}

// The desk and the atomics behind the flags are held by reference, so both must outlive this
// object.
Popover::Popover(Desk& desk, WindowFlags flags, WindowHooks hooks)
    : m_desk(desk), m_flags(flags), m_hooks(std::move(hooks)) {}

std::uint64_t Popover::now_ms_or_zero() const { return epoch_ms(qv_core::runtime::clock().now()).value_or(0); }

bool Popover::place(std::optional<Rect> icon) {
  if (!m_desk.exists()) return false;
  PlaceInput in;
  in.cursor = m_desk.cursor();
  if (in.cursor) in.cursor_monitor = m_desk.monitor_at(*in.cursor);
  in.icon = icon;
  if (icon) in.monitors = m_desk.monitors();
  in.outer_size = m_desk.outer_size();
  in.window_scale = m_desk.scale();
  const auto to = popover_position(in);
  return to && m_desk.move(*to);
}

std::optional<Pos> Popover::desk_spot() {
  const auto at = m_desk.outer_position();
  const auto s = m_desk.scale();
  if (!at || !s) return std::nullopt;
  return Pos{at->x / *s, at->y / *s};
}

void Popover::show_window(std::optional<Rect> icon) {
  if (!m_desk.exists()) return;
  if (m_flags.widget_mode.load()) {
    const auto spot = desk_spot();
    // A widget stays where it stands while a monitor holds its top strip; otherwise, or when a
    // query fails, it is placed like the popover, before it is shown.
    if (!spot || !desk_position(*spot, m_desk.monitors(), m_desk.outer_size(), m_desk.scale())) place(icon);
  } else {
    place(icon);
  }
  m_desk.show();
  m_desk.focus();

  const auto now = qv_core::runtime::clock().now();
  const auto away = m_hooks.shown ? m_hooks.shown(now) : std::nullopt;
  if (m_hooks.emit) m_hooks.emit("popover-shown", away ? json::Value(away_text(*away)) : json::Value(nullptr));

  // Without the hook the last round counts as 0, which wakes the sync under any present-day clock.
  const std::uint64_t last = m_hooks.last_round_ms ? m_hooks.last_round_ms() : 0;
  if (show_wakes_sync(epoch_ms(now).value_or(0), last) && m_hooks.wake_sync) m_hooks.wake_sync();
}

void Popover::hide_window() {
  if (!m_desk.exists()) return;
  m_desk.hide();
  // When a tray click takes the focus, focus_lost gets here first; the stamp lets the toggle that
  // follows see the recent hide.
  m_flags.hidden_at_ms = now_ms_or_zero();
  if (m_hooks.emit) m_hooks.emit("popover-hidden", nullptr);
}

void Popover::toggle_window(std::optional<Rect> icon) {
  if (!m_desk.exists()) return;
  const bool visible = m_desk.visible();
  const bool widget = m_flags.widget_mode;
  const bool focused = visible && widget && m_desk.focused();
  switch (toggle_action(visible, widget, focused, epoch_ms(qv_core::runtime::clock().now()), m_flags.hidden_at_ms)) {
    case Toggle::hide: hide_window(); break;
    case Toggle::show: show_window(icon); break;
    case Toggle::nothing: break;
  }
}

// widget_mode must already be on: with it off, the closing show_window places the window anew and
// the restored spot can be lost.
void Popover::restore_widget(double x, double y) {
  if (!m_desk.exists()) return;
  m_desk.keep_above(false);
  const auto to = desk_position({x, y}, m_desk.monitors(), m_desk.outer_size(), m_desk.scale());
  // a spot on a monitor that is gone: back next to the tray icon
  if (to) {
    m_desk.move(*to);
  } else {
    place();
  }
  show_window();
}

bool Popover::set_widget(bool on) {
  if (!m_desk.exists()) return false;
  // The flag is set before place() so that a move event it causes finds the mode off and moved()
  // ignores it.
  m_flags.widget_mode = on;
  m_desk.keep_above(!on);
  if (!on) place();
  return true;
}

std::optional<Pos> Popover::widget_spot() {
  if (m_desk.exists() && m_flags.widget_mode.load()) return desk_spot();
  return std::nullopt;
}

void Popover::save_widget() {
  if (m_hooks.save_widget) m_hooks.save_widget(widget_spot());
}

void Popover::moved() {
  if (!m_flags.widget_mode.load()) return;
  // Moves at 0, 200 and 400 ms take tickets 1, 2 and 3; the timers at 500 and 700 ms find 3 and
  // stop, and the one at 900 ms saves.
  const std::uint64_t ticket = ++m_flags.widget_moves;
  if (!m_hooks.after) return;
  // only the last of a run of close moves saves
  m_hooks.after(k_move_debounce, [this, ticket] {
    // The timer holds a plain this, so the object must outlive it.
    if (m_flags.widget_moves == ticket) save_widget();
  });
}

void Popover::focus_lost() {
  if (m_flags.updating || m_flags.widget_mode.load()) return;
  hide_window();
}

void Popover::drag_entered() {
  if (m_hooks.emit) m_hooks.emit("drop-hover", true);
}

void Popover::drag_left() {
  if (m_hooks.emit) m_hooks.emit("drop-hover", false);
}

void Popover::dropped(const std::vector<std::string>& paths) {
  // Sent before the test below, so the page hears the hover end even when the files are not taken.
  if (m_hooks.emit) m_hooks.emit("drop-hover", false);
  if (!m_flags.updating) return;  // files are taken only while a form is open
  const DropResult r = m_hooks.add_files ? m_hooks.add_files(paths) : DropResult{};
  if (m_hooks.emit) m_hooks.emit("files-dropped", dropped_json(r));
}

void Popover::theme_changed() {
  if (m_hooks.refresh_tray) m_hooks.refresh_tray();
}

}  // namespace qv_tray_lib::app
