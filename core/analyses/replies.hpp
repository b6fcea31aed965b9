// The colleagues' usual reply time, as the companion application measures it
// and leaves it in the shared "replies" file: after how many working days a
// colleague's silence counts as a wait worth showing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/dates.hpp"
#include "base/json.hpp"

namespace qv_core::replies {

// The shared "replies" record; read only here.
struct TeamReplies {
  std::uint32_t version = 0;
  std::uint32_t team_p75_days = 0;  // "teamP75Days"
  std::optional<dates::Date> on;    // the day the figure was computed

  // An object with "version", "teamP75Days" and optional "on" (other keys
  // ignored), or the three values as an array in that order.
  static std::expected<TeamReplies, json::Error> from_json(const json::Value& v);
  bool operator==(const TeamReplies&) const = default;
};

// Working days used when no fresh figure is known.
inline constexpr std::uint32_t k_default_days = 2;

// The threshold from a loaded record: its figure (at least 1) while it is less
// than 8 days old, else the default.
std::uint32_t threshold_of(const TeamReplies& replies, dates::Date today);

// The threshold from the "replies" file in `dir`; the default when the file is
// missing, unreadable or of another version. Never writes the file.
std::uint32_t threshold(const std::filesystem::path& dir, dates::Date today);

}  // namespace qv_core::replies
