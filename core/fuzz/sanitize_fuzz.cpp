// libFuzzer target: whatever goes in, the sanitised HTML, parsed again the way
// the web view parses it, holds only allowed tags, attributes, classes and
// link schemes. The lists are written out here again on purpose: the check
// must not share its tables with the code it checks. And the tree the
// sanitiser's parser builds from what goes in stays within the nesting bound.
//
// Input: the first byte picks the way in (bit 0: the server address comes from
// the input's first line; bits 1-2: tracker HTML, Markdown rendered first, or
// attachment references inlined first); the rest is the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gumbo.h>

#include "base/log.hpp"
#include "markup/attachments.hpp"
#include "markup/nesting.hpp"
#include "markup/relative_url.hpp"
#include "markup/sanitize.hpp"

namespace {

// Names are held in lower case because tag_of hands them over that way. A tag the sanitiser starts
// to let through must be added here too, or the first input that yields it aborts the run.
const std::set<std::string_view> k_tags = {
    "a",      "abbr",    "acronym", "area",   "article", "aside",  "b",        "bdi",  "bdo",  "blockquote",
    "br",     "caption", "center",  "cite",   "code",    "col",    "colgroup", "data", "dd",   "del",
    "details", "dfn",    "div",     "dl",     "dt",      "em",     "figcaption", "figure", "footer", "h1",
    "h2",     "h3",      "h4",      "h5",     "h6",      "header", "hgroup",   "hr",   "i",    "img",
    "ins",    "kbd",     "li",      "map",    "mark",    "nav",    "ol",       "p",    "pre",  "q",
    "rp",     "rt",      "rtc",     "ruby",   "s",       "samp",   "small",    "span", "strike", "strong",
    "sub",    "summary", "sup",     "table",  "tbody",   "td",     "th",       "thead", "time", "tr",
    "tt",     "u",       "ul",      "var",    "wbr"};

// Two tiers: `lang` and `title` pass on every tag, anything else only as an exact pair of tag and
// attribute. So `class` passes on `pre` and `code` but not on `span`, and an `img` may carry `alt`
// and `data-att` but no `src`.
bool attribute_allowed(std::string_view tag, std::string_view attr) {
  if (attr == "lang" || attr == "title") return true;
  static const std::set<std::pair<std::string_view, std::string_view>> k_pairs = {
      {"a", "href"},          {"a", "hreflang"},      {"a", "rel"},           {"bdo", "dir"},
      {"blockquote", "cite"}, {"col", "align"},       {"col", "char"},        {"col", "charoff"},
      {"col", "span"},        {"colgroup", "align"},  {"colgroup", "char"},   {"colgroup", "charoff"},
      {"colgroup", "span"},   {"del", "cite"},        {"del", "datetime"},    {"ins", "cite"},
      {"ins", "datetime"},    {"hr", "align"},        {"hr", "size"},         {"hr", "width"},
      {"img", "alt"},         {"img", "data-att"},    {"ol", "start"},        {"q", "cite"},
      {"table", "align"},     {"table", "char"},      {"table", "charoff"},   {"table", "summary"},
      {"tbody", "align"},     {"tbody", "char"},      {"tbody", "charoff"},   {"thead", "align"},
      {"thead", "char"},      {"thead", "charoff"},   {"tr", "align"},        {"tr", "char"},
      {"tr", "charoff"},      {"td", "align"},        {"td", "char"},         {"td", "charoff"},
      {"td", "colspan"},      {"td", "headers"},      {"td", "rowspan"},      {"th", "align"},
      {"th", "char"},         {"th", "charoff"},      {"th", "colspan"},      {"th", "headers"},
      {"th", "rowspan"},      {"th", "scope"},        {"pre", "class"},       {"code", "class"}};
  return k_pairs.contains({tag, attr});
}

// Judges a single class name, already split off by check. The prefix is optional, so
// "language-json" and "json" both pass; it is taken off once, so "language-" alone leaves an empty
// name, which is not in the set and fails.
bool code_class(std::string_view cls) {
  static const std::set<std::string_view> k_languages = {
      "json", "javascript", "js",   "typescript", "ts",   "php", "ruby", "python", "yaml", "yml",
      "sql",  "bash",       "shell", "sh",        "xml",  "html", "css", "go",     "rust", "diff"};
  if (cls.starts_with("language-")) cls.remove_prefix(9);
  return k_languages.contains(cls);
}

// The lookup compares exact bytes, so the scheme has to arrive in lower case and without its
// colon.
bool scheme_allowed(std::string_view scheme) {
  static const std::set<std::string_view> k_schemes = {
      "bitcoin", "ftp",  "ftps", "geo", "http", "https", "im",  "irc", "ircs",   "magnet", "mailto", "mms", "mx",
      "news",    "nntp", "openpgp4fpr", "sip", "sms", "smsto", "ssh", "tel", "url", "webcal", "wtai", "xmpp"};
  return k_schemes.contains(scheme);
}

// Aborting is how a finding reaches libFuzzer, which then keeps the input. As this never returns,
// callers need no cleanup of the parsed tree after it.
[[noreturn]] void fail(const std::string& what, const std::string& input, const std::string& output) {
  std::fprintf(stderr, "sanitised output breaks the allow-list: %s\ninput: %s\noutput: %s\n", what.c_str(),
               input.c_str(), output.c_str());
  std::abort();
}

// Gives the lower-case name that the tables above are keyed by. Gumbo has names only for the tags
// it knows; for others the name is cut out of the source text, so the parsed string must still be
// alive here.
std::string tag_of(const GumboNode* node) {
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node->v.element.tag);
  GumboStringPiece piece = node->v.element.original_tag;
  // Narrows the piece from the whole tag to its name: `<Foo x=1>` becomes `Foo`, which the loop
  // below turns into `foo`.
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// As the page puts the text: inside a div.
GumboOutput* parse_fragment(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  // The context decides what the parser keeps: a bare `<tr>` is dropped inside a div but would be
  // kept inside a table body. Another context would check a different tree from the one the page
  // shows.
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // Parse errors are expected with fuzzed text and nobody reads them, so none are collected.
  options.max_errors = 0;
  // The caller owns the tree and must destroy it. Its nodes point into `html`, which therefore has
  // to outlive it.
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

// Parses the output and visits each node below the root, aborting at the first breach. The order
// of the visit does not matter, since every node is judged by itself.
void check(const std::string& input, const std::string& output) {
  GumboOutput* parsed = parse_fragment(output);
  if (!parsed) fail("output does not parse", input, output);
  // A stack of its own instead of recursion, so that deeply nested output cannot exhaust the call
  // stack.
  std::vector<const GumboNode*> stack;
  // The root is an `html` element the parser adds itself. It is not in k_tags, so the walk has to
  // start at its children.
  const GumboVector& top = parsed->root->v.element.children;
  for (unsigned i = 0; i < top.length; ++i) stack.push_back(static_cast<const GumboNode*>(top.data[i]));
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    // This must come before the next line, which skips everything that is not an element and would
    // let comments through.
    if (node->type == GUMBO_NODE_COMMENT) fail("comment", input, output);
    // Text nodes hold no element data, and reading `v.element` from them would read the wrong
    // member of the union.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    std::string tag = tag_of(node);
    // The name alone is not enough: an `a` inside `svg` has an allowed name but belongs to another
    // namespace.
    if (node->type == GUMBO_NODE_TEMPLATE || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML ||
        !k_tags.contains(tag))
      fail("tag " + tag, input, output);
    const GumboVector& attrs = node->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
      std::string_view name = attr->name;
      std::string_view value = attr->value;
      if (!attribute_allowed(tag, name)) fail("attribute " + tag + " " + std::string(name), input, output);
      // The whole value must match, so the two words in the other order fail as well.
      if (name == "rel" && value != "noopener noreferrer") fail("rel " + std::string(value), input, output);
      if (name == "class") {
        // Splits at single spaces. For "js json" the first round takes "js" and moves to 3, the
        // second finds no space, takes "json" and ends at 7. Two spaces in a row give an empty
        // name, which fails; an empty value has no rounds and passes.
        for (std::size_t pos = 0; pos < value.size();) {
          std::size_t end = value.find(' ', pos);
          std::string_view cls = value.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
          if (!code_class(cls)) fail("class " + std::string(cls), input, output);
          pos = end == std::string_view::npos ? value.size() : end + 1;
        }
      }
      // A value in which no scheme is found fails too, so a relative link must have been made
      // absolute or dropped by the sanitiser.
      if (name == "href" || name == "cite") {
        auto scheme = qv_core::relative_url::scheme_of(qv_core::relative_url::strip(value));
        if (!scheme || !scheme_allowed(*scheme)) fail("link " + std::string(value), input, output);
      }
    }
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  // parse_fragment changes only its copy of the default options and leaves the allocator as it
  // was, so the defaults are right for freeing.
  gumbo_destroy_output(&kGumboDefaultOptions, parsed);
}

// The parser adds a row group and a row to each table, so the tree may grow
// to twice the bound kept, with the root and the text below.
void check_nesting(const std::string& input) {
  // Only the bounding step is under test here; the sanitiser has not run on this text.
  const std::string bounded = qv_core::nesting::bounded_html(input);
  GumboOutput* parsed = parse_fragment(bounded);
  if (!parsed) fail("bounded input does not parse", input, bounded);
  std::size_t deepest = 0;
  // Each node travels with its depth. Unlike in check, the root is included and counts as 0.
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{parsed->root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    // Taken before the type test, so that a text node below the deepest element counts as a level.
    deepest = std::max(deepest, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) stack.push_back({static_cast<const GumboNode*>(kids.data[i]), depth + 1});
  }
  gumbo_destroy_output(&kGumboDefaultOptions, parsed);
  // With a bound of N, a depth of 2N + 2 still passes and 2N + 3 fails.
  if (deepest > 2 * qv_core::nesting::k_max_depth + 2)
    fail("nesting " + std::to_string(deepest) + " deep", input, bounded);
}

}  // namespace

// A bad server address is logged; thousands of those lines only slow the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_core::log::set_sinks({});
  return 0;
}

// Prepares one text from the input and gives it to both checks: first the nesting bound, then the
// sanitiser's output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string base = "https://rm.test/base/";
  if (mode & 1) {
    std::size_t nl = text.find('\n');
    // Without a newline the whole text becomes the address and the text is left empty. The address
    // must be cut out first, as the next line overwrites `text`.
    base = text.substr(0, nl);
    text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  }
  // A first byte of 5 (binary 101) takes the address from the first line and, as 5 >> 1 is 2, goes
  // through the attachments.
  switch ((mode >> 1) & 3) {
    case 1:
      text = qv_core::sanitize::markdown_html(text);
      break;
    case 2: {
      qv_core::model::Attachment picture;
      // One fixed attachment, so that an input can hit it by writing the file name "shot.png".
      picture.id = 7;
      picture.filename = "shot.png";
      picture.thumbnail_url = "https://rm.test/thumb/7";
      picture.content_url = "https://rm.test/attachments/download/7/shot.png";
      std::vector<qv_core::model::Attachment> atts{picture};
      (void)qv_core::attachments::link_tokens(text, atts);
      text = qv_core::attachments::inline_images(text, atts);
      break;
    }
    case 3:
      (void)qv_core::sanitize::to_markdown(text);
      // The Markdown result is discarded, so this way in only shows crashes of the conversion; the
      // checks below still run.
      break;
    default:
      break;
  }
  check_nesting(text);
  check(text, qv_core::sanitize::sanitize(text, base));
  return 0;
}
