// The daily labelling, pruning and training, and the scores.
#include <algorithm>
#include <cmath>

#include "plan/learn.hpp"

namespace qv_core::learn {

namespace {

constexpr double k_rate = 0.1;
constexpr double k_l2 = 0.01;
// An example loses half its say every 14 days: at 14 days old it counts 0.5, at 28 days 0.25.
constexpr double k_half_life_days = 14.0;
constexpr double k_position = 0.5;
constexpr std::int64_t k_keep_examples_days = 60;
constexpr std::int64_t k_keep_days_days = 15;

std::int64_t age(Date on, Date today) { return (date::sys_days{today} - date::sys_days{on}).count(); }

double decay(Date on, Date today) { return std::exp2(-static_cast<double>(age(on, today)) / k_half_life_days); }

// Zero for rank 0 and for no rank; rank 3 gives 0.5 * ln 4, about 0.69. Subtracting it while
// training lets a low place, not the features, explain part of a suggestion not being taken.
double position_term(const Example& e) {
  return e.rank ? k_position * std::log(1.0 + static_cast<double>(*e.rank)) : 0.0;
}

double sum(double bias, const std::map<std::string, double>& weights, const Features& x) {
  double s = bias;
  for (const auto& [k, v] : x) {
    const auto w = weights.find(k);
    if (w != weights.end()) s += v * w->second;
  }
  return s;
}

double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

double chance(const Store& s, const Example& e) { return sigmoid(sum(s.bias, s.weights, e.x) - position_term(e)); }

}  // namespace

// Labels first, because the pruning drops past examples still without an outcome. Names go after
// examples, since a name stays only while some example has its feature, and training comes last so
// that it sees what is left.
void Store::start(const std::vector<habits::Entry>& entries, const Hours& hours, Date today) {
  for (Example& e : examples) {
    if (e.outcome || !(e.on < today)) continue;
    // An inactive day gives no label, so its examples are erased below instead of counting as a
    // "no".
    if (!active(entries, hours, e.on)) continue;
    e.outcome = outcome(entries, hours, e.issue_id, e.on);
    // shown and not taken: a weak "no", weaker the lower it stood
    if (!e.outcome && !e.unshown)
      e.outcome = Outcome{false, e.row ? 1.0 / (1.0 + 0.25 * static_cast<double>(*e.row)) : 1.0};
  }
  std::erase_if(examples, [&](const Example& e) {
    return (!e.outcome && e.on < today) || age(e.on, today) >= k_keep_examples_days;
  });
  std::erase_if(days, [&](const Day& d) { return age(d.on, today) >= k_keep_days_days; });
  std::erase_if(names, [&](const auto& n) {
    return std::ranges::none_of(examples, [&](const Example& e) { return e.x.contains(n.first); });
  });
  train(today);
}

// Rebuilds the model from zero, so no earlier training carries over; without examples it stays at
// zero.
void Store::train(Date today, int passes) {
  bias = 0;
  weights.clear();
  if (examples.empty()) return;
  std::vector<double> next;
  for (int pass = 0; pass < passes; ++pass) {
    for (const Example& e : examples) {
      if (!e.outcome) continue;
      const double p = chance(*this, e);
      // The error of the prediction: p = 0.8 gives -0.2 when the user acted and 0.8 when not.
      const double g = p - (e.outcome->acted ? 1.0 : 0.0);
      const double r = e.outcome->weight * decay(e.on, today) * g;
      const double b = bias - k_rate * r;
      next.clear();
      bool finite = std::isfinite(b);
      // The new weights wait in `next` until all are known to be finite, so a step is applied
      // whole or not at all.
      for (const auto& [k, x] : e.x) {
        const double w = weights.try_emplace(k, 0.0).first->second;
        next.push_back(w - k_rate * (k_l2 * w + x * r));
        finite = finite && std::isfinite(next.back());
      }
      // a non-finite value would be written as null and reset the learner
      if (!finite) continue;
      bias = b;
      std::size_t i = 0;
      for (const auto& [k, x] : e.x) weights[k] = next[i++];
    }
  }
}

double Store::logit(const Features& features, std::size_t rank) const {
  return sum(bias, weights, features) - k_position * std::log(1.0 + static_cast<double>(rank));
}

// Each feature seen starts at 1 and gains weight * decay * p * (1 - p) * x * x per labelled
// example; one from today with weight 1, p = 0.5 and x = 1 gives 1.25.
Precision Store::precision(Date today) const {
  Precision prec;
  for (const Example& e : examples) {
    if (!e.outcome || e.x.empty()) continue;
    const double p = chance(*this, e);
    const double h = (1.0 - p) * e.outcome->weight * decay(e.on, today) * p;
    for (const auto& [k, x] : e.x) {
      auto [it, fresh] = prec.try_emplace(k, 1.0);
      it->second += h * x * x;
    }
  }
  return prec;
}

// A feature missing from `prec` counts with precision 1, so little-seen features widen the bound:
// x = 1 at precision 4 adds 0.25 to the spread, unseen it adds 1.
std::pair<double, double> Store::bound(const Features& features, std::size_t rank, const Precision& prec) const {
  double spread = 0;
  for (const auto& [k, x] : features) {
    const auto it = prec.find(k);
    spread += x * x / (it == prec.end() ? 1.0 : it->second);
  }
  const double width = std::sqrt(spread);
  return {logit(features, rank) + width, width};
}

}  // namespace qv_core::learn
