// Waits the user stopped: the shared record "stopped-waits" of the shared data
// directory. A stop hides one waiting episode of a ticket, named by the
// episode's start; once the start moves (the user wrote again) the entry no
// longer matches and the wait shows again by itself.
//
//   {"waits": [{"issueId": 7, "since": "2024-05-02T08:00:00Z"}, ...]}
//
// Keys this side does not know are dropped by the next write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/shared.hpp"

namespace qv_core::stopped_waits {

namespace fs = std::filesystem;
using Id = std::uint64_t;

// The record's name in the shared data directory.
inline constexpr std::string_view k_name = "stopped-waits";

// One stopped episode.
struct Stopped {
  Id issue_id = 0;        // "issueId", required
  dates::Instant since;   // "since", required; RFC 3339 read with a space allowed for the "T"
                          // and white space after it; written in UTC with "Z"

  // An object, or the two values as an array in that order.
  static std::expected<Stopped, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Stopped&) const = default;
};

// The whole file. A missing file, or one without "waits", holds no stops.
struct StoppedList {
  std::vector<Stopped> waits;  // file order; at most one per ticket after a stop

  // An object, or the list alone in a one-element array.
  static std::expected<StoppedList, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const StoppedList&) const = default;

  // Whether some entry stops exactly this episode: the same ticket and the
  // same instant as `start` (offsets may differ). False when `start` is not
  // strict RFC 3339.
  bool holds(Id issue, std::string_view start) const;
};

// A stop whose start is not RFC 3339; nothing was locked, read or written.
struct BadTime {
  std::string start;
};
using StopError = std::variant<BadTime, shared::IoError>;

// "bad time {start}", or the file error's text.
std::string error_text(const StopError& error);

// The handle on the record in one shared data directory; holds nothing else.
class StoppedWaits {
 public:
  explicit StoppedWaits(fs::path dir) : m_dir(std::move(dir)) {}

  const fs::path& dir() const { return m_dir; }

  // The stops, read without the lock. A missing file and a file that does
  // not read as the record both give no stops; other read failures are errors.
  shared::Result<StoppedList> load() const;

  // Under the lock: drops every entry of `issue` and appends {issue, start in
  // UTC}. Fails with BadTime when `start` is not strict RFC 3339, and with the
  // file error when the file cannot be read, does not read as the record
  // (it is left as it is) or cannot be written.
  std::expected<void, StopError> stop(Id issue, std::string_view start) const;

  // Under the lock: drops every entry of `issue`. Always writes (a missing
  // file becomes an empty list); a damaged file fails and stays.
  shared::Status resume(Id issue) const;

 private:
  fs::path m_dir;
};

}  // namespace qv_core::stopped_waits
