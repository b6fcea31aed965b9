// The loopback Redmine project that paged listings are tested and measured
// on: created with its issues on first use, then only read.
#pragma once

#include <cstdint>
#include <string>

#include "tracker/qv_client.hpp"

namespace qv_test {

using qv_core::qv_client::ApiError;
using qv_core::qv_client::QvClient;
namespace http = qv_core::http;
namespace json = qv_core::json;

inline constexpr const char* k_paging_project = "qv-client-paging";
// Enough issues for three pages of 100.
inline constexpr std::uint64_t k_paging_issues = 230;

inline std::expected<json::Value, ApiError> post(QvClient& admin, const std::string& path, const json::Value& body) {
  http::Request r;
  r.method = http::Method::post;
  r.url = admin.url(path);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = json::dump(body);
  auto answer = admin.send(r);
  if (!answer) return std::unexpected(answer.error());
  if (answer->body.empty()) return json::Value();
  return QvClient::decode<json::Value>(answer->body);
}

// The project of the paging tests, with at least k_paging_issues issues by
// the admin; 0 when that fails. Only the client tests and the benchmark
// write to it; a fresh server gets it once.
inline std::uint64_t paging_project(QvClient& admin) {
  auto found = admin.get<json::Value>(fmt::format("projects/{}.json", k_paging_project));
  std::uint64_t id = 0;
  if (found) {
    id = (*found)["project"]["id"].get<std::uint64_t>();
  } else {
    if (found.error() != ApiError::NotFound()) return 0;
    auto made = post(admin, "projects.json",
                     {{"project",
                       {{"name", "QV client paging"}, {"identifier", k_paging_project}, {"is_public", true},
                        {"tracker_ids", {1, 2, 3}}, {"enabled_module_names", {"issue_tracking"}}}}});
    if (!made) return 0;
    id = (*made)["project"]["id"].get<std::uint64_t>();
  }
  auto count = admin.get<json::Value>(fmt::format("issues.json?project_id={}&status_id=*&limit=1", id));
  if (!count) return 0;
  for (auto n = (*count)["total_count"].get<std::uint64_t>(); n < k_paging_issues; ++n) {
    auto made = post(admin, "issues.json",
                     {{"issue", {{"project_id", id}, {"tracker_id", 1}, {"subject", fmt::format("paging {}", n)}}}});
    if (!made) return 0;
  }
  return id;
}

}  // namespace qv_test
