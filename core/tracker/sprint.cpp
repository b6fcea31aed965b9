/*
 * Answers sprint and story-point questions by walking borrowed ticket pointers, which must not be
 * null; `today` comes from the caller. `ending` judges a sprint by its last working day, while
 * `current` and `options` compare the plain due date. The result of `current` is what
 * `unassigned_in` filters by.
 */
#include "tracker/sprint.hpp"

#include <algorithm>
#include <compare>

#include "calendar/calendar.hpp"
#include "calendar/workdays.hpp"

namespace qv_core::sprint {

namespace {

// A due date that is absent and one that `parse_date` gives nothing for both count as undated.
std::optional<Date> due_of(const model::Sprint& s) {
  return s.due_date ? dates::parse_date(*s.due_date) : std::nullopt;
}

}  // namespace

json::Value Ending::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["name"] = name;
  out["ends"] = dates::format_date(ends);
  out["issueIds"] = issue_ids;
  return out;
}

Date last_workday(Date day) {
  // Taken once, so the whole walk uses one calendar.
  const calendar::Handle cal = calendar::current();
  for (Date d = day; d.ok(); d = date::sys_days{d} - date::days{1}) {
    if (workdays::is_weekday(d) && !cal->is_holiday(d)) return d;
  }
  return day;
}

// With a due date on Sunday and an ordinary Friday before it, this holds on Thursday and Friday
// but no longer on Saturday, as the last working day has passed.
bool ends_soon(Date due, Date today) {
  const Date last = last_workday(due);
  return last == today || last == workdays::next_workday(today);
}

std::optional<Ending> ending(std::span<const model::Issue* const> tickets, Date today) {
  std::vector<Ending> found;
  for (const model::Issue* t : tickets) {
    if (!t->easy_sprint) continue;
    const auto due = due_of(*t->easy_sprint);
    if (!due || !ends_soon(*due, today)) continue;
    // Groups tickets by sprint: the first one creates the entry, later ones only add their id.
    auto it = std::ranges::find(found, t->easy_sprint->id, &Ending::id);
    if (it != found.end())
      it->issue_ids.push_back(t->id);
    else
      found.push_back({t->easy_sprint->id, t->easy_sprint->name, last_workday(*due), {t->id}});
  }
  if (found.empty()) return std::nullopt;
  Ending best = *std::ranges::min_element(found, [](const Ending& a, const Ending& b) {
    return a.ends != b.ends ? a.ends < b.ends : a.id < b.id;
  });
  std::ranges::sort(best.issue_ids);
  return best;
}

Current current(std::span<const model::Issue* const> tickets, Date today) {
  Current out;
  for (const model::Issue* t : tickets) {
    if (!t->easy_sprint) continue;
    const auto due = due_of(*t->easy_sprint);
    // A sprint due today is still current.
    if (due && *due < today) continue;
    out[t->project.id].insert(t->easy_sprint->id);
  }
  return out;
}

std::vector<model::Issue> unassigned_in(std::vector<model::Issue> tickets, const Current& current) {
  std::erase_if(tickets, [&](const model::Issue& t) {
    if (t.assigned_to || !t.easy_sprint) return true;
    // A project without an entry has no current sprint, so its tickets go too.
    auto it = current.find(t.project.id);
    return it == current.end() || !it->second.contains(t.easy_sprint->id);
  });
  return tickets;
}

std::optional<std::vector<model::Named>> options(std::span<const model::Issue* const> tickets, Id project,
                                                 Date today) {
  // Looks at every project: none means no sprints anywhere, while an empty list means only this
  // project has none.
  if (std::ranges::none_of(tickets, [](const model::Issue* t) { return t->easy_sprint.has_value(); }))
    return std::nullopt;

  struct Choice {
    model::Named sprint;
    std::optional<Date> due;
  };
  std::vector<Choice> upcoming, past;
  std::set<Id> seen;
  for (const model::Issue* t : tickets) {
    // The insert comes last, so `seen` holds this project's sprints only; the first ticket of a
    // sprint supplies its name and date.
    if (t->project.id != project || !t->easy_sprint || !seen.insert(t->easy_sprint->id).second) continue;
    Choice c{{t->easy_sprint->id, t->easy_sprint->name}, due_of(*t->easy_sprint)};
    (c.due && *c.due < today ? past : upcoming).push_back(std::move(c));
  }
  // Undated sprints sort after every dated one.
  std::ranges::sort(upcoming, [](const Choice& a, const Choice& b) {
    // An empty optional would compare as smallest, hence the explicit test that puts it last.
    if (a.due != b.due) return !b.due || (a.due && *a.due < *b.due);
    return a.sprint.id < b.sprint.id;
  });
  std::ranges::sort(past, [](const Choice& a, const Choice& b) {
    // Only dated sprints reach `past`, so both dereferences are valid.
    return a.due != b.due ? *a.due > *b.due : a.sprint.id < b.sprint.id;
  });

  std::vector<model::Named> out;
  for (auto* list : {&upcoming, &past})
    for (Choice& c : *list) out.push_back(std::move(c.sprint));
  return out;
}

std::optional<std::vector<double>> story_points(std::span<const model::Issue* const> tickets, Id project) {
  if (std::ranges::none_of(tickets, [](const model::Issue* t) {
        return t->easy_sprint.has_value() || t->easy_story_points.has_value();
      }))
    return std::nullopt;
  std::vector<double> out{1, 2, 3, 5, 8, 13, 21};
  for (const model::Issue* t : tickets)
    if (t->project.id == project && t->easy_story_points) out.push_back(*t->easy_story_points);
  // A total order even for NaN, which plain `<` would not give the sort. `unique` uses the same
  // order, so equal values are neighbours: a ticket's 3 merges with the scale's 3, and 0.5 goes
  // before 1.
  std::ranges::sort(out, [](double a, double b) { return std::strong_order(a, b) < 0; });
  auto repeats = std::ranges::unique(out, [](double a, double b) { return std::strong_order(a, b) == 0; });
  out.erase(repeats.begin(), repeats.end());
  return out;
}

}  // namespace qv_core::sprint
