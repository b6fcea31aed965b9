#include "state/server_commands.hpp"

#include <utility>

#include "base/http.hpp"
#include "base/log.hpp"
#include "state/ui_lang.hpp"
#include "tracker/secret.hpp"

namespace qv_tray_lib::commands {

namespace instance = qv_core::instance;
namespace secret = qv_core::secret;

namespace {

std::string pick(std::string_view en, std::string_view pl) { return lang::pick(en, pl); }

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}


}  // namespace

std::expected<std::string, std::string> base(const app::Handle& app) {
  if (auto address = app::bind(app)) return std::move(*address);
  return std::unexpected(lang::pick("Connect your API key first", "Najpierw podłącz klucz API"));
}

std::expected<json::Value, instance::Rejected> set_api_key(const app::Handle& app, std::string_view url,
                                                            std::string_view key) {
  app::AppState& state = app.state;
  const std::optional<std::string> stored_base = state.store.lock()->base_url;

  std::optional<std::string> typed_key;
  if (auto t = trimmed(key); !t.empty()) typed_key = std::string(t);
  auto chosen = instance::key_to_use(state.shared_dir, url, typed_key, stored_base, pick, secret::stored_key);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // the key travels in a header: the HTTP layer sends tab and visible ASCII
  // only, so any other key would fail as if the server could not be reached
  if (!qv_core::http::valid_header_value(*chosen)) {
    return std::unexpected(instance::Rejected{
        instance::Field::Key, pick("An API key holds only letters, digits and punctuation; this one has other characters",
                                   "Klucz API składa się tylko z liter, cyfr i znaków interpunkcyjnych; ten ma inne znaki")});
  }

  // nothing is stored until the server has taken the key
  auto checked = instance::check(url, *chosen, pick);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const std::string address = *instance::normalize(url);

  auto connected = instance::connect(
      state.shared_dir, address, checked->kind == instance::Kind::Redmine, stored_base,
      [&] { return secret::swap_key(address, *chosen); }, secret::restore_key);
  if (!connected) return std::unexpected(instance::Rejected{instance::Field::General, std::move(connected.error())});

  bool reset = false;
  {
    auto store = state.store.lock();
    reset = state.adopt_server(*store, address, app.attachments);
    if (!store->me || store->me->id != checked->user.id) {
      store::Settings settings = store->settings;
      // another user on the same server: their queued changes, pins, held
      // notices and caches must not carry over to this key
      if (store->me) {
        state.reset_server(*store, app.attachments);
        reset = true;
      }
      store::StoreData fresh;
      fresh.settings = std::move(settings);
      fresh.base_url = address;
      // the desk spot went with the other user's store, so the window leaves desk mode
      if (store->widget) state.widget_mode = false;
      *store = std::move(fresh);
    }
    store->me = checked->user;
    app::save_logged(state.store_path, *store);
    ++state.server_generation;
  }
  app::set_sync(state, snapshot::Syncing{});
  if (reset) app::outbox_cleared(app);
  app::emit_snapshot(app);
  state.sync_wake.wake();
  return checked->user.to_json();
}

std::expected<json::Value, std::string> change_server(const app::Handle& app) {
  app::AppState& state = app.state;
  auto done = instance::disconnect(state.shared_dir, []() -> std::expected<void, std::string> {
    if (auto d = secret::delete_key(); !d) return std::unexpected(secret::message(d.error()));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  {
    auto store = state.store.lock();
    state.reset_server(*store, app.attachments);
    app::save_logged(state.store_path, *store);
  }
  app::set_sync(state, snapshot::NeedsKey{});
  app::outbox_cleared(app);
  app::emit_snapshot(app);
  state.sync_wake.wake();
  return json::Value(nullptr);
}

json::Value key_hint() {
  if (auto key = secret::stored_key()) return secret::key_hint(*key);
  return nullptr;
}

json::Value get_settings(const app::Handle& app) { return app.state.store.lock()->settings.to_json(); }

std::expected<void, std::string> save_settings(const app::Handle& app, store::Settings settings, std::uint64_t call,
                                               std::uint64_t& applied, const std::function<void(bool on)>& apply_autostart) {
  app::AppState& state = app.state;
  std::expected<void, std::string> answer;
  {
    auto store = state.store.lock();
    if (call <= applied) return answer;  // a later save has landed already
    applied = call;
    const bool was_on = store->settings.launch_at_login;
    if (settings.poll_minutes == 0) settings.poll_minutes = 1;
    if (settings.poll_minutes > 60) settings.poll_minutes = 60;
    store->settings = std::move(settings);
    if (auto written = store::save(state.store_path, *store); !written) {
      qv_core::log::get("qv_tray_lib::app")->error("saving store failed: {}", written.error().text());
      // the system's text names a path: the window says it in words
      answer = std::unexpected(std::string(qv_core::shared::k_save_failed));
    }
    // under the lock too, so two saves in a row leave the entry as the last says
    if (store->settings.launch_at_login != was_on && apply_autostart) apply_autostart(store->settings.launch_at_login);
  }
  state.sync_wake.wake();
  return answer;
}

}  // namespace qv_tray_lib::commands
