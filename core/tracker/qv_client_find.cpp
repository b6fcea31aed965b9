// The search box of the tracker client: a ticket number or title words.
#include "base/text.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

std::expected<std::vector<model::Issue>, ApiError> QvClient::find_issues(std::string_view query) {
  const std::string_view trimmed = text::trim(query);
  std::string_view key = trimmed;
  if (key.starts_with('#')) key = text::trim(key.substr(1));
  if (key.empty()) return std::vector<model::Issue>{};
  // "-123" or "12a" are words to search for, not numbers
  if (auto number = text::parse_u64(key)) return find_issues(*number);
  return searched_issues(trimmed);
}

}  // namespace qv_core::qv_client
