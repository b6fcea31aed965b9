/*
 * Parses HTML with Gumbo and writes it out again, keeping only what a Policy allows. Fragment owns
 * the parse tree; clean walks it in document order, escapes text and passes each permitted element
 * to write_start_tag, which filters the attributes. Output is built from the tree and not copied
 * from the input, so end tags come out balanced even where the input's were not. Names and text
 * read from nodes belong to the tree, so the Fragment must outlive their use.
 */
#include "markup/html_clean.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "markup/nesting.hpp"

namespace qv_core::html_clean {
namespace {

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

const TagNames* find_tag(std::span<const TagNames> list, std::string_view tag) {
  for (const auto& entry : list)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

bool is_void(std::string_view tag) {
  static constexpr std::string_view k_void[] = {"area",   "base", "br",   "col",    "embed",
                                                "hr",     "img",  "input", "link",  "meta",
                                                "source", "track", "wbr", "param", "keygen"};
  return contains(k_void, tag);
}

bool is_url_attribute(std::string_view name) { return name == "href" || name == "src" || name == "cite"; }

// Quotation marks are escaped only in attribute values, where they would end the value. The byte
// pair C2 A0, a no-break space in UTF-8, becomes "&nbsp;"; another character starting with C2,
// such as C2 A9, falls through and is copied unchanged.
void append_escaped(std::string& out, std::string_view s, bool attribute) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\xC2':
        if (i + 1 < s.size() && s[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

// The value a URL attribute keeps, or none when it has to go.
std::optional<std::string> checked_url(std::string_view value, const Policy& policy) {
  // The scheme is looked for in the stripped copy, while an accepted absolute address is returned
  // as it was written.
  std::string stripped = relative_url::strip(value);
  if (auto scheme = relative_url::scheme_of(stripped)) {
    if (!contains(policy.url_schemes, *scheme)) return std::nullopt;
    // an http, https or ftp address that a browser could not parse goes too
    static constexpr std::string_view k_special[] = {"http", "https", "ftp", "ws", "wss"};
    // The scheme must pass the policy's list first; this parse test then applies only to the
    // schemes above, so an allowed "mailto:" address skips it.
    if (contains(k_special, *scheme) && !url::parse(stripped)) return std::nullopt;
    return std::string(value);
  }
  // An address without a scheme needs a base to resolve against; with none, "/a" loses its
  // attribute.
  if (!policy.base) return std::nullopt;
  return relative_url::resolve(*policy.base, stripped);
}

// With "a" and "b" allowed, "a x  b" gives "a b": order is kept and runs of white space shrink to
// one space. An empty result makes the caller leave out the class attribute.
std::string kept_classes(std::string_view value, std::span<const std::string_view> allowed) {
  std::string out;
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::size_t start = value.find_first_not_of(" \t\n\f\r", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = value.find_first_of(" \t\n\f\r", start);
    std::string_view cls = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (contains(allowed, cls)) {
      if (!out.empty()) out += ' ';
      out += cls;
    }
    pos = end == std::string_view::npos ? value.size() : end;
  }
  return out;
}

void write_start_tag(std::string& out, const GumboNode* node, std::string_view tag, const Policy& policy) {
  out += '<';
  out += tag;
  const TagNames* tag_attrs = find_tag(policy.tag_attributes, tag);
  const TagNames* tag_classes = find_tag(policy.tag_classes, tag);
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    std::string_view name = attr->name;
    std::optional<std::string> value;
    if (name == "class" && tag_classes) {
      std::string classes = kept_classes(attr->value, tag_classes->names);
      if (!classes.empty()) value = std::move(classes);
    } else if (name == "rel" && tag == "a" && !policy.link_rel.empty()) {
      // The element's own rel is dropped because the policy's value is written after the loop;
      // keeping both would give the tag two rel attributes.
      continue;
    } else if (contains(policy.generic_attributes, name) || (tag_attrs && contains(tag_attrs->names, name))) {
      value = is_url_attribute(name) ? checked_url(attr->value, policy) : std::optional<std::string>(attr->value);
    }
    // Unlisted attributes and rejected addresses both end up here without a value, so the whole
    // attribute goes, while the element stays.
    if (!value) continue;
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, *value, true);
    out += '"';
  }
  if (tag == "a" && !policy.link_rel.empty()) {
    out += " rel=\"";
    append_escaped(out, policy.link_rel, true);
    out += '"';
  }
  out += '>';
}

// One open node of the walk in clean; next_child is where to carry on once a child's subtree is
// finished.
struct Frame {
  const GumboNode* node;
  std::size_t next_child = 0;
  std::string close;  // the end tag to write after the children, if any
};

}  // namespace

Fragment::Fragment(std::string_view html)
    : m_text(nesting::bounded_html(html)), m_options(kGumboDefaultOptions), m_output(nullptr) {
  m_options.fragment_context = GUMBO_TAG_DIV;
  m_options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // collected errors are never read, and keeping them costs time on hostile input
  m_options.max_errors = 0;
  // Gumbo's nodes point back into the buffer they were parsed from, so m_text must stay unchanged
  // for as long as m_output is in use.
  m_output = gumbo_parse_with_options(&m_options, m_text.data(), m_text.size());
}

Fragment::~Fragment() {
  if (m_output) gumbo_destroy_output(&m_options, m_output);
}

const GumboNode* Fragment::root() const { return m_output ? m_output->root : nullptr; }

std::string tag_name(const GumboNode* element) {
  if (element->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element->v.element.tag);
  GumboStringPiece piece = element->v.element.original_tag;
  // Gumbo has no name for an unknown tag, only its source text; this call narrows the piece to the
  // name, so "<Foo x=1>" gives "Foo", lower-cased below.
  gumbo_tag_from_original_text(&piece);
  return text::to_lower_ascii(std::string_view(piece.data, piece.length));
}

// Text and comment nodes give an empty span. Gumbo stores children as untyped pointers, hence the
// cast; the span points into the tree and copies nothing.
std::span<GumboNode* const> children(const GumboNode* node) {
  const GumboVector* v = nullptr;
  if (node->type == GUMBO_NODE_DOCUMENT) v = &node->v.document.children;
  else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) v = &node->v.element.children;
  if (!v || v->length == 0) return {};
  return {reinterpret_cast<GumboNode* const*>(v->data), v->length};
}

std::string clean(std::string_view html, const Policy& policy) {
  Fragment fragment(html);
  std::string out;
  if (!fragment.root()) return out;
  out.reserve(html.size());
  // An explicit stack: deeply nested input must not exhaust the call stack.
  std::vector<Frame> stack;
  // The root itself is never written: its frame has no end tag, and only its children are
  // examined.
  stack.push_back({fragment.root(), 0, {}});
  while (!stack.empty()) {
    Frame& top = stack.back();
    auto kids = children(top.node);
    if (top.next_child >= kids.size()) {
      out += top.close;
      stack.pop_back();
      continue;
    }
    // next_child moves on before any push, because push_back may reallocate the stack and leave
    // `top` dangling.
    const GumboNode* node = kids[top.next_child++];
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        append_escaped(out, node->v.text.text, false);
        break;
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_DOCUMENT:
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        std::string tag = tag_name(node);
        // Tested before the allowed tags and in every namespace: these elements vanish together
        // with their content.
        if (contains(policy.clean_content_tags, tag)) break;
        bool html_ns = node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
        if (html_ns && node->type == GUMBO_NODE_ELEMENT && contains(policy.tags, tag)) {
          write_start_tag(out, node, tag, policy);
          stack.push_back({node, 0, is_void(tag) ? std::string() : "</" + tag + ">"});
        } else {
          // A tag that is not allowed loses only its markup. The frame without an end tag still
          // visits the children, so "<x>hi</x>" leaves "hi".
          stack.push_back({node, 0, {}});
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace qv_core::html_clean
