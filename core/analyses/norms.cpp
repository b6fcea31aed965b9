/*
 * Learns from the journals of past tickets how work usually moves, and answers questions about a
 * current ticket from that. `compute` replays each ticket's journals in id order, cutting its life
 * into stays in a status. Ended stays become exits, which `norm` condenses per project and status;
 * the last stay is kept as an open start. The queries then read these tables for the usual length
 * of a stay, the next status, the owner and the receiver, and mostly stay silent when there are
 * too few samples. The ranked lists must be in descending order, since the queries take the first
 * entry as the leader and the second as the runner-up.
 */
#include "analyses/norms.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "analyses/classify.hpp"
#include "analyses/norms_usual.hpp"
#include "base/text.hpp"
#include "calendar/workdays.hpp"

namespace qv_core::norms {

namespace {

// Fewer observed moves than this say nothing about a status.
constexpr std::uint64_t k_min_samples = 8;

// With no runner-up the count is 0, so a lone entry counts as strictly ahead.
std::uint64_t second_count(const Ranked& r) { return r.size() < 2 ? 0 : r[1].count; }

// A majority: at least half of `of`, and strictly ahead of the runner-up.
// Products of two counts compared without overflow.
__extension__ using Wide = unsigned __int128;

// For 10 observations, 5 against 4 passes, 5 against 5 fails as a tie, and 4 against 3 fails
// because it is under half.
std::optional<Share> majority(const Ranked& r, std::uint64_t of) {
  if (r.empty()) return std::nullopt;
  if (2 * r[0].count < of || second_count(r) >= r[0].count) return std::nullopt;
  return Share{r[0].id, r[0].count, of};
}

// The observed share counts as four extra observations beside the user's own
// answers; exactly one half passes.
bool passes(const std::string& key, std::uint64_t count, std::uint64_t of, const std::set<std::string>& muted,
            std::span<const signals::Rate> rates) {
  if (muted.contains(key)) return false;
  auto rate = std::ranges::find(rates, key, &signals::Rate::kind);
  // Without any answers from the user the observed share decides alone, and the callers have
  // already required at least half.
  if (rate == rates.end()) return true;
  // For 8 of 10 the share is worth 3.2 of 4 observations. Two answers, none accepted, give 3.2 / 6
  // = 0.53 and still pass; a third gives 3.2 / 7 = 0.46 and fails. The division needs a nonzero
  // `of`, which holds because the callers only come here with at least `k_min_samples`.
  const double share = 4.0 * static_cast<double>(count) / static_cast<double>(of);
  const double smoothed =
      (share + static_cast<double>(rate->accepted)) / (4.0 + static_cast<double>(rate->total));
  return smoothed >= 0.5;
}

// The day is the local one, so 23:30 UTC already belongs to the next day in a zone two hours
// ahead. Flooring, unlike truncation, also puts instants before 1970 on the day that contains
// them.
dates::Date date_in(dates::Nanos t, const date::time_zone& zone) {
  const auto local = zone.to_local(std::chrono::floor<std::chrono::seconds>(t));
  return dates::Date{std::chrono::floor<date::days>(local)};
}

json::Value usual_fields(json::Value out, const Usual& u) {
  out["status"] = u.status;
  out["median"] = u.median;
  out["slow"] = u.slow;
  out["samples"] = u.samples;
  out["now"] = u.now;
  return out;
}

}  // namespace

// ---- Answers --------------------------------------------------------------------

json::Value Share::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["count"] = count;
  out["of"] = of;
  return out;
}

json::Value Usually::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["count"] = count;
  out["of"] = of;
  out["mute"] = mute;
  return out;
}

json::Value HandOff::to_json() const {
  json::Value out = json::Value::object();
  out["person"] = person.to_json();
  out["mute"] = mute;
  // The key is left out entirely, not sent as null, when there is no second person.
  if (also) out["also"] = also->to_json();
  return out;
}

// A stay that is already too long wins over the "up to" note. The comparison is strict: with a
// slow value of 5 days, day 5 is not yet longer, day 6 is.
std::optional<StayNote> Usual::note(Usual usual, UpTo up_to) {
  if (usual.now > usual.slow) return StayNote{StayNote::Kind::longer, std::move(usual)};
  if (up_to == UpTo::yes) return StayNote{StayNote::Kind::up_to, std::move(usual)};
  return std::nullopt;
}

json::Value StayNote::to_json() const {
  json::Value out = json::Value::object();
  switch (kind) {
    case Kind::up_to:
      out["kind"] = "upTo";
      break;
    case Kind::longer:
      out["kind"] = "longer";
      break;
  }
  return usual_fields(std::move(out), usual);
}

json::Value note_json(const std::optional<StayNote>& note) {
  return note ? note->to_json() : json::Value(nullptr);
}

json::Value receivers_json(const std::map<Id, HandOff>& receivers) {
  return json::id_map(receivers, [](const HandOff& h) { return h.to_json(); });
}

// These keys are matched as whole strings against the muted set and the kinds of the rates, so a
// changed format would lose the user's earlier mutes and answers.
std::string next_key(Id project, Id status) { return fmt::format("next:{}:{}", project, status); }
std::string owner_key(Id project, Id tracker) { return fmt::format("owner:{}:{}", project, tracker); }
std::string receiver_key(Id project, Id status, Id next_status) {
  return fmt::format("receiver:{}:{}:{}", project, status, next_status);
}

// ---- Queries ------------------------------------------------------------------------

const StatusNorm* Norms::stay(Id project, Id status) const {
  // The pointer refers into `by_status` and holds only while that entry exists.
  auto it = by_status.find({project, status});
  if (it == by_status.end() || it->second.samples < k_min_samples) return nullptr;
  return &it->second;
}

std::optional<Usual> Norms::usual(const model::Issue& ticket, dates::Nanos now, const date::time_zone& zone) const {
  // The table built here serves this one ticket; for many tickets, one kept UsualAt builds it once
  // per project and status.
  return UsualAt(*this, now, zone)(ticket);
}

UsualAt::UsualAt(const Norms& norms, dates::Nanos now, const date::time_zone& zone)
    : m_norms(norms), m_now(now), m_zone(zone) {}

std::optional<Usual> UsualAt::operator()(const model::Issue& ticket) {
  const StatusNorm* n = m_norms.stay(ticket.project.id, ticket.status.id);
  if (!n) return std::nullopt;

  // The slot is created before the computation, so a pair for which no median can be found stays
  // empty and is not computed again for the next ticket.
  auto [entry, added] = m_tables.try_emplace(Pair{ticket.project.id, ticket.status.id});
  if (added) {
    // Newest start first, so each length is the previous one plus the working
    // days between the two starts: one pass over the calendar.
    std::vector<dates::Date> starts;
    starts.reserve(n->open.size());
    for (dates::Nanos t : n->open) starts.push_back(date_in(t, m_zone));
    std::ranges::sort(starts, std::greater<>{});
    std::vector<std::uint32_t> open;
    open.reserve(starts.size());
    dates::Date later = date_in(m_now, m_zone);
    std::uint32_t length = 0;
    for (dates::Date d : starts) {
      // If the newest start lies 2 working days back and the next one 3 more before it, the
      // lengths are 2 and 5. They come out ascending, which the binary search in `survival` needs.
      length += workdays::workdays_between(d, later);
      open.push_back(length);
      if (d < later) later = d;
    }

    const auto median = survival(n->stays, open, 0.5);
    if (median) {
      // The median is the length by which half of the stays are estimated to have ended, and slow
      // the one by which four of five have. When many open stays keep the estimate above 0.2, the
      // longest stay seen, ended or open, stands in; both lists are ascending, so their last
      // elements suffice.
      auto slow = survival(n->stays, open, 0.2);
      if (!slow) {
        slow = 0;
        if (!n->stays.empty()) slow = std::max(*slow, n->stays.back());
        if (!open.empty()) slow = std::max(*slow, open.back());
      }
      entry->second = Table{*median, *slow};
    }
  }
  if (!entry->second) return std::nullopt;

  // Stays 0 when the entry time cannot be read, and 0 never exceeds the slow value, so `note` does
  // not call such a stay longer.
  std::uint32_t days = 0;
  if (auto since = workdays::parse(status_since(ticket)))
    days = workdays::working_days_except(since->instant, m_now, m_zone, {});
  return Usual{ticket.status.name, entry->second->median, entry->second->slow, n->samples, days};
}

std::optional<Drive> Norms::drive(Id project, Id status) const {
  const StatusNorm* n = stay(project, status);
  if (!n) return std::nullopt;
  // Exits from an unassigned ticket are in neither sum but do count in `samples`, so they weaken
  // both claims.
  std::uint64_t a = 0, b = 0;
  for (const Count& c : n->by_assignee) a += c.count;
  for (const Count& c : n->by_others) b += c.count;
  // Six of 10 exits made by the assignee are enough: 60 >= 60.
  if (10 * a >= 6 * n->samples) return Drive{Drive::Kind::assignee, 0};
  if (!n->by_others.empty()) {
    const Count& top = n->by_others[0];
    // One person drives the status when others made at least half of all exits and that person
    // made at least three and half of the others' share. With 10 samples, 5 by others and 3 by the
    // first of them, all three tests pass; with only 2 by the first, none is named.
    if (2 * b >= n->samples && top.count >= 3 && 2 * top.count >= b) return Drive{Drive::Kind::person, top.id};
  }
  return Drive{Drive::Kind::anyone, 0};
}

bool Norms::is_template(const model::Journal& journal) const {
  if (templates.empty()) return false;
  auto o = opening(journal);
  return o && templates.contains(*o);
}

std::optional<Share> Norms::usual_next(Id project, Id status) const {
  const StatusNorm* n = stay(project, status);
  if (!n) return std::nullopt;
  // `norm` counts each exit under exactly one next status, so the share is taken over all exits of
  // the status.
  return majority(n->next, n->samples);
}

std::optional<Share> Norms::usual_owner(Id project, Id tracker) const {
  auto it = owners.find({project, tracker});
  if (it == owners.end() || it->second.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const Count& c : it->second) total += c.count;
  // The owners have no stored sample count, so the minimum applies to the sum, which has one entry
  // per ticket that ever had a known owner.
  if (total < k_min_samples) return std::nullopt;
  return majority(it->second, total);
}

// The second value counts all moves into `next_status`, including those that handed the ticket to
// nobody, so the people's counts can add up to less. No minimum is applied here; `steps_with` does
// that.
std::optional<std::pair<Ranked, std::uint64_t>> Norms::handed_to(Id project, Id status, Id next_status) const {
  auto it = by_status.find({project, status});
  if (it == by_status.end()) return std::nullopt;
  const StatusNorm& n = it->second;
  auto moves = std::ranges::find(n.next, next_status, &Count::id);
  if (moves == n.next.end()) return std::nullopt;
  auto people = n.handed.find(next_status);
  if (people == n.handed.end()) return std::nullopt;
  return std::pair{people->second, moves->count};
}

Steps Norms::steps_with(const model::Issue& ticket, const std::set<std::string>& muted,
                        std::span<const signals::Rate> rates) const {
  const Id p = ticket.project.id, s = ticket.status.id, r = ticket.tracker.id;
  Steps steps;

  if (auto it = by_status.find({p, s}); it != by_status.end()) {
    for (const Count& next : it->second.next) {
      auto handed = handed_to(p, s, next.id);
      if (!handed || handed->first.empty()) continue;
      const auto& [people, m] = *handed;
      const Count& top = people[0];
      // A tie for the first place names nobody. With 10 moves, 5 to one person and 4 to another,
      // the first is suggested and the second becomes `also`.
      const bool ahead = people.size() > 1 ? people[1].count < top.count : top.count >= 1;
      // The minimum applies to this particular move, not to the status: 20 exits of which 5 lead
      // to this next status are too few.
      if (m < k_min_samples || 2 * top.count < m || !ahead) continue;
      std::string key = receiver_key(p, s, next.id);
      if (!passes(key, top.count, m, muted, rates)) continue;
      HandOff h{Share{top.id, top.count, m}, std::move(key), std::nullopt};
      if (people.size() > 1 && people[1].count >= 2) h.also = Share{people[1].id, people[1].count, m};
      steps.receivers.emplace(next.id, std::move(h));
    }
  }

  // An owner is suggested only while nobody is assigned, and is judged by project and tracker,
  // whatever the status.
  if (!ticket.assigned_to) {
    if (auto owner = usual_owner(p, r)) {
      std::string key = owner_key(p, r);
      if (passes(key, owner->count, owner->of, muted, rates))
        steps.owner = Usually{owner->id, owner->count, owner->of, std::move(key)};
    }
  }

  if (auto next = usual_next(p, s)) {
    std::string key = next_key(p, s);
    if (passes(key, next->count, next->of, muted, rates))
      steps.next = Usually{next->id, next->count, next->of, std::move(key)};
  }
  return steps;
}

std::optional<Id> Norms::learn_resolved(model::Lookups& lookups) const {
  // A status named by the server or by the user makes the learned one obsolete, so it is forgotten
  // and not just ignored.
  if (lookups.resolved_status_id || lookups.resolved_override) {
    lookups.learned_resolved_status_id.reset();
    return std::nullopt;
  }
  // Once learned, the status is kept even if newer norms would choose another. A failed attempt
  // stores none, so the next call tries again.
  if (lookups.learned_resolved_status_id) return lookups.learned_resolved_status_id;
  lookups.learned_resolved_status_id = resolved_status(lookups);
  return lookups.learned_resolved_status_id;
}

std::optional<Id> Norms::resolved_status(const model::Lookups& lookups) const {
  // Without the closed statuses there is no way to tell which moves finish a ticket.
  if (!lookups.closed_status_ids) return std::nullopt;
  const auto& closed = *lookups.closed_status_ids;
  const std::optional<Id> initial = lookups.initial_status_id;

  struct Flow {
    std::uint64_t closed = 0;     // moves out of it into a closed status
    std::uint64_t total = 0;      // moves out of it
    std::uint64_t entered = 0;    // moves into it
    std::uint64_t from_open = 0;  // moves into it from open work
    bool left = false;            // has moves out of it at all
  };
  // Statuses are summed over all projects, since the resolved status is one for the whole server.
  std::map<Id, Flow> flows;
  for (const auto& [key, n] : by_status) {
    const Id s = key.second;
    // This reference stays valid while `flows[next.id]` inserts further entries, because a
    // std::map does not move its elements; an unordered or vector-based container would need care
    // here.
    Flow& out = flows[s];
    out.left = true;
    out.total += n.samples;
    // Moves out of a closed or the initial status count as entries but not as coming from work, so
    // a status reached mainly by reopening or straight from the start does not qualify.
    const bool open_work = !closed.contains(s) && s != initial;
    for (const Count& next : n.next) {
      if (closed.contains(next.id)) out.closed += next.count;
      Flow& in = flows[next.id];
      in.entered += next.count;
      if (open_work) in.from_open += next.count;
    }
  }

  std::optional<std::pair<Id, Flow>> best;
  for (const auto& [s, f] : flows) {
    if (!f.left || closed.contains(s) || s == initial || f.total < k_min_samples) continue;
    // Both shares need at least 60 percent: 6 of 10 moves out must close the ticket, and 6 of 10
    // moves in must come from open work. The test for zero entries is needed because 0 < 0 is
    // false and would let a status that was never entered through.
    if (10 * f.closed < 6 * f.total || f.entered == 0 || 10 * f.from_open < 6 * f.entered) continue;
    if (!best) {
      best = {s, f};
      continue;
    }
    // Higher share into closed statuses, then more moves; ids ascend, so the
    // smaller id stays on a full tie.
    const Flow& b = best->second;
    // Cross-multiplying compares the shares exactly, without rounding: 8 of 10 against a best of 9
    // of 12 gives 96 > 90, so the new one wins.
    const auto lhs = static_cast<Wide>(f.closed) * b.total;
    const auto rhs = static_cast<Wide>(b.closed) * f.total;
    if (lhs > rhs || (lhs == rhs && f.total > b.total)) best = {s, f};
  }
  if (!best) return std::nullopt;
  return best->first;
}

// ---- Learning ------------------------------------------------------------------------

Norms compute(std::span<const model::Issue* const> tickets, const date::time_zone& zone) {
  struct Seen {
    std::unordered_set<Id> issues;
    std::unordered_set<Id> users;
  };
  std::unordered_map<std::string, Seen> openings;
  std::unordered_map<Pair, std::unordered_map<Id, std::uint64_t>, PairHash> owner_counts;
  std::unordered_map<Pair, std::vector<Exit>, PairHash> exits;
  std::unordered_map<Pair, std::vector<dates::Nanos>, PairHash> open_starts;

  std::vector<const model::Journal*> order;
  for (const model::Issue* t : tickets) {
    const Id project = t->project.id;
    for (const model::Journal& j : t->journals) {
      // Tickets and users go into sets, so a text repeated within one ticket, or by one user,
      // counts once for each.
      if (auto o = opening(j)) {
        Seen& seen = openings[*o];
        seen.issues.insert(t->id);
        seen.users.insert(j.user.id);
      }
    }

    order.clear();
    for (const model::Journal& j : t->journals) order.push_back(&j);
    // The walk below carries status, assignee and start time from one journal to the next, so it
    // is only right in id order. Sorting pointers leaves the ticket's own list untouched.
    std::ranges::stable_sort(order, {}, &model::Journal::id);

    const std::optional<Id> first = classify::initial_assignee(*t, order);
    std::optional<Id> owner = first;
    // A ticket created without an assignee takes the first person it was later given to; a change
    // that only clears the field yields no id and the search goes on.
    for (auto it = order.begin(); !owner && it != order.end(); ++it)
      if (const model::Detail* d = classify::attr(**it, "assigned_to_id")) owner = id_of(d->new_value);
    if (owner) ++owner_counts[{project, t->tracker.id}][*owner];

    // The status at creation is not stored, so it is the old value of the earliest status change,
    // or the current status when there was none.
    Id status = t->status.id;
    for (const model::Journal* j : order) {
      if (const model::Detail* d = classify::attr(*j, "status_id")) {
        if (auto old = id_of(d->old_value)) status = *old;
        break;
      }
    }

    // Starts from the assignee at creation, not from `owner`, who may have been assigned only
    // later.
    std::optional<Id> assignee = first;
    std::optional<dates::Nanos> start;
    if (auto created = workdays::parse(t->created_on)) start = created->instant;
    for (const model::Journal* j : order) {
      // Outer optional: the journal changes the assignee; inner: to whom.
      std::optional<std::optional<Id>> assigned;
      if (const model::Detail* d = classify::attr(*j, "assigned_to_id")) assigned = id_of(d->new_value);
      std::optional<Id> next;
      if (const model::Detail* d = classify::attr(*j, "status_id")) next = id_of(d->new_value);
      // A journal that leaves the status as it was can still change the assignee, but it does not
      // end the stay, so the clock keeps running.
      if (!next || *next == status) {
        if (assigned) assignee = *assigned;
        continue;
      }
      const auto at = workdays::parse(j->created_on);
      if (start && at) {
        std::optional<Id> handed;
        // Only a change to a different person is a hand-off; clearing the assignee or naming the
        // same one again is not.
        if (assigned && *assigned && (!assignee || **assigned != *assignee)) handed = **assigned;
        // The exit is filed under the status being left, with the assignee from before the
        // journal. If user 7 holds a ticket in status 1 and one journal sets status 2 and assignee
        // 9, the exit has assignee 7, handed 9, next 2 and mover 7.
        exits[{project, status}].push_back(
            {assignee, handed, *next, j->user.id, workdays::working_days_except(*start, at->instant, zone, {})});
      }
      // Updated only after the exit is recorded, and even when a time was unreadable. In that case
      // just the stays touching that time are lost, and the following ones are still filed under
      // the right status.
      status = *next;
      if (assigned) assignee = *assigned;
      start = at ? std::optional{at->instant} : std::nullopt;
    }
    // The stay the ticket is in now has no end yet, so only its start is kept; its length depends
    // on the day of the query.
    if (start) open_starts[{project, status}].push_back(*start);
  }

  Norms out;
  // Only pairs with at least one exit get a norm; open starts of a status that nobody has left are
  // dropped.
  for (auto& [key, list] : exits) {
    StatusNorm n = norm(list);
    if (auto it = open_starts.find(key); it != open_starts.end()) n.open = std::move(it->second);
    out.by_status.emplace(key, std::move(n));
  }
  for (const auto& [key, counts] : owner_counts) out.owners.emplace(key, ranked(counts));
  // Requiring 10 different tickets and 3 different users keeps one person's habitual greeting from
  // counting as a template.
  for (auto& [text, seen] : openings)
    if (seen.issues.size() >= 10 && seen.users.size() >= 3) out.templates.insert(text);
  return out;
}

Ranked ranked(const std::unordered_map<Id, std::uint64_t>& counts) {
  Ranked out;
  out.reserve(counts.size());
  for (const auto& [id, n] : counts)
    if (n >= 1) out.push_back({id, n});
  // The tie on the smaller id makes the order independent of the hash map's iteration order.
  std::ranges::sort(out, [](const Count& a, const Count& b) {
    return a.count != b.count ? a.count > b.count : a.id < b.id;
  });
  return out;
}

std::optional<Id> id_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return text::parse_u64(*text);
}

std::unordered_map<Id, std::uint64_t> count(std::span<const Exit> exits, Id next_status) {
  std::unordered_map<Id, std::uint64_t> out;
  for (const Exit& e : exits)
    if (e.next == next_status && e.handed) ++out[*e.handed];
  return out;
}

StatusNorm norm(std::span<const Exit> exits) {
  StatusNorm n;
  std::unordered_map<Id, std::uint64_t> next, by_assignee, by_others;
  std::unordered_set<Id> assignees;
  n.stays.reserve(exits.size());
  for (const Exit& e : exits) {
    n.stays.push_back(e.days);
    ++next[e.next];
    // An exit without an assignee still counts for the stays, the next status and `samples`, but
    // nobody can be said to have moved it as or instead of the assignee.
    if (!e.assignee) continue;
    assignees.insert(*e.assignee);
    if (*e.assignee == e.mover)
      ++by_assignee[e.mover];
    else
      ++by_others[e.mover];
  }
  // `survival` steps through equal lengths by binary search and needs them ascending.
  std::ranges::sort(n.stays);
  n.next = ranked(next);
  // A next status to which nobody was ever handed the ticket gets no entry, and `handed_to`
  // answers none for it.
  for (const Count& c : n.next) {
    Ranked people = ranked(count(exits, c.id));
    if (!people.empty()) n.handed.emplace(c.id, std::move(people));
  }
  n.assignees = assignees.size();
  n.by_assignee = ranked(by_assignee);
  n.by_others = ranked(by_others);
  n.samples = exits.size();
  return n;
}

std::string status_since(const model::Issue& ticket) {
  const std::string current = std::to_string(ticket.status.id);
  const model::Journal* latest = nullptr;
  // A ticket that returned to its status counts from the latest return. The highest id wins
  // whatever the list order, and a ticket with no matching journal counts from its creation.
  for (const model::Journal& j : ticket.journals) {
    const bool sets = std::ranges::any_of(j.details, [&](const model::Detail& d) {
      return d.property == "attr" && d.name == "status_id" && d.new_value == current;
    });
    if (sets && (!latest || j.id >= latest->id)) latest = &j;
  }
  return latest ? latest->created_on : ticket.created_on;
}

// A Kaplan-Meier estimate: the first length at which the share of stays still running falls to
// `level`. Both lists must be ascending. For completed 1, 3, 3, 5 and open 2, length 1 leaves 1 -
// 1/5 = 0.8 and length 3 leaves 0.8 * (1 - 2/3) = 0.27, so level 0.5 gives 3 and level 0.2 gives
// 5. None when the estimate never gets that low, as with no completed stays.
std::optional<std::uint32_t> survival(std::span<const std::uint32_t> completed, std::span<const std::uint32_t> open,
                                      double level) {
  double estimate = 1.0;
  for (auto it = completed.begin(); it != completed.end();) {
    const std::uint32_t t = *it;
    auto end = std::upper_bound(it, completed.end(), t);
    const auto died = static_cast<double>(end - it);
    // An open stay is still at risk at every length up to its own.
    const auto at_risk = static_cast<double>((completed.end() - it) + (open.end() - std::ranges::lower_bound(open, t)));
    // `at_risk` includes the stays that just ended, so it is at least 1 and the division is
    // defined.
    estimate *= 1.0 - died / at_risk;
    // The small margin lets an estimate that equals the level apart from rounding count as
    // reached.
    if (level + 1e-9 >= estimate) return t;
    it = end;
  }
  return std::nullopt;
}

// Gives the first four words, lowercased and without tags, so that notes differing only in markup,
// case or spacing compare equal. "<p>Thank You</p>for your mail" becomes "thank you for your": the
// closing tag ends the word "you" although no space follows.
std::optional<std::string> opening(const model::Journal& journal) {
  if (!journal.notes) return std::nullopt;
  const std::string_view notes = *journal.notes;
  // The words go straight into one text, a space before each but the first.
  std::string out;
  std::size_t words = 0;
  bool in_word = false;
  bool in_tag = false;
  const auto finish = [&] {
    // Counts a word only if one is open, so runs of spaces or adjacent tags add nothing.
    if (in_word) ++words;
    in_word = false;
  };
  const auto append = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (!in_word && words > 0) out.push_back(' ');
    out.append(piece);
    in_word = true;
  };
  std::size_t pos = 0;
  while (pos < notes.size() && words < 4) {
    const char32_t c = text::next_code_point(notes, pos);
    if (in_tag) {
      if (c == U'>') in_tag = false;
    } else if (c == U'<') {
      in_tag = true;
      finish();
    } else if (c == U'>') {
      // a stray ">" is dropped without ending the word
    } else if (text::is_white_space(c)) {
      finish();
    } else if (c < 0x80) {
      const char lower = static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
      append(std::string_view(&lower, 1));
    } else {
      std::string one;
      text::append_utf8(one, c);
      append(text::to_lower(one));
    }
  }
  // Closes a fourth word that ends with the text itself; shorter notes then fail the next test and
  // have no opening.
  if (words < 4) finish();
  if (words != 4) return std::nullopt;
  return out;
}

}  // namespace qv_core::norms
