/*
 * Converts tickets and the records inside them to JSON and back, and derives a few facts from a
 * loaded ticket. read_issue and write_issue are the text-level entry points; they lead to
 * Issue::from_json and Issue::to_json, and each nested record has its own pair of the same kind.
 * On reading, a field is required, defaulted or optional, and the writers follow that choice so
 * that an absent value reads back as absent. Times stay as text and are parsed only when journals
 * are compared.
 */
#include "model/model.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "base/text.hpp"

namespace qv_core::model {

namespace {

// Works for any record with a to_json method. An empty vector gives an empty array, not null, so
// callers must decide on null or a left-out key themselves.
template <class T>
Value list(const std::vector<T>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

}  // namespace

Value optional_named(const std::optional<Named>& n) { return n ? n->to_json() : Value(nullptr); }
Value optional_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
// JSON cannot hold infinity or NaN, so these become null.
Value number(double d) { return std::isfinite(d) ? Value(d) : Value(nullptr); }
// This and child_list give other source files access to the file-local `list` for these two
// element types.
Value named_list(const std::vector<Named>& items) { return list(items); }
Value child_list(const std::vector<Child>& items) { return list(items); }

// Only the id is needed to accept the record; a missing name becomes "", so code that shows or
// stores names has to expect an empty one.
std::expected<Named, Error> Named::from_json(const Value& v) {
  json::Reader r(v, "struct Named");
  Named n;
  n.id = r.required<std::uint64_t>("id");
  n.name = r.defaulted<std::string>("name");
  return r.done(std::move(n));
}

Value Named::to_json() const {
  Value out = Value::object();
  out["id"] = id;
  out["name"] = name;
  return out;
}

std::expected<Sprint, Error> Sprint::from_json(const Value& v) {
  json::Reader r(v, "struct Sprint");
  Sprint s;
  s.id = r.required<std::uint64_t>("id");
  s.name = r.defaulted<std::string>("name");
  // Kept as the text that was sent; nothing here checks that it is a date.
  s.due_date = r.optional<std::string>("due_date");
  return r.done(std::move(s));
}

Value Sprint::to_json() const {
  Value out = Value::object();
  out["id"] = id;
  out["name"] = name;
  out["due_date"] = optional_text(due_date);
  return out;
}

std::expected<Detail, Error> Detail::from_json(const Value& v) {
  json::Reader r(v, "struct Detail");
  Detail d;
  d.property = r.required<std::string>("property");
  d.name = r.required<std::string>("name");
  // Either side may be absent, which keeps "no value" distinct from an empty text on both reading
  // and writing.
  d.old_value = r.optional<std::string>("old_value");
  d.new_value = r.optional<std::string>("new_value");
  return r.done(std::move(d));
}

Value Detail::to_json() const {
  Value out = Value::object();
  out["property"] = property;
  out["name"] = name;
  out["old_value"] = optional_text(old_value);
  out["new_value"] = optional_text(new_value);
  return out;
}

std::expected<Journal, Error> Journal::from_json(const Value& v) {
  json::Reader r(v, "struct Journal");
  Journal j;
  j.id = r.required<std::uint64_t>("id");
  j.user = r.required<Named>("user");
  j.notes = r.optional<std::string>("notes");
  j.source = r.optional<std::string>("source");
  j.private_notes = r.defaulted<bool>("private_notes", false);
  // Required as text but not parsed here, so a journal with an odd time still loads;
  // changed_by_others ranks it below those with a readable time.
  j.created_on = r.required<std::string>("created_on");
  j.updated_on = r.optional<std::string>("updated_on");
  j.updated_by = r.optional<Named>("updated_by");
  j.details = r.defaulted<std::vector<Detail>>("details");
  j.reacted_by = r.defaulted<std::vector<std::uint64_t>>("reacted_by");
  return r.done(std::move(j));
}

Value Journal::to_json() const {
  Value out = Value::object();
  out["id"] = id;
  out["user"] = user.to_json();
  out["notes"] = optional_text(notes);
  // An unset source is left out rather than written as null, unlike notes or updated_on; it reads
  // back as absent either way.
  if (source) out["source"] = *source;
  out["private_notes"] = private_notes;
  out["created_on"] = created_on;
  out["updated_on"] = optional_text(updated_on);
  out["updated_by"] = optional_named(updated_by);
  out["details"] = list(details);
  // An empty list is left out, and reading defaults the missing key to an empty list, so the round
  // trip keeps the value.
  if (!reacted_by.empty()) out["reacted_by"] = reacted_by;
  return out;
}

std::expected<Attachment, Error> Attachment::from_json(const Value& v) {
  json::Reader r(v, "struct Attachment");
  Attachment a;
  a.id = r.required<std::uint64_t>("id");
  a.filename = r.required<std::string>("filename");
  // A missing size becomes 0, so 0 can mean an empty file as well as an unknown size.
  a.filesize = r.defaulted<std::uint64_t>("filesize", 0);
  a.content_type = r.optional<std::string>("content_type");
  a.content_url = r.optional<std::string>("content_url");
  a.thumbnail_url = r.optional<std::string>("thumbnail_url");
  a.author = r.optional<Named>("author");
  a.created_on = r.defaulted<std::string>("created_on");
  return r.done(std::move(a));
}

Value Attachment::to_json() const {
  Value out = Value::object();
  out["id"] = id;
  out["filename"] = filename;
  out["filesize"] = filesize;
  out["content_type"] = optional_text(content_type);
  out["content_url"] = optional_text(content_url);
  out["thumbnail_url"] = optional_text(thumbnail_url);
  out["author"] = optional_named(author);
  out["created_on"] = created_on;
  return out;
}

// Only the id and subject are kept; other keys of a child, such as nested children, are not
// carried over when the ticket is written again.
std::expected<Child, Error> Child::from_json(const Value& v) {
  json::Reader r(v, "struct Child");
  Child c;
  c.id = r.required<std::uint64_t>("id");
  c.subject = r.required<std::string>("subject");
  return r.done(std::move(c));
}

Value Child::to_json() const {
  Value out = Value::object();
  out["id"] = id;
  out["subject"] = subject;
  return out;
}

std::expected<Relation, Error> Relation::from_json(const Value& v) {
  json::Reader r(v, "struct Relation");
  Relation rel;
  // Both ends are required and written under their own keys, so the direction of the relation
  // survives a round trip.
  rel.issue_id = r.required<std::uint64_t>("issue_id");
  rel.issue_to_id = r.required<std::uint64_t>("issue_to_id");
  rel.relation_type = r.required<std::string>("relation_type");
  return r.done(std::move(rel));
}

Value Relation::to_json() const {
  Value out = Value::object();
  out["issue_id"] = issue_id;
  out["issue_to_id"] = issue_to_id;
  out["relation_type"] = relation_type;
  return out;
}

// Accepts hours as a number or as text: 2.5 and " 2.5 " both give 2.5. Null, "abc" and other types
// give an absent value instead of an error. The sign is not checked, so a caller that needs
// positive hours must test for it.
std::optional<double> lenient_hours(const Value& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) {
    const auto parsed = text::parse_double(text::trim(v.get_ref<const std::string&>()));
    // Text can also spell a value that is not finite, so the parsed number gets the same test as a
    // JSON number.
    if (parsed && std::isfinite(*parsed)) return parsed;
  }
  return std::nullopt;
}

std::expected<Issue, Error> Issue::from_json(const Value& v) {
  json::Reader r(v, "struct Issue");
  Issue i;
  i.id = r.required<std::uint64_t>("id");
  i.project = r.required<Named>("project");
  i.tracker = r.required<Named>("tracker");
  i.status = r.required<Named>("status");
  i.priority = r.required<Named>("priority");
  i.author = r.required<Named>("author");
  i.assigned_to = r.optional<Named>("assigned_to");
  i.subject = r.required<std::string>("subject");
  i.description = r.optional<std::string>("description");
  i.description_source = r.optional<std::string>("description_source");
  i.due_date = r.optional<std::string>("due_date");
  i.created_on = r.required<std::string>("created_on");
  i.updated_on = r.required<std::string>("updated_on");
  i.closed_on = r.optional<std::string>("closed_on");
  i.journals = r.defaulted<std::vector<Journal>>("journals");
  // Optional keeps "list not sent" apart from "sent but empty", and relations and children below
  // do the same. Journals are defaulted, so for them the two cases look alike.
  i.attachments = r.optional<std::vector<Attachment>>("attachments");
  i.easy_sprint = r.optional<Sprint>("easy_sprint");
  i.easy_story_points = r.optional<double>("easy_story_points");
  i.parent = r.optional<Named>("parent");
  // Goes around the typed readers so that unusable hours leave the field empty and the ticket
  // still loads. Story points above are read as a plain double without this leniency.
  if (const Value* hours = r.find("estimated_hours")) i.estimated_hours = lenient_hours(*hours);
  i.relations = r.optional<std::vector<Relation>>("relations");
  i.children = r.optional<std::vector<Child>>("children");
  return r.done(std::move(i));
}

Value Issue::to_json() const {
  Value out = Value::object();
  out["id"] = id;
  out["project"] = project.to_json();
  out["tracker"] = tracker.to_json();
  out["status"] = status.to_json();
  out["priority"] = priority.to_json();
  out["author"] = author.to_json();
  out["assigned_to"] = optional_named(assigned_to);
  out["subject"] = subject;
  out["description"] = optional_text(description);
  if (description_source) out["description_source"] = *description_source;
  out["due_date"] = optional_text(due_date);
  out["created_on"] = created_on;
  out["updated_on"] = updated_on;
  if (closed_on) out["closed_on"] = *closed_on;
  out["journals"] = list(journals);
  // Absent attachments are written as null, while absent relations and children are left out
  // below; a present but empty list is written as [] in all three.
  out["attachments"] = attachments ? list(*attachments) : Value(nullptr);
  if (easy_sprint) out["easy_sprint"] = easy_sprint->to_json();
  if (easy_story_points) out["easy_story_points"] = number(*easy_story_points);
  if (parent) out["parent"] = parent->to_json();
  if (estimated_hours) out["estimated_hours"] = number(*estimated_hours);
  if (relations) out["relations"] = list(*relations);
  if (children) out["children"] = list(*children);
  return out;
}

namespace {

// Journal time for ordering; an unparsable text ranks below every parsed one.
std::optional<dates::Instant> journal_time(const Journal& j) { return dates::parse_instant(j.created_on); }

}  // namespace

// Gives the time of the newest change that is not by `me`. With journals at 09:00 by user 3 and
// 10:00 by user 7, user 7 gets 09:00 and anyone else 10:00. The result refers to a text inside
// this ticket, so it must not outlive the ticket or a change of its journals.
const std::string& Issue::changed_by_others(std::optional<std::uint64_t> me) const {
  if (journals.empty()) return updated_on;
  // Newest of the journals that pass `keep`; `>=` lets the later of equals win.
  const auto newest = [&](auto keep) {
    const Journal* best = nullptr;
    std::optional<dates::Instant> best_time;
    for (const auto& j : journals) {
      if (!keep(j)) continue;
      auto t = journal_time(j);
      // Comparing the optionals ranks an empty time below any parsed one, so an unreadable time
      // can win only while no readable one has been seen.
      if (!best || t >= best_time) {
        best = &j;
        best_time = t;
      }
    }
    return best;
  };
  const Journal* last = newest([](const Journal&) { return true; });
  // `last` is not null here because the empty list returned earlier and the filter accepts every
  // journal. Without a known user the newest journal counts, whoever wrote it.
  if (!me || last->user.id != *me) return last->created_on;
  const Journal* other = newest([&](const Journal& j) { return j.user.id != *me; });
  // When all journals are by `me`, the creation time of the ticket is used, not updated_on, which
  // could reflect the user's own change.
  return other ? other->created_on : created_on;
}

// Scans the whole list, so the journals need no particular order. A ticket without journals gives
// 0.
std::uint64_t max_journal(const Issue& issue) {
  std::uint64_t out = 0;
  for (const auto& j : issue.journals) out = std::max(out, j.id);
  return out;
}

// Moves a leading tag to the end: "[UI] Fix menu" becomes "Fix menu [UI]". Only the first tag
// moves, so "[A][B] text" becomes "[B] text [A]". A subject without a closing bracket is returned
// unchanged.
std::string tag_last(std::string_view subject) {
  if (!subject.starts_with('[')) return std::string(subject);
  const auto close = subject.find(']', 1);
  if (close == std::string_view::npos) return std::string(subject);
  const std::string_view tag = subject.substr(1, close - 1);
  const std::string_view rest = text::trim_start(subject.substr(close + 1));
  // A subject that is nothing but a tag stays as it is; otherwise "[UI]" would turn into " [UI]"
  // with a stray space in front.
  if (rest.empty()) return std::string(subject);
  return fmt::format("{} [{}]", rest, tag);
}

std::expected<Issue, Error> read_issue(std::string_view text) { return json::read_text<Issue>(text); }

std::string write_issue(const Issue& issue) { return json::dump(issue.to_json()); }

}  // namespace qv_core::model
