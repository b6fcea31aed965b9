// briefing.json (skips and picks) and the read-only standing.json.
#include <algorithm>
#include <array>
#include <string_view>

#include "plan/briefing.hpp"

namespace qv_core::briefing {

namespace {

constexpr std::string_view k_name = "briefing";
constexpr std::string_view k_standing = "standing";

// Gives the JSON reader a from_json for a bare date, so a date field fails through the same path
// as any other. A value that is not a string and a string that does not parse get different
// messages.
struct DateField {
  Date value;
  static std::expected<DateField, json::Error> from_json(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a formatted date string"));
    auto d = dates::parse_date(v.get_ref<const std::string&>());
    if (!d) return std::unexpected(json::Error{"input contains invalid characters"});
    return DateField{*d};
  }
};

// Parsing here only checks the text. The string itself is kept, so the offset and the digits of
// "at" are written back exactly as they were read.
struct TimeField {
  std::string value;
  static std::expected<TimeField, json::Error> from_json(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "an RFC 3339 formatted date and time string"));
    const auto& s = v.get_ref<const std::string&>();
    if (!dates::parse_rfc3339(s)) return std::unexpected(json::Error{"input contains invalid characters"});
    return TimeField{s};
  }
};

// Skips that ran out by `day`, and those of `id`, leave the file.
void drop_skips(std::vector<Skip>& skips, Id id, Date day) {
  // The second test is the exact opposite of "in force": a skip until the 10th survives an edit on
  // the 9th and goes on the 10th.
  std::erase_if(skips, [&](const Skip& s) { return s.issue_id == id || s.until <= day; });
}

// Picks of other days, and those of `id`, leave the file.
void drop_picks(std::vector<Pick>& picks, Id id, Date day) {
  // Picks of later days go too, so afterwards the list holds only other tickets' picks of `day`.
  std::erase_if(picks, [&](const Pick& p) { return p.issue_id == id || p.on != day; });
}

// Keeps only success or the error of the shared edit. A caller that needs more than that, as
// `pick` does, fills a captured local inside `change` and must not use it when the edit failed.
template <class F>
shared::Status edit(const fs::path& dir, F&& change) {
  auto written = shared::edit<SkipFile>(dir, k_name, std::forward<F>(change));
  if (!written) return std::unexpected(written.error());
  return {};
}

struct Standing {
  std::set<Id> ids;
  static std::expected<Standing, json::Error> from_json(const json::Value& v) {
    // the companion application may also write the record as [[ids]]
    if (v.is_array() && v.size() == 1) {
      auto ids = json::decode<std::set<Id>>(v[0]);
      if (!ids) return std::unexpected(ids.error());
      return Standing{std::move(*ids)};
    }
    json::Reader r(v, "struct StandingIds");
    Standing s;
    s.ids = r.defaulted<std::set<Id>>("ids");
    return r.done(std::move(s));
  }
  bool operator==(const Standing&) const = default;
};

}  // namespace

// A failed field does not return at once, so the members may be half filled until the check of
// r.ok(). Nothing may leave this function before that check.
std::expected<Skip, json::Error> Skip::from_json(const json::Value& v) {
  json::Reader r(v, "struct Skip");
  Skip s;
  s.issue_id = r.required<Id>("issueId");
  s.until = r.required<DateField>("until").value;
  if (auto at = r.optional<TimeField>("at")) s.at = std::move(at->value);
  if (!r.ok()) return std::unexpected(*r.error());
  // These names must match the keys read above. A known key left out here would also land in
  // `other` and be handed back to the writer as an unknown one.
  s.other = json::other_members(v, std::array<std::string_view, 3>{"issueId", "until", "at"});
  return s;
}

json::Value Skip::to_json() const {
  json::Value v = json::Value::object();
  v["issueId"] = issue_id;
  v["until"] = dates::format_date(until);
  if (at) v["at"] = *at;
  json::put_other_members(v, other);
  return v;
}

std::expected<Pick, json::Error> Pick::from_json(const json::Value& v) {
  json::Reader r(v, "struct Pick");
  Pick p;
  p.issue_id = r.required<Id>("issueId");
  p.on = r.required<DateField>("on").value;
  if (!r.ok()) return std::unexpected(*r.error());
  p.other = json::other_members(v, std::array<std::string_view, 2>{"issueId", "on"});
  return p;
}

json::Value Pick::to_json() const {
  json::Value v = json::Value::object();
  v["issueId"] = issue_id;
  v["on"] = dates::format_date(on);
  json::put_other_members(v, other);
  return v;
}

std::expected<SkipFile, json::Error> SkipFile::from_json(const json::Value& v) {
  json::Reader r(v, "struct SkipFile");
  SkipFile f;
  f.version = r.required<std::uint32_t>("version");
  f.skips = r.defaulted<std::vector<Skip>>("skips");
  f.picks = r.defaulted<std::vector<Pick>>("picks");
  if (!r.ok()) return std::unexpected(*r.error());
  // A key that gets its own member later must be added to this list as well as read above, or it
  // would be held twice.
  f.other = json::other_members(v, std::array<std::string_view, 3>{"version", "skips", "picks"});
  return f;
}

json::Value SkipFile::to_json() const {
  json::Value v = json::Value::object();
  v["version"] = version;
  json::Value s = json::Value::array();
  for (const Skip& k : skips) s.push_back(k.to_json());
  v["skips"] = std::move(s);
  json::Value p = json::Value::array();
  for (const Pick& k : picks) p.push_back(k.to_json());
  v["picks"] = std::move(p);
  json::put_other_members(v, other);
  return v;
}

shared::Result<std::vector<Skip>> Skips::active_skips(Date day) const {
  auto file = shared::load<SkipFile>(m_dir, k_name);
  if (!file) return std::unexpected(file.error());
  std::vector<Skip> out;
  // Moving the entries out is fine because `file` is this call's own copy of the record.
  for (Skip& s : file->skips)
    if (s.until > day) out.push_back(std::move(s));
  return out;
}

shared::Result<std::vector<Id>> Skips::picked(Date day) const {
  auto file = shared::load<SkipFile>(m_dir, k_name);
  if (!file) return std::unexpected(file.error());
  std::vector<Id> out;
  for (const Pick& p : file->picks)
    if (p.on == day) out.push_back(p.issue_id);
  return out;
}

shared::Result<Unpick> Skips::pick(Id id, Date day) const {
  Unpick undo;
  auto done = edit(m_dir, [&](SkipFile& f) {
    // Both searches must run before the drops below, which erase what they look for. Only a skip
    // still in force is remembered; one that ran out is dropped for good.
    const auto skip = std::ranges::find_if(f.skips, [&](const Skip& s) { return s.issue_id == id && s.until > day; });
    if (skip != f.skips.end()) undo.skip = *skip;
    const auto same = std::ranges::find_if(f.picks, [&](const Pick& p) { return p.issue_id == id && p.on == day; });
    if (same != f.picks.end()) undo.pick = *same;
    drop_skips(f.skips, id, day);
    OtherKeys kept;
    // Looks at picks of any day, unlike the search for `undo.pick`, so unknown keys survive from
    // an older pick. With a pick of this ticket from Monday, picking it on Tuesday keeps Monday's
    // keys under the new date, while `undo.pick` stays empty.
    const auto first = std::ranges::find(f.picks, id, &Pick::issue_id);
    if (first != f.picks.end()) kept = first->other;
    drop_picks(f.picks, id, day);
    f.picks.push_back(Pick{id, day, std::move(kept)});
  });
  if (!done) return std::unexpected(done.error());
  return undo;
}

// With a Monday to Friday calendar, a skip made on Friday runs until Monday: it hides the ticket
// on Friday, Saturday and Sunday, and the ticket may return on Monday. The same `today` drives the
// cleanup, so both agree on the day.
shared::Result<Date> Skips::skip(Id id, Nanos now) const {
  const Date today = dates::local_date(now);
  const Date until = next_workday(today);
  auto done = edit(m_dir, [&](SkipFile& f) {
    OtherKeys kept;
    // Takes the unknown keys before the drop erases their owner; a skip that already ran out
    // serves as well as one in force.
    const auto first = std::ranges::find(f.skips, id, &Skip::issue_id);
    if (first != f.skips.end()) kept = first->other;
    drop_skips(f.skips, id, today);
    f.skips.push_back(Skip{id, until, dates::format_local(now), std::move(kept)});
    drop_picks(f.picks, id, today);
  });
  if (!done) return std::unexpected(done.error());
  return until;
}

// Reverses `pick` from its returned value, and `day` should be the day given there. Other entries
// that `pick` cleaned out, such as other tickets' picks of past days, do not come back.
shared::Status Skips::unpick(Id id, Date day, const Unpick& undo) const {
  return edit(m_dir, [&](SkipFile& f) {
    drop_picks(f.picks, id, day);
    // The restored pick goes to the end of the list, so `picked` may now return the ticket later
    // than it did before.
    if (undo.pick) f.picks.push_back(*undo.pick);
    if (undo.skip && undo.skip->until > day) {
      // Clears any skip of the ticket added since the pick, so that restoring leaves exactly one.
      // When there is nothing to restore, such a newer skip is left alone.
      std::erase_if(f.skips, [&](const Skip& s) { return s.issue_id == id; });
      f.skips.push_back(*undo.skip);
    }
  });
}

shared::Status Skips::unskip(Id id, Date day) const {
  return edit(m_dir, [&](SkipFile& f) { drop_skips(f.skips, id, day); });
}

// A read error becomes an empty set here, and the caller cannot tell it from a record that lists
// no tickets. The plan then goes on without standing tickets instead of failing.
std::set<Id> standing_ids(const fs::path& dir) {
  auto read = shared::load_or_default<Standing>(dir, k_standing);
  return read ? std::move(read->ids) : std::set<Id>{};
}

}  // namespace qv_core::briefing
