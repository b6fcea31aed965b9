/*
 * Reads field changes out of journal details. The first detail that matches the field decides,
 * even if its value turns out to be no id.
 */
#include "classify.hpp"

#include "text.hpp"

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
  // The earliest change still knows the first assignee: with 5 to 7 and then 7 to 9, the result is
  // 5. If that change has no old value, the ticket began unassigned and the result is none, not
  // the current assignee.
  for (const model::Journal* j : journals)
    if (const model::Detail* d = attr(*j, "assigned_to_id")) return read_id(d->old_value);
  if (issue.assigned_to) return issue.assigned_to->id;
  return std::nullopt;
}

}  // namespace qv_core::classify
