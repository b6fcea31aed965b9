/*
 * Resolves relative links against an http or https base address and writes the result
 * percent-encoded. The functions expect an order: parse_base() for the base, strip() for the link,
 * then scheme_of(), and resolve() only for a link without a scheme, since it would take "x:y" for
 * a path. resolve() sorts the link by its first characters and hands path, query and fragment to
 * one helper, which removes dot segments before it encodes. No state is kept between calls.
 */
#include "relative_url.hpp"

#include <vector>

#include "text.hpp"

namespace qv_core::relative_url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Part { path, query, fragment };

// The percent-encode sets of the URL standard for special schemes.
bool needs_encoding(unsigned char c, Part part) {
  // Bytes of a multi-byte character are encoded one by one, so "é" in UTF-8 becomes "%C3%A9". "%"
  // is in none of the sets, which keeps an escape such as "%20" from turning into "%2520".
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (part) {
    case Part::fragment:
      return c == '"' || c == '<' || c == '>' || c == '`';
    case Part::query:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Part::path:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
  }
  return true;
}

void append_encoded(std::string& out, std::string_view s, Part part) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, part)) {
      out += '%';
      // High half first, then the low half: 0x20 gives "2" and "0".
      out += k_hex[c >> 4];
      out += k_hex[c & 0x0F];
    } else {
      out += ch;
    }
  }
}

bool is_single_dot(std::string_view seg) { return seg == "." || text::iequals_ascii(seg, "%2e"); }

// The encoded spellings count as well, because browsers treat "%2e%2e" as a step up; taken as a
// plain name it would stay in the path.
bool is_double_dot(std::string_view seg) {
  return seg == ".." || text::iequals_ascii(seg, ".%2e") || text::iequals_ascii(seg, "%2e.") ||
         text::iequals_ascii(seg, "%2e%2e");
}

// "/a/./b/../c" -> "/a/c"; a final "." or ".." leaves a trailing "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  // The path must not be empty, or substr() below would throw; callers put in a "/" where there is
  // none.
  std::size_t pos = 1;  // path starts with "/"
  bool trailing_slash = false;
  while (true) {
    std::size_t end = path.find('/', pos);
    std::string_view seg = path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    bool last = end == std::string_view::npos;
    if (is_double_dot(seg)) {
      // A step up at the root is dropped: "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else if (is_single_dot(seg)) {
      trailing_slash = last;
    } else {
      // Empty segments are kept like names, so "/a//b" stays as it is and "/a/" keeps its final
      // slash through the empty last segment.
      out.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    pos = end + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

// Writes path, query and fragment of `rest` (which starts with "/") encoded.
void append_path_query_fragment(std::string& out, std::string_view rest) {
  // The "#" is looked for first, because a "?" after it belongs to the fragment: "/a#b?c" has no
  // query. The tests on q and hash below, rather than on empty text, keep a bare "?" or "#".
  std::size_t hash = rest.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
  std::string_view before = rest.substr(0, hash);
  std::size_t q = before.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : before.substr(q + 1);
  std::string_view path = before.substr(0, q);
  append_encoded(out, remove_dot_segments(path), Part::path);
  if (q != std::string_view::npos) {
    out += '?';
    append_encoded(out, query, Part::query);
  }
  if (hash != std::string_view::npos) {
    out += '#';
    append_encoded(out, fragment, Part::fragment);
  }
}

// Only the part after the last "@" is lowered, as user names may depend on case: "Bob@HOST:80"
// becomes "Bob@host:80".
std::string lower_host(std::string_view authority) {
  std::size_t at = authority.rfind('@');
  std::string out(authority.substr(0, at == std::string_view::npos ? 0 : at + 1));
  out += text::to_lower_ascii(authority.substr(at == std::string_view::npos ? 0 : at + 1));
  return out;
}

std::string_view host_of(std::string_view authority) {
  std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // A bracketed IPv6 host holds colons of its own, so it ends at "]": "[::1]:80" gives "[::1]".
  // Without a "]" the sum npos + 1 wraps to 0 and the host comes out empty, which callers refuse.
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

}  // namespace

std::string strip(std::string_view link) {
  while (!link.empty() && static_cast<unsigned char>(link.front()) <= 0x20) link.remove_prefix(1);
  while (!link.empty() && static_cast<unsigned char>(link.back()) <= 0x20) link.remove_suffix(1);
  std::string out;
  out.reserve(link.size());
  // Done before the scheme is judged: "java\tscript:x" becomes "javascript:x", which is how a
  // browser would act on it.
  for (char c : link)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::optional<std::string> scheme_of(std::string_view stripped) {
  if (stripped.empty() || !is_alpha(stripped.front())) return std::nullopt;
  for (std::size_t i = 1; i < stripped.size(); ++i) {
    char c = stripped[i];
    if (c == ':') return text::to_lower_ascii(stripped.substr(0, i));
    // A character no scheme may hold ends the search, so the colon in "a/b:c" does not make a
    // scheme.
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Base> parse_base(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"') return std::nullopt;
  }
  // links made from the base must never turn into script or data addresses
  auto scheme = scheme_of(text);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  std::string_view rest = text.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (host_of(authority).empty()) return std::nullopt;
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The fragment goes before the query is looked for, so a "?" inside it cannot set has_query.
  rest = rest.substr(0, rest.find('#'));
  Base base;
  base.scheme = *scheme;
  base.authority = lower_host(authority);
  std::size_t q = rest.find('?');
  std::string path(rest.substr(0, q));
  if (path.empty()) path = "/";
  base.path = remove_dot_segments(path);
  if (q != std::string_view::npos) {
    base.has_query = true;
    base.query = std::string(rest.substr(q + 1));
  }
  return base;
}

std::string to_string(const Base& base) {
  std::string out = base.scheme + "://" + base.authority + base.path;
  // has_query, not the text, decides: a base ending in a bare "?" is written back with it.
  if (base.has_query) out += "?" + base.query;
  return out;
}

std::optional<std::string> resolve(const Base& base, std::string_view stripped) {
  // for http and https a backslash is a slash, as in browsers
  std::string link(stripped);
  // Backslashes after the first "?" or "#" are data and stay. With neither present path_end is
  // npos and the whole link is converted.
  std::size_t path_end = link.find_first_of("?#");
  for (std::size_t i = 0; i < link.size() && i < path_end; ++i)
    if (link[i] == '\\') link[i] = '/';

  std::string out = base.scheme + "://";
  if (link.starts_with("//")) {
    // Extra slashes are skipped, so "///host/x" names the same host as "//host/x".
    std::size_t start = link.find_first_not_of('/');
    if (start == std::string::npos) return std::nullopt;
    std::size_t end = link.find_first_of("/?#", start);
    std::string_view authority = std::string_view(link).substr(start, end - start);
    if (host_of(authority).empty()) return std::nullopt;
    out += lower_host(authority);
    std::string rest = end == std::string::npos ? "/" : link.substr(end);
    // "//host?q" has no path of its own; the slash makes it "/?q", as the helper needs a leading
    // "/".
    if (!rest.starts_with('/')) rest.insert(0, "/");
    append_path_query_fragment(out, rest);
    return out;
  }
  out += base.authority;
  if (link.starts_with('/')) {
    append_path_query_fragment(out, link);
  } else if (link.empty() || link.starts_with('?') || link.starts_with('#')) {
    out += base.path;
    // An empty link or a bare fragment keeps the base's query, while a link with its own query
    // replaces it: "?b" against "/p?a" gives "/p?b", "#f" gives "/p?a#f".
    if (!link.starts_with('?') && base.has_query) out += "?" + base.query;
    if (!link.empty()) {
      std::string tail;
      append_path_query_fragment(tail, "/" + link);
      out += tail.substr(1);  // drop the "/" that only carried it through
    }
  } else {
    // The base path up to its last slash: "/a/b" gives "/a/", so "../c" is joined to "/a/../c" and
    // resolved to "/c".
    std::string_view dir = std::string_view(base.path).substr(0, base.path.rfind('/') + 1);
    append_path_query_fragment(out, std::string(dir) + link);
  }
  return out;
}

}  // namespace qv_core::relative_url
