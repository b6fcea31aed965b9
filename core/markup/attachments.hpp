// References to a ticket's attached files inside ticket HTML: the word
// "attachment:" followed by a file name in double quotation marks. Pure helpers
// that find and replace them, match a name to an attachment and escape names.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared.hpp"
#include "model/model.hpp"

namespace qv_core::attachments {

// Every complete reference to a picture attachment (one with a thumbnail)
// becomes <img data-att="ID" alt="NAME">; every other complete reference becomes
// the escaped name alone. Text without references comes back unchanged.
std::string inline_images(std::string_view html, const std::vector<model::Attachment>& atts);

// Like inline_images, but a reference to an attachment with a download address
// becomes a link to it: <a href="URL">NAME</a>.
std::string link_tokens(std::string_view html, const std::vector<model::Attachment>& atts);

// The attachment whose file name matches `name` (after plain_spaces and full
// lower-casing of both); among several, the latest created_on, and between equal
// ones the later in the list. Points into `atts`; null when none matches.
const model::Attachment* resolve(std::string_view name, const std::vector<model::Attachment>& atts);

// Space character references ("&nbsp;", "&#160;", "&#xA0;", ...) and non-ASCII
// white space become plain spaces; everything else is kept.
std::string plain_spaces(std::string_view s);

// plain_spaces, then the five entities that escape() writes (and "&#39;") back
// to their characters.
std::string unescape(std::string_view s);

// "&", "<", ">" and the double quotation mark as character references.
std::string escape(std::string_view s);

// ---- Downloaded files and pictures ----------------------------------------
// Below the attachments cache: "pictures/{id}-full" and "pictures/{id}-800"
// for pictures, "{id}/{safe name}" for opened attachments.

// Download limits: an opened attachment (larger ones go to the browser), a
// full picture, an 800-pixel thumbnail.
inline constexpr std::uint64_t k_open_limit = 25'000'000;
inline constexpr std::uint64_t k_full_picture_limit = 20'000'000;
inline constexpr std::uint64_t k_thumbnail_limit = 5'000'000;

// The MIME type of a PNG, JPEG, GIF or WebP picture judged by its first
// bytes; none for anything else (callers rely on that).
std::optional<std::string> sniff_image(std::string_view bytes);

// "data:{type};base64,{bytes}" for a recognised picture; none otherwise.
std::optional<std::string> image_data_url(std::string_view bytes);

// dir/"pictures"/"{id}-full" or dir/"pictures"/"{id}-800".
std::filesystem::path picture_path(const std::filesystem::path& dir, std::uint64_t id, bool full);

// Stores the picture under `picture_path`, through "{path}.part" and a rename.
// Only one writer per path at a time in this process: a second one finds the
// first at work and leaves it to finish. A failure is logged as a warning and
// otherwise ignored: the caller has the picture anyway.
void keep_picture(const std::filesystem::path& dir, std::uint64_t id, bool full, std::string_view bytes);

// The cached picture as a data URL; none when it is not there, is not a
// regular file, is larger than a download of it may be, or its bytes are no
// picture.
std::optional<std::string> cached_picture(const std::filesystem::path& dir, std::uint64_t id, bool full);

// A file name that is safe to create on any desktop: the last component of
// `name`, with quotes, "*/:<>?\|" and control characters as "_", without
// trailing dots and spaces, a device name (CON, LPT1, ...) as stem followed by
// "_"; "attachment-{id}" when nothing is left.
std::string safe_file_name(std::string_view name, std::uint64_t id);

// Whether the file's extension (any case) is one the desktop opens directly
// rather than showing the file in its folder.
bool opens_directly(const std::filesystem::path& path);

// Writes `bytes` as the whole file `target`: into a temporary file next to it
// (".download:XXXXXX", a name no attachment can have, see safe_file_name)
// that no other writer uses, then renamed onto it, so nobody ever sees half a
// file under the final name. Creates the parent directories. Fails with the
// system's text.
std::expected<void, std::string> write_whole(const std::filesystem::path& target, std::string_view bytes);

// Deletes what writers killed mid-write left below the attachments folder
// `dir`: "pictures/{id}-full.part" and "pictures/{id}-800.part", and the
// ".download:XXXXXX" files of `write_whole` in its "{id}" folders, when at
// least `min_age` old. Nothing else is touched, cached attachments whatever
// their names included. Answers how many went.
std::size_t sweep_temporaries(const std::filesystem::path& dir,
                              std::chrono::seconds min_age = shared::k_stale_temp_age);

}  // namespace qv_core::attachments
