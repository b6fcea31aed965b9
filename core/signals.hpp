// The user's recorded suggestion signals, counted per kind of suggestion.
#pragma once

#include <cstdint>
#include <string>

namespace qv_core::signals {

// How often suggestions of one kind were shown (`total`) and accepted.
struct Rate {
  std::string kind;
  std::uint64_t total = 0;
  std::uint64_t accepted = 0;
  bool operator==(const Rate&) const = default;
};

}  // namespace qv_core::signals
