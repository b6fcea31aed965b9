// The companion's proposals as the window and the tray see them: the listed
// kinds in file order, the count behind the tray's dot, and the hand-over to
// the companion application's proposals page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "proposals/proposals.hpp"
#include "shell/desktop.hpp"

namespace qv_tray_lib::app {

// The proposals of `shared_dir` that the window lists: all but the kinds
// `listed_kind` leaves out, in file order. A file that does not read gives
// none, and nothing is logged.
std::vector<qv_core::proposals::Proposal> listed_proposals(const std::filesystem::path& shared_dir);

// How many listed proposals count for the tray's dot on `today`: a "logTime"
// one only from its day on, and none of a kind that the user's answers made
// quiet (over the "proposal" signals since today minus 56 days; a signals
// file that does not read makes no kind quiet). Reads the signals only when
// some proposal is listed.
std::size_t proposals_today(const std::filesystem::path& shared_dir, qv_core::dates::Date today);

}  // namespace qv_tray_lib::app

namespace qv_tray_lib::commands {

// `proposals`: the listed proposals as the window's JSON array.
qv_core::json::Value proposals(const std::filesystem::path& shared_dir);

// The companion's proposals page: "zedodo://proposals", or
// "zedodo://proposals?id={id}" at one proposal.
std::string proposals_link(std::optional<std::uint64_t> id);

// `open_proposals`: opens that page; fails with "Could not open Brimwick. Is
// it installed?" (or its Polish twin) when no handler starts.
std::expected<qv_core::json::Value, std::string> open_proposals(desktop::Opener* opener,
                                                                std::optional<std::uint64_t> id);

}  // namespace qv_tray_lib::commands
