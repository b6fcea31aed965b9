#include "app.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "calendar.hpp"
#include "log.hpp"
#include "poll.hpp"
#include "shared.hpp"

namespace qv_tray_lib::app {

std::optional<std::string> preferred_locale() {
  // The POSIX precedence for messages: LC_ALL over LC_MESSAGES over LANG.
  constexpr std::array<const char*, 3> k_vars = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* var : k_vars) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    std::string_view name(value);
    name = name.substr(0, name.find_first_of(".@"));  // drop ".UTF-8", "@euro"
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

// seam: ticket_reminders::due_unseen (ticket-reminders issue) counts the
// reminders due by `now` and not yet seen; until then none is due.
std::size_t due_unseen(const std::vector<RememberedReminder>&, Nanos) { return 0; }

}  // namespace

std::uint64_t epoch_ms(std::string_view rfc3339) {
  const auto t = qv_core::dates::parse_rfc3339(rfc3339);
  if (!t) return 0;
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t->instant.time_since_epoch()).count();
  // a stamp before 1970 would wrap to the far future and stop the window's wake-up
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

AppState::AppState(fs::path store_path_in, fs::path shared_dir_in, store::StoreData loaded)
    : store_path(std::move(store_path_in)),
      shared_dir(std::move(shared_dir_in)),
      accepted(shared_dir),
      outbox(store_path.parent_path()) {
  poll::sync_accepted(loaded, accepted);
  store::learn(loaded);
  // seam: the ticket reminders are loaded here once the ticket-reminders issue
  // brings their file; until then none are remembered.
  your_move_dot = your_move(loaded);
  last_round_ms = loaded.last_sync ? epoch_ms(*loaded.last_sync) : 0;
  widget_mode = loaded.widget.has_value();
  store.set(std::move(loaded));
}

bool AppState::adopt_server(store::StoreData& s, std::string_view url, const fs::path& attachments) {
  bool reset = false;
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
  // seam: the new-ticket cache (ticket creation issue) is emptied here.
  opened_ids.lock()->clear();
  pinned_ids.lock()->clear();
  reminders.lock()->clear();
  // the numbering goes on, so a form's stale id never names a file of the new server
  pending_files.lock()->clear();
  // seam: the plan's undo record (day-plan issue) is cleared here.
  // the queued changes were meant for the old server
  if (auto cleared = outbox.clear(); !cleared) logger()->error("clearing the outbox failed: {}", cleared.error().text());
  held.set(Held{});
  server_generation.fetch_add(1);
  if (attachments.empty()) return;
  std::error_code ec;
  fs::remove_all(attachments, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    logger()->warn("removing cached attachments failed: {}", qv_core::shared::os_error(ec, attachments).text());
  }
}

std::set<Id> AppState::extras() {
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
  if (due_unseen(*reminders.lock(), now.instant) > 0) return true;
  const auto local = std::chrono::floor<date::days>(now.instant + now.offset);
  return proposal_count(Date{local}) > 0;
}

bool AppState::your_move(const store::StoreData& s) { return snapshot::your_move(s, put_off(shared_dir, s.settings.plan)); }

std::size_t AppState::proposal_count(Date) {
  // seam: proposals::list of shared_dir (proposals issue), filtered by
  // listed_kind, then counted with counts_today against signals::quiet of the
  // feature "proposal" since today minus 56 days (signals issue). No proposals
  // are read yet, so none count and no signals file is read.
  return 0;
}

void save_logged(const fs::path& path, const store::StoreData& s) {
  if (auto saved = store::save(path, s); !saved) logger()->error("saving store failed: {}", saved.error().text());
}

void set_sync(AppState& state, snapshot::SyncState sync) { state.sync_state.set(std::move(sync)); }

std::vector<qv_core::briefing::Skip> put_off(const fs::path&, bool plan) {
  if (!plan) return {};
  // seam: Skips::active_skips for today (day-plan issue) reads the shared
  // "briefing" file here; until then no skip is in force.
  return {};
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
  if (kind == "logTime" && !(spent_on && *spent_on <= today)) return false;
  return !quiet.contains(kind);
}

}  // namespace qv_tray_lib::app
