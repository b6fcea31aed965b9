// The suggestion signals log "signals" of the shared data directory: how the
// user answered the suggestions the applications made (taken or passed over),
// per suggester (feature) and suggestion (kind). The companion application
// reads and writes the same file; entries this side cannot read, and top-level
// keys it does not know, are kept.
//
//   {"version": 1, "entries": [{"feature": "picker", "kind": "next:7:3",
//     "outcome": "accepted", "issueId": 5, "at": "2025-03-04T12:34:56+01:00"}, ...]}
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"

namespace qv_core::signals {

namespace fs = std::filesystem;
using dates::Date;

// How often suggestions of one kind were shown (`total`) and accepted.
struct Rate {
  std::string kind;
  std::uint64_t total = 0;
  std::uint64_t accepted = 0;

  // Whether the user keeps passing this kind over: at least 4 signals and
  // (accepted + 1) / (total + 2) below 0.25.
  bool quiet() const;
  bool operator==(const Rate&) const = default;
};

// The suggesters, in declaration order; written as their names.
enum class Feature { proposal, picker, notice, draft };
enum class Outcome { accepted, dismissed };

std::string_view name(Feature f);
std::string_view name(Outcome o);

// One answer to one suggestion.
struct Signal {
  Feature feature = Feature::picker;
  std::string kind;  // for "picker" the suggestion's mute key
  Outcome outcome = Outcome::dismissed;
  std::uint64_t issue_id = 0;
  dates::OffsetInstant at;  // with the offset the answer was noted in; exact, so a peer's date of any year reads
  // The companion's suggesters use these; this side never sets them.
  bool edited = false;
  std::optional<double> value;
  std::optional<double> suggested;
  std::optional<Date> on;

  // A "picker" signal: accepted or dismissed, nothing else set.
  static Signal pick(std::string kind, std::uint64_t issue_id, bool accepted, dates::OffsetTime moment);

  // An object, or an array read by position in the written key order (the
  // first five required). Any other shape, feature or outcome fails.
  static std::expected<Signal, json::Error> from_json(const json::Value& v);
  // The five keys, then the optional ones only when set; "at" in whole
  // seconds with a numeric offset ("+00:00" for UTC too).
  json::Value to_json() const;
  bool operator==(const Signal&) const = default;
};

// Top-level keys a file holds beyond its own, by key text (byte order).
using OtherKeys = std::map<std::string, json::Value>;

// The whole file. A missing file reads as this default.
struct File {
  std::uint32_t version = 1;           // required when reading; written back as read
  std::vector<json::Value> entries;    // raw, oldest first; unreadable ones are kept
  OtherKeys other;

  static std::expected<File, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const File&) const = default;
};

// The entries that read as signals, in file order; the rest are skipped.
std::vector<Signal> known(std::span<const json::Value> entries);

// The counts per kind of `feature`'s signals whose "at", as a date in their
// own offset, is on or after `first_day`; most signals first, then by kind
// in byte order.
std::vector<Rate> rates(std::span<const Signal> signals, Feature feature, Date first_day);

// The kinds of `rates` that are quiet, each once, in byte order.
std::set<std::string, std::less<>> quiet(std::span<const Signal> signals, Feature feature, Date first_day);

// A handle on <dir>/signals.json; holds only the path, so build one per use.
// Changes take <dir>/signals.lock (the companion honours it); loads take none.
// Nothing here logs; a file that does not read is never reset.
class Log {
 public:
  explicit Log(fs::path dir) : m_dir(std::move(dir)) {}

  // Every signal of the file. A missing file gives none; one that cannot be
  // read or does not read as the record gives the error.
  shared::Result<std::vector<Signal>> load() const;

  // Appends `signal` (its "at" cut to whole seconds) and, in the same locked
  // edit, drops every entry, of any feature or shape, whose "at" is RFC 3339
  // text dated, in the signal's offset, more than 56 days before the signal.
  // A damaged file fails the call and stays as it is.
  shared::Status note(const Signal& signal) const;

  // Removes every entry that reads as a signal of `feature`; always writes
  // (a missing file becomes an empty log). A damaged file fails and stays.
  shared::Status clear(Feature feature) const;

  // Deletes the file; a missing file is no error.
  shared::Status clear_all() const;

 private:
  fs::path m_dir;
};

// The picker counts of the last 56 days before `today`; a log that cannot be
// loaded counts as empty.
std::vector<Rate> picks(const Log& log, Date today);

}  // namespace qv_core::signals
