#include "analyses/classify.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "markup/mention.hpp"

namespace qv_core::classify {
namespace {

bool is_attr(const model::Detail& d, std::string_view field) {
  return d.property == "attr" && d.name == field;
}

std::optional<std::uint64_t> read_id(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return text::parse_u64(*value);
}

}  // namespace

const model::Detail* attr(const model::Journal& journal, std::string_view field) {
  for (const model::Detail& d : journal.details)
    if (is_attr(d, field)) return &d;
  return nullptr;
}

std::optional<std::uint64_t> new_id(std::span<const model::Detail> details, std::string_view field) {
  for (const model::Detail& d : details)
    if (is_attr(d, field)) return read_id(d.new_value);
  return std::nullopt;
}

std::optional<std::uint64_t> initial_assignee(const model::Issue& issue,
                                              std::span<const model::Journal* const> journals) {
  for (const model::Journal* j : journals)
    if (const model::Detail* d = attr(*j, "assigned_to_id")) return read_id(d->old_value);
  if (issue.assigned_to) return issue.assigned_to->id;
  return std::nullopt;
}

}  // namespace qv_core::classify

namespace qv_core::classify {
namespace {

using Id = std::uint64_t;

struct Event {
  ReasonKind kind = ReasonKind::assigned;
  std::string actor;
  Id actor_id = 0;
  std::string at;
  const model::Journal* journal = nullptr;  // none for the assignment at creation
  std::optional<Id> status;                 // resolved or entered status
};

// Notes with non-blank plain text that is not a boilerplate opening.
bool real_note(const model::Journal& j, const norms::Norms& norms) {
  return j.notes && !text::trim_start(mention::note_text(j)->plain).empty() && !norms.is_template(j);
}

bool need_reaction_is(const model::Journal& j, std::string_view value) {
  const model::Detail* d = attr(j, "easy_helpdesk_need_reaction");
  return d && d->new_value == value;
}

std::vector<std::string> logins_except(const model::Lookups& lookups, Id me) {
  std::vector<std::string> out;
  for (const auto& [id, login] : lookups.logins)
    if (id != me) out.push_back(login);
  return out;
}

// The event a journal by somebody else raises, by the first rule that matches.
std::optional<Event> event_of(const model::Journal& j, const model::Issue& issue, const Context& c) {
  const Id me = c.me.id;
  const bool assigned_to_me = issue.assigned_to && issue.assigned_to->id == me;
  const bool author = issue.author.id == me;
  const bool note = real_note(j, c.norms);
  Event e{ReasonKind::assigned, j.user.name, j.user.id, j.created_on, &j, std::nullopt};

  if (new_id(j.details, "assigned_to_id") == me) return e;

  if (note && mention::mentions(mention::note_text(j)->plain, c.me.login)) {
    e.kind = ReasonKind::mentioned;
    return e;
  }

  const auto status = new_id(j.details, "status_id");
  const auto resolved = effective_resolved(c.lookups);
  if (author && status && resolved && *status == *resolved) {
    e.kind = ReasonKind::resolved;
    e.status = status;
    return e;
  }

  if (assigned_to_me && need_reaction_is(j, "1")) {
    e.kind = ReasonKind::needs_reaction;
    return e;
  }

  if (status && !c.roles.empty()) {
    bool driven = true;
    if (issue.assigned_to && issue.assigned_to->id != me) {
      const auto drive = c.norms.drive(issue.project.id, *status);
      driven = drive && drive->kind == norms::Drive::Kind::person && drive->person == me;
    }
    const bool watched = std::any_of(c.roles.begin(), c.roles.end(), [&](const model::RoleRule& r) {
      return r.project_id == issue.project.id && r.status_id == *status;
    });
    if (driven && watched) {
      e.kind = ReasonKind::entered_status;
      e.status = status;
      return e;
    }
  }

  if (!c.lookups.bot(j.user.id, issue.project.id) && note) {
    // On my own ticket handled by someone else, a comment addressed to
    // another known person is not for me.
    const bool for_me =
        assigned_to_me ||
        (author && mention::mentioned(mention::note_text(j)->own, logins_except(c.lookups, me)).empty());
    if (for_me) {
      e.kind = ReasonKind::commented;
      return e;
    }
  }
  return std::nullopt;
}

// Whether somebody else mentioned in the candidate's note has written since.
bool answered_by_co_mentioned(const Event& e, std::span<const model::Journal* const> journals, Id me,
                              const model::Lookups& lookups) {
  const std::u32string own = mention::lowered(mention::note_text(*e.journal)->own);
  std::vector<Id> people;
  for (const auto& [id, login] : lookups.logins)
    if (id != me && id != e.journal->user.id && mention::mentions_in(own, login)) people.push_back(id);
  if (people.empty()) return false;
  for (const model::Journal* j : journals) {
    if (j->id <= e.journal->id || !j->notes) continue;
    if (std::find(people.begin(), people.end(), j->user.id) == people.end()) continue;
    if (!text::trim_start(mention::note_text(*j)->plain).empty()) return true;
  }
  return false;
}

bool reacted_since(const Event& e, std::span<const model::Journal* const> journals, Id me) {
  for (const model::Journal* j : journals) {
    if (j->id < e.journal->id) continue;
    if (std::find(j->reacted_by.begin(), j->reacted_by.end(), me) != j->reacted_by.end()) return true;
  }
  return false;
}

bool still_holds(const Event& e, const model::Issue& issue, std::span<const model::Journal* const> journals,
                 Id me) {
  const bool assigned_to_me = issue.assigned_to && issue.assigned_to->id == me;
  switch (e.kind) {
    case ReasonKind::assigned:
      return assigned_to_me;
    case ReasonKind::mentioned:
      return true;
    case ReasonKind::commented:
      return assigned_to_me || issue.author.id == me;
    case ReasonKind::resolved:
    case ReasonKind::entered_status:
      return e.status == issue.status.id;
    case ReasonKind::needs_reaction:
      if (!assigned_to_me) return false;
      for (const model::Journal* j : journals)
        if (j->id > e.journal->id && need_reaction_is(*j, "0")) return false;
      return true;
  }
  return false;
}

}  // namespace

std::string_view kind_name(ReasonKind kind) {
  switch (kind) {
    case ReasonKind::assigned: return "assigned";
    case ReasonKind::mentioned: return "mentioned";
    case ReasonKind::commented: return "commented";
    case ReasonKind::resolved: return "resolved";
    case ReasonKind::needs_reaction: return "needsReaction";
    case ReasonKind::entered_status: return "enteredStatus";
  }
  return "";
}

json::Value Reason::to_json() const {
  json::Value v = json::Value::object();
  v["kind"] = std::string(kind_name(kind));
  v["actor"] = actor;
  v["actorId"] = actor_id;
  v["at"] = at;
  v["text"] = text;
  return v;
}

json::Value reason_json(const std::optional<Reason>& reason) {
  return reason ? reason->to_json() : json::Value(nullptr);
}

std::optional<std::uint64_t> effective_resolved(const model::Lookups& lookups) {
  if (lookups.resolved_override) return lookups.resolved_override;
  if (lookups.resolved_status_id) return lookups.resolved_status_id;
  return lookups.learned_resolved_status_id;
}

std::optional<Reason> needs_you(const model::Issue& issue, const Context& c) {
  const Id me = c.me.id;
  std::vector<const model::Journal*> journals;
  journals.reserve(issue.journals.size());
  for (const model::Journal& j : issue.journals) journals.push_back(&j);
  std::stable_sort(journals.begin(), journals.end(), [](auto* a, auto* b) { return a->id < b->id; });

  std::optional<Event> candidate;
  if (issue.author.id != me && initial_assignee(issue, journals) == me)
    candidate = Event{ReasonKind::assigned, issue.author.name, issue.author.id, issue.created_on, nullptr, {}};

  std::optional<Id> my_last;
  for (const model::Journal* j : journals) {
    if (j->user.id == me) {
      my_last = j->id;
      continue;
    }
    if (auto e = event_of(*j, issue, c)) candidate = std::move(e);
  }
  if (!candidate) return std::nullopt;

  // My later answer clears it; an earlier event does not come back.
  if (my_last && (!candidate->journal || *my_last > candidate->journal->id)) return std::nullopt;

  if (candidate->kind == ReasonKind::mentioned && answered_by_co_mentioned(*candidate, journals, me, c.lookups))
    return std::nullopt;
  if ((candidate->kind == ReasonKind::mentioned || candidate->kind == ReasonKind::commented) &&
      reacted_since(*candidate, journals, me))
    return std::nullopt;
  if (!still_holds(*candidate, issue, journals, me)) return std::nullopt;

  std::string status = "a watched status";
  if (candidate->status)
    if (auto it = c.lookups.statuses.find(*candidate->status); it != c.lookups.statuses.end()) status = it->second;
  Reason r{candidate->kind, std::move(candidate->actor), candidate->actor_id, std::move(candidate->at), {}};
  r.text = reason_text(r.kind, r.actor, status, false);
  return r;
}

std::string reason_text(ReasonKind kind, std::string_view actor, std::string_view status, bool polish) {
  switch (kind) {
    case ReasonKind::assigned:
      return polish ? fmt::format("Przypisanie do Ciebie: {}", actor) : fmt::format("{} assigned it to you", actor);
    case ReasonKind::mentioned:
      return polish ? fmt::format("Wzmianka o Tobie: {}", actor) : fmt::format("{} mentioned you", actor);
    case ReasonKind::commented:
      return polish ? fmt::format("Komentarz: {}", actor) : fmt::format("{} commented", actor);
    case ReasonKind::resolved:
      return polish ? fmt::format("Rozwiązanie: {}, potwierdź lub otwórz ponownie", actor)
                    : fmt::format("{} resolved it, confirm or reopen", actor);
    case ReasonKind::needs_reaction:
      return polish ? "Czeka na Twoją reakcję" : "Needs your reaction";
    case ReasonKind::entered_status:
      return polish ? fmt::format("Nowy status: {}", status) : fmt::format("Entered {}", status);
  }
  return {};
}

bool in_progress(const model::Issue& issue, const model::Lookups& lookups) {
  const Id status = issue.status.id;
  if (!lookups.closed_status_ids || lookups.closed_status_ids->contains(status)) return false;
  std::optional<Id> initial = lookups.initial_status_id;
  if (lookups.tracker_initial)
    if (auto it = lookups.tracker_initial->find(issue.tracker.id); it != lookups.tracker_initial->end())
      initial = it->second;
  if (initial == status) return false;
  return effective_resolved(lookups) != status;
}

}  // namespace qv_core::classify
