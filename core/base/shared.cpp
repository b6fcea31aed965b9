#include "base/shared.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv_core::shared {

namespace {

// The process-wide counter of temporary names.
std::atomic<std::uint64_t> g_writes{0};

IoKind kind_of(int code) {
  switch (code) {
    case ENOENT:
      return IoKind::not_found;
    case EACCES:
    case EPERM:
      return IoKind::permission_denied;
    case EEXIST:
      return IoKind::already_exists;
    case EISDIR:
      return IoKind::is_directory;
    default:
      return IoKind::other;
  }
}

// Closes `fd`, keeping errno of the failure that led here.
void close_quietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

IoError not_a_file(const fs::path& path) {
  return IoError{IoKind::not_a_file, fmt::format("{}: not a regular file", path.string()), 0};
}

// What an open of `path` that failed with `code` means: opening a socket, or a
// FIFO for writing without a reader, fails with ENXIO.
IoError open_error(int code, const fs::path& path) {
  if (code == ENXIO) return not_a_file(path);
  return os_error(code, path);
}

// The opened file's own status, not the path's, so nothing can be swapped in
// between: an error unless it is a regular file.
std::expected<struct stat, IoError> regular_file(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno, path));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR, path));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(path));
  return st;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) text::append_utf8(out, text::next_code_point(bytes, pos));
  return out;
}

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno, path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Flushes a directory's entries to disk; a failure is not reported, since the
// change it would make durable has already happened.
void flush_dir(const fs::path& dir) {
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Creates or truncates `path` with `bytes` and flushes it to disk, so a crash
// after the rename cannot leave an empty record behind.
Status write_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno, path));
  auto w = write_all(fd, bytes, path);
  if (w && ::fsync(fd) != 0) w = std::unexpected(os_error(errno, path));
  if (::close(fd) != 0 && w) w = std::unexpected(os_error(errno, path));
  return w;
}

}  // namespace

std::string_view kind_text(IoKind kind) {
  switch (kind) {
    case IoKind::not_found:
      return "not found";
    case IoKind::permission_denied:
      return "permission denied";
    case IoKind::already_exists:
      return "already exists";
    case IoKind::is_directory:
      return "is a directory";
    case IoKind::invalid_data:
      return "invalid data";
    case IoKind::unexpected_eof:
      return "unexpected end of file";
    case IoKind::not_a_file:
      return "not a regular file";
    case IoKind::too_large:
      return "file is too large";
    case IoKind::other:
      return "input/output error";
  }
  return "input/output error";
}

std::string IoError::text() const { return message.empty() ? std::string(kind_text(kind)) : message; }

IoError os_error(int code, const fs::path& path) {
  return IoError{kind_of(code), fmt::format("{}: {}", path.string(), std::strerror(code)), code};
}

IoError os_error(const std::error_code& ec, const fs::path& path) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error(ec.value(), path);
  return IoError{IoKind::other, fmt::format("{}: {}", path.string(), ec.message()), 0};
}

IoError json_error(const json::Error& e) {
  // the reader words input cut short either way, depending on where it stopped
  const bool cut_short =
      e.message.starts_with("EOF while") || e.message.find("unexpected end of input") != std::string::npos;
  return IoError{cut_short ? IoKind::unexpected_eof : IoKind::invalid_data, e.message, 0};
}

fs::path record_path(const fs::path& dir, std::string_view name) { return dir / fmt::format("{}.json", name); }

fs::path bad_path(const fs::path& record) {
  fs::path out = record;
  out.replace_extension("json.bad");
  return out;
}

fs::path tmp(const fs::path& dir, std::string_view name) {
  return dir / fmt::format("{}.json.{}-{}.tmp", name, ::getpid(), g_writes.fetch_add(1));
}

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

LockGuard::~LockGuard() {
  if (m_fd >= 0) ::close(m_fd);
}

namespace {

// D/N.lock opened for locking, the folder made as needed.
Result<std::pair<int, fs::path>> open_lock(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error(ec, dir));
  fs::path path = dir / fmt::format("{}.lock", name);
  // opened for writing, as NFS wants for an exclusive flock, but never written;
  // without blocking, so a FIFO in its place cannot hold the open
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(open_error(errno, path));
  if (auto st = regular_file(fd, path); !st) {
    ::close(fd);
    return std::unexpected(std::move(st.error()));
  }
  return std::pair{fd, std::move(path)};
}

}  // namespace

Result<LockGuard> locked(const fs::path& dir, std::string_view name) {
  auto opened = open_lock(dir, name);
  if (!opened) return std::unexpected(opened.error());
  const auto& [fd, path] = *opened;
  // flock, not fcntl: fcntl locks are per process and would not keep two
  // handles of this process apart.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    close_quietly(fd);
    return std::unexpected(os_error(code, path));
  }
  return LockGuard(fd);
}

Result<std::optional<LockGuard>> try_locked(const fs::path& dir, std::string_view name,
                                            std::chrono::milliseconds wait) {
  auto opened = open_lock(dir, name);
  if (!opened) return std::unexpected(opened.error());
  const auto& [fd, path] = *opened;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // flock has no time-out of its own: ask again until the deadline
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      const int code = errno;
      close_quietly(fd);
      return std::unexpected(os_error(code, path));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close_quietly(fd);
      return std::optional<LockGuard>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::optional<LockGuard>(LockGuard(fd));
}

Result<LockGuard> lock_file(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  return locked(dir, lossy_utf8(path.stem().native()));
}

Status replace(const fs::path& tmp_path, const fs::path& target, std::string_view bytes) {
  auto w = write_synced(tmp_path, bytes);
  if (w && ::rename(tmp_path.c_str(), target.c_str()) != 0) w = std::unexpected(os_error(errno, target));
  if (!w) {
    ::unlink(tmp_path.c_str());
    return w;
  }
  // the rename is an entry of the directory: until the directory is on disk a
  // power cut can bring the old file back
  flush_dir(target.parent_path());
  return w;
}

namespace {

// "<name>.<digits>-<digits>.tmp" with a name before the first dot of the tail.
bool is_temporary_name(std::string_view file) {
  constexpr std::string_view k_suffix = ".tmp";
  if (!file.ends_with(k_suffix)) return false;
  file.remove_suffix(k_suffix.size());
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view counts = file.substr(dot + 1);
  const auto dash = counts.find('-');
  if (dash == std::string_view::npos) return false;
  return text::all_digits(counts.substr(0, dash)) && text::all_digits(counts.substr(dash + 1));
}

}  // namespace

std::size_t sweep_temporaries(const fs::path& dir, std::chrono::seconds min_age) {
  return sweep_files(dir, is_temporary_name, min_age);
}

std::size_t sweep_files(const fs::path& dir, const std::function<bool(std::string_view)>& ours,
                        std::chrono::seconds min_age) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  const auto now = fs::file_time_type::clock::now();
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (!ours(entry.path().filename().native())) continue;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    const auto changed = entry.last_write_time(entry_ec);
    if (entry_ec || now - changed < min_age) continue;
    if (fs::remove(entry.path(), entry_ec) && !entry_ec) ++removed;
  }
  return removed;
}

bool mkstemp_tail(std::string_view tail) {
  const auto letter_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  return tail.size() == 6 && std::ranges::all_of(tail, letter_or_digit);
}

Status write_file(const fs::path& dir, std::string_view file_name, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error(ec, dir));
  const fs::path tmp_path = dir / fmt::format("{}.{}-{}.tmp", file_name, ::getpid(), g_writes.fetch_add(1));
  return replace(tmp_path, dir / file_name, bytes);
}

Status remove(const fs::path& dir, std::string_view name) {
  auto guard = locked(dir, name);
  if (!guard) return std::unexpected(guard.error());
  const fs::path path = record_path(dir, name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(os_error(errno, path));
  }
  // until the directory is on disk a power cut can bring the removed record back
  flush_dir(dir);
  return {};
}

namespace detail {

Result<std::optional<std::string>> read_bytes(const fs::path& path, std::uint64_t cap) {
  // without blocking: a FIFO in the file's place would hold the open until a
  // writer came, and the type is checked on what was opened
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(open_error(errno, path));
  }
  auto fail = [&](IoError e) -> Result<std::optional<std::string>> {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  const auto st = regular_file(fd, path);
  if (!st) return fail(st.error());
  const auto too_large = [&] {
    return IoError{IoKind::too_large, fmt::format("{}: file is too large (over {} bytes)", path.string(), cap), 0};
  };
  if (static_cast<std::uint64_t>(st->st_size) > cap) return fail(too_large());
  std::string out;
  out.reserve(static_cast<std::size_t>(st->st_size));
  char buf[65536];
  // one byte past the cap tells a file that grew meanwhile
  while (out.size() <= cap) {
    const std::uint64_t room = cap + 1 - out.size();
    const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room)));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno, path));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (out.size() > cap) return fail(too_large());
  ::close(fd);
  return std::optional<std::string>{std::move(out)};
}

bool unusable(const IoError& e) { return e.kind == IoKind::not_a_file || e.kind == IoKind::too_large; }

Status set_aside(const fs::path& record) {
  const fs::path bad = bad_path(record);
  if (::rename(record.c_str(), bad.c_str()) != 0) return std::unexpected(os_error(errno, bad));
  return {};
}

}  // namespace detail

}  // namespace qv_core::shared
