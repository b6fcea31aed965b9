/*
 * Turns waiting outbox entries into display rows and then into JSON. Each entry becomes one view:
 * its change is flattened into label and text pairs, with ids replaced by names from the lookups
 * the caller passes in. The hours, the hold and the queued time are carried along beside them.
 * Nothing here reads or writes the outbox file, so a row is only as fresh as the entries handed
 * in.
 */
#include "outbox/outbox_views.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv_core::outbox {

namespace {

using model::IdNames;

std::string id_form(Id id) { return "#" + std::to_string(id); }

// An id the lookups lack still gets a readable text: 42 without a name gives "#42".
std::string named(const IdNames& names, Id id) {
  const auto it = names.find(id);
  return it != names.end() ? it->second : id_form(id);
}

std::string date_text(const dates::Date& d) { return dates::format_date(d); }

// A field that can be cleared: "" when cleared, else the value's text.
template <class T, class F>
void add_clearable(std::vector<Part>& out, std::string_view label, const model::ThreeState<T>& field, F&& text) {
  // The outer level says whether the change touches the field at all, the inner one whether it has
  // a value. An untouched field gives no part, so an empty value here means cleared.
  if (!field) return;
  out.push_back({std::string(label), *field ? text(**field) : std::string()});
}

template <class T, class F>
void add(std::vector<Part>& out, std::string_view label, const std::optional<T>& field, F&& text) {
  if (field) out.push_back({std::string(label), text(*field)});
}

}  // namespace

// Whole numbers lose their decimals (3.0 gives "3", 2.5 stays "2.5"). Those outside the 64-bit
// range are clamped to its ends, since casting them would be undefined.
std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == std::trunc(value)) {
    // 2^63 is the first double past the range; everything below it converts exactly
    constexpr double k_limit = 9223372036854775808.0;
    if (value >= k_limit) return std::to_string(std::numeric_limits<std::int64_t>::max());
    // Strictly less, unlike the check above: -2^63 itself fits the type.
    if (value < -k_limit) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // fixed notation with the fewest digits that read back as the same double
  char buf[512];
  // Even the smallest doubles need fewer than 350 characters in fixed notation, so the buffer
  // suffices and the error code is not looked at.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

json::Value Part::to_json() const {
  json::Value out = json::Value::object();
  out["field"] = field;
  out["value"] = value;
  return out;
}

json::Value View::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["issueId"] = issue_id;
  out["subject"] = subject;
  out["text"] = text;
  json::Value list = json::Value::array();
  for (const Part& p : parts) list.push_back(p.to_json());
  out["parts"] = std::move(list);
  // Missing hours or hold are written as null, while "commentSent" appears only when true.
  out["hours"] = hours ? json::Value(*hours) : json::Value(nullptr);
  out["held"] = held ? held_to_json(*held) : json::Value(nullptr);
  out["queuedAt"] = dates::format_instant(dates::Instant(queued_at));
  if (comment_sent) out["commentSent"] = true;
  return out;
}

// The parts follow the order of these calls, not the order of editing. The note is left out, as
// `views` handles it through the entry's text.
std::vector<Part> parts(const model::IssueChange& c, const model::Lookups& l) {
  std::vector<Part> out;
  add(out, "subject", c.subject, [](const std::string& s) { return s; });
  add(out, "status", c.status_id, [&](Id id) { return named(l.statuses, id); });
  add_clearable(out, "assignee", c.assigned_to_id, [&](Id id) { return named(l.users, id); });
  add(out, "priority", c.priority_id, [&](Id id) { return named(l.priorities, id); });
  add(out, "author", c.author_id, [&](Id id) { return named(l.users, id); });
  add_clearable(out, "sprint", c.easy_sprint_id, [&](Id id) { return named(l.sprints, id); });
  add_clearable(out, "storyPoints", c.easy_story_points, number_text);
  add_clearable(out, "parent", c.parent_issue_id, id_form);
  add_clearable(out, "due", c.due_date, date_text);
  add_clearable(out, "estimate", c.estimated_hours, number_text);
  return out;
}

// Takes the entries by value because it moves strings and holds out of them; the rows keep their
// order.
std::vector<View> views(std::vector<Waiting> entries, const model::Lookups& lookups) {
  std::vector<View> out;
  out.reserve(entries.size());
  for (Waiting& w : entries) {
    View v;
    v.id = w.id;
    v.issue_id = w.issue_id;
    v.subject = std::move(w.subject);
    if (w.change) v.parts = parts(*w.change, lookups);
    // the sender drops the note from the change once it is on the server, and keeps the text
    if (w.change && w.change->notes) {
      v.text = std::move(w.text);
    } else {
      // The text itself stays out of the row here; an entry that has none is not marked as sent.
      v.comment_sent = !w.text.empty();
    }
    v.hours = w.hours;
    v.held = std::move(w.held);
    v.queued_at = w.queued_at;
    out.push_back(std::move(v));
  }
  return out;
}

json::Value views_json(const std::vector<View>& views) {
  json::Value out = json::Value::array();
  for (const View& v : views) out.push_back(v.to_json());
  return out;
}

}  // namespace qv_core::outbox
