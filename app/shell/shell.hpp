// shell: the desktop shell: the window and its web view, the tray icon and
// menu, the popover and desk widget, placement, desktop services,
// navigation, autostart, the main thread's queue, time marks and
// directories. May use core/ and config.
//
// The desktop shell around the page: the window "main" with its web view, the
// custom scheme that serves the embedded front end, and the bridge between
// the page and native code (calls answered through a promise, events through
// one entry point of the page). Everything here runs on the GTK main thread
// unless a function says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "shell/navigation.hpp"

namespace qv_tray_lib::shell {

// The page's message handler and the page function that receives events.
inline constexpr std::string_view k_message_handler = "bridge";
inline constexpr std::string_view k_event_entry_point = "__brimwickEvent";

// The answer to one call from the page. Answered once, from any thread; the
// answer reaches the page on the main thread. Dropping it unanswered rejects
// the call so the page's promise never hangs.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

  void resolve(const qv_core::json::Value& value);
  // `message` reaches the page as the rejection's plain text.
  void reject(std::string message);

 private:
  std::shared_ptr<State> m_state;
};

// Answers an application command (a name without a module prefix). Returns
// false when it does not know the name; the call is then rejected with
// "Command {name} not found".
using CommandHandler = std::function<bool(const std::string& name, qv_core::json::Value args, Reply& reply)>;

struct Options {
  config::AppConfig config;
  const config::AssetTable* assets = nullptr;
  std::filesystem::path storage_dir;  // web storage and the web view's data
  std::filesystem::path cache_dir;    // the web view's cache
  // Hands a web address to the system's handler; the default asks GIO.
  std::function<void(const std::string& address)> open_external;
};

class Shell {
 public:
  // Creates the window hidden, without its web view yet.
  Shell(GtkApplication* app, Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Makes the web view and starts loading the page into the hidden window;
  // once, later calls do nothing. Making the web engine takes a tenth of a
  // second or more, so the program puts its tray item up first.
  void load_page();

  // The plain show and hide: the window (its page made first when it is not
  // yet), and "popover-shown" (with no away-since) or "popover-hidden" for
  // the page.
  void show_window();
  void hide_window();

  // What a second launch and a close request do; by default the plain show
  // and hide above. Closing never destroys the window: it is the only one.
  void on_show(std::function<void()> show);
  void on_close(std::function<void()> close);
  void request_show();

  // Sends `event` with `payload` to the page's subscribers. Callable from any
  // thread; delivered on the main thread.
  void emit(std::string event, qv_core::json::Value payload);

  void set_command_handler(CommandHandler handler);

  GtkWindow* window() const { return m_window; }
  // nullptr until `load_page`.
  WebKitWebView* web_view() const { return m_view; }
  const config::AppConfig& app_config() const { return m_options.config; }

 private:
  struct Impl;
  Options m_options;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qv_tray_lib::shell
