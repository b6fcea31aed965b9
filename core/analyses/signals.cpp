/*
 * Records in the shared "signals" file whether suggestions were accepted or dismissed, and works
 * out acceptance rates for each kind. `File` holds its entries as raw JSON, and `known` decodes
 * those that form a valid `Signal`; the others are left out of the counts but stay in the file
 * when it is rewritten. `Log::note` and `Log::clear` change the entries inside `shared::edit`,
 * while `picks` loads them and passes them to `rates`.
 */
#include "analyses/signals.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace qv_core::signals {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::string_view k_name = "signals";
// An append drops entries dated before the new signal's day minus this.
constexpr days k_keep{56};

// `read_name` casts a position in these lists to the enum and `name` indexes them by the enum
// value, so their order must match that of the enumerators.
constexpr std::array<std::string_view, 4> k_features = {"proposal", "picker", "notice", "draft"};
constexpr std::array<std::string_view, 2> k_outcomes = {"accepted", "dismissed"};
// The keys of a signal in their written order; an array entry holds them by position.
constexpr std::array<std::string_view, 9> k_keys = {"feature", "kind",   "outcome",   "issueId", "at",
                                                    "edited",  "value",  "suggested", "on"};
// The first five keys, "feature" to "at", must be present; the last four may be absent.
constexpr std::size_t k_required = 5;

// The calendar date of `t` at `offset`.
Date day_at(dates::Seconds t, minutes offset) { return Date{floor<days>(t + offset)}; }

template <class E, std::size_t N>
std::expected<E, json::Error> read_name(const json::Value& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  const auto& text = v.get_ref<const std::string&>();
  // The match is exact, including case, and the index becomes the enum value: "notice" stands at 2
  // and gives the `Feature` with value 2.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::unexpected(json::Error{fmt::format("unknown variant `{}`", text)});
}

std::expected<dates::OffsetInstant, json::Error> read_at(const json::Value& v) {
  auto text = json::decode<std::string>(v);
  if (!text) return std::unexpected(text.error());
  auto at = dates::parse_offset_instant(*text);
  if (!at) return std::unexpected(json::Error{"input contains invalid characters"});
  return *at;
}

std::expected<Date, json::Error> read_day(const json::Value& v) {
  auto text = json::decode<std::string>(v);
  if (!text) return std::unexpected(text.error());
  auto d = dates::parse_date(*text);
  if (!d) return std::unexpected(json::Error{"input contains invalid characters"});
  return *d;
}

// Reads the fields of a signal from `field(i)`, which gives the value of the
// i-th key of `k_keys` or nullptr when it is absent.
template <class Field>
std::expected<Signal, json::Error> read_fields(Field&& field) {
  Signal s;
  // Presence is checked for all required keys first, so a missing key is reported ahead of a bad
  // value in another one.
  for (std::size_t i = 0; i < k_required; ++i)
    if (!field(i)) return std::unexpected(json::Error{fmt::format("missing field `{}`", k_keys[i])});

  auto feature = read_name<Feature>(*field(0), k_features);
  if (!feature) return std::unexpected(feature.error());
  s.feature = *feature;
  auto kind = json::decode<std::string>(*field(1));
  if (!kind) return std::unexpected(kind.error());
  s.kind = std::move(*kind);
  auto outcome = read_name<Outcome>(*field(2), k_outcomes);
  if (!outcome) return std::unexpected(outcome.error());
  s.outcome = *outcome;
  auto issue = json::decode<std::uint64_t>(*field(3));
  if (!issue) return std::unexpected(issue.error());
  s.issue_id = *issue;
  auto at = read_at(*field(4));
  if (!at) return std::unexpected(at.error());
  s.at = *at;

  if (const json::Value* v = field(5)) {
    auto edited = json::decode<bool>(*v);
    if (!edited) return std::unexpected(edited.error());
    s.edited = *edited;
  }
  for (auto [i, out] : {std::pair{6u, &s.value}, std::pair{7u, &s.suggested}}) {
    const json::Value* v = field(i);
    if (!v) continue;
    auto n = json::decode<std::optional<double>>(*v);
    if (!n) return std::unexpected(n.error());
    *out = *n;
  }
  // A null "on" counts as absent, not as an error.
  if (const json::Value* v = field(8); v && !v->is_null()) {
    auto on = read_day(*v);
    if (!on) return std::unexpected(on.error());
    s.on = *on;
  }
  return s;
}

// "2025-03-04T12:34:56+01:00": whole seconds, the offset always numeric.
std::string format_at(const dates::OffsetInstant& t) {
  const dates::Seconds whole = t.instant.seconds;
  const auto local = date::local_seconds{(whole + t.offset).time_since_epoch()};
  // The sign is written apart from the digits, since division would make both hours and minutes
  // negative: -90 minutes gives "-01:30".
  const auto off = std::abs(t.offset.count());
  return fmt::format("{}{}{:02}:{:02}", date::format("%FT%T", local), t.offset.count() < 0 ? '-' : '+', off / 60,
                     off % 60);
}

// The date of an entry's "at" at `offset`, when it holds RFC 3339 text.
std::optional<Date> entry_day(const json::Value& entry, minutes offset) {
  // Works on the raw entry, so an object that is no valid `Signal` can still be aged by its "at".
  // An entry in array form yields no day here.
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("at");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  // the exact instant: entries of any year 0000-9999 are aged
  const auto at = dates::parse_instant(it->get_ref<const std::string&>());
  if (!at) return std::nullopt;
  // The caller's offset is used instead of the entry's own, so that all entries are compared with
  // the cutoff on one clock.
  return day_at(at->seconds, offset);
}

}  // namespace

bool Rate::quiet() const {
  // Adding 1 and 2 pulls small samples towards one half. 0 of 4 gives 1/6 and is quiet, 1 of 6
  // gives exactly 0.25 and is not, 1 of 7 gives 2/9 and is. The minimum of 4 answers matters: 0 of
  // 3 would give 0.2 and already count as quiet.
  return total > 3 && (static_cast<double>(accepted) + 1.0) / (static_cast<double>(total) + 2.0) < 0.25;
}

std::string_view name(Feature f) { return k_features[static_cast<std::size_t>(f)]; }
std::string_view name(Outcome o) { return k_outcomes[static_cast<std::size_t>(o)]; }

Signal Signal::pick(std::string kind, std::uint64_t issue_id, bool accepted, dates::OffsetTime moment) {
  Signal s;
  s.feature = Feature::picker;
  s.kind = std::move(kind);
  s.outcome = accepted ? Outcome::accepted : Outcome::dismissed;
  s.issue_id = issue_id;
  s.at = moment;
  return s;
}

std::expected<Signal, json::Error> Signal::from_json(const json::Value& v) {
  if (v.is_array()) {
    // A shorter array reads as lacking its last keys: five to nine values can succeed, while four
    // fail with a missing "at".
    if (v.size() > k_keys.size())
      return std::unexpected(json::Error{fmt::format("invalid length {}, expected fewer elements in array", v.size())});
    return read_fields([&](std::size_t i) -> const json::Value* { return i < v.size() ? &v[i] : nullptr; });
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct Signal"));
  // Checked before the lookup, which would otherwise settle on one of the repeated values. Only
  // the listed keys are checked; unknown ones are ignored.
  for (std::string_view key : k_keys)
    if (json::is_duplicate(v, key)) return std::unexpected(json::Error{fmt::format("duplicate field `{}`", key)});
  return read_fields([&](std::size_t i) -> const json::Value* {
    const auto it = v.find(k_keys[i]);
    return it == v.end() ? nullptr : &*it;
  });
}

json::Value Signal::to_json() const {
  json::Value v = json::Value::object();
  v["feature"] = name(feature);
  v["kind"] = kind;
  v["outcome"] = name(outcome);
  v["issueId"] = issue_id;
  v["at"] = format_at(at);
  // From here on keys are written only when set, and "edited" only when true, so absent values do
  // not appear as null or false.
  if (edited) v["edited"] = true;
  if (value) v["value"] = *value;
  if (suggested) v["suggested"] = *suggested;
  if (on) v["on"] = dates::format_date(*on);
  return v;
}

std::expected<File, json::Error> File::from_json(const json::Value& v) {
  json::Reader r(v, "struct SignalsFile");
  File f;
  f.version = r.required<std::uint32_t>("version");
  f.entries = r.defaulted<std::vector<json::Value>>("entries");
  if (!r.ok()) return std::unexpected(*r.error());
  // Unknown top-level keys are kept here and written back by `to_json`, so an edit does not lose
  // them.
  f.other = json::other_members(v, std::array<std::string_view, 2>{"version", "entries"});
  return f;
}

json::Value File::to_json() const {
  json::Value v = json::Value::object();
  v["version"] = version;
  json::Value list = json::Value::array();
  for (const json::Value& e : entries) list.push_back(e);
  v["entries"] = std::move(list);
  // the file's own keys are not among them, so none repeats
  for (const auto& [key, value] : other) json::append_member(v, key, value);
  return v;
}

std::vector<Signal> known(std::span<const json::Value> entries) {
  std::vector<Signal> out;
  for (const json::Value& e : entries) {
    if (!e.is_object() && !e.is_array()) continue;
    // An entry that fails to decode, for example one with an unlisted feature name, is skipped
    // without an error.
    if (auto s = Signal::from_json(e)) out.push_back(std::move(*s));
  }
  return out;
}

std::vector<Rate> rates(std::span<const Signal> signals, Feature feature, Date first_day) {
  std::vector<Rate> out;
  const auto first = date::sys_days(first_day);
  for (const Signal& s : signals) {
    if (s.feature != feature) continue;
    // Each signal is dated at its own offset, and `first_day` itself is included.
    if (floor<days>(s.at.instant.seconds + s.at.offset) < first) continue;
    auto it = std::ranges::find(out, s.kind, &Rate::kind);
    // Growing the vector may invalidate `it`, so the iterator returned by `insert` replaces it
    // before the counts are raised.
    if (it == out.end()) it = out.insert(out.end(), Rate{s.kind, 0, 0});
    ++it->total;
    if (s.outcome == Outcome::accepted) ++it->accepted;
  }
  std::ranges::stable_sort(out, [](const Rate& a, const Rate& b) {
    // Kinds with the most answers come first. Each kind has one row, so the order by name settles
    // every tie and the result does not depend on the order of entries.
    if (a.total != b.total) return a.total > b.total;
    return a.kind < b.kind;
  });
  return out;
}

std::set<std::string, std::less<>> quiet(std::span<const Signal> signals, Feature feature, Date first_day) {
  std::set<std::string, std::less<>> out;
  for (Rate& r : rates(signals, feature, first_day))
    if (r.quiet()) out.insert(std::move(r.kind));
  return out;
}

shared::Result<std::vector<Signal>> Log::load() const {
  auto file = shared::load<File>(m_dir, k_name);
  if (!file) return std::unexpected(file.error());
  return known(file->entries);
}

shared::Status Log::note(const Signal& signal) const {
  const Date today = day_at(signal.at.instant.seconds, signal.at.offset);
  // The cutoff follows the new signal's own date, not the system clock. A signal of 2025-03-04
  // gives 2025-01-07: entries of that day stay, those of the day before go.
  const Date cutoff{date::sys_days(today) - k_keep};
  auto written = shared::edit<File>(m_dir, k_name, [&](File& file) {
    std::erase_if(file.entries, [&](const json::Value& e) {
      const auto day = entry_day(e, signal.at.offset);
      // An entry whose day cannot be read is kept.
      return day && *day < cutoff;
    });
    file.entries.push_back(signal.to_json());
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

shared::Status Log::clear(Feature feature) const {
  auto written = shared::edit<File>(m_dir, k_name, [&](File& file) {
    std::erase_if(file.entries, [&](const json::Value& e) {
      // Entries that cannot be decoded stay, since their feature is unknown.
      if (!e.is_object() && !e.is_array()) return false;
      const auto s = Signal::from_json(e);
      return s && s->feature == feature;
    });
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

// Removes the whole file, so undecodable entries and unknown top-level keys go too, unlike in
// `clear`.
shared::Status Log::clear_all() const { return shared::remove(m_dir, k_name); }

std::vector<Rate> picks(const Log& log, Date today) {
  auto signals = log.load();
  // A failed load counts as no history, so the caller gets no rates instead of an error.
  if (!signals) return {};
  // Old entries are dropped only when `note` adds a new one, so the file may still hold some past
  // the limit; the same 56-day window keeps them out of the rates.
  return rates(*signals, Feature::picker, Date{date::sys_days(today) - k_keep});
}

}  // namespace qv_core::signals
