// The muted suggestions "mutes" of the shared data directory: learned
// suggestions the user asked not to see for 90 days, by mute key
// ("next:{project}:{status}", "owner:{project}:{tracker}",
// "receiver:{project}:{from}:{to}", and the companion's "role:{user}:{project}:{status}").
// The companion application reads and writes the same file, so a mute made in
// one hides the suggestion in both; keys this side does not know are kept.
//
//   {"version": 1, "mutes": [{"key": "next:7:3", "at": "2025-03-04T09:15:00Z"}, ...]}
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"

namespace qv_core::mutes {

namespace fs = std::filesystem;

// Keys a record does not list, by key text (byte order); written back in that
// order after the listed keys.
using OtherKeys = std::map<std::string, json::Value>;

// One stored mute. Both keys are required: an entry without them makes the
// whole file damaged.
struct Entry {
  std::string key;
  std::string at;  // any text; this side writes RFC 3339 UTC
  OtherKeys other;

  static std::expected<Entry, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Entry&) const = default;
};

// The whole file. A missing file reads as this default (version 1, no mutes).
struct MuteFile {
  std::uint32_t version = 1;  // required when reading; written back as read
  std::vector<Entry> mutes;   // file order; a new mute goes to the end
  OtherKeys other;

  static std::expected<MuteFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const MuteFile&) const = default;
};

// A listed mute, for the window: {"key", "at"}.
struct Mute {
  std::string key;
  std::string at;

  json::Value to_json() const;
  bool operator==(const Mute&) const = default;
};

// What kind of suggestion a key names; written as its name.
enum class LearnedKind { next, receiver, owner, role, other };

std::string_view name(LearnedKind kind);

// A mute with readable names, for the window:
// {"key", "at", "kind", "project", "names"}.
struct Learned {
  std::string key;
  std::string at;
  LearnedKind kind = LearnedKind::other;
  std::string project;             // empty for "other"
  std::vector<std::string> names;  // by kind; the whole key for "other"

  json::Value to_json() const;
  bool operator==(const Learned&) const = default;
};

// A handle on <dir>/mutes.json; holds only the path and caches nothing.
// Changes take <dir>/mutes.lock (the companion honours it) and always write;
// a file that does not read is moved to mutes.json.bad first and the change
// starts from an empty file. Listing takes no lock and never writes; a
// missing or damaged file lists as no mutes. Other read errors are returned.
// Nothing here logs.
class Mutes {
 public:
  explicit Mutes(fs::path dir) : m_dir(std::move(dir)) {}

  const fs::path& dir() const { return m_dir; }

  // Replaces every entry of `key` by one {key, at} at the end, carrying the
  // other keys of the first replaced entry. `at` is stored as given.
  shared::Status mute(std::string_view key, std::string_view at) const;
  // Removes every entry of `key`; a key that is not muted is no error.
  shared::Status forget(std::string_view key) const;
  // Removes every entry; "version" and other top-level keys stay.
  shared::Status forget_all() const;

  // The mutes at most 90 days old at `now` (and those whose "at" is not
  // RFC 3339, or lies in the future), in file order.
  shared::Result<std::vector<Mute>> list(dates::Nanos now) const;
  // The keys of `list`, each once, in byte order.
  shared::Result<std::set<std::string, std::less<>>> keys(dates::Nanos now) const;

 private:
  fs::path m_dir;
};

// One `Learned` per mute, in the same order. Project and tracker names come
// from `tickets` (pass them in ascending id: on disagreement the later one
// wins), status and user names from `lookups`; a missing name is "#{id}"
// ("user #{id}" for users). A key of another shape is "other".
std::vector<Learned> describe(std::span<const Mute> mutes, std::span<const model::Issue* const> tickets,
                              const model::Lookups& lookups);

}  // namespace qv_core::mutes
