// The time-logging check's state kept in the application store under "time",
// and the round's check over it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tracker/qv_client.hpp"

#include "base/json.hpp"
#include "reminders/reminders.hpp"

namespace qv_tray_lib::remind {

namespace json = qv_core::json;

struct TimeCheck {
  qv_core::reminders::Sent sent;
  std::vector<qv_core::reminders::ShortDay> earlier;  // short working days before today
  std::vector<qv_core::reminders::ShortDay> today;    // today, when short (at most one)

  // Every key defaults when missing; null is an error.
  static std::expected<TimeCheck, json::Error> from_json(const json::Value& v);
  // {"sent", "earlier", "today"}
  json::Value to_json() const;
  bool operator==(const TimeCheck&) const = default;
};

// One check at local time `now`: a kind outside its window has its list
// emptied; a due kind, or one still holding short days, is fetched again and
// its list replaced; a due kind is reminded of (its notice when it has short
// days) and stamped as sent, unless the user is `away`. Answers the notices,
// gaps first, or the first error of a kind's own time entries (then `time`
// may hold stamps of this check and is to be dropped).
std::expected<std::vector<qv_core::reminders::Notice>, qv_core::qv_client::ApiError> check(
    qv_core::qv_client::QvClient& client, TimeCheck& time, const qv_core::reminders::ReminderSettings& settings,
    qv_core::reminders::LocalTime now, bool polish, bool away);

// The companion application's page of logged time: "zedodo://mytime?week="
// and the Monday of the first short day's week (year-month-day) when that
// Monday lies before this week's Monday; otherwise "zedodo://mytime".
std::string my_time_link(const std::vector<qv_core::reminders::ShortDay>& days, qv_core::dates::Date today);

}  // namespace qv_tray_lib::remind
