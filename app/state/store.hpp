// The application's own store ("store.json" in the application data directory):
// the user's settings, the signed-in user, the current server's look-up tables,
// the synced tickets with the user's read and noted marks, and the sync round's
// bookkeeping. Also the window's saved state ("ui-tray.json").
//
// No lock file: callers hold the application state's mutex over the store
// while they change and save it, so saves never run concurrently.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyses/norms.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"
#include "model/directory.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"
#include "reminders/reminders.hpp"
#include "state/remind.hpp"

namespace qv_tray_lib::store {

namespace fs = std::filesystem;
namespace json = qv_core::json;
using Id = std::uint64_t;

// The user's settings ("settings"); every key defaults when missing.
struct Settings {
  std::uint32_t poll_minutes = 3;  // taken as read; the settings command keeps it in 1..60
  bool notifications = true;
  bool launch_at_login = true;
  bool hide_names = true;
  std::vector<qv_core::model::RoleRule> roles;
  qv_core::reminders::ReminderSettings reminders;
  bool plan = true;

  // Also reads the window's "save_settings" argument.
  static std::expected<Settings, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Settings&) const = default;
};

// One synced ticket with the user's marks (journal ids compared with max_journal).
struct IssueRecord {
  qv_core::model::Issue issue;
  Id last_seen_journal_id = 0;  // required
  Id accepted_journal_id = 0;   // noted up to here; 0 when none

  static std::expected<IssueRecord, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const IssueRecord&) const = default;
};

// The desk widget's outer position in logical pixels.
struct Widget {
  double x = 0;
  double y = 0;

  static std::expected<Widget, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Widget&) const = default;
};

struct StoreData {
  Settings settings;
  std::optional<qv_core::model::Me> me;
  qv_core::model::Lookups lookups;
  std::map<Id, IssueRecord> issues;
  std::set<Id> needs_you;  // tickets that needed the user at the last count
  bool baseline_done = false;
  std::optional<std::string> last_sync;  // RFC 3339
  remind::TimeCheck time;
  std::optional<std::string> base_url;  // the server the data belongs to
  std::optional<Widget> widget;         // present while kept on the desktop
  // In memory only: never written or read; rebuilt by `learn`.
  qv_core::norms::Norms norms;

  // The whole file's record: any error inside fails it.
  static std::expected<StoreData, json::Error> from_json(const json::Value& v);
  // Every key, absent values as null; `norms` is not written.
  json::Value to_json() const;
  bool operator==(const StoreData&) const = default;
};

// The most the store file may hold: 1,000 tickets with 10 comments each make a
// store of 2.9 MB, so this is room for far more than anyone keeps.
inline constexpr std::uint64_t k_store_cap = 256ull << 20;

// The store at `path`. Never fails: a missing, unreadable or damaged file gives
// the default store, as does one past k_store_cap or anything that is not a
// file (a FIFO, a device), none of which is read. A damaged file is first copied beside it as
// "store.json.bad" and logged at error level, so its settings can be recovered
// after the next save replaces it. A wrong value under settings "reminders"
// or under "time" is not damage: that value alone takes its default (logged
// once per load as a warning), so the next save keeps the rest.
StoreData load(const fs::path& path);

// Writes the whole store compactly through "store.json.tmp" (flushed to disk)
// and a rename, creating the directory first.
qv_core::shared::Status save(const fs::path& path, const StoreData& store);

// Forgets everything tied to the server: the store becomes the default store,
// except the settings (without role rules) and the widget.
void forget_server(StoreData& store);

// Marks the stored ticket as seen up to its newest journal (0 without
// journals); an id that is not stored changes nothing.
void mark_read(StoreData& store, Id id);
void mark_all_read(StoreData& store);

// Rebuilds `norms` from the stored tickets (ascending id, local time zone) and
// lets them refresh the look-up tables' learned resolved status.
void learn(StoreData& store);

// The window's saved state in `dir`/ui-tray.json: a JSON object with its keys
// sorted at every depth. Never fails: anything unreadable gives {}.
json::Value load_ui_state(const fs::path& dir);
// Writes `state` compactly with sorted keys through "ui-tray.json.tmp".
qv_core::shared::Status save_ui_state(const fs::path& dir, const json::Value& state);

}  // namespace qv_tray_lib::store
