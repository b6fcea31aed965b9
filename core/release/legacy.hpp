// Copies the data directories of older versions to the current ones at start.
// The first start copies the whole old directory (built under a private
// temporary name beside the target and renamed into place); later starts keep
// a refreshed directory in step with files the older version changed since the
// last copy, keeping files that both versions changed. The marker ".migrated"
// in the new directory records, by its modification time, when the last copy
// was made. The old directories are only read.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/dates.hpp"
#include "base/shared.hpp"

namespace qv_core::legacy {

namespace fs = std::filesystem;
using shared::Result;
using shared::Status;

// The marker file inside a new directory.
inline constexpr const char* k_marker = ".migrated";

// Copies `old_dir` to `new_dir`: the whole directory when `new_dir` is missing
// or empty; the missing files when it has data but no marker; with `refresh`
// and a marker, the files changed in `old_dir` since the marker's time.
// Returns the paths in `new_dir` a refresh kept because both sides changed
// them. Nothing happens when `old_dir` is not a directory. Stale temporary
// copies beside `new_dir` (older than 600 seconds) are deleted first.
Result<std::vector<fs::path>> migrate(const fs::path& old_dir, const fs::path& new_dir, bool refresh);

// True when `dir` lists at least one item; false when it is empty or missing.
Result<bool> has_entries(const fs::path& dir);

// Copies into `to` what is missing there: regular files (but no "*.lock") and
// directories, recursively; never overwrites, never copies symbolic links.
// The first error ends the copy; what was copied stays.
Status fill(const fs::path& from, const fs::path& to);

// Writes `dir`/.migrated with the current UTC time.
Status mark(const fs::path& dir);
// As `mark`, then sets the marker's modification time to `at`.
Status mark_at(const fs::path& dir, dates::Nanos at);

// Replaces `dst` with a copy of `src` through a temporary sibling and a rename;
// the copy keeps `src`'s modification time.
Status place(const fs::path& src, const fs::path& dst);

// Copies the regular files of `old_dir` (recursively, no "*.lock") modified
// after `since` into `new_dir`, each under its record's lock. A file that was
// also modified in `new_dir` after `since` stays and its path is appended to `kept`.
Status refresh(const fs::path& old_dir, const fs::path& new_dir, dates::Nanos since, std::vector<fs::path>& kept);

// Moves the finished copy `temp` to `target`: up to 20 renames 250 ms apart;
// when `target` meanwhile has entries, another process won and `temp` is
// deleted; after the last failed rename `temp` is copied with `fill`.
Status settle_with(const fs::path& temp, const fs::path& target);

// One older directory and the current one it is copied to, both names inside
// the user's data directory.
struct Move {
  std::string old_name;
  std::string new_name;
  bool refresh = false;
};

// The start-up copying: each move in order (a failure does not stop the next).
// Returns the warnings for the log: one per kept file and one per failed move.
// Without a data directory nothing is copied.
std::vector<std::string> copy_older_data(const std::optional<fs::path>& data_dir, std::span<const Move> moves);

}  // namespace qv_core::legacy
