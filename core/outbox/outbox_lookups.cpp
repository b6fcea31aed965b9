/*
 * Asks the server how a ticket stands and which hours the user already has on it for a day.
 * `client.get` parses each answer through the `from_json` of the small local types, which keep
 * only what the sender compares. `user_entries` then filters the parsed list once more, while
 * `ticket_read` hands its ticket on as parsed. Failures are passed on as the client's `ApiError`,
 * and `refused_read` sorts out those that trying again will not change.
 */
#include "outbox/outbox_lookups.hpp"

#include <fmt/format.h>

namespace qv_core::outbox::detail {

namespace {

// {"id": ...} of a time entry's ticket or user.
struct Ref {
  Id id = 0;
  static std::expected<Ref, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Ref");
    Ref out;
    out.id = r.required<Id>("id");
    return r.done(std::move(out));
  }
};

struct Listed {
  TicketRead read;
  static std::expected<Listed, json::Error> from_json(const json::Value& v) {
    auto issue = model::Issue::from_json(v);
    if (!issue) return std::unexpected(std::move(issue.error()));
    // The key's presence is what counts, so it is looked up in the raw JSON: a ticket with
    // "spent_hours": 0 shows time, one without the key does not.
    return Listed{TicketRead{std::move(*issue), v.is_object() && v.contains("spent_hours")}};
  }
};

// A time entry as the look-up needs it.
struct Entry {
  Logged logged;
  Id issue = 0;  // 0: not given
  Id user = 0;   // 0: not given
  std::optional<std::string> spent_on;

  static std::expected<Entry, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct LoggedHours");
    Entry out;
    out.logged.id = r.defaulted<Id>("id", 0);
    out.logged.hours = r.required<double>("hours");
    out.logged.created_on = r.optional<std::string>("created_on");
    // A missing "issue" or "user" becomes id 0, which the filter in `user_entries` drops when it
    // looks for a real id.
    out.issue = r.defaulted<Ref>("issue", Ref{}).id;
    out.user = r.defaulted<Ref>("user", Ref{}).id;
    out.spent_on = r.optional<std::string>("spent_on");
    return r.done(std::move(out));
  }
};

}  // namespace

std::expected<TicketRead, ApiError> ticket_read(QvClient& client, Id issue) {
  auto wrap = client.get<qv_client::Envelope<"issue", Listed>>(fmt::format("issues/{}.json?include=journals", issue));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  return std::move(wrap->value.read);
}

std::expected<std::vector<Logged>, ApiError> user_entries(QvClient& client, Id issue, dates::Date day, Id me) {
  const std::string date = dates::format_date(day);
  auto page = client.get<qv_client::Page<"time_entries", Entry>>(
      fmt::format("time_entries.json?user_id=me&issue_id={}&from={}&to={}&limit=100", issue, date, date));
  if (!page) return std::unexpected(std::move(page.error()));
  std::vector<Logged> out;
  for (auto& e : page->items) {
    // An entry without "spent_on" is dropped too, since an empty optional never equals the date
    // text.
    if (e.issue == issue && e.user == me && e.spent_on == date) out.push_back(std::move(e.logged));
  }
  return out;
}

// Other kinds, such as a network error, give false: a later read may still succeed.
bool refused_read(const ApiError& error) {
  return error.kind == ApiError::Kind::Forbidden || error.kind == ApiError::Kind::NotFound;
}

}  // namespace qv_core::outbox::detail
