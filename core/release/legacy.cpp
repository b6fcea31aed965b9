/*
 * Brings the data of older directories into the current ones at start-up. copy_older_data calls
 * migrate once per move and turns its outcome into warning texts. migrate looks at the new
 * directory and its marker and takes one of three paths: build a full copy under a temporary name
 * and hand it to settle_with, top up an unmarked directory with fill, or bring a marked one up to
 * date with refresh. On each path migrate writes the marker after the files, so a failed copy
 * leaves no fresh marker and the next start tries again. Modification times carry the state
 * between runs: the marker's time is the `since` of the next refresh.
 */
#include "release/legacy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace qv_core::legacy {

namespace {

using namespace std::chrono_literals;

// The process-wide counter of temporary copy names (apart from the store's).
std::atomic<std::uint64_t> g_copies{0};

// A temporary copy younger than this may belong to another process that is still building it, so
// clean_stale leaves it alone.
constexpr auto k_stale_after = 600s;
// The pause follows the first 19 failures, so settle_with sleeps for at most 19 * 250 ms = 4.75 s
// before it falls back to copying.
constexpr int k_settle_attempts = 20;
constexpr auto k_settle_pause = 250ms;

// Staying in the target's own directory keeps the later rename within one directory. For a target
// "data", process 4242 and counter 0 the name is "data.4242-0.tmp": the process id separates
// processes, the counter separates calls within one. clean_stale looks for this shape, so change
// both together.
fs::path temp_sibling(const fs::path& target) {
  return target.parent_path() /
         fmt::format("{}.{}-{}.tmp", target.filename().string(), ::getpid(), g_copies.fetch_add(1));
}

// Keeps the full nanoseconds, because refresh compares these times strictly and a rounded one
// could land on the wrong side of `since`.
dates::Nanos mtime_of(const struct stat& st) {
  return dates::Nanos{std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec}};
}

// Modification time without following a final symbolic link.
Result<dates::Nanos> lmtime(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(shared::os_error(errno, path));
  return mtime_of(st);
}

dates::Nanos now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// RFC 3339 in UTC with "+00:00" and a fraction of 0, 3, 6 or 9 digits.
std::string rfc3339_utc(dates::Nanos t) {
  // floor rounds towards the past, so the remainder lies in 0 to 999'999'999 even before 1970:
  // half a second before the epoch gives second -1 and 500'000'000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = (t - secs).count();
  std::string fraction;
  // The shortest exact form is chosen: 120'000'000 ns gives ".120", 120'500'000 gives ".120500"
  // and 120'500'001 gives ".120500001"; a whole second gets no fraction.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", nanos);
  }
  return date::format("%FT%T", secs) + fraction + "+00:00";
}

// Sets the time through an open descriptor, so that with `sync` the same descriptor can flush the
// contents and the new time together. The first error is the one returned.
Status set_mtime(const fs::path& path, dates::Nanos at, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(shared::os_error(errno, path));
  const auto since_epoch = at.time_since_epoch();
  // futimens wants tv_nsec in 0 to 999'999'999, hence floor: -1.5 s becomes -2 s plus 500'000'000
  // ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
  times[1].tv_sec = static_cast<time_t>(secs.count());
  times[1].tv_nsec = static_cast<long>((since_epoch - secs).count());
  Status r;
  if (::futimens(fd, times) != 0) r = std::unexpected(shared::os_error(errno, path));
  if (r && sync && ::fsync(fd) != 0) r = std::unexpected(shared::os_error(errno, path));
  ::close(fd);
  return r;
}

// remove_all does not follow symbolic links: a link inside is removed, never
// what it points to.
void remove_tree(const fs::path& path) {
  // The error code keeps a failed removal from throwing; it is dropped because this is clean-up
  // and must not hide the caller's own result.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Deletes stale temporary copies beside `new_dir`: "<name>.*.tmp" older than
// 600 seconds. Failures are reported on standard error and never stop the copy.
void clean_stale(const fs::path& new_dir) {
  const fs::path parent = new_dir.parent_path();
  // A bare relative name has an empty parent, which cannot be listed.
  if (parent.empty()) return;
  const std::string name = new_dir.filename().string();
  const auto report = [&](const std::error_code& ec) {
    std::fprintf(stderr, "%s\n", fmt::format("cleaning up stale copies of {} failed: {}", name, ec.message()).c_str());
  };
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) {
    // A missing parent means there is nothing to clean and is not worth a message.
    if (ec != std::errc::no_such_file_or_directory) report(ec);
    return;
  }
  const auto cutoff = now() - k_stale_after;
  // A failed increment turns the iterator into the end iterator, so the loop stops and `ec` is
  // looked at after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The dot after the name matters: for "data", "data.77-0.tmp" matches but "data2.77-0.tmp"
    // belongs to another target.
    if (file.size() <= name.size() + 1 || !file.starts_with(name + ".") || !file.ends_with(".tmp")) continue;
    auto modified = lmtime(it->path());
    if (!modified || *modified >= cutoff) continue;  // unreadable, young or in the future
    remove_tree(it->path());
  }
  if (ec) report(ec);
}

// Truncates an existing marker and writes it anew, which also moves its modification time to the
// present. migrate reads that time and not the text.
Status write_marker(const fs::path& dir) {
  const fs::path path = dir / k_marker;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(shared::os_error(errno, path));
  const std::string text = rfc3339_utc(now());
  Status r;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    r = std::unexpected(shared::os_error(errno, path));
  ::close(fd);
  return r;
}

// Looks at the last extension: "a.lock" is a lock, "a.lock.txt" is not, and a file named just
// ".lock" has no extension and so is copied.
bool is_lock(const fs::path& p) { return p.extension() == ".lock"; }

// A whole copy is renamed into place afterwards; its files must be on disk
// before that, or a crash could leave empty records behind.
Status sync_file(const fs::path& path) {
  // Reading access is enough, since fsync flushes the file itself and not just what this
  // descriptor wrote; a read-only copy can be synced too.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(shared::os_error(errno, path));
  Status r;
  if (::fsync(fd) != 0) r = std::unexpected(shared::os_error(errno, path));
  ::close(fd);
  return r;
}

}  // namespace

// Looks no further than the first item. Hidden files count, so a directory holding just the marker
// has entries. A path that exists but cannot be listed is an error, not false.
Result<bool> has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return false;
    return std::unexpected(shared::os_error(ec, dir));
  }
  return it != fs::directory_iterator();
}

Status fill(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(shared::os_error(ec, to));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(shared::os_error(ec, from));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path dst = to / it->path().filename();
    // The status of the entry itself, so a symbolic link is neither a file nor a directory here
    // and falls through both branches, as do sockets and pipes.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(shared::os_error(ec, it->path()));
    if (fs::is_regular_file(status)) {
      if (is_lock(it->path())) continue;
      // A missing `dst` is the expected case, so its code is kept apart from `ec`, which would end
      // the copy.
      std::error_code exists_ec;
      if (fs::exists(fs::symlink_status(dst, exists_ec))) continue;  // never overwrite, nor write through a link
      // Without copy options an existing target is an error, so a file that appears after the
      // check above is still not overwritten.
      fs::copy_file(it->path(), dst, ec);
      if (ec) return std::unexpected(shared::os_error(ec, dst));
      if (auto synced = sync_file(dst); !synced) return synced;
    } else if (fs::is_directory(status)) {
      auto r = fill(it->path(), dst);
      if (!r) return r;
    }
  }
  if (ec) return std::unexpected(shared::os_error(ec, from));
  return {};
}

Status mark(const fs::path& dir) { return write_marker(dir); }

Status mark_at(const fs::path& dir, dates::Nanos at) {
  // Writing comes first because it would reset the modification time that set_mtime gives the
  // marker.
  auto r = write_marker(dir);
  if (!r) return r;
  return set_mtime(dir / k_marker, at, false);
}

// The copy must carry the source's time or refresh would misjudge it later. Say the marker is at
// 100, the source at 150 and a refresh starts at 200: the copy gets 150 and the marker 200. A
// source change at 250 then finds the copy at 150, not after 200, and replaces it; a copy dated
// 201 would pass for a local change and be kept.
Status place(const fs::path& src, const fs::path& dst) {
  const fs::path temp = temp_sibling(dst);
  Status r = [&]() -> Status {
    struct stat st{};
    // Read before copying: if the source changes meanwhile, the copy keeps the earlier time and
    // the source still looks newer.
    if (::stat(src.c_str(), &st) != 0) return std::unexpected(shared::os_error(errno, src));
    std::error_code ec;
    fs::copy_file(src, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(shared::os_error(ec, temp));
    // flushed before the rename, so a crash cannot leave an empty record
    auto t = set_mtime(temp, mtime_of(st), true);
    if (!t) return t;
    if (::rename(temp.c_str(), dst.c_str()) != 0) return std::unexpected(shared::os_error(errno, dst));
    return {};
  }();
  // After a successful rename the temporary name is gone, so this runs on failure alone; if the
  // copy was not even created, unlink fails without effect.
  if (!r) ::unlink(temp.c_str());
  return r;
}

// Walks the old tree and decides file by file from two times. Files deleted from the old tree are
// not deleted from the new one. The first error ends the walk, and migrate then leaves the
// marker's time as it was.
Status refresh(const fs::path& old_dir, const fs::path& new_dir, dates::Nanos since, std::vector<fs::path>& kept) {
  std::error_code ec;
  fs::directory_iterator it(old_dir, ec);
  if (ec) return std::unexpected(shared::os_error(ec, old_dir));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path dst = new_dir / it->path().filename();
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(shared::os_error(ec, it->path()));
    if (fs::is_directory(status)) {
      fs::create_directories(dst, ec);
      if (ec) return std::unexpected(shared::os_error(ec, dst));
      auto r = refresh(it->path(), dst, since, kept);
      if (!r) return r;
    } else if (fs::is_regular_file(status) && !is_lock(it->path())) {
      auto changed = lmtime(it->path());
      if (!changed) return std::unexpected(changed.error());
      // A file dated exactly `since` counts as unchanged.
      if (*changed <= since) continue;
      // the owner's lock: the check and the replacement cannot interleave
      // with a locked change of the same record by another process
      auto guard = shared::lock_file(dst);
      if (!guard) return std::unexpected(guard.error());
      struct stat st{};
      if (::lstat(dst.c_str(), &st) != 0) {
        // A missing record is copied, even if it was deleted on the new side, because the old side
        // has changed it since.
        if (errno != ENOENT) return std::unexpected(shared::os_error(errno, dst));
        auto r = place(it->path(), dst);
        // With `since` at 100 and the old file at 150, a new file at 120 was changed on both sides
        // and is kept, while one at 90 is replaced.
        if (!r) return r;
      } else if (mtime_of(st) > since) {
        kept.push_back(dst);
      } else {
        auto r = place(it->path(), dst);
        if (!r) return r;
      }
    }
  }
  if (ec) return std::unexpected(shared::os_error(ec, old_dir));
  return {};
}

Status settle_with(const fs::path& temp, const fs::path& target) {
  for (int attempt = 1;; ++attempt) {
    ::rmdir(target.c_str());  // only succeeds for an empty directory
    if (::rename(temp.c_str(), target.c_str()) == 0) return {};
    // Taken at once, because the calls in has_entries may overwrite errno.
    const shared::IoError rename_error = shared::os_error(errno, target);
    auto filled = has_entries(target);
    if (!filled) return std::unexpected(filled.error());
    if (*filled) {  // another process was first; its copy wins
      remove_tree(temp);
      return {};
    }
    if (attempt == k_settle_attempts) {
      std::fprintf(stderr, "%s\n",
                   fmt::format("moving {} failed, copying it instead: {}", temp.string(), rename_error.text()).c_str());
      // The last attempt to rename has failed. fill creates the target again if rmdir removed it,
      // and skips files that another process has put there by now.
      auto r = fill(temp, target);
      remove_tree(temp);
      return r;
    }
    std::this_thread::sleep_for(k_settle_pause);
  }
}

Result<std::vector<fs::path>> migrate(const fs::path& old_dir, const fs::path& new_dir, bool refresh_on) {
  std::error_code ec;
  // A missing old directory is the normal case without older data, so it is a success with nothing
  // kept.
  if (!fs::is_directory(old_dir, ec)) return std::vector<fs::path>{};
  clean_stale(new_dir);

  auto filled = has_entries(new_dir);
  if (!filled) return std::unexpected(filled.error());
  if (*filled) {
    const fs::path marker = new_dir / k_marker;
    struct stat st{};
    if (::stat(marker.c_str(), &st) != 0) {
      // Data without a marker may come from use of the new version or from a fill that was cut
      // short; both are served by adding what is missing and marking afterwards.
      if (errno != ENOENT) return std::unexpected(shared::os_error(errno, marker));
      auto r = fill(old_dir, new_dir);
      if (!r) return std::unexpected(r.error());
      auto m = mark(new_dir);
      if (!m) return std::unexpected(m.error());
      return std::vector<fs::path>{};
    }
    if (!refresh_on) return std::vector<fs::path>{};
    // the marker gets the time the refresh began, so changes made meanwhile
    // are copied again next time
    const dates::Nanos started = now();
    std::vector<fs::path> kept;
    auto r = refresh(old_dir, new_dir, mtime_of(st), kept);
    if (!r) return std::unexpected(r.error());
    // Reached after a complete refresh only. A kept file is therefore reported once, and again
    // only if the old side changes it after `started`.
    auto m = mark_at(new_dir, started);
    if (!m) return std::unexpected(m.error());
    return kept;
  }

  const fs::path temp = temp_sibling(new_dir);
  Status built = [&]() -> Status {
    // mkdir fails if the name is taken, so two builders cannot share one temporary directory. It
    // does not create missing parents.
    if (::mkdir(temp.c_str(), 0777) != 0) return std::unexpected(shared::os_error(errno, temp));
    auto r = fill(old_dir, temp);
    if (!r) return r;
    // Marked before the move, so one rename makes the files and the marker visible together.
    return mark(temp);
  }();
  if (!built) {
    remove_tree(temp);
    return std::unexpected(built.error());
  }
  auto settled = settle_with(temp, new_dir);
  if (!settled) return std::unexpected(settled.error());
  return std::vector<fs::path>{};
}

std::vector<std::string> copy_older_data(const std::optional<fs::path>& data_dir, std::span<const Move> moves) {
  std::vector<std::string> warnings;
  if (!data_dir) return warnings;
  for (const auto& move : moves) {
    auto kept = migrate(*data_dir / move.old_name, *data_dir / move.new_name, move.refresh);
    if (!kept) {
      warnings.push_back(fmt::format("copying the data of the previous version failed: {}", kept.error().text()));
      continue;
    }
    for (const auto& path : *kept) warnings.push_back(fmt::format("kept {}; the previous version changed it too", path.string()));
  }
  return warnings;
}

}  // namespace qv_core::legacy
