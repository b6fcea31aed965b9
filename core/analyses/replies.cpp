/*
 * Decodes the colleagues' reply record from its object or array shape and decides whether its
 * figure is recent enough to use. `threshold` loads the record and `threshold_of` judges it;
 * without a usable figure both give the default.
 */
#include "analyses/replies.hpp"

#include "base/shared.hpp"

namespace qv_core::replies {

namespace {

std::expected<std::optional<dates::Date>, json::Error> read_on(const json::Value* v) {
  // A missing or null date is accepted as no date, while a wrong type or unreadable text fails the
  // whole record.
  if (!v || v->is_null()) return std::optional<dates::Date>{};
  if (!v->is_string()) return std::unexpected(json::invalid_type(*v, "a date"));
  auto d = dates::parse_date(v->get_ref<const std::string&>());
  if (!d) return std::unexpected(json::Error{"invalid date `" + v->get<std::string>() + "`"});
  return std::optional<dates::Date>{*d};
}

}  // namespace

std::expected<TeamReplies, json::Error> TeamReplies::from_json(const json::Value& v) {
  TeamReplies out;
  if (v.is_array()) {
    if (v.size() != 3)
      return std::unexpected(
          json::Error{"invalid length " + std::to_string(v.size()) + ", expected struct TeamReplies with 3 elements"});
    auto version = json::decode<std::uint32_t>(v[0]);
    if (!version) return std::unexpected(version.error());
    auto days = json::decode<std::uint32_t>(v[1]);
    if (!days) return std::unexpected(days.error());
    auto on = read_on(&v[2]);
    if (!on) return std::unexpected(on.error());
    return TeamReplies{*version, *days, *on};
  }
  json::Reader r(v, "struct TeamReplies");
  out.version = r.required<std::uint32_t>("version");
  out.team_p75_days = r.required<std::uint32_t>("teamP75Days");
  const json::Value* on = r.find("on");
  // Errors in the required fields are returned before the date is decoded.
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  auto date = read_on(on);
  if (!date) return std::unexpected(date.error());
  out.on = *date;
  return out;
}

std::uint32_t threshold_of(const TeamReplies& replies, dates::Date today) {
  if (replies.version != 1 || !replies.on) return k_default_days;
  // A figure dated in the future counts as fresh too.
  const auto age = date::sys_days{today} - date::sys_days{*replies.on};
  // A figure dated 1 March is used up to 8 March, when its age is 7 days; from 9 March the default
  // applies.
  if (age >= date::days{8}) return k_default_days;
  // A figure of 0 becomes 1, so the wait is at least one working day.
  return std::max<std::uint32_t>(replies.team_p75_days, 1);
}

std::uint32_t threshold(const std::filesystem::path& dir, dates::Date today) {
  auto replies = shared::load<TeamReplies>(dir, "replies");
  if (!replies) return k_default_days;
  return threshold_of(*replies, today);
}

}  // namespace qv_core::replies
