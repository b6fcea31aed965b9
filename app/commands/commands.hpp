// commands: the command table, its dispatcher and context, and every
// command body with the options and creation helpers they use. May use
// core/, config, shell, state, ticket and loops.
//
// The window's one door into native code: the command table and its
// dispatcher. A call names a command and brings one JSON object of arguments;
// the dispatcher matches the name exactly, reads the arguments by the row's
// keys and types, and runs the body on the main thread (at once) or on the
// worker pool (task). Every matched call is answered exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "commands/command_names.hpp"
#include "shell/shell.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

namespace json = qv_core::json;

// A body's answer: a JSON value, or the failure text the window gets as the
// call's rejection (`set_api_key` sends its record as JSON text).
using Result = std::expected<json::Value, std::string>;
// Receives the answer of one call; called once.
using Respond = std::move_only_function<void(Result)>;

// What the bodies reach beyond the application state. Empty functions do
// nothing (tests leave out what they do not look at).
struct Desktop {
  std::function<void()> hide_window;        // main thread: hides and emits "popover-hidden"
  // Any thread: desk mode on or off in the window, then the spot saved (on)
  // or removed (off); returns once both are done. False when there is no
  // window: nothing changed.
  std::function<bool(bool on)> set_widget;
  std::function<void()> quit;               // main thread: ends the program with status 0
  std::function<void(std::string text)> set_tray_tooltip;
  // Builds and installs the tray menu in the current language; empty while
  // there is no tray icon.
  std::function<std::expected<void, std::string>()> rebuild_tray_menu;
  // Applies the launch-at-login setting; the default is `app::apply_autostart`.
  std::function<void(bool on)> apply_autostart;
  // Where task bodies run; the default is the runtime's pool.
  std::function<void(qv_core::runtime::Task)> spawn;
  // The clipboard and the system's opener; the commands that need one fail
  // while it is null.
  std::shared_ptr<desktop::Clipboard> clipboard;
  std::shared_ptr<desktop::Opener> opener;
};

// The shared learning and habit files' commands, the plan's among them, one at a time in the
// order the page called them, on the worker pool: a write waits for the
// files' locks off the window's thread, and a read that would run at once
// runs at once only while no earlier call of the lane is queued or running,
// else after them. So every read sees the writes asked for before it.
class Lane {
 public:
  // Whether nothing of the lane is queued or running.
  bool idle();
  // Queues `task` behind the lane's earlier ones; `spawn` starts the worker
  // that runs them when none runs.
  void push(qv_core::runtime::Task task, const std::function<void(qv_core::runtime::Task)>& spawn);

 private:
  void drain();
  std::mutex m_mutex;
  std::deque<qv_core::runtime::Task> m_queue;  // guarded by m_mutex
  bool m_running = false;                      // guarded by m_mutex: a worker drains the queue
};

// Whether the command `name` goes through the lane.
bool in_lane(std::string_view name);

struct Context {
  app::Handle& app;
  Desktop desktop;
  Lane lane;
  // Calls in the order the page made them; a settings save that arrives
  // behind a later one is dropped. Guarded by the store's lock.
  std::uint64_t settings_applied = 0;
  std::atomic<std::uint64_t> next_call{0};
};

// The arguments of one call, read and checked against the row's types.
class Args {
 public:
  Args(std::vector<json::Value> values, std::uint64_t call) : m_values(std::move(values)), m_call(call) {}
  const json::Value& at(std::size_t i) const { return m_values.at(i); }
  std::string text(std::size_t i) const { return at(i).get<std::string>(); }
  std::optional<std::string> optional_text(std::size_t i) const;
  std::uint64_t u64(std::size_t i) const { return at(i).get<std::uint64_t>(); }
  std::optional<std::uint64_t> optional_u64(std::size_t i) const;
  std::optional<double> optional_number(std::size_t i) const;
  bool boolean(std::size_t i) const { return at(i).get<bool>(); }
  // The call's place in the order of calls (1 for the first).
  std::uint64_t call() const { return m_call; }

 private:
  std::vector<json::Value> m_values;  // null for an absent optional argument
  std::uint64_t m_call;
};

// How one argument is read.
enum class Type {
  text, u64, boolean, object, lang, settings,
  number,      // any JSON number
  draft,       // a feedback draft
  ids,         // a list of unsigned 64-bit ids
  picks,       // a list of answered suggestions ({"key", "accepted"} or [key, accepted])
  habit_kind,  // a habits log kind name
  ticket_update,  // the update sheet's request
  new_ticket,     // the new-ticket form
};

struct Arg {
  std::string_view key;
  Type type;
  bool optional = false;  // absent and null both mean none
};

using Body = Result (*)(Context& ctx, const Args& args);

struct Row {
  std::string_view name;
  Runs runs;
  std::span<const Arg> args;
  Body body;
};

// The rows whose bodies exist, in the dispatcher's order.
std::span<const Row> table();

// The row named exactly `name` (byte for byte; 6 to 20 bytes), or none.
const Row* find(std::span<const Row> rows, std::string_view name);

// Handles one call. False when `name` is no command of `rows`: nothing ran and
// nothing was answered. Otherwise the call is answered once: at once before
// this returns, or from the task, including the argument errors
// "command {} missing required key {}" and "invalid args `{}` for command `{}`: {}".
bool dispatch(Context& ctx, std::span<const Row> rows, std::string_view name, const json::Value& args, Respond respond);

// The running program's desktop: the popover and tray of `tray_window`, the
// widget's spot in `state`'s store, and quitting `app`.
Desktop program_desktop(GtkApplication* app, app::AppState& state);

// The shell's command handler over `table()`; `ctx` outlives the shell.
shell::CommandHandler handler(Context& ctx);

}  // namespace qv_tray_lib::commands
