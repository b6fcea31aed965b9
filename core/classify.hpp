// Why a synced ticket needs the user, and the readers of journal field
// changes that the analyses share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace qv_core::classify {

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
