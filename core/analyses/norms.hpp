// The project's workflow norms, learned from the stored tickets' histories:
// how long tickets stay in a status, what usually follows, who moves them on,
// to whom they are handed, who gets new tickets first and which comment
// openings are boilerplate. A `Norms` is built whole by `compute` and never
// changed afterwards; its queries are pure reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analyses/signals.hpp"
#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"

namespace qv_core::norms {

using Id = std::uint64_t;

// One entry of a ranked list: an id and how often it was seen (at least 1).
struct Count {
  Id id = 0;
  std::uint64_t count = 0;
  bool operator==(const Count&) const = default;
};

// Sorted by count descending, then id ascending.
using Ranked = std::vector<Count>;

// One observed move of a ticket out of a status (a stay that ended).
struct Exit {
  std::optional<Id> assignee;  // during the stay, as known just before the move
  std::optional<Id> handed;    // assigned in the same journal, when a different person
  Id next = 0;
  Id mover = 0;
  std::uint32_t days = 0;  // working days of the stay
  bool operator==(const Exit&) const = default;
};

// What was learned about one status of one project.
struct StatusNorm {
  Ranked next;
  Ranked by_assignee;  // exits made by the ticket's assignee
  Ranked by_others;    // exits made by someone else while the ticket had an assignee
  std::vector<std::uint32_t> stays;  // ascending
  std::vector<dates::Nanos> open;    // starts of the stays still going on
  std::map<Id, Ranked> handed;       // next status -> receivers
  std::uint64_t samples = 0;
  std::uint64_t assignees = 0;  // distinct assignees at an exit
  bool operator==(const StatusNorm&) const = default;
};

using Pair = std::pair<Id, Id>;

struct PairHash {
  std::size_t operator()(const Pair& p) const noexcept {
    return std::hash<Id>{}(p.first) ^ (std::hash<Id>{}(p.second) * 0x9e3779b97f4a7c15ULL);
  }
};

// ---- Answers --------------------------------------------------------------------

// A majority answer: `count` of `of` observations named `id`.
struct Share {
  Id id = 0;
  std::uint64_t count = 0;
  std::uint64_t of = 0;
  json::Value to_json() const;  // {"id", "count", "of"}
  bool operator==(const Share&) const = default;
};

// A majority answer the user can mute by its key.
struct Usually {
  Id id = 0;
  std::uint64_t count = 0;
  std::uint64_t of = 0;
  std::string mute;
  json::Value to_json() const;  // {"id", "count", "of", "mute"}
  bool operator==(const Usually&) const = default;
};

// To whom a ticket usually goes when it is moved to a given next status.
struct HandOff {
  Share person;
  std::string mute;
  std::optional<Share> also;  // runner-up with at least 2 hand-offs
  json::Value to_json() const;  // {"person", "mute", "also"}; "also" left out when absent
  bool operator==(const HandOff&) const = default;
};

struct StayNote;
enum class UpTo { no, yes };

// The usual stay in a ticket's current status, in working days.
struct Usual {
  std::string status;
  std::uint32_t median = 0;
  std::uint32_t slow = 0;
  std::uint64_t samples = 0;
  std::uint32_t now = 0;

  // `Longer` when this ticket has stayed longer than "slow"; otherwise `UpTo`
  // when asked for, else none.
  static std::optional<StayNote> note(Usual usual, UpTo up_to);
  bool operator==(const Usual&) const = default;
};

struct StayNote {
  enum class Kind { up_to, longer };
  Kind kind = Kind::longer;
  Usual usual;
  // {"kind": "upTo"|"longer", "status", "median", "slow", "samples", "now"}
  json::Value to_json() const;
  bool operator==(const StayNote&) const = default;
};

// A note's JSON, null when absent.
json::Value note_json(const std::optional<StayNote>& note);

// Who usually moves tickets out of a status.
struct Drive {
  enum class Kind { assignee, person, anyone };
  Kind kind = Kind::anyone;
  Id person = 0;  // only for `person`
  bool operator==(const Drive&) const = default;
};

// The update form's hints for one ticket.
struct Steps {
  std::optional<Usually> next;
  std::optional<Usually> owner;  // only for an unassigned ticket
  std::map<Id, HandOff> receivers;  // next status -> usual receiver
  bool operator==(const Steps&) const = default;
};

// The receivers as a JSON object keyed by decimal status ids.
json::Value receivers_json(const std::map<Id, HandOff>& receivers);

// Mute keys of the three suggestions.
std::string next_key(Id project, Id status);
std::string owner_key(Id project, Id tracker);
std::string receiver_key(Id project, Id status, Id next_status);

// ---- The learned record ------------------------------------------------------------

struct Norms {
  std::unordered_map<Pair, StatusNorm, PairHash> by_status;  // (project, status)
  std::unordered_map<Pair, Ranked, PairHash> owners;         // (project, tracker)
  std::set<std::string> templates;

  // The norm of (project, status), only when it has at least 8 samples.
  const StatusNorm* stay(Id project, Id status) const;

  // The usual stay in the ticket's current status at `now`; none when too
  // little was learned or the median cannot be estimated.
  std::optional<Usual> usual(const model::Issue& ticket, dates::Nanos now, const date::time_zone& zone) const;

  // Who usually moves tickets out of (project, status); none below 8 samples.
  std::optional<Drive> drive(Id project, Id status) const;

  // True when the journal opens with a boilerplate comment opening.
  bool is_template(const model::Journal& journal) const;

  std::optional<Share> usual_next(Id project, Id status) const;
  std::optional<Share> usual_owner(Id project, Id tracker) const;

  // The people tickets were handed to when moved from `status` to `next_status`,
  // with the number of moves to that next status.
  std::optional<std::pair<Ranked, std::uint64_t>> handed_to(Id project, Id status, Id next_status) const;

  // The ticket's update hints, without muted ones and without those the user
  // seldom accepted (`rates`: the first row whose kind equals a key counts).
  Steps steps_with(const model::Issue& ticket, const std::set<std::string>& muted,
                   std::span<const signals::Rate> rates) const;

  // Keeps the tables' learned resolved status up to date: cleared when the
  // server or the user names one (none is returned then), kept once learned,
  // otherwise learned now with `resolved_status` and stored, present or not.
  std::optional<Id> learn_resolved(model::Lookups& lookups) const;

  // The status tickets mostly leave for a closed status and mostly enter from
  // open work; none without known closed statuses or a clear candidate.
  std::optional<Id> resolved_status(const model::Lookups& lookups) const;

  bool operator==(const Norms&) const = default;
};

// ---- Learning ------------------------------------------------------------------------

// Learns the norms from the stored tickets (visited in ascending id), counting
// working days in `zone` with the installed calendar. Never fails.
Norms compute(std::span<const model::Issue* const> tickets, const date::time_zone& zone);

// The learned record of one status from its exits (`open` left empty).
StatusNorm norm(std::span<const Exit> exits);

// The time text since which the ticket has had its current status: the latest
// journal that set it, else the ticket's creation.
std::string status_since(const model::Issue& ticket);

// Kaplan-Meier quantile at `level` from completed and still-open stay lengths
// (both ascending); none without completed stays or when the estimate never
// falls to the level.
std::optional<std::uint32_t> survival(std::span<const std::uint32_t> completed,
                                      std::span<const std::uint32_t> open, double level);

// The first four words of a journal's notes, lower-cased, tags removed; none
// with fewer words.
std::optional<std::string> opening(const model::Journal& journal);

Ranked ranked(const std::unordered_map<Id, std::uint64_t>& counts);

// An unsigned decimal id with an optional leading "+"; anything else is none.
std::optional<Id> id_of(const std::optional<std::string>& text);

// How often each person was handed the ticket in the exits to `next_status`.
std::unordered_map<Id, std::uint64_t> count(std::span<const Exit> exits, Id next_status);

}  // namespace qv_core::norms
