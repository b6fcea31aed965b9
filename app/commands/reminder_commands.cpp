/*
 * Runs the reminder commands against the reminder store and turns what they get into JSON answers.
 * A command on the reminder store first asks `base` whether a server is bound, then makes one
 * store call, and hands the result to `reminded`, which either answers the error's text or
 * remembers the list in the state and answers it. The presets and the habits log work on the state
 * directly and need no server. Failures travel as plain strings and nothing here retries.
 */
#include "commands/reminder_commands.hpp"

#include <fmt/format.h>

#include "loops/reminder_loop.hpp"
#include "reminders/habits.hpp"
#include "reminders/reminder_presets.hpp"
#include "state/server_commands.hpp"

namespace qv_tray_lib::commands {

namespace tr = qv_core::ticket_reminders;
namespace dates = qv_core::dates;
namespace json = qv_core::json;

namespace {

// The runtime clock's time with the local offset.
dates::OffsetTime local_now() {
  return dates::local_offset_time(std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now()));
}

json::Value entries_json(const std::vector<qv_core::habits::Entry>& entries) {
  json::Value out = json::Value::array();
  for (const auto& e : entries) out.push_back(e.to_json());
  return out;
}

}  // namespace

Answer reminded(const app::Handle& app, const qv_core::shared::Result<tr::Reminders>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().text());
  // Only a good outcome is remembered: after a failed load or write the state keeps the list it
  // had.
  app::remember_reminders(app, *outcome);
  return tr::list_json(*outcome);
}

Answer get_reminders(const app::Handle& app) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  auto file = app.state.reminder_store.load();
  // A load error takes the same way out as a failed write, so both answer in one form.
  if (!file) return reminded(app, std::unexpected(file.error()));
  return reminded(app, std::move(file->reminders));
}

Answer set_reminder(const app::Handle& app, std::uint64_t id, std::string_view at, std::string subject,
                    std::string project) {
  const auto when = dates::parse_rfc3339(at);
  // One fixed text for every time that does not parse; the parser's own reason is not passed on.
  if (!when) return std::unexpected(std::string("invalid args `at` for command `set_reminder`: input contains invalid characters"));
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  return reminded(app, app.state.reminder_store.set_noted(id, *when, std::move(subject), std::move(project), "tray", local_now()));
}

Answer clear_reminder(const app::Handle& app, std::uint64_t id) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  return reminded(app, app.state.reminder_store.clear_noted(id, local_now()));
}

Answer mark_reminder_seen(const app::Handle& app, std::uint64_t id) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  return reminded(app, app.state.reminder_store.mark_seen(id, local_now()));
}

json::Value reminder_presets(app::AppState& state) {
  // Read once, so the learned and the standard presets are reckoned from the same instant.
  const dates::Nanos now = local_now().instant;
  const auto entries = state.habits.load().value_or(std::vector<qv_core::habits::Entry>{});
  json::Value out = json::Value::array();
  // `learned` may find nothing to offer, and then the list starts with the standard presets.
  if (auto learned = tr::learned(now, qv_core::habits::usual_times(entries, 3))) out.push_back(learned->to_json());
  for (const auto& p : tr::presets(now)) out.push_back(p.to_json());
  return out;
}

Answer forget_reminder_time(app::AppState& state, std::string_view time) {
  auto left = state.habits.forget_time(time);
  if (!left) return std::unexpected(left.error().text());
  return entries_json(*left);
}

}  // namespace qv_tray_lib::commands
