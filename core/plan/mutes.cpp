/*
 * Keeps the muted suggestions in a shared JSON file and turns their keys into readable names.
 * Changes run as callbacks inside shared::edit_or_reset, which hands them the parsed file to alter
 * in place; reading goes through shared::load_or_default and filters by age. The from_json and
 * to_json pairs carry members they do not know from reading to writing, so another program's data
 * survives an edit. Describing is separate from storage: it splits each key into a word and ids
 * and looks the ids up in the tickets and lookups it is given.
 */
#include "plan/mutes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include <fmt/format.h>

namespace qv_core::mutes {
namespace {

using Id = std::uint64_t;

constexpr std::string_view k_name = "mutes";
// A mute this old still counts; one second older does not.
constexpr std::chrono::seconds k_lasts{7'776'000};

// Indexed by the value of LearnedKind, so the order here must match the enumerators, and a new
// kind needs its word at the same place.
constexpr std::array<std::string_view, 5> k_kinds = {"next", "receiver", "owner", "role", "other"};

// A decimal id part of a key: digits, an optional leading "+", no overflow.
std::optional<Id> id_part(std::string_view s) {
  // Only one plus is taken off; std::from_chars accepts neither a plus nor, for an unsigned type,
  // a minus, so "++7" and "-7" are refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  Id out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The end check refuses trailing text such as "7x", and the error code refuses a number too
  // large for 64 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// The word before the first colon and the ids after it; none when a part
// after the word is not an id.
std::optional<std::pair<std::string_view, std::vector<Id>>> split_key(std::string_view key) {
  // "next:7:3" gives the word "next" and the ids 7 and 3; a key with no colon is all word and no
  // ids. The word is a view into `key`, so the key must outlive the result.
  const auto colon = key.find(':');
  std::pair<std::string_view, std::vector<Id>> out{key.substr(0, colon), {}};
  if (colon == std::string_view::npos) return out;
  std::string_view rest = key.substr(colon + 1);
  // Leaves by a return only: at the last part, or at the first one that is not an id. An empty
  // part counts as bad, so "next:7:" and "next::3" both give none.
  while (true) {
    const auto next = rest.find(':');
    const auto id = id_part(rest.substr(0, next));
    if (!id) return std::nullopt;
    out.second.push_back(*id);
    if (next == std::string_view::npos) return out;
    rest.remove_prefix(next + 1);
  }
}

std::string name_in(const std::map<Id, std::string>& names, Id id) {
  const auto it = names.find(id);
  return it == names.end() ? fmt::format("#{}", id) : it->second;
}

}  // namespace

std::string_view name(LearnedKind kind) { return k_kinds[static_cast<std::size_t>(kind)]; }

std::expected<Entry, json::Error> Entry::from_json(const json::Value& v) {
  json::Reader r(v, "struct Entry");
  Entry e;
  e.key = r.required<std::string>("key");
  e.at = r.required<std::string>("at");
  if (!r.ok()) return std::unexpected(*r.error());
  // These names must match the members read above and written by to_json; one left out would be
  // kept in `other` as well.
  e.other = json::other_members(v, std::array<std::string_view, 2>{"key", "at"});
  return e;
}

json::Value Entry::to_json() const {
  json::Value v = json::Value::object();
  v["key"] = key;
  v["at"] = at;
  json::put_other_members(v, other);
  return v;
}

std::expected<MuteFile, json::Error> MuteFile::from_json(const json::Value& v) {
  json::Reader r(v, "struct MuteFile");
  MuteFile f;
  f.version = r.required<std::uint32_t>("version");
  f.mutes = r.defaulted<std::vector<Entry>>("mutes");
  if (!r.ok()) return std::unexpected(*r.error());
  f.other = json::other_members(v, std::array<std::string_view, 2>{"version", "mutes"});
  return f;
}

json::Value MuteFile::to_json() const {
  json::Value v = json::Value::object();
  v["version"] = version;
  json::Value list = json::Value::array();
  for (const Entry& e : mutes) list.push_back(e.to_json());
  v["mutes"] = std::move(list);
  json::put_other_members(v, other);
  return v;
}

json::Value Mute::to_json() const {
  json::Value v = json::Value::object();
  v["key"] = key;
  v["at"] = at;
  return v;
}

json::Value Learned::to_json() const {
  json::Value v = json::Value::object();
  v["key"] = key;
  v["at"] = at;
  v["kind"] = name(kind);
  v["project"] = project;
  json::Value list = json::Value::array();
  for (const std::string& n : names) list.push_back(n);
  v["names"] = std::move(list);
  return v;
}

// With entries A, B, A in the file, muting A leaves B and then one A, which has the new time and
// the extra members of the first old A.
shared::Status Mutes::mute(std::string_view key, std::string_view at) const {
  auto written = shared::edit_or_reset<MuteFile>(m_dir, k_name, [&](MuteFile& file) {
    OtherKeys carried;
    const auto first = std::ranges::find(file.mutes, key, &Entry::key);
    // Must come before the erase, which destroys the entry and invalidates `first`. Only `other`
    // is moved out, so the key is still there for the erase to match.
    if (first != file.mutes.end()) carried = std::move(first->other);
    std::erase_if(file.mutes, [&](const Entry& e) { return e.key == key; });
    file.mutes.push_back(Entry{std::string(key), std::string(at), std::move(carried)});
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

shared::Status Mutes::forget(std::string_view key) const {
  auto written = shared::edit_or_reset<MuteFile>(
      m_dir, k_name, [&](MuteFile& file) { std::erase_if(file.mutes, [&](const Entry& e) { return e.key == key; }); });
  if (!written) return std::unexpected(written.error());
  return {};
}

shared::Status Mutes::forget_all() const {
  auto written = shared::edit_or_reset<MuteFile>(m_dir, k_name, [](MuteFile& file) { file.mutes.clear(); });
  if (!written) return std::unexpected(written.error());
  return {};
}

shared::Result<std::vector<Mute>> Mutes::list(dates::Nanos now) const {
  auto file = shared::load_or_default<MuteFile>(m_dir, k_name);
  if (!file) return std::unexpected(file.error());
  // The limit of 7,776,000 seconds is 90 days of 86,400 seconds, counted as elapsed time and not
  // as calendar days.
  const dates::Instant oldest{now - k_lasts};
  std::vector<Mute> out;
  for (Entry& e : file->mutes) {
    const auto at = dates::parse_instant(e.at);
    // a time that does not read never expires
    if (at && *at < oldest) continue;
    // The strings can be moved out because `file` is a local copy; the time has to be parsed
    // before this.
    out.push_back(Mute{std::move(e.key), std::move(e.at)});
  }
  return out;
}

// Builds on `list`, so expired mutes are left out here too; std::less<> lets callers look up a
// string_view without making a string.
shared::Result<std::set<std::string, std::less<>>> Mutes::keys(dates::Nanos now) const {
  auto listed = list(now);
  if (!listed) return std::unexpected(listed.error());
  std::set<std::string, std::less<>> out;
  for (Mute& m : *listed) out.insert(std::move(m.key));
  return out;
}

std::vector<Learned> describe(std::span<const Mute> mutes, std::span<const model::Issue* const> tickets,
                              const model::Lookups& lookups) {
  std::map<Id, std::string> projects;
  std::map<Id, std::string> trackers;
  for (const model::Issue* t : tickets) {
    projects.insert_or_assign(t->project.id, t->project.name);
    trackers.insert_or_assign(t->tracker.id, t->tracker.name);
  }
  const auto status = [&](Id id) { return name_in(lookups.statuses, id); };

  std::vector<Learned> out;
  out.reserve(mutes.size());
  for (const Mute& m : mutes) {
    // Starts as "other" with the whole key as its name; a branch below overwrites kind, project
    // and names together. A known word with the wrong number of ids, such as "next:7", therefore
    // stays "other".
    Learned l{m.key, m.at, LearnedKind::other, "", {m.key}};
    if (const auto parts = split_key(m.key)) {
      const auto& [word, ids] = *parts;
      // The count is checked before the ids are indexed, so each branch reads only ids that exist.
      if (word == "next" && ids.size() == 2) {
        l.kind = LearnedKind::next;
        l.project = name_in(projects, ids[0]);
        l.names = {status(ids[1])};
      } else if (word == "receiver" && ids.size() == 3) {
        l.kind = LearnedKind::receiver;
        l.project = name_in(projects, ids[0]);
        l.names = {status(ids[1]), status(ids[2])};
      } else if (word == "owner" && ids.size() == 2) {
        l.kind = LearnedKind::owner;
        l.project = name_in(projects, ids[0]);
        l.names = {name_in(trackers, ids[1])};
      } else if (word == "role" && ids.size() == 3) {
        // The user comes first in this key, so the project is the second id and not the first as
        // in the other kinds.
        l.kind = LearnedKind::role;
        l.project = name_in(projects, ids[1]);
        l.names = {lookups.user_name(ids[0]), status(ids[2])};
      }
    }
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace qv_core::mutes
