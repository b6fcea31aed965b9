#include "markup/nesting.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.hpp"

// The depth kept here must never be less than the depth the parser builds,
// or a crafted text could still nest without end. So the stack below only
// loses an element where the parser surely closes it too: at its own end tag
// while it is the innermost element, or in the few implied closings listed
// (a <p> closed by a block, an <li> by the next <li>, ...). Elsewhere it keeps
// elements that the parser has closed already, which only makes it cut early.

namespace qv_core::nesting {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the parser does with an element, as bits.
enum Kind : unsigned {
  k_void = 1 << 0,              // no content
  k_void_outside_svg = 1 << 1,  // no content, but nests inside SVG and MathML
  k_formatting = 1 << 2,        // left open, opened again in every later block
  k_special = 1 << 3,           // the parser's "special" elements, of every namespace
  k_closes_p = 1 << 4,          // its start tag closes an open <p>
  k_ends_implied = 1 << 5,      // ended by the end of an enclosing block
  k_table_part = 1 << 6,        // ignored outside a table
  k_closes_block = 1 << 7,      // its end tag closes what ends by implication inside it
  k_keeps_pending = 1 << 8,     // its start tag does not open pending formatting again
  k_raw_text = 1 << 9,          // its content may be read as text
};

struct KindNames {
  unsigned kind;
  std::initializer_list<std::string_view> names;
};

const KindNames k_kind_names[] = {
    {k_void, {"br", "embed", "hr", "img", "meta"}},
    {k_void_outside_svg, {"area", "base", "basefont", "bgsound", "col", "frame", "image", "input", "keygen", "link",
                          "param", "source", "track", "wbr"}},
    {k_formatting, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"}},
    {k_special, {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
                 "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
                 "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
                 "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li",
                 "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
                 "object", "ol", "p", "param", "plaintext", "pre", "script", "section", "select", "source", "style",
                 "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr",
                 "track", "ul", "wbr", "xmp", "mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject",
                 "desc"}},
    {k_closes_p | k_keeps_pending,
     {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl", "fieldset",
      "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "section", "summary",
      "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "li", "dd", "dt", "hr", "xmp",
      "plaintext"}},
    {k_ends_implied, {"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"}},
    {k_table_part | k_keeps_pending, {"caption", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}},
    {k_closes_block, {"address", "applet", "article", "aside", "blockquote", "button", "center", "dd", "details",
                      "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "h1", "h2",
                      "h3", "h4", "h5", "h6", "header", "hgroup", "li", "listing", "main", "marquee", "menu", "nav",
                      "object", "ol", "p", "pre", "section", "select", "summary", "table", "ul"}},
    {k_keeps_pending, {"base", "basefont", "bgsound", "body", "col", "frame", "frameset", "head", "html", "iframe",
                       "link", "meta", "noembed", "noframes", "param", "rb", "rp", "rt", "rtc", "script", "source",
                       "style", "table", "template", "textarea", "title", "track"}},
    {k_raw_text, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"}},
};

unsigned kind_of(std::string_view name) {
  static const std::unordered_map<std::string_view, unsigned> kinds = [] {
    std::unordered_map<std::string_view, unsigned> out;
    for (const KindNames& k : k_kind_names)
      for (std::string_view n : k.names) out[n] |= k.kind;
    return out;
  }();
  const auto it = kinds.find(name);
  return it == kinds.end() ? 0 : it->second;
}

struct Tag {
  std::size_t end = 0;  // just after its ">"
  std::string name;     // lower case
  bool closing = false;
  std::vector<std::pair<std::size_t, std::size_t>> attributes;  // [begin, end) in the text
};

// The tag whose "<" is at `lt`, read as the HTML tokenizer reads it: the name
// ends at white space, "/" or ">", and a quoted value may hold ">". None when
// the text ends inside it: the parser then drops it.
std::optional<Tag> read_tag(std::string_view s, std::size_t lt) {
  Tag tag;
  std::size_t i = lt + 1;
  if (s[i] == '/') {
    tag.closing = true;
    ++i;
  }
  const std::size_t name_start = i;
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  tag.name = text::to_lower_ascii(s.substr(name_start, i - name_start));
  while (true) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (s[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    ++i;  // the first character is part of the name even when it is "="
    while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    std::size_t j = i;
    while (j < s.size() && is_space(s[j])) ++j;
    if (j < s.size() && s[j] == '=') {
      ++j;
      while (j < s.size() && is_space(s[j])) ++j;
      if (j >= s.size()) return std::nullopt;
      if (s[j] == '"' || s[j] == '\'') {
        const std::size_t close = s.find(s[j], j + 1);
        if (close == std::string_view::npos) return std::nullopt;
        j = close + 1;
      } else {
        while (j < s.size() && !is_space(s[j]) && s[j] != '>') ++j;
      }
      i = j;
    }
    tag.attributes.emplace_back(begin, i);
  }
}

// Where the markup that starts with "<!" or "<?" at `lt` ends (just after it),
// and whether it is a CDATA section.
std::pair<std::size_t, bool> declaration_end(std::string_view s, std::size_t lt) {
  auto through = [&](std::size_t at, std::size_t len) { return at == std::string_view::npos ? s.size() : at + len; };
  const std::string_view rest = s.substr(lt);
  if (rest.starts_with("<!--")) {
    const std::size_t body = lt + 4;
    if (s.substr(body).starts_with(">")) return {body + 1, false};
    if (s.substr(body).starts_with("->")) return {body + 2, false};
    for (std::size_t at = s.find("--", body); at != std::string_view::npos; at = s.find("--", at + 1)) {
      const std::string_view after = s.substr(at + 2);
      if (after.starts_with(">")) return {at + 3, false};
      if (after.starts_with("!>")) return {at + 4, false};
    }
    return {s.size(), false};
  }
  // a bogus comment, a doctype or (outside SVG and MathML) CDATA: up to ">"
  return {through(s.find('>', lt + 2), 1), rest.starts_with("<![CDATA[")};
}

bool is_tag_end(char c) { return is_space(c) || c == '/' || c == '>'; }

// Where the content of the raw-text element `name` that starts at `from`
// ends: at its end tag, or at the end of the text.
std::size_t raw_text_end(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after >= s.size()) break;
    if (text::iequals_ascii(s.substr(at + 2, name.size()), name) && is_tag_end(s[after])) return at;
  }
  return s.size();
}

// Where the content of a script element that starts at `from` ends, following
// the tokenizer's script states: after "<!--", a "<script" hides the next
// "</script>", and "-->" ends both.
std::size_t script_end(std::string_view s, std::size_t from) {
  enum class State { data, escaped, double_escaped };
  State state = State::data;
  std::size_t dashes = 0;
  // where the letters from `at` end, and whether they spell "script" closed off as a tag name
  auto script_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < s.size() && is_alpha(s[end])) ++end;
    const bool script = end < s.size() && is_tag_end(s[end]) && text::iequals_ascii(s.substr(at, end - at), "script");
    return std::pair{end, script};
  };
  std::size_t i = from;
  while (i < s.size()) {
    const char c = s[i];
    if (state != State::data) {
      if (c == '-') {
        ++dashes;
        ++i;
        continue;
      }
      const bool closes = c == '>' && dashes >= 2;
      dashes = 0;
      if (closes) {
        state = State::data;
        ++i;
        continue;
      }
    }
    if (c != '<' || i + 1 >= s.size()) {
      ++i;
      continue;
    }
    if (s[i + 1] == '/') {
      const auto [end, script] = script_at(i + 2);
      if (script && state != State::double_escaped) return i;
      if (script) state = State::escaped;
      i = end;
    } else if (state == State::data && s.substr(i).starts_with("<!--")) {
      state = State::escaped;
      dashes = 2;
      i += 4;
    } else if (state == State::escaped && is_alpha(s[i + 1])) {
      const auto [end, script] = script_at(i + 1);
      if (script) state = State::double_escaped;
      i = end;
    } else {
      ++i;
    }
  }
  return s.size();
}

void append_without_markup(std::string& out, std::string_view content) {
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char next = i + 1 < content.size() ? content[i + 1] : '\0';
    if (content[i] == '<' && (is_alpha(next) || next == '/' || next == '!' || next == '?')) out += "&lt;";
    else out += content[i];
  }
}

struct Open {
  std::string name;
  unsigned kind;
  std::size_t bytes = 0;  // of its start tag: what opening it again costs
};

class Bounder {
 public:
  explicit Bounder(std::string_view s) : m_s(s) { m_out.reserve(s.size()); }

  std::string run() {
    std::size_t pos = 0;
    while (pos < m_s.size()) {
      const std::size_t lt = m_s.find('<', pos);
      if (lt == std::string_view::npos || lt + 1 >= m_s.size()) break;
      if (lt > pos) text(pos, lt);
      pos = markup(lt);
    }
    if (pos < m_s.size()) text(pos, m_s.size());
    return std::move(m_out);
  }

 private:
  void text(std::size_t from, std::size_t to) {
    reopen_pending();
    keep(from, to);
  }

  // Handles what starts at the "<" at `lt`; returns where the text goes on.
  std::size_t markup(std::size_t lt) {
    const char next = m_s[lt + 1];
    const bool end_tag = next == '/' && lt + 2 < m_s.size() && is_alpha(m_s[lt + 2]);
    if (is_alpha(next) || end_tag) {
      auto tag = read_tag(m_s, lt);
      if (!tag) return keep(lt, m_s.size());
      return tag->closing ? end(lt, *tag) : start(lt, *tag);
    }
    if (next == '!' || next == '?' || (next == '/' && lt + 2 < m_s.size() && m_s[lt + 2] != '>')) {
      const auto [stop, cdata] = declaration_end(m_s, lt);
      if (!cdata) return keep(lt, stop);
      // SVG and MathML read CDATA up to "]]>", HTML up to ">": one reading for both
      m_out += "<!---->";
      return stop;
    }
    text(lt, lt + 1);
    return lt + 1;
  }

  std::size_t keep(std::size_t from, std::size_t to) {
    m_out.append(m_s.substr(from, to - from));
    return to;
  }

  // Writes the tag with no more than k_max_attributes attributes.
  std::size_t write(std::size_t lt, const Tag& tag) {
    if (tag.attributes.size() <= k_max_attributes) return keep(lt, tag.end);
    m_out.append(m_s.substr(lt, tag.attributes[k_max_attributes - 1].second - lt));
    const std::size_t tail = tag.attributes.back().second;
    m_out.append(m_s.substr(tail, tag.end - tail));
    return tag.end;
  }

  // Leaves a tag out; where the text before it could join what follows into
  // a tag or a character reference, an empty comment keeps them apart.
  std::size_t leave_out(const Tag& tag) {
    if (!m_out.empty() && m_out.back() != '>') m_out += "<!---->";
    return tag.end;
  }

  std::size_t start(std::size_t lt, const Tag& tag) {
    const std::string& name = tag.name;
    const unsigned kind = kind_of(name);
    if (name == "html") return leave_out(tag);
    if (kind & k_raw_text) {
      // Not counted: it closes at its end tag, or is never opened. Outside SVG
      // and MathML the parser always reads script and style as text; the
      // others it may also ignore, and inside those it reads markup.
      close_innermost(implied_closings(name, kind));
      if (name == "xmp") reopen_pending();
      write(lt, tag);
      if (m_foreign == 0 && (name == "script" || name == "style")) {
        const std::size_t content_end = name == "script" ? script_end(m_s, tag.end) : raw_text_end(m_s, tag.end, name);
        return keep(tag.end, content_end);
      }
      const std::size_t content_end = name == "plaintext" ? m_s.size() : raw_text_end(m_s, tag.end, name);
      append_without_markup(m_out, m_s.substr(tag.end, content_end - tag.end));
      return content_end;
    }
    if ((kind & k_void) || ((kind & k_void_outside_svg) && m_foreign == 0)) {
      close_innermost(implied_closings(name, kind));
      if (!(kind & k_keeps_pending)) reopen_pending();
      return write(lt, tag);
    }
    if (depth() >= k_max_depth ||
        ((kind & k_formatting) && m_formatting + m_pending.size() >= k_max_open_formatting)) {
      ++m_left_out[name];
      return leave_out(tag);
    }
    close_innermost(implied_closings(name, kind));
    if (!(kind & k_keeps_pending)) reopen_pending();
    push({name, kind, tag.end - lt});
    return write(lt, tag);
  }

  std::size_t end(std::size_t lt, const Tag& tag) {
    const std::string& name = tag.name;
    if (auto it = m_left_out.find(name); it != m_left_out.end() && it->second > 0) {
      --it->second;
      return leave_out(tag);
    }
    const unsigned kind = kind_of(name);
    auto named = [&](const Open& e) { return e.name == name; };
    if (!m_stack.empty() && m_stack.back().name == name) {
      pop();
    } else if ((kind & k_formatting) && std::none_of(m_stack.begin(), m_stack.end(), named)) {
      // only pending: the parser forgets the latest one
      const auto it = std::find_if(m_pending.rbegin(), m_pending.rend(), named);
      if (it != m_pending.rend()) m_pending.erase(std::next(it).base());
    } else if (const std::size_t count = closed_by_end(name, kind); count > 0) {
      close_innermost(count - 1);
      pop();
    }
    return write(lt, tag);
  }

  // How many of the innermost elements the end tag `name` closes for sure,
  // when it does not close the innermost one alone.
  std::size_t closed_by_end(std::string_view name, unsigned kind) const {
    if (kind & k_table_part) return 0;  // the tag may have been ignored, its content not
    unsigned passes = k_formatting;     // formatting elements: no special one in between
    if (name == "table") passes |= k_ends_implied | k_table_part;
    else if (kind & k_closes_block) passes |= k_ends_implied;
    else if (kind & k_special) return 0;
    else if (!(kind & k_formatting)) return closed_down_to(name, [](unsigned e) { return (e & k_formatting) || !(e & k_special); });
    return closed_down_to(name, [passes](unsigned e) { return (e & passes) != 0; });
  }

  // How many of the innermost elements the start tag `name` closes for sure.
  std::size_t implied_closings(std::string_view name, unsigned kind) const {
    const std::size_t n = m_stack.size();
    if (name == "li" || name == "dd" || name == "dt") {
      auto is_item = [&](std::string_view e) { return name == "li" ? e == "li" : e == "dd" || e == "dt"; };
      for (std::size_t k = 0; k < n; ++k) {
        const Open& e = m_stack[n - 1 - k];
        if (is_item(e.name)) return k + 1;
        if ((e.kind & k_special) && e.name != "address" && e.name != "div" && e.name != "p") break;
      }
    }
    if (kind & k_closes_p) return closed_down_to("p", [](unsigned e) { return (e & k_formatting) != 0; });
    auto top_is = [&](std::size_t from_top, std::string_view a, std::string_view b) {
      return from_top < n && (m_stack[n - 1 - from_top].name == a || m_stack[n - 1 - from_top].name == b);
    };
    if ((name == "option" || name == "optgroup") && top_is(0, "option", "option")) return 1;
    if ((name == "td" || name == "th") && top_is(0, "td", "th")) return 1;
    if (name == "tr") {
      const std::size_t k = top_is(0, "td", "th") ? 1 : 0;
      if (top_is(k, "tr", "tr")) return k + 1;
    }
    return 0;
  }

  // The number of innermost elements down to the innermost `name`, when the
  // kinds of all above it pass; 0 when there is none such.
  template <typename Passes>
  std::size_t closed_down_to(std::string_view name, Passes passes) const {
    const std::size_t n = m_stack.size();
    for (std::size_t k = 0; k < n; ++k) {
      const Open& e = m_stack[n - 1 - k];
      if (e.name == name) return k + 1;
      if (!passes(e.kind)) break;
    }
    return 0;
  }

  // Closes the innermost `count` elements, as the parser is about to. It keeps
  // the formatting elements among them pending and opens them again in each
  // later block, so past k_max_pending_formatting they get an end tag of
  // their own here, and all of them do once the copies opened again would
  // outweigh the text itself.
  void close_innermost(std::size_t count) {
    const std::size_t allowed = m_reopened < m_s.size() ? k_max_pending_formatting : 0;
    std::size_t pending = m_pending.size();
    for (std::size_t k = 0; k < count; ++k)
      if (m_stack[m_stack.size() - 1 - k].kind & k_formatting) ++pending;
    while (count > 0 && pending > allowed) {
      if (m_stack.back().kind & k_formatting) --pending;
      m_out += "</" + m_stack.back().name + ">";
      pop();
      --count;
    }
    const std::size_t first = m_pending.size();
    for (; count > 0; --count) {
      if (m_stack.back().kind & k_formatting) m_pending.push_back(m_stack.back());
      pop();
    }
    std::reverse(m_pending.begin() + static_cast<std::ptrdiff_t>(first), m_pending.end());
  }

  void reopen_pending() {
    for (Open& e : m_pending) {
      m_reopened += e.bytes;
      push(std::move(e));
    }
    m_pending.clear();
  }

  std::size_t depth() const { return m_stack.size() + m_pending.size(); }

  void push(Open e) {
    if (e.kind & k_formatting) ++m_formatting;
    if (e.name == "svg" || e.name == "math") ++m_foreign;
    m_stack.push_back(std::move(e));
  }

  void pop() {
    const Open& e = m_stack.back();
    if (e.kind & k_formatting) --m_formatting;
    if (e.name == "svg" || e.name == "math") --m_foreign;
    m_stack.pop_back();
  }

  std::string_view m_s;
  std::string m_out;
  std::vector<Open> m_stack;    // the open elements as far as they are sure to be open
  std::vector<Open> m_pending;  // formatting elements closed with their block, to be opened again
  std::size_t m_formatting = 0;  // formatting elements in m_stack
  std::size_t m_foreign = 0;     // svg and math elements in m_stack
  std::size_t m_reopened = 0;    // bytes of the start tags of pending elements opened again
  std::unordered_map<std::string, std::size_t> m_left_out;  // start tags left out whose end tag is still to come
};

}  // namespace

std::string bounded_html(std::string_view html) { return Bounder(html).run(); }

}  // namespace qv_core::nesting
