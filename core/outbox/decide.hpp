// What to do next with one entry of the outbox, decided in one place from the
// entry and the ticket as the sender just read it: done, send these parts, look
// again later, or hold for the user with this reason. The round, the direct
// send and a resend all ask here; the sender only reads, sends, stamps and
// stores. The rules stand as a table in decide.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.hpp"
#include "model/issue_change.hpp"
#include "model/model.hpp"
#include "outbox/outbox.hpp"

namespace qv_core::outbox {

// One of the user's time entries on the ticket and day.
struct Logged {
  Id id = 0;
  double hours = 0;
  std::optional<std::string> created_on;
  bool operator==(const Logged&) const = default;
};

// The ticket as the sender read it for one step: its journals as the server
// lists them (who wrote them, what they say and set) and the values it shows.
struct Read {
  model::Issue ticket;
  Id me = 0;                // the signed-in user
  bool shows_time = true;   // the server shows the user time logged on it
  // the hours' step: the user's entries of these hours' day on the ticket;
  // none when the server would not list them
  std::optional<std::vector<Logged>> logged;
  dates::Nanos now{};
};

enum class Then {
  done,        // nothing of this step is left to send
  send,        // send `change` (the change's step) or the hours, under `mark`
  look_again,  // a request that may still land: looked for at a later round
  hold,        // held for the user with `held`
};

struct Decision {
  Then then = Then::send;
  // the step's change cut to what the server lacks, when some of it landed
  std::optional<model::IssueChange> left;
  // its comment is on the server (found now, or it went with the rest held)
  bool comment_landed = false;
  // the server took the request under the mark (its journal is there, or it
  // answered 2xx): what is left was answered, not lost
  bool taken = false;
  // the point as this read leaves it, stored with the answer
  Point point;
  // send: what goes (the change's step), under `mark`: a new one, or the
  // entry's own stamped again. Otherwise the mark as it stays; none: dropped
  model::IssueChange change;
  std::optional<Sending> mark;
  bool new_mark = false;
  // hold: why
  std::optional<Held> held;
  bool operator==(const Decision&) const = default;
};

// The change's step of `entry` (its `change`, or a change mark left without
// one) against `read`; `resend_after` is how long a request whose answer
// never came may still land. A request answered "2xx" is decided with
// `answered` set, on a read made after it.
Decision decide_change(const Waiting& entry, const Read& read, std::chrono::milliseconds resend_after,
                       bool answered = false);

// The hours' step of `entry`, whose change is on the server, against `read`
// (with `logged` read unless the ticket hides logged time).
Decision decide_hours(const Waiting& entry, const Read& read, std::chrono::milliseconds resend_after);

// The fields of `change` as the window names them ("status", ...), for a hold
// of the fields the server left as they were.
Refused kept_fields(const model::IssueChange& change);

// Whether `logged` holds an entry of `hours` that a request under `mark` made:
// one newer than its "after", or for a mark without it, one created since the
// mark (less a margin for the server's clock). The server keeps two decimals.
bool hours_under(const std::vector<Logged>& logged, double hours, const Sending& mark);

// The highest id among `logged`; 0 without any.
Id highest_entry(const std::vector<Logged>& logged);

// Whether the entry's request under `mark` can no longer land by itself.
bool over(const Sending& mark, dates::Nanos now, std::chrono::milliseconds resend_after);

// `mark` for one more request at `now`: its time starts again, and an earlier
// request never answered may have landed.
Sending stamped(Sending mark, dates::Nanos now);

// Whether deciding the step needs to know who wrote the ticket's journals:
// false when no journal is above what the user saw and no mark is looked for.
bool needs_user(const Waiting& entry, Step step, const model::Issue& ticket);

}  // namespace qv_core::outbox
