// The day plan's commands: show the plan, pick a ticket into it, skip one
// until the next working day, and take either back. Every change is saved in
// briefing.json, noted in (or withdrawn from) the habits log, and answered
// with the freshly computed plan; none emits an event. Each body reads the
// clock once (the caller passes it) and starts with the shell's base check.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "plan/briefing.hpp"
#include "state/app.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

using PlanResult = std::expected<std::optional<qv_core::briefing::Plan>, std::string>;

// Today's plan from `store` (locked by the caller for the whole call),
// topped up by the learner: none when the setting "plan" is off; the failing
// file's text when the reminders or the briefing file cannot be read. The
// habits log counts as empty when it cannot be read; the learner's save
// failure is logged and the plan answered all the same.
PlanResult plan_now(app::AppState& state, const store::StoreData& store, qv_core::dates::Nanos now);

// Locks the store, refreshes the tray's your-move dot, and answers `plan_now`.
PlanResult replan(const app::Handle& app, qv_core::dates::Nanos now);

using PlanAnswer = std::expected<qv_core::json::Value, std::string>;

// The plan, or null.
PlanAnswer get_plan(const app::Handle& app, qv_core::dates::Nanos now);
// Picks `id` for today, notes "picked" and keeps what the pick replaced for
// `unpick_plan`; the plan or null.
PlanAnswer pick_plan(const app::Handle& app, std::uint64_t id, qv_core::dates::Nanos now);
// Skips `id` until the next working day and notes "skipped";
// {"until", "plan"}.
PlanAnswer skip_plan(const app::Handle& app, std::uint64_t id, qv_core::dates::Nanos now);
// Takes today's pick of `id` back, restoring what it replaced when the last
// pick was of `id`; the plan or null. When the briefing file cannot be
// changed, the undo information stays for a later try.
PlanAnswer unpick_plan(const app::Handle& app, std::uint64_t id, qv_core::dates::Nanos now);
// Drops the skips of `id` and withdraws today's "skipped"; the plan or null.
PlanAnswer unskip_plan(const app::Handle& app, std::uint64_t id, qv_core::dates::Nanos now);

}  // namespace qv_tray_lib::commands
