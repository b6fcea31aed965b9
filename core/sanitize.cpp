/*
 * Renders Markdown to HTML with cmark-gfm and locates bare web addresses in text. The input is
 * parsed into a node tree, which is then edited in a fixed order before rendering: marked
 * blockquotes become alerts, images with bare file names become attachment references, and bare
 * addresses become links. Nodes to edit are gathered in one walk and changed after it. The address
 * search in `url_start` is open to other code as well, while trimming and link building stay
 * internal.
 */
#include "sanitize.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "attachments.hpp"
#include "text.hpp"

namespace qv_core::sanitize {
namespace {

// ---- Markdown ---------------------------------------------------------------

constexpr std::array<std::string_view, 3> k_url_prefixes = {"https://", "http://", "www."};

// Trimmed off the end of a bare address: sentence punctuation, not address.
constexpr std::string_view k_url_trailing = ",.!\"'*:;?_~";

// The two deleters let unique_ptr release the C library's objects on leaving scope; freeing the
// document node frees the tree below it.
struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// Raw HTML must stay enabled, because attachment references are inserted as inline HTML nodes and
// the renderer would otherwise replace them with a placeholder comment. Hard breaks turn single
// line ends into <br>.
constexpr int k_options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_HARDBREAKS |
                          CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES;

void attach_extensions(cmark_parser* parser) {
  // the extension registry is process-wide and not safe to fill from two threads
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // The library's own autolink extension is not attached, as `autolink` below does that work. A
  // name that is not found is skipped. Attaching has to happen before text is fed to the parser.
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, ext);
  }
}

// The view points into the node's memory, so it must not be used after the node is changed or
// freed.
std::string_view literal(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

cmark_node* text_node(std::string_view s) {
  cmark_node* n = cmark_node_new(CMARK_NODE_TEXT);
  // The library copies the string, so the temporary may end with this statement.
  cmark_node_set_literal(n, std::string(s).c_str());
  return n;
}

bool bare_file_name(cmark_node* image) {
  const char* url = cmark_node_get_url(image);
  std::string_view dest = url ? url : "";
  // "shot.png" passes; "img/shot.png" and anything with a scheme do not, and remain ordinary
  // images.
  return dest.find_first_of("/:") == std::string_view::npos;
}

// "[!NOTE]" and its kin on the first line of a blockquote make it an alert.
std::optional<std::string_view> alert_kind(cmark_node* quote) {
  static constexpr std::array<std::string_view, 5> k_kinds = {"note", "tip", "important", "warning",
                                                              "caution"};
  cmark_node* para = cmark_node_first_child(quote);
  if (!para || cmark_node_get_type(para) != CMARK_NODE_PARAGRAPH) return std::nullopt;
  cmark_node* first = cmark_node_first_child(para);
  if (!first || cmark_node_get_type(first) != CMARK_NODE_TEXT) return std::nullopt;
  // The marker must fill its line: text followed directly by emphasis or a link is not an alert,
  // though a line break or nothing at all may follow.
  cmark_node* after = cmark_node_next(first);
  if (after && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK &&
      cmark_node_get_type(after) != CMARK_NODE_LINEBREAK)
    return std::nullopt;
  std::string_view marker = text::trim(literal(first));
  if (marker.size() < 4 || !marker.starts_with("[!") || !marker.ends_with("]")) return std::nullopt;
  // "[!NOTE]" has 7 characters, so 4 are taken from index 2, giving "NOTE" and then "note".
  std::string kind = text::to_lower_ascii(marker.substr(2, marker.size() - 3));
  for (auto k : k_kinds)
    if (kind == k) return k;
  return std::nullopt;
}

// Relies on `alert_kind` having accepted the quote: the first child is a paragraph that starts
// with the marker, followed by a break or nothing.
void make_alert(cmark_node* quote, std::string_view kind) {
  cmark_node* para = cmark_node_first_child(quote);
  cmark_node* marker = cmark_node_first_child(para);
  // Fetched before the marker is freed, since the link to the next node goes with it.
  cmark_node* brk = cmark_node_next(marker);
  cmark_node_free(marker);
  if (brk) cmark_node_free(brk);
  // A paragraph that held the marker alone would otherwise leave an empty <p>.
  if (!cmark_node_first_child(para)) cmark_node_free(para);

  // A custom block writes its enter and exit strings unescaped around its children. `kind` comes
  // from the fixed table, so it needs no escaping.
  cmark_node* alert = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
  std::string open = "<blockquote class=\"markdown-alert-";
  open += kind;
  open += "\">\n";
  cmark_node_set_on_enter(alert, open.c_str());
  cmark_node_set_on_exit(alert, "</blockquote>\n");
  while (cmark_node* child = cmark_node_first_child(quote)) {
    cmark_node_unlink(child);
    cmark_node_append_child(alert, child);
  }
  // Replacing only detaches the old quote, which by now has no children and must be freed
  // separately.
  cmark_node_replace(quote, alert);
  cmark_node_free(quote);
}

// The stretch of `s` from `pos` that a bare address covers, trimmed of trailing
// punctuation and of a closing parenthesis that has no opening one in it.
std::string_view url_candidate(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  while (end < s.size()) {
    std::size_t next = end;
    char32_t c = text::next_code_point(s, next);
    if (c == '<' || text::is_white_space(c)) break;
    end = next;
  }
  std::string_view cand = s.substr(pos, end - pos);
  // Repeats because dropping a parenthesis can expose more punctuation. An ending "a_(b))." first
  // loses the dot, then one parenthesis, as two close against one open; the next pass changes
  // nothing and "a_(b)" stays.
  while (true) {
    std::size_t before = cand.size();
    while (!cand.empty() && k_url_trailing.find(cand.back()) != std::string_view::npos)
      cand.remove_suffix(1);
    if (cand.ends_with(')')) {
      auto count = [&](char ch) { return std::count(cand.begin(), cand.end(), ch); };
      if (count(')') > count('(')) cand.remove_suffix(1);
    }
    if (cand.size() == before) return cand;
  }
}

void link_node(cmark_node* before, std::string_view dest, std::string_view shown) {
  cmark_node* link = cmark_node_new(CMARK_NODE_LINK);
  cmark_node_set_url(link, std::string(dest).c_str());
  cmark_node_set_title(link, "");
  cmark_node_append_child(link, text_node(shown));
  cmark_node_insert_before(before, link);
}

// Splits one text node into text and links around the bare addresses in it.
void autolink(cmark_node* node) {
  const std::string s(literal(node));
  // `p` is the start of the text not yet moved into new nodes, `q` the place to search from. They
  // part when a lone prefix is passed over, which then stays in the plain text.
  std::size_t p = 0;
  std::size_t q = 0;
  bool changed = false;
  while (auto start = url_start(s, q)) {
    std::string_view cand = url_candidate(s, start->pos);
    if (cand.size() <= start->prefix.size()) {
      q = start->pos + start->prefix.size();
      continue;
    }
    if (start->pos > p) cmark_node_insert_before(node, text_node(std::string_view(s).substr(p, start->pos - p)));
    std::string dest = start->prefix == "www." ? "http://" + std::string(cand) : std::string(cand);
    link_node(node, dest, cand);
    p = q = start->pos + cand.size();
    changed = true;
  }
  if (!changed) return;
  // The original node keeps the rest of the text, or is freed when nothing is left, so callers
  // must not touch it afterwards.
  if (p < s.size()) cmark_node_set_literal(node, s.substr(p).c_str());
  else cmark_node_free(node);
}

// Containers such as links and images are visited on entering and on leaving, text nodes on
// entering alone.
template <typename Visit>
void walk(cmark_node* root, Visit visit) {
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) visit(ev, cmark_iter_get_node(it));
  cmark_iter_free(it);
}

}  // namespace

std::optional<UrlStart> url_start(std::string_view text, std::size_t from) {
  for (std::size_t pos = from; pos < text.size(); ++pos) {
    for (std::string_view prefix : k_url_prefixes) {
      if (text.substr(pos).starts_with(prefix)) {
        // A prefix counts at the start of the text, after one of four opening marks, or after
        // white space, so one in the middle of a word is passed over.
        bool counts = pos == 0;
        if (!counts) {
          char prev = text[pos - 1];
          if (prev == '(' || prev == '*' || prev == '_' || prev == '~') {
            counts = true;
          } else {
            // Steps back over UTF-8 continuation bytes to the start of the previous character. For
            // a three-byte character that means two steps before decoding.
            std::size_t back = pos - 1;
            while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
            std::size_t at = back;
            counts = text::is_white_space(text::next_code_point(text, at));
          }
        }
        if (counts) return UrlStart{pos, prefix};
      }
    }
  }
  return std::nullopt;
}

std::string markdown_html(std::string_view markdown) {
  ParserPtr parser(cmark_parser_new(k_options));
  attach_extensions(parser.get());
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  NodePtr doc(cmark_parser_finish(parser.get()));
  // The parser can split text at characters such as brackets and underscores. Without this merge
  // "[!NOTE]" would not be one text node, and addresses could be cut in pieces.
  cmark_consolidate_text_nodes(doc.get());

  std::vector<cmark_node*> quotes;
  walk(doc.get(), [&](cmark_event_type ev, cmark_node* n) {
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_BLOCK_QUOTE) quotes.push_back(n);
  });
  // Outer quotes come before the ones nested in them. Converting an outer one moves its children
  // without copying, so the collected pointers stay valid.
  for (cmark_node* q : quotes)
    if (auto kind = alert_kind(q)) make_alert(q, *kind);

  // Images of bare file names and text outside links, collected first: the tree
  // must not change under the iterator.
  std::vector<cmark_node*> images;
  std::vector<cmark_node*> texts;
  int link_depth = 0;
  cmark_node* skipping = nullptr;
  walk(doc.get(), [&](cmark_event_type ev, cmark_node* n) {
    // Everything inside a collected image is passed over, because its alt text is freed with the
    // image and must not end up in `texts`.
    if (skipping) {
      if (n == skipping && ev == CMARK_EVENT_EXIT) skipping = nullptr;
      return;
    }
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_LINK:
        link_depth += ev == CMARK_EVENT_ENTER ? 1 : -1;
        break;
      case CMARK_NODE_IMAGE:
        if (ev == CMARK_EVENT_ENTER && bare_file_name(n)) {
          images.push_back(n);
          skipping = n;
        }
        break;
      case CMARK_NODE_TEXT:
        if (link_depth == 0) texts.push_back(n);
        break;
      default:
        break;
    }
  });
  for (cmark_node* img : images) {
    // Built while the image still exists, as its address is freed with it. An inline HTML node
    // keeps the quotes literal, where a text node would have them escaped.
    std::string ref = "attachment:\"" + attachments::escape(cmark_node_get_url(img)) + "\"";
    cmark_node* html = cmark_node_new(CMARK_NODE_HTML_INLINE);
    cmark_node_set_literal(html, ref.c_str());
    cmark_node_replace(img, html);
    cmark_node_free(img);
  }
  for (cmark_node* t : texts) autolink(t);

  char* rendered = cmark_render_html(doc.get(), k_options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out;
  out.reserve(markdown.size() + markdown.size() / 2);
  out += rendered;
  // The buffer comes from the library's allocator, so it is returned there rather than to delete.
  cmark_get_default_mem_allocator()->free(rendered);
  return out;
}

}  // namespace qv_core::sanitize
