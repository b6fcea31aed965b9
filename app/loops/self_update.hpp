// The self-updater: fetches the update manifest with the bearer token and no
// redirects, downloads the package, checks its minisign signature against the
// built-in key, writes it over the program and starts the new program.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/shared.hpp"

namespace qv_tray_lib::self_update {

namespace fs = std::filesystem;

// The update server and how it is reached; settings of the build.
struct Server {
  std::string origin;                  // a bare https origin
  std::string token;                   // the update access token
  std::optional<std::string> ca_file;  // trust only this CA (tests); none: the system's
};

// What the running program weighs an offered package against.
struct Running {
  std::string version;
  std::optional<std::chrono::sys_seconds> built_at;  // when it was made; none: not known
  std::string public_key;  // Base64 of the minisign key document its updates are signed with
};

// Nothing newer is offered.
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};

// A newer version offered for this platform, as its signature names it.
struct Update {
  std::string version;    // the signed version
  std::string url;
  std::string signature;  // Base64 of the minisign signature document
  std::string announced;  // the manifest's own "version" (no leading "v"), which nothing signs
  bool operator==(const Update&) const = default;
};

// A package the manifest announces as newer whose signature shows it is not.
struct Refused {
  std::optional<std::string> version;  // the signed version; none when it names none
  std::string reason;                  // for the log
  bool operator==(const Refused&) const = default;
};

using Checked = std::variant<UpToDate, Update, Refused>;

// The manifest's key for this platform.
inline constexpr std::string_view k_platform = "linux-x86_64";

// Fetches the manifest at `manifest_url`. Up to date when its version is not
// newer than the running one: a manifest can always hold an update back, and
// that installs nothing. Otherwise the signature of this platform's package
// decides (`release::newer_by_signature` on its trusted comment, read before
// anything is downloaded): an update under the signed version, or refused.
// Network failures, a status other than 200 (a redirect too), a manifest that
// does not read, no entry for this platform and a signature whose trusted
// comment does not check against the key are errors with a text.
std::expected<Checked, std::string> check(const std::string& manifest_url, const Server& server, const Running& running);

// Downloads the package with the same headers and checks its signature
// against `public_key` (Base64 of the minisign key document). Only verified
// bytes come back.
std::expected<std::string, std::string> download(const Update& update, const Server& server, std::string_view public_key);

// Replaces the program at `exe` with `package`, after checking the signature
// once more: the bytes go to a new file beside it with the program's mode,
// are flushed to disk and renamed over it in one step, so the program is
// either the old or the new one, never a mix, and never bytes whose signature
// does not check.
std::expected<void, std::string> install(const fs::path& exe, std::string_view package, std::string_view signature,
                                         std::string_view public_key);

// Starts the program at `exe` in place of this process. Returns only on failure.
std::string restart(const fs::path& exe);

// Deletes the ".{program}:update-XXXXXX" files that `install` left beside the
// program at `exe` when it was killed mid-write (and an older version's
// ".{program}.update-XXXXXX"), once at least `min_age` old.
// Answers how many went.
std::size_t sweep_temporaries(const fs::path& exe, std::chrono::seconds min_age = qv_core::shared::k_stale_temp_age);

// The running program's own path, read before anything replaces it.
std::optional<fs::path> running_executable();

}  // namespace qv_tray_lib::self_update
