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

#include "base/shared.hpp"

namespace qv_tray_lib::self_update {

namespace fs = std::filesystem;

// The update server and how it is reached; settings of the build.
struct Server {
  std::string origin;                  // a bare https origin
  std::string token;                   // the update access token
  std::optional<std::string> ca_file;  // trust only this CA (tests); none: the system's
};

// A newer version the manifest offers for this platform.
struct Update {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the minisign signature document
  bool operator==(const Update&) const = default;
};

// The manifest's key for this platform.
inline constexpr std::string_view k_platform = "linux-x86_64";

// Fetches the manifest at `manifest_url`. None when its version is not newer
// than `running`; the update for this platform otherwise. Network failures,
// a status other than 200 (a redirect too), a manifest that does not read,
// and no entry for this platform are errors with a text.
std::expected<std::optional<Update>, std::string> check(const std::string& manifest_url, const Server& server,
                                                        std::string_view running);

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
