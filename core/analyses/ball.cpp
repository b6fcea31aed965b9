#include "analyses/ball.hpp"

#include <algorithm>

#include "analyses/classify.hpp"
#include "analyses/promises.hpp"
#include "base/text.hpp"
#include "markup/mention.hpp"

namespace qv_core::ball {
namespace {

using Id = std::uint64_t;

bool holds(const std::vector<Id>& holders, Id user) {
  return std::find(holders.begin(), holders.end(), user) != holders.end();
}

}  // namespace

std::optional<std::string_view> note(const model::Journal& journal, const norms::Norms& norms) {
  if (!journal.notes || text::trim_start(mention::note_text(journal)->plain).empty() || norms.is_template(journal))
    return std::nullopt;
  return std::string_view(*journal.notes);
}

bool real(const model::Journal& journal, const norms::Norms& norms) {
  return note(journal, norms) || classify::attr(journal, "status_id") || classify::attr(journal, "assigned_to_id");
}

std::vector<Id> assignee_or_author(const model::Issue& issue, Id me) {
  const Id holder = issue.assigned_to ? issue.assigned_to->id : issue.author.id;
  if (holder == me) return {};
  return {holder};
}

std::vector<Id> handed_to(const model::Issue& issue, const model::Journal& mine, Id me,
                          const model::Lookups& lookups, const norms::Norms& norms) {
  if (note(mine, norms)) {
    const std::u32string own = mention::lowered(mention::note_text(mine)->own);
    std::vector<Id> mentioned;
    for (const auto& [id, login] : lookups.logins)  // ascending ids
      if (id != me && mention::mentions_in(own, login)) mentioned.push_back(id);
    if (!mentioned.empty()) return mentioned;
  }
  if (const auto to = classify::new_id(mine.details, "assigned_to_id"); to && *to != me) return {*to};
  if (const auto status = classify::new_id(mine.details, "status_id")) {
    const auto drive = norms.drive(issue.project.id, *status);
    if (drive && drive->kind == norms::Drive::Kind::person && drive->person != me) return {drive->person};
  }
  return assignee_or_author(issue, me);
}

std::optional<Waiting> waiting_on(const model::Issue& issue, std::span<const model::Issue* const> related,
                                  const model::Me& me, const model::Lookups& lookups, const norms::Norms& norms,
                                  const date::time_zone& zone) {
  // A promise of mine makes it my move, even once its day has passed.
  if (promises::promised(issue, me.id, zone)) return std::nullopt;

  std::vector<const model::Journal*> moves;
  for (const model::Journal& j : issue.journals)
    if (real(j, norms)) moves.push_back(&j);
  std::stable_sort(moves.begin(), moves.end(), [](auto* a, auto* b) { return a->id < b->id; });

  const model::Journal* my_last = nullptr;
  for (const model::Journal* j : moves)
    if (j->user.id == me.id) my_last = j;
  const Id since_id = my_last ? my_last->id : 0;

  // Automatic accounts do not answer.
  for (const model::Journal* j : moves)
    if (j->id > since_id && j->user.id != me.id && !lookups.bot(j->user.id, issue.project.id)) return std::nullopt;

  std::vector<Id> holders;
  if (my_last) {
    holders = handed_to(issue, *my_last, me.id, lookups, norms);
  } else {
    if (issue.author.id != me.id) return std::nullopt;
    holders = assignee_or_author(issue, me.id);
  }

  // Journal ids grow across tickets, so a holder's move on a child compares.
  for (const model::Issue* child : related)
    for (const model::Journal& j : child->journals)
      if (j.id > since_id && holds(holders, j.user.id) && real(j, norms)) return std::nullopt;

  if (holders.empty()) return std::nullopt;
  return Waiting{std::move(holders), my_last ? my_last->created_on : issue.created_on};
}

std::map<Id, std::vector<const model::Issue*>> subtasks(std::span<const model::Issue* const> tickets) {
  std::map<Id, std::vector<const model::Issue*>> out;
  for (const model::Issue* t : tickets)
    if (t->parent) out[t->parent->id].push_back(t);
  return out;
}

}  // namespace qv_core::ball
