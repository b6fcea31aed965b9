/*
 * Reads the companion's proposals from the shared folder, drops the kinds the window does not
 * list, and serves the rest as JSON, as a count for one day, or through a link handed to the
 * companion. The count and the JSON start from the same filtered list, so a kind left out of one
 * is left out of the other.
 */
#include "state/proposal_commands.hpp"

#include "analyses/signals.hpp"
#include "state/app.hpp"
#include "state/open_commands.hpp"

namespace qv_tray_lib::app {

std::vector<qv_core::proposals::Proposal> listed_proposals(const std::filesystem::path& shared_dir) {
  auto all = qv_core::proposals::list(shared_dir);
  // the companion's file, read again on every redraw of the dot: one that
  // does not read is an empty inbox, and not this program's fault to log
  if (!all) return {};
  std::erase_if(*all, [](const qv_core::proposals::Proposal& p) { return !listed_kind(p.action.kind()); });
  return std::move(*all);
}

std::size_t proposals_today(const std::filesystem::path& shared_dir, qv_core::dates::Date today) {
  const auto listed = listed_proposals(shared_dir);
  if (listed.empty()) return 0;
  namespace signals = qv_core::signals;
  const auto log = signals::Log(shared_dir).load();
  // Date arithmetic goes through sys_days, a plain day count, so 56 days back from day 100 is day
  // 44 whatever months lie between.
  const auto since = date::sys_days{today} - date::days{56};
  const auto quiet = log ? signals::quiet(*log, signals::Feature::proposal, qv_core::dates::Date{since})
                         : std::set<std::string, std::less<>>{};
  std::size_t count = 0;
  for (const auto& p : listed) {
    // Stays empty for every action but LogTime, so only that kind hands counts_today a day to
    // compare with today.
    std::optional<qv_core::dates::Date> spent_on;
    if (const auto* log_time = std::get_if<qv_core::proposals::Action::LogTime>(&p.action.value))
      spent_on = log_time->spent_on;
    if (counts_today(p.action.kind(), spent_on, today, quiet)) ++count;
  }
  return count;
}

}  // namespace qv_tray_lib::app

namespace qv_tray_lib::commands {

qv_core::json::Value proposals(const std::filesystem::path& shared_dir) {
  return qv_core::proposals::list_json(app::listed_proposals(shared_dir));
}

std::string proposals_link(std::optional<std::uint64_t> id) {
  if (!id) return "zedodo://proposals";
  return "zedodo://proposals?id=" + std::to_string(*id);
}

std::expected<qv_core::json::Value, std::string> open_proposals(desktop::Opener* opener,
                                                                std::optional<std::uint64_t> id) {
  return open_companion(opener, proposals_link(id));
}

}  // namespace qv_tray_lib::commands
