/*
 * Holds files waiting for upload under rising ids and later turns chosen ids into names and bytes.
 * Dropped paths and pasted bytes both enter the set through add. For an upload, sources copies
 * names and sources out of the set, and load then fetches the bytes, touching the disk only for
 * paths. The size limit is checked on entry and again while a path is read, because a file on disk
 * can change in between.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv_core::files {

namespace {

std::string too_large(std::string_view name) { return fmt::format("{} is larger than 100 MB", name); }

// The loop has no step of its own: next_code_point must move pos forward, or it would not end.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) text::append_utf8(out, text::next_code_point(s, pos));
  return out;
}

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Closes the descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<std::string, std::string> read_path(const fs::path& path, std::string_view name) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the file type
  // can be checked.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return std::unexpected(fmt::format("{}: {}", name, system_text(errno)));
  // Asking the descriptor, not the path, makes the checks below apply to the very file that is
  // read, even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(fmt::format("{}: {}", name, system_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", name));
  if (static_cast<std::uint64_t>(st.st_size) > k_max_size) return std::unexpected(too_large(name));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read no further than the limit even when the file grows meanwhile
  while (true) {
    // A full buffer must grow first: a read of zero bytes returns 0 and would look like the end of
    // the file. A 10-byte file fills 10, grows to 65546, reads 0 and is cut back to 10. At exactly
    // the limit there is room for one more byte, and if that byte arrives the file is refused.
    if (got == bytes.size()) {
      if (bytes.size() > k_max_size) return std::unexpected(too_large(name));
      bytes.resize(std::min<std::size_t>(bytes.size() + 65536, k_max_size + 1));
    }
    const ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("{}: {}", name, system_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > k_max_size) return std::unexpected(too_large(name));
  // Drops the unused tail; a file that shrank since fstat simply gives fewer bytes.
  bytes.resize(got);
  return bytes;
}

}  // namespace

json::Value PendingFile::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = name;
  v["size"] = size;
  return v;
}

std::expected<PendingFile, std::string> Pending::add(std::string name, std::uint64_t size, Source source) {
  if (size > k_max_size) return std::unexpected(too_large(name));
  // Ids rise from 1, so the map's key order is also the order of adding.
  const std::uint64_t id = ++m_counter;
  PendingFile file{id, std::move(name), size};
  m_files.emplace(id, std::pair{file, std::move(source)});
  return file;
}

std::expected<std::optional<PendingFile>, std::string> Pending::add_path(const fs::path& path) {
  const std::string name = lossy(path.filename().native());
  struct stat st {};
  // stat follows a link, so the size is the target's while the name stays the link's own.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", name, system_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::optional<PendingFile>{};
  auto added = add(name, static_cast<std::uint64_t>(st.st_size), path);
  if (!added) return std::unexpected(added.error());
  return std::optional<PendingFile>{*added};
}

std::expected<PendingFile, std::string> Pending::add_bytes(std::string name, std::string bytes) {
  // Counted before bytes is moved away below.
  const auto size = static_cast<std::uint64_t>(bytes.size());
  if (size > k_max_size) return std::unexpected(too_large(name));
  return add(std::move(name), size, std::make_shared<const std::string>(std::move(bytes)));
}

std::expected<std::vector<Held>, std::string> Pending::sources(const std::vector<std::uint64_t>& ids) const {
  std::vector<Held> out;
  out.reserve(ids.size());
  for (const std::uint64_t id : ids) {
    const auto it = m_files.find(id);
    // One missing id fails the whole call, so a caller gets no partial list.
    if (it == m_files.end()) return std::unexpected(std::string("A file is no longer attached, add it again"));
    // A Held stays readable after remove or clear: it has its own path, or a share in the pasted
    // bytes.
    out.push_back(Held{it->second.first.name, it->second.second});
  }
  return out;
}

void Pending::remove(const std::vector<std::uint64_t>& ids) {
  for (const std::uint64_t id : ids) m_files.erase(id);
}

void Pending::clear() { m_files.clear(); }

std::vector<PendingFile> Pending::list() const {
  std::vector<PendingFile> out;
  for (const auto& [id, entry] : m_files) out.push_back(entry.first);
  return out;
}

std::expected<std::vector<Loaded>, std::string> load(const std::vector<Held>& held) {
  std::vector<Loaded> out;
  out.reserve(held.size());
  for (const Held& h : held) {
    if (const auto* bytes = std::get_if<std::shared_ptr<const std::string>>(&h.source)) {
      // Copies the pasted bytes, since the set may still share them and they can be loaded again.
      out.push_back(Loaded{h.name, **bytes});
      continue;
    }
    auto bytes = read_path(std::get<fs::path>(h.source), h.name);
    if (!bytes) return std::unexpected(bytes.error());
    out.push_back(Loaded{h.name, std::move(*bytes)});
  }
  return out;
}

// Neither step changes the set, so files stay attached after a failed read; taking them out is up
// to the caller.
std::expected<std::vector<Loaded>, std::string> read(const Pending& pending, const std::vector<std::uint64_t>& ids) {
  auto held = pending.sources(ids);
  if (!held) return std::unexpected(held.error());
  return load(*held);
}

}  // namespace qv_core::files
