#include "outbox/outbox_lookups.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace qv_core::outbox::detail {

namespace {

// A time entry as the look-up needs it.
struct LoggedHours {
  Id id = 0;
  double hours = 0;
  std::optional<std::string> created_on;
  Id issue = 0;                    // 0: not given
  Id user = 0;                     // 0: not given
  std::optional<std::string> spent_on;

  static std::expected<LoggedHours, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct LoggedHours");
    LoggedHours out;
    out.id = r.defaulted<Id>("id", 0);
    out.hours = r.required<double>("hours");
    out.created_on = r.optional<std::string>("created_on");
    out.issue = r.defaulted<Ref>("issue", Ref{}).id;
    out.user = r.defaulted<Ref>("user", Ref{}).id;
    out.spent_on = r.optional<std::string>("spent_on");
    return r.done(std::move(out));
  }
};

// How far the server's clock may lag behind this one, for marks that name no id.
constexpr std::chrono::seconds k_clock_margin{600};

// The user's time entries on the ticket and day. The server's filters are not
// trusted: an entry of another ticket, day or user is left out here.
std::expected<std::vector<LoggedHours>, ApiError> logged_hours(QvClient& client, Id issue, dates::Date day, Id me) {
  const std::string date = dates::format_date(day);
  auto page = client.get<qv_client::Page<"time_entries", LoggedHours>>(
      fmt::format("time_entries.json?user_id=me&issue_id={}&from={}&to={}&limit=100", issue, date, date));
  if (!page) return std::unexpected(std::move(page.error()));
  std::erase_if(page->items, [&](const LoggedHours& e) {
    return e.issue != issue || e.user != me || e.spent_on != date;
  });
  return std::move(page->items);
}

}  // namespace

std::expected<TicketTime, ApiError> ticket_time(QvClient& client, Id issue) {
  auto wrap = client.get<qv_client::Envelope<"issue", TicketTime>>(fmt::format("issues/{}.json?include=journals", issue));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  return std::move(wrap->value);
}

std::expected<Id, ApiError> highest_entry(QvClient& client, Id issue, dates::Date day, Id me) {
  auto entries = logged_hours(client, issue, day, me);
  if (!entries) return std::unexpected(std::move(entries.error()));
  Id out = 0;
  for (const auto& e : *entries) out = std::max(out, e.id);
  return out;
}

std::expected<bool, ApiError> hours_landed(QvClient& client, Id issue, double hours, dates::Date day, Id me,
                                           const Sending& mark) {
  auto entries = logged_hours(client, issue, day, me);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& e : *entries) {
    // the server keeps two decimals
    if (std::abs(e.hours - hours) > 0.005) continue;
    if (mark.after) {
      if (e.id > *mark.after) return true;
      continue;
    }
    if (!e.created_on) continue;
    const auto created = dates::parse_instant(*e.created_on);
    if (created && *created >= mark.since - k_clock_margin) return true;
  }
  return false;
}

bool refused_read(const ApiError& error) {
  return error.kind == ApiError::Kind::Forbidden || error.kind == ApiError::Kind::NotFound;
}

bool others_after(const model::Issue& ticket, Id me, Id after) {
  return std::ranges::any_of(ticket.journals, [&](const model::Journal& j) { return j.id > after && j.user.id != me; });
}

}  // namespace qv_core::outbox::detail
