/*
 * Decodes the companion's proposals from JSON, writes them back in the window's form, and converts
 * local times to and from text. `list` loads the file into `Proposals`, whose `from_json` decodes
 * one element at a time through `Proposal::from_json`. That one reads the common keys itself and
 * hands "kind" and the leftover keys to `Action::from_json`. Faults travel back as `json::Error`
 * values, and the start of the message decides whether an element is skipped or the whole file
 * fails.
 */
#include "proposals/proposals.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "proposals/proposal_fields.hpp"

namespace qv_core::proposals {

namespace {

// Adds to `slot` without clearing it; a key given twice keeps its later value. Nested values pass
// through `detail::sorted`, so {"y": 1, "x": 2} is kept as x, then y.
std::optional<json::Error> read_object(const json::Value& v, Object& slot) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  for (const auto& [key, value] : json::members_of(v)) slot.insert_or_assign(key, detail::sorted(value));
  return std::nullopt;
}

json::Value object_json(const Object& o) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : o) json::append_member(out, key, value);
  return out;
}

// The common keys in the order a missing one is reported.
constexpr std::array<std::string_view, 6> k_required = {"id", "createdAt", "source", "issueId", "subject", "why"};

}  // namespace

std::optional<LocalTime> parse_local(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      value = value * 10 + (s[i] - '0');
    }
    return value;
  };
  // The length test comes first, so the fixed separator positions can be indexed without running
  // past the end.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
             sec = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  // Building the date checks nothing; `ok()` does. 2023-02-29 is refused there, while 2024-02-29
  // passes.
  const dates::Date ymd = date::year{*y} / date::month{static_cast<unsigned>(*mo)} / date::day{static_cast<unsigned>(*d)};
  if (!ymd.ok()) return std::nullopt;
  std::int64_t nanos = 0;
  if (s.size() > 19) {
    // A dot with nothing after it makes the size exactly 20 and is refused.
    if (s[19] != '.' || s.size() == 20) return std::nullopt;
    std::size_t i = 20;
    int place = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      if (place < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++place;
      }
    }
    // Scales a short fraction to nanoseconds: ".5" leaves 5 with one place used, and eight
    // multiplications make it 500000000. Digits past the ninth must still be digits but are not
    // added, so the value stays below one second.
    for (; place < 9; ++place) nanos *= 10;
  }
  using namespace std::chrono;
  return LocalTime{date::local_days{ymd}} + hours{*h} + minutes{*mi} + seconds{*sec} + nanoseconds{nanos};
}

std::string format_local(LocalTime t) {
  using namespace std::chrono;
  // `floor` rounds down even before 1970, so the time of day is never negative.
  const auto day = date::floor<date::days>(t);
  const dates::Date ymd{day};
  const date::hh_mm_ss<nanoseconds> time{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto ns = time.subseconds().count();
  if (ns == 0) return out;
  // The coarsest unit is tried first: 500000000 gives ".500", 1000 gives ".000001", and 123456700
  // needs all nine digits.
  if (ns % 1'000'000 == 0) return out + fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return out + fmt::format(".{:06}", ns / 1'000);
  return out + fmt::format(".{:09}", ns);
}

std::expected<Proposal, json::Error> Proposal::from_json(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct Proposal"));
  Proposal p;
  std::optional<std::string> created_at, source, subject, why;
  std::optional<Id> id, issue_id;
  // The readers fill the locals and `p` by reference, so a required key that never came leaves its
  // optional empty for the check after the loop.
  const std::array<detail::Key, 9> common = {{
      {"id", false, detail::opt_id(id)},
      {"createdAt", false, detail::opt_text(created_at)},
      {"source", false, detail::opt_text(source)},
      {"issueId", false, detail::opt_id(issue_id)},
      {"subject", false, detail::opt_text(subject)},
      {"why", false, detail::opt_text(why)},
      {"revisedAt", false, detail::opt_text(p.revised_at)},
      {"previous", false,
       [&](const json::Value& x) -> std::optional<json::Error> {
         // A null leaves `previous` absent, while {} makes it present and empty; `to_json` writes
         // the second but not the first.
         if (x.is_null()) return std::nullopt;
         return read_object(x, p.previous.emplace());
       }},
      {"masked", false, [&](const json::Value& x) { return read_object(x, p.masked); }},
  }};
  // the common keys are read in byte order of the key; the rest is the action's
  const std::vector<json::Member> members = json::members_of(v);
  json::Value rest = json::Value::object();
  const json::Value* kind = nullptr;
  for (const json::Member* member : detail::by_key(members)) {
    const json::Member& m = *member;
    const auto key = std::ranges::find(common, m.key, &detail::Key::name);
    if (key == common.end()) {
      // Points into `members`, which therefore has to live until the action is decoded.
      if (m.key == "kind") kind = &m.value;
      json::append_member(rest, m.key, m.value);
      continue;
    }
    // the required keys may not be null: only "revisedAt" and "previous" take it
    const bool nullable = m.key == "revisedAt" || m.key == "previous";
    if (m.value.is_null() && !nullable) {
      return std::unexpected(json::invalid_type(
          m.value, m.key == "id" || m.key == "issueId" ? "u64" : m.key == "masked" ? "a map" : "a string"));
    }
    if (auto e = key->read(m.value)) return std::unexpected(*e);
  }
  // Must stay in the order of `k_required`, since the two are paired by index.
  const bool present[] = {bool(id), bool(created_at), bool(source), bool(issue_id), bool(subject), bool(why)};
  for (std::size_t i = 0; i < k_required.size(); ++i)
    if (!present[i]) return std::unexpected(json::Error{fmt::format("missing field `{}`", k_required[i])});
  // Comes after the required keys, so an element with an unknown kind and no "why" fails the file
  // as a missing field instead of being skipped.
  if (!kind) return std::unexpected(json::Error{"missing field `kind`"});
  auto action = Action::from_json(*kind, rest);
  if (!action) return std::unexpected(action.error());
  p.id = *id;
  p.created_at = std::move(*created_at);
  p.source = std::move(*source);
  p.issue_id = *issue_id;
  p.subject = std::move(*subject);
  p.why = std::move(*why);
  p.action = std::move(*action);
  return p;
}

json::Value Proposal::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["createdAt"] = created_at;
  out["source"] = source;
  out["issueId"] = issue_id;
  out["subject"] = subject;
  out["why"] = why;
  action.write(out);
  if (revised_at) out["revisedAt"] = *revised_at;
  if (previous) out["previous"] = object_json(*previous);
  if (!masked.empty()) out["masked"] = object_json(masked);
  return out;
}

std::expected<Proposals, json::Error> Proposals::from_json(const json::Value& v) {
  json::Reader r(v, "struct Wire");
  Proposals out;
  out.next = r.defaulted<Id>("next", 0);
  const json::Value* elements = r.find("list");
  // Checked before `elements` is used, so a bad "next" fails the file even when there is no list.
  if (!r.ok()) return std::unexpected(*r.error());
  if (!elements) return out;
  if (!elements->is_array()) return std::unexpected(json::invalid_type(*elements, "a sequence"));
  for (const json::Value& element : *elements) {
    if (!element.is_object()) return std::unexpected(json::invalid_type(element, "struct Proposal"));
    auto p = Proposal::from_json(element);
    // Skipping hangs on the message text alone: this prefix has to match the one
    // `Action::from_json` gives for an unknown name.
    if (p) {
      out.list.push_back(std::move(*p));
    } else if (!p.error().message.starts_with("unknown variant")) {
      return std::unexpected(p.error());
    }
  }
  return out;
}

shared::Result<std::vector<Proposal>> list(const fs::path& shared_dir) {
  auto file = shared::load<Proposals>(shared_dir, k_name);
  if (!file) return std::unexpected(file.error());
  return std::move(file->list);
}

json::Value list_json(const std::vector<Proposal>& proposals) {
  json::Value out = json::Value::array();
  for (const Proposal& p : proposals) out.push_back(p.to_json());
  return out;
}

}  // namespace qv_core::proposals
