// An allow-list HTML cleaner over an HTML5 parser: the text is parsed as a
// fragment the way a browser parses it inside a <div>, everything outside the
// lists is dropped, and the tree is written back as HTML.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "markup/relative_url.hpp"

namespace qv_core::html_clean {

// A tag and the names (attributes or classes) allowed on it.
struct TagNames {
  std::string_view tag;
  std::span<const std::string_view> names;
};

struct Policy {
  std::span<const std::string_view> tags;                // kept
  std::span<const std::string_view> clean_content_tags;  // dropped with everything inside
  std::span<const std::string_view> generic_attributes;  // allowed on every kept tag
  std::span<const TagNames> tag_attributes;
  std::span<const TagNames> tag_classes;  // only these classes survive in "class"
  std::span<const std::string_view> url_schemes;
  // Relative links are made absolute against it; without one they are dropped.
  const url::Url* base = nullptr;
  std::string_view link_rel;  // set on every <a>; empty: none
};

// Other tags are dropped with their content kept; other attributes, comments,
// and elements outside the HTML namespace are dropped. A URL-valued attribute
// whose scheme is not listed is dropped. Text is escaped ("&amp;", "&lt;",
// "&gt;", "&nbsp;"). Never fails.
std::string clean(std::string_view html, const Policy& policy);

// A fragment parsed as the content of a <div>, its nesting bounded first
// (nesting.hpp). Owns the parser's tree and the text it points into.
class Fragment {
 public:
  explicit Fragment(std::string_view html);
  ~Fragment();
  Fragment(const Fragment&) = delete;
  Fragment& operator=(const Fragment&) = delete;

  // The <html> element that holds the fragment's nodes; null if parsing failed.
  const GumboNode* root() const;

 private:
  std::string m_text;
  GumboOptions m_options;
  GumboOutput* m_output;
};

// The lower-case tag name of an element, also for tags the parser does not know.
std::string tag_name(const GumboNode* element);

// The children of an element, template or document node; empty for others.
std::span<GumboNode* const> children(const GumboNode* node);

}  // namespace qv_core::html_clean
