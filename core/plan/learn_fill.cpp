// The learned fill: the day's mode, the model order, interleaving,
// exploration, the reasons, the summary and the learner file.
#include <algorithm>
#include <compare>

#include "plan/learn.hpp"

namespace qv_core::learn {

namespace {

// Comparison days of the last two weeks count in the mode decision.
constexpr std::int64_t k_compare_days = 14;
// The test in `summary` is `>=`, so ages 0 to 27 count: 28 days including today.
constexpr std::int64_t k_hits_days = 28;
// A hair above 0.05 so that rounding does not tip an exact five-point lead: 11 of 20 against 10 of
// 20 comes out slightly over 0.05 in floating point and still does not count.
constexpr double k_rules_margin = 0.050000001;
// Needed on each side separately before the two hit rates are compared.
constexpr std::size_t k_min_observations = 10;
// Also keeps `cut - 1` in `explore` and `free - 1` in `Store::day` from wrapping below zero.
constexpr std::size_t k_min_explore_cut = 3;
constexpr std::size_t k_top = 3;
constexpr std::size_t k_limit = 5;
// With fewer labelled rows than this, the summary gives no hit count at all.
constexpr std::uint64_t k_min_shown = 5;

// Whole days from `on` to `today`: 0 for today, negative for a later date.
std::int64_t age(Date on, Date today) { return (date::sys_days{today} - date::sys_days{on}).count(); }

bool contains(const std::vector<Id>& list, Id id) { return std::ranges::find(list, id) != list.end(); }

// An id that is not in the list also gives 0, the same as first place, so callers pass ids taken
// from `ranked`.
std::size_t rank_of(const std::vector<briefing::Entry>& ranked, Id id) {
  const auto it = std::ranges::find(ranked, id, &briefing::Entry::issue_id);
  return it == ranked.end() ? 0 : static_cast<std::size_t>(it - ranked.begin());
}

// Returns a reference into the caller's map, or to one static empty map when the ticket has no
// features, so no temporary is left dangling.
const Features& features_of(const std::map<Id, Features>& features, Id id) {
  static const Features k_none;
  const auto it = features.find(id);
  return it == features.end() ? k_none : it->second;
}

// The project a weight's name belongs to, for keeping one reason per project.
std::optional<std::string_view> project_of(std::string_view name) {
  // "project:4" and "dow_project:1:4" both give "4", and "tracker:2" gives nothing. The result is
  // a view into `name`, so a caller that keeps it must copy it.
  constexpr std::string_view k_project = "project:";
  constexpr std::string_view k_dow = "dow_project:";
  if (name.starts_with(k_project)) return name.substr(k_project.size());
  if (!name.starts_with(k_dow)) return std::nullopt;
  const std::string_view rest = name.substr(k_dow.size());
  const auto first = rest.find(':');
  if (first == std::string_view::npos) return rest;
  const auto second = rest.find(':', first + 1);
  return rest.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

}  // namespace

// Stays cold below the label minimum. After that the model is the default, and the rules order
// takes over only when it clearly did better on recent comparison days. With 10 tickets seen on
// each side, 5 rules hits against 4 model hits differ by 0.1 and switch to rules.
Mode Store::mode(const std::vector<habits::Entry>& entries, const Hours& hours, Date today) const {
  if (labelled() < k_needed) return Mode::cold;
  struct Side {
    std::size_t seen = 0;
    std::size_t hits = 0;
    // An empty side divides by 1 and rates 0 instead of dividing zero by zero.
    double rate() const { return static_cast<double>(hits) / static_cast<double>(seen == 0 ? 1 : seen); }
  };
  Side model, rules;
  const auto count = [&](Side& side, const std::vector<Id>& credits, Date on) {
    for (Id id : credits) {
      // The credit lists cover the whole interleaved ranking, but the plan shows only its top.
      // Tickets the user never saw are passed over, or they would count as misses.
      const bool shown = std::ranges::any_of(
          examples, [&](const Example& e) { return e.on == on && e.issue_id == id && !e.unshown; });
      if (!shown) continue;
      ++side.seen;
      const auto o = outcome(entries, hours, id, on);
      if (o && o->acted) ++side.hits;
    }
  };
  for (const Day& d : days) {
    // Today is excluded because its outcome is still open, which leaves ages 1 to 14.
    if (!d.checked || !(d.on < today) || age(d.on, today) > k_compare_days) continue;
    // On a day without any activity each shown ticket would count as a miss, which says nothing
    // about either order.
    if (!active(entries, hours, d.on)) continue;
    count(model, d.model, d.on);
    count(rules, d.rules, d.on);
  }
  const bool enough = model.seen >= k_min_observations && rules.seen >= k_min_observations;
  return enough && rules.rate() - model.rate() > k_rules_margin ? Mode::rules : Mode::model;
}

// The side with fewer credits picks next, taking its best ticket not yet placed. With model
// [1,2,3], rules [2,3,1] and seed 0, the model takes 1, the rules take 2, and the rules win the
// tie and take 3. The order is [1,2,3], with 1 credited to the model and 2 and 3 to the rules.
Interleaved interleave(const std::vector<Id>& model, const std::vector<Id>& rules, std::uint32_t seed) {
  Interleaved out;
  const auto next = [&](const std::vector<Id>& list) -> std::optional<Id> {
    for (Id id : list)
      if (!contains(out.order, id)) return id;
    return std::nullopt;
  };
  for (;;) {
    const std::size_t m = out.model.size(), r = out.rules.size();
    // On equal credits the parity of seed plus round decides, so ties alternate between the sides
    // from round to round.
    const bool rules_first = m == r ? (static_cast<std::uint64_t>(seed) + m) % 2 == 1 : r < m;
    const std::vector<Id>& own = rules_first ? rules : model;
    const std::vector<Id>& other = rules_first ? model : rules;
    std::vector<Id>& own_credits = rules_first ? out.rules : out.model;
    std::vector<Id>& other_credits = rules_first ? out.model : out.rules;
    // When the side to move has nothing left, the other one picks and gets the credit. Each turn
    // places one new id, so the loop ends once both lists are used up.
    if (const auto id = next(own)) {
      out.order.push_back(*id);
      own_credits.push_back(*id);
    } else if (const auto id2 = next(other)) {
      out.order.push_back(*id2);
      other_credits.push_back(*id2);
    } else {
      break;
    }
  }
  return out;
}

// The ticket's place in `ranked` is passed to `logit` as its rank, so `ranked` must be in rules
// order.
Scored Store::scored(const std::vector<briefing::Entry>& ranked, const std::map<Id, Features>& features) const {
  Scored out;
  out.reserve(ranked.size());
  for (std::size_t j = 0; j < ranked.size(); ++j)
    out.emplace_back(ranked[j].issue_id, logit(features_of(features, ranked[j].issue_id), j));
  // Stable, so equal scores keep the rules order. `strong_order` ranks every double, NaN included,
  // which keeps the comparison valid for the sort.
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return std::strong_order(a.second, b.second) > 0; });
  return out;
}

// Looks past the cut for a ticket whose optimistic score beats the plain score of the last ticket
// inside it, and returns the one with the highest such score. With a threshold of 0.4 and bounds
// of 0.3, 0.6 and 0.6 beyond the cut, the second is chosen, since a tie keeps the earlier one.
std::optional<Id> Store::explore(const Scored& scored, const std::vector<briefing::Entry>& ranked,
                                 const std::map<Id, Features>& features, std::size_t cut, Date today) const {
  if (cut < k_min_explore_cut || scored.size() <= cut) return std::nullopt;
  const double threshold = scored[cut - 1].second;
  const Precision prec = precision(today);
  std::optional<std::pair<Id, double>> best;
  for (std::size_t i = cut; i < scored.size(); ++i) {
    const Id id = scored[i].first;
    const double b = bound(features_of(features, id), rank_of(ranked, id), prec).first;
    if (b > threshold && (!best || b > best->second)) best = std::pair{id, b};
  }
  if (!best) return std::nullopt;
  return best->first;
}

// Explains a suggestion by the feature that adds most to its score, value times weight. Only
// positive products qualify, so a ticket without one gets no reason and `fill` keeps the text from
// the rules.
std::optional<Fill> Store::reason(const model::Issue& ticket, const Features& f, const FillContext& context,
                                  Nanos now) const {
  std::optional<std::pair<std::string, double>> top;
  for (const auto& [k, x] : f) {
    if (k == "prio:default_or_below") continue;
    const auto w = weights.find(k);
    const double product = x * (w == weights.end() ? 0.0 : w->second);
    if (!(product > 0)) continue;
    // keys come in ascending order: on a tie the later name wins
    if (!top || product >= top->second) top = std::pair{k, product};
  }
  if (!top) return std::nullopt;
  const briefing::TicketSignals s = briefing::signals(ticket, context, now);
  const std::string_view name = top->first;
  // Keys without a colon, such as "recent_hours", are their own family: `find` returns `npos` and
  // `substr` takes the whole name.
  const std::string_view family = name.substr(0, name.find(':'));
  if (family == "age") return Fill{briefing::fill::Status{ticket.status.name, s.days_in_status}};
  if (family == "prio") return Fill{briefing::fill::Priority{ticket.priority.name}};
  if (family == "status") return Fill{briefing::fill::InStatus{status_name(ticket, *context.lookups)}};
  if (family == "project") return Fill{briefing::fill::Project{ticket.project.name}};
  if (family == "tracker") return Fill{briefing::fill::Tracker{ticket.tracker.name}};
  if (family == "dow_project") {
    const auto weekday = date::weekday{date::sys_days{dates::local_date(now)}}.iso_encoding();
    return Fill{briefing::fill::Weekday{weekday, ticket.project.name}};
  }
  if (family == "recent_hours") {
    // A missing detail ends the search without a reason; the next best feature is not tried.
    if (!s.last_hours_day) return std::nullopt;
    return Fill{briefing::fill::Time{*s.last_hours_day, s.last_day_hours}};
  }
  if (family == "opened_yesterday") {
    if (!s.seen_on) return std::nullopt;
    return Fill{briefing::fill::Opened{*s.seen_on}};
  }
  return std::nullopt;
}

Day Store::day(const std::vector<briefing::Entry>& ranked, const std::map<Id, Features>& features,
               const FillContext& context, std::size_t free, Date today) {
  // Must come first: it labels earlier days and retrains, and both the mode and the scores below
  // depend on the result.
  start(context.habits, context.hours, today);
  Day d;
  d.on = today;
  d.mode = mode(context.habits, context.hours, today);
  const Scored order = scored(ranked, features);
  std::vector<Id> model_ids, rules_ids;
  for (const auto& [id, score] : order) model_ids.push_back(id);
  for (const briefing::Entry& e : ranked) rules_ids.push_back(e.issue_id);
  const std::int64_t n = day_number(today);
  // Odd days compare the two orders, in rules mode too, so the rules can lose their lead again.
  // Halving the day number makes the seed's parity alternate between successive odd days (5 gives
  // 2, 7 gives 3), so the sides take turns picking first.
  if (d.mode != Mode::cold && n % 2 == 1) {
    Interleaved mixed = interleave(model_ids, rules_ids, static_cast<std::uint32_t>(n / 2));
    d.order = std::move(mixed.order);
    d.model = std::move(mixed.model);
    d.rules = std::move(mixed.rules);
    d.checked = true;
  } else if (d.mode == Mode::model) {
    d.order = std::move(model_ids);
    // Every fourth day, always an even one, so exploring never mixes with a comparison.
    if (n % 4 == 0) {
      if (const auto pick = explore(order, ranked, features, free, today)) {
        // Erased first so the ticket is not listed twice, then put in the last free slot: with 5
        // free it lands at index 4 and displaces only the weakest suggestion.
        std::erase(d.order, *pick);
        const std::size_t at = std::min(free - 1, d.order.size());
        d.order.insert(d.order.begin() + static_cast<std::ptrdiff_t>(at), *pick);
        d.explored = pick;
      }
    }
  }
  // Cold days, and even days in rules mode, are stored with an empty order, which `fill` reads as
  // the rules order. Storing the record also stops a second training on the same date.
  days.push_back(d);
  return d;
}

void fill(briefing::Plan& plan, const FillContext& context, Nanos now, std::size_t limit, Store& learner) {
  const Date today = dates::local_date(now);
  // Picked entries do not use up the limit; entries of the other kinds do.
  const std::size_t placed = static_cast<std::size_t>(std::ranges::count_if(
      plan.entries, [](const briefing::Entry& e) { return e.kind != briefing::Kind::picked; }));
  const std::size_t free = placed >= limit ? 0 : limit - placed;
  const std::vector<briefing::Entry> ranked = briefing::ranked(plan, context, now);

  std::map<Id, const model::Issue*> tickets;
  for (const model::Issue* t : context.tickets) tickets.try_emplace(t->id, t);
  std::map<Id, Features> features;
  // `at` throws if a ranked entry has no ticket in the context, so the ranking must hold only
  // tickets from there. The `learn::` prefix is needed because the local map hides the function.
  for (const briefing::Entry& e : ranked) features.emplace(e.issue_id, learn::features(*tickets.at(e.issue_id), context, now));

  Day day;
  day.on = today;
  // The day's first order is reused, so later fills do not reshuffle it. With no record and no
  // free slot nothing is decided, and a later fill can still make the record.
  if (const auto it = std::ranges::find(learner.days, today, &Day::on); it != learner.days.end()) {
    day = *it;
  } else if (free > 0) {
    day = learner.day(ranked, features, context, free, today);
  }

  std::vector<briefing::Entry> suggestions;
  if (day.order.empty()) {
    for (std::size_t i = 0; i < ranked.size() && i < free; ++i) suggestions.push_back(ranked[i]);
  } else {
    // The stored order goes first, then all tickets by today's scores, which brings in those that
    // appeared after the order was made. Ids no longer ranked and ids already taken are skipped
    // below.
    std::vector<Id> walk = day.order;
    for (const auto& [id, score] : learner.scored(ranked, features)) walk.push_back(id);
    std::vector<Id> taken;
    for (Id id : walk) {
      if (suggestions.size() >= free) break;
      const auto entry = std::ranges::find(ranked, id, &briefing::Entry::issue_id);
      if (entry == ranked.end() || contains(taken, id)) continue;
      taken.push_back(id);
      briefing::Entry e = *entry;
      // Only the model's own choices get a learned reason. The explored ticket, and on a
      // comparison day any ticket not credited to the model, keep the reason they came with.
      const bool learned = day.explored != id && !(day.checked && !contains(day.model, id));
      if (learned) {
        if (auto why = learner.reason(*tickets.at(id), features_of(features, id), context, now)) e.fill = std::move(why);
      }
      suggestions.push_back(std::move(e));
    }
  }

  // Suggestions are recorded as shown before the ranking is recorded as unshown, because `observe`
  // keeps the first entry. The row counts from the plan's present length, so the entries may be
  // appended only afterwards: with 2 already there, the third suggestion gets row 4.
  for (std::size_t i = 0; i < suggestions.size(); ++i) {
    const Id id = suggestions[i].issue_id;
    learner.observe(today, *tickets.at(id), features_of(features, id), *context.lookups, rank_of(ranked, id), true,
                    plan.entries.size() + i);
  }
  for (std::size_t j = 0; j < ranked.size(); ++j) {
    const Id id = ranked[j].issue_id;
    learner.observe(today, *tickets.at(id), features_of(features, id), *context.lookups, j, false, 0);
  }
  for (briefing::Entry& e : suggestions) plan.entries.push_back(std::move(e));
}

// ---- Summary ---------------------------------------------------------------------------------

json::Value Summary::to_json() const {
  json::Value v = json::Value::object();
  v["observations"] = observations;
  v["needed"] = needed;
  v["mode"] = std::string(mode_name(mode));
  json::Value list = json::Value::array();
  for (const Fill& f : top) list.push_back(briefing::fill_json(f));
  v["top"] = std::move(list);
  if (hits) {
    json::Value h = json::Value::object();
    h["hit"] = hits->hit;
    h["shown"] = hits->shown;
    v["hits"] = std::move(h);
  } else {
    v["hits"] = nullptr;
  }
  return v;
}

Summary summary(const Store& learner, const std::vector<habits::Entry>& entries, Nanos now) {
  const Date today = dates::local_date(now);
  Store copy = learner;
  Summary out;
  // A record for today means the daily start has already run, so its mode is taken as it stands.
  // Otherwise the start is run on the copy to show what today would bring.
  if (const auto it = std::ranges::find(copy.days, today, &Day::on); it != copy.days.end()) {
    out.mode = it->mode;
  } else {
    copy.start(entries, {}, today);
    out.mode = copy.mode(entries, {}, today);
  }
  out.observations = copy.labelled();

  std::vector<std::pair<std::string, double>> positive;
  for (const auto& [k, w] : copy.weights)
    if (w > 0) positive.emplace_back(k, w);
  // Stable, so equal weights stay in key order.
  std::ranges::stable_sort(positive, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> projects;
  for (const auto& [name, w] : positive) {
    if (out.top.size() >= k_top) break;
    auto why = copy.named(name);
    // Keys without a readable name are passed over and do not use up one of the places.
    if (!why) continue;
    // One reason per project: if "project:4" weighs more than "dow_project:1:4", the latter is
    // dropped.
    if (const auto project = project_of(name)) {
      if (std::ranges::find(projects, *project) != projects.end()) continue;
      projects.emplace_back(*project);
    }
    out.top.push_back(std::move(*why));
  }

  Hits hits;
  for (const Example& e : copy.examples) {
    // Only examples that were shown and have been labelled count, so the rate is not diluted by
    // days still open.
    if (!e.row || !e.outcome || age(e.on, today) >= k_hits_days) continue;
    ++hits.shown;
    if (e.outcome->acted) ++hits.hit;
  }
  if (hits.shown >= k_min_shown) out.hits = hits;
  return out;
}

// ---- The file ------------------------------------------------------------------------------

std::string Memory::file() const { return "plan_learn." + m_app; }

Store Memory::load() const {
  auto stored = shared::load<Store>(m_dir, file());
  return stored ? std::move(*stored) : Store{};
}

std::optional<shared::IoError> Memory::reset() const {
  auto removed = shared::remove(m_dir, file());
  if (!removed) return removed.error();
  return std::nullopt;
}

std::optional<shared::IoError> Memory::forget_all() const {
  for (const char* app : {"team", "tray"}) {
    auto removed = shared::remove(m_dir, std::string("plan_learn.") + app);
    if (!removed) return removed.error();
  }
  return std::nullopt;
}

std::optional<shared::IoError> Memory::update(briefing::Plan& plan, const FillContext& context, Nanos now) const {
  bool ran = false;
  auto saved = shared::update_or_reset<Store>(m_dir, file(), [&](Store& learner) {
    fill(plan, context, now, k_limit, learner);
    ran = true;
  });
  // The flag, not the save result, decides: if the callback ran but saving failed, the plan is
  // already filled and a second `fill` would work on a changed plan. A fresh store has no labels,
  // so this fallback gives the rules order.
  if (!ran) {
    Store fresh;
    fill(plan, context, now, k_limit, fresh);
  }
  if (!saved) return saved.error();
  return std::nullopt;
}

}  // namespace qv_core::learn
