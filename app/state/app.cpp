/*
 * Builds the shared application state from a loaded store, resets it when the server changes, and
 * works out what the tray dot and the extra polling need. The constructor prepares the store data
 * first and moves it behind its lock last. Later, adopt_server compares addresses and hands a
 * change to reset_server, which empties the per-server sets, caches and queue and raises
 * `server_generation`. Both work on store data whose lock the caller already holds. The free
 * functions turn locale variables, time stamps and proposal kinds into plain answers.
 */
#include "state/app.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/log.hpp"
#include "base/shared.hpp"
#include "calendar/calendar.hpp"
#include "state/poll.hpp"
#include "tracker/create.hpp"
#include "state/proposal_commands.hpp"

namespace qv_tray_lib::app {

std::optional<std::string> preferred_locale() {
  // The POSIX precedence for messages: LC_ALL over LC_MESSAGES over LANG.
  constexpr std::array<const char*, 3> k_vars = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* var : k_vars) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    std::string_view name(value);
    name = name.substr(0, name.find_first_of(".@"));  // drop ".UTF-8", "@euro"
    // The first non-empty variable decides, even when it names no language: LC_ALL=C.UTF-8 is cut
    // to "C" and gives none, whatever LANG holds. A value of pl_PL.UTF-8 is cut to pl_PL and
    // returned as pl-PL.
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string tag(name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
  }
  return std::nullopt;
}

std::optional<std::string> region() {
  const auto tag = preferred_locale();
  if (!tag) return std::nullopt;
  return qv_core::calendar::region_of(*tag);
}

namespace {

auto logger() { return qv_core::log::get("qv_tray_lib::app"); }

}  // namespace

std::uint64_t epoch_ms(std::string_view rfc3339) {
  const auto t = qv_core::dates::parse_rfc3339(rfc3339);
  if (!t) return 0;
  // Floor rounds towards the past, so half a millisecond before the epoch becomes -1 and then 0,
  // while one second after it gives 1000.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t->instant.time_since_epoch()).count();
  // a stamp before 1970 would wrap to the far future and stop the window's wake-up
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

AppState::AppState(fs::path store_path_in, fs::path shared_dir_in, store::StoreData loaded)
    : store_path(std::move(store_path_in)),
      shared_dir(std::move(shared_dir_in)),
      accepted(shared_dir),
      mutes(shared_dir),
      reminder_store(shared_dir),
      habits(shared_dir),
      outbox(store_path.parent_path()) {
  // The steps from here on read or change `loaded`, so they must stay ahead of the final move,
  // which leaves it without its data.
  poll::sync_accepted(loaded, accepted);
  store::learn(loaded);
  // an unreadable file starts with none; the reminder loop reads it again
  if (auto file = reminder_store.load()) reminders.set(std::move(file->reminders));
  your_move_dot = your_move(loaded);
  last_round_ms = loaded.last_sync ? epoch_ms(*loaded.last_sync) : 0;
  widget_mode = loaded.widget.has_value();
  store.set(std::move(loaded));
}

bool AppState::adopt_server(store::StoreData& s, std::string_view url, const fs::path& attachments) {
  bool reset = false;
  // Addresses compare byte for byte, so a trailing slash alone makes another server and triggers
  // the reset. A store without an address has nothing to reset.
  if (s.base_url && *s.base_url != url) {
    reset_server(s, attachments);
    reset = true;
  }
  s.base_url = std::string(url);
  return reset;
}

void AppState::reset_server(store::StoreData& s, const fs::path& attachments) {
  store::forget_server(s);
  members.clear();
  create_cache.clear();
  opened_ids.lock()->clear();
  pinned_ids.lock()->clear();
  reminders.lock()->clear();
  // the numbering goes on, so a form's stale id never names a file of the new server
  pending_files.lock()->clear();
  // a pick of the old server's ticket cannot be taken back on the new one
  unpick.set(std::nullopt);
  // an attempt kept for the old server must never claim a ticket of the new one
  qv_core::create::forget_kept(outbox.dir());
  // the queued changes were meant for the old server
  if (auto cleared = outbox.clear(); !cleared) logger()->error("clearing the outbox failed: {}", cleared.error().text());
  held.set(Held{});
  // Raised before the early return below, so a reset counts even when the cache directory is
  // unknown and no attachments are removed.
  server_generation.fetch_add(1);
  if (attachments.empty()) return;
  std::error_code ec;
  fs::remove_all(attachments, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    logger()->warn("removing cached attachments failed: {}", qv_core::shared::os_error(ec, attachments).text());
  }
}

std::set<Id> AppState::extras() {
  // The three locks are held together until the return, so the union shows a single moment. Code
  // that holds more than one of them at once must take them in this order, or two threads can
  // block each other.
  auto pinned = pinned_ids.lock();
  auto opened = opened_ids.lock();
  auto remembered = reminders.lock();
  std::set<Id> out = *pinned;
  out.insert(opened->begin(), opened->end());
  for (const auto& r : *remembered) out.insert(r.issue_id);
  return out;
}

bool AppState::tray_dot(qv_core::dates::OffsetTime now) {
  if (your_move_dot) return true;
  if (qv_core::ticket_reminders::due_unseen(*reminders.lock(), now.instant) > 0) return true;
  // The offset is added before the cut to whole days, so the date is the local one: 23:30 UTC at
  // +02:00 counts as the next day.
  const auto local = std::chrono::floor<date::days>(now.instant + now.offset);
  return proposal_count(Date{local}) > 0;
}

bool AppState::your_move(const store::StoreData& s) { return snapshot::your_move(s, put_off(shared_dir, s.settings.plan)); }

std::size_t AppState::proposal_count(Date today) { return proposals_today(shared_dir, today); }

void save_logged(const fs::path& path, const store::StoreData& s) {
  if (auto saved = store::save(path, s); !saved) logger()->error("saving store failed: {}", saved.error().text());
}

void set_sync(AppState& state, snapshot::SyncState sync) { state.sync_state.set(std::move(sync)); }

std::vector<qv_core::briefing::Skip> put_off(const fs::path& shared_dir, bool plan) {
  if (!plan) return {};
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now());
  const Date today = qv_core::dates::local_date(now);
  auto skips = qv_core::briefing::Skips(shared_dir).active_skips(today);
  return skips ? std::move(*skips) : std::vector<qv_core::briefing::Skip>{};
}

fs::path attachments_dir(const std::optional<fs::path>& app_cache_dir) {
  return app_cache_dir ? *app_cache_dir / "attachments" : fs::path{};
}

bool listed_kind(std::string_view kind) {
  constexpr std::array<std::string_view, 5> k_unlisted = {"freeNote", "quiet", "roadmap", "readAttachment",
                                                          "relation"};
  return std::ranges::find(k_unlisted, kind) == k_unlisted.end();
}

bool counts_today(std::string_view kind, std::optional<Date> spent_on, Date today,
                  const std::set<std::string, std::less<>>& quiet) {
  // A "logTime" without a day does not count. With today the 10th, one for the 9th or 10th goes on
  // to the quiet check, and one for the 11th stops here.
  if (kind == "logTime" && !(spent_on && *spent_on <= today)) return false;
  return !quiet.contains(kind);
}

}  // namespace qv_tray_lib::app
