// The bodies of the window's commands about what the application learned from
// the user: the plan learner's summary and reset, forgetting everything, the
// notice limit suggestion, the answers to suggestions, the habits log and the
// muted suggestions. Each reads its files anew through the application
// state's handles, reads the clock once (the caller passes it) and answers
// JSON, or the failing file error's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "reminders/habits.hpp"
#include "state/app.hpp"

namespace qv_tray_lib::commands {

namespace json = qv_core::json;
using Answer = std::expected<json::Value, std::string>;

// One suggestion the update form showed: {"key", "accepted"} (other keys
// ignored) or [key, accepted].
struct Pick {
  std::string key;
  bool accepted = false;

  static std::expected<Pick, json::Error> from_json(const json::Value& v);
};

// The installed clock's time, and the same with the local zone's offset: the
// one clock reading of a call.
qv_core::dates::Nanos clock_now();
qv_core::dates::OffsetTime local_now();

// The plan learner's summary. Never fails.
Answer plan_learning(app::AppState& state, qv_core::dates::Nanos now);
// Removes this application's learn file, then answers the fresh summary.
Answer reset_plan_learning(app::AppState& state, qv_core::dates::Nanos now);

// Clears the habits, the mutes, both learn files and the signals, in that
// order, stopping at the first failure (what was cleared stays cleared).
// Answers the habits entries left after the clear.
Answer forget_learned(app::AppState& state);

// The notification limit to suggest for the local date of `now`, or null. An
// unreadable signals log counts as empty.
Answer notice_limit(app::AppState& state, qv_core::dates::Nanos now);
// Forgets the notice signals only; null.
Answer reset_notice_limit(app::AppState& state);

// Appends one picker signal per pick, in order, all at `now` for ticket
// `issue`; stops at the first failure (earlier ones stay). Null.
Answer note_picks(app::AppState& state, std::uint64_t issue, const std::vector<Pick>& picks,
                  qv_core::dates::OffsetTime now);

// Records one action in the habits log at `now`; null.
Answer note_habit(app::AppState& state, qv_core::habits::HabitKind kind, std::uint64_t issue,
                  std::optional<std::string> extra, qv_core::dates::OffsetTime now);
// The habits entries; an unreadable log answers [].
Answer get_habits(app::AppState& state);

// The mutes at most 90 days old at `now`: [{"key", "at"}].
Answer muted_suggestions(app::AppState& state, qv_core::dates::Nanos now);
// Mutes `key` from `now` (stamped in whole UTC seconds); null.
Answer mute_suggestion(app::AppState& state, std::string_view key, qv_core::dates::Nanos now);
// Lifts the mute of `key` (none is no error); null.
Answer forget_suggestion(app::AppState& state, std::string_view key);
// The mutes of `muted_suggestions` with the names of their projects,
// statuses, trackers and users, read under the store's lock (taken after the
// mutes were listed).
Answer learned_suggestions(app::AppState& state, qv_core::dates::Nanos now);

}  // namespace qv_tray_lib::commands
