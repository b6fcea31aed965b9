// markup: tracker text for display: cleaning and sanitising HTML, Markdown
// both ways, mentions, attachment references and the attachments cache.
// May use base and model.
//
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

// Tracker HTML as HTML the window may show: only the allowed tags, attributes
// and classes survive, relative links point at the server `base` (the server
// address, with or without a final "/"), blank paragraphs at both ends go, a
// ">" marker in front of a quote goes, and "#123" outside tags, links and code
// becomes a link to ticket 123 on the server. A base that is not an address
// costs the links that need it (relative links, ticket links) and is logged;
// the rest is cleaned as usual.
std::string sanitize(std::string_view html, std::string_view base);

// HTML as Markdown, without white space at either end.
std::string to_markdown(std::string_view html);

// True when the fragment without its "&nbsp;" and "<br>" is empty or white space.
bool blank(std::string_view fragment);

// The segment without a " &gt;" at the end of its last paragraph (the marker
// some editors leave in front of a quote); any other segment unchanged.
std::string unmarked(std::string_view segment);

// The first place at or after `from` where a web address starts: one of the
// prefixes at the start of `text` or right after white space, "(", "*", "_" or
// "~". None when there is no such place.
std::optional<UrlStart> url_start(std::string_view text, std::size_t from);

}  // namespace qv_core::sanitize
