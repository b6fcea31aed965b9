/*
 * Reads the shared list in one load and drops any load error, so callers see only a list.
 */
#include "analyses/people.hpp"

#include "base/shared.hpp"

namespace qv_core::people {

std::vector<model::Me> known(const std::filesystem::path& dir) {
  auto people = shared::load<std::vector<model::Me>>(dir, "people");
  if (!people) return {};
  return std::move(*people);
}

}  // namespace qv_core::people
