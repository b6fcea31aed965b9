// The words of the desktop notice for ticket reminders that came due: one
// ticket's notice saying when it was meant for (with the weekday or the date
// once it fires on a later day), or a digest of several tickets. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "reminders/ticket_reminders.hpp"

namespace qv_core::ticket_reminders {

// What the notice shows of a stored ticket.
struct Facts {
  std::string subject;
  std::string status;                  // the status's name
  std::optional<std::string> assignee;  // the assignee's name
  bool operator==(const Facts&) const = default;
};

// A stored ticket's facts, or none when the ticket is not stored.
using FactsOf = std::function<std::optional<Facts>(std::uint64_t issue)>;
// How often a ticket's reminder was pushed.
using PushedOf = std::function<std::size_t(std::uint64_t issue)>;

struct Words {
  std::string title;
  std::string body;
  bool operator==(const Words&) const = default;
};

// "pushed 3 times" / "przesunięte 3 razy"; none below 2.
std::optional<std::string> pushed_text(bool polish, std::size_t count);

// The notice for `reminders` (not empty, earliest "at" first) at `now`, in
// the local zone. Texts from the server or the companion are taken as they
// are: showing them as plain text is the notifier's business.
Words notice_with(bool polish, const Reminders& reminders, Nanos now, const FactsOf& facts, const PushedOf& pushed);

}  // namespace qv_core::ticket_reminders
