// What the sender reads of the server to tell what of an entry landed: who
// wrote the ticket's journals and whether it shows logged time, and the
// user's time entries on a ticket and day.
#pragma once

#include <algorithm>
#include <expected>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/model.hpp"
#include "outbox/outbox.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::outbox::detail {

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

// What the hours step reads of a ticket: whether the server shows the user
// time logged on it (it leaves "spent_hours" out for a role that may not see
// time entries, and lists none to it), and who wrote its journals.
struct TicketTime {
  struct Journal {
    Id id = 0;
    Id user = 0;
    static std::expected<Journal, json::Error> from_json(const json::Value& v) {
      json::Reader r(v, "struct Journal");
      Journal out;
      out.id = r.required<Id>("id");
      out.user = r.defaulted<Ref>("user", Ref{}).id;
      return r.done(std::move(out));
    }
  };
  bool shows_time = false;
  std::vector<Journal> journals;

  static std::expected<TicketTime, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct TicketTime");
    TicketTime out;
    out.shows_time = r.has("spent_hours");
    out.journals = r.defaulted<std::vector<Journal>>("journals");
    return r.done(std::move(out));
  }
  Id last_journal() const {
    Id out = 0;
    for (const auto& j : journals) out = std::max(out, j.id);
    return out;
  }
  // Whether anyone but `me` wrote on the ticket after journal `after`.
  bool others_after(Id me, Id after) const {
    return std::ranges::any_of(journals, [&](const Journal& j) { return j.id > after && j.user != me; });
  }
};

std::expected<TicketTime, ApiError> ticket_time(QvClient& client, Id issue);

// The highest id of the user's time entries on the ticket and day; 0 without any.
std::expected<Id, ApiError> highest_entry(QvClient& client, Id issue, dates::Date day, Id me);

// Whether a time entry of these hours by the user on the ticket and day is
// the one the marked request made: newer than the mark's "after", or for a
// mark without it, created since the mark (less the margin).
std::expected<bool, ApiError> hours_landed(QvClient& client, Id issue, double hours, dates::Date day, Id me,
                                           const Sending& mark);

// A read the server refuses to this user, for good: a role that may log time
// but not see it.
bool refused_read(const ApiError& error);

// Whether anyone but the user wrote on the ticket after journal `after`.
bool others_after(const model::Issue& ticket, Id me, Id after);

}  // namespace qv_core::outbox::detail
