#include "shell/shell.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "base/log.hpp"
#include "config/permissions.hpp"
#include "config/window_icon.hpp"
#include "shell/main_queue.hpp"
#include "shell/timing.hpp"

namespace qv_tray_lib::shell {

namespace json = qv_core::json;

namespace {

// When the page's process is told to give memory back: above these shares of
// the limit (MB), and how often each web process looks at its memory
// (seconds). The queue's page holds about 150 MB all day, most of it code
// and the engine's own, which a release cannot free: thresholds below that
// made it release every check, waking nine threads each time for nothing.
// These catch a page that grows well past its usual size.
constexpr unsigned k_web_memory_limit_mb = 400;
constexpr double k_memory_conservative_share = 0.75;
constexpr double k_memory_strict_share = 0.9;
constexpr double k_memory_poll_seconds = 300.0;

// The shell's own script in every page of the window: in an element marked
// with the drag-region attribute ("deep": with everything inside it) a press
// that then moves drags the window, and a double click toggles maximising.
// Buttons, links, fields, pops, lists and scroll boxes inside a region keep
// their own press, with their padding, titles and scrollbars: they click, take
// the caret, pick, scroll or open as anywhere else.
constexpr const char* k_page_script = R"js((() => {
  const post = (name) => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bridge;
    if (handler) handler.postMessage({ name, args: {} }).catch(() => undefined);
  };
  const own = 'button, a[href], input, textarea, select, label, summary, [role="button"], [role="option"], [role="listbox"], [role="dialog"], [role="menu"], [role="tooltip"], [contenteditable]:not([contenteditable="false"])';
  // a box that scrolls takes presses on its scrollbar and its padding itself
  const scrolls = (el) => {
    const style = getComputedStyle(el);
    return /auto|scroll/.test(style.overflowY) || /auto|scroll/.test(style.overflowX);
  };
  // Only what lies between the press and its region counts: a region may sit
  // inside a dialog or a scrolling page of its own.
  const forWindow = (target) => {
    for (let el = target, first = true; el && el.nodeType === 1; el = el.parentElement, first = false) {
      const value = el.getAttribute('data-drag-region');
      if (value !== null) return first || value === 'deep';
      if (el.matches(own) || scrolls(el)) return false;
    }
    return false;
  };
  // where a press that may become a drag began; the drag starts once it moves
  let pressed = null;
  const slop = 3;
  document.addEventListener('mousedown', (event) => {
    pressed = null;
    if (event.button !== 0 || !forWindow(event.target)) return;
    event.preventDefault();
    if (event.detail === 2) post('window|toggle_maximize');
    else pressed = { x: event.screenX, y: event.screenY };
  }, true);
  document.addEventListener('mousemove', (event) => {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(event.screenX - pressed.x) <= slop && Math.abs(event.screenY - pressed.y) <= slop) return;
    pressed = null;
    post('window|start_dragging');
  }, true);
  document.addEventListener('mouseup', () => { pressed = null; }, true);
})();)js";

std::shared_ptr<spdlog::logger> logger() { return qv_core::log::get("qv_tray_lib::shell"); }

struct LastPress {
  guint button = 0;
  int x_root = 0;
  int y_root = 0;
  guint32 time = 0;
};

}  // namespace

// ---- Reply ----------------------------------------------------------------

struct Reply::State {
  WebKitScriptMessageReply* reply = nullptr;  // owned reference
  JSCContext* context = nullptr;              // owned reference
  std::atomic<bool> answered = false;

  // Runs on the main thread alone (see `make_state`): the reply's last
  // reference sends the page an answer through its script context.
  ~State() {
    if (!main_queue::on_main_thread()) logger()->error("a command's reply released off the main thread");
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }

  void finish(std::function<void(State&)> answer, std::shared_ptr<State> self) {
    if (answered.exchange(true)) return;
    main_queue::run_on_main([self = std::move(self), answer = std::move(answer)] { answer(*self); },
                            "a command's answer");
  }
};

namespace {

// A reply's state, whose last reference, wherever it goes (a command body's
// worker), hands the state back to the main thread to be destroyed there.
std::shared_ptr<Reply::State> make_state() {
  return std::shared_ptr<Reply::State>(new Reply::State, [](Reply::State* s) {
    if (main_queue::on_main_thread()) {
      delete s;
      return;
    }
    main_queue::run_on_main([owned = std::unique_ptr<Reply::State>(s)] {}, "a command's reply");
  });
}

}  // namespace

Reply::Reply(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Reply::~Reply() {
  if (m_state && !m_state->answered) reject("no answer");
}

void Reply::resolve(const json::Value& value) {
  if (!m_state) return;
  std::string text = json::dump(value);
  m_state->finish(
      [text = std::move(text)](State& s) {
        JSCValue* v = jsc_value_new_from_json(s.context, text.c_str());
        webkit_script_message_reply_return_value(s.reply, v);
        g_object_unref(v);
      },
      m_state);
}

void Reply::reject(std::string message) {
  if (!m_state) return;
  m_state->finish([message = std::move(message)](State& s) { webkit_script_message_reply_return_error_message(s.reply, message.c_str()); },
                  m_state);
}

// ---- Shell ----------------------------------------------------------------

struct Shell::Impl {
  Shell* shell = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  CommandHandler handler;
  std::function<void()> show;
  std::function<void()> close;
  LastPress last_press;
  bool shown_unpainted = false;  // shown, and the web view has not drawn since
  // event subscriptions of the current page: id -> event name; a new page starts empty
  std::map<std::uint64_t, std::string> listeners;
  std::uint64_t next_listener = 1;

  void answer_request(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_shell_command(std::string_view name, const json::Value& args, Reply& reply);
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void deliver(const std::string& event, const std::string& payload);
};

void Shell::Impl::answer_request(WebKitURISchemeRequest* request) {
  const Options& o = shell->m_options;
  if (webkit_uri_scheme_request_get_web_view(request) != shell->m_view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not this window's page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = config::serve(*o.assets, path ? path : "", o.config.content_policy);
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", served.error().path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(served->bytes.size());
  auto* body = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // the type must be in the headers too: with nosniff WebKit refuses a style
  // sheet whose type was set only on the response
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Shell::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto state = make_state();
  state->reply = webkit_script_message_reply_ref(raw_reply);
  state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Reply reply(state);

  gchar* text = jsc_value_to_json(value, 0);
  auto message = json::parse(text ? text : "");
  g_free(text);
  if (!message || !message->is_object() || !message->contains("name") || !(*message)["name"].is_string()) {
    reply.reject("malformed call");
    return;
  }
  const std::string name = (*message)["name"].get<std::string>();
  json::Value args = message->contains("args") ? (*message)["args"] : json::Value::object();
  if (args.is_null()) args = json::Value::object();

  const char* uri = webkit_web_view_get_uri(shell->m_view);
  const auto origin = uri && is_own_page(uri) ? config::Origin::own_assets : config::Origin::remote;
  switch (config::route(name, shell->m_options.config.window.label, origin)) {
    case config::Route::refused: reply.reject(config::not_allowed_text(name)); return;
    case config::Route::shell: run_shell_command(name, args, reply); return;
    case config::Route::dispatcher: break;
  }
  // a name the command table does not hold is an unknown command
  if (!handler || !handler(name, std::move(args), reply)) reply.reject(config::not_found_text(name));
}

void Shell::Impl::run_shell_command(std::string_view name, const json::Value& args, Reply& reply) {
  const config::AppConfig& c = shell->m_options.config;
  if (name == "app|name") return reply.resolve(c.product_name);
  if (name == "app|version") return reply.resolve(c.version_text);
  if (name == "event|listen") {
    if (!args.contains("event") || !args["event"].is_string()) return reply.reject("missing field `event`");
    const std::uint64_t id = next_listener++;
    listeners.emplace(id, args["event"].get<std::string>());
    return reply.resolve(id);
  }
  if (name == "event|unlisten") {
    if (args.contains("eventId") && args["eventId"].is_number_unsigned()) listeners.erase(args["eventId"].get<std::uint64_t>());
    return reply.resolve(nullptr);
  }
  if (name == "window|start_dragging") {
    // the drag follows the press that the page's script reported
    if (last_press.button != 0) {
      gtk_window_begin_move_drag(shell->m_window, static_cast<gint>(last_press.button), last_press.x_root, last_press.y_root,
                                 last_press.time);
    }
    return reply.resolve(nullptr);
  }
  if (name == "window|toggle_maximize") {
    if (gtk_window_is_maximized(shell->m_window)) {
      gtk_window_unmaximize(shell->m_window);
    } else {
      gtk_window_maximize(shell->m_window);
    }
    return reply.resolve(nullptr);
  }
  reply.reject(config::not_found_text(name));
}

gboolean Shell::Impl::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // a link the user followed leaves for the system's browser, but only a web
  // address: file:, the companion's scheme and the like never reach a handler
  if (webkit_navigation_action_is_user_gesture(action) && opens_externally(address)) shell->m_options.open_external(address);
  return TRUE;
}

void Shell::Impl::deliver(const std::string& event, const std::string& payload) {
  if (!shell->m_view) return;  // no page yet: nobody listens
  bool wanted = false;
  for (const auto& [id, name] : listeners) wanted = wanted || name == event;
  if (!wanted) return;
  // the payload travels as an argument and is parsed by the page, never
  // spliced into the script's text
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  const std::string body = fmt::format("const receive = window['{}']; if (typeof receive === 'function') receive(name, JSON.parse(payload));",
                                       k_event_entry_point);
  webkit_web_view_call_async_javascript_function(
      shell->m_view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);  // a page that is reloading misses the event
      },
      nullptr);
}

Shell::Shell(GtkApplication* app, Options options) : m_options(std::move(options)), m_impl(std::make_unique<Impl>()) {
  m_impl->shell = this;
  const config::WindowConfig& w = m_options.config.window;
  if (!m_options.open_external) {
    m_options.open_external = [](const std::string& address) {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        logger()->warn("opening a link failed: {}", error ? error->message : "unknown error");
        if (error) g_error_free(error);
      }
    };
  }

  // every window that sets no icon of its own shows the bundle's picture
  {
    const auto pixels = config::window_icon();
    GBytes* bytes = g_bytes_new_static(pixels.data(), pixels.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config::k_window_icon_side,
                                                config::k_window_icon_side, config::k_window_icon_side * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // window "main": hidden, frameless, transparent, above others, no task-bar entry
  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_application(m_window, app);
  gtk_window_set_title(m_window, w.title.c_str());
  gtk_window_set_default_size(m_window, w.inner_width, w.inner_height);
  gtk_window_set_resizable(m_window, w.resizable);
  gtk_window_set_decorated(m_window, w.decorations);
  gtk_window_set_keep_above(m_window, w.always_on_top);
  gtk_window_set_skip_taskbar_hint(m_window, !w.in_taskbar);
  gtk_window_set_skip_pager_hint(m_window, !w.in_taskbar);
  gtk_window_set_focus_on_map(m_window, w.focus_at_creation);
  if (w.transparent) {
    GdkScreen* screen = gtk_window_get_screen(m_window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
  }

  // Read by the web engine when the page is made. Set here, before the
  // program's own threads start: changing the environment is not safe
  // beside them. The interpreter runs this page quickly enough and saves the
  // JIT's memory; WebKit's watch on the whole system's memory reads it every
  // few seconds for as long as the program runs, and the page's own memory
  // checks are enough for one page.
  g_setenv("JSC_useJIT", "0", FALSE);
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The page draws on the CPU (the "never" acceleration policy below), so this
  // process has no use for the GL driver, whose load costs about 25 MB: WebKit
  // would open it to hand the page GPU buffers and to name a render device for
  // them (GTK's own use is turned off before GTK starts). The page's process
  // still opens its own. A user's own values win.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);

  // closing hides: the window is the only one and lives as long as the program
  g_signal_connect(m_window, "delete-event", G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* shell = static_cast<Shell*>(self);
                     if (shell->m_impl->close) {
                       shell->m_impl->close();
                     } else {
                       shell->hide_window();
                     }
                     return TRUE;
                   })),
                   this);
  if (timing::enabled()) {
    // whichever path shows the window, it maps it
    g_signal_connect(m_window, "map", G_CALLBACK((+[](GtkWidget*, gpointer self) {
                       static_cast<Impl*>(self)->shown_unpainted = true;
                     })),
                     m_impl.get());
  }
}

void Shell::load_page() {
  if (m_view) return;
  const config::WindowConfig& w = m_options.config.window;
  // storage survives restarts: fixed data and cache directories
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", m_options.storage_dir.c_str(),
                                                                   "base-cache-directory", m_options.cache_dir.c_str(), nullptr);
  // The page sits hidden most of the day: every process checks its memory
  // every few minutes instead of every few seconds, so an idle program stays
  // asleep.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, k_web_memory_limit_mb);
  // strict first: each share must stay below the one above it
  webkit_memory_pressure_settings_set_strict_threshold(pressure, k_memory_strict_share);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, k_memory_conservative_share);
  webkit_memory_pressure_settings_set_poll_interval(pressure, k_memory_poll_seconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  m_impl->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  const std::string scheme(k_scheme);
  webkit_web_context_register_uri_scheme(
      m_impl->context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->answer_request(request); }, m_impl.get(),
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  m_impl->content = webkit_user_content_manager_new();
  const std::string handler_name(k_message_handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(m_impl->content, handler_name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler_name;
  g_signal_connect(m_impl->content, signal.c_str(),
                   G_CALLBACK((+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->on_message(value, reply);
                     return TRUE;
                   })),
                   m_impl.get());
  WebKitUserScript* script = webkit_user_script_new(k_page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m_impl->content, script);
  webkit_user_script_unref(script);

  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_impl->context, "user-content-manager",
                                        m_impl->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  // the GPU path costs about 80 MB and leaves X screen captures empty
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (w.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &clear);
  }
  gtk_widget_set_size_request(GTK_WIDGET(m_view), w.inner_width, w.inner_height);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

  g_signal_connect(m_view, "decide-policy",
                   G_CALLBACK((+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                     return static_cast<Impl*>(self)->decide_policy(d, t);
                   })),
                   m_impl.get());
  // window.open and target=_blank never make a second window
  g_signal_connect(m_view, "create", G_CALLBACK((+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; })),
                   nullptr);
  g_signal_connect(m_view, "load-changed", G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // a new page subscribes anew
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(self)->listeners.clear();
                     if (event == WEBKIT_LOAD_FINISHED) timing::mark("page-loaded");
                   })),
                   m_impl.get());
  // a killed or crashed web process would leave a blank window until restart
  g_signal_connect(m_view, "web-process-terminated",
                   G_CALLBACK((+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     logger()->warn("web process ended ({}); reloading the page",
                                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
                     webkit_web_view_reload(view);
                   })),
                   nullptr);
  g_signal_connect(m_view, "button-press-event", G_CALLBACK((+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     auto* impl = static_cast<Impl*>(self);
                     impl->last_press = {e->button, static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time};
                     return FALSE;
                   })),
                   m_impl.get());
  if (timing::enabled()) {
    // the web view's first draw after each showing: the popover's first frame
    g_signal_connect_after(m_view, "draw", G_CALLBACK((+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                             auto* impl = static_cast<Impl*>(self);
                             if (impl->shown_unpainted) {
                               impl->shown_unpainted = false;
                               timing::mark("popover-painted");
                             }
                             return FALSE;
                           })),
                           m_impl.get());
  }

  // load while hidden, so that the first showing paints at once
  gtk_widget_show(GTK_WIDGET(m_view));
  gtk_widget_realize(GTK_WIDGET(m_window));
  webkit_web_view_load_uri(m_view, page_address(w.start_path).c_str());
}

Shell::~Shell() {
  if (m_window) gtk_widget_destroy(GTK_WIDGET(m_window));
  if (m_impl->content) g_object_unref(m_impl->content);
  if (m_impl->context) g_object_unref(m_impl->context);
}

void Shell::show_window() {
  load_page();
  gtk_widget_show(GTK_WIDGET(m_window));
  gtk_window_present(m_window);
  emit("popover-shown", nullptr);
}

void Shell::hide_window() {
  if (!gtk_widget_get_visible(GTK_WIDGET(m_window))) return;
  gtk_widget_hide(GTK_WIDGET(m_window));
  emit("popover-hidden", nullptr);
}

void Shell::emit(std::string event, json::Value payload) {
  std::string text = json::dump(payload);
  main_queue::run_on_main(
      [impl = m_impl.get(), event = std::move(event), text = std::move(text)] { impl->deliver(event, text); },
      "a page event");
}

void Shell::set_command_handler(CommandHandler handler) { m_impl->handler = std::move(handler); }

void Shell::on_show(std::function<void()> show) { m_impl->show = std::move(show); }
void Shell::on_close(std::function<void()> close) { m_impl->close = std::move(close); }

void Shell::request_show() {
  if (m_impl->show) {
    m_impl->show();
  } else {
    show_window();
  }
}

}  // namespace qv_tray_lib::shell
