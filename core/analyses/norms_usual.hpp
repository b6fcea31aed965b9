// `Norms::usual` for many tickets at one time, as the queue asks it: the table
// of stays of each project and status is worked out once, on its first ticket,
// rather than again for every ticket that shares it.
#pragma once

#include <optional>
#include <unordered_map>

#include "analyses/norms.hpp"
#include "base/dates.hpp"
#include "model/model.hpp"

namespace qv_core::norms {

// Borrows `norms` and `zone`; answers as `norms.usual(ticket, now, zone)`.
class UsualAt {
 public:
  UsualAt(const Norms& norms, dates::Nanos now, const date::time_zone& zone);
  std::optional<Usual> operator()(const model::Issue& ticket);

 private:
  struct Table {
    std::uint32_t median = 0;
    std::uint32_t slow = 0;
  };
  const Norms& m_norms;
  dates::Nanos m_now;
  const date::time_zone& m_zone;
  std::unordered_map<Pair, std::optional<Table>, PairHash> m_tables;  // none: no estimate
};

}  // namespace qv_core::norms
