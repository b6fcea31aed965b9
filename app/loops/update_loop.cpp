/*
 * Runs the update check on a thread of its own and answers the window's two commands about it. A
 * pass asks the server, downloads, waits at the gate, installs and restarts, and each outcome goes
 * through set_update, which tells the window and stores the status. The commands reach the loop
 * through AppState alone: the stored status decides what a click means, install_now carries a
 * request for the install, and update_wake cuts a wait short.
 */
#include "loops/update_loop.hpp"

#include <variant>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "loops/user_presence.hpp"
#include "release/release.hpp"

namespace qv_tray_lib::app {

namespace {

auto logger() { return qv_core::log::get("qv_tray_lib::app"); }

using qv_core::runtime::Waited;

// The install gate: an asked-for install, or an idle user; otherwise test
// again after each step or wake-up. False when asked to stop.
bool gate(AppState& state, const UpdateLoop& loop, std::stop_token stop) {
  while (true) {
    // one exchange: a request arriving during the test is not lost
    if (state.install_now.exchange(false)) return true;
    const bool visible = loop.window_visible && loop.window_visible();
    if (idle(state, visible)) return true;
    // A request wakes this wait and the next turn finds install_now set; without one the user is
    // looked at again every gate_step, 30 seconds by default.
    if (state.update_wake.wait_wall(loop.gate_step, stop) == Waited::stopped) return false;
  }
}

// One pass; false when the loop ends (a restart, or asked to stop).
bool pass(const Handle& app, const UpdateLoop& loop, std::stop_token stop) {
  const auto found = find_update(app, loop.server, {loop.running_version, loop.built_at, loop.public_key});
  if (!found) {
    logger()->warn("update check failed: {}", found.error());
    set_update(app, {UpdateStatus::Kind::failed, {}});
    return true;
  }
  if (std::holds_alternative<self_update::UpToDate>(*found)) {
    set_update(app, {UpdateStatus::Kind::up_to_date, {}});
    return true;
  }
  // refused before a byte of it is fetched: the next check refuses it again, nothing more
  if (const auto* refused = std::get_if<self_update::Refused>(&*found)) {
    logger()->warn("update refused: {}", refused->reason);
    set_update(app, {UpdateStatus::Kind::refused, refused->version.value_or("")});
    return true;
  }
  const auto& update = std::get<self_update::Update>(*found);
  if (qv_core::release::compare_versions(update.announced, update.version) != 0)
    logger()->warn("the update manifest says {} but the package is signed as {}: going by the signature", update.announced,
                   update.version);
  auto package = self_update::download(update, loop.server, loop.public_key);
  if (!package) {
    logger()->warn("update download failed: {}", package.error());
    set_update(app, {UpdateStatus::Kind::failed, {}});
    return true;
  }
  logger()->info("update {} downloaded", update.version);
  // Set before the gate, because check_updates turns a click into install_now only while the
  // status is ready.
  set_update(app, {UpdateStatus::Kind::ready, update.version});

  if (!gate(app.state, loop, stop)) return false;

  logger()->info("installing update {}", update.version);
  auto installed = self_update::install(loop.exe, *package, update.signature, loop.public_key);
  if (installed) {
    // The optional holds a failure's text. Any return from self_update::restart counts as a
    // failure, so its text is wrapped as one; none, from loop.restart, ends the loop.
    const auto restarted = loop.restart ? loop.restart(loop.exe) : std::optional<std::string>{self_update::restart(loop.exe)};
    if (!restarted) return false;
    installed = std::unexpected(*restarted);
  }
  logger()->warn("update install failed: {}", installed.error());
  set_update(app, {UpdateStatus::Kind::failed, {}});
  return true;
}

}  // namespace

qv_core::json::Value UpdateStatus::to_json() const {
  qv_core::json::Value v = qv_core::json::Value::object();
  switch (kind) {
    case Kind::off: v["kind"] = "off"; break;
    case Kind::checking: v["kind"] = "checking"; break;
    case Kind::up_to_date: v["kind"] = "upToDate"; break;
    case Kind::ready:
      v["kind"] = "ready";
      v["version"] = version;
      break;
    case Kind::failed: v["kind"] = "failed"; break;
    case Kind::refused:
      v["kind"] = "refused";
      if (!version.empty()) v["version"] = version;
      break;
  }
  return v;
}

std::expected<self_update::Checked, std::string> find_update(const Handle&, const self_update::Server& server,
                                                             const self_update::Running& running) {
  const auto manifest = qv_core::release::manifest_endpoint(server.origin, "tray");
  if (!manifest) return std::unexpected(fmt::format("{} is not an https origin", server.origin));
  auto checked = self_update::check(manifest->href(), server, running);
  if (!checked) return std::unexpected(checked.error());
  // The manifest may name a download on another origin; that becomes an error here, before pass
  // fetches anything from it.
  if (const auto* update = std::get_if<self_update::Update>(&*checked);
      update && !qv_core::release::same_origin(server.origin, update->url))
    return std::unexpected(fmt::format("the update download is not on {}", server.origin));
  return checked;
}

void set_update(const Handle& app, UpdateStatus status) {
  if (app.emit) app.emit("update", status.to_json());
  app.state.update_status.set(std::move(status));
}

void update_loop(const Handle& app, const UpdateLoop& loop, std::stop_token stop) {
  // a build without an update server has nothing to check: no failure to show or log
  if (loop.server.origin.empty()) {
    set_update(app, {UpdateStatus::Kind::off, {}});
    return;
  }
  while (!stop.stop_requested()) {
    if (!pass(app, loop, stop)) return;
    if (app.state.update_wake.wait_wall(loop.long_wait, stop) == Waited::stopped) return;
    // A click during an install under way still finds ready and sets the flag again. If that
    // install fails, the flag is cleared here, or the next pass would install without waiting for
    // an idle user.
    app.state.install_now = false;
  }
}

std::jthread start_update_loop(const Handle& app, UpdateLoop loop) {
  // The thread keeps app by reference, so the handle must outlive it; the settings are moved in
  // and belong to the thread.
  return qv_core::runtime::start_loop("update", [&app, loop = std::move(loop)](std::stop_token stop) {
    update_loop(app, loop, stop);
  });
}

qv_core::json::Value check_updates(AppState& state) {
  // Held across the whole switch, so test and change are one step: of two quick clicks after a
  // failure, the first sets checking and the second finds it and does nothing.
  auto status = state.update_status.lock();
  switch (status->kind) {
    case UpdateStatus::Kind::up_to_date:
    case UpdateStatus::Kind::failed:
    case UpdateStatus::Kind::refused:
      *status = UpdateStatus{UpdateStatus::Kind::checking, {}};
      state.update_wake.wake();
      break;
    case UpdateStatus::Kind::ready:
      // The flag goes first: the gate, once woken, must find it set, or it would sleep another
      // step.
      state.install_now = true;
      state.update_wake.wake();
      break;
    case UpdateStatus::Kind::off:
    case UpdateStatus::Kind::checking: break;
  }
  return nullptr;
}

qv_core::json::Value update_status(AppState& state) { return state.update_status.get().to_json(); }

}  // namespace qv_tray_lib::app
