// Attachment bytes on disk: picture sniffing, the picture cache, safe names for
// downloaded files and whole-file writes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/minisign.hpp"
#include "base/shared.hpp"
#include "base/text.hpp"
#include "markup/attachments.hpp"

namespace qv_core::attachments {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code, const fs::path& path) { return shared::os_error(code, path).text(); }
std::string system_text(const std::error_code& ec, const fs::path& path) { return shared::os_error(ec, path).text(); }

bool has_prefix(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

// Paths some thread of this process is writing a picture to.
std::mutex g_writing_mutex;
std::set<std::string> g_writing;  // guarded by g_writing_mutex

class WriterSlot {
 public:
  explicit WriterSlot(std::string path) : m_path(std::move(path)) {
    std::lock_guard lock(g_writing_mutex);
    m_owner = g_writing.insert(m_path).second;
  }
  ~WriterSlot() {
    if (!m_owner) return;
    std::lock_guard lock(g_writing_mutex);
    g_writing.erase(m_path);
  }
  WriterSlot(const WriterSlot&) = delete;
  WriterSlot& operator=(const WriterSlot&) = delete;
  bool owner() const { return m_owner; }

 private:
  std::string m_path;
  bool m_owner = false;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno, path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_text(errno, path));
  auto written = write_all(fd, bytes, path);
  if (::close(fd) != 0 && written) written = std::unexpected(system_text(errno, path));
  return written;
}

bool is_device_stem(std::string_view stem) {
  const std::string upper = text::to_upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

// The last component of `name` read as a path ("a/b/" gives "b", "." parts
// are skipped); empty when there is none or it is "..".
std::string_view last_component(std::string_view name) {
  std::string_view last;
  for (std::string_view part : text::split(name, '/')) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  return last == ".." ? std::string_view{} : last;
}

bool replaced(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::optional<std::string> sniff_image(std::string_view bytes) {
  if (has_prefix(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (has_prefix(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has_prefix(bytes, "GIF87a") || has_prefix(bytes, "GIF89a")) return "image/gif";
  if (has_prefix(bytes, "RIFF") && has_prefix(bytes, "WEBP", 8)) return "image/webp";
  return std::nullopt;
}

std::optional<std::string> image_data_url(std::string_view bytes) {
  auto type = sniff_image(bytes);
  if (!type) return std::nullopt;
  return fmt::format("data:{};base64,{}", *type, minisign::base64(bytes));
}

fs::path picture_path(const fs::path& dir, std::uint64_t id, bool full) {
  return dir / "pictures" / fmt::format("{}-{}", id, full ? "full" : "800");
}

void keep_picture(const fs::path& dir, std::uint64_t id, bool full, std::string_view bytes) {
  const fs::path path = picture_path(dir, id, full);
  // two downloads of one picture would share the ".part" file; the second
  // leaves the writing to the first, which stores the same bytes
  WriterSlot slot(path.string());
  if (!slot.owner()) return;
  auto fail = [id](const std::string& text) {
    log::get("qv_core::attachments")->warn("keeping picture {} failed: {}", id, text);
  };
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(system_text(ec, path.parent_path()));
  fs::path part = path;
  part += ".part";
  if (auto w = write_file(part, bytes); !w) return fail(w.error());
  fs::rename(part, path, ec);
  if (ec) {
    fail(system_text(ec, path));
    fs::remove(part, ec);
  }
}

std::optional<std::string> cached_picture(const fs::path& dir, std::uint64_t id, bool full) {
  // no further than a download of it may go, and only a regular file: a FIFO
  // or a device in the cache neither blocks nor fills memory
  const auto bytes = shared::detail::read_bytes(picture_path(dir, id, full), full ? k_full_picture_limit : k_thumbnail_limit);
  if (!bytes || !*bytes) return std::nullopt;
  return image_data_url(**bytes);
}

std::string safe_file_name(std::string_view name, std::uint64_t id) {
  const std::string_view last = last_component(name);
  std::string out;
  for (std::size_t pos = 0; pos < last.size();) {
    const char32_t c = text::next_code_point(last, pos);
    if (replaced(c)) {
      out += '_';
    } else {
      text::append_utf8(out, c);
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return fmt::format("attachment-{}", id);
  const std::size_t dot = out.find('.');
  const std::string_view stem = std::string_view(out).substr(0, dot);
  if (stem.empty() || !is_device_stem(stem)) return out;
  std::string safe(stem);
  safe += '_';
  if (dot != std::string::npos) safe += out.substr(dot);
  return safe;
}

bool opens_directly(const fs::path& path) {
  static constexpr std::array<std::string_view, 31> k_direct = {
      "png", "jpg",  "jpeg", "gif", "webp", "heic", "bmp", "tif",  "tiff", "pdf",   "txt",
      "log", "csv",  "json", "xml", "md",   "doc",  "docx", "xls", "xlsx", "ppt",   "pptx",
      "odt", "ods",  "odp",  "rtf", "pages", "numbers", "key", "eml", "msg"};
  const std::string ext = path.extension().string();
  if (ext.size() < 2) return false;
  const std::string lower = text::to_lower(std::string_view(ext).substr(1));
  for (std::string_view known : k_direct) {
    if (known == lower) return true;
  }
  return false;
}

namespace {

// The start of write_whole's temporary names. ':' is one of the characters
// safe_file_name replaces, so no cached attachment can carry such a name.
constexpr std::string_view k_download_head = ".download:";

}  // namespace

std::expected<void, std::string> write_whole(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(system_text(ec, target.parent_path()));
  // a name of its own per writer: two downloads of one file never mix bytes
  std::string temp = (target.parent_path() / (std::string(k_download_head) + "XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno, target.parent_path()));
  auto written = write_all(fd, bytes, temp);
  if (::close(fd) != 0 && written) written = std::unexpected(system_text(errno, temp));
  if (written) {
    fs::rename(temp, target, ec);
    if (!ec) return {};
    written = std::unexpected(system_text(ec, target));
  }
  fs::remove(temp, ec);
  return written;
}

std::size_t sweep_temporaries(const fs::path& dir, std::chrono::seconds min_age) {
  // the names keep_picture gives: "{id}-full.part", "{id}-800.part"
  const auto part = [&](std::string_view name) {
    for (std::string_view tail : {"-full.part", "-800.part"}) {
      if (name.ends_with(tail) && text::all_digits(name.substr(0, name.size() - tail.size()))) return true;
    }
    return false;
  };
  // the names write_whole gives; an older version's ".{name}.XXXXXX" stay, as
  // a cached ".env.backup" has that very shape
  const auto whole = [](std::string_view name) {
    return name.starts_with(k_download_head) && shared::mkstemp_tail(name.substr(k_download_head.size()));
  };
  std::size_t removed = shared::sweep_files(dir / "pictures", part, min_age);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!text::all_digits(it->path().filename().native()) || it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
    removed += shared::sweep_files(it->path(), whole, min_age);
  }
  return removed;
}

}  // namespace qv_core::attachments
