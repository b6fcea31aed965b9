// The time-logging reminders' stored values: the user's settings (kept under
// the application store's settings "reminders") and the small records of the
// check's state (kept under its "time").
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates.hpp"
#include "json.hpp"

namespace qv_core::reminders {

// A moment of local time without a zone ("endOfDay").
using LocalTime = date::local_time<std::chrono::nanoseconds>;

// The settings: on, and 1 to 4 distinct "HH:MM" times in ascending order.
struct ReminderSettings {
  bool on = true;
  std::vector<std::string> times{"16:30"};

  // Reads the stored form (`StoredSettings`) and normalises it.
  static std::expected<ReminderSettings, json::Error> from_json(const json::Value& v);
  // {"on", "times"}
  json::Value to_json() const;
  bool operator==(const ReminderSettings&) const = default;
};

// The settings as stored by this and older versions: "on" (true when missing),
// "times" (empty when missing) and the older single time "at" (never written).
struct StoredSettings {
  bool on = true;
  std::vector<std::string> times;
  std::optional<std::string> at;

  static std::expected<StoredSettings, json::Error> from_json(const json::Value& v);
  // Every time of "times" and then "at" that parses as "%H:%M", sorted, without
  // repeats, the 4 earliest, as "HH:MM"; ["16:30"] when none is left.
  ReminderSettings settings() const;
};

// A time of day "H:MM" or "HH:MM" (hours 0-23, minutes 0-59), as minutes after
// midnight; none for anything else ("noon", "25:00", "16:30:00").
std::optional<int> parse_clock(std::string_view text);

// What the check already reminded of.
struct Sent {
  std::optional<dates::Date> gaps;
  std::optional<LocalTime> end_of_day;  // "endOfDay"

  // "endOfDay" also takes a plain date, read as 23:59:59 of that day.
  static std::expected<Sent, json::Error> from_json(const json::Value& v);
  // Both keys always, null when unset.
  json::Value to_json() const;
  bool operator==(const Sent&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS" with ".fff", ".ffffff" or ".fffffffff" only when the
// moment has a fraction of a second (the fewest digits that hold it).
std::string format_local_time(LocalTime t);
// The form above with a fraction of 1 to 9 digits, or none.
std::optional<LocalTime> parse_local_time(std::string_view text);

// A working day with too little time logged; hours as numbers.
struct ShortDay {
  dates::Date day;
  double logged = 0;
  double missing = 0;

  static std::expected<ShortDay, json::Error> from_json(const json::Value& v);
  // {"day", "logged", "missing"}
  json::Value to_json() const;
  bool operator==(const ShortDay&) const = default;
};

}  // namespace qv_core::reminders
