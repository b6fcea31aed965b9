// The time-logging check's state kept in the application store under "time".
#pragma once

#include <expected>
#include <vector>

#include "json.hpp"
#include "reminders.hpp"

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

}  // namespace qv_tray_lib::remind
