// The ticket update's server steps. Each blocks its caller (a pool worker or
// the sync loop) for the server's answers.
#pragma once

#include <cstdint>
#include <expected>

#include "dates.hpp"
#include "qv_client.hpp"

namespace qv_tray_lib::options {

using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;

// Logs `hours` on the ticket for `day` against the server's default time
// activity. A server without one fails as refused with "This server has no
// time activity to log against" in the UI language; the activity request's
// and the time entry's own errors are returned as they are.
std::expected<void, ApiError> log_time(QvClient& client, std::uint64_t issue, double hours, qv_core::dates::Date day);

}  // namespace qv_tray_lib::options
