// The learner file's records, the features, the labels and the recording of
// candidates.
#include "plan/learn.hpp"

#include <algorithm>
#include <charconv>

namespace qv_core::learn {

namespace {

// Turns a ticket into sparse string-keyed features, derives its label from logged hours and
// habits, and converts the store holding both to and from JSON. Reading goes through small wrapper
// types whose `from_json` does the checking and whose `.value` the record readers take out. The
// feature keys tie the parts together: `features` builds them, `observe` stores them in an example
// and files display names under matching keys, and `named` splits a key again to find its name. A
// change to a key's spelling therefore has to be made in all three, and keys already saved keep
// the old form.
std::expected<Date, json::Error> read_date(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a formatted date string"));
  auto d = dates::parse_date(v.get_ref<const std::string&>());
  if (!d) return std::unexpected(json::Error{"input contains invalid characters"});
  return *d;
}

// Gives the JSON reader a type with a `from_json` for dates, so that a bad date is reported like
// any other bad field; callers take `.value` straight away.
struct DateField {
  Date value;
  static std::expected<DateField, json::Error> from_json(const json::Value& v) {
    auto d = read_date(v);
    if (!d) return std::unexpected(d.error());
    return DateField{*d};
  }
};

// An object of text keys; a key given twice does not read.
template <class T>
struct TextMap {
  std::map<std::string, T> value;
  static std::expected<TextMap, json::Error> from_json(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
    TextMap out;
    for (const auto& m : json::members_of(v)) {
      // Checked before the insert below, because `insert_or_assign` would otherwise let the last
      // of two equal keys win silently.
      if (json::is_duplicate(v, m.key)) return std::unexpected(json::Error{"duplicate field `" + m.key + "`"});
      auto r = json::decode<T>(m.value);
      if (!r) return std::unexpected(r.error());
      out.value.insert_or_assign(m.key, std::move(*r));
    }
    return out;
  }
};

struct ModeField {
  Mode value = Mode::cold;
  static std::expected<ModeField, json::Error> from_json(const json::Value& v) {
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // Compares with `mode_name`, so the spelling read is the spelling written. A new mode has to
      // be added to this list and to the error text as well as to the enum.
      for (Mode m : {Mode::cold, Mode::model, Mode::rules})
        if (s == mode_name(m)) return ModeField{m};
      return std::unexpected(json::Error{"unknown variant `" + s + "`, expected one of `cold`, `model`, `rules`"});
    }
    return std::unexpected(json::invalid_type(v, "enum Mode"));
  }
};

// Both fields are required here although the struct has defaults: a stored outcome without its
// weight is an error, not a weight of 1.
struct OutcomeField {
  Outcome value;
  static std::expected<OutcomeField, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Outcome");
    Outcome o;
    o.acted = r.required<bool>("acted");
    o.weight = r.required<double>("weight");
    return r.done(OutcomeField{o});
  }
};

// The map gives each key once and in ascending order, so the written object has no duplicate that
// `TextMap` would refuse.
template <class T>
json::Value text_map(const std::map<std::string, T>& m) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : m) json::append_member(out, k, v);
  return out;
}

json::Value ids(const std::vector<Id>& list) {
  json::Value out = json::Value::array();
  for (Id id : list) out.push_back(id);
  return out;
}

// Buckets are closed ranges of whole days: 2 gives "0-2", 3 gives "3-7", 30 gives "8-30" and 31
// gives "31+". The text becomes part of a stored feature key, so changing a bucket's name detaches
// the weight learned under the old one.
std::string age_bucket(std::uint32_t d) {
  if (d < 3) return "0-2";
  if (d < 8) return "3-7";
  if (d < 31) return "8-30";
  return "31+";
}

// Splits at each colon and keeps empty fields: "dow_project:1:4" gives three fields, "project:"
// gives "project" and an empty one, and an empty key gives one empty field. The views point into
// `key`, which must outlive them.
std::vector<std::string_view> fields_of(std::string_view key) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto colon = key.find(':', start);
    out.push_back(key.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

// An unsigned 32-bit decimal number, a leading "+" allowed.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be consumed, so "3x" fails, as do a value above 4294967295 and a minus
  // sign, which `from_chars` does not take for an unsigned type.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::cold: return "cold";
    case Mode::model: return "model";
    case Mode::rules: return "rules";
  }
  // Reached only by a value outside the enum, which is then written as "cold".
  return "cold";
}

// ---- Records ---------------------------------------------------------------------------

std::expected<Example, json::Error> Example::from_json(const json::Value& v) {
  json::Reader r(v, "struct Example");
  Example e;
  e.on = r.required<DateField>("on").value;
  e.issue_id = r.required<Id>("issueId");
  e.x = r.required<TextMap<double>>("x").value;
  e.unshown = r.defaulted<bool>("unshown", false);
  e.row = r.optional<std::uint64_t>("row");
  e.rank = r.optional<std::uint64_t>("rank");
  if (auto o = r.optional<OutcomeField>("outcome")) e.outcome = o->value;
  return r.done(std::move(e));
}

// `unshown` is written only when true, matching the default of false in `from_json`. `row`, `rank`
// and `outcome` are left out when empty, so an absent outcome still means "not labelled" after a
// reload.
json::Value Example::to_json() const {
  json::Value v = json::Value::object();
  v["on"] = dates::format_date(on);
  v["issueId"] = issue_id;
  v["x"] = text_map(x);
  if (unshown) v["unshown"] = true;
  if (row) v["row"] = *row;
  if (rank) v["rank"] = *rank;
  if (outcome) {
    json::Value o = json::Value::object();
    o["acted"] = outcome->acted;
    o["weight"] = outcome->weight;
    v["outcome"] = std::move(o);
  }
  return v;
}

std::expected<Day, json::Error> Day::from_json(const json::Value& v) {
  json::Reader r(v, "struct Day");
  Day d;
  d.on = r.required<DateField>("on").value;
  d.mode = r.required<ModeField>("mode").value;
  d.order = r.defaulted<std::vector<Id>>("order");
  d.model = r.defaulted<std::vector<Id>>("model");
  d.rules = r.defaulted<std::vector<Id>>("rules");
  d.explored = r.optional<Id>("explored");
  d.checked = r.defaulted<bool>("checked", false);
  return r.done(std::move(d));
}

json::Value Day::to_json() const {
  json::Value v = json::Value::object();
  v["on"] = dates::format_date(on);
  v["mode"] = std::string(mode_name(mode));
  // The three lists are written even when empty, while `explored` and `checked` appear only when
  // set.
  v["order"] = ids(order);
  v["model"] = ids(model);
  v["rules"] = ids(rules);
  if (explored) v["explored"] = *explored;
  if (checked) v["checked"] = true;
  return v;
}

// Only `version` is required; {"version": 1} reads as a store that has learned nothing.
std::expected<Store, json::Error> Store::from_json(const json::Value& v) {
  json::Reader r(v, "struct Store");
  Store s;
  s.version = r.required<std::uint32_t>("version");
  s.bias = r.defaulted<double>("bias", 0.0);
  s.weights = r.defaulted<TextMap<double>>("weights", {}).value;
  s.examples = r.defaulted<std::vector<Example>>("examples");
  s.days = r.defaulted<std::vector<Day>>("days");
  s.names = r.defaulted<TextMap<std::string>>("names", {}).value;
  return r.done(std::move(s));
}

json::Value Store::to_json() const {
  json::Value v = json::Value::object();
  v["version"] = version;
  v["bias"] = bias;
  v["weights"] = text_map(weights);
  json::Value ex = json::Value::array();
  for (const Example& e : examples) ex.push_back(e.to_json());
  v["examples"] = std::move(ex);
  json::Value ds = json::Value::array();
  for (const Day& d : days) ds.push_back(d.to_json());
  v["days"] = std::move(ds);
  v["names"] = text_map(names);
  return v;
}

// ---- Features and labels -------------------------------------------------------------------

Features features(const model::Issue& issue, const FillContext& context, Nanos now) {
  const briefing::TicketSignals s = briefing::signals(issue, context, now);
  // ISO numbering, Monday 1 to Sunday 7. A ticket of project 4 seen on a Monday gets the key
  // "dow_project:1:4".
  const auto weekday = date::weekday{date::sys_days{dates::local_date(now)}}.iso_encoding();
  Features f;
  f["project:" + std::to_string(issue.project.id)] = 1.0;
  f["tracker:" + std::to_string(issue.tracker.id)] = 1.0;
  f["status:" + std::to_string(issue.status.id)] = 1.0;
  f["age:" + age_bucket(s.days_in_status)] = 1.0;
  f["dow_project:" + std::to_string(weekday) + ":" + std::to_string(issue.project.id)] = 1.0;
  // Three-valued: when the signal is empty neither priority key is set, so an unknown priority
  // adds nothing to the score.
  if (s.above_default) f[*s.above_default ? "prio:above_default" : "prio:default_or_below"] = 1.0;
  // A quarter per hour, capped at 1 to stay on the scale of the other features: 2 hours give 0.5,
  // and 4 hours or more give 1. Without hours the key is absent rather than zero.
  if (s.window_hours > 0) f["recent_hours"] = std::min(0.25 * s.window_hours, 1.0);
  if (s.seen_on) f["opened_yesterday"] = 1.0;
  return f;
}

// Either source is enough: a habits entry whose local date is `day`, or more than zero hours on
// some ticket. `Store::mode` uses this to leave out days the user was away.
bool active(const std::vector<habits::Entry>& entries, const Hours& hours, Date day) {
  if (std::ranges::any_of(entries, [&](const habits::Entry& e) { return dates::local_date(e.at.instant) == day; }))
    return true;
  return std::ranges::any_of(hours, [&](const auto& ticket) {
    const auto it = ticket.second.find(day);
    return it != ticket.second.end() && it->second > 0;
  });
}

// The checks run from strongest to weakest evidence and the first match decides. Logged hours win
// even over a skip, a pick or action wins over a skip, and a skip wins over a mere opening. An
// opening counts as positive with weight 1 against 3 for the others. With no evidence the result
// is empty, which is not the same as a negative label.
std::optional<Outcome> outcome(const std::vector<habits::Entry>& entries, const Hours& hours, Id id, Date day) {
  if (const auto t = hours.find(id); t != hours.end()) {
    if (const auto h = t->second.find(day); h != t->second.end() && h->second > 0) return Outcome{true, 3.0};
  }
  const std::vector<habits::HabitKind> kinds = habits::kinds_on(entries, id, day);
  const auto has = [&](habits::HabitKind k) { return std::ranges::find(kinds, k) != kinds.end(); };
  if (has(habits::HabitKind::picked) || has(habits::HabitKind::acted)) return Outcome{true, 3.0};
  if (has(habits::HabitKind::skipped)) return Outcome{false, 3.0};
  if (has(habits::HabitKind::opened)) return Outcome{true, 1.0};
  return std::nullopt;
}

// ---- Recording ---------------------------------------------------------------------------

void Store::observe(Date day, const model::Issue& issue, const Features& f, const model::Lookups& lookups,
                    std::size_t rank, bool shown, std::size_t row) {
  // The search by day and ticket keeps examples unique. A repeat can only turn unshown into shown
  // and set the row; features and rank stay as first recorded, and a shown example never goes back
  // to unshown. `fill` relies on this when it records the suggestions first and then the whole
  // ranking.
  const auto same = std::ranges::find_if(examples, [&](const Example& e) { return e.on == day && e.issue_id == issue.id; });
  if (same != examples.end()) {
    if (shown && same->unshown) {
      same->unshown = false;
      same->row = row;
    }
    return;
  }
  Example e;
  e.on = day;
  e.issue_id = issue.id;
  e.x = f;
  e.unshown = !shown;
  if (shown) e.row = row;
  e.rank = rank;
  examples.push_back(std::move(e));
  names["project:" + std::to_string(issue.project.id)] = issue.project.name;
  names["tracker:" + std::to_string(issue.tracker.id)] = issue.tracker.name;
  names["status:" + std::to_string(issue.status.id)] = status_name(issue, lookups);
}

// An unshown example counts too once it has an outcome.
std::size_t Store::labelled() const {
  return static_cast<std::size_t>(std::ranges::count_if(examples, [](const Example& e) { return e.outcome.has_value(); }));
}

// Covers the project, tracker, status and weekday-project keys. The others, such as "age:3-7" or
// "recent_hours", have no stored name and give an empty result, as does a key whose name is not in
// `names`.
std::optional<Fill> Store::named(std::string_view key) const {
  const std::vector<std::string_view> p = fields_of(key);
  const auto name = [&](const std::string& k) -> std::optional<std::string> {
    const auto it = names.find(k);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };
  if (p.size() == 2 && p[0] == "project") {
    if (auto n = name("project:" + std::string(p[1]))) return Fill{briefing::fill::Project{*n}};
  } else if (p.size() == 2 && p[0] == "tracker") {
    if (auto n = name(std::string(key))) return Fill{briefing::fill::Tracker{*n}};
  } else if (p.size() == 2 && p[0] == "status") {
    if (auto n = name(std::string(key))) return Fill{briefing::fill::InStatus{*n}};
  } else if (p.size() >= 3 && p[0] == "dow_project") {
    const auto weekday = read_u32(p[1]);
    if (!weekday) return std::nullopt;
    // The name is filed under the project's own key, so "dow_project:1:4" looks up "project:4" and
    // pairs it with weekday 1.
    if (auto n = name("project:" + std::string(p[2]))) return Fill{briefing::fill::Weekday{*weekday, *n}};
  }
  return std::nullopt;
}

std::string status_name(const model::Issue& ticket, const model::Lookups& lookups) {
  const auto it = lookups.statuses.find(ticket.status.id);
  return it != lookups.statuses.end() ? it->second : ticket.status.name;
}

// 0001-01-01 gives 1 and the next day 2. `Store::day` takes its schedule from this number's
// remainders, so shifting the origin would move the comparison and exploration days.
std::int64_t day_number(Date day) {
  constexpr date::sys_days k_first{date::year{1} / date::January / date::day{1}};
  return (date::sys_days{day} - k_first).count() + 1;
}

}  // namespace qv_core::learn
