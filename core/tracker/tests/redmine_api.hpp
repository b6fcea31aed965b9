// Setting up data on the loopback Redmine through its API: the tests and
// benchmarks that make their own users, projects and tickets share these.
#pragma once

#include <expected>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/http.hpp"
#include "base/json.hpp"
#include "tracker/qv_client.hpp"

namespace qv_test {

// A name no earlier run used, so tests sharing one server never collide.
inline std::string unique_name(std::string_view prefix) {
  std::random_device rd;
  return fmt::format("{}-{:08x}{:08x}", prefix, rd(), rd());
}

// Sends `body` as JSON with `as`'s key; an empty answer reads as null.
inline std::expected<qv_core::json::Value, qv_core::qv_client::ApiError> api_call(
    qv_core::qv_client::QvClient& as, qv_core::http::Method method, const std::string& path,
    const qv_core::json::Value& body) {
  qv_core::http::Request r;
  r.method = method;
  r.url = as.url(path);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = qv_core::json::dump(body);
  auto answer = as.send(r);
  if (!answer) return std::unexpected(answer.error());
  if (answer->body.empty()) return qv_core::json::Value();
  return qv_core::qv_client::QvClient::decode<qv_core::json::Value>(answer->body);
}

}  // namespace qv_test
