/*
 * Keeps each project's member list with the time its fetch began; `get` ties `fresh` and `put`
 * together around the request.
 */
#include "state/members.hpp"

namespace qv_tray_lib::options {

std::optional<std::vector<qv_core::model::Named>> Members::fresh(std::uint64_t project, Instant now) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_map.find(project);
  if (it == m_map.end() || now - it->second.first >= k_members_fresh) return std::nullopt;
  return it->second.second;
}

void Members::put(std::uint64_t project, Instant at, std::vector<qv_core::model::Named> list) {
  std::lock_guard lock(m_mutex);
  m_map.insert_or_assign(project, std::make_pair(at, std::move(list)));
}

std::expected<std::vector<qv_core::model::Named>, qv_core::qv_client::ApiError> Members::get(
    qv_core::qv_client::QvClient& client, std::uint64_t project, Instant now) {
  // `fresh` and `put` each lock the mutex, which is not recursive, so `get` must not hold it
  // around either.
  if (auto cached = fresh(project, now)) return std::move(*cached);
  auto fetched = client.project_members(project);
  if (!fetched) return fetched;
  put(project, now, *fetched);
  return fetched;
}

void Members::clear() {
  {
    std::lock_guard lock(m_mutex);
    m_map.clear();
  }
  // Outside the block, so `m_mutex` is already released here.
  no_mail.clear();
}

}  // namespace qv_tray_lib::options
