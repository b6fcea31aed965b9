/*
 * Turns the time check's state into JSON for the store and back, with the same three keys both
 * ways.
 */
#include "remind.hpp"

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
  // Problems in the reads above surface here, so this one check covers all three keys, and a
  // partly filled `out` is not handed on.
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

}  // namespace qv_tray_lib::remind
