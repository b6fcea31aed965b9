// HTML written as Markdown: headings, paragraphs, emphasis, code, links,
// pictures, lists, quotes, rules and tables; scripts and styles are left out,
// other tags give their text. Meant for pasting a ticket into a chat.
#pragma once

#include <string>
#include <string_view>

namespace qv_core::html_markdown {

// The Markdown of an HTML fragment; blocks are separated by one empty line.
// May begin or end with white space. Never fails.
std::string convert(std::string_view html);

}  // namespace qv_core::html_markdown
