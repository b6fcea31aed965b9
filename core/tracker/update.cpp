/*
 * Ranks the people around a ticket for the update sheet. on_ticket sets the order by involvement,
 * and both mentionable and logins_to_fetch start from it, while suggested makes its own passes
 * because it needs a reason for each person. Journals are walked newest first throughout, and the
 * first place a person gets is the one they keep. Nothing is stored between calls.
 */
#include "tracker/update.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "markup/mention.hpp"

namespace qv_core::update {

namespace {

// Counts the people before `me`, so a full list has six entries.
constexpr std::size_t k_max_suggested = 5;
constexpr std::size_t k_max_fetch = 5;

// Newest means the highest journal id, not a date. The pointers lead into the ticket, which must
// outlive the result.
std::vector<const model::Journal*> newest_first(const model::Issue& ticket) {
  std::vector<const model::Journal*> out;
  out.reserve(ticket.journals.size());
  for (const model::Journal& j : ticket.journals) out.push_back(&j);
  std::ranges::stable_sort(out, std::greater<>{}, &model::Journal::id);
  return out;
}

// Everyone a journal took the ticket away from, in detail order.
std::vector<Id> previous_assignees(const model::Journal& j) {
  std::vector<Id> out;
  for (const model::Detail& d : j.details) {
    // A change without an old value started from an unassigned ticket, so it names nobody.
    if (d.property != "attr" || d.name != "assigned_to_id" || !d.old_value) continue;
    if (auto id = text::parse_u64(*d.old_value)) out.push_back(*id);
  }
  return out;
}

// A note of spaces only, such as "   ", does not count.
bool wrote_note(const model::Journal& j) { return j.notes && !text::trim(*j.notes).empty(); }

// Keeps the first position of an id, so the order of the calls decides the ranking.
void add(std::vector<Id>& ids, Id id) {
  if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
}

}  // namespace

std::vector<Id> on_ticket(const model::Issue& ticket) {
  std::vector<Id> out{ticket.author.id};
  if (ticket.assigned_to) add(out, ticket.assigned_to->id);
  const auto journals = newest_first(ticket);
  for (const model::Journal* j : journals)
    for (Id id : previous_assignees(*j)) add(out, id);
  // A pass of its own, so that the writer of an old note still ranks before someone who only
  // changed a field yesterday.
  for (const model::Journal* j : journals)
    if (wrote_note(*j)) add(out, j->user.id);
  for (const model::Journal* j : journals) add(out, j->user.id);
  return out;
}

std::vector<Suggested> suggested(const model::Issue& ticket, Id me) {
  std::vector<Suggested> out;
  // The first reason offered sticks: an author who also commented stays "author". `me` is refused
  // here because the closing entry adds it.
  auto offer = [&](Id id, std::string_view reason) {
    if (id == me || std::ranges::find(out, id, &Suggested::id) != out.end()) return;
    out.push_back({id, std::string(reason)});
  };
  offer(ticket.author.id, k_author);
  const auto journals = newest_first(ticket);
  for (const model::Journal* j : journals)
    for (Id id : previous_assignees(*j)) offer(id, k_was_assignee);
  for (const model::Journal* j : journals)
    if (wrote_note(*j)) offer(j->user.id, k_commented);
  // Cut before `me` is added, or a long list would lose the "you" entry.
  if (out.size() > k_max_suggested) out.resize(k_max_suggested);
  out.push_back({me, std::string(k_you)});
  return out;
}

std::vector<model::Me> mentionable(const model::Issue& ticket, Id me, std::span<const model::Me> people,
                                   std::span<const model::Named> members, const std::map<Id, std::string>& known) {
  std::vector<Id> candidates;
  for (Id id : on_ticket(ticket)) add(candidates, id);
  for (const model::Me& p : people) add(candidates, p.id);
  for (const model::Named& m : members) add(candidates, m.id);
  // on_ticket may include `me` as author, assignee or journal writer, so it is removed after all
  // sources are merged.
  std::erase(candidates, me);

  // The directory's login, unless the people file gives it to someone else;
  // none means the candidate is left out.
  auto known_login = [&](Id id) -> std::optional<std::string> {
    auto it = known.find(id);
    // An empty login keeps the candidate in the list without one, unlike nullopt, which drops
    // them.
    if (it == known.end()) return std::string();
    const bool taken = std::ranges::any_of(people, [&](const model::Me& p) {
      return p.id != id && p.login == it->second;
    });
    if (taken) return std::nullopt;
    return it->second;
  };
  // The ticket names its author, assignee and journal writers. A former assignee who wrote no
  // journal has only an id, so unless people or members know them they are left out.
  auto display_name = [&](Id id) -> std::optional<std::string> {
    if (ticket.author.id == id) return ticket.author.name;
    if (ticket.assigned_to && ticket.assigned_to->id == id) return ticket.assigned_to->name;
    auto j = std::ranges::find(ticket.journals, id, [](const model::Journal& x) { return x.user.id; });
    if (j != ticket.journals.end()) return j->user.name;
    return std::nullopt;
  };

  std::vector<model::Me> out;
  for (Id id : candidates) {
    std::optional<std::string> name, login;
    // The people file wins over the members, and both win over the names on the ticket. Its own
    // login is used unless it is empty.
    if (auto p = std::ranges::find(people, id, &model::Me::id); p != people.end()) {
      name = p->name;
      login = p->login.empty() ? known_login(id) : p->login;
    } else if (auto m = std::ranges::find(members, id, &model::Named::id); m != members.end()) {
      name = m->name;
      login = known_login(id);
    } else if ((name = display_name(id))) {
      login = known_login(id);
    }
    if (!name || !login) continue;
    // An empty login is let through on purpose; only a filled one has to be valid.
    if (!login->empty() && !mention::valid_login(*login)) continue;
    out.push_back(model::Me{id, std::move(*login), std::move(*name)});
  }
  return out;
}

std::vector<Id> logins_to_fetch(const model::Issue& ticket, Id me, std::span<const model::Me> people,
                                const std::map<Id, std::string>& known, const std::set<Id>& no_mail) {
  std::vector<Id> out;
  // The order of on_ticket decides who gets the few lookups, the most involved first.
  for (Id id : on_ticket(ticket)) {
    if (out.size() == k_max_fetch) break;
    if (id == me || known.contains(id) || no_mail.contains(id)) continue;
    // Someone in the people file is skipped even when their login there is empty.
    if (std::ranges::find(people, id, &model::Me::id) != people.end()) continue;
    out.push_back(id);
  }
  return out;
}

}  // namespace qv_core::update
