/*
 * Turns the window's update argument into a `TicketUpdate`, that into the partial change for the
 * server, and the command's answer back into JSON. The object and array forms share one reader,
 * which asks for each field by its index in `k_keys`, so they differ only in the look-up function
 * handed to it. Once the shape is accepted, the reader goes through all fields and reports the
 * first error met. The change is built in a separate step and compared with an empty one at the
 * end, to tell whether there is anything to send.
 */
#include "ticket/ticket_update.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "markup/mention.hpp"

namespace qv_tray_lib::options {

namespace model = qv_core::model;
namespace dates = qv_core::dates;
using Id = std::uint64_t;

namespace {

// A key's position is also its place in the array form and the number passed to `at` in `read`, so
// the order here and the calls there must change together.
constexpr std::array<std::string_view, 11> k_keys = {
    "statusId", "assigneeId", "priorityId", "authorId",    "note",          "hours",
    "files",    "sprintId",   "storyPoints", "dueDate", "estimatedHours",
};
// In the array form the values up to "hours" must be there.
constexpr std::size_t k_required_in_array = 6;

// Reads one field from its value; `v` is null when the key is absent (object
// form) or left off (array form), and `given` says which.
class Fields {
 public:
  // The first failure in reading order. With a bad "statusId" and no "note", the status's error is
  // reported, since index 0 is read before index 4.
  std::optional<json::Error> error;

  template <class T>
  void plain(const json::Value* v, std::optional<T>& out) {
    if (!v || v->is_null()) return;
    take(json::decode<T>(*v), out);
  }
  // Null is passed on here, not skipped as in `plain`, because it means clear; only an absent key
  // leaves `out` untouched.
  template <class T>
  void three_state(const json::Value* v, ThreeState<T>& out) {
    if (!v) return;
    take(qv_core::model::picked<T>(*v), out);
  }
  // Only an absent value gives the missing-field error; null goes to the decoder like any other
  // value.
  template <class T>
  void required(const json::Value* v, std::string_view key, T& out) {
    if (!v) return fail(json::Error{fmt::format("missing field `{}`", key)});
    auto r = json::decode<T>(*v);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
  }
  void files(const json::Value* v, std::vector<Id>& out) {
    if (!v) return;
    auto r = json::decode<std::vector<Id>>(*v);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
  }

 private:
  template <class R, class T>
  void take(R r, T& out) {
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
  }
  void fail(json::Error e) {
    if (!error) error = std::move(e);
  }
};

// `at(i)` gives the value of the i-th field of `k_keys`, or null for none.
template <class At>
std::expected<TicketUpdate, json::Error> read(At at) {
  TicketUpdate u;
  Fields f;
  f.plain(at(0), u.status_id);
  f.plain(at(1), u.assignee_id);
  f.plain(at(2), u.priority_id);
  f.plain(at(3), u.author_id);
  f.required(at(4), k_keys[4], u.note);
  f.plain(at(5), u.hours);
  f.files(at(6), u.files);
  f.three_state(at(7), u.sprint_id);
  f.three_state(at(8), u.story_points);
  f.three_state(at(9), u.due_date);
  f.three_state(at(10), u.estimated_hours);
  if (f.error) return std::unexpected(std::move(*f.error));
  return u;
}

}  // namespace

std::expected<TicketUpdate, json::Error> TicketUpdate::from_json(const json::Value& v) {
  if (v.is_array()) {
    // Six to eleven values pass. With seven, the look-ups of indices 7 to 10 give null, so the
    // four three-state fields read as absent: no change.
    if (v.size() < k_required_in_array || v.size() > k_keys.size()) {
      return std::unexpected(json::Error{
          fmt::format("invalid length {}, expected struct TicketUpdate with {} elements", v.size(), k_keys.size())});
    }
    return read([&v](std::size_t i) -> const json::Value* { return i < v.size() ? &v[i] : nullptr; });
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct TicketUpdate"));
  // The look-up below yields one entry per key, so a repeated key has to be refused before it.
  // Unlisted keys are not checked.
  for (std::string_view key : k_keys) {
    if (json::is_duplicate(v, key)) return std::unexpected(json::Error{fmt::format("duplicate field `{}`", key)});
  }
  return read([&v](std::size_t i) -> const json::Value* {
    const auto it = v.find(k_keys[i]);
    return it == v.end() ? nullptr : &*it;
  });
}

std::string trimmed_note(const TicketUpdate& update) { return std::string(qv_core::text::trim(update.note)); }

std::optional<model::IssueChange> change(const TicketUpdate& update, std::vector<model::Upload> uploads,
                                         std::span<const std::string> logins, bool plain_redmine) {
  model::IssueChange c;
  // A note of nothing but white space leaves `notes` unset, so it does not count as a change in
  // the comparison at the end.
  if (const std::string note = trimmed_note(update); !note.empty()) {
    c.notes = qv_core::mention::outgoing(note, logins,
                                         plain_redmine ? qv_core::mention::Plain::yes : qv_core::mention::Plain::no);
  }
  c.status_id = update.status_id;
  // this request sets an assignee but never clears one
  if (update.assignee_id) c.assigned_to_id = std::optional<Id>(*update.assignee_id);
  c.priority_id = update.priority_id;
  c.author_id = update.author_id;
  c.uploads = std::move(uploads);
  c.easy_sprint_id = update.sprint_id;
  c.easy_story_points = update.story_points;
  c.due_date = update.due_date;
  c.estimated_hours = update.estimated_hours;
  // The hours are not in `c`, so an update with hours alone gives none here, and the caller must
  // look at them itself. Uploads alone are enough for a change.
  if (c == model::IssueChange{}) return std::nullopt;
  return c;
}

}  // namespace qv_tray_lib::options

namespace qv_tray_lib::commands {

namespace {

std::string_view wait_name(qv_core::outbox::Wait wait) {
  using qv_core::outbox::Wait;
  // There is no default label, so that compiler warnings can point out a kind added to the enum
  // but not here.
  switch (wait) {
    case Wait::connection:
      return "connection";
    case Wait::sender:
      return "sender";
    case Wait::earlier:
      return "earlier";
    case Wait::saving:
      return "saving";
    case Wait::held:
      return "held";
    case Wait::changed:
      return "changed";
  }
  return "connection";  // not reached: every kind is listed
}

}  // namespace

qv_core::json::Value UpdateResult::to_json() const {
  qv_core::json::Value out = qv_core::json::Value::object();
  out["detail"] = detail ? detail->to_json() : qv_core::json::Value(nullptr);
  out["timeError"] = time_error ? qv_core::json::Value(*time_error) : qv_core::json::Value(nullptr);
  out["queued"] = queued;
  out["checking"] = checking;
  out["hoursWaiting"] = hours_waiting;
  out["wait"] = wait ? qv_core::json::Value(std::string(wait_name(*wait))) : qv_core::json::Value(nullptr);
  out["restError"] = rest_error ? qv_core::json::Value(*rest_error) : qv_core::json::Value(nullptr);
  out["restHeld"] = rest_held ? qv_core::outbox::held_to_json(*rest_held) : qv_core::json::Value(nullptr);
  return out;
}

}  // namespace qv_tray_lib::commands
