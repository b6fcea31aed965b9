// reminders: time-logging and ticket reminders with their presets and
// notices, and the habits log. May use every folder from base to analyses.
//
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

#include "base/dates.hpp"
#include "base/json.hpp"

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

namespace qv_core::qv_client {
class QvClient;
struct ApiError;
}  // namespace qv_core::qv_client

namespace qv_core::model {
struct TimeEntry;
}

namespace qv_core::reminders {

// The two time-logging reminders, in the order they are gone through.
enum class Reminder { gaps, end_of_day };

// One desktop notice to show.
struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

// Monday to Friday and not a holiday of the calendar installed now.
bool is_workday(dates::Date d);

// The start of the working day: the current calendar's, else 09:00.
std::chrono::minutes work_start();

// The latest configured time that is not after `now`'s time of day, on
// `now`'s date; none when no time has been reached yet today.
std::optional<LocalTime> last_passed(const ReminderSettings& settings, LocalTime now);

// The kinds that may be reminded of at `now`, gaps first: none while off or
// on a day off; gaps from the start of the working day; end of day once a
// configured time was reached.
std::vector<Reminder> window(LocalTime now, const ReminderSettings& settings);

// The first kind of `window` not yet reminded of: gaps when `sent.gaps` is not
// today; end of day when `sent.end_of_day` is unset or before `last_passed`.
std::optional<Reminder> due(LocalTime now, const ReminderSettings& settings, const Sent& sent);

// The working days the gaps reminder checks: this week's before `today`, else
// the most recent working day before it (none when there is none).
std::vector<dates::Date> gap_days(dates::Date today);

// The median of the newest 20 positive daily totals (Monday to Friday) of
// entries dated before `before`; none with fewer than 5 such days.
std::optional<double> usual_day(const std::vector<model::TimeEntry>& entries, dates::Date before);

// The working days of `days` up to `until` on which less than `expected` hours
// were logged (an entry counts for a day when its "spent_on" is exactly the
// day's ISO text), hours rounded to 0.01, in the order of `days`.
std::vector<ShortDay> short_days(const std::vector<model::TimeEntry>& entries, const std::vector<dates::Date>& days,
                                 dates::Date until, double expected);

// Hours as the notices print them: rounded to 0.01, shortest form ("8",
// "7.5"), a decimal comma in Polish.
std::string hours(double value, bool polish);

// The "My time" notice for the short days of a kind; none for no days.
std::optional<Notice> notice(Reminder kind, const std::vector<ShortDay>& days, bool polish);

// The short days of a kind for `today`: the days' own entries (an error here
// is the answer), then the four weeks before this week for the usual day (an
// error there falls back to the calendar's hours per day). No request when the
// kind has no days to check.
std::expected<std::vector<ShortDay>, qv_client::ApiError> check(qv_client::QvClient& client, Reminder kind,
                                                                 dates::Date today);

}  // namespace qv_core::reminders
