// The people questions of the ticket update sheet: who is involved in a
// ticket, whom to suggest when handing it on, whom the note can mention and
// whose logins are worth looking up first. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/directory.hpp"
#include "model/model.hpp"

namespace qv_core::update {

using Id = std::uint64_t;

// Reasons of a suggestion, as the window shows them.
inline constexpr std::string_view k_author = "author";
inline constexpr std::string_view k_was_assignee = "was assignee";
inline constexpr std::string_view k_commented = "commented";
inline constexpr std::string_view k_you = "you";

struct Suggested {
  Id id = 0;
  std::string reason;
  bool operator==(const Suggested&) const = default;
};

// The people of a ticket without repeats: the author, the assignee, earlier
// assignees, note writers and everyone else who wrote a journal, newest first.
std::vector<Id> on_ticket(const model::Issue& ticket);

// At most five people to hand the ticket to, each with its reason, then `me`
// with "you".
std::vector<Suggested> suggested(const model::Issue& ticket, Id me);

// The people the note can mention: those of the ticket, then `people`, then
// `members`, without `me`; each with a valid login or an empty one. A login
// from `known` that a person of `people` with another id holds leaves the
// candidate out.
std::vector<model::Me> mentionable(const model::Issue& ticket, Id me, std::span<const model::Me> people,
                                   std::span<const model::Named> members, const std::map<Id, std::string>& known);

// Up to five people of the ticket whose logins are unknown and worth looking
// up: not `me`, not in `known`, `no_mail` or `people`.
std::vector<Id> logins_to_fetch(const model::Issue& ticket, Id me, std::span<const model::Me> people,
                                const std::map<Id, std::string>& known, const std::set<Id>& no_mail);

}  // namespace qv_core::update
