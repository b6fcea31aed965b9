#include "reminders/reminder_presets.hpp"

#include <algorithm>

#include "reminders/reminders.hpp"
#include "reminders/ticket_reminders.hpp"

namespace qv_core::ticket_reminders {

namespace {

using std::chrono::minutes;
using dates::Date;
using dates::Nanos;

constexpr auto k_in_hour = std::chrono::seconds(3600);
constexpr int k_afternoon_until = 14 * 60;  // offered before 14:00
constexpr int k_afternoon = 15 * 60;
constexpr int k_morning = 9 * 60;
constexpr auto k_learned_ahead = std::chrono::seconds(1800);
// How far the walk to the next working day looks at most.
constexpr int k_max_days_ahead = 366;

// The instant of local `day` at `minute_of_day`: the earlier one when the
// clock is set back over it; none when the clock jumps over it.
std::optional<dates::OffsetTime> at_local(Date day, int minute_of_day) {
  const date::local_time<minutes> local{date::local_days{day} + minutes{minute_of_day}};
  const date::local_info info = dates::local_zone().get_info(local);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  // unique, or the first of two: the period before the change gives the earlier instant
  const Nanos instant{std::chrono::sys_time<minutes>{local.time_since_epoch()} -
                      std::chrono::duration_cast<minutes>(info.first.offset)};
  return dates::local_offset_time(instant);
}

// Monday 0 ... Sunday 6.
unsigned weekday_of(Date day) { return date::weekday{date::sys_days{day}}.iso_encoding() - 1; }

Date plus_days(Date day, int n) { return Date{date::sys_days{day} + date::days{n}}; }

// The first working day after `today`.
std::optional<Date> next_workday(Date today) {
  for (int ahead = 1; ahead <= k_max_days_ahead; ++ahead) {
    const Date d = plus_days(today, ahead);
    if (reminders::is_workday(d)) return d;
  }
  return std::nullopt;
}

}  // namespace

std::string_view preset_name(PresetKind kind) {
  switch (kind) {
    case PresetKind::in_hour: return "inHour";
    case PresetKind::afternoon: return "afternoon";
    case PresetKind::morning: return "morning";
    case PresetKind::next_week: return "nextWeek";
    case PresetKind::learned: return "learned";
  }
  return "inHour";
}

json::Value Preset::to_json() const {
  json::Value out = json::Value::object();
  out["kind"] = preset_name(kind);
  if (kind == PresetKind::morning) out["monday"] = monday;
  out["at"] = dates::format_offset_time(at);
  return out;
}

bool Preset::operator==(const Preset& o) const {
  return kind == o.kind && monday == o.monday && at.instant == o.at.instant && at.offset == o.at.offset;
}

std::vector<Preset> presets(Nanos now) {
  std::vector<Preset> out;
  const Date today = dates::local_date(now);
  // offsets are whole minutes, so the instant cut to the minute is the local time cut to the minute
  const Nanos in_hour = std::chrono::floor<minutes>(now + k_in_hour);
  out.push_back({dates::local_offset_time(in_hour), PresetKind::in_hour});
  if (dates::local_minutes_of_day(now) < k_afternoon_until) {
    if (auto t = at_local(today, k_afternoon)) out.push_back({*t, PresetKind::afternoon});
  }
  if (const auto next = next_workday(today)) {
    if (auto t = at_local(*next, k_morning)) out.push_back({*t, PresetKind::morning, weekday_of(*next) == 0});
  }
  const unsigned weekday = weekday_of(today);
  if (reminders::is_workday(today) && weekday != 4) {
    const Date monday = plus_days(today, static_cast<int>(7 - weekday));
    if (auto t = at_local(monday, k_morning)) out.push_back({*t, PresetKind::next_week});
  }
  return out;
}

std::optional<Preset> learned(Nanos now, const std::vector<std::string>& usual_times) {
  std::vector<std::string> taken;
  for (const Preset& p : presets(now))
    if (p.kind != PresetKind::in_hour) taken.push_back(clock_text(p.at.instant));
  const auto first = std::ranges::find_if(
      usual_times, [&](const std::string& t) { return std::ranges::find(taken, t) == taken.end(); });
  if (first == usual_times.end()) return std::nullopt;
  const auto minute_of_day = reminders::parse_clock(*first);
  if (!minute_of_day) return std::nullopt;
  const Date today = dates::local_date(now);
  if (reminders::is_workday(today)) {
    const auto t = at_local(today, *minute_of_day);
    if (t && t->instant >= now + k_learned_ahead) return Preset{*t, PresetKind::learned};
  }
  const auto next = next_workday(today);
  if (!next) return std::nullopt;
  const auto t = at_local(*next, *minute_of_day);
  if (!t) return std::nullopt;
  return Preset{*t, PresetKind::learned};
}

}  // namespace qv_core::ticket_reminders
