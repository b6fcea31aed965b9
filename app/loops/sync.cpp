#include "loops/sync.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "analyses/logins.hpp"
#include "analyses/signals.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "calendar/calendar.hpp"
#include "holidays/holiday_refresh.hpp"
#include "loops/notify.hpp"
#include "shell/timing.hpp"
#include "state/ui_lang.hpp"
#include "ticket/options.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"

namespace qv_tray_lib::app {

namespace calendar = qv_core::calendar;
namespace dates = qv_core::dates;
namespace instance = qv_core::instance;
using std::chrono::seconds;

namespace {

auto logger() { return qv_core::log::get("qv_tray_lib::app"); }

// How a round that did not fail ended.
enum class Round { merged, dropped };

dates::Nanos wall_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now()); }

// "2025-01-06T09:00:00Z" of a wall-clock millisecond count; none for 0 or a
// count past the years the text can hold.
std::optional<std::string> rfc3339_of_ms(std::uint64_t ms) {
  if (ms == 0) return std::nullopt;
  constexpr std::uint64_t k_last_ms = 253402300799ULL * 1000;  // 9999-12-31T23:59:59Z
  if (ms > k_last_ms) return std::nullopt;
  return dates::format_utc(dates::Seconds{seconds{static_cast<std::int64_t>(ms / 1000)}});
}

bool lookups_incomplete(const qv_core::model::Lookups& l) {
  return l.statuses.empty() || (l.priority_order.empty() && !l.priorities.empty()) || !l.closed_status_ids ||
         !l.tracker_initial;
}

std::uint32_t poll_minutes(AppState& state) { return state.store.lock()->settings.poll_minutes; }

// The notices of a round that reached its merge, decided under the store's
// lock (the caller holds it and passes the merged live store).
std::vector<notify::Notice> paced_notices(AppState& state, const store::StoreData& live,
                                          const std::vector<poll::Newly>& newly, bool late) {
  const bool away = state.presence.lock()->away();
  const dates::Nanos now = wall_now();
  const dates::Date today = dates::local_date(now);
  // an unreadable signals log suggests no limit
  const auto signals = qv_core::signals::Log(state.shared_dir).load();
  const auto limit = notify::limit(
      signals ? qv_core::signals::rates(*signals, qv_core::signals::Feature::notice, notify::limit_start(today))
              : std::vector<qv_core::signals::Rate>{});
  notify::PaceInputs in;
  in.cap = limit ? limit->per_day : notify::k_default_cap;
  in.now = now;
  in.today = today;
  in.away = away;
  // an unreadable log counts as no act; a return still does
  const auto habits = state.habits.load().value_or(std::vector<qv_core::habits::Entry>{});
  auto held = state.held.lock();
  in.acted = notify::acted_since(habits, held->since) || held->came_back;
  held->came_back = false;
  return notify::paced(*held, newly, in, late, lang::polish(), live);
}

std::expected<Round, poll::PollError> round(const Handle& app, QvClient& client, bool after_failure) {
  timing::mark("sync-start");
  struct Done {
    ~Done() { timing::mark("sync-done"); }
  } done;
  AppState& state = app.state;
  calendar::set(calendar::load(state.shared_dir, region()));
  const std::uint64_t generation = state.server_generation.load();
  store::StoreData copy = state.store.get();

  if (!copy.me) {
    auto me = client.current_user();
    if (!me) return std::unexpected(poll::PollError::of(me.error()));
    copy.me = std::move(*me);
  }
  if (lookups_incomplete(copy.lookups)) {
    auto fetched = client.lookups(copy.lookups);
    if (!fetched) return std::unexpected(poll::PollError::of(fetched.error()));
    copy.lookups = std::move(*fetched);
  }
  copy.lookups.logins = qv_core::logins::everyone(state.shared_dir);
  copy.lookups.resolved_override = instance::resolved_override(state.shared_dir);

  const std::set<Id> extras_before = state.extras();
  auto newly = poll::poll_once(client, copy, extras_before);
  if (!newly) return std::unexpected(newly.error());
  const bool late = is_late(after_failure, wall_ms(), state.last_round_ms.load(), copy.settings.poll_minutes);

  {
    auto live = state.store.lock();
    // a reset or a new key while the poll ran: the copy belongs to the old server
    if (state.server_generation.load() != generation) return Round::dropped;
    copy.settings = live->settings;
    poll::merge_live(copy, *live);
    const std::set<Id> extras_after = state.extras();
    std::set<Id> added;
    std::ranges::set_difference(extras_after, extras_before, std::inserter(added, added.end()));
    poll::carry_over(copy, *live, added);
    poll::sync_accepted(copy, state.accepted);
    *live = std::move(copy);
    save_logged(state.store_path, *live);
    if (live->settings.notifications) {
      for (const auto& n : paced_notices(state, *live, *newly, late)) show_notice(app, n.title, n.body);
    }
    state.your_move_dot = state.your_move(*live);
  }

  remind_time(app, client);
  const std::uint64_t done_ms = wall_ms();
  state.last_round_ms = done_ms;
  set_sync(state, snapshot::Ok{rfc3339_of_ms(done_ms).value_or("")});
  refresh_tray(app);
  emit_snapshot(app);

  const calendar::Handle before = calendar::current();
  const dates::Nanos now = wall_now();
  const dates::Date today = dates::local_date(now);
  if (!calendar::feed_tried(state.shared_dir, today)) calendar::refresh_daily(client, state.shared_dir, today);
  calendar::refresh_holidays(state.shared_dir, app.holidays_service, now);
  calendar::set(calendar::load(state.shared_dir, region()));
  if (*calendar::current() != *before) emit_snapshot(app);
  return Round::merged;
}

// The outbox round after a merged round: "outbox-changed" when an entry was
// held or removed, and a wake-up when one was finished, so the next poll shows
// it at once. A server or key change since the poll began (`generation`) stops
// it before its next request: nothing more goes out with the old key.
void send_outbox(const Handle& app, QvClient& client, std::uint64_t generation) {
  AppState& state = app.state;
  const auto round = state.outbox.send(client, options::log_time,
                                       [&state, generation] { return state.server_generation.load() == generation; });
  if (round.changed && app.emit) app.emit("outbox-changed", json::Value(nullptr));
  if (!round.sent.empty()) state.sync_wake.wake();
}

}  // namespace

seconds backoff(std::uint32_t failures) {
  const std::size_t last = std::size(k_backoff) - 1;
  const std::size_t index = failures == 0 ? 0 : std::min<std::size_t>(failures - 1, last);
  return k_backoff[index];
}

seconds poll_wait(std::uint32_t minutes) {
  // the runtime waits in nanoseconds: a wait it cannot hold is cut to the longest it can
  constexpr std::int64_t k_longest = std::chrono::duration_cast<seconds>(qv_core::runtime::Duration::max()).count();
  return seconds{std::min(std::int64_t{std::max<std::uint32_t>(minutes, 1)} * 60, k_longest)};
}

bool is_late(bool after_failure, std::uint64_t now_ms, std::uint64_t last_ms, std::uint32_t minutes) {
  if (after_failure) return true;
  const std::uint64_t since = now_ms > last_ms ? now_ms - last_ms : 0;
  // u32 minutes x 120,000 stays far below 2^64
  return since > std::uint64_t{std::max<std::uint32_t>(minutes, 1)} * k_late_ms_per_minute;
}

std::uint64_t wall_ms() {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(qv_core::runtime::clock().now()).time_since_epoch();
  return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
}

std::expected<void, poll::PollError> sync_once(const Handle& app, QvClient& client, bool after_failure) {
  auto r = round(app, client, after_failure);
  if (!r) return std::unexpected(r.error());
  return {};
}

Wait pass(const Handle& app, LoopState& loop) {
  AppState& state = app.state;
  auto ctx = connected_now(app);
  if (!ctx) {
    set_sync(state, snapshot::NeedsKey{});
    emit_snapshot(app);
    refresh_tray(app);
    return Wait{};
  }
  if (!loop.woken && loop.rejected_key == ctx->key) {
    // read the secret store again next time: the key may have been changed elsewhere
    qv_core::secret::forget_key();
    refresh_tray(app);
    return Wait{k_rejected_pause};
  }

  Wait wait;
  {
    auto client = qv_core::qv_client::shared(ctx->base_url, ctx->key, instance::kind(state.shared_dir));
    const std::uint64_t generation = state.server_generation.load();
    auto outcome = round(app, *client, loop.failures != 0);
    if (outcome) {
      // a dropped round belongs to the old server: nothing more goes out with its key
      if (*outcome == Round::merged) send_outbox(app, *client, generation);
      loop.failures = 0;
      loop.notice_shown = false;
      loop.rejected_key.reset();
      wait = Wait{poll_wait(poll_minutes(state))};
    } else if (outcome.error().key_rejected()) {
      qv_core::secret::forget_key();
      loop.notice_shown = loop.notice_shown && loop.rejected_key == ctx->key;
      set_sync(state, snapshot::KeyRejected{});
      emit_snapshot(app);
      if (!loop.notice_shown) {
        const auto n = notify::key_rejected(lang::polish());
        show_notice(app, n.title, n.body);
        loop.notice_shown = true;
      }
      loop.rejected_key = ctx->key;
      wait = Wait{k_rejected_pause};
    } else if (outcome.error().kind == poll::PollError::Kind::role_unreadable) {
      loop.failures = 0;
      logger()->warn("poll stopped: {}", outcome.error().text());
      set_sync(state, snapshot::RoleUnavailable{});
      emit_snapshot(app);
      wait = Wait{poll_wait(poll_minutes(state))};
    } else {
      if (loop.failures < std::numeric_limits<std::uint32_t>::max()) ++loop.failures;
      logger()->warn("poll failed: {}", outcome.error().text());
      set_sync(state, snapshot::Offline{rfc3339_of_ms(state.last_round_ms.load())});
      emit_snapshot(app);
      wait = Wait{backoff(loop.failures)};
    }
  }  // the client goes before the wait
  refresh_tray(app);
  return wait;
}

void run_loop(const Handle& app, std::stop_token stop) {
  LoopState loop;
  while (!stop.stop_requested()) {
    const Wait wait = pass(app, loop);
    const auto waited =
        wait.duration ? app.state.sync_wake.wait_wall(*wait.duration, stop) : app.state.sync_wake.wait(stop);
    if (waited == qv_core::runtime::Waited::stopped) return;
    loop.woken = waited == qv_core::runtime::Waited::woken;
  }
}

std::jthread start_sync_loop(Handle app) {
  return qv_core::runtime::start_loop("sync", [app = std::move(app)](std::stop_token stop) { run_loop(app, stop); });
}

}  // namespace qv_tray_lib::app
