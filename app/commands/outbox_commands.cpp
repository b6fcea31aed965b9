#include "commands/outbox_commands.hpp"

#include <fmt/format.h>

#include "analyses/ball.hpp"
#include "base/text.hpp"
#include "outbox/outbox_views.hpp"
#include "outbox/stopped_waits.hpp"
#include "state/server_commands.hpp"
#include "state/snapshot.hpp"

namespace qv_tray_lib::commands {

namespace {

const json::Value k_null = nullptr;

void changed(const app::Handle& app) {
  if (app.emit) app.emit("outbox-changed", k_null);
}

// The view's "queuedAt" as an instant; none when the window did not send it.
std::expected<std::optional<qv_core::dates::Nanos>, std::string> queued_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto at = qv_core::dates::parse_rfc3339(*text);
  // the window's value is quoted, not echoed: it may be long or not UTF-8
  if (!at) return std::unexpected(fmt::format("not a queued time: {}", qv_core::text::clipped(*text)));
  return at->instant;
}

// A handle on the shared file; it holds only the directory.
qv_core::stopped_waits::StoppedWaits stops(const app::Handle& app) {
  return qv_core::stopped_waits::StoppedWaits(app.state.shared_dir);
}

}  // namespace

json::Value outbox(const app::Handle& app) {
  // the names are copied so the file is read without the store's lock
  const qv_core::model::Lookups lookups = app.state.store.lock()->lookups;
  return qv_core::outbox::views_json(qv_core::outbox::views(app.state.outbox.list(), lookups));
}

Answer send_waiting(const app::Handle& app, std::uint64_t id, std::optional<std::string> queued_at) {
  const auto at = queued_time(queued_at);
  if (!at) return std::unexpected(at.error());
  // "Send anyway" covers the ticket as the window shows it: the stored one
  std::optional<std::uint64_t> shown;
  if (const auto entry = app.state.outbox.find(id, *at)) {
    auto store = app.state.store.lock();
    if (const auto it = store->issues.find(entry->issue_id); it != store->issues.end()) {
      shown = qv_core::qv_client::last_journal(it->second.issue);
    }
  }
  if (auto released = app.state.outbox.release(id, *at, shown); !released)
    return std::unexpected(released.error().text());
  // the file is written before the window hears of it, and before the loop sends it
  changed(app);
  app.state.sync_wake.wake();
  return k_null;
}

Answer discard_waiting(const app::Handle& app, std::uint64_t id, std::optional<std::string> queued_at) {
  const auto at = queued_time(queued_at);
  if (!at) return std::unexpected(at.error());
  if (auto discarded = app.state.outbox.discard(id, *at); !discarded) return std::unexpected(discarded.error().text());
  changed(app);
  return k_null;
}

Answer stop_waiting(const app::Handle& app, std::uint64_t id) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  std::string since;
  {
    auto store = app.state.store.lock();
    if (!store->me) return std::unexpected(std::string("who you are is not known yet"));
    const auto record = store->issues.find(id);
    if (record == store->issues.end()) return std::unexpected(fmt::format("ticket {} is not cached", id));
    const snapshot::Children children = snapshot::children_of(*store);
    std::span<const qv_core::model::Issue* const> related;
    if (const auto c = children.find(id); c != children.end()) related = c->second;
    const auto wait = qv_core::ball::waiting_on(record->second.issue, related, *store->me, store->lookups, store->norms,
                                                qv_core::dates::local_zone());
    if (!wait) return std::unexpected(fmt::format("you are not waiting on ticket {}", id));
    since = wait->since;
  }
  if (auto stopped = stops(app).stop(id, since); !stopped)
    return std::unexpected(qv_core::stopped_waits::error_text(stopped.error()));
  app::emit_snapshot(app);
  return k_null;
}

Answer resume_waiting(const app::Handle& app, std::uint64_t id) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  if (auto resumed = stops(app).resume(id); !resumed) return std::unexpected(resumed.error().text());
  app::emit_snapshot(app);
  return k_null;
}

}  // namespace qv_tray_lib::commands
