// The people the companion application lists in the shared "people" file:
// id, login and display name of everyone the user works with. Only read here.
#pragma once

#include <filesystem>
#include <vector>

#include "model/directory.hpp"

namespace qv_core::people {

// The "people" file in file order; empty when it is missing, cannot be read
// or does not parse. Takes no lock.
std::vector<model::Me> known(const std::filesystem::path& dir);

}  // namespace qv_core::people
