// Files that wait to be sent: dropped on the window or pasted into it, held
// by id until the command that uploads them has sent them. The window only
// ever sees the small id, the name and the size.
//
// `Pending` is a plain value; its owner guards it with one mutex and holds it
// for single calls only. Reading dropped files from disk happens outside that
// lock: `sources` copies what is needed under the lock, `load` reads it after.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace qv_core::files {

namespace fs = std::filesystem;

// The most one file may hold: 100 MB.
inline constexpr std::uint64_t k_max_size = 104'857'600;

// What the window sees of one waiting file.
struct PendingFile {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t size = 0;

  json::Value to_json() const;  // {"id", "name", "size"}
  bool operator==(const PendingFile&) const = default;
};

// Where the bytes are: a dropped file's path (read at upload time) or pasted
// bytes held in memory (shared, so a copy for upload costs nothing under the lock).
using Source = std::variant<fs::path, std::shared_ptr<const std::string>>;

// One file as `sources` hands it out: enough to read it without the set.
struct Held {
  std::string name;
  Source source;
};

// A file's name and its bytes, ready to upload.
struct Loaded {
  std::string name;
  std::string bytes;
};

class Pending {
 public:
  // Adds a file of `size` bytes. Over k_max_size it is refused with
  // "{name} is larger than 100 MB" and uses up no id.
  std::expected<PendingFile, std::string> add(std::string name, std::uint64_t size, Source source);

  // Adds a dropped path, following links. None (no error) when it is not a
  // regular file; "{name}: {system text}" when its metadata cannot be read.
  std::expected<std::optional<PendingFile>, std::string> add_path(const fs::path& path);

  // Adds pasted bytes; the size is their count.
  std::expected<PendingFile, std::string> add_bytes(std::string name, std::string bytes);

  // The listed files in the order given (an id twice comes twice), for `load`.
  // Fails with "A file is no longer attached, add it again" when an id is not
  // here. Nothing leaves the set.
  std::expected<std::vector<Held>, std::string> sources(const std::vector<std::uint64_t>& ids) const;

  // Takes the listed files out; ids not here are ignored.
  void remove(const std::vector<std::uint64_t>& ids);

  // Takes every file out; the numbering goes on, so an old id never names a
  // newer file.
  void clear();

  // The waiting files in id order.
  std::vector<PendingFile> list() const;
  // The last id handed out; 0 in a fresh set.
  std::uint64_t counter() const { return m_counter; }

 private:
  std::uint64_t m_counter = 0;
  std::map<std::uint64_t, std::pair<PendingFile, Source>> m_files;
};

// Reads the files `sources` handed out, in order; the first failure ends it.
// A dropped file is opened without blocking and must still be a regular file
// of at most k_max_size bytes, so a path swapped for a FIFO or a file that
// grew cannot hang the caller or fill memory. Failures: "{name}: {system
// text}", "{name}: not a regular file", "{name} is larger than 100 MB".
std::expected<std::vector<Loaded>, std::string> load(const std::vector<Held>& held);

// `sources` then `load`: for callers that hold no lock.
std::expected<std::vector<Loaded>, std::string> read(const Pending& pending, const std::vector<std::uint64_t>& ids);

}  // namespace qv_core::files
