// Outside text bounded before it reaches a parser. The HTML parser slows with
// the square of the nesting depth, of the formatting elements left open (it
// opens each of them again in every new block) and of the attributes on one
// tag; the Markdown parser builds one level per quote or list marker, and its
// HTML then meets the HTML parser. One comment of a megabyte could stall the
// program for minutes, so every outside text passes through here first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv_core::nesting {

// Deepest element kept. Real ticket text stays far below it (a long quoted
// mail thread reaches a few dozen levels); browsers stop nesting at 512, and
// the rows and bodies the HTML parser adds to tables at most double this.
inline constexpr std::size_t k_max_depth = 128;
// Formatting elements (a, b, em, font, ...) open at once.
inline constexpr std::size_t k_max_open_formatting = 8;
// Formatting elements left open when their block ends: the parser opens each
// of them again in every later block.
inline constexpr std::size_t k_max_pending_formatting = 2;
// Attributes on one tag.
inline constexpr std::size_t k_max_attributes = 64;
// Cells of one Markdown table row, and the empty cells the tables of one text
// may add to fill rows short of cells up to their width.
inline constexpr std::size_t k_max_table_columns = 128;
inline constexpr std::size_t k_max_padded_cells = 20'000;

// The HTML, read the way an HTML parser reads it, with these changes:
// - a start tag that would open an element deeper than k_max_depth, or a
//   formatting element past k_max_open_formatting, is left out together with
//   its end tag, so that its content, text included, goes on at the deepest
//   level kept;
// - a block that ends with more than k_max_pending_formatting formatting
//   elements left open in it (or with any, once those opened again would
//   outweigh the text itself) gets end tags for the innermost of them first;
// - attributes past k_max_attributes on one tag are left out;
// - <html> start tags, which only add attributes to the root, are left out;
// - "<![CDATA[" up to the next ">" becomes an empty comment;
// - in the content of textarea, title, xmp, iframe, noembed, noframes and
//   plaintext, and of script and style inside SVG or MathML, a "<" that could
//   start markup is written "&lt;", so that content reads the same whether
//   the parser takes it as text or not.
// A tag left out where it could join the text around it into markup leaves
// an empty comment in its place. Everything else is kept byte for byte.
std::string bounded_html(std::string_view html);

// The Markdown with these changes, which keep every word:
// - at most k_max_depth quote and list markers open a line: the markers past
//   that are left out, so the rest of the line goes on at the deepest level
//   kept;
// - a line has at most k_max_table_columns cells: each "|" past that is
//   escaped, so the rest reads on in the last cell;
// - once the tables would fill more than k_max_padded_cells empty cells into
//   rows short of cells, an empty line ends the table at hand, and its rows
//   read on as text.
// Lines of a fenced code block that starts at the beginning of a line are
// kept whole.
std::string bounded_markdown(std::string_view markdown);

}  // namespace qv_core::nesting
