// The ready-made moments offered when the user sets a ticket reminder: in an
// hour, this afternoon, the next working morning, next week, and the time of
// day the user usually picks. They follow the working-time calendar installed
// now and the local time zone; a local time the clock skips is never offered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"

namespace qv_core::ticket_reminders {

enum class PresetKind { in_hour, afternoon, morning, next_week, learned };

// "inHour", "afternoon", "morning", "nextWeek", "learned".
std::string_view preset_name(PresetKind kind);

struct Preset {
  dates::OffsetTime at;  // with the local offset at that instant; whole minutes
  PresetKind kind = PresetKind::in_hour;
  bool monday = false;  // "morning" only: it falls on a Monday

  // {"kind", "monday" (morning only), "at"}
  json::Value to_json() const;
  bool operator==(const Preset& other) const;
};

// The standard presets that apply at `now`, in the order inHour, afternoon,
// morning, nextWeek. Never fails.
std::vector<Preset> presets(dates::Nanos now);

// The "learned" preset: the first of `usual_times` (most preferred first)
// that no standard preset already names, today when it is a working day and
// the time lies at least 30 minutes ahead, else on the next working day.
// None when no time is left, or the first such time does not read as H:MM.
std::optional<Preset> learned(dates::Nanos now, const std::vector<std::string>& usual_times);

}  // namespace qv_core::ticket_reminders
