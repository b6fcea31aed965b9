/*
 * Turns tracker text into HTML for display in two separate stages. markdown_html parses Markdown
 * into a cmark tree, rewrites alerts, images, typed attachment references and bare addresses in
 * that tree, then renders it. sanitize runs html_clean first and does the rest as string passes
 * over the cleaned HTML: blank outer paragraphs, quote markers, then ticket links. Those passes
 * look for exact spellings of tags and entities, so they have to come after the cleaner. The state
 * kept between calls is the once-only extension registration and the last bad server address,
 * which a mutex guards.
 */
#include "markup/sanitize.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "markup/attachments.hpp"
#include "markup/html_clean.hpp"
#include "markup/html_markdown.hpp"
#include "markup/mention.hpp"
#include "markup/nesting.hpp"
#include "markup/relative_url.hpp"

namespace qv_core::sanitize {
namespace {

// The code point that ends `s` (which must not be empty).
char32_t last_code_point(std::string_view s) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For a string ending in
  // C3 A9 it moves from A9 to C3 and decodes both. On an empty string size() - 1 would wrap
  // around.
  std::size_t back = s.size() - 1;
  while (back > 0 && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
  return text::next_code_point(s, back);
}

// ---- Markdown ---------------------------------------------------------------

constexpr std::array<std::string_view, 3> k_url_prefixes = {"https://", "http://", "www."};

// Trimmed off the end of a bare address: sentence punctuation, not address.
constexpr std::string_view k_url_trailing = ",.!\"'*:;?_~";

// cmark objects have to go back through cmark's own free functions; with these deleters unique_ptr
// does that on every way out of markdown_html.
struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
// Freeing the document frees the nodes still in its tree. A node that was unlinked or replaced is
// no longer covered and has to be freed by hand.
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// One set for both parser and renderer: footnotes matter when parsing, hard breaks when rendering.
// CMARK_OPT_UNSAFE lets raw HTML through; without it the renderer would also put a placeholder
// comment where reference_node leaves its text.
constexpr int k_options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_HARDBREAKS |
                          CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES;

void attach_extensions(cmark_parser* parser) {
  // the extension registry is process-wide and not safe to fill from two threads
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // Has to run before any text is fed to the parser. A name that is not registered is passed over,
  // and its syntax then stays ordinary text.
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, ext);
  }
}

// The view points into the node, so it ends when the node's literal is set or the node is freed.
// Callers that change the node copy it first.
std::string_view literal(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

// The copy supplies the terminating zero that cmark expects. The new node belongs to the caller
// until it is inserted into a tree.
cmark_node* text_node(std::string_view s) {
  cmark_node* n = cmark_node_new(CMARK_NODE_TEXT);
  cmark_node_set_literal(n, std::string(s).c_str());
  return n;
}

// "shot.png" counts, "img/shot.png" or anything with a scheme does not. An empty target counts
// too, since it holds neither character.
bool bare_file_name(cmark_node* image) {
  const char* url = cmark_node_get_url(image);
  std::string_view dest = url ? url : "";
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
  // The marker has to stand alone on its line: after it comes a line break or nothing. "[!NOTE]
  // text" therefore stays an ordinary quote.
  cmark_node* after = cmark_node_next(first);
  if (after && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK &&
      cmark_node_get_type(after) != CMARK_NODE_LINEBREAK)
    return std::nullopt;
  std::string_view marker = text::trim(literal(first));
  if (marker.size() < 4 || !marker.starts_with("[!") || !marker.ends_with("]")) return std::nullopt;
  // For "[!NOTE]", 7 characters, this takes 4 from position 2: "NOTE", compared in lower case.
  std::string kind = text::to_lower_ascii(marker.substr(2, marker.size() - 3));
  // Returns the entry of the static table, not the local string, so the view stays valid for the
  // caller.
  for (auto k : k_kinds)
    if (kind == k) return k;
  return std::nullopt;
}

// Only for a quote for which alert_kind returned a value: that is what guarantees the paragraph
// and the marker fetched here without null checks.
void make_alert(cmark_node* quote, std::string_view kind) {
  cmark_node* para = cmark_node_first_child(quote);
  cmark_node* marker = cmark_node_first_child(para);
  cmark_node* brk = cmark_node_next(marker);
  cmark_node_free(marker);
  if (brk) cmark_node_free(brk);
  // A marker with nothing else in its paragraph would leave an empty paragraph at the top of the
  // alert.
  if (!cmark_node_first_child(para)) cmark_node_free(para);

  // A custom block writes its enter and exit strings unescaped. The kind comes from the fixed list
  // in alert_kind, so it needs no escaping.
  cmark_node* alert = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
  std::string open = "<blockquote class=\"markdown-alert-";
  open += kind;
  open += "\">\n";
  cmark_node_set_on_enter(alert, open.c_str());
  cmark_node_set_on_exit(alert, "</blockquote>\n");
  // Children are moved, not copied, so pointers to quotes nested in this one stay valid for the
  // loop in markdown_html.
  while (cmark_node* child = cmark_node_first_child(quote)) {
    cmark_node_unlink(child);
    cmark_node_append_child(alert, child);
  }
  // Replacing only unlinks the old quote; it still has to be freed.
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
  // counted once: the trailing punctuation taken off holds no parenthesis
  auto opening = std::count(cand.begin(), cand.end(), '(');
  auto closing = std::count(cand.begin(), cand.end(), ')');
  while (true) {
    // Taking off a parenthesis can uncover more punctuation, so both trims repeat until a round
    // changes nothing.
    std::size_t before = cand.size();
    while (!cand.empty() && k_url_trailing.find(cand.back()) != std::string_view::npos)
      cand.remove_suffix(1);
    if (cand.ends_with(')') && closing > opening) {
      cand.remove_suffix(1);
      --closing;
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
  // A copy, because the node's literal is replaced or freed at the end while views into the text
  // are still in use. p is where text not yet put out begins, q where the next search begins; they
  // differ only after a rejected candidate.
  const std::string s(literal(node));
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
  if (p < s.size()) cmark_node_set_literal(node, s.substr(p).c_str());
  else cmark_node_free(node);
}

// ---- Sanitising ------------------------------------------------------------

constexpr std::string_view k_tags[] = {
    "a",      "abbr",    "acronym",    "area",   "article", "aside",  "b",      "bdi",     "bdo",   "blockquote",
    "br",     "caption", "center",     "cite",   "code",    "col",    "colgroup", "data",  "dd",    "del",
    "details", "dfn",    "div",        "dl",     "dt",      "em",     "figcaption", "figure", "footer", "h1",
    "h2",     "h3",      "h4",         "h5",     "h6",      "header", "hgroup", "hr",      "i",     "img",
    "ins",    "kbd",     "li",         "map",    "mark",    "nav",    "ol",     "p",       "pre",   "q",
    "rp",     "rt",      "rtc",        "ruby",   "s",       "samp",   "small",  "span",    "strike", "strong",
    "sub",    "summary", "sup",        "table",  "tbody",   "td",     "th",     "thead",   "time",  "tr",
    "tt",     "u",       "ul",         "var",    "wbr"};
// The count is checked at compile time, so a change to the list needs the number changed with it.
static_assert(std::size(k_tags) == 75);

constexpr std::string_view k_clean_content_tags[] = {"script", "style"};
constexpr std::string_view k_generic_attributes[] = {"lang", "title"};

constexpr std::string_view k_a[] = {"href", "hreflang"};
constexpr std::string_view k_bdo[] = {"dir"};
constexpr std::string_view k_cite[] = {"cite"};
constexpr std::string_view k_col[] = {"align", "char", "charoff", "span"};
constexpr std::string_view k_del[] = {"cite", "datetime"};
constexpr std::string_view k_hr[] = {"align", "size", "width"};
// src is not listed, so a picture's own address is not among the attributes let through.
constexpr std::string_view k_img[] = {"alt", "data-att"};
constexpr std::string_view k_ol[] = {"start"};
constexpr std::string_view k_table[] = {"align", "char", "charoff", "summary"};
constexpr std::string_view k_row[] = {"align", "char", "charoff"};
constexpr std::string_view k_td[] = {"align", "char", "charoff", "colspan", "headers", "rowspan"};
constexpr std::string_view k_th[] = {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"};

constexpr html_clean::TagNames k_tag_attributes[] = {
    {"a", k_a},         {"bdo", k_bdo},   {"blockquote", k_cite}, {"col", k_col},     {"colgroup", k_col},
    {"del", k_del},     {"ins", k_del},   {"hr", k_hr},           {"img", k_img},     {"ol", k_ol},
    {"q", k_cite},      {"table", k_table}, {"tbody", k_row},     {"tfoot", k_row},   {"thead", k_row},
    {"tr", k_row},      {"td", k_td},     {"th", k_th}};

// Script and data schemes are left out, so the cleaner is not told to accept links that use them.
constexpr std::string_view k_url_schemes[] = {
    "bitcoin", "ftp",  "ftps", "geo", "http",        "https", "im",    "irc",   "ircs",   "magnet", "mailto", "mms", "mx",
    "news",    "nntp", "openpgp4fpr", "sip", "sms",  "smsto", "ssh",   "tel",   "url",    "webcal", "wtai",   "xmpp"};
static_assert(std::size(k_url_schemes) == 25);

constexpr std::string_view k_code_languages[] = {"json", "javascript", "js",   "typescript", "ts",  "php",  "ruby",
                                                 "python", "yaml",     "yml",  "sql",        "bash", "shell", "sh",
                                                 "xml",  "html",       "css",  "go",         "rust", "diff"};

// Each language is allowed in two forms, "json" and "language-json", so 20 languages give 40
// classes. The second form is what cmark writes for a fenced code block with a language.
std::vector<std::string> code_classes() {
  std::vector<std::string> out;
  for (auto lang : k_code_languages) {
    out.emplace_back(lang);
    out.push_back("language-" + std::string(lang));
  }
  return out;
}

// The server address comes from a file another application writes; a bad one
// must not take the ticket view down. Warn once per address, not per comment.
void warn_bad_base(std::string_view base) {
  // Only the latest bad address is remembered: the same one again is silent, while two that
  // alternate warn each time. The mutex lets several threads sanitize at once.
  static std::mutex mutex;
  static std::string last;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (last == base) return;
  last = base;
  log::get("qv_core::sanitize")->warn("server address does not parse, leaving out links that need it: {}", base);
}

// Returns a view into the argument, so the argument has to outlive the result. When no paragraph
// is removed, the argument comes back whole, with its outer white space.
std::string_view trim_blank_paragraphs(std::string_view serialized) {
  std::string_view t = text::trim(serialized);
  bool removed = false;
  while (t.size() >= 3) {
    if (t.starts_with("<p>")) {
      std::size_t close = t.find("</p>", 3);
      // Tests what stands between the first opening tag, 3 characters long, and the nearest
      // closing one. After a removal both ends are looked at again, so a run of blank paragraphs
      // goes one by one.
      if (close != std::string_view::npos && blank(t.substr(3, close - 3))) {
        t = text::trim(t.substr(close + 4));
        removed = true;
        continue;
      }
    }
    if (t.ends_with("</p>")) {
      // The last opening tag before the final closing one starts the last paragraph. If that
      // begins at 9 in a text of 16 characters, its content has 16 - 4 - 9 - 3 = 0 characters and
      // it goes.
      std::size_t open = t.substr(0, t.size() - 4).rfind("<p>");
      if (open != std::string_view::npos && blank(t.substr(open + 3, t.size() - 4 - open - 3))) {
        t = text::trim(t.substr(0, open));
        removed = true;
        continue;
      }
    }
    break;
  }
  return removed ? t : serialized;
}

// Cuts the text before each quote and hands every such piece to unmarked. The search string has no
// closing bracket, so quotes with attributes are found as well.
std::string drop_quote_markers(std::string_view html) {
  constexpr std::string_view k_quote = "<blockquote";
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t next = html.find(k_quote, pos);
    if (next == std::string_view::npos) break;
    out += unmarked(html.substr(pos, next - pos));
    out += k_quote;
    pos = next + k_quote.size();
  }
  // The piece after the last quote has no quote behind it, so a marker at its end is kept.
  out.append(html.substr(pos));
  return out;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Whether "#" at the end of `out` may start a ticket reference.
bool reference_may_start(std::string_view out) {
  // Looks at the output written so far. The no-break space entity ends in ";", which is not in the
  // list below, so it is tested as a whole. "(#12" may start a reference, "a#12" may not.
  if (out.empty() || out.ends_with("&nbsp;")) return true;
  char32_t last = last_code_point(out);
  return text::is_white_space(last) || last == '(' || last == ',' || last == '-' || last == '[' || last == '>';
}

// Whether a reference may end right before `rest`.
bool reference_may_end(std::string_view rest) {
  if (rest.empty()) return true;
  std::size_t pos = 0;
  char32_t c = text::next_code_point(rest, pos);
  if (text::is_white_space(c) || c == ',' || c == ']' || c == '<' || c == '&') return true;
  // Other punctuation ends a reference only if no word goes on behind it: "#12." and "#12)" at the
  // end of a sentence count, "#12.5" and "#12-a" do not.
  if (!is_ascii_punct(c)) return false;
  if (pos >= rest.size()) return true;
  char32_t after = text::next_code_point(rest, pos);
  return !is_ascii_alnum(after) && after != '/' && after != '_';
}

std::string link_tickets(std::string_view html, std::string_view server_base) {
  // Escaped once, as it goes into an attribute; the digits need no escaping.
  const std::string href_base = attachments::escape(server_base);
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  int depth = 0;
  std::size_t pos = 0;
  while (pos < html.size()) {
    char c = html[pos];
    if (c == '<') {
      // Held at zero, because a stray closing tag would otherwise make the depth negative and stop
      // ticket links in the text after it.
      depth = std::max(0, depth + mention::code_depth_change(html.substr(pos + 1)));
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (c == '#' && !in_tag && depth == 0 && reference_may_start(out)) {
      std::size_t end = pos + 1;
      while (end < html.size() && html[end] >= '0' && html[end] <= '9') ++end;
      // "see #42." links "#42" and leaves the full stop. If there are no digits or the end does
      // not fit, "#" is copied below like any other character.
      if (end > pos + 1 && reference_may_end(html.substr(end))) {
        std::string_view digits = html.substr(pos + 1, end - pos - 1);
        out += "<a href=\"";
        out += href_base;
        out += "/issues/";
        out += digits;
        out += "\">#";
        out += digits;
        out += "</a>";
        pos = end;
        continue;
      }
    }
    out += c;
    ++pos;
  }
  return out;
}

// Containers are visited twice, on entering and on leaving; leaves such as text only once, on
// entering. The visitor must not add or remove nodes.
template <typename Visit>
void walk(cmark_node* root, Visit visit) {
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) visit(ev, cmark_iter_get_node(it));
  cmark_iter_free(it);
}

// attachment:"NAME" as raw HTML, the form the attachment scan on the result
// looks for; the name escaped.
cmark_node* reference_node(std::string_view name) {
  const std::string ref = "attachment:\"" + attachments::escape(name) + "\"";
  cmark_node* html = cmark_node_new(CMARK_NODE_HTML_INLINE);
  cmark_node_set_literal(html, ref.c_str());
  return html;
}

// The writer spells a double quotation mark in text as "&quot;", which hides a
// typed attachment:"NAME" from the scan. Each complete one within this text
// goes out as a reference_node; everything else stays text, escaped as usual,
// so a lone marker can never pair with a quote further on. Returns the text
// pieces left.
std::vector<cmark_node*> mark_references(cmark_node* node) {
  // For the text see attachment:"a.png" ok the tree gets "see ", the reference, and the original
  // node with " ok"; the two text pieces are returned. The node may be freed here, so the caller
  // must go on with the returned pieces only.
  constexpr std::string_view k_marker = "attachment:\"";
  const std::string s(literal(node));
  const std::string_view sv = s;
  std::vector<cmark_node*> rest;
  std::size_t p = 0;
  while (true) {
    const std::size_t start = sv.find(k_marker, p);
    if (start == std::string_view::npos) break;
    const std::size_t name_start = start + k_marker.size();
    const std::size_t end = sv.find('"', name_start);
    if (end == std::string_view::npos) break;
    if (start > p) {
      cmark_node* before = text_node(sv.substr(p, start - p));
      cmark_node_insert_before(node, before);
      rest.push_back(before);
    }
    cmark_node_insert_before(node, reference_node(sv.substr(name_start, end - name_start)));
    p = end + 1;
  }
  // Zero means that nothing was found: the marker has 12 characters, so a match puts p at 13 or
  // later.
  if (p == 0) {
    rest.push_back(node);
  } else if (p < s.size()) {
    cmark_node_set_literal(node, s.substr(p).c_str());
    rest.push_back(node);
  } else {
    cmark_node_free(node);
  }
  return rest;
}

}  // namespace

// The earliest position wins, and upper-case prefixes are not found. The returned prefix points
// into the static table, so it does not depend on the text's lifetime.
std::optional<UrlStart> url_start(std::string_view text, std::size_t from) {
  for (std::size_t pos = from; pos < text.size(); ++pos) {
    for (std::string_view prefix : k_url_prefixes) {
      if (text.substr(pos).starts_with(prefix)) {
        bool counts = pos == 0;
        if (!counts) {
          char prev = text[pos - 1];
          if (prev == '(' || prev == '*' || prev == '_' || prev == '~') {
            counts = true;
          } else {
            // The whole code point is decoded, since white space outside ASCII takes several
            // bytes.
            counts = text::is_white_space(last_code_point(text.substr(0, pos)));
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
  const std::string bounded = nesting::bounded_markdown(markdown);
  cmark_parser_feed(parser.get(), bounded.data(), bounded.size());
  NodePtr doc(cmark_parser_finish(parser.get()));
  // cmark splits text at brackets, so "[!NOTE]" arrives in pieces. Joining them gives alert_kind
  // one node to compare and keeps addresses and references whole.
  cmark_consolidate_text_nodes(doc.get());

  std::vector<cmark_node*> quotes;
  walk(doc.get(), [&](cmark_event_type ev, cmark_node* n) {
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_BLOCK_QUOTE) quotes.push_back(n);
  });
  for (cmark_node* q : quotes)
    if (auto kind = alert_kind(q)) make_alert(q, *kind);

  // Images of bare file names and text outside links, collected first: the tree
  // must not change under the iterator.
  std::vector<cmark_node*> images;
  std::vector<cmark_node*> texts;
  int link_depth = 0;
  cmark_node* skipping = nullptr;
  walk(doc.get(), [&](cmark_event_type ev, cmark_node* n) {
    // Everything below a collected image is passed over. The image is freed with its children, so
    // a text node noted from inside it would dangle.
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
        // Text inside a link is left out, as autolink would otherwise put a link within a link.
        if (link_depth == 0) texts.push_back(n);
        break;
      default:
        break;
    }
  });
  for (cmark_node* img : images) {
    // The name belongs to the image, so the reference is built before the image is freed.
    cmark_node_replace(img, reference_node(cmark_node_get_url(img)));
    cmark_node_free(img);
  }
  // References first: a name with a space and "www." in it is no address.
  for (cmark_node* t : texts)
    for (cmark_node* piece : mark_references(t)) autolink(piece);

  // The extension list belongs to the parser, which must still be alive here. The returned buffer
  // comes from cmark's allocator and goes back to it below.
  char* rendered = cmark_render_html(doc.get(), k_options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out;
  out.reserve(markdown.size() + markdown.size() / 2);
  out += rendered;
  cmark_get_default_mem_allocator()->free(rendered);
  return out;
}

std::string sanitize(std::string_view html, std::string_view base) {
  // Any number of final slashes becomes exactly one. Without it a relative link would replace the
  // last part of the server's path: "y" against "/tracker" gives "/y", against "/tracker/" it
  // gives "/tracker/y".
  std::string_view server_base = base;
  while (server_base.ends_with('/')) server_base.remove_suffix(1);
  const std::optional<url::Url> url_base = relative_url::parse_base(std::string(server_base) + "/");
  if (!url_base) warn_bad_base(base);

  const std::vector<std::string> classes = code_classes();
  // The policy refers to these local lists and to url_base, so they have to live until clean
  // returns.
  const std::vector<std::string_view> class_views(classes.begin(), classes.end());
  const html_clean::TagNames tag_classes[] = {{"pre", class_views}, {"code", class_views}};
  html_clean::Policy policy;
  policy.tags = k_tags;
  policy.clean_content_tags = k_clean_content_tags;
  policy.generic_attributes = k_generic_attributes;
  policy.tag_attributes = k_tag_attributes;
  policy.tag_classes = tag_classes;
  policy.url_schemes = k_url_schemes;
  policy.base = url_base ? &*url_base : nullptr;
  policy.link_rel = "noopener noreferrer";

  const std::string cleaned = html_clean::clean(html, policy);
  const std::string unquoted = drop_quote_markers(trim_blank_paragraphs(cleaned));
  if (!url_base) return unquoted;
  // The parsed form, not the raw text: control characters or odd case in the
  // stored address never reach an attribute.
  std::string parsed_base = url_base->serialize();
  while (parsed_base.ends_with('/')) parsed_base.pop_back();
  return link_tickets(unquoted, parsed_base);
}

std::string to_markdown(std::string_view html) { return std::string(text::trim(html_markdown::convert(html))); }

// Only these exact spellings are removed, wherever they stand. A line break written with a slash
// counts as content.
bool blank(std::string_view fragment) {
  const std::string rest = text::replace_all(text::replace_all(fragment, "&nbsp;", ""), "<br>", "");
  return text::trim(rest).empty();
}

std::string unmarked(std::string_view segment) {
  std::string_view s = text::trim_end(segment);
  if (!s.ends_with("</p>")) return std::string(segment);
  std::string_view u = text::trim_end(s.substr(0, s.size() - 4));
  constexpr std::string_view k_marker = "&gt;";
  // The size test keeps the text before the marker from being empty, which last_code_point
  // requires.
  if (!u.ends_with(k_marker) || u.size() <= k_marker.size()) return std::string(segment);
  std::string_view before = u.substr(0, u.size() - k_marker.size());
  // White space must precede the marker: "wrote: &gt;" loses it and the space, "a&gt;" stays. A
  // paragraph holding nothing but the marker stays too, as a tag's bracket stands before it.
  if (!text::is_white_space(last_code_point(before))) return std::string(segment);
  std::string out(text::trim_end(before));
  out += "</p>";
  // Puts back the white space that followed the paragraph.
  out += segment.substr(s.size());
  return out;
}

}  // namespace qv_core::sanitize
