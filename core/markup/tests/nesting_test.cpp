#include "markup/nesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gumbo.h>

namespace qv_core::nesting {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `piece` n times with "{}" in it replaced by the running number.
std::string numbered(std::string_view piece, std::size_t n) {
  std::string out;
  const std::size_t at = piece.find("{}");
  for (std::size_t i = 0; i < n; ++i) {
    out += piece.substr(0, at);
    out += std::to_string(i);
    out += piece.substr(at + 2);
  }
  return out;
}

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Tree {
  std::size_t depth = 0;  // of the deepest node below the fragment's root
  std::size_t nodes = 0;
  std::size_t attribute_bytes = 0;  // names and values of all attributes
  std::string text;  // all text nodes, in order
};

// The tree the parser builds from the text, read the way the program reads it.
Tree parsed(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  Tree tree;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    ++tree.nodes;
    tree.depth = std::max(tree.depth, depth);
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) tree.text += node->v.text.text;
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
      tree.attribute_bytes += std::string_view(a->name).size() + std::string_view(a->value).size();
    }
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = kids.length; i > 0; --i) stack.push_back({static_cast<const GumboNode*>(kids.data[i - 1]), depth + 1});
  }
  gumbo_destroy_output(&options, output);
  return tree;
}

TEST(BoundedHtml, leaves_text_within_the_bounds_as_it_is) {
  const std::string cases[] = {
      "",
      "plain & simple < 3 > 2",
      "<p>One <b>bold</b> and <a href=\"https://a.test/?x=1&y=2\" title='a > b'>link</a></p>",
      "<ul><li>unclosed<li>items<li><ul><li>nested</ul></ul>",
      "<p>one<p>two<div>three</div><p>four",
      "<table><tr><td>a<td>b<tr><td>c</table>",
      "<dl><dt>term<dd>definition<dt>next<dd>more</dl>",
      "<blockquote><p>quoted <i>mail</i></p><blockquote><p>older</p></blockquote></blockquote>",
      "<p><b>bold <i>both</p><p>still both</p>",
      "<b><i>misnested</b></i> text",
      "<!-- a <div> in a comment --> <!---> <!-->x<?bogus <div>?> <!DOCTYPE html> </ x>",
      "<script>if (a < b && c <d) x(\"</div>\");</script><style>p > b { }</style>",
      "<script><!--<script></script><div>hidden</div>--></script>",
      "<textarea>typed</textarea><title>name</title>",
      "<pre><code class=\"language-json\">{\"a\": [1, 2]}</code></pre>",
      "<img src=x alt=\"a picture\"><br/><hr noshade><input type=checkbox checked>",
      "<svg viewBox=\"0 0 1 1\"><g><circle r=1 /></g></svg><math><mi>x</mi></math>",
      "<select><option>a<option>b</select>",
      "<div a='1' b=\"2\" c=3 d>unquoted and empty values</div>",
      "<p>an unfinished tag at the end <b class=\"x",
  };
  for (const std::string& html : cases) EXPECT_EQ(bounded_html(html), html) << html;
}

TEST(BoundedHtml, cuts_deep_nesting_and_keeps_the_text_at_the_deepest_level) {
  constexpr std::size_t n = k_max_depth + 50;
  const std::string html = repeat("<div>", n) + "inner <b>words</b>" + repeat("</div>", n) + " after";
  const std::string bounded = bounded_html(html);
  EXPECT_EQ(bounded, repeat("<div>", k_max_depth) + "inner <!---->words<!---->" + repeat("</div>", k_max_depth) + " after");
  const Tree tree = parsed(bounded);
  EXPECT_EQ(tree.depth, k_max_depth + 1);  // the text inside the deepest element
  EXPECT_EQ(tree.text, "inner words after");
}

// Each construct repeated far past the bound: the tree stays shallow and
// small, and no word is lost.
TEST(BoundedHtml, no_construct_nests_without_end) {
  struct Case {
    const char* name;
    std::string html;
  };
  constexpr std::size_t n = 5000;
  const std::vector<Case> cases = {
      {"blocks", repeat("<div>w", n)},
      {"closed blocks", repeat("<div>", n) + "w" + repeat("</div>", n)},
      {"quotes", repeat("<blockquote><p>w", n)},
      {"lists", repeat("<ul><li>w", n)},
      {"definitions", repeat("<dl><dd>w", n)},
      {"tables", repeat("<table><td>w", n)},
      {"rows", repeat("<table><tr><td>w", n)},
      {"formatting", repeat("<b>w", n)},
      {"formatting with attributes", numbered("<b title={}>w", n)},
      {"formatting in blocks", numbered("<b id={}><div>w", n)},
      {"formatting left open in paragraphs", numbered("<p><b id={}>w</p>", n)},
      {"formatting left open in items", numbered("<li><i id={}>w", n)},
      {"formatting then paragraphs", numbered("<p><b id={}>w", 40) + repeat("<p>w", n)},
      {"a long title left open", "<p><b title=" + std::string(20'000, 't') + ">w</p>" + repeat("<p>w</p>", n)},
      {"links", numbered("<a href={}>w", n)},
      {"fonts", numbered("<font size={}>w", n)},
      {"svg", "<svg>" + repeat("<g>w", n)},
      {"svg voids", "<svg>" + repeat("<image>w", n)},
      {"math", repeat("<math><mi>w", n)},
      {"ruby without ruby", repeat("<td><rb>w</td>", n)},
      {"templates", repeat("<template><div>w", n)},
      {"objects", repeat("<object>w", n)},
      {"headings", repeat("<h1><div>w", n)},
      {"foster parenting", repeat("<table><div>w", n)},
      {"script hiding an end tag", repeat("<div><script><!--<script></script></div>--></script>w", n)},
      {"svg script", repeat("<div><svg><script><!--</script></svg></div>--></script></svg>w", n)},
      {"ignored title", repeat("<select><title></select><div>w", n)},
      {"ignored xmp", repeat("<select><xmp></select><div>w", n)},
      {"cdata", repeat("<div><svg><![CDATA[</svg></div>]]></svg>w", n)},
      {"comments", repeat("<div><!-- </div> -->w", n)},
  };
  for (const Case& c : cases) {
    const Tree tree = parsed(bounded_html(c.html));
    // tables add a row group and a row per level at most
    EXPECT_LE(tree.depth, 2 * k_max_depth + 2) << c.name;
    // every formatting element left open may be opened again once in each block
    EXPECT_LE(tree.nodes, (k_max_pending_formatting + 2) * (count(c.html, "<") + 1)) << c.name;
    // and the copies it opens again weigh no more than the text itself
    EXPECT_LE(tree.attribute_bytes, 2 * c.html.size()) << c.name;
    EXPECT_GE(count(tree.text, "w"), std::min<std::size_t>(n, count(c.html, "w"))) << c.name;
  }
}

TEST(BoundedHtml, opens_few_formatting_elements_again_after_their_block) {
  // a bold never closed goes on in the next paragraphs, as in a browser; past
  // the bound the innermost ones are closed with their paragraph
  const std::string html = "<p><b>one<i>two<u>three<s>four</p><p>next";
  EXPECT_EQ(bounded_html(html), "<p><b>one<i>two<u>three<s>four</s></u></p><p>next");
  const std::string many = repeat("<b>", k_max_open_formatting + 3) + "x";
  EXPECT_EQ(bounded_html(many), repeat("<b>", k_max_open_formatting) + "x");
}

TEST(BoundedHtml, gives_raw_text_one_reading_and_drops_what_only_adds_attributes) {
  const std::pair<std::string, std::string> cases[] = {
      // the parser may ignore these tags and read markup in their content
      {"<xmp><b>x</b></xmp>", "<xmp>&lt;b>x&lt;/b></xmp>"},
      {"<select><title></select><div></title>", "<select><title>&lt;/select>&lt;div></title>"},
      {"<textarea>a<br>b</textarea>", "<textarea>a&lt;br>b</textarea>"},
      {"<iframe><!--x--></iframe>", "<iframe>&lt;!--x--></iframe>"},
      {"<plaintext><p>rest", "<plaintext>&lt;p>rest"},
      // inside SVG a style is markup
      {"<svg><style><b>x</b></style></svg>", "<svg><style>&lt;b>x&lt;/b></style></svg>"},
      {"a<![CDATA[<b>y]]>z", "a<!---->y]]>z"},
      {"<html lang=x><p>x</p><html a b>", "<p>x</p>"},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(bounded_html(html), want) << html;

  std::string attrs;
  for (std::size_t i = 0; i < k_max_attributes + 10; ++i) attrs += " a" + std::to_string(i);
  const std::string bounded = bounded_html("<p" + attrs + " />x");
  EXPECT_TRUE(bounded.starts_with("<p a0 a1 "));
  EXPECT_EQ(count(bounded, " a"), k_max_attributes);
  EXPECT_TRUE(bounded.ends_with(" a" + std::to_string(k_max_attributes - 1) + " />x")) << bounded;
}

TEST(BoundedHtml, never_joins_text_into_new_markup) {
  // "<" and "&am" before a tag that is left out must not meet the text after it
  const std::string deep = repeat("<span>", k_max_depth);
  for (const std::string tail : {"<<span>b>", "&am<span>p;"}) {
    const std::string bounded = bounded_html(deep + tail);
    const Tree tree = parsed(bounded);
    EXPECT_EQ(tree.depth, k_max_depth + 1) << tail;
    EXPECT_EQ(tree.text, tail == "<<span>b>" ? "<b>" : "&amp;") << bounded;
  }
}

TEST(BoundedMarkdown, cuts_markers_past_the_bound) {
  const std::string deep = std::to_string(k_max_depth);
  const std::pair<std::string, std::string> cases[] = {
      {repeat(">", k_max_depth + 100) + " quoted", repeat(">", k_max_depth) + "quoted"},
      {repeat("> ", k_max_depth + 1) + "quoted\nnext", repeat("> ", k_max_depth) + "quoted\nnext"},
      {repeat("- ", k_max_depth + 5) + "item", repeat("- ", k_max_depth) + "item"},
      {repeat("1. ", k_max_depth + 5) + "item\r\n", repeat("1. ", k_max_depth) + "item\r\n"},
      {repeat("> - ", k_max_depth) + "mixed", repeat("> - ", k_max_depth / 2) + "mixed"},
      {repeat("- ", k_max_depth + 5), repeat("- ", k_max_depth)},
  };
  for (const auto& [markdown, want] : cases) EXPECT_EQ(bounded_markdown(markdown), want) << markdown.substr(0, 40);
}

TEST(BoundedMarkdown, bounds_the_cells_of_tables) {
  // a row of more cells than the bound: the rest reads on in its last cell
  EXPECT_EQ(bounded_markdown(repeat("| x ", k_max_table_columns + 70) + "|"),
            repeat("| x ", k_max_table_columns) + repeat("\\| x ", 70) + "|");
  // escaped separators count as text, not as cells
  const std::string escaped = repeat("x\\|", k_max_table_columns + 10) + "y|z";
  EXPECT_EQ(bounded_markdown(escaped), escaped);

  // rows short of cells are filled up to the table's width: past the budget
  // an empty line ends the table, and every row is kept as text
  const std::string head = repeat("| h ", k_max_table_columns) + "|\n" + repeat("|---", k_max_table_columns) + "|\n";
  const std::size_t rows_in_budget = k_max_padded_cells / (k_max_table_columns - 1);
  const std::string rows = repeat("| x |\n", rows_in_budget + 100);
  const std::string bounded = bounded_markdown(head + rows + "\n" + head + "| y |\n");
  EXPECT_EQ(count(bounded, "\n\n"), 3u) << "the first table cut once, the second before its first row";
  EXPECT_TRUE(bounded.starts_with(head + repeat("| x |\n", rows_in_budget) + "\n| x |\n"));
  EXPECT_EQ(count(bounded, "| x |"), rows_in_budget + 100);
  EXPECT_TRUE(bounded.ends_with(head + "\n| y |\n"));
}

TEST(BoundedMarkdown, leaves_other_lines_as_they_are) {
  const std::string deep_quote = repeat(">", k_max_depth + 5);
  const std::string cases[] = {
      "",
      "# Title\n\n> quoted\n> > twice\n\n- a\n  - b\n    1. c\n\n---\n***\n- - -\n",
      repeat(">", k_max_depth) + " exactly at the bound\n",
      "```\n" + deep_quote + "\n```\n" + "~~~~ text\n" + deep_quote + "\n~~~~\n",
      "    " + deep_quote + " indented code\n",
      "a line " + deep_quote + " with marks inside\n",
      "1.5 is a number, -x is not a marker, >",
      "| a | b |\n|:--|--:|\n| 1 |\n| 2 | 3 |\n\nafter the table",
      "|" + repeat("x|", k_max_table_columns) + "\n",
  };
  for (const std::string& markdown : cases) EXPECT_EQ(bounded_markdown(markdown), markdown) << markdown.substr(0, 40);
  // a fence that never closes keeps the rest as code
  EXPECT_EQ(bounded_markdown("```\n" + deep_quote), "```\n" + deep_quote);
}

}  // namespace
}  // namespace qv_core::nesting
