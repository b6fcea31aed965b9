#include "program/lib.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "analyses/logins.hpp"
#include "base/log.hpp"
#include "base/presence.hpp"
#include "base/runtime.hpp"
#include "base/shared.hpp"
#include "calendar/calendar.hpp"
#include "calendar/calendar_file.hpp"
#include "commands/commands.hpp"
#include "config/assets.hpp"
#include "holidays/public_holidays.hpp"
#include "loops/release_settings.hpp"
#include "loops/reminder_loop.hpp"
#include "loops/self_update.hpp"
#include "loops/sync.hpp"
#include "loops/update_loop.hpp"
#include "markup/attachments.hpp"
#include "program/tray_window.hpp"
#include "release/legacy.hpp"
#include "shell/autostart.hpp"
#include "shell/desktop.hpp"
#include "shell/dirs.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"
#include "state/app.hpp"
#include "state/bind.hpp"
#include "state/log_sink.hpp"
#include "state/store.hpp"
#include "tracker/instance.hpp"

namespace qv_tray_lib {

namespace {

constexpr std::size_t k_context_stack = 8 * 1024 * 1024;
// The D-Bus name that keeps one instance per user.
constexpr const char* k_instance_name = "com.brimwick.tray.instance";
// How long the page waits for the tray item before it is made anyway.
constexpr guint k_page_waits_for_tray_ms = 2000;
// How long quitting waits, from its start and for both at once, for the
// clipboard manager to take the copied text and for the loops to end.
constexpr std::chrono::milliseconds k_quit_grace{1000};

struct Running {
  config::AppConfig config;
  std::vector<std::string> migration_warnings;
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<app::AppState> state;  // made once by set-up, then lives as long as the process
  bool set_up = false;
  // what the loops and the window's commands reach; made by set-up with the state
  std::unique_ptr<app::Handle> handle;
  std::unique_ptr<commands::Context> commands;
  std::unique_ptr<desktop::Notifier> notifier;  // desktop notices for the loops
  std::jthread sync;                            // the sync loop, for the life of the process
  std::jthread update;                          // the update-check loop, likewise
  std::optional<std::filesystem::path> exe;     // this program's file, read at start
  std::jthread reminders;                       // the reminder loop; stopped first, before what it reaches
  // set when quitting begins: the loops' end and the time quitting may take
  std::optional<std::shared_future<void>> loops_stopped;
  std::chrono::steady_clock::time_point quit_deadline;
};

Running* g_running = nullptr;  // main thread only

// Asks the loops to stop, once: a loop inside a request ends while the rest
// of quitting goes on.
void begin_quit(Running& r) {
  if (r.loops_stopped) return;
  r.quit_deadline = std::chrono::steady_clock::now() + k_quit_grace;
  std::jthread* loops[] = {&r.reminders, &r.sync, &r.update};
  r.loops_stopped = startup::stop_loops(loops);
}

// What ends a session, `kill`, Ctrl+C or a closed terminal send.
struct StopSignal {
  int number;
  const char* name;
  guint source = 0;  // main thread; 0 while not caught
};
// main thread only
std::array<StopSignal, 3> g_stop_signals{{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};

// From now on a stop signal ends the program at once: the quit under way
// waits for its deadline, a second signal does not wait for it.
void stop_signals_end_at_once() {
  for (StopSignal& s : g_stop_signals) {
    if (!s.source) continue;
    g_source_remove(s.source);
    s.source = 0;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(s.number, &plain, nullptr);
  }
}

// Runs on the main loop: GLib's own handler only wakes the loop, so nothing
// unsafe happens inside the signal.
gboolean on_stop_signal(gpointer data) {
  const auto* s = static_cast<const StopSignal*>(data);
  qv_core::log::get("qv_tray_lib")->info("{} received", s->name);
  stop_signals_end_at_once();
  // the tray menu's quit
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

void catch_stop_signals() {
  for (StopSignal& s : g_stop_signals) {
    // one that whoever started the program ignores (nohup's SIGHUP) stays ignored
    struct sigaction now {};
    if (sigaction(s.number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    s.source = g_unix_signal_add(s.number, on_stop_signal, &s);
  }
}

struct ContextJob {
  std::expected<config::AppConfig, config::ConfigError> result = std::unexpected(config::ConfigError{"not run"});
};

// The configuration is built on a thread of its own with a large stack, as
// the rest of start-up expects it ready before anything else runs.
config::AppConfig build_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, k_context_stack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "build-context");
        static_cast<ContextJob*>(p)->result = config::build();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "creating the generated context failed: %s\n", job.result.error().message.c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

app::UpdateLoop update_loop_settings(Running& r) {
  const app::ReleaseSettings release = app::release_settings();
  app::UpdateLoop loop;
  loop.server = release.server;
  loop.public_key = r.config.updater_public_key;
  loop.running_version = r.config.version_text;
  loop.built_at = r.config.built_at;
  // without its own path the program cannot be replaced: the install fails and says so
  loop.exe = r.exe.value_or(std::filesystem::path("/proc/self/exe"));
  loop.window_visible = [window = r.shell->window()] { return app::window_on_screen(window); };
  return loop;
}

// The web engine and the page: made once the tray item is up, as making
// them holds the main loop for a tenth of a second or more; earlier when
// the window is shown first or the tray does not answer.
gboolean make_page(gpointer) {
  Running& r = *g_running;
  if (r.shell && !r.shell->web_view()) {
    r.shell->load_page();
    app::accept_drops(GTK_WIDGET(r.shell->web_view()));
  }
  return G_SOURCE_REMOVE;
}

std::expected<void, startup::SetupError> set_up(GtkApplication* app, Running& r) {
  auto paths = startup::prepare(r.config, r.migration_warnings);
  if (!paths) return std::unexpected(paths.error());
  const auto attachments = app::attachments_dir(dirs::app_cache_dir(r.config.identifier));
  // writers killed mid-write (this program's or the companion's, an update, a
  // download) leave temporary files behind; only hour-old ones go, so the
  // sweep runs on a worker, off the way to the first window
  qv_core::runtime::spawn([data = std::array{paths->shared_dir, paths->store_path.parent_path()}, exe = r.exe,
                           attachments] {
    for (const auto& dir : data) qv_core::shared::sweep_temporaries(dir);
    if (exe) self_update::sweep_temporaries(*exe);
    if (!attachments.empty()) qv_core::attachments::sweep_temporaries(attachments);
  });
  r.state = std::make_unique<app::AppState>(paths->store_path, paths->shared_dir, std::move(paths->store));
  r.notifier = desktop::make_notifier(r.config.product_name);
  r.handle = std::make_unique<app::Handle>(app::Handle{
      *r.state, [shell = r.shell.get()](std::string event, qv_core::json::Value payload) { shell->emit(std::move(event), std::move(payload)); },
      r.notifier.get(), [] { app::refresh_tray(); }, attachments,
      std::string(qv_core::calendar::k_holidays_service)});
  r.commands = std::make_unique<commands::Context>(*r.handle, commands::program_desktop(app, *r.state));
  r.shell->set_command_handler(commands::handler(*r.commands));
  app::apply_autostart(r.state->store.lock()->settings.launch_at_login);
  g_set_application_name(r.config.product_name.c_str());
  // the tray icon "main" with its menu, the window's events, the widget's spot
  auto tray = app::install_tray_and_window(
      r.shell->window(), *r.state,
      [shell = r.shell.get()](std::string event, qv_core::json::Value payload) {
        shell->emit(std::move(event), std::move(payload));
      },
      [app] { g_application_quit(G_APPLICATION(app)); }, [] { g_idle_add(make_page, nullptr); });
  if (!tray) return std::unexpected(startup::SetupError{tray.error()});
  g_timeout_add(k_page_waits_for_tray_ms, make_page, nullptr);
  g_signal_connect(r.shell->window(), "map", G_CALLBACK(+[](GtkWidget*, gpointer) { make_page(nullptr); }), nullptr);
  r.shell->on_show([] { app::show_window(); });
  r.shell->on_close([] { app::hide_window(); });
  app::refresh_tray();
  const auto watch = qv_core::presence::other::Watch::start();
  qv_core::log::get("qv_tray_lib")->info("presence: {} observers registered", watch.observers());
  *r.state->presence_watch.lock() = watch;
  r.sync = app::start_sync_loop(*r.handle);
  r.reminders = app::start_reminder_loop(*r.handle);
  r.update = app::start_update_loop(*r.handle, update_loop_settings(r));
  return {};
}

void on_activate(GtkApplication* app, gpointer) {
  Running& r = *g_running;
  if (r.set_up) {
    // a second launch: show this instance's window
    r.shell->request_show();
    return;
  }
  r.set_up = true;
  const auto data_dir = dirs::app_data_dir(r.config.identifier);
  const auto cache_dir = dirs::app_cache_dir(r.config.identifier);
  r.shell = std::make_unique<shell::Shell>(
      app, shell::Options{r.config, &config::embedded_assets(), data_dir.value_or("") / "webview", cache_dir.value_or("") / "webview", {}});
  if (auto ok = set_up(app, r); !ok) {
    std::fprintf(stderr, "error while running %s: %s\n", r.config.product_name.c_str(), ok.error().message.c_str());
    std::exit(1);
  }
}

}  // namespace

namespace startup {

std::vector<std::string> copy_older_data(const config::AppConfig& config) {
  const qv_core::legacy::Move moves[] = {
      {std::string(config::k_old_shared_identifier), std::string(config::k_shared_identifier), true},
      {std::string(config::k_old_app_identifier), config.identifier, false},
  };
  return qv_core::legacy::copy_older_data(dirs::user_data_dir(), moves);
}

std::expected<SetupPaths, SetupError> prepare(const config::AppConfig& config, const std::vector<std::string>& migration_warnings) {
  const auto log = qv_core::log::get("qv_tray_lib");
  for (const std::string& w : migration_warnings) log->warn("{}", w);
  const auto app_dir = dirs::app_data_dir(config.identifier);
  if (!app_dir) return std::unexpected(SetupError{"the application data directory is unknown"});
  const auto user_dir = dirs::user_data_dir();
  if (!user_dir) return std::unexpected(SetupError{"unknown path: the user's data directory"});
  SetupPaths paths{*app_dir / "store.json", *user_dir / config::k_shared_identifier, {}};

  store::StoreData& data = paths.store;
  data = store::load(paths.store_path);
  std::error_code ec;
  const bool store_existed = std::filesystem::exists(paths.store_path, ec);
  if (auto remembered = qv_core::calendar::remember_for_install(paths.shared_dir, store_existed, app::region()); !remembered) {
    log->warn("remembering the holiday calendar failed: {}", remembered.error().text());
  }
  qv_core::calendar::set(qv_core::calendar::load(paths.shared_dir, app::region()));
  qv_core::instance::set_current(qv_core::instance::kind(paths.shared_dir));
  data.lookups.logins = qv_core::logins::everyone(paths.shared_dir);
  data.lookups.resolved_override = qv_core::instance::resolved_override(paths.shared_dir);
  return paths;
}

std::shared_future<void> stop_loops(std::span<std::jthread* const> loops) {
  for (std::jthread* loop : loops) loop->request_stop();
  // a loop inside a request ends only when the request does: the joiner is
  // left behind if it takes longer than quitting may
  std::vector<std::jthread*> all(loops.begin(), loops.end());
  std::promise<void> joined;
  std::shared_future<void> done = joined.get_future().share();
  std::thread([all = std::move(all), joined = std::move(joined)]() mutable {
    for (std::jthread* loop : all) {
      if (loop->joinable()) loop->join();
    }
    joined.set_value();
  }).detach();
  return done;
}

void end_process(std::span<std::jthread* const> loops, int status, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  end_process(stop_loops(loops), status, deadline);
}

void end_process(const std::shared_future<void>& stopped, int status, std::chrono::steady_clock::time_point deadline) {
  stopped.wait_until(deadline);
  // No static destructor runs: the worker pool's would wait for tasks that
  // wait for the ended main loop or for the network, and threads still
  // running would meet what they destroyed. Files are only ever replaced
  // whole (a temporary file, then a rename), so what is cut off here leaves
  // no file half-written.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace startup

app::AppState& managed_state() {
  if (!g_running || !g_running->state) throw std::logic_error("application state asked for before set-up made it");
  return *g_running->state;
}

void run() {
  // Nothing in this program draws with GL (the page draws on the CPU); GTK
  // would load the GL driver when it opens the display only to pick visuals.
  // Read then, so set before GTK starts; a user's own value wins.
  g_setenv("GDK_GL", "disable", FALSE);
  Running running{build_context(), {}, nullptr, nullptr, false, nullptr, nullptr, nullptr, {}, {},
                  self_update::running_executable(), {}, {}, {}};
  app::set_release_settings(app::built_in_release(running.config));
  config::install(running.config);
  running.migration_warnings = startup::copy_older_data(running.config);
  g_running = &running;

  // facilities, in order: one instance, the log, then the desktop services
  GtkApplication* app = gtk_application_new(k_instance_name, G_APPLICATION_DEFAULT_FLAGS);
  if (const auto log_dir = dirs::app_log_dir(running.config.identifier)) {
    qv_core::log::set_sinks(log_sink::make_sinks(*log_dir));
  }
  // notifications, launch at login, the clipboard and the updater are set up
  // with the application state; links leave through the window's navigation policy
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  // a tray program lives on with its window hidden, until it is quit or
  // sent a stop signal; a second launch only hands over and catches none
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* a, gpointer) {
                     g_application_hold(a);
                     catch_stop_signals();
                   }), nullptr);
  // before GTK's own hand-over of the clipboard, which may wait 10 s for the manager
  // the loops are asked to stop first, so their end and the hand-over overlap
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer) {
                     Running& r = *g_running;
                     qv_core::log::get("qv_tray_lib")->info("quitting");
                     stop_signals_end_at_once();
                     begin_quit(r);
                     const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                         r.quit_deadline - std::chrono::steady_clock::now());
                     desktop::hand_over_clipboard(std::max(left, std::chrono::milliseconds(0)));
                   }), nullptr);
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  // a loop's round that ends in the grace below finds no main loop to post to
  main_queue::main_loop_ended();
  begin_quit(running);
  startup::end_process(*running.loops_stopped, status, running.quit_deadline);
}

}  // namespace qv_tray_lib
