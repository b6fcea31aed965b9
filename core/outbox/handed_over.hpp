// A reply the window handed over for sending, looked for on its ticket after
// a restart: the window may have gone before it heard what became of it, and
// the outbox no longer holds it. What the window knew of the ticket when it
// handed the reply over tells the reply's own record from an older one.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/dates.hpp"
#include "outbox/outbox.hpp"

namespace qv_core::outbox {

// The reply as the window handed it over, with what it knew of the ticket then.
struct Handed {
  std::string note;              // the comment as compared (`qv_client::plain_note`); "" for none
  std::optional<double> hours;   // hours handed over with it
  dates::Nanos since{};          // when it was handed over
  std::optional<Id> journal;     // the ticket's highest journal id the window knew then
  std::optional<Id> time_entry;  // the highest id of the user's time entries on the ticket that day it knew then
};

// What became of a reply handed over.
enum class Found {
  yes,      // on the ticket
  no,       // not there: it never reached the server
  unknown,  // its hours cannot be told from others: the server hides the user's time, or nothing tells them apart
};

// Whether `reply` is on ticket `issue`. A comment is looked for among the
// signed-in user's journals above `journal`; without it (a window of an
// older version) among those created at most 600 seconds before `since` or
// later. Hours without a comment are looked for among the user's time
// entries on the ticket on the local day of `since` with those hours: above
// `time_entry`, or, without either id, created since 600 seconds before
// `since`; unknown when the ticket does not show the user's logged time, its
// time list is refused, or only `journal` is known. Neither: no, without a
// request. Fails when reading the user, the ticket or the time entries fails.
std::expected<Found, ApiError> handed_landed(QvClient& client, Id issue, const Handed& reply);

// The highest id of the signed-in user's (`me`) time entries on `issue` on
// `day`, 0 without any: what a reply's hours are later looked for above.
// Fails with the server's refusal for a role that may not list time.
std::expected<Id, ApiError> highest_time_entry(QvClient& client, Id issue, dates::Date day, Id me);

}  // namespace qv_core::outbox
