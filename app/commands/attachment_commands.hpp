// A ticket's files on the desktop: a picture for the window as a data URL
// (kept in the attachments cache), and an attachment downloaded into the
// cache and opened, or shown in its folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "model/model.hpp"
#include "shell/desktop.hpp"
#include "state/bind.hpp"
#include "state/store.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::attachments {

// The first attachment with this id, going through the stored tickets in
// ascending id and each ticket's attachments in order; none when no stored
// ticket has it.
std::optional<qv_core::model::Attachment> find_attachment(const store::StoreData& store, std::uint64_t id);

// The attachment's file on the desktop, for `open_attachment`: one over
// 25,000,000 bytes opens in the browser at the server's download address;
// any other is downloaded into "{dir}/{id}/{safe name}" (unless a file of its
// size is there already) and opened, or shown in its folder when the desktop
// does not open its kind directly. An empty `dir` (no cache directory) fails
// before the download. Fails with one text for the window.
std::expected<void, std::string> open_file(qv_core::qv_client::QvClient& client,
                                           const qv_core::model::Attachment& attachment,
                                           const std::filesystem::path& dir, desktop::Opener& opener);

// The picture as a data URL, for `attachment_image`: from the cache at `dir`
// when it is there, else downloaded (the full picture, or the 800-pixel
// thumbnail) and kept. With an empty `dir` nothing is read or kept. Fails
// with one text for the window, "Not a picture" for other bytes.
std::expected<std::string, std::string> picture(qv_core::qv_client::QvClient& client, std::uint64_t id,
                                                const std::filesystem::path& dir, bool full);

}  // namespace qv_tray_lib::attachments

namespace qv_tray_lib::commands {

// `open_attachment`: a file of at most 25,000,000 bytes is downloaded into
// "{cache}/{id}/{safe name}" (reused while its size matches) and opened, or
// shown in its folder when the desktop does not open its kind directly; a
// larger one is opened in the browser at the server's download address.
// Answers null, or the one text for the window: no key, not in the tickets,
// the server's failure, the file system's or the opener's text.
std::expected<qv_core::json::Value, std::string> open_attachment(const app::Handle& app, desktop::Opener* opener,
                                                                 std::uint64_t id);

// `attachment_image`: the picture (full, or the 800-pixel thumbnail) as a
// data URL, from the cache when it is there, else downloaded and kept.
// Without a cache directory nothing is read or kept. Fails with one text: no
// key, "That picture is not in your tickets", the server's failure, or "Not a
// picture" for bytes of another kind (nothing is kept then).
std::expected<qv_core::json::Value, std::string> attachment_image(const app::Handle& app, std::uint64_t id,
                                                                  bool full);

}  // namespace qv_tray_lib::commands
