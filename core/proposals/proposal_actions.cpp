// The fifteen kinds of a proposal's action: their keys, how they are read
// from the proposal's other keys and how they are written back.
#include <array>

#include <fmt/format.h>

#include "proposals/proposal_fields.hpp"
#include "proposals/proposals.hpp"

namespace qv_core::proposals {

namespace {

using detail::Key;

// The position of a name is its index everywhere: in the alternatives of Action's variant, in the
// cases of read_kind and in a "kind" given as a number. "handOff" is 3 in all of them. Reordering
// or inserting here without changing the others would pair names with the wrong type, and would
// change what numeric kinds mean.
constexpr std::array<std::string_view, 15> k_kinds = {
    "logTime", "estimate", "points",   "handOff", "comment", "nudge",          "reminder", "note",
    "freeNote", "quiet",   "newIssue", "set",     "roadmap", "readAttachment", "relation"};
// Positions equal the numeric values of the enum behind Set's `field`: `named` casts an index to
// the enum and `write` casts it back, so "priority" must stay at 2 as long as its enumerator is 2.
constexpr std::array<std::string_view, 5> k_fields = {"due", "sprint", "priority", "parent", "status"};
// Tied to the enum of Relation's `relation` in the same way.
constexpr std::array<std::string_view, 3> k_links = {"relates", "blocks", "blockedBy"};
// Tied to the enum of Edit's `field` in the same way.
constexpr std::array<std::string_view, 5> k_row_fields = {"title", "info", "ac", "pm", "pmBackup"};
// The order must match both RoadmapChange's variant and the switch in its from_json; a numeric
// "kind" of 1 means "reorder".
constexpr std::array<std::string_view, 5> k_changes = {"move", "reorder", "link", "add", "edit"};

// Builds a reader that stores an enum by the position of its name: "blockedBy" in k_links gives 2,
// which is cast to E. The reader holds references to the slot and to the table, so both must
// outlive it; the tables here are constants of the file. On failure the slot keeps its value.
template <class E, std::size_t N>
detail::Read named(E& slot, const std::array<std::string_view, N>& names, std::string_view what) {
  return [&slot, &names, what](const json::Value& v) -> std::optional<json::Error> {
    auto index = detail::name_index(v, names, what);
    if (!index) return index.error();
    slot = static_cast<E>(*index);
    return std::nullopt;
  };
}

// These overloads turn an empty optional into an explicit null, so the key is written either way.
// The optional readers take null as empty, so the value survives a round trip.
json::Value or_null(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value or_null(const std::optional<Id>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value or_null(const std::optional<json::Value>& v) { return v ? *v : json::Value(nullptr); }

// One reader per kind, in the order of `k_kinds`.
std::expected<Action, json::Error> read_kind(std::size_t index, const json::Value& rest) {
  using A = Action;
  using namespace detail;
  // Each case with keys follows one pattern: declare the struct, bind a reader to each field, let
  // `walk` fill the fields, then wrap the result. The struct comes before the table because the
  // readers hold references to its fields. On an error the half-filled struct is dropped with the
  // scope.
  switch (index) {
    case 0: {
      A::LogTime a;
      // The table's order decides which missing key is reported: an empty `rest` fails with
      // "missing field `hours`". A value that does not convert is reported first, in the order of
      // `rest`.
      const std::array<Key, 3> keys = {{{"hours", true, number(a.hours)},
                                        {"spentOn", true, date(a.spent_on)},
                                        {"comment", true, text(a.comment)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 1: {
      A::Estimate a;
      // A missing "current" and a null one both leave the field empty.
      const std::array<Key, 2> keys = {{{"hours", true, number(a.hours)}, {"current", false, opt_number(a.current)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 2: {
      A::Points a;
      const std::array<Key, 2> keys = {{{"points", true, number(a.points)}, {"current", false, opt_number(a.current)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 3: {
      A::HandOff a;
      // Nothing ties "statusId" to "status", so either may come without the other.
      const std::array<Key, 5> keys = {{{"assigneeId", true, id(a.assignee_id)},
                                        {"assignee", true, text(a.assignee)},
                                        {"statusId", false, opt_id(a.status_id)},
                                        {"status", false, opt_text(a.status)},
                                        {"note", false, opt_text(a.note)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 4: {
      A::Comment a;
      const std::array<Key, 1> keys = {{{"text", true, text(a.text)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 5: {
      A::Nudge a;
      const std::array<Key, 3> keys = {
          {{"personId", true, id(a.person_id)}, {"person", true, text(a.person)}, {"text", true, text(a.text)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 6: {
      A::Reminder a;
      const std::array<Key, 1> keys = {{{"at", true, local(a.at)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 7: {
      A::Note a;
      const std::array<Key, 1> keys = {{{"text", true, text(a.text)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 8: {
      A::FreeNote a;
      const std::array<Key, 2> keys = {{{"text", true, text(a.text)}, {"at", false, opt_local(a.at)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 9:
      // `rest` is not looked at, so stray keys are ignored here just as `walk` ignores keys it
      // does not know.
      return A{A::Quiet{}};
    case 10: {
      A::NewIssue a;
      const std::array<Key, 7> keys = {{{"projectId", true, id(a.project_id)},
                                        {"project", true, text(a.project)},
                                        {"title", true, text(a.title)},
                                        {"description", true, text(a.description)},
                                        {"assigneeId", false, opt_id(a.assignee_id)},
                                        {"assignee", false, opt_text(a.assignee)},
                                        {"parent", true, boolean(a.parent)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 11: {
      A::Set a;
      // "value" and "current" take any JSON type and no check against "field" is made here. A null
      // counts as none, so "set to null" and "no value given" cannot be told apart after reading.
      const std::array<Key, 5> keys = {{{"field", true, named(a.field, k_fields, "Field")},
                                        {"value", false, any(a.value)},
                                        {"label", false, opt_text(a.label)},
                                        {"current", false, any(a.current)},
                                        {"currentLabel", false, opt_text(a.current_label)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 12: {
      A::Roadmap a;
      // "change" is read as soon as it is met, before "row" and "rowId"
      const std::array<Key, 3> keys = {{{"rowId", true, text(a.row_id)},
                                        {"row", true, text(a.row)},
                                        {"change", true, [&a](const json::Value& v) -> std::optional<json::Error> {
                                           // The nested object brings its own "kind" and is read
                                           // in full by RoadmapChange. Its error is passed up
                                           // unchanged, so a missing "team" inside the change
                                           // reads "missing field `team`" with no mention of
                                           // "change".
                                           auto c = RoadmapChange::from_json(v);
                                           if (!c) return c.error();
                                           a.change = std::move(*c);
                                           return std::nullopt;
                                         }}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 13: {
      A::ReadAttachment a;
      // The size goes through the same reader as the ids, so it has their type and accepts the
      // same numbers.
      const std::array<Key, 3> keys = {{{"attachmentId", true, id(a.attachment_id)},
                                        {"filename", true, text(a.filename)},
                                        {"filesize", true, id(a.filesize)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    case 14: {
      A::Relation a;
      const std::array<Key, 4> keys = {{{"otherId", true, id(a.other_id)},
                                        {"other", true, text(a.other)},
                                        {"relation", true, named(a.relation, k_links, "Link")},
                                        {"remove", true, boolean(a.remove)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return A{a};
    }
    default:
      break;
  }
  // from_json only passes indexes below the size of k_kinds, so this is reached only if the table
  // grows without a new case above. The 15 in the text is fixed and has to follow the table by
  // hand.
  return std::unexpected(json::Error{fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 15", index)});
}

// The change object's keys, sorted, without "kind".
json::Value change_rest(const json::Value& v) {
  // Sorting makes the reported error independent of the input's order, because `walk` stops at the
  // first value that fails. With both "to" and "from" unreadable, "from" is the one reported,
  // whichever came first.
  json::Value rest = json::Value::object();
  // by_key returns pointers into this vector, so it must be a named local that lives through the
  // loop.
  const std::vector<json::Member> members = json::members_of(v);
  for (const json::Member* m : detail::by_key(members))
    if (m->key != "kind") json::append_member(rest, m->key, m->value);
  return rest;
}

}  // namespace

// The view points into the constant table, so it stays valid after the action is gone.
std::string_view Action::kind() const { return k_kinds[value.index()]; }

// The kind is resolved first, so an unknown kind is reported before any problem in `rest`. The
// kind may be a name or an index: "estimate" and 1 both lead to case 1.
std::expected<Action, json::Error> Action::from_json(const json::Value& kind, const json::Value& rest) {
  auto index = detail::tag_index(kind, k_kinds);
  if (!index) return std::unexpected(index.error());
  return read_kind(*index, rest);
}

// Adds to `out` without clearing it, so a caller can put its own keys there first; a key of the
// same name is overwritten.
void Action::write(json::Value& out) const {
  out["kind"] = std::string(kind());
  std::visit(
      [&out](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, LogTime>) {
          out["hours"] = a.hours;
          out["spentOn"] = dates::format_date(a.spent_on);
          out["comment"] = a.comment;
        } else if constexpr (std::is_same_v<T, Estimate>) {
          out["hours"] = a.hours;
          out["current"] = or_null(a.current);
        } else if constexpr (std::is_same_v<T, Points>) {
          out["points"] = a.points;
          out["current"] = or_null(a.current);
        } else if constexpr (std::is_same_v<T, HandOff>) {
          out["assigneeId"] = a.assignee_id;
          out["assignee"] = a.assignee;
          // The three optional keys are present even when empty, as null.
          out["statusId"] = or_null(a.status_id);
          out["status"] = or_null(a.status);
          out["note"] = or_null(a.note);
        } else if constexpr (std::is_same_v<T, Comment> || std::is_same_v<T, Note>) {
          out["text"] = a.text;
        } else if constexpr (std::is_same_v<T, Nudge>) {
          out["personId"] = a.person_id;
          out["person"] = a.person;
          out["text"] = a.text;
        } else if constexpr (std::is_same_v<T, Reminder>) {
          out["at"] = format_local(a.at);
        } else if constexpr (std::is_same_v<T, FreeNote>) {
          out["text"] = a.text;
          // Here an empty time leaves the key out, where the other kinds write null for an empty
          // optional. The reader accepts both forms.
          if (a.at) out["at"] = format_local(*a.at);
        } else if constexpr (std::is_same_v<T, Quiet>) {
          // the kind alone
        } else if constexpr (std::is_same_v<T, NewIssue>) {
          out["projectId"] = a.project_id;
          out["project"] = a.project;
          out["title"] = a.title;
          out["description"] = a.description;
          out["assigneeId"] = or_null(a.assignee_id);
          out["assignee"] = or_null(a.assignee);
          out["parent"] = a.parent;
        } else if constexpr (std::is_same_v<T, Set>) {
          // The reverse of `named`. The index is not checked, so the enum must hold one of the
          // values that k_fields covers.
          out["field"] = std::string(k_fields[static_cast<std::size_t>(a.field)]);
          out["value"] = or_null(a.value);
          out["label"] = or_null(a.label);
          out["current"] = or_null(a.current);
          out["currentLabel"] = or_null(a.current_label);
        } else if constexpr (std::is_same_v<T, Roadmap>) {
          out["rowId"] = a.row_id;
          out["row"] = a.row;
          // Nests a complete object with its own "kind", the form that RoadmapChange::from_json
          // takes.
          out["change"] = a.change.to_json();
        } else if constexpr (std::is_same_v<T, ReadAttachment>) {
          out["attachmentId"] = a.attachment_id;
          out["filename"] = a.filename;
          out["filesize"] = a.filesize;
        } else {
          // Stops the build when a new alternative has no branch of its own; without it the type
          // would fall into the branch for Relation.
          static_assert(std::is_same_v<T, Relation>);
          out["otherId"] = a.other_id;
          out["other"] = a.other;
          out["relation"] = std::string(k_links[static_cast<std::size_t>(a.relation)]);
          out["remove"] = a.remove;
        }
      },
      value);
}

// Reads an object that carries its own tag: find "kind", turn it into an index, then walk the
// remaining keys with the table for that index. The tag may stand anywhere among the members, and
// errors about it come before errors about the other keys.
std::expected<RoadmapChange, json::Error> RoadmapChange::from_json(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum RoadmapChange"));
  const json::Value* tag = nullptr;
  // The loop does not stop at the first match, so with a repeated "kind" the last one counts.
  for (const auto& [key, value] : json::members_of(v))
    if (key == "kind") tag = &value;
  if (!tag) return std::unexpected(json::Error{"missing field `kind`"});
  auto index = detail::tag_index(*tag, k_changes);
  if (!index) return std::unexpected(index.error());
  const json::Value rest = change_rest(v);
  using namespace detail;
  using C = RoadmapChange;
  switch (*index) {
    case 0: {
      Move c;
      // No key is required, so {"kind": "move"} alone is valid and gives four empty fields.
      const std::array<Key, 4> keys = {{{"from", false, opt_text(c.from)},
                                        {"to", false, opt_text(c.to)},
                                        {"wasFrom", false, opt_text(c.was_from)},
                                        {"wasTo", false, opt_text(c.was_to)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return C{c};
    }
    case 1: {
      Reorder c;
      const std::array<Key, 2> keys = {{{"team", true, text(c.team)}, {"before", false, opt_text(c.before)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return C{c};
    }
    case 2: {
      Link c;
      // Both ids are optional; a null "issueId" reads the same as a missing one.
      const std::array<Key, 2> keys = {{{"issueId", false, opt_id(c.issue_id)}, {"was", false, opt_id(c.was)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return C{c};
    }
    case 3: {
      Add c;
      // A value that does not convert beats a missing key: with no "team" and an unreadable
      // "from", the error is about "from". With {"kind": "add"} alone it is "missing field
      // `team`".
      const std::array<Key, 5> keys = {{{"team", true, text(c.team)},
                                        {"title", true, text(c.title)},
                                        {"from", false, opt_text(c.from)},
                                        {"to", false, opt_text(c.to)},
                                        {"issueId", false, opt_id(c.issue_id)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return C{c};
    }
    // tag_index only returns indexes below the five names of k_changes, so this branch stands for
    // index 4, "edit". A sixth change would land here too unless it gets its own case.
    default: {
      Edit c;
      const std::array<Key, 3> keys = {{{"field", true, named(c.field, k_row_fields, "RowField")},
                                        {"value", true, text(c.value)},
                                        {"was", true, text(c.was)}}};
      if (auto e = walk(rest, keys)) return std::unexpected(*e);
      return C{c};
    }
  }
}

// Writes "kind" from the variant's index and then the fields of the active alternative. Empty
// optionals become null, so a given kind of change has the same keys each time.
json::Value RoadmapChange::to_json() const {
  json::Value out = json::Value::object();
  out["kind"] = std::string(k_changes[value.index()]);
  std::visit(
      [&out](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Move>) {
          out["from"] = or_null(c.from);
          out["to"] = or_null(c.to);
          out["wasFrom"] = or_null(c.was_from);
          out["wasTo"] = or_null(c.was_to);
        } else if constexpr (std::is_same_v<T, Reorder>) {
          out["team"] = c.team;
          out["before"] = or_null(c.before);
        } else if constexpr (std::is_same_v<T, Link>) {
          out["issueId"] = or_null(c.issue_id);
          out["was"] = or_null(c.was);
        } else if constexpr (std::is_same_v<T, Add>) {
          out["team"] = c.team;
          out["title"] = c.title;
          out["from"] = or_null(c.from);
          out["to"] = or_null(c.to);
          out["issueId"] = or_null(c.issue_id);
        } else {
          // As in Action::write, a new alternative without a branch fails to compile and is not
          // written as an edit.
          static_assert(std::is_same_v<T, Edit>);
          out["field"] = std::string(k_row_fields[static_cast<std::size_t>(c.field)]);
          out["value"] = c.value;
          out["was"] = c.was;
        }
      },
      value);
  return out;
}

}  // namespace qv_core::proposals
