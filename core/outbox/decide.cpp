// The outbox's decision for one step of an entry. First rule that applies:
//
// | #  | step   | when                                                                 | answer                       |
// |----|--------|----------------------------------------------------------------------|------------------------------|
// | P1 | both   | the point names no journal: a mark names the ticket before its       | the point moves there        |
// |    |        | request (the check passed then); the hours' mark the ticket before   |                              |
// |    |        | them                                                                 |                              |
// | P2 | both   | unmarked, the point is "updated_on" alone and the ticket's differs   | hold: changed                |
// | P3 | both   | otherwise without a journal                                          | the point is this read       |
// | C1 | change | marked: its comment and every field are in the user's journals       | done                         |
// |    |        | above the mark (uploads as attachments)                              |                              |
// | C2 | change | marked and the server took the request (its journal is there: the    | cut to the fields the ticket |
// |    |        | comment, or one that sets its fields; or it answered 2xx, "taken"):  | shows otherwise; none: done; |
// |    |        | a field not set as sent and not shown so was answered without        | then C4, else hold: kept     |
// |    |        | applying                                                             |                              |
// | C3 | change | marked, nothing of it there, and it may still land                   | look again                   |
// | C4 | change | anyone else's journal above the point                                | hold: changed                |
// | C5 | change | otherwise                                                            | send what the server lacks   |
// | H1 | hours  | a blind mark (the server would not list logged time) whose request   | hold: unreadable, mark gone  |
// |    |        | may have landed; or a mark whose look-up the server refuses          |                              |
// | H2 | hours  | marked: an entry of these hours above the mark                       | done                         |
// | H3 | hours  | marked, not there, and it may still land                             | look again                   |
// | H4 | hours  | anyone else's journal above the point (the hours' own mark's journal | hold: changed                |
// |    |        | where the point is the next read)                                    |                              |
// | H5 | hours  | otherwise                                                            | send, marked with the user's |
// |    |        |                                                                      | highest entry and the ticket |
//
// The user's own journals are never someone else's change, whatever they
// carry: the request's own, an earlier entry's, the user's elsewhere. A found
// comment or a 2xx means the server has answered that request: nothing more
// of it can land, so the mark is over.
#include "outbox/decide.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "outbox/outbox_views.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::outbox {

namespace {

// How far the server's clock may lag behind this one, for marks that name no id.
constexpr std::chrono::seconds k_clock_margin{600};

// The attribute name a journal detail gives a field of the update's body.
std::string_view detail_name(std::string_view body_key) {
  if (body_key == "parent_issue_id") return "parent_id";
  return body_key;
}

// A detail's value against the value sent: numbers by value, a cleared field
// as no value or an empty one.
bool same_value(const std::optional<std::string>& detail, const json::Value& sent) {
  const std::string have = detail.value_or("");
  if (sent.is_string()) return have == sent.get_ref<const std::string&>();
  if (sent.is_number()) {
    double value = 0;
    const auto [end, ec] = std::from_chars(have.data(), have.data() + have.size(), value);
    return ec == std::errc() && end == have.data() + have.size() && value == sent.get<double>();
  }
  return sent.is_null() && have.empty();
}

// Whether the journal sets this field of the body to the value sent.
bool sets(const model::Journal& j, std::string_view key, const json::Value& value) {
  const std::string_view name = detail_name(key);
  return std::ranges::any_of(j.details, [&](const model::Detail& d) {
    return d.property == "attr" && d.name == name && same_value(d.new_value, value);
  });
}

// Whether the journal sets this field of the body to another value (a
// workflow that answers one status with another).
bool sets_otherwise(const model::Journal& j, std::string_view key, const json::Value& value) {
  const std::string_view name = detail_name(key);
  return std::ranges::any_of(j.details, [&](const model::Detail& d) {
    return d.property == "attr" && d.name == name && !same_value(d.new_value, value);
  });
}

// The body's fields that journals show, without the comment and the uploads.
std::vector<std::pair<std::string, json::Value>> shown_fields(const model::IssueChange& change) {
  std::vector<std::pair<std::string, json::Value>> out;
  const json::Value body = change.to_body();
  for (const auto& [key, value] : body.items()) {
    if (key == "notes" || key == "uploads") continue;
    out.emplace_back(key, value);
  }
  return out;
}

std::size_t attachments(const model::Journal& j) {
  return static_cast<std::size_t>(
      std::ranges::count_if(j.details, [](const model::Detail& d) { return d.property == "attachment"; }));
}

// The ticket's value of a field of the update's body, as a journal detail
// would give it; none for a field the ticket does not show.
std::optional<std::string> shown_value(const model::Issue& issue, std::string_view body_key) {
  const auto id = [](std::uint64_t v) { return std::to_string(v); };
  const auto number = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : std::string(); };
  if (body_key == "subject") return issue.subject;
  if (body_key == "status_id") return id(issue.status.id);
  if (body_key == "project_id") return id(issue.project.id);
  if (body_key == "priority_id") return id(issue.priority.id);
  if (body_key == "author_id") return id(issue.author.id);
  if (body_key == "assigned_to_id") return issue.assigned_to ? id(issue.assigned_to->id) : std::string();
  if (body_key == "easy_sprint_id") return issue.easy_sprint ? id(issue.easy_sprint->id) : std::string();
  if (body_key == "easy_story_points") return number(issue.easy_story_points);
  if (body_key == "parent_issue_id") return issue.parent ? id(issue.parent->id) : std::string();
  if (body_key == "due_date") return issue.due_date.value_or("");
  if (body_key == "estimated_hours") return number(issue.estimated_hours);
  return std::nullopt;
}

// The change with only the fields named left (the comment and uploads gone).
model::IssueChange only_fields(const model::IssueChange& change, const std::vector<std::string>& keys) {
  json::Value left = qv_client::without_comment(change).to_json();
  for (const auto& [key, _] : shown_fields(change)) {
    if (std::ranges::find(keys, key) == keys.end()) left.erase(key);
  }
  // the stored form of a change's own fields always reads back
  return model::IssueChange::from_json(left).value_or(qv_client::without_comment(change));
}

// The user's journals that a marked request of the change may have made.
std::vector<const model::Journal*> mine_since(const Read& read, const Sending& mark) {
  std::vector<const model::Journal*> out;
  for (const auto& j : read.ticket.journals) {
    if (j.user.id != read.me) continue;
    if (mark.step == Step::change && mark.after) {
      if (j.id > *mark.after) out.push_back(&j);
      continue;
    }
    // a mark of an older version names no journal, and one of the hours left
    // over a change went after it: its time is all there is
    const auto created = dates::parse_instant(j.created_on);
    if (created && *created >= mark.since - k_clock_margin) out.push_back(&j);
  }
  return out;
}

// Anyone else's journal above the point.
bool others_above(const Read& read, Id point) {
  return std::ranges::any_of(read.ticket.journals,
                             [&](const model::Journal& j) { return j.id > point && j.user.id != read.me; });
}

Decision hold(Decision d, Held why, bool keep_mark = true) {
  d.then = Then::hold;
  d.held = std::move(why);
  if (!keep_mark) d.mark.reset();
  return d;
}

// P1-P3: the point this read leaves; a hold when the "updated_on" the user
// saw is not the ticket's any more.
std::optional<Decision> settle_point(Decision& d, const Read& read, const std::optional<Sending>& mark) {
  if (d.point.journal) return std::nullopt;
  if (mark && mark->step == Step::change && mark->after) {
    d.point = Point{mark->after, std::nullopt};
    return std::nullopt;
  }
  if (mark && mark->step == Step::hours && mark->journal) {
    d.point = Point{mark->journal, std::nullopt};
    return std::nullopt;
  }
  if (!mark && d.point.updated && *d.point.updated != read.ticket.updated_on) return hold(d, Changed{});
  d.point = Point{qv_client::last_journal(read.ticket), std::nullopt};
  return std::nullopt;
}

}  // namespace

bool hours_under(const std::vector<Logged>& logged, double hours, const Sending& mark) {
  return std::ranges::any_of(logged, [&](const Logged& e) {
    if (std::abs(e.hours - hours) > 0.005) return false;
    if (mark.after) return e.id > *mark.after;
    if (!e.created_on) return false;
    const auto created = dates::parse_instant(*e.created_on);
    return created && *created >= mark.since - k_clock_margin;
  });
}

Id highest_entry(const std::vector<Logged>& logged) {
  Id out = 0;
  for (const auto& e : logged) out = std::max(out, e.id);
  return out;
}

bool over(const Sending& mark, dates::Nanos now, std::chrono::milliseconds resend_after) {
  return mark.answered || now >= mark.since + resend_after;
}

Sending stamped(Sending mark, dates::Nanos now) {
  mark.lost = mark.lost || !mark.answered;
  mark.answered = false;
  mark.since = now;
  return mark;
}

bool needs_user(const Waiting& entry, Step step, const model::Issue& ticket) {
  const auto& mark = entry.sending;
  if (mark && (step == Step::change || mark->step == Step::hours)) return true;
  if (!entry.point.journal) return false;
  return std::ranges::any_of(ticket.journals, [&](const model::Journal& j) { return j.id > *entry.point.journal; });
}

Refused kept_fields(const model::IssueChange& change) {
  Refused why{"not changed by the server"};
  for (auto& part : parts(change, {})) why.kept.push_back(std::move(part.field));
  for (std::size_t i = 0; i < why.kept.size(); ++i) why.message += (i > 0 ? ", " : ": ") + why.kept[i];
  return why;
}

Decision decide_change(const Waiting& entry, const Read& read, std::chrono::milliseconds resend_after,
                       bool answered) {
  Decision d;
  d.point = entry.point;
  // a change mark, or one of the hours' left over a change by an older version
  const std::optional<Sending>& mark = entry.sending;
  d.mark = mark;
  if (auto held = settle_point(d, read, mark)) return *held;
  const Id point = *d.point.journal;
  if (!entry.change) {
    // a change mark left without its change: what it names went with the progress
    d.then = Then::done;
    return d;
  }
  const model::IssueChange& change = *entry.change;
  const std::string note = change.notes ? qv_client::plain_note(*change.notes) : std::string();
  const auto fields = shown_fields(change);

  if (mark) {
    const auto mine = mine_since(read, *mark);
    const bool comment = !note.empty() && std::ranges::any_of(mine, [&](const auto* j) {
                           return qv_client::same_note(*j, note);
                         });
    std::size_t files = 0;
    for (const auto* j : mine) files += attachments(*j);
    std::vector<std::string> unset;
    for (const auto& [key, value] : fields) {
      if (std::ranges::none_of(mine, [&](const auto* j) { return sets(*j, key, value); })) unset.push_back(key);
    }
    // C1
    if ((note.empty() || comment) && unset.empty() && files >= change.uploads.size()) {
      d.then = Then::done;
      d.comment_landed = comment;
      return d;
    }
    // C2: one update writes one journal, so the fields it did not set as sent
    // are what the server answered without applying (or set otherwise, as a
    // workflow that answers one status with another)
    const bool touched = std::ranges::any_of(mine, [&](const auto* j) {
      return std::ranges::any_of(fields, [&](const auto& f) {
        return sets(*j, f.first, f.second) || sets_otherwise(*j, f.first, f.second);
      });
    });
    const bool took = answered || mark->taken || comment || (note.empty() && touched);
    if (took) {
      d.taken = true;
      // nothing more of that request can land
      d.mark->answered = true;
      std::vector<std::string> kept;
      for (const auto& key : unset) {
        const auto shown = shown_value(read.ticket, key);
        const auto sent = std::ranges::find_if(fields, [&](const auto& f) { return f.first == key; });
        if (shown && !same_value(shown, sent->second)) kept.push_back(key);
      }
      d.comment_landed = comment || (answered && !note.empty());
      d.left = only_fields(change, kept);
      if (kept.empty()) {
        d.then = Then::done;
        return d;
      }
      // a colleague's change since is the better reason to tell
      if (others_above(read, point)) return hold(d, Changed{});
      return hold(d, kept_fields(*d.left));
    }
    // C3
    if (!over(*mark, read.now, resend_after)) {
      d.then = Then::look_again;
      return d;
    }
    // C4
    if (others_above(read, point)) return hold(d, Changed{});
    // C5: the same request again, under its mark
    d.then = Then::send;
    d.change = change;
    d.mark = stamped(*mark, read.now);
    return d;
  }

  if (others_above(read, point)) return hold(d, Changed{});
  d.then = Then::send;
  d.change = change;
  d.mark = Sending{Step::change, read.now, qv_client::last_journal(read.ticket)};
  d.mark->updated = read.ticket.updated_on;
  d.new_mark = true;
  return d;
}

Decision decide_hours(const Waiting& entry, const Read& read, std::chrono::milliseconds resend_after) {
  Decision d;
  d.point = entry.point;
  const std::optional<Sending> mark =
      entry.sending && entry.sending->step == Step::hours ? entry.sending : std::nullopt;
  d.mark = mark;
  if (auto held = settle_point(d, read, mark)) return *held;
  const Id point = *d.point.journal;
  // the hours follow a change that went without a check of their own: a point
  // the next read sets is not kept, the mark's journal stands for it
  d.point = entry.point;
  const double hours = entry.hours.value_or(0);

  if (mark) {
    // H1: what may have been logged cannot be seen; the mark goes, so only
    // the user's word sends them again
    if (mark->blind && !mark->answered) return hold(d, Unsure{true}, false);
    if (!mark->blind) {
      if (!read.logged) return hold(d, Unsure{true}, false);
      // H2
      if (hours_under(*read.logged, hours, *mark)) {
        d.then = Then::done;
        return d;
      }
      // H3
      if (!over(*mark, read.now, resend_after)) {
        d.then = Then::look_again;
        return d;
      }
    }
    // H4
    if (others_above(read, point)) return hold(d, Changed{});
    // H5, under the mark
    d.then = Then::send;
    d.mark = stamped(*mark, read.now);
    return d;
  }

  if (others_above(read, point)) return hold(d, Changed{});
  d.then = Then::send;
  Sending first{Step::hours, read.now, std::nullopt, qv_client::last_journal(read.ticket)};
  if (read.logged) first.after = highest_entry(*read.logged);
  first.blind = !first.after;
  d.mark = first;
  d.new_mark = true;
  return d;
}

}  // namespace qv_core::outbox
