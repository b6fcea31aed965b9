/*
 * Keeps the time-logging check's state as JSON, runs one round of the check for the two reminder
 * kinds, and builds the link to the page of logged time. A round reads and updates the same
 * TimeCheck: its lists decide whether a kind is fetched again, and its stamps feed the next
 * question of what is due.
 */
#include "state/remind.hpp"

#include <algorithm>

namespace qv_tray_lib::remind {

using qv_core::reminders::Sent;
using qv_core::reminders::ShortDay;

namespace {
json::Value days_json(const std::vector<ShortDay>& days) {
  json::Value out = json::Value::array();
  for (const auto& d : days) out.push_back(d.to_json());
  return out;
}
}  // namespace

std::expected<TimeCheck, json::Error> TimeCheck::from_json(const json::Value& v) {
  json::Reader r(v, "struct TimeCheck");
  TimeCheck out;
  out.sent = r.defaulted<Sent>("sent");
  out.earlier = r.defaulted<std::vector<ShortDay>>("earlier");
  out.today = r.defaulted<std::vector<ShortDay>>("today");
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

json::Value TimeCheck::to_json() const {
  json::Value out = json::Value::object();
  out["sent"] = sent.to_json();
  out["earlier"] = days_json(earlier);
  out["today"] = days_json(today);
  return out;
}

std::expected<std::vector<qv_core::reminders::Notice>, qv_core::qv_client::ApiError> check(
    qv_core::qv_client::QvClient& client, TimeCheck& time, const qv_core::reminders::ReminderSettings& settings,
    qv_core::reminders::LocalTime now, bool polish, bool away) {
  namespace rem = qv_core::reminders;
  const auto open = rem::window(now, settings);
  const qv_core::dates::Date today{std::chrono::floor<date::days>(now)};
  std::vector<rem::Notice> notices;
  for (rem::Reminder kind : {rem::Reminder::gaps, rem::Reminder::end_of_day}) {
    // A reference into time, so clearing or replacing it changes the caller's state at once, even
    // when a later kind's fetch fails.
    auto& list = kind == rem::Reminder::gaps ? time.earlier : time.today;
    // read after the kinds before stamped theirs
    const bool is_due = rem::due(now, settings, time.sent) == kind;
    if (std::find(open.begin(), open.end(), kind) == open.end()) {
      list.clear();
      continue;
    }
    // A list that still holds days is fetched again though nothing is due, so days filled in
    // meanwhile can leave it.
    if (!is_due && list.empty()) continue;
    auto days = rem::check(client, kind, today);
    if (!days) return std::unexpected(days.error());
    // While the user is away the list is still replaced, but the kind gets neither notice nor
    // stamp.
    if (is_due && !away) {
      if (auto n = rem::notice(kind, *days, polish)) notices.push_back(std::move(*n));
      if (kind == rem::Reminder::gaps) {
        time.sent.gaps = today;
      } else {
        time.sent.end_of_day = now;
      }
    }
    list = std::move(*days);
  }
  return notices;
}

namespace {

// The weekday difference runs from 0 to 6, so Wednesday goes back 2 days and Sunday 6, never
// forward.
qv_core::dates::Date monday_of(qv_core::dates::Date d) {
  const date::sys_days day{d};
  return date::year_month_day{day - (date::weekday{day} - date::Monday)};
}

}  // namespace

std::string my_time_link(const std::vector<qv_core::reminders::ShortDay>& days, qv_core::dates::Date today) {
  if (days.empty()) return "zedodo://mytime";
  const auto monday = monday_of(days.front().day);
  if (date::sys_days{monday} < date::sys_days{monday_of(today)}) {
    return "zedodo://mytime?week=" + qv_core::dates::format_date(monday);
  }
  return "zedodo://mytime";
}

}  // namespace qv_tray_lib::remind
