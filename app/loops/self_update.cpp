/*
 * Finds, fetches and installs a newer build of the program, accepting only packages signed with
 * the given minisign key. `check` reads the manifest and yields an `Update`, which `download`
 * turns into verified bytes; `install` puts those in place of the executable, and `restart` runs
 * the result. The steps share no state, so the caller carries each result to the next.
 * `sweep_temporaries` clears away what interrupted installs left beside the program.
 */
#include "loops/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/minisign.hpp"
#include "base/shared.hpp"
#include "release/release.hpp"

namespace qv_tray_lib::self_update {

namespace {

namespace http = qv_core::http;
namespace json = qv_core::json;

constexpr std::string_view k_user_agent = "brimwick-tray-updater";
// a package larger than this is no program of ours
constexpr std::uint64_t k_package_cap = 512ull * 1024 * 1024;
// between the program's name and the mkstemp tail of the new program's
// temporary name: ':' is in no name a download or an attachment gets
constexpr std::string_view k_update_mark = ":update-";

std::string os_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::expected<http::Answer, std::string> get(const std::string& url, const Server& server,
                                             std::optional<std::uint64_t> cap = std::nullopt) {
  http::Settings s;
  s.user_agent = std::string(k_user_agent);
  // With redirects off, the token goes to the given URL alone, and a 302 ends as a status error
  // below.
  s.follow_redirects = false;
  s.total_timeout = std::chrono::minutes(10);
  http::Client client(s, server.ca_file.value_or(""));
  http::Request req;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + server.token}};
  req.body_cap = cap;
  auto answer = client.perform(req);
  if (!answer) return std::unexpected(answer.error().description);
  if (answer->status != 200) return std::unexpected(fmt::format("the server answered status {} for {}", answer->status, url));
  if (answer->over_cap) return std::unexpected(std::string("the download is too large"));
  if (auto body = answer->read_body(); !body) return std::unexpected(body.error());
  return std::move(*answer);
}

// A missing key and a value that is not a string both give none, so callers have one case to
// handle.
std::optional<std::string> text_at(const json::Value& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Closes the descriptor on every way out of a function. Setting `fd` to -1 gives up ownership; a
// descriptor closed by hand must be cleared that way, or it is closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<Checked, std::string> check(const std::string& manifest_url, const Server& server, const Running& running) {
  auto answer = get(manifest_url, server, 1024 * 1024);
  if (!answer) return std::unexpected(answer.error());
  const auto manifest = json::parse(answer->body);
  if (!manifest || !manifest->is_object()) return std::unexpected(std::string("the update manifest does not read"));
  const auto version = text_at(*manifest, "version");
  if (!version) return std::unexpected(std::string("the update manifest has no version"));
  // a leading "v" is common in release tooling
  const std::string_view bare = std::string_view(*version).starts_with('v') ? std::string_view(*version).substr(1) : *version;
  const auto order = qv_core::release::compare_versions(bare, running.version);
  if (!order) return std::unexpected(fmt::format("the update manifest's version {} does not read", *version));
  // An equal or older manifest version ends here, before the signature is looked at.
  if (*order <= 0) return UpToDate{};

  // Two layouts are read: `url` and `signature` at the top level, or one entry per platform under
  // "platforms". Once "platforms" exists, a missing entry is an error and the top level is not
  // used instead.
  const json::Value* entry = &*manifest;
  if (const auto platforms = manifest->find("platforms"); platforms != manifest->end()) {
    if (!platforms->is_object() || !platforms->contains(k_platform))
      return std::unexpected(fmt::format("the update manifest has no package for {}", k_platform));
    entry = &(*platforms)[std::string(k_platform)];
  }
  if (!entry->is_object()) return std::unexpected(fmt::format("the update manifest has no package for {}", k_platform));
  const auto url = text_at(*entry, "url");
  const auto signature = text_at(*entry, "signature");
  if (!url || !signature) return std::unexpected(fmt::format("the update manifest has no package for {}", k_platform));

  // the manifest's version is nobody's word: only what the key signed says how new the package is
  const auto key = qv_core::minisign::read_public_key(running.public_key);
  if (!key) return std::unexpected(key.error());
  // The package is not downloaded yet, so only the signature's trusted comment can be judged here;
  // the bytes are checked in `download` and `install`.
  const auto comment = qv_core::minisign::trusted_comment(*signature, *key);
  if (!comment) return std::unexpected(comment.error());
  const auto signed_as = qv_core::release::read_trusted_comment(*comment);
  using qv_core::release::Newer;
  // If the manifest says 2.0.0 but the signature says 1.4.0 while 1.5.0 runs, the package is
  // refused as not newer. The cases below dereference the signed version and times, so they rely
  // on each answer being given only when those are present.
  switch (qv_core::release::newer_by_signature(signed_as, running.version, running.built_at)) {
    case Newer::yes: return Update{*signed_as.version, *url, *signature, std::string(bare)};
    case Newer::not_newer:
      return Refused{signed_as.version, fmt::format("the package is signed as {}, not newer than {} (the manifest says {})",
                                                    *signed_as.version, running.version, *version)};
    case Newer::signed_before_build:
      return Refused{signed_as.version,
                     fmt::format("the package {} was signed at {:%Y-%m-%d %H:%M:%S} UTC, before this build was made "
                                 "at {:%Y-%m-%d %H:%M:%S} UTC",
                                 *signed_as.version, *signed_as.timestamp, *running.built_at)};
    case Newer::no_version:
      return Refused{std::nullopt, fmt::format("the package's signature names no version (the manifest says {})", *version)};
  }
  return std::unexpected(std::string("the update check went wrong"));
}

std::expected<std::string, std::string> download(const Update& update, const Server& server, std::string_view public_key) {
  const auto key = qv_core::minisign::read_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  auto answer = get(update.url, server, k_package_cap);
  if (!answer) return std::unexpected(answer.error());
  // Checked before the body is handed on, so bytes that fail the check do not leave this function.
  if (auto ok = qv_core::minisign::verify(answer->body, update.signature, *key); !ok) return std::unexpected(ok.error());
  return std::move(answer->body);
}

std::expected<void, std::string> install(const fs::path& exe, std::string_view package, std::string_view signature,
                                         std::string_view public_key) {
  const auto key = qv_core::minisign::read_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  // Verified again because the bytes come from the caller; nothing on disk has been touched at
  // this point.
  if (auto ok = qv_core::minisign::verify(package, signature, *key); !ok) return std::unexpected(ok.error());

  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", exe.string(), os_text(errno)));
  // The temporary file sits in the program's own directory because `rename` cannot cross file
  // systems. For a program named "tray" it is ".tray:update-" and six characters that `mkostemp`
  // fills in.
  std::string tmpl = (exe.parent_path() / ("." + exe.filename().string() + std::string(k_update_mark) + "XXXXXX")).string();
  Fd f{::mkostemp(tmpl.data(), O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(fmt::format("{}: {}", tmpl, os_text(errno)));
  const fs::path tmp = tmpl;
  // Takes the error code as an argument, because `unlink` may overwrite `errno` before the message
  // is made.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("{}: {}", tmp.string(), os_text(code)));
  };
  // `write` may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from `done` until the whole package is written.
  for (std::size_t done = 0; done < package.size();) {
    const ssize_t n = ::write(f.fd, package.data() + done, package.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // `mkostemp` creates the file readable and writable by its owner only, so without this the new
  // program could not be run. The mask keeps the permission, set-id and sticky bits and drops the
  // file type.
  if (::fchmod(f.fd, st.st_mode & 07777) != 0) return fail(errno);
  // on disk before the rename: a crash never leaves a half-written program
  if (::fsync(f.fd) != 0) return fail(errno);
  // Closed by hand because a late write error can show up here, and the destructor would lose it.
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return fail(errno);
  }
  f.fd = -1;
  // Replaces the name in one step: anyone opening the path gets the whole old program or the whole
  // new one. A process still running the old file keeps it.
  if (::rename(tmp.c_str(), exe.c_str()) != 0) return fail(errno);
  // Failures from here on are ignored, since the new program is already in place.
  Fd dir{::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);  // the rename itself survives a crash
  return {};
}

std::size_t sweep_temporaries(const fs::path& exe, std::chrono::seconds min_age) {
  // an older version named them ".{program}.update-XXXXXX": still after the
  // program's own name, beside the program, where no download lands
  const std::string program = "." + exe.filename().string();
  // The mark must directly follow the full program name: for "tray", ".tray:update-" with a valid
  // tail matches, while ".tray-old:update-" with the same tail does not.
  const auto ours = [&](std::string_view name) {
    if (!name.starts_with(program)) return false;
    name.remove_prefix(program.size());
    for (std::string_view mark : {k_update_mark, std::string_view(".update-")}) {
      if (name.starts_with(mark) && qv_core::shared::mkstemp_tail(name.substr(mark.size()))) return true;
    }
    return false;
  };
  return qv_core::shared::sweep_files(exe.parent_path(), ours, min_age);
}

// Returns only on failure. On success `execv` replaces the process under the same process id,
// without running destructors or flushing buffers. The new program gets its path as the sole
// argument, so this run's command line is not passed on.
std::string restart(const fs::path& exe) {
  const std::string path = exe.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return fmt::format("{}: {}", path, os_text(errno));
}

// Ask before installing: once the running file has been replaced, Linux reports this link with "
// (deleted)" added to the path.
std::optional<fs::path> running_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace qv_tray_lib::self_update
