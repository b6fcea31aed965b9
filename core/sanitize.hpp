// Tracker text for display: Markdown rendered as HTML (plain Redmine servers keep
// their texts as Markdown), tracker HTML cleaned by an allow-list for the web
// view, and HTML turned back into Markdown for copying. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv_core::sanitize {

// Markdown (with tables, footnotes, strikethrough, task lists and blockquote
// alerts) as HTML. Soft line breaks become <br />, bare web addresses become
// links, and an image whose target is a bare file name becomes the attachment
// reference attachment:"NAME" (see attachments.hpp). Raw HTML passes unchanged:
// the result still has to go through sanitize(). Never fails.
std::string markdown_html(std::string_view markdown);

struct UrlStart {
  std::size_t pos = 0;
  std::string_view prefix;  // "https://", "http://" or "www."
  bool operator==(const UrlStart&) const = default;
};

// The first place at or after `from` where a web address starts: one of the
// prefixes at the start of `text` or right after white space, "(", "*", "_" or
// "~". None when there is no such place.
std::optional<UrlStart> url_start(std::string_view text, std::size_t from);

}  // namespace qv_core::sanitize
