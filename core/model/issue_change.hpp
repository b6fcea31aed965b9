// A partial change of one ticket: the body of every issue update and the
// payload of an outbox item. Every field is optional; six can also be cleared.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "model/new_issue.hpp"

namespace qv_core::model {

// Outer empty: absent (leave the ticket's value alone); inner empty: cleared;
// both filled: set to the value.
template <class T>
using ThreeState = std::optional<std::optional<T>>;

struct IssueChange {
  std::optional<std::string> subject;
  std::optional<std::uint64_t> status_id;
  std::optional<std::uint64_t> project_id;
  ThreeState<std::uint64_t> assigned_to_id;
  std::optional<std::uint64_t> priority_id;
  std::optional<std::uint64_t> author_id;
  std::optional<std::string> notes;
  std::vector<Upload> uploads;
  ThreeState<std::uint64_t> easy_sprint_id;
  ThreeState<double> easy_story_points;
  ThreeState<std::uint64_t> parent_issue_id;
  ThreeState<dates::Date> due_date;
  ThreeState<double> estimated_hours;

  // The stored form: every key may be missing; null is absent for the plain
  // optional fields and an error for "uploads" and the three-state fields,
  // where "" clears.
  static std::expected<IssueChange, json::Error> from_json(const json::Value& v);
  // The outbox file's form: keys in record order, absent fields and an empty
  // upload list left out, cleared fields as "".
  json::Value to_json() const;
  // The issue update's value of "issue": the same content, keys in byte order.
  json::Value to_body() const;
  bool operator==(const IssueChange&) const = default;
};

// Reads a three-state value from the stored form: a value of the type sets it,
// "" clears it; other text fails with `unexpected "<text>"`, anything else
// (null included) fails. Instances: std::uint64_t, double, dates::Date.
template <class T>
std::expected<std::optional<T>, json::Error> empty_or(const json::Value& v);

// The written value of a present numeric three-state field: "" when cleared,
// a whole number for an integral value, the shortest round-trip decimal
// otherwise, null when not finite.
json::Value points_or_empty(const std::optional<double>& value);

// Reads a three-state value from the window's already parsed request, where
// null clears and "" is an error. Instances: std::uint64_t, double, dates::Date.
template <class T>
std::expected<std::optional<T>, json::Error> picked(const json::Value& v);

}  // namespace qv_core::model
