/*
 * Answers the window's questions about learned data by calling one of the state's stores or the
 * shared signals log and turning the result into JSON. Failures take two paths. The learner's
 * summary, the notice limit and the habits list treat an unreadable log as empty, while the writes
 * and the mute look-ups hand the file error's text back through `failed`. Nothing is kept between
 * calls, so a command that answers after a change reports what the files hold by then.
 */
#include "commands/learning_commands.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "analyses/signals.hpp"
#include "base/runtime.hpp"
#include "loops/notify.hpp"
#include "plan/learn.hpp"
#include "plan/mutes.hpp"

namespace qv_tray_lib::commands {
namespace {

namespace signals = qv_core::signals;
namespace habits = qv_core::habits;
using qv_core::dates::Nanos;
using qv_core::dates::OffsetTime;

const json::Value k_null = nullptr;

std::unexpected<std::string> failed(const qv_core::shared::IoError& e) { return std::unexpected(e.text()); }

json::Value entries_json(const std::vector<habits::Entry>& entries) {
  json::Value out = json::Value::array();
  for (const habits::Entry& e : entries) out.push_back(e.to_json());
  return out;
}

template <class T>
json::Value list_json(const std::vector<T>& items) {
  // Starts as an array, not as a default value, so that no items answer [] to the window.
  json::Value out = json::Value::array();
  for (const T& item : items) out.push_back(item.to_json());
  return out;
}

}  // namespace

Nanos clock_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(qv_core::runtime::clock().now()); }

// The offset is looked up for the very instant returned, so the two agree even when the call falls
// next to a daylight saving change.
OffsetTime local_now() {
  const Nanos now = clock_now();
  return {now, qv_core::dates::local_offset(now)};
}

// Accepts both shapes. ["k", true] gives key "k" and accepted true, while an array of three fails
// with "invalid length 3, expected a tuple of size 2". The size is checked first because v[0] and
// v[1] are read without another check. Anything that is not an array goes to the Reader, whose
// `done` decides between the filled Pick and an error.
std::expected<Pick, json::Error> Pick::from_json(const json::Value& v) {
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected(json::Error{fmt::format("invalid length {}, expected a tuple of size 2", v.size())});
    auto key = json::decode<std::string>(v[0]);
    if (!key) return std::unexpected(key.error());
    auto accepted = json::decode<bool>(v[1]);
    if (!accepted) return std::unexpected(accepted.error());
    return Pick{std::move(*key), *accepted};
  }
  json::Reader r(v, "struct Pick");
  Pick p;
  p.key = r.required<std::string>("key");
  p.accepted = r.required<bool>("accepted");
  return r.done(std::move(p));
}

Answer plan_learning(app::AppState& state, Nanos now) {
  auto log = state.habits.load();
  // A failed load becomes an empty list here, so the summary is still computed from the learner's
  // memory.
  const std::vector<habits::Entry> entries = log ? std::move(*log) : std::vector<habits::Entry>{};
  return qv_core::learn::summary(state.memory.load(), entries, now).to_json();
}

Answer reset_plan_learning(app::AppState& state, Nanos now) {
  // `reset` answers the error itself, so a set value means failure, the reverse of the `!` tests
  // on expected results elsewhere.
  if (auto removed = state.memory.reset()) return failed(*removed);
  return plan_learning(state, now);
}

// `left` is taken at the first step and turned into JSON only after the last one, so the caller
// gets the entries only when all four steps succeeded.
Answer forget_learned(app::AppState& state) {
  auto left = state.habits.clear();
  if (!left) return failed(left.error());
  if (auto m = state.mutes.forget_all(); !m) return failed(m.error());
  if (auto removed = state.memory.forget_all()) return failed(*removed);
  if (auto s = signals::Log(state.shared_dir).clear_all(); !s) return failed(s.error());
  return entries_json(*left);
}

Answer notice_limit(app::AppState& state, Nanos now) {
  auto loaded = signals::Log(state.shared_dir).load();
  // A named empty list lets both arms of the choice below be lvalues, so `all` refers to one of
  // them without copying the log. Both must outlive `rates`.
  const std::vector<signals::Signal> none;
  const auto& all = loaded ? *loaded : none;
  const auto today = qv_core::dates::local_date(now);
  // Only notice signals count, and only from the start that `limit_start` derives from today's
  // local date.
  const auto rates = signals::rates(all, signals::Feature::notice, notify::limit_start(today));
  const auto limit = notify::limit(rates);
  if (!limit) return k_null;
  return limit->to_json();
}

Answer reset_notice_limit(app::AppState& state) {
  if (auto s = signals::Log(state.shared_dir).clear(signals::Feature::notice); !s) return failed(s.error());
  return k_null;
}

Answer note_picks(app::AppState& state, std::uint64_t issue, const std::vector<Pick>& picks, OffsetTime now) {
  const signals::Log log(state.shared_dir);
  for (const Pick& p : picks) {
    if (auto s = log.note(signals::Signal::pick(p.key, issue, p.accepted, now)); !s) return failed(s.error());
  }
  return k_null;
}

Answer note_habit(app::AppState& state, habits::HabitKind kind, std::uint64_t issue, std::optional<std::string> extra,
                  OffsetTime now) {
  if (auto noted = state.habits.note(kind, issue, std::move(extra), now); !noted) return failed(noted.error());
  return k_null;
}

Answer get_habits(app::AppState& state) {
  auto entries = state.habits.load();
  if (!entries) return json::Value::array();
  return entries_json(*entries);
}

Answer muted_suggestions(app::AppState& state, Nanos now) {
  auto listed = state.mutes.list(now);
  if (!listed) return failed(listed.error());
  return list_json(*listed);
}

Answer mute_suggestion(app::AppState& state, std::string_view key, Nanos now) {
  // Rounds down to the whole second before formatting: 10:15:30.9 is stored as 10:15:30, so the
  // stamp is never later than `now`.
  const auto at = qv_core::dates::format_utc(std::chrono::floor<std::chrono::seconds>(now));
  if (auto m = state.mutes.mute(key, at); !m) return failed(m.error());
  return k_null;
}

Answer forget_suggestion(app::AppState& state, std::string_view key) {
  if (auto m = state.mutes.forget(key); !m) return failed(m.error());
  return k_null;
}

Answer learned_suggestions(app::AppState& state, Nanos now) {
  auto listed = state.mutes.list(now);
  if (!listed) return failed(listed.error());
  // Held until the function returns: `tickets` points into the store's own records, and `describe`
  // and the JSON conversion both finish before the lock goes.
  auto store = state.store.lock();
  std::vector<const qv_core::model::Issue*> tickets;
  tickets.reserve(store->issues.size());
  for (const auto& [id, record] : store->issues) tickets.push_back(&record.issue);
  return list_json(qv_core::mutes::describe(*listed, tickets, store->lookups));
}

}  // namespace qv_tray_lib::commands
