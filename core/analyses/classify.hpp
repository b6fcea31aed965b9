// analyses: why a ticket needs the user, whose move it is, what changed,
// promises, norms, people and logins, reply times and suggestion signals.
// May use every folder from base to holidays.
//
// Why a synced ticket needs the user, and the readers of journal field
// changes that the analyses share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyses/norms.hpp"
#include "base/json.hpp"
#include "model/directory.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"

namespace qv_core::classify {

enum class ReasonKind { assigned, mentioned, commented, resolved, needs_reaction, entered_status };

// "assigned", "mentioned", "commented", "resolved", "needsReaction", "enteredStatus".
std::string_view kind_name(ReasonKind kind);

// Why a ticket is the user's move now.
struct Reason {
  ReasonKind kind = ReasonKind::assigned;
  std::string actor;  // display name of who raised it
  std::uint64_t actor_id = 0;
  std::string at;    // the raising journal's created_on (or the ticket's), as sent
  std::string text;  // English; Polish callers rebuild it with `reason_text`

  // {"kind", "actor", "actorId", "at", "text"}
  json::Value to_json() const;
  bool operator==(const Reason&) const = default;
};

// A reason as the window receives it: null when absent.
json::Value reason_json(const std::optional<Reason>& reason);

// What one call reads besides the ticket; borrowed for the call.
struct Context {
  const model::Me& me;
  std::span<const model::RoleRule> roles;
  const model::Lookups& lookups;  // with its known `logins`
  const norms::Norms& norms;
};

// The latest event by somebody else that hands the ticket to the user and
// still holds (not answered, reacted to or undone since); none otherwise.
std::optional<Reason> needs_you(const model::Issue& issue, const Context& context);

// The text of a reason in English, or in Polish when `polish` is set. An
// entered status names `status`; the other kinds name the actor.
std::string reason_text(ReasonKind kind, std::string_view actor, std::string_view status, bool polish);

// Whether the ticket's status counts as work in progress: known not closed,
// not the initial status and not the resolved one.
bool in_progress(const model::Issue& issue, const model::Lookups& lookups);

// The resolved status: the user's override, else the server's, else the
// learned one.
std::optional<std::uint64_t> effective_resolved(const model::Lookups& lookups);

// The journal's first "attr" detail named `field`, or null. Points into the
// journal.
const model::Detail* attr(const model::Journal& journal, std::string_view field);

// The id the first "attr" detail named `field` sets: its new value read as an
// unsigned decimal ("+" allowed). None when there is no such detail, it has no
// new value, or the value is no id; later details of the field are not read.
std::optional<std::uint64_t> new_id(std::span<const model::Detail> details, std::string_view field);

// Whom the ticket was assigned to when it was created: the old value of the
// first "assigned_to_id" change in `journals` (sorted by id), else the current
// assignee when the ticket was never reassigned.
std::optional<std::uint64_t> initial_assignee(const model::Issue& issue,
                                              std::span<const model::Journal* const> journals);

}  // namespace qv_core::classify
