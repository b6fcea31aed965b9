// Records of the shared data directory, one JSON file per record type, read and
// written the same way by this application and its companion. For a record
// named N in directory D:
//   D/N.json                   the record, pretty JSON
//   D/N.lock                   flock(2)-locked during every change; never written
//   D/N.json.<pid>-<count>.tmp the new content of one write, renamed over N.json
//   D/N.json.bad               the last copy of N.json that could not be read
// These names are shared with the companion application; do not change them.
//
// Plain reads take no lock. Changes hold the record's lock from before the read
// until after the rename; no operation holds two locks. Nothing here logs.
//
// Any program of the user's may put something else in a record's place: a
// record or lock file is opened without blocking, and only a regular file (a
// link to one counts) is used. A FIFO, device or socket, or a file past
// k_record_cap, is an unusable record: the reads treat it as damaged, except
// that only a regular file is ever renamed to its damaged copy.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv_core::shared {

namespace fs = std::filesystem;

enum class IoKind {
  not_found,
  permission_denied,
  already_exists,
  is_directory,
  invalid_data,    // a record that does not read
  unexpected_eof,  // a record cut short
  not_a_file,      // a FIFO, device or socket where a file belongs
  too_large,       // a file past the reader's cap
  other,
};

// The kind's short text ("not found", "invalid data", ...).
std::string_view kind_text(IoKind kind);

// What the window is told when a record of ours could not be written (a full
// disk, no permission): the page says it in words, the log keeps the system's
// text with its path.
inline constexpr std::string_view k_save_failed = "save-failed";

struct IoError {
  IoKind kind = IoKind::other;
  // The platform's text with the path, or the JSON reader's own message.
  std::string message;
  int code = 0;  // errno, 0 when the error did not come from the platform

  // `message`, or the kind's text when there is none.
  std::string text() const;
};

// An error from errno value `code` for an operation on `path`.
IoError os_error(int code, const fs::path& path);
IoError os_error(const std::error_code& ec, const fs::path& path);
// A JSON reader's error: unexpected_eof for input cut short, else invalid_data.
IoError json_error(const json::Error& e);

// The most a record file may hold. The records in use are kilobytes to a few
// hundred KB (the outbox with long queued comments the largest); a file past
// this is no record of ours, and reading it would only fill memory.
inline constexpr std::uint64_t k_record_cap = 64ull << 20;

template <class T>
using Result = std::expected<T, IoError>;
using Status = std::expected<void, IoError>;

// ---- Record types --------------------------------------------------------------
//
// A record type needs a reader, a writer and a default. By default the reader is
// json::decode<T> (a static `from_json` or a built-in kind), the writer
// `to_json()` (or the value itself for plain kinds, id-keyed maps and lists),
// the default `T{}`. Specialise `Codec` for anything else. Changes that compare
// before writing also need `operator==` and copying.

namespace detail {
template <class T>
json::Value encode(const T& v);

template <class T>
struct IsIdMap : std::false_type {};
template <class V>
struct IsIdMap<std::map<std::uint64_t, V>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};

template <class T>
json::Value encode(const T& v) {
  if constexpr (requires { { v.to_json() } -> std::convertible_to<json::Value>; }) {
    return v.to_json();
  } else if constexpr (IsIdMap<T>::value) {
    return json::id_map(v, [](const auto& item) { return encode(item); });
  } else if constexpr (IsVector<T>::value) {
    json::Value out = json::Value::array();
    for (const auto& item : v) out.push_back(encode(item));
    return out;
  } else {
    return json::Value(v);
  }
}
}  // namespace detail

template <class T>
struct Codec {
  static std::expected<T, json::Error> read(const json::Value& v) { return json::decode<T>(v); }
  static json::Value write(const T& record) { return detail::encode(record); }
  static T fallback() { return T{}; }
};

// ---- Names -------------------------------------------------------------------------

// D/N.json
fs::path record_path(const fs::path& dir, std::string_view name);
// The damaged-copy path of a record file: its "json" extension becomes "json.bad".
fs::path bad_path(const fs::path& record);
// D/N.json.<pid>-<count>.tmp, taking the next value of the process-wide write counter.
fs::path tmp(const fs::path& dir, std::string_view name);

// ---- Locks ---------------------------------------------------------------------------

// D/sending.lock, held by whoever sends changes from this data folder to the
// server (the outbox's round, a direct send, a ticket's creation), so two
// instances on one folder never send the same change.
inline constexpr std::string_view k_sender_lock = "sending";
// How long a send the user started (a change, a new ticket) waits for another
// sender's lock before its change waits in the outbox or it gives up.
inline constexpr std::chrono::milliseconds k_sender_wait{10000};

// An open lock file holding an exclusive flock; closing it (destruction) releases it.
class LockGuard {
 public:
  explicit LockGuard(int fd) : m_fd(fd) {}
  LockGuard(LockGuard&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard();

 private:
  int m_fd = -1;
};

// Creates `dir` (with parents) and D/N.lock as needed, then waits without a
// time-out for an exclusive lock on it. A lock path that is not a regular
// file (a FIFO, a device) is refused with not_a_file, never opened for long.
Result<LockGuard> locked(const fs::path& dir, std::string_view name);

// The same lock, waiting at most `wait` (zero: not at all); none when another
// handle, of this process or another, still holds it then.
Result<std::optional<LockGuard>> try_locked(const fs::path& dir, std::string_view name, std::chrono::milliseconds wait);

// The lock of the record that `path` names: directory = the path's parent ("."
// without one), name = its final component without the last extension
// (invalid UTF-8 replaced). instance.json -> instance.lock.
Result<LockGuard> lock_file(const fs::path& path);

// ---- Raw file steps --------------------------------------------------------------------

// Writes `bytes` to `tmp_path` (0666 before the umask), flushes it to disk,
// renames it over `target` and flushes the directory, so the rename outlives a
// power cut. On failure the temporary file is deleted and the first error
// returned; `target` keeps its old content. The directory flush is done where
// the file system allows it; its failure comes after the rename and is not
// reported, since `target` already holds the new content.
Status replace(const fs::path& tmp_path, const fs::path& target, std::string_view bytes);

// How old a temporary file must be before `sweep_temporaries` takes it: a
// writer renames its file within moments of creating it.
inline constexpr std::chrono::seconds k_stale_temp_age{3600};

// Deletes the temporary files in `dir` that writers killed mid-write left:
// regular files named like this module's temporaries (D/<name>.<pid>-<count>.tmp,
// records and plain files alike) whose last change is at least `min_age` old.
// Nothing else is touched, and subfolders are not entered. Answers how many
// went; what cannot be listed or deleted is left for the next sweep.
std::size_t sweep_temporaries(const fs::path& dir, std::chrono::seconds min_age = k_stale_temp_age);

// The same sweep for another writer's temporaries: the regular files directly
// in `dir` whose names `ours` takes, at least `min_age` old. Links, folders
// and younger files stay.
std::size_t sweep_files(const fs::path& dir, const std::function<bool(std::string_view)>& ours,
                        std::chrono::seconds min_age = k_stale_temp_age);

// Whether `tail` is what mkstemp puts for "XXXXXX": six letters or digits.
bool mkstemp_tail(std::string_view tail);

// Writes a plain (non-record) file D/file_name whole, without a lock.
Status write_file(const fs::path& dir, std::string_view file_name, std::string_view bytes);

// Deletes D/N.json under its lock; a missing file is no error. The lock file and
// the damaged copy stay.
Status remove(const fs::path& dir, std::string_view name);

namespace detail {
// The file's bytes; nullopt when it does not exist. Opened without blocking:
// anything but a regular file fails with not_a_file (a directory with
// is_directory, as reading one does), a file past `cap` bytes with too_large,
// and it is never read past the cap even while it grows. Other read errors as
// the platform gives them.
Result<std::optional<std::string>> read_bytes(const fs::path& path, std::uint64_t cap = k_record_cap);
// Whether a read error means the record's place holds something unusable (not
// a file, or too large): the record rules take it as damaged, not as a failure
// to read.
bool unusable(const IoError& e);
// Renames a damaged record file to its damaged copy, replacing an older one.
Status set_aside(const fs::path& record);
}  // namespace detail

// ---- Reading -----------------------------------------------------------------------------

namespace detail {
// nullopt: the file is missing. An inner error: the record is damaged (its
// content does not read, or its place holds something unusable).
template <class T>
Result<std::optional<std::expected<T, IoError>>> read_record(const fs::path& path) {
  using Read = std::optional<std::expected<T, IoError>>;
  auto bytes = read_bytes(path);
  if (!bytes) {
    if (unusable(bytes.error())) return Read{std::unexpected(std::move(bytes.error()))};
    return std::unexpected(bytes.error());
  }
  if (!*bytes) return Read{};
  auto value = json::parse(**bytes);
  if (!value) return Read{std::unexpected(json_error(value.error()))};
  auto record = Codec<T>::read(*value);
  if (!record) return Read{std::unexpected(json_error(record.error()))};
  return Read{std::move(*record)};
}
}  // namespace detail

// The record D/N.json: the default when the file is missing; an error when it
// cannot be read or is damaged (the file is left as it is).
template <class T>
Result<T> load(const fs::path& dir, std::string_view name) {
  auto r = detail::read_record<T>(record_path(dir, name));
  if (!r) return std::unexpected(r.error());
  if (!*r) return Codec<T>::fallback();
  if (!**r) return std::unexpected((**r).error());
  return std::move(***r);
}

// As `load`, but a damaged file also gives the default (and stays as it is).
// Read errors other than a missing file are still errors.
template <class T>
Result<T> load_or_default(const fs::path& dir, std::string_view name) {
  auto r = detail::read_record<T>(record_path(dir, name));
  if (!r) return std::unexpected(r.error());
  if (!*r || !**r) return Codec<T>::fallback();
  return std::move(***r);
}

// The record at `path`, for callers holding its lock: a missing file gives the
// default; a damaged one is renamed to its damaged copy and gives the default
// (if that rename fails, its error is returned and the file stays). What is
// not a file is left in place and gives the default; a write replaces it.
template <class T>
Result<T> read_or_reset(const fs::path& path) {
  auto r = detail::read_record<T>(path);
  if (!r) return std::unexpected(r.error());
  if (!*r) return Codec<T>::fallback();
  if (!**r) {
    if ((**r).error().kind == IoKind::not_a_file) return Codec<T>::fallback();
    auto moved = detail::set_aside(path);
    if (!moved) return std::unexpected(moved.error());
    return Codec<T>::fallback();
  }
  return std::move(***r);
}

// ---- Changes ------------------------------------------------------------------------------

// Writes `record` as D/N.json through a temporary file (caller holds the lock).
template <class T>
Status write_record(const fs::path& dir, std::string_view name, const T& record) {
  std::string bytes;
  try {
    bytes = json::dump_pretty(Codec<T>::write(record));
  } catch (const std::exception& e) {
    return std::unexpected(IoError{IoKind::invalid_data, e.what(), 0});
  }
  // the JSON reader refuses such text: written, the record would no longer read
  if (!text::valid_utf8(bytes)) {
    return std::unexpected(IoError{IoKind::invalid_data, fmt::format("{}: text that is not valid UTF-8 was not written",
                                                                     record_path(dir, name).string()), 0});
  }
  return replace(tmp(dir, name), record_path(dir, name), bytes);
}

// Under the lock: reads with reset, applies `change(record&)`, and writes only
// when the record now differs from what was read. Returns the change's value.
template <class T, class F>
auto update_or_reset(const fs::path& dir, std::string_view name, F&& change)
    -> Result<std::invoke_result_t<F&, T&>> {
  using R = std::invoke_result_t<F&, T&>;
  auto guard = locked(dir, name);
  if (!guard) return std::unexpected(guard.error());
  auto record = read_or_reset<T>(record_path(dir, name));
  if (!record) return std::unexpected(record.error());
  const T before = *record;
  if constexpr (std::is_void_v<R>) {
    change(*record);
    if (!(*record == before)) {
      auto w = write_record(dir, name, *record);
      if (!w) return std::unexpected(w.error());
    }
    return {};
  } else {
    R value = change(*record);
    if (!(*record == before)) {
      auto w = write_record(dir, name, *record);
      if (!w) return std::unexpected(w.error());
    }
    return value;
  }
}

// Under the lock: `load` (a damaged file fails and stays), apply `change`, and
// always write. Returns the record as written.
template <class T, class F>
Result<T> edit(const fs::path& dir, std::string_view name, F&& change) {
  auto guard = locked(dir, name);
  if (!guard) return std::unexpected(guard.error());
  auto record = load<T>(dir, name);
  if (!record) return std::unexpected(record.error());
  change(*record);
  auto w = write_record(dir, name, *record);
  if (!w) return std::unexpected(w.error());
  return std::move(*record);
}

// As `edit`, but a damaged file is moved to its damaged copy and the change is
// applied to the default record.
template <class T, class F>
Result<T> edit_or_reset(const fs::path& dir, std::string_view name, F&& change) {
  auto guard = locked(dir, name);
  if (!guard) return std::unexpected(guard.error());
  auto record = read_or_reset<T>(record_path(dir, name));
  if (!record) return std::unexpected(record.error());
  change(*record);
  auto w = write_record(dir, name, *record);
  if (!w) return std::unexpected(w.error());
  return std::move(*record);
}

}  // namespace qv_core::shared
