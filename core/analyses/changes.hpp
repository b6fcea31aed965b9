// What changed on a ticket since the user last looked: one line per changed
// field and one counting the new comments, a one-line summary, and a
// high-signal summary for hand-offs, earlier due dates and raised priorities.
// Texts in English, or in Polish when `polish` is set. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "model/directory.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"

namespace qv_core::changes {

struct ChangeLine {
  std::string text;
  std::string actor;
  std::string at;
  // Present together, for the fields that have a change record.
  std::optional<std::string> field;
  std::optional<std::string> from;
  std::optional<std::string> to;

  // {"text", "actor", "at", "field", "from", "to"}; the last three left out when absent.
  json::Value to_json() const;
  bool operator==(const ChangeLine&) const = default;
};

struct Unread {
  std::vector<ChangeLine> lines;
  std::string summary;
  std::string actor;  // of the newest journal that counted
  std::string at;
  bool high = false;
  std::optional<std::string> tip;  // only with a high-signal summary

  // {"lines", "summary", "actor", "at", "high", "tip"}; "tip" null when absent.
  json::Value to_json() const;
  bool operator==(const Unread&) const = default;
};

// The unread value as the window receives it: null when absent.
json::Value unread_json(const std::optional<Unread>& unread);

// The changes by others in journals newer than `last_seen`; none when there is
// nothing to tell (no such journal with a detail or a non-blank note).
std::optional<Unread> unread(const model::Issue& issue, const model::Me& me, std::uint64_t last_seen,
                             const model::Lookups& lookups, bool polish);

struct FieldChange {
  std::string label;
  std::string from;
  std::string to;
  bool operator==(const FieldChange&) const = default;
};

// One detail as text: the full line, a short form, and the change record of
// the labelled fields (status, priority, assignee, due date, sprint).
struct DetailPart {
  std::string line;
  std::string short_text;
  std::optional<FieldChange> change;
  bool operator==(const DetailPart&) const = default;
};

// One part per detail, in detail order. `me` turns the user's own id into
// "you"; without it the id is named like anyone else's.
std::vector<DetailPart> detail_parts(const model::Journal& journal, const model::Lookups& lookups,
                                     std::optional<std::uint64_t> me, bool polish);

// (line, short text) per detail, in detail order.
std::vector<std::pair<std::string, std::string>> detail_texts(const model::Journal& journal,
                                                              const model::Lookups& lookups, bool polish);

// True when the journal's notes have non-blank plain text.
bool has_note(const model::Journal& journal);

// A user named by an id value: "nobody" when unreadable, "you" for `me`, the
// name from the tables, else "user #{}".
std::string user_label(const std::optional<std::string>& value, const model::Lookups& lookups,
                       std::optional<std::uint64_t> me, bool polish);

// The name stored under the value read as an id; none when unreadable or unknown.
std::optional<std::string> lookup(const std::optional<std::string>& value,
                                  const std::map<std::uint64_t, std::string>& names);

// English label of a field key: "fixed_version_id" -> "Fixed version".
std::string pretty(std::string_view key);

// Polish label of a few field keys; none for the rest.
std::optional<std::string_view> field_pl(std::string_view key);

// "2024-03-07" -> "7 Mar" ("7 mar" in Polish); unreadable text unchanged.
std::string day_month(std::string_view date, bool polish);

// In Polish "7.3"; otherwise as `day_month`.
std::string day_dot(std::string_view date, bool polish);

enum class PolishForm { one, few, many };

// The Polish plural form for a count: one for 1; few when it ends in 2, 3 or 4
// but not in 12, 13 or 14; many otherwise.
PolishForm polish_plural(std::uint64_t n);

}  // namespace qv_core::changes
