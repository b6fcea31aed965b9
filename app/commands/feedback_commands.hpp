// The feedback sheet's commands and the pasted and removed attachments: the
// bodies behind `feedback_send`, `feedback_context`, `feedback_log_preview`,
// `add_pasted_file` and `remove_file`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "loops/release_settings.hpp"
#include "release/feedback.hpp"
#include "state/app.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::commands {

namespace fs = std::filesystem;
using Answer = std::expected<qv_core::json::Value, std::string>;

// The longest Base64 text a pasted file may come as: 104,857,600 bytes encoded.
inline constexpr std::size_t k_max_pasted_text = 139'810'136;

// This application's context: "tray", `version`, the installation id kept in
// `shared_dir`; the I/O error's text when the id cannot be stored.
std::expected<qv_core::feedback::Context, std::string> feedback_context_now(const std::string& version,
                                                                           const fs::path& shared_dir);

// The API key in use (the bound server's), which no report carries; none
// without a bound server or a key. Reads the system keyring: not on the
// window's thread.
std::optional<std::string> key_in_use(const app::Handle& app);

// The cleaned log of `log_dir`, without `key`; none without a log directory or a log.
std::optional<std::string> feedback_log(const std::optional<fs::path>& log_dir, const fs::path& shared_dir,
                                        const std::optional<std::string>& key);

// Sends the report with the listed pending files as its pictures, with `key`
// stripped from all its texts; answers the report id, or "no_destination"
// (the build has no update server), "offline", "too_large", "rate_limited",
// "server", or the pending files' own text. The sent files leave the set only
// on success.
Answer feedback_send(app::AppState& state, const app::ReleaseSettings& release, const qv_core::feedback::Draft& draft,
                     const std::vector<std::uint64_t>& files, const std::optional<std::string>& key);

Answer feedback_context(app::AppState& state, const app::ReleaseSettings& release);
// The log as a report would carry it, so without `key` too.
Answer feedback_log_preview(app::AppState& state, const app::ReleaseSettings& release,
                            const std::optional<std::string>& key);

// Decodes the standard Base64 `data` and adds it as a pending file named
// `name`; answers its {"id", "name", "size"}. Text over k_max_pasted_text
// characters is refused as too large before anything is decoded.
Answer add_pasted_file(app::AppState& state, std::string name, std::string_view data);

// The window's drop: each path joins the pending files under one lock
// (folders are skipped); the added files as {"id", "name", "size"} records and
// the texts of those that failed.
struct Dropped {
  qv_core::json::Value files = qv_core::json::Value::array();
  std::vector<std::string> errors;
};
Dropped add_dropped_files(app::AppState& state, const std::vector<std::string>& paths);

// Takes one pending file out; an id not pending is ignored. Answers null.
Answer remove_file(app::AppState& state, std::uint64_t id);

// Standard Base64 with padding required, no white space. Failures:
// "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {n}.", "Invalid padding".
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace qv_tray_lib::commands
