// Whose move it is: whether the user made the last real move on a ticket and
// now waits on somebody, on whom, and since when. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "analyses/norms.hpp"
#include "model/directory.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"

namespace qv_core::ball {

struct Waiting {
  std::vector<std::uint64_t> holders;  // never empty; ascending when taken from mentions
  std::string since;                   // created_on of my last real move (or of the ticket), as sent
  bool operator==(const Waiting&) const = default;
};

// Whom I wait on for the ticket, or none: when my latest comment promises
// something, when somebody (not an automatic account) moved after me, when a
// holder moved on a child ticket (`related`), or when nobody holds it.
// `zone` gives the local day of a promise.
std::optional<Waiting> waiting_on(const model::Issue& issue, std::span<const model::Issue* const> related,
                                  const model::Me& me, const model::Lookups& lookups, const norms::Norms& norms,
                                  const date::time_zone& zone);

// Children per parent id, in the order given; tickets without a parent are
// left out. The lists point into `tickets`.
std::map<std::uint64_t, std::vector<const model::Issue*>> subtasks(std::span<const model::Issue* const> tickets);

// The journal's notes when their plain text is not blank and they are not a
// boilerplate opening the norms know; points into the journal.
std::optional<std::string_view> note(const model::Journal& journal, const norms::Norms& norms);

// A note, a status change or a reassignment.
bool real(const model::Journal& journal, const norms::Norms& norms);

// Whom my journal handed the ticket to: the known people its own words
// mention (ascending id), else a reassignee other than me, else the one
// person who usually moves the new status on, else `assignee_or_author`.
std::vector<std::uint64_t> handed_to(const model::Issue& issue, const model::Journal& mine, std::uint64_t me,
                                     const model::Lookups& lookups, const norms::Norms& norms);

// The assignee, else the author; empty when that person is me.
std::vector<std::uint64_t> assignee_or_author(const model::Issue& issue, std::uint64_t me);

}  // namespace qv_core::ball
