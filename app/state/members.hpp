// The project members the update and creation forms offer, fetched at most
// once per 600 seconds per project and kept for the whole process, with the
// record of users without a usable mail address that lives beside them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analyses/logins.hpp"
#include "model/model.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::options {

using Instant = std::chrono::steady_clock::time_point;

// An entry serves while less than this has passed since its fetch began.
inline constexpr std::chrono::seconds k_members_fresh{600};

class Members {
 public:
  // A copy of the project's list when it was fetched less than 600 seconds
  // before `now`; none otherwise.
  std::optional<std::vector<qv_core::model::Named>> fresh(std::uint64_t project, Instant now) const;

  // Keeps `list` as fetched at `at` (taken before the fetch began), replacing
  // any earlier entry. Two fetches that overlap: the later store wins.
  void put(std::uint64_t project, Instant at, std::vector<qv_core::model::Named> list);

  // The fresh entry, else the members fetched now and kept under `now`. A
  // failed fetch stores nothing (a stale entry stays) and is returned as it
  // is. The lock is never held during the fetch.
  std::expected<std::vector<qv_core::model::Named>, qv_core::qv_client::ApiError> get(
      qv_core::qv_client::QvClient& client, std::uint64_t project, Instant now);

  // Forgets every list and the users without a mail address (the guessing
  // verdict stays): the server changed.
  void clear();

  qv_core::logins::NoMail no_mail;

 private:
  mutable std::mutex m_mutex;
  // project -> (when its fetch began, the list); guarded by m_mutex
  std::unordered_map<std::uint64_t, std::pair<Instant, std::vector<qv_core::model::Named>>> m_map;
};

}  // namespace qv_tray_lib::options
