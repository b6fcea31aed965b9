/*
 * Turns an HTML fragment into Markdown by one recursive walk over the parsed tree. The walk
 * alternates between two levels: block elements return finished strings, which lets an enclosing
 * quote or list prefix their lines, while inline content is appended to a string handed down,
 * because spacing depends on the character written last. A run of inline content between two
 * blocks becomes one paragraph. A depth count goes along with the recursion, and past the limit a
 * subtree is reduced to its text by a loop with its own stack.
 */
#include "markup/html_markdown.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"
#include "markup/html_clean.hpp"

namespace qv_core::html_markdown {
namespace {

using html_clean::children;
using html_clean::tag_name;

// Beyond this nesting only the text is kept: hostile input must not exhaust
// the call stack.
constexpr int k_max_depth = 200;

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Decides what ends a paragraph. A tag missing here, such as "span", flows into the surrounding
// text. Table rows and cells are missing too, since table() looks for them itself.
bool is_block(std::string_view tag) {
  return one_of(tag, {"p",  "div", "section", "article", "header", "footer", "nav",   "aside", "main",
                      "figure", "figcaption", "details", "summary", "h1", "h2", "h3", "h4", "h5", "h6",
                      "ul", "ol", "li", "dl", "dt", "dd", "blockquote", "pre", "table", "hr", "address",
                      "center", "hgroup", "form", "fieldset", "caption"});
}

// Shares no tag with is_block, so in blocks() these elements reach inline_node, which drops them
// with their content.
bool is_skipped(std::string_view tag) {
  return one_of(tag, {"script", "style", "head", "title", "template", "noscript", "iframe", "object", "select",
                      "textarea", "button"});
}

// Null when the attribute is absent. The pointer belongs to the parse tree and is valid only as
// long as the Fragment lives.
const char* attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  return a ? a->value : nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// All text below a node, without markup; iterative.
void append_plain(std::string& out, const GumboNode* node) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
      continue;
    }
    if (n->type == GUMBO_NODE_ELEMENT && is_skipped(tag_name(n))) continue;
    auto kids = children(n);
    // Pushed in reverse so that the first child is popped first and the text comes out in document
    // order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

// Turns each run of white space into one space but keeps one at either end, since it may separate
// this text from its neighbour: "\n a\t b " gives " a b ".
std::string collapse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (is_space(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      else if (out.empty()) out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Trims spaces at both ends and around line breaks of one paragraph.
std::string tidy_lines(std::string_view s) {
  std::string out;
  for (std::string_view line : text::split(s, '\n')) {
    std::size_t a = line.find_first_not_of(' ');
    std::size_t b = line.find_last_not_of(' ');
    std::string_view t = a == std::string_view::npos ? std::string_view() : line.substr(a, b - a + 1);
    if (!out.empty() || !t.empty()) {
      // Two spaces before the newline make a Markdown hard break: " a \n b" becomes "a", the
      // break, then "b". Empty lines before the first text are skipped.
      if (!out.empty()) out += "  \n";
      out += t;
    }
  }
  while (out.ends_with("  \n")) out.resize(out.size() - 3);
  return out;
}

// The fence is one backtick longer than the longest run inside, so the content cannot close it:
// "a`b" becomes "``a`b``". A backtick at either end would merge with the fence, hence the padding,
// which Markdown strips again.
std::string code_span(std::string_view code) {
  std::size_t longest = 0, run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest + 1, '`');
  bool pad = code.starts_with('`') || code.ends_with('`');
  return fence + (pad ? " " : "") + std::string(code) + (pad ? " " : "") + fence;
}

std::string prefix_lines(std::string_view s, std::string_view first, std::string_view rest) {
  std::string out;
  bool is_first = true;
  for (std::string_view line : text::split(s, '\n')) {
    if (!is_first) out += '\n';
    std::string_view p = is_first ? first : rest;
    // An empty line gets the prefix without its trailing space: ">" inside a quote, nothing inside
    // a list item.
    if (line.empty()) out += text::trim_end(p);
    else {
      out += p;
      out += line;
    }
    is_first = false;
  }
  return out;
}

// Has no fields; everything a method needs comes in through its arguments, and depth must grow on
// the way down for the limit to work.
class Converter {
 public:
  // Block content of a node's children, blocks joined by an empty line.
  std::string blocks(const GumboNode* parent, int depth) {
    std::vector<std::string> chunks;
    std::string pending;  // inline content not yet closed into a paragraph
    auto flush = [&] {
      std::string para = tidy_lines(pending);
      if (!para.empty()) chunks.push_back(std::move(para));
      pending.clear();
    };
    for (const GumboNode* kid : children(parent)) {
      if (kid->type == GUMBO_NODE_ELEMENT && is_block(tag_name(kid))) {
        // The text collected so far precedes this block, so it has to become a chunk first or the
        // order would change.
        flush();
        std::string b = block(kid, depth + 1);
        // Empty results are left out; joining them would leave extra empty lines.
        if (!b.empty()) chunks.push_back(std::move(b));
      } else {
        inline_node(pending, kid, depth + 1);
      }
    }
    flush();
    return text::join(chunks, "\n\n");
  }

 private:
  std::string block(const GumboNode* node, int depth) {
    std::string tag = tag_name(node);
    if (depth > k_max_depth) {
      std::string plain;
      append_plain(plain, node);
      return tidy_lines(collapse(plain));
    }
    if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
      std::string inner;
      inline_children(inner, node, depth);
      // A heading has to stay on one line, so collapse also turns the newline of a <br> into a
      // space.
      std::string line = std::string(text::trim(collapse(inner)));
      if (line.empty()) return {};
      return std::string(static_cast<std::size_t>(tag[1] - '0'), '#') + " " + line;
    }
    if (tag == "hr") return "---";
    if (tag == "pre") return pre(node);
    if (tag == "blockquote") {
      std::string inner = blocks(node, depth);
      return inner.empty() ? std::string() : prefix_lines(inner, "> ", "> ");
    }
    if (tag == "ul" || tag == "ol") return list(node, tag == "ol", depth);
    if (tag == "table") return table(node, depth);
    // Other containers, such as <div>, add no markup of their own.
    return blocks(node, depth);
  }

  std::string pre(const GumboNode* node) {
    std::string code;
    // The text is not collapsed, because line breaks and indentation matter here.
    append_plain(code, node);
    while (code.ends_with('\n')) code.pop_back();
    std::string lang;
    // Looks at the element itself, then at its only child, as in <pre><code class="language-cpp">,
    // which gives "cpp". With several children the element is merely looked at twice. The first
    // class name found wins.
    for (const GumboNode* n : {node, children(node).size() == 1 ? children(node)[0] : node}) {
      if (n->type != GUMBO_NODE_ELEMENT) continue;
      if (const char* cls = attribute(n, "class")) {
        for (std::string_view c : text::split_white_space(cls)) {
          if (c.starts_with("language-")) c.remove_prefix(9);
          if (!c.empty() && lang.empty()) lang = c;
        }
      }
    }
    std::size_t longest = 0, run = 0;
    for (char c : code) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // At least three backticks, and more than any run in the code: a run of three inside gives a
    // fence of four.
    std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return fence + lang + "\n" + code + "\n" + fence;
  }

  std::string list(const GumboNode* node, bool ordered, int depth) {
    long number = 1;
    // Markdown allows at most nine digits in a list number; a start that is negative, larger or
    // unreadable leaves the count at 1.
    if (const char* start = attribute(node, "start"))
      if (auto n = text::parse_i64(start); n && *n >= 0 && *n < 1'000'000'000) number = static_cast<long>(*n);
    std::vector<std::string> items;
    for (const GumboNode* kid : children(node)) {
      if (kid->type != GUMBO_NODE_ELEMENT) continue;
      std::string body;
      if (tag_name(kid) == "li") body = item(kid, depth + 1);
      else body = block(kid, depth + 1);
      std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      // Later lines are indented by the width of the marker so that they stay part of the item:
      // four spaces under "10. ", two under "- ".
      items.push_back(prefix_lines(body, marker, std::string(marker.size(), ' ')));
    }
    return text::join(items, "\n");
  }

  std::string item(const GumboNode* li, int depth) {
    std::string box;
    // Only a checkbox that comes first in the item counts, so the search ends at the first node
    // that is not white space. inline_node writes nothing for an <input>, so the box does not
    // appear twice.
    for (const GumboNode* kid : children(li)) {
      if (kid->type == GUMBO_NODE_ELEMENT && tag_name(kid) == "input") {
        const char* type = attribute(kid, "type");
        if (type && text::iequals_ascii(type, "checkbox")) box = attribute(kid, "checked") ? "[x] " : "[ ] ";
        break;
      }
      if (kid->type != GUMBO_NODE_WHITESPACE) break;
    }
    std::string body = blocks(li, depth);
    // a list right under its item's text reads better without an empty line
    body = text::replace_all(body, "\n\n- ", "\n- ");
    return box + body;
  }

  std::string table(const GumboNode* node, int depth) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> aligns;
    // Rows are taken from the table and its direct sections only; those of a table nested in a
    // cell stay with that cell's text.
    std::vector<const GumboNode*> trs;
    for (const GumboNode* kid : children(node)) {
      if (kid->type != GUMBO_NODE_ELEMENT) continue;
      std::string t = tag_name(kid);
      if (t == "tr") trs.push_back(kid);
      if (t != "thead" && t != "tbody" && t != "tfoot") continue;
      for (const GumboNode* row : children(kid))
        if (row->type == GUMBO_NODE_ELEMENT && tag_name(row) == "tr") trs.push_back(row);
    }
    for (const GumboNode* tr : trs) {
      std::vector<std::string> cells;
      for (const GumboNode* cell : children(tr)) {
        if (cell->type != GUMBO_NODE_ELEMENT) continue;
        std::string t = tag_name(cell);
        if (t != "td" && t != "th") continue;
        std::string inner;
        inline_children(inner, cell, depth);
        // A cell must fit on one line, and an unescaped "|" would start a new column.
        std::string c(text::trim(collapse(text::replace_all(inner, "\n", " "))));
        cells.push_back(text::replace_all(c, "|", "\\|"));
        // rows is still empty only while the first row is read, so that row sets the alignments.
        if (rows.empty()) aligns.push_back(alignment(cell));
      }
      rows.push_back(std::move(cells));
    }
    if (rows.empty()) return {};
    std::size_t columns = 0;
    for (const auto& r : rows) columns = std::max(columns, r.size());
    if (columns == 0) return {};
    // columns is at least the length of the first row, so this only adds entries. With two cells
    // in the first row and three in a later one, the third column gets "---" and write_row fills
    // the short row with an empty cell.
    aligns.resize(columns, "---");
    std::string out;
    auto write_row = [&](const std::vector<std::string>& r) {
      out += "|";
      for (std::size_t i = 0; i < columns; ++i) out += " " + (i < r.size() ? r[i] : std::string()) + " |";
      out += "\n";
    };
    // The first row becomes the header even if it holds only <td>, because a Markdown table needs
    // one above the alignment row.
    write_row(rows[0]);
    write_row(aligns);
    for (std::size_t i = 1; i < rows.size(); ++i) write_row(rows[i]);
    out.pop_back();
    return out;
  }

  static std::string alignment(const GumboNode* cell) {
    std::string align;
    if (const char* a = attribute(cell, "align")) align = text::to_lower_ascii(a);
    // Read after "align", so a recognised text-align in the style overrides that attribute.
    if (const char* style = attribute(cell, "style")) {
      std::string s = text::to_lower_ascii(style);
      for (std::string_view v : {"left", "center", "right"})
        if (s.find("text-align: " + std::string(v)) != std::string::npos ||
            s.find("text-align:" + std::string(v)) != std::string::npos)
          align = v;
    }
    if (align == "left") return ":--";
    if (align == "center") return ":-:";
    if (align == "right") return "--:";
    return "---";
  }

  void inline_children(std::string& out, const GumboNode* node, int depth) {
    for (const GumboNode* kid : children(node)) inline_node(out, kid, depth + 1);
  }

  void inline_node(std::string& out, const GumboNode* node, int depth) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        std::string t = collapse(node->v.text.text);
        // Avoids a double space where two nodes meet: after "a ", the text " b" adds only "b".
        if (t.starts_with(' ') && (out.empty() || out.back() == ' ' || out.back() == '\n')) t.erase(0, 1);
        out += t;
        return;
      }
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_DOCUMENT:
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
    }
    std::string tag = tag_name(node);
    if (is_skipped(tag)) return;
    if (depth > k_max_depth) {
      std::string plain;
      append_plain(plain, node);
      out += collapse(plain);
      return;
    }
    if (tag == "br") {
      // Kept as a bare newline; tidy_lines makes it a hard break, while headings and table cells
      // turn it into a space.
      out += '\n';
      return;
    }
    if (tag == "img") {
      const char* alt = attribute(node, "alt");
      const char* src = attribute(node, "src");
      std::string a = alt ? collapse(alt) : std::string();
      if (src && *src) out += "![" + a + "](" + std::string(src) + ")";
      else out += a;
      return;
    }
    if (tag == "input") return;
    if (is_block(tag)) {
      // a block inside inline markup: keep its words apart from the neighbours
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      inline_children(out, node, depth);
      out += ' ';
      return;
    }
    if (one_of(tag, {"code", "kbd", "samp", "tt"})) {
      std::string code;
      append_plain(code, node);
      code = collapse(code);
      if (!code.empty()) out += code_span(code);
      return;
    }
    // Collected apart from out, because the markers depend on whether there is any text to
    // enclose.
    std::string inner;
    inline_children(inner, node, depth);
    if (tag == "a") {
      const char* href = attribute(node, "href");
      std::string label(text::trim(inner));
      if (!href || !*href) out += inner;
      else if (label.empty()) out += href;
      else out += "[" + label + "](" + std::string(href) + ")";
      return;
    }
    std::string_view mark;
    if (one_of(tag, {"strong", "b"})) mark = "**";
    else if (one_of(tag, {"em", "i", "cite", "var", "dfn"})) mark = "*";
    else if (one_of(tag, {"del", "s", "strike"})) mark = "~~";
    std::string_view core = text::trim(inner);
    // Tags without a marker, such as <span>, pass their content on. Empty emphasis must not write
    // markers either, as "****" would show up literally.
    if (mark.empty() || core.empty()) {
      out += inner;
      return;
    }
    // markers hug the words; the spaces around them stay outside
    if (inner.front() == ' ' && !out.empty() && out.back() != ' ') out += ' ';
    // Markdown does not accept a closing marker after a space, so "<b>x </b>y" becomes "**x** y".
    out += mark;
    out += core;
    out += mark;
    if (inner.back() == ' ') out += ' ';
  }
};

}  // namespace

std::string convert(std::string_view html) {
  // Must outlive the conversion, since the nodes and their text belong to it; the returned string
  // does not refer to it.
  html_clean::Fragment fragment(html);
  if (!fragment.root()) return {};
  Converter c;
  return c.blocks(fragment.root(), 0);
}

}  // namespace qv_core::html_markdown
