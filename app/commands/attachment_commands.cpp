/*
 * Looks up a ticket's attachment by id in the local store and either opens it on the desktop or
 * returns it as an image data URL. The two commands at the end first get a client, then copy the
 * attachment's record out of the locked store, and only then call the helpers that may use the
 * network. Those helpers try the cache directory before downloading and pass failures back as text
 * for the user.
 */
#include "commands/attachment_commands.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "markup/attachments.hpp"
#include "state/command_context.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::attachments {

namespace files = qv_core::attachments;
namespace fs = std::filesystem;

// Scans the tickets one by one and returns a copy, so the result stays valid after the caller
// releases the store.
std::optional<qv_core::model::Attachment> find_attachment(const store::StoreData& store, std::uint64_t id) {
  for (const auto& [ticket, record] : store.issues) {
    if (!record.issue.attachments) continue;
    for (const auto& a : *record.issue.attachments) {
      if (a.id == id) return a;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> open_file(qv_core::qv_client::QvClient& client,
                                           const qv_core::model::Attachment& attachment, const fs::path& dir,
                                           desktop::Opener& opener) {
  const std::uint64_t id = attachment.id;
  // A file above the limit is handed over as a web address, before the cache directory is needed;
  // one of exactly the limit is still downloaded.
  if (attachment.filesize > files::k_open_limit) {
    return opener.open_uri(fmt::format("{}/attachments/download/{}", client.base(), id));
  }
  if (dir.empty()) return std::unexpected(std::string("unknown path: the application cache directory"));
  // The id gets its own directory, so equal names do not collide: attachments 12 and 13, both
  // log.txt, land in 12 and 13.
  const fs::path target = dir / std::to_string(id) / files::safe_file_name(attachment.filename, id);
  std::error_code ec;
  // A cached copy counts only if its size equals the recorded one; a missing file, another size or
  // a file system error leads to a new download.
  const bool cached = fs::is_regular_file(target, ec) && fs::file_size(target, ec) == attachment.filesize && !ec;
  if (!cached) {
    auto bytes = client.get_bytes(fmt::format("attachments/download/{}", id), files::k_open_limit);
    if (!bytes) return std::unexpected(commands::api_error(std::move(bytes.error())));
    // through a temporary file: an interrupted write never stands under the
    // final name, where its size could later pass for the whole file
    if (auto w = files::write_whole(target, *bytes); !w) return std::unexpected(std::move(w.error()));
  }
  return files::opens_directly(target) ? opener.open_path(target) : opener.reveal(target);
}

std::expected<std::string, std::string> picture(qv_core::qv_client::QvClient& client, std::uint64_t id,
                                                const fs::path& dir, bool full) {
  // without a cache directory the cache would land below the working
  // directory: pictures are fetched every time instead
  if (!dir.empty()) {
    if (auto cached = files::cached_picture(dir, id, full)) return std::move(*cached);
  }
  // `full` picks both the address and the size limit, and is also passed to the cache calls along
  // with the id.
  auto bytes = full ? client.get_bytes(fmt::format("attachments/download/{}", id), files::k_full_picture_limit)
                    : client.get_bytes(fmt::format("attachments/thumbnail/{}/800", id), files::k_thumbnail_limit);
  if (!bytes) return std::unexpected(commands::api_error(std::move(bytes.error())));
  // Converted before it is cached, so bytes that yield no data URL are never kept.
  auto url = files::image_data_url(*bytes);
  if (!url) return std::unexpected(lang::pick("Not a picture", "To nie jest obrazek"));
  if (!dir.empty()) files::keep_picture(dir, id, full, *bytes);
  return std::move(*url);
}

}  // namespace qv_tray_lib::attachments

namespace qv_tray_lib::commands {

using qv_core::json::Value;
using Answer = std::expected<Value, std::string>;

namespace {

// The lock lasts only for the search; the copy lets a slow download run without holding up other
// users of the store.
std::optional<qv_core::model::Attachment> stored(const app::Handle& app, std::uint64_t id) {
  auto store = app.state.store.lock();
  return attachments::find_attachment(*store, id);
}

}  // namespace

Answer open_attachment(const app::Handle& app, desktop::Opener* opener, std::uint64_t id) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  const auto attachment = stored(app, id);
  if (!attachment) {
    return std::unexpected(lang::pick("That file is not in your tickets", "Tego pliku nie ma w Twoich zgłoszeniach"));
  }
  // A null opener is tolerated up to here and must be refused before it is dereferenced below.
  if (!opener) return std::unexpected(std::string("no application opener on this desktop"));
  auto opened = attachments::open_file(**client, *attachment, app.attachments, *opener);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return Value(nullptr);
}

Answer attachment_image(const app::Handle& app, std::uint64_t id, bool full) {
  auto client = commands::client(app);
  if (!client) return std::unexpected(std::move(client.error()));
  const auto attachment = stored(app, id);
  // An attachment without a thumbnail is refused even when the full picture is asked for. The
  // stored URL serves only as this test; picture builds its address from the id.
  if (!attachment || !attachment->thumbnail_url) {
    return std::unexpected(lang::pick("That picture is not in your tickets", "Tego obrazka nie ma w Twoich zgłoszeniach"));
  }
  auto url = attachments::picture(**client, id, app.attachments, full);
  if (!url) return std::unexpected(std::move(url.error()));
  return Value(std::move(*url));
}

}  // namespace qv_tray_lib::commands
